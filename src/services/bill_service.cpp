/*
 * Stores new bills under a free number and passes queries, settling and deletion on to the
 * database manager. save fills in the date and number, then hands the bill to _create_with_retry,
 * because another writer can take the number or lock the database between the check and the
 * insert. Rows read back become Bill objects through Bill::from_record. The summaries differ only
 * in the date range they pass on.
 */
#include "services/bill_service.h"

#include <QLoggingCategory>
#include <QThread>

#include "database/sqlite_manager.h"
#include "utils/clock.h"
#include "utils/settings/config_manager.h"
#include "utils/errors.h"

Q_LOGGING_CATEGORY(lcBillService, "bill_service")

namespace {
const QString NO_LINES = QStringLiteral("单据里还没有商品，先加一件再保存");
const QString DATE_FORMAT = QStringLiteral("yyyy-MM-dd");
}  // namespace

// A null db falls back to the shared manager, a null config to a ConfigManager that own_config_
// keeps alive. The create_bill_ lambda captures this, so it stays tied to this very object.
BillService::BillService(SQLiteManager* db, ConfigManager* config) : db_(db), config_(config)
{
    if (!db_)
        db_ = &get_shared_manager();
    if (!config_) {
        own_config_ = std::make_unique<ConfigManager>();
        config_ = own_config_.get();
    }
    create_bill_ = [this](Bill& bill) { return db_->create_bill(bill); };
    sleep_ = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
}

BillService::~BillService() = default;

QString BillService::today() { return clock_today().toString(DATE_FORMAT); }

std::pair<QString, QString> BillService::month_range()
{
    // The clock is read once, so both ends belong to the same month even around midnight. On
    // 2024-05-17 the range is 2024-05-01 to 2024-05-17, not the month's end.
    const QDate now = clock_today();
    return {QDate(now.year(), now.month(), 1).toString(DATE_FORMAT), now.toString(DATE_FORMAT)};
}

QString BillService::next_number(const QString& bill_date) const
{
    return db_->next_bill_number(bill_date.isEmpty() ? today() : bill_date);
}

// Works on the caller's bill in place, so the date and number filled in here remain there even
// when storing fails. The date is settled before the number, since next_bill_number depends on it.
Bill& BillService::save(Bill& bill)
{
    if (bill.items.isEmpty())
        throw UserError(NO_LINES);
    if (bill.bill_date.isEmpty())
        bill.bill_date = today();
    bill.recalc();
    // Cleared first, so that a flag left from an earlier save does not report a changed number.
    bill.number_adjusted = false;
    if (bill.number.isEmpty()) {
        bill.number = db_->next_bill_number(bill.bill_date);
    } else if (db_->bill_number_exists(bill.number)) {
        const QString typed = bill.number;
        bill.number = db_->next_bill_number(bill.bill_date);
        bill.number_adjusted = true;
        qCInfo(lcBillService) << "number" << typed << "is taken; the bill gets" << bill.number;
    }
    bill.id = _create_with_retry(bill);
    return bill;
}

// Both kinds of failure share one attempt counter, and the wait grows with it. Say attempt 1 hits
// a taken number: it waits COLLISION_WAIT_MS and draws a new one. If attempt 2 then finds the
// database locked, it waits twice LOCK_WAIT_MS and attempt 3 keeps that number. Other errors leave
// at once.
qint64 BillService::_create_with_retry(Bill& bill)
{
    std::exception_ptr last;
    for (int attempt = 1; attempt <= _CREATE_ATTEMPTS; ++attempt) {
        try {
            return create_bill_(bill);
        } catch (const SqlError& e) {
            if (e.constraint()) {
                // SQLite names the column in a uniqueness error, as in "UNIQUE constraint failed:
                // bills.number". A new number cannot cure a constraint on something else.
                if (!e.message().toLower().contains(QStringLiteral("number")))
                    throw;
                last = std::current_exception();
                qCInfo(lcBillService) << "number" << bill.number << "was taken meanwhile, attempt" << attempt;
                // The other writer's transaction may still be open: a number drawn at once would
                // come from the same maximum and collide again.
                sleep_(COLLISION_WAIT_MS * attempt);
                bill.number = db_->next_bill_number(bill.bill_date);
                bill.number_adjusted = true;
            } else {
                if (!_is_transient_lock(e))
                    throw;
                last = std::current_exception();
                qCInfo(lcBillService) << "database busy, attempt" << attempt << ":" << e.what();
                sleep_(LOCK_WAIT_MS * attempt);
            }
        }
    }
    qCWarning(lcBillService) << "bill not stored after" << _CREATE_ATTEMPTS << "attempts";
    // last is set by each failed attempt that gets this far, so _CREATE_ATTEMPTS must be at least
    // 1.
    std::rethrow_exception(last);
}

// Judges by the message text, such as SQLite's "database is locked". Read-only errors count as
// passing too, so a lasting one reaches the caller only after the final attempt.
bool BillService::_is_transient_lock(const std::exception& error)
{
    const QString text = error_message(error).toLower();
    for (const char* word : {"readonly", "read-only", "locked", "busy"}) {
        if (text.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

bool BillService::delete_bill(qint64 bill_id) const { return db_->delete_bill(bill_id); }

bool BillService::settle(qint64 bill_id, double received, const QString& pay_method) const
{
    return db_->settle_bill(bill_id, received, pay_method);
}

QList<Bill> BillService::list_bills(const QString& start_date, const QString& end_date, const QString& keyword,
                                    std::optional<int> limit, bool with_items) const
{
    // with_items goes to the query and to from_record alike, so that both agree on whether the
    // rows carry items.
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
    // One reading of the clock serves both ends; two could straddle midnight.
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
        // The caller gets the same empty result as for no company, so only this log line shows
        // that reading failed.
        qCWarning(lcBillService) << "default company unreadable:" << e.what();
        return std::nullopt;
    }
}
