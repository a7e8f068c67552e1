#pragma once
// Quick sales bills: numbering, checking and storing them (with their lines and stock-out moves),
// payments, deletion, the history queries, the day and month totals, the last price a customer
// paid, and the A5 PDF of each bill in the bill archive.
//
//   BillService service(&get_shared_manager());
//   service.save(bill);                          // bill.id, bill.number set; number_adjusted when
//                                                // the typed number was taken
//   const QString pdf = service.export_pdf(bill); // archive file, or a fallback copy when locked
//
// The service shows nothing: failures are errors for the caller to show. Its own check raises
// UserError with the sentence for the user; the store's errors pass as SqlError with SQLite's
// own text (integrity errors: constraint() true; every other kind is an operational error).
// Everything runs synchronously on the caller's thread: the page calls it on the GUI thread, so
// a save that meets a busy database blocks for at most 5.25 s of waits (see ATTEMPT_BUSY_MS).

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "records/bill.h"
#include "records/party.h"
#include "records/record_util.h"
#include "services/bills/store_write.h"
#include "text/text_util.h"

class ConfigManager;
class SQLiteManager;
using NumberTakenElsewhere = std::function<bool(const QString& number)>;

class BillService {
public:
    // The attempts of one save and the waits between them: store_write's.
    static constexpr int CREATE_ATTEMPTS = store_write::ATTEMPTS;
    static constexpr int COLLISION_WAIT_MS = store_write::COLLISION_WAIT_MS;
    static constexpr int LOCK_WAIT_MS = store_write::LOCK_WAIT_MS;
    static constexpr int ATTEMPT_BUSY_MS = store_write::ATTEMPT_BUSY_MS;
    // The longest bill number, in characters, that is typed or stored.
    static constexpr int MAX_NUMBER_CHARS = MAX_DOCUMENT_NUMBER_CHARS;
    // The archive's subfolder of the output folder, and the private temporary folder of copies
    // made while an archive file is held open.
    static inline const QString ARCHIVE_FOLDER = QStringLiteral("单据");
    static inline const QString FALLBACK_FOLDER = QStringLiteral("vnk_bill");
    static constexpr int FALLBACK_NAMES = 20;
    // Copies in the fallback folder older than this are removed at the next export that needs a
    // copy.
    static constexpr qint64 FALLBACK_MAX_AGE_S = 86400;

    // `db` defaults to the process-wide manager, `config` to a settings accessor of the service's
    // own (created here, which makes sure the data folder layout and "settings.ini" exist). The
    // manager is borrowed and must outlive the service.
    explicit BillService(SQLiteManager* db = nullptr, ConfigManager* config = nullptr);
    ~BillService();
    BillService(const BillService&) = delete;
    BillService& operator=(const BillService&) = delete;

    SQLiteManager& db() const { return *db_; }

    // The reason of a failed save, export or merge for the user, in Chinese: the trade pages'
    // wording (store_write::failure_text), a bill number taken through every attempt in the
    // bill's own words. The technical text is for the log, where the caller catches the error.
    static QString failure_text(const std::exception& error);

    // Today's local date as yyyy-MM-dd (through the program's clock).
    static QString today();
    // (first day of the current month, today).
    static std::pair<QString, QString> month_range();

    // The next free number of that date ("KD20261114-001"); today's for an empty date. Numbers
    // ever given to a bill, and numbers with a file in the archive folder, are passed over (the
    // folder as far as it has been read: its first reading runs on a worker).
    QString next_number(const QString& bill_date = {}) const;

    // Stores the bill as a new bill and returns it. In order: a bill without lines raises
    // UserError "单据里还没有商品，先加一件再保存", leaving the bill untouched; the number and
    // the customer name take their stored form (clean_record_text: no hidden characters, no
    // end blanks), and a number then longer than MAX_NUMBER_CHARS raises UserError
    // "单号太长了：…"; an empty date becomes today;
    // the bill is recalculated, and a line amount or total above MAX_DOCUMENT_AMOUNT raises
    // UserError with Bill::amount_problem()'s sentence; a number used before (given to a bill,
    // one deleted since included, compared by document_number_key, or with a file in the
    // archive folder) is cleared (number_adjusted true; store_write::renumber). Then
    // the bill with its lines and stock moves is stored in one transaction, in which the store
    // gives an empty number the next number of the bill's date under its write lock; retried up
    // to 10 times: a typed number taken meanwhile by another writer is cleared (numbered anew,
    // number_adjusted true) after 20 ms × attempt, a database busy, locked or read-only for a
    // moment is tried again after 50 ms × attempt, each attempt waiting at most ATTEMPT_BUSY_MS
    // for a lock; any other error passes at once. After ten failures the last error is raised.
    // A failed save stores nothing and leaves the bill with its completed date, figures and
    // number_adjusted, without an id (and without a number when it was to be drawn). Saving a
    // stored bill again stores a second bill.
    Bill& save(Bill& bill);

    // Deletes the bill, its lines and puts their stock back; false when no bill has the id.
    // `as_seen`: see SQLiteManager::delete_bill.
    bool delete_bill(qint64 bill_id, const std::function<bool(const QVariantMap&)>& as_seen = {}) const;
    // The one road of a payment, for every page: registers `received` as the new cumulative
    // amount received of the bill `seen` (kept within 0..total by the store), checked inside the
    // write transaction against the total and received amount `seen` holds, the bill as the
    // payment dialog showed it. An empty pay method keeps the stored one. False when no bill has
    // seen's id (or seen has none). Raises UserError, writing nothing, when the stored bill has
    // changed since (a payment from another page or computer came first) and for a negative or
    // non-finite amount; store errors pass as SqlError.
    static bool settle(SQLiteManager& db, const Bill& seen, double received, const QString& pay_method = {});
    bool settle(const Bill& seen, double received, const QString& pay_method = {}) const
    {
        return settle(*db_, seen, received, pay_method);
    }
    // Bills newest first. With with_items false the bills carry no lines (the history list);
    // their stored figures and status are kept as stored. limit none or 0: every bill.
    QList<Bill> list_bills(const QString& start_date = {}, const QString& end_date = {}, const QString& keyword = {},
                           std::optional<int> limit = std::nullopt, bool with_items = true) const;
    qint64 count_bills(const QString& start_date = {}, const QString& end_date = {},
                       const QString& keyword = {}) const;
    // The bill with its lines; none when no bill has the id.
    std::optional<Bill> get(qint64 bill_id) const;
    // The unit price of that product on the customer's most recent bill; none for an empty
    // customer or product name or when the customer never bought it.
    std::optional<double> last_price_for(const QString& customer_name, const QString& name,
                                         const QString& model = {}) const;
    // {count, total, received, unpaid, unsettled} of the bills dated start..end (both included).
    QVariantMap summary(const QString& start_date, const QString& end_date) const;
    QVariantMap today_summary() const;
    // From the first of the month to today: bills dated later this month are not counted.
    QVariantMap month_summary() const;
    // The default seller company for the bill header; none when there is none or the companies
    // cannot be read.
    std::optional<Company> default_company() const;

    // ---- bill archive ------------------------------------------------------------------------
    // The archive folder: "单据" in the output folder ("output_dir" of section "General" in
    // "settings.ini", default and empty value "output", relative values taken from the data
    // folder), absolute with links resolved. Created on every call; FileError when it cannot be.
    QString output_dir() const;
    // Writes the bill's A5 PDF (the bill must carry its lines) into its archive file and
    // returns the absolute path written. A company of none takes default_company(). An archive
    // file that cannot be replaced (held open by a viewer) is left as it was and the PDF goes to
    // the first fallback name in the private temporary folder that can be written (that folder
    // is made, and cleared of old copies, only then); a FileError is raised only when all 21
    // places failed (its text is technical: the page shows its own sentence and logs the text).
    // Errors of the drawing are raised at once.
    QString export_pdf(const Bill& bill, const std::optional<Company>& company = std::nullopt) const;

    // The archive file name: number, "_", customer, ".pdf". Both parts are made safe as file
    // name parts (no separators, reserved, control or invisible characters, no leading dots, no
    // device names); the number part is cut to 120 bytes of UTF-8, the customer part to 12
    // characters and is "散客" when nothing is left; a number that leaves nothing becomes
    // "未编号_" + the bill's date (or today) as 8 digits. A number that the cleaning changed, or
    // that is not in upper case, gets "~" and 8 hex digits of its own text after its part, so
    // two numbers never share a file, not even on a disk that ignores letter case.
    static QString _archive_name(const Bill& bill);
    // The name older releases gave the archive file: date digits, "_", number as stored (made
    // safe the same way; "未编号" when empty), "_", customer part, ".pdf".
    static QString _legacy_archive_name(const Bill& bill);
    // Renames the bill's file of the older naming in `folder` to its archive name, when only the
    // old one exists and both lie directly in `folder`. File errors are ignored.
    static void _migrate_legacy_archive(const QString& folder, const Bill& bill);
    // Starts, once per folder and run, the removal of the temporaries that killed writes left
    // in `folder` (written before this run, or ten minutes ago), on a worker thread.
    static void _sweep_once(const QString& folder);
    // Waits for the sweeps started so far (tests, and the end of the program).
    static void _wait_for_sweeps();
    // The 20 fallback paths of the bill (its archive name, then "_2" … "_20" before ".pdf") in
    // the private temporary folder, after clearing that folder of PDFs older than a day.
    QStringList _fallback_paths(const Bill& bill) const;

private:
    friend class TestBillService;
    friend class TestBillArchive;
    friend class TestBillTab;

    qint64 _create_with_retry(Bill& bill);
    // Whether a number has a file in the archive folder, as far as the folder has been read (no
    // file access); always false when the folder cannot be made (logged).
    NumberTakenElsewhere _archived() const;
    // The private fallback folder, created when missing; FileError when it cannot be made.
    static QString fallback_dir();

    SQLiteManager* db_ = nullptr;
    ConfigManager* config_ = nullptr;
    std::unique_ptr<ConfigManager> own_config_;
    // Seams for the tests: the store call of one attempt, and the wait between attempts.
    std::function<qint64(Bill&)> create_bill_;
    std::function<void(int ms)> sleep_;
};
