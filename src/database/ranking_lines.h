#pragma once
// The sales lines of the store held in memory for the profit ranking, so that a ranking of any
// range is a pass over a few compact arrays instead of a read of the file.
//
// Lines keep only what the ranking adds up (quantity and amount, each with its customer and its
// product); the unit cost is a product's property and is kept once per product. The copy follows
// the file through a change log that the store's own triggers write: every statement that adds,
// changes or removes a line or a bill (whatever its form: an update naming rowid, a REPLACE that
// removes another row on a conflict) logs the bills it touched, and a counter moves on every
// change of a product's identity or cost. Before a ranking the copy reads the bills logged since
// it was made and reads just their lines again; it reads every line again only for another file
// (a restore renames one into place), after a change of the schema, or when the log no longer
// reaches back to it. When the triggers are not as the store made them (a second program dropped
// one, or added a unique index whose conflicts the log cannot see) nothing is kept and every
// ranking reads the lines. Nothing stays open between two rankings.
#include <QString>
#include <QVariantMap>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class Connection;
class SQLiteManager;

namespace ranking_lines {

// Creates the change log, the product counter and the triggers that feed them (on a new or an
// older file alike: a table or trigger of another shape is made anew), and drops the entries
// logged before (a copy made before then reads the lines again). Runs on every open.
void ensure_change_log(Connection& conn);

// How far the log has come: the newest entry, the entries dropped so far, the product changes.
struct LogState {
    qint64 latest = 0;     // the newest entry's number (the floor while the log is empty)
    qint64 floor = 0;      // the entries numbered up to this one have been dropped
    qint64 products = 0;   // changes of a product's id, name, model or cost so far
    bool operator==(const LogState&) const = default;
};
// Nullopt when the file has no change log.
std::optional<LogState> read_log_state(Connection& conn);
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

struct ProductKey : Key {
    double unit_cost = 0;   // the product's current cost as the ranking applies it
};

struct Line {
    qint64 bill_id = 0;
    double quantity = 0;
    double amount = 0;
    double cost = 0;             // quantity x the product's unit cost
    std::int32_t customer = 0;   // index into Snapshot::customers
    std::int32_t product = 0;    // index into Snapshot::products
    bool costed = false;         // the unit cost is above 0
    bool split_bill = false;     // the bill's lines carry more than one date
};

// The lookup from a line's customer and product to their keys, kept by the cache between copies.
struct KeyIndex;

// Every line of an existing bill that has a date, ordered by date, then bill, then storage
// order, so that the lines of a date range are one run and the lines of one bill lie together.
// A copy brought up to date holds the very lines, in the very order, of a copy read afresh.
struct Snapshot {
    std::vector<std::string> dates;          // ascending as the database compares text
    std::vector<std::size_t> date_start;     // lines of dates[i]: date_start[i] .. date_start[i + 1]
    std::vector<Line> lines;
    // Shared between copies while no key is added; a key no line uses any more stays.
    std::shared_ptr<const std::vector<Key>> customers;
    std::shared_ptr<const std::vector<ProductKey>> products;

    // Reads every line (on a connection inside one read transaction).
    static std::shared_ptr<const Snapshot> read(Connection& conn);
    // The same lines with the products' current costs.
    std::shared_ptr<const Snapshot> with_current_costs(Connection& conn) const;
    // The lines dated start..end (inclusive, compared as text).
    std::pair<std::size_t, std::size_t> span(const QString& start, const QString& end) const;
};

// The ranking of one range over a snapshot: {rows, count, total_amount, total_cost,
// total_profit, missing_cost}; rows hold the `limit` largest groups by amount.
QVariantMap rank(const Snapshot& lines, const QString& start, const QString& end, bool by_customer, int limit);

// The snapshot of one database file, brought up to date before each use.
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
    mutable std::mutex mutex_;
    std::optional<Stamp> stamp_;
    qint64 seen_ = 0;       // the newest log entry the snapshot has taken in
    qint64 products_ = 0;   // the product changes the snapshot's costs have seen
    std::shared_ptr<const Snapshot> snapshot_;
    std::unique_ptr<KeyIndex> index_;
    std::optional<qint64> checked_schema_;   // the schema version the triggers were last checked on
    bool intact_ = false;                    // and whether they stood as made
    int reads_ = 0;
    int patches_ = 0;
};

}  // namespace ranking_lines
