#pragma once
#include <QDate>
#include <QString>

// A large, deterministic data folder for benchmarks: years of sales bills with their lines,
// customers with regions, a big catalogue, purchase orders, the stock ledger that goes with
// them, and expenses. The database is created by SQLiteManager itself (schema, migrations,
// indexes and the statistics a new file gets), then filled with rows shaped exactly as the
// stores write them, in one transaction, so that only the volume differs from a real shop's file.
namespace bench {

struct LargeStoreOptions {
    int bills = 300000;
    int lines = 600000;   // about lines / bills per bill, at least one each
    int customers = 20000;
    int products = 100000;
    int suppliers = 400;
    int purchases = 15000;
    int purchase_lines = 45000;
    int expenses = 6000;
    int companies = 3;
    QDate first_date = QDate(2021, 1, 1);
    QDate last_date = QDate(2025, 12, 31);
    quint32 seed = 20251217;
    // Share of lines typed by hand (no product id; half of them carry a catalogue name and model).
    double hand_typed_share = 0.05;
    // Share of bills still owed: older bills are mostly paid, the last 90 days much less so.
    double old_unpaid_share = 0.02;
    double recent_unpaid_share = 0.35;
    // Run ANALYZE on the filled file (a real file keeps the statistics taken when it was new).
    bool analyze = false;
};

struct LargeStore {
    QString data_dir;   // the data folder (holds data/vnk.db)
    QString db_file;
    double build_ms = 0;
};

// Builds the store in `dir` (an empty folder, created when missing). Same options, same rows.
LargeStore make_large_store(const QString& dir, const LargeStoreOptions& options = {});

}  // namespace bench
