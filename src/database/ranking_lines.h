#pragma once
// The sales lines of the store held in memory for the profit ranking, so that a ranking of any
// range is a pass over a few compact arrays instead of a read of the file.
//
// Lines keep only what the ranking adds up (quantity and amount, each with its customer and its
// product); the unit cost is a product's property and is kept once per product. The copy is
// checked against small change counters that the store's own triggers raise on every change of
// a line or of a bill's existence, and of a product's name, model or cost, together with the
// schema version and the identity of the file (a restore renames another file into place): the
// lines are read anew when any but the product count differs, only the costs when that does.
// Nothing stays open between two rankings.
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

// Creates the change counters and the triggers that raise them (on a new or an older file alike).
void ensure_change_counter(Connection& conn);

// Changes counted so far: to the lines or to which bills exist, and to the products' names,
// models and costs.
struct ChangeCount {
    qint64 lines = 0;
    qint64 products = 0;
    bool operator==(const ChangeCount&) const = default;
};
// The stored counts, nullopt when the file has no counter.
std::optional<ChangeCount> read_change_counter(Connection& conn);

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

// Every line of an existing bill that has a date, ordered by date then bill, so that the lines
// of a date range are one run and the lines of one bill lie together.
struct Snapshot {
    std::vector<std::string> dates;          // distinct, ascending as the database compares text
    std::vector<std::size_t> date_start;     // lines of dates[i]: date_start[i] .. date_start[i + 1]
    std::vector<Line> lines;
    std::vector<Key> customers;
    std::vector<ProductKey> products;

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

// The snapshot of one database file, read again when the file has changed since.
class Cache {
public:
    std::shared_ptr<const Snapshot> current(const SQLiteManager& store);
    // Times the lines were read (for tests and the bench).
    int reads() const;

private:
    struct Stamp {
        quint64 device = 0, inode = 0;
        qint64 schema = 0, lines = 0;
        bool operator==(const Stamp&) const = default;
    };
    mutable std::mutex mutex_;
    std::optional<Stamp> stamp_;
    qint64 products_ = 0;   // the product changes the snapshot's costs have seen
    std::shared_ptr<const Snapshot> snapshot_;
    int reads_ = 0;
};

}  // namespace ranking_lines
