#include "services/purchase_service.h"

#include <QLoggingCategory>
#include <QThread>

#include "database/sqlite_manager.h"
#include "models/record_util.h"
#include "services/archive_numbers.h"
#include "services/output_folder.h"
#include "utils/errors.h"
#include "utils/settings/config_manager.h"

Q_LOGGING_CATEGORY(lcPurchaseService, "purchase_service")

PurchaseService::PurchaseService(SQLiteManager* db, ConfigManager* config) : db_(db), config_(config)
{
    if (!db_)
        db_ = &get_shared_manager();
    if (!config_) {
        own_config_ = std::make_unique<ConfigManager>();
        config_ = own_config_.get();
    }
    create_purchase_ = [this](Purchase& purchase) {
        return db_->create_purchase(purchase, _archived(), store_write::ATTEMPT_BUSY_MS);
    };
    sleep_ = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
}

PurchaseService::~PurchaseService() = default;

QString PurchaseService::output_dir() const
{
    return output_folder::archive_folder(db_->base_dir, *config_, ARCHIVE_FOLDER);
}

NumberTakenElsewhere PurchaseService::_archived() const
{
    return archive_numbers::known_in([this] { return output_dir(); });
}

QString PurchaseService::next_number(const QString& purchase_date) const
{
    return db_->next_purchase_number(purchase_date, _archived());
}

Purchase& PurchaseService::save(Purchase& purchase)
{
    if (purchase.items.isEmpty())
        throw UserError(QStringLiteral("先添加采购明细"));
    purchase.number = document_number(purchase.number);
    // A number whose PDF is still in the archive belongs to that order: the folder is made
    // current before the store takes its write lock.
    archive_numbers::refresh_in([this] { return output_dir(); });
    if (!purchase.number.isEmpty()
        && (db_->document_number_used(DocumentKind::Purchase, purchase.number) || _archived()(purchase.number)))
        throw NumberTaken(QStringLiteral("purchases"));
    store_write::with_retries([&] { return create_purchase_(purchase); },
                              // A typed number taken meanwhile is the user's to change; an empty
                              // one is drawn under the store's write lock and is never taken.
                              [] { return false; }, sleep_, "purchase");
    return purchase;
}
