#pragma once
// The sales lines of the store held in memory for the profit ranking, so that a ranking of any
// range is a pass over a few compact arrays instead of a read of the file.
//
// Lines keep only what the ranking adds up (quantity and amount, each with its customer and its
// product); the unit cost is a product's property and is kept once per product key. The copy
// follows the file through a change log that the store's own triggers write: every statement that
// adds, changes or removes a line or a bill (whatever its form: an update naming rowid, a REPLACE
// that removes another row on a conflict) logs the bills it touched, and every change of a
// product's identity or cost logs the product as it was and as it is. Before a ranking the copy
// reads the entries logged since it was brought up to date: it reads just the lines of the logged
// bills again and prices again just the product keys a logged product names. It reads every line
// again when the file is not provably the one it followed (see Cache), after a change of the
// schema, or when the log no longer reaches back to it (the log keeps its newest entries only).
// When the triggers are not as the store made them (a second program dropped one, or added a
// unique index whose conflicts the log cannot see) nothing is kept and every ranking reads the
// lines. Between two rankings only one idle connection stays open on the file, which a restore
// closes.
#include <QHash>
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "database/reads/customer_bills.h"
#include "database/store/commit_watch.h"
#include "platform/file_stat.h"

class Connection;
class SQLiteManager;

namespace ranking_lines {

// Creates the change log, the product counter and the triggers that feed them (on a new or an
// older file alike: a table or trigger of another shape is made anew), and drops the entries
// logged before (a copy made before then reads the lines again). Runs on every open.
void ensure_change_log(Connection& conn);

// How far the log has come: the entries numbered up to `floor` have been dropped; `latest` is
// the newest (the floor while the log is empty). Each number has a tag in this file's history
// (the floor's own, or its entry's), which a copy made from another file cannot show under it.
struct LogState {
    qint64 latest = 0;
    qint64 latest_tag = 0;
    qint64 floor = 0;
    qint64 floor_tag = 0;
    bool operator==(const LogState&) const = default;
};
// Nullopt when the file has no change log (or one of another shape).
std::optional<LogState> read_log_state(Connection& conn);
// The tag of the entry `seq` of the history `state` describes (the floor's at the floor); nullopt
// when it holds no such number.
std::optional<qint64> tag_at(Connection& conn, const LogState& state, qint64 seq);
// Whether every trigger stands as ensure_change_log made it, and every unique index of bills,
// lines and products is one whose conflicts the triggers see.
bool change_log_intact(Connection& conn);

// A group of the ranking: a customer (id and name as on the line) or a product (id, name and
// model as on the line). NULL and the empty text are different groups, as they are for the
// database; texts are the database's UTF-8 bytes.
struct Key {
    qint64 id = -1;   // -1 when the lines carry none
    bool has_id = false;
    std::string name;
    bool name_null = false;
    std::string model;
    bool model_null = true;
};

using ProductKey = Key;

// A line's cost is its quantity times the unit cost of its product key, applied where the lines
// are summed: a change of a cost prices again only the keys it touches, not the lines.
struct Line {
    qint64 bill_id = 0;
    double quantity = 0;
    double amount = 0;
    std::int32_t customer = 0;   // index into Snapshot::customers
    std::int32_t product = 0;    // index into Snapshot::products (and its unit cost)
    bool split_bill = false;     // the bill's lines carry more than one date
};

// The lookup from a line's customer and product to their keys, kept by the cache between copies.
struct KeyIndex;

// Every line of an existing bill that has a date, ordered by date, then bill, then storage
// order, so that the lines of a date range are one run and the lines of one bill lie together.
// A copy brought up to date holds the very lines, in the very order, of a copy read afresh.
struct LineTable {
    std::vector<std::string> dates;          // ascending as the database compares text
    std::vector<std::size_t> date_start;     // lines of dates[i]: date_start[i] .. date_start[i + 1]
    std::vector<Line> lines;
};

// The lines (shared between snapshots that differ in costs only), their keys and the keys' costs.
struct Snapshot {
    std::shared_ptr<const LineTable> table;
    // Shared between copies while no key is added; a key no line uses any more stays.
    std::shared_ptr<const std::vector<Key>> customers;
    std::shared_ptr<const std::vector<ProductKey>> products;
    // The unit cost of each product key: its product's cost price when the product exists with
    // one (even 0), else that of the first product with exactly the key's name and model, else 0.
    std::shared_ptr<const std::vector<double>> unit_costs;

    // Reads every line (on a connection inside one read transaction).
    static std::shared_ptr<const Snapshot> read(Connection& conn);
    // The lines dated start..end (inclusive, compared as text).
    std::pair<std::size_t, std::size_t> span(const QString& start, const QString& end) const;
};

// The stored customers, for a ranking by customer: each line goes to the customer its bill
// belongs to by the rule of customer_bills, under that customer's current name, so a customer
// renamed, or deleted and added again under the same name, is one row with all its bills. Lines
// of no stored customer go by the name printed on them (the id they carry tells apart only those
// printed without a name).
struct Customers {
    customer_bills::Owners owners;
    QHash<qint64, QString> names;
    // Every customer (on a connection, inside the read transaction of the lines where it matters).
    static Customers read(Connection& conn);
};

// The ranking of one range over a snapshot: {rows, count, total_amount, total_cost,
// total_profit, missing_cost}; rows hold the `limit` largest groups by amount. By customer, the
// lines are grouped over `customers` (none: as over a file without customers).
QVariantMap rank(const Snapshot& lines, const QString& start, const QString& end, bool by_customer, int limit,
                 const Customers* customers = nullptr);

// The snapshot of one database file, brought up to date before each use. It is kept only while
// the file is provably the one it was read from and followed since: the same file (device and
// inode) and schema, whose log still holds, under the same tag, the newest entry the copy took in,
// and that nobody but this program wrote to meanwhile (a connection kept open on the file counts
// the commits of every connection; the program counts its own) — a second program may write with
// triggers switched off. A restore lets go of it (let_go).
class Cache {
public:
    Cache();
    ~Cache();
    std::shared_ptr<const Snapshot> current(const SQLiteManager& store);
    // Times every line was read, and times only the lines of logged bills were (tests, bench).
    int reads() const;
    int patches() const;

private:
    struct Stamp {
        quint64 device = 0, inode = 0;
        qint64 schema = 0;
        bool operator==(const Stamp&) const = default;
    };
    std::shared_ptr<const Snapshot> read_all(Connection& c, const Stamp& stamp, const std::optional<LogState>& log,
                                             bool keep);
    // Whether anything but this program committed to the file since the copy was last brought up
    // to date (true when that cannot be told); remembers where things stand now.
    bool written_by_others(const SQLiteManager& store);
    void drop();
    mutable std::mutex mutex_;
    std::optional<Stamp> stamp_;
    qint64 seen_ = 0;       // the newest log entry the snapshot has taken in
    qint64 seen_tag_ = 0;   // and its tag
    std::shared_ptr<const Snapshot> snapshot_;
    std::unique_ptr<KeyIndex> index_;
    std::unique_ptr<CommitWatch> watch_;
    std::optional<CommitWatch::Seen> watched_;   // what the watch saw last
    std::optional<qint64> checked_schema_;   // the schema version the triggers were last checked on
    bool intact_ = false;                    // and whether they stood as made
    int reads_ = 0;
    int patches_ = 0;
};

}  // namespace ranking_lines
