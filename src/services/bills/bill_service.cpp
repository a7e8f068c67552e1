#include "services/bills/bill_service.h"

#include <QLoggingCategory>
#include <QThread>

#include "base/clock.h"
#include "base/errors.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "services/bills/archive_numbers.h"
#include "settings/config_manager.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcBillService, "bill_service")

namespace {
const QString NO_LINES = QStringLiteral("单据里还没有商品，先加一件再保存");
const QString DATE_FORMAT = QStringLiteral("yyyy-MM-dd");
}  // namespace

BillService::BillService(SQLiteManager* db, ConfigManager* config) : db_(db), config_(config)
{
    if (!db_)
        db_ = &get_shared_manager();
    if (!config_) {
        own_config_ = std::make_unique<ConfigManager>();
        config_ = own_config_.get();
    }
    create_bill_ = [this](Bill& bill) {
        return db_->create_bill(bill, std::nullopt, std::nullopt, ATTEMPT_BUSY_MS, _archived());
    };
    sleep_ = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    // Leftovers of a killed run go at the next start, not at the next export of that bill.
    try {
        _sweep_once(output_dir());
    } catch (const std::exception& e) {
        qCInfo(lcBillService) << "archive folder not swept:" << e.what();
    }
}

BillService::~BillService() = default;

QString BillService::failure_text(const std::exception& error)
{
    return store_write::failure_text(error, QStringLiteral("单号已被别的单据占用，请换一个单号再保存"));
}

QString BillService::today() { return clock_today().toString(DATE_FORMAT); }

std::pair<QString, QString> BillService::month_range()
{
    const QDate now = clock_today();
    return {QDate(now.year(), now.month(), 1).toString(DATE_FORMAT), now.toString(DATE_FORMAT)};
}

NumberTakenElsewhere BillService::_archived() const
{
    return archive_numbers::known_in([this] { return output_dir(); });
}

QString BillService::next_number(const QString& bill_date) const
{
    return db_->next_bill_number(bill_date.isEmpty() ? today() : bill_date, _archived());
}

Bill& BillService::save(Bill& bill)
{
    if (bill.items.isEmpty())
        throw UserError(NO_LINES);
    // The forms the store keeps, so that the taken-number check below compares what is stored.
    bill.number = document_number(bill.number);
    bill.customer_name = clean_record_text(bill.customer_name);
    if (bill.bill_date.isEmpty())
        bill.bill_date = today();
    bill.recalc();
    if (const std::optional<QString> problem = bill.amount_problem())
        throw UserError(*problem);
    bill.number_adjusted = false;
    // A number whose PDF is still in the archive belongs to that sale, whatever the database
    // says: the next sale under it would replace the file. The folder is made current here,
    // before the store takes its write lock.
    archive_numbers::refresh_in([this] { return output_dir(); });
    if (!bill.number.isEmpty() && (db_->bill_number_exists(bill.number) || _archived()(bill.number)))
        store_write::renumber(bill.number, bill.number_adjusted);
    // An empty number is drawn by the store under its write lock, so two writers never draw
    // the same one.
    bill.id = _create_with_retry(bill);
    return bill;
}

qint64 BillService::_create_with_retry(Bill& bill)
{
    return store_write::with_retries(
        [&] { return create_bill_(bill); },
        // Only a typed number can be taken meanwhile: the next attempt draws one.
        [&] { return store_write::renumber(bill.number, bill.number_adjusted); },
        sleep_, "bill");
}

bool BillService::delete_bill(qint64 bill_id, const std::function<bool(const QVariantMap&)>& as_seen) const
{
    return db_->delete_bill(bill_id, as_seen);
}

bool BillService::settle(SQLiteManager& db, const Bill& seen, double received, const QString& pay_method)
{
    if (!seen.id)
        return false;
    // The figures are told apart first (their refusal says what is received now); the number and
    // date stand for a bill a restore put under the id with the same figures. Not the customer:
    // the receivables page shows a bill under its customer's name of now.
    return db.settle_bill(*seen.id, received, pay_method, SQLiteManager::SettleSeen{seen.total_amount, seen.received},
                          [&seen](const QVariantMap& row) {
                              return row.value(QStringLiteral("number")).toString() == seen.number
                                     && row.value(QStringLiteral("bill_date")).toString() == seen.bill_date;
                          });
}

QList<Bill> BillService::list_bills(const QString& start_date, const QString& end_date, const QString& keyword,
                                    std::optional<int> limit, bool with_items) const
{
    const QList<QVariantMap> rows = db_->load_bills(start_date, end_date, keyword, limit, with_items);
    QList<Bill> bills;
    bills.reserve(rows.size());
    for (const QVariantMap& row : rows)
        bills.append(Bill::from_record(row, with_items));
    return bills;
}

qint64 BillService::count_bills(const QString& start_date, const QString& end_date, const QString& keyword) const
{
    return db_->count_bills(start_date, end_date, keyword);
}

std::optional<Bill> BillService::get(qint64 bill_id) const
{
    const std::optional<QVariantMap> row = db_->get_bill(bill_id);
    if (!row)
        return std::nullopt;
    return Bill::from_record(*row, true);
}

std::optional<double> BillService::last_price_for(const QString& customer_name, const QString& name,
                                                  const QString& model) const
{
    return db_->last_item_price(customer_name, name, model);
}

QVariantMap BillService::summary(const QString& start_date, const QString& end_date) const
{
    return db_->bill_summary(start_date, end_date);
}

QVariantMap BillService::today_summary() const
{
    const QString day = today();
    return db_->bill_summary(day, day);
}

QVariantMap BillService::month_summary() const
{
    const auto [first, last] = month_range();
    return db_->bill_summary(first, last);
}

std::optional<Company> BillService::default_company() const
{
    // A bill can always be printed: without a company it simply has no company header.
    try {
        return config_->get_default_company();
    } catch (const std::exception& e) {
        qCWarning(lcBillService) << "default company unreadable:" << e.what();
        return std::nullopt;
    }
}
