#pragma once
// Purchase orders on their way into the store: numbering, checking and storing them with the
// retries a busy database needs, as the bill service does for sales bills.
//
//   PurchaseService service(&get_shared_manager());
//   number_edit->setText(service.next_number(date));   // a preview
//   service.save(purchase);                            // purchase.id and purchase.number set
//
// The service shows nothing: failures are errors for the caller to show (BillService::
// failure_text words them). Everything runs on the caller's thread, the page's GUI thread: a
// save against a busy database waits at most 5.25 s, as a bill's does.

#include <QString>
#include <functional>
#include <memory>

#include "models/purchase.h"
#include "services/store_write.h"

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

    // Stores the order as a new one and returns it. In order: an order without lines raises
    // UserError "先添加采购明细"; the number takes its stored form (a number longer than
    // MAX_DOCUMENT_NUMBER_CHARS raises UserError); a typed number used before (given to an
    // order, one deleted since included, compared by document_number_key, or with a file in the
    // archive folder) raises NumberTaken, storing nothing: the user chose it and chooses again.
    // An empty number is drawn by the store under its write lock. A database busy, locked or
    // read-only for a moment is tried again (store_write::with_retries); any other error passes
    // at once. A failed save stores nothing and leaves no id.
    Purchase& save(Purchase& purchase);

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
