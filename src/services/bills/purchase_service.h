#pragma once
// Purchase orders on their way into the store: numbering, checking and storing them with the
// retries a busy database needs, as the bill service does for sales bills; the supplier's
// settlement amount and the payments against it.
//
//   PurchaseService service(&get_shared_manager());
//   number_edit->setText(service.next_number(date));   // a preview
//   service.save(purchase);                            // purchase.id and purchase.number set;
//                                                      // number_adjusted when the typed one was taken
//   service.settle(row, 300);                          // a payment of 300 on the listed order
//
// The service shows nothing: failures are errors for the caller to show, worded by
// failure_text(). Everything runs on the caller's thread: a save against a busy database waits
// at most 5.25 s, as a bill's does.

#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "records/purchase.h"
#include "services/bills/store_write.h"

class ConfigManager;
class SQLiteManager;
using NumberTakenElsewhere = std::function<bool(const QString& number)>;

class PurchaseService {
public:
    // The archive's subfolder of the output folder.
    static inline const QString ARCHIVE_FOLDER = QStringLiteral("采购单");

    // `db` defaults to the process-wide manager, `config` to a settings accessor of the service's
    // own. The manager is borrowed and must outlive the service.
    explicit PurchaseService(SQLiteManager* db = nullptr, ConfigManager* config = nullptr);
    ~PurchaseService();
    PurchaseService(const PurchaseService&) = delete;
    PurchaseService& operator=(const PurchaseService&) = delete;

    // The next free number of that date ("CG20261114-001"): numbers ever given to an order and
    // numbers with a file in the archive folder are passed over (the folder as far as it has
    // been read: its first reading runs on a worker).
    QString next_number(const QString& purchase_date) const;

    // The reason of a failed save, payment, export or read of the purchase page for the user, in
    // Chinese: the trade pages' wording (store_write::failure_text), an order number taken
    // through every attempt in the order's own words.
    static QString failure_text(const std::exception& error);

    // Stores the order as a new one and returns it. In order: an order without lines raises
    // UserError "先添加采购明细"; the number takes its stored form (a number longer than
    // MAX_DOCUMENT_NUMBER_CHARS raises UserError); number_adjusted is cleared; a typed number
    // used before (given to an order, one deleted since included, compared by
    // document_number_key, or with a file in the archive folder), or taken by another writer
    // meanwhile, is given up for the next free number of the order's date, number_adjusted
    // true, as a bill's is (store_write::renumber). An empty number is drawn by the store under
    // its write lock. A database busy, locked or read-only for a moment is tried again
    // (store_write::with_retries); any other error passes at once. A failed save stores nothing
    // and leaves no id.
    Purchase& save(Purchase& purchase);

    // Enters or corrects the settlement amount of the order: `amount` to cents; 0 or less
    // stores nothing and gives false. What was paid stays, lowered to the amount when above it.
    // False when no order has the id; UserError for an amount that is not a finite number.
    bool set_amount(qint64 purchase_id, double amount) const;
    // The same for the order `seen`, the order as the page listed it: checked inside the write
    // transaction against its number, supplier, date, amount and paid amount (a Refusal, nothing
    // written, when another amount or payment was stored since, or a restore put another order
    // under its id).
    bool set_amount(const PurchaseRow& seen, double amount) const;
    // Registers one payment of `payment` against the order `seen`, the order as the page listed
    // it: the running total paid becomes after_payment(seen, payment).paid, checked inside the
    // write transaction against the amount and paid amount `seen` holds (UserError, nothing
    // written, when another payment or a new amount was stored since), and its number, supplier
    // and date (UserError when a restore put another order under its id). False when no order has
    // seen's id or its amount is not entered. UserError for a negative or non-finite payment;
    // store errors pass as SqlError.
    bool settle(const PurchaseRow& seen, double payment) const;
    // What the order `seen` shows once `payment` is added to what it shows paid: the running
    // total round2(paid + payment) by the payment rule of every trade document.
    static Purchase::Settlement after_payment(const PurchaseRow& seen, double payment);

    // The archive folder: "采购单" in the output folder, created on every call (FileError when
    // it cannot be).
    QString output_dir() const;

private:
    friend class TestPurchaseService;

    // Whether a number has a file in the archive folder, as far as it has been read (no file
    // access); always false when the folder cannot be made (logged).
    NumberTakenElsewhere _archived() const;

    SQLiteManager* db_ = nullptr;
    ConfigManager* config_ = nullptr;
    std::unique_ptr<ConfigManager> own_config_;
    // Seams for the tests: the store call of one attempt, and the wait between attempts.
    std::function<qint64(Purchase&)> create_purchase_;
    std::function<void(int ms)> sleep_;
};
