#include "services/bills/purchase_service.h"

#include <QLoggingCategory>
#include <QThread>
#include <cmath>

#include "base/errors.h"
#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "records/record_util.h"
#include "services/bills/archive_numbers.h"
#include "services/bills/output_folder.h"
#include "settings/config_manager.h"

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

QString PurchaseService::failure_text(const std::exception& error)
{
    return store_write::failure_text(error, QStringLiteral("采购单号已被别的采购单占用，请换一个单号再保存"));
}

Purchase& PurchaseService::save(Purchase& purchase)
{
    if (purchase.items.isEmpty())
        throw UserError(QStringLiteral("先添加采购明细"));
    purchase.number = document_number(purchase.number);
    purchase.number_adjusted = false;
    // A number whose PDF is still in the archive belongs to that order: the folder is made
    // current before the store takes its write lock.
    archive_numbers::refresh_in([this] { return output_dir(); });
    if (!purchase.number.isEmpty()
        && (db_->document_number_used(DocumentKind::Purchase, purchase.number) || _archived()(purchase.number)))
        store_write::renumber(purchase.number, purchase.number_adjusted);
    store_write::with_retries([&] { return create_purchase_(purchase); },
                              // Only a typed number can be taken meanwhile: the next attempt
                              // draws one under the store's write lock.
                              [&] { return store_write::renumber(purchase.number, purchase.number_adjusted); },
                              sleep_, "purchase");
    return purchase;
}

bool PurchaseService::set_amount(qint64 purchase_id, double amount) const
{
    return db_->set_purchase_amount(purchase_id, amount);
}

namespace {

// Whether the order's row, as the store reads it under its write lock, is the order `seen` the
// page listed (its number, supplier and date: a restore may put another order under the id).
bool same_order(const PurchaseRow& seen, const QVariantMap& row)
{
    return row.value(QStringLiteral("number")).toString() == seen.number
           && row.value(QStringLiteral("supplier_name")).toString() == seen.supplier_name
           && row.value(QStringLiteral("purchase_date")).toString() == seen.purchase_date;
}

// The same, with the figures as listed too: no other amount or payment was stored since.
bool as_listed(const PurchaseRow& seen, const QVariantMap& row)
{
    const QVariant amount = row.value(QStringLiteral("total_amount"));
    const bool entered = !amount.isNull() && amount.isValid();
    if (entered != seen.total_amount.has_value()
        || (entered && round2(amount.toDouble()) != round2(seen.total_amount.value_or(0.0))))
        return false;
    return same_order(seen, row) && round2(row.value(QStringLiteral("paid")).toDouble()) == round2(seen.paid);
}

}  // namespace

bool PurchaseService::set_amount(const PurchaseRow& seen, double amount) const
{
    return db_->set_purchase_amount(seen.id, amount, std::nullopt,
                                    [&seen](const QVariantMap& row) { return as_listed(seen, row); });
}

Purchase::Settlement PurchaseService::after_payment(const PurchaseRow& seen, double payment)
{
    return Purchase::settlement(seen.total_amount.value_or(0.0), round2(round2(seen.paid) + payment));
}

bool PurchaseService::settle(const PurchaseRow& seen, double payment) const
{
    if (!std::isfinite(payment) || payment < 0)
        throw UserError(QStringLiteral("付款金额必须是不小于 0 的数字"));
    // The figures are told apart first (their refusal says what is paid now); the identity
    // stands for an order a restore put under the id with the same figures.
    return db_->settle_purchase(
        seen.id, after_payment(seen, payment).paid,
        SQLiteManager::SettleSeen{.total_amount = seen.total_amount.value_or(0.0), .received = seen.paid},
        [&seen](const QVariantMap& row) { return same_order(seen, row); });
}
