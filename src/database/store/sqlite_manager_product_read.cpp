// The read of the whole product catalogue. A large catalogue is read on the page's first show,
// so the read is split: this thread steps through the table and copies each row out as stored,
// while helper threads turn the copied rows into records; this thread joins them when it has
// read the last row. Every row comes from one read transaction, and the records come out in the
// catalogue's order (sort_order, then id) exactly as one ordered query would give them.
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <numeric>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "database/reads/shared_texts.h"
#include "database/store/sqlite_manager.h"
#include "database/store/sqlite_manager_p.h"
#include "text/text_util.h"

namespace {

const QString PRODUCT_COLUMNS = QStringLiteral(
    "id, name, model, unit, price, image, weight, cost_price, stock, image_url, image_fail, sort_order, "
    "COALESCE(image_src, '') AS image_src");
constexpr int COLUMN_COUNT = 13;
constexpr int SORT_ORDER_COLUMN = 11;
// The columns the general conversion reads as text (whatever kind of value they hold).
constexpr bool READ_AS_TEXT[COLUMN_COUNT] = {false, true, true, true, false, true, false,
                                             false, false, true, false, false, true};

// Whether a record takes `value` as a whole number (NULL and numbers do; a text only when it
// spells one).
bool holds_whole_number(const QVariant& value)
{
    try {
        Product(Product::Args{.sort_order = value});
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

// Rows a read took with a value no record can hold, named in the log once the read is done, so
// that they can be mended.
class OddValues {
public:
    void note(qint64 id, const char* column, const QString& value)
    {
        std::lock_guard lock(mutex_);
        ++count_;
        if (named_.size() < NAMED)
            named_ << QStringLiteral("id %1 的 %2「%3」").arg(id).arg(QLatin1String(column), value.left(40));
    }
    void report() const
    {
        if (count_ == 0)
            return;
        qCWarning(lcSqliteManager).noquote()
            << QStringLiteral("商品表有 %1 处整数栏存的不是整数，已按 0 读取（行的位置按数据库自身的排序）；请修正：%2%3")
                   .arg(count_)
                   .arg(named_.join(QStringLiteral("；")), count_ > named_.size() ? QStringLiteral("……") : QString());
    }

private:
    static constexpr qsizetype NAMED = 20;
    std::mutex mutex_;
    qsizetype count_ = 0;
    QStringList named_;
};

// A product from a row of PRODUCT_COLUMNS, converted as Product::from_dict converts a row. A
// whole-number column (image_fail, sort_order) holding a text that is no whole number is read as
// 0, like a NULL, and noted in `odd`: one such row never keeps the catalogue from being read.
template <class Row>
Product product_from_row(const Row& st, OddValues* odd = nullptr)
{
    Product::Args a;
    a.id = st.is_null(0) ? std::nullopt : std::optional<qint64>(st.int64(0));
    a.name = st.text(1);
    a.model = st.text(2);
    a.unit = st.text(3);
    a.price = value_text(st.value(4));
    a.image = st.text(5);
    a.weight = st.value(6);
    a.cost_price = value_text(st.value(7));
    a.stock = st.value(8);
    a.image_url = st.text(9);
    a.image_fail = st.value(10);
    a.sort_order = st.value(11);
    a.image_src = st.text(12);
    const auto record = [&a] {
        Product p(a);
        p.stored_stock = p.stock;
        return p;
    };
    try {
        return record();
    } catch (const std::invalid_argument&) {
        // Only the whole-number columns can refuse a value.
    }
    for (const auto& [name, value] : {std::pair{"image_fail", &a.image_fail}, std::pair{"sort_order", &a.sort_order}}) {
        if (holds_whole_number(*value))
            continue;
        if (odd)
            odd->note(a.id.value_or(0), name, value_text(*value));
        *value = 0;
    }
    return record();
}

// Whether `t` is already the text fmt makes of it: digits without a needless leading zero (at
// most twelve, so a double holds every cent), a point and two digits ("0.50", "1234.00").
bool is_money_form(std::string_view t)
{
    const size_t n = t.size();
    if (n < 4 || n > 15 || t[n - 3] != '.')
        return false;
    if (t[0] == '0' && n != 4)
        return false;
    for (size_t i = 0; i < n; ++i) {
        if (i == n - 3)
            continue;
        if (t[i] < '0' || t[i] > '9')
            return false;
    }
    return true;
}

// A product from a row of PRODUCT_COLUMNS when every value already has the form the general
// conversion would give it (texts as texts, numbers as numbers, prices in two-decimal form):
// the same product without parsing each value again. Nullopt for a row that needs the general
// conversion.
template <class Row>
std::optional<Product> plain_product_from_row(const Row& st, SharedTexts& shared)
{
    // The texts come out as the general conversion makes them: NULL as a null text, an empty
    // stored text as an empty one; a picture field holds a null text for both (the record's own
    // rule: empty means no picture). `Shared`: the column repeats across products (units), so
    // equal texts share one copy.
    enum class Kind { Plain, Shared, Picture };
    auto text_or_null = [&](int col, QString& out, Kind kind = Kind::Plain) {
        switch (st.type(col)) {
        case SQLITE_NULL:
            return true;
        case SQLITE_TEXT: {
            const std::string_view bytes = st.text_bytes(col);
            if (bytes.empty() && kind == Kind::Picture)
                return true;
            out = kind == Kind::Shared && !bytes.empty() ? shared.take(bytes) : utf8_text(bytes);
            return true;
        }
        default:
            return false;
        }
    };
    auto number = [&](int col, double& out) {
        switch (st.type(col)) {
        case SQLITE_INTEGER:
            out = double(st.int64(col));
            return true;
        case SQLITE_FLOAT:
            out = st.real(col);
            return std::isfinite(out);
        default:
            return false;
        }
    };
    auto whole = [&](int col, int& out) {
        const int type = st.type(col);
        if (type == SQLITE_NULL)
            return true;
        if (type != SQLITE_INTEGER)
            return false;
        const qint64 n = st.int64(col);
        if (n > std::numeric_limits<int>::max() || n < -std::numeric_limits<int>::max())
            return false;
        out = int(n);
        return true;
    };
    auto money = [&](int col, QString& out) {
        if (st.type(col) != SQLITE_TEXT)
            return false;
        const std::string_view bytes = st.text_bytes(col);
        if (!is_money_form(bytes))
            return false;
        out = shared.take(bytes);
        return true;
    };
    if (st.type(0) != SQLITE_INTEGER)
        return std::nullopt;
    Product p;
    p.id = st.int64(0);
    if (!text_or_null(1, p.name) || !text_or_null(2, p.model) || !text_or_null(3, p.unit, Kind::Shared)
        || !money(4, p.price) || !text_or_null(5, p.image, Kind::Picture) || !number(6, p.weight)
        || !money(7, p.cost_price) || !number(8, p.stock) || !text_or_null(9, p.image_url, Kind::Picture)
        || !whole(10, p.image_fail) || !whole(11, p.sort_order) || !text_or_null(12, p.image_src, Kind::Picture))
        return std::nullopt;
    p.stored_stock = p.stock;
    return p;
}

// Where a stored sort_order (in column `col`) puts its row in the catalogue's order: NULL first,
// then whole numbers. Nullopt for any other stored kind, whose place the database's own rules
// decide.
using OrderKey = std::pair<bool, qint64>;
std::optional<OrderKey> order_key(const Statement& st, int col = SORT_ORDER_COLUMN)
{
    switch (st.type(col)) {
    case SQLITE_NULL:
        return OrderKey(false, 0);
    case SQLITE_INTEGER:
        return OrderKey(true, st.int64(col));
    default:
        return std::nullopt;
    }
}

// Where the rows read in id order go in catalogue order, by their keys (a stable sort: ties keep
// id order); empty when they are in that order already.
std::vector<qsizetype> catalogue_order(const std::vector<OrderKey>& keys)
{
    if (std::is_sorted(keys.cbegin(), keys.cend()))
        return {};
    std::vector<qsizetype> order(keys.size());
    std::iota(order.begin(), order.end(), qsizetype(0));
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return keys[a] < keys[b]; });
    return order;
}

// ---- rows copied out of the statement -----------------------------------------------------------

// One stored value: its kind, the number, and for texts and blobs (and for numbers in the
// columns read as text, their text as SQLite gives it) the bytes within the chunk.
struct Cell {
    int type = SQLITE_NULL;
    uint32_t offset = 0;
    uint32_t size = 0;
    union {
        qint64 whole;
        double real;
    } number{0};
};

// Consecutive rows of the read, copied out as stored.
struct RowChunk {
    qsizetype first = 0;   // place of the first row in the read
    int rows = 0;
    std::vector<Cell> cells;
    std::string bytes;

    void add(const Statement& st)
    {
        for (int col = 0; col < COLUMN_COUNT; ++col) {
            Cell c;
            c.type = st.type(col);
            if (c.type == SQLITE_INTEGER)
                c.number.whole = st.int64(col);
            else if (c.type == SQLITE_FLOAT)
                c.number.real = st.real(col);
            if (c.type == SQLITE_TEXT || c.type == SQLITE_BLOB
                || (READ_AS_TEXT[col] && (c.type == SQLITE_INTEGER || c.type == SQLITE_FLOAT))) {
                const std::string_view b = st.text_bytes(col);
                c.offset = uint32_t(bytes.size());
                c.size = uint32_t(b.size());
                bytes.append(b);
            }
            cells.push_back(c);
        }
        ++rows;
    }
};

// A copied row, read through the same calls as a Statement's current row.
class CopiedRow {
public:
    CopiedRow(const RowChunk& chunk, int row) : cells_(chunk.cells.data() + size_t(row) * COLUMN_COUNT), bytes_(chunk.bytes.data()) {}

    int type(int col) const { return cells_[col].type; }
    bool is_null(int col) const { return type(col) == SQLITE_NULL; }
    // Read for whole numbers only (the id always is one).
    qint64 int64(int col) const { return type(col) == SQLITE_INTEGER ? cells_[col].number.whole : 0; }
    double real(int col) const
    {
        return type(col) == SQLITE_INTEGER ? double(cells_[col].number.whole)
                                           : type(col) == SQLITE_FLOAT ? cells_[col].number.real : 0.0;
    }
    std::string_view text_bytes(int col) const { return {bytes_ + cells_[col].offset, cells_[col].size}; }
    QString text(int col) const { return is_null(col) ? QString() : utf8_text(text_bytes(col)); }
    QVariant value(int col) const
    {
        switch (type(col)) {
        case SQLITE_INTEGER:
            return QVariant(cells_[col].number.whole);
        case SQLITE_FLOAT:
            return QVariant(cells_[col].number.real);
        case SQLITE_TEXT:
            return QVariant(text(col));
        case SQLITE_BLOB:
            return QVariant(QByteArray(bytes_ + cells_[col].offset, qsizetype(cells_[col].size)));
        default:
            return QVariant();
        }
    }

private:
    const Cell* cells_;
    const char* bytes_;
};

// Turns copied rows into records at their places in `out`, on this thread and on helpers.
// Chunks are handed over as they fill; whoever is free takes the next one. The reading thread
// converts chunks itself when too many wait, so the copies never pile up, and a converted
// chunk is filled again: the read works in the same few blocks from start to end.
class Conversion {
public:
    static constexpr int CHUNK_ROWS = 2048;
    // A chunk of very long texts is handed over early: its byte offsets stay far from their limit.
    static constexpr size_t CHUNK_BYTES = size_t(64) << 20;

    Conversion(Product* out, int helpers, OddValues& odd) : out_(out), odd_(odd)
    {
        for (int i = 0; i < helpers; ++i)
            threads_.emplace_back([this] { work(false); });
    }
    ~Conversion() { cancel(); }

    // An empty chunk to fill.
    std::unique_ptr<RowChunk> blank()
    {
        {
            std::lock_guard lock(mutex_);
            if (!spare_.empty()) {
                std::unique_ptr<RowChunk> chunk = std::move(spare_.back());
                spare_.pop_back();
                return chunk;
            }
        }
        auto chunk = std::make_unique<RowChunk>();
        chunk->cells.reserve(size_t(CHUNK_ROWS) * COLUMN_COUNT);
        chunk->bytes.reserve(size_t(CHUNK_ROWS) * 128);
        return chunk;
    }

    void add(std::unique_ptr<RowChunk> chunk)
    {
        if (threads_.empty()) {
            convert(*chunk, shared_here_);
            std::lock_guard lock(mutex_);
            spare_.push_back(std::move(chunk));
            return;
        }
        bool too_many = false;
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(std::move(chunk));
            too_many = waiting_.size() > 2 * threads_.size();
        }
        ready_.notify_one();
        if (too_many)
            take_one();
    }

    // Converts what is left, waits for the helpers and passes on the first error of any.
    void finish()
    {
        {
            std::lock_guard lock(mutex_);
            if (finished_)
                return;
            finished_ = true;
        }
        ready_.notify_all();
        work(true);
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
        if (error_)
            std::rethrow_exception(std::exchange(error_, nullptr));
    }

    // Stops the helpers without converting what is left (the rows are not wanted any more, or
    // the read failed).
    void cancel() noexcept
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            finished_ = true;
        }
        ready_.notify_all();
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
        error_ = nullptr;
    }

private:
    void convert(RowChunk& chunk, SharedTexts& shared)
    {
        for (int r = 0; r < chunk.rows; ++r) {
            const CopiedRow row(chunk, r);
            std::optional<Product> p = plain_product_from_row(row, shared);
            out_[chunk.first + r] = p ? std::move(*p) : product_from_row(row, &odd_);
        }
        chunk.rows = 0;
        chunk.cells.clear();
        chunk.bytes.clear();
    }

    // Takes the next waiting chunk and converts it; false when none waits (or all stop).
    bool take_one(SharedTexts* shared = nullptr)
    {
        std::unique_ptr<RowChunk> chunk;
        {
            std::lock_guard lock(mutex_);
            if (stop_ || waiting_.empty())
                return false;
            chunk = std::move(waiting_.front());
            waiting_.pop_front();
        }
        try {
            convert(*chunk, shared ? *shared : shared_here_);
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_)
                error_ = std::current_exception();
            stop_ = true;
            return false;
        }
        std::lock_guard lock(mutex_);
        spare_.push_back(std::move(chunk));
        return true;
    }

    void work(bool reader)
    {
        SharedTexts shared_helper;
        SharedTexts* shared = reader ? &shared_here_ : &shared_helper;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return stop_ || !waiting_.empty() || finished_; });
                if (stop_ || waiting_.empty())
                    return;
            }
            if (!take_one(shared))
                return;
        }
    }

    Product* out_;
    OddValues& odd_;
    SharedTexts shared_here_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::unique_ptr<RowChunk>> waiting_;
    std::vector<std::unique_ptr<RowChunk>> spare_;
    bool finished_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
};

// Helper threads for a read of `rows` rows: none for a small catalogue, where starting them
// costs more than they save.
int helpers_for(qint64 rows)
{
    if (rows < 4 * Conversion::CHUNK_ROWS)
        return 0;
    return std::clamp(QThread::idealThreadCount() - 1, 0, 3);
}

// Reads every product of `sql` (the catalogue's columns, one row per product, `count` rows)
// into records in the order of the query. With `keys`, the sort_order of each row is noted
// there; the read stops and returns nullopt at a sort_order that is neither NULL nor a whole
// number.
std::optional<QList<Product>> read_rows(Connection& c, const QString& sql, qint64 count,
                                        std::vector<OrderKey>* keys)
{
    QList<Product> out(count);
    OddValues odd;
    Conversion conversion(out.data(), helpers_for(count), odd);
    Statement st = c.prepare(sql);
    std::unique_ptr<RowChunk> chunk = conversion.blank();
    qsizetype n = 0;
    while (st.step()) {
        if (keys) {
            const auto key = order_key(st);
            if (!key) {
                conversion.cancel();
                return std::nullopt;
            }
            keys->push_back(*key);
        }
        if (n == count)   // cannot happen in one read transaction; never written past the end
            throw SqlError(SQLITE_ERROR, SQLITE_ERROR, QStringLiteral("products changed during the read"), sql);
        if (chunk->rows == 0)
            chunk->first = n;
        chunk->add(st);
        ++n;
        if (chunk->rows == Conversion::CHUNK_ROWS || chunk->bytes.size() >= Conversion::CHUNK_BYTES) {
            conversion.add(std::move(chunk));
            chunk = conversion.blank();
        }
    }
    if (chunk->rows > 0)
        conversion.add(std::move(chunk));
    conversion.finish();
    odd.report();
    out.resize(n);
    return out;
}

}  // namespace

QList<Product> SQLiteManager::load_products() const
{
    return with_conn([](Connection& c) {
        // One read transaction: the count and the rows come from the same state of the file.
        c.exec(QStringLiteral("BEGIN"));
        const qint64 count = c.scalar(QStringLiteral("SELECT COUNT(*) FROM products")).toLongLong();
        // Read in stored (id) order, which needs no sorting in the database, and put the rows in
        // catalogue order here; the order is nearly always the stored one already.
        std::vector<OrderKey> keys;
        keys.reserve(size_t(count));
        std::optional<QList<Product>> read =
            read_rows(c, QStringLiteral("SELECT %1 FROM products ORDER BY id").arg(PRODUCT_COLUMNS), count, &keys);
        if (!read) {
            // A sort_order stored as a real or a text: the database orders the rows.
            read = read_rows(c, QStringLiteral("SELECT %1 FROM products ORDER BY sort_order, id").arg(PRODUCT_COLUMNS),
                             count, nullptr);
        } else if (const std::vector<qsizetype> order = catalogue_order(keys); !order.empty()) {
            QList<Product> sorted;
            sorted.reserve(read->size());
            for (qsizetype i : order)
                sorted.append(std::move((*read)[i]));
            read = std::move(sorted);
        }
        c.commit();
        return std::move(*read);
    });
}

SQLiteManager::ProductKeys SQLiteManager::load_product_keys() const
{
    return with_conn([](Connection& c) {
        c.exec(QStringLiteral("BEGIN"));
        const qint64 count = c.scalar(QStringLiteral("SELECT COUNT(*) FROM products")).toLongLong();
        ProductKeys out;
        const auto reserve = [&] {
            out.ids.reserve(count);
            out.names.reserve(count);
            out.models.reserve(count);
        };
        const auto add = [&](const Statement& st) {
            out.ids.append(st.int64(0));
            out.names.append(st.text(1));
            out.models.append(st.text(2));
        };
        reserve();
        std::vector<OrderKey> keys;
        keys.reserve(size_t(count));
        bool database_orders = false;
        {
            Statement st = c.prepare(QStringLiteral("SELECT id, name, model, sort_order FROM products ORDER BY id"));
            while (st.step()) {
                const std::optional<OrderKey> key = order_key(st, 3);
                if (!key) {
                    database_orders = true;
                    break;
                }
                keys.push_back(*key);
                add(st);
            }
        }
        if (database_orders) {
            out = ProductKeys();
            reserve();
            Statement st = c.prepare(QStringLiteral("SELECT id, name, model FROM products ORDER BY sort_order, id"));
            while (st.step())
                add(st);
        } else if (const std::vector<qsizetype> order = catalogue_order(keys); !order.empty()) {
            ProductKeys sorted;
            for (qsizetype i : order) {
                sorted.ids.append(out.ids.at(i));
                sorted.names.append(out.names.at(i));
                sorted.models.append(out.models.at(i));
            }
            out = std::move(sorted);
        }
        c.commit();
        return out;
    });
}

std::optional<Product> read_product_row(Connection& conn, qint64 id)
{
    Statement st = conn.prepare(QStringLiteral("SELECT %1 FROM products WHERE id = ?").arg(PRODUCT_COLUMNS));
    st.bind_int(1, id);
    if (!st.step())
        return std::nullopt;
    OddValues odd;
    Product p = product_from_row(st, &odd);
    odd.report();
    return p;
}

bool same_product_fields(const Product& a, const Product& b)
{
    return a.name == b.name && a.model == b.model && a.unit == b.unit && a.price == b.price
           && a.cost_price == b.cost_price && a.weight == b.weight && std::fabs(a.stock - b.stock) < 0.0005
           && a.image == b.image;
}

QList<Product> SQLiteManager::load_products_by_ids(const QList<qint64>& ids) const
{
    if (ids.isEmpty())
        return {};
    return with_conn([&](Connection& c) {
        c.exec(QStringLiteral("BEGIN"));
        QList<Product> out;
        OddValues odd;
        SharedTexts shared;
        for_id_slices(ids, [&](const QString& marks, const QVariantList& params) {
            Statement st = c.prepare(QStringLiteral("SELECT %1 FROM products WHERE id IN %2").arg(PRODUCT_COLUMNS, marks));
            st.bind_all(params);
            while (st.step()) {
                std::optional<Product> p = plain_product_from_row(st, shared);
                out.append(p ? std::move(*p) : product_from_row(st, &odd));
            }
        });
        odd.report();
        c.commit();
        return out;
    });
}
