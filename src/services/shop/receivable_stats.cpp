#include "services/shop/receivable_stats.h"

#include <QHash>
#include <QSet>
#include <QThread>
#include <algorithm>
#include <new>
#ifdef __linux__
#include <sys/mman.h>
#endif
#include <cmath>
#include <stdexcept>

#include "base/money.h"
#include "database/reads/receivable_query.h"
#include "database/store/sqlite_manager.h"
#include "records/bill_age.h"
#include "text/text_util.h"

namespace {

double read_amount(const QVariant& v, const char* key)
{
    if (counts_as_missing(v))
        return 0.0;
    const QVariant read = to_num(v, QVariant());
    if (!read.isValid())
        throw std::invalid_argument(QStringLiteral("%1 不是数字：%2").arg(QLatin1String(key), value_text(v)).toStdString());
    return read.toDouble();
}

}  // namespace

namespace {

std::optional<qint64> read_id(const QVariant& v)
{
    if (!v.isValid() || v.isNull() || (v.typeId() == QMetaType::QString && v.toString().isEmpty()))
        return std::nullopt;
    bool ok = false;
    const qint64 id = v.toLongLong(&ok);
    if (!ok)
        throw std::invalid_argument(QStringLiteral("编号不是整数：%1").arg(value_text(v)).toStdString());
    return id;
}

QVariant id_value(const std::optional<qint64>& id) { return id ? QVariant(*id) : QVariant(); }

double cents(double sum) { return round2(sum); }

const QString DIM_CUSTOMER = QStringLiteral("customer");
const QString DIM_COMPANY = QStringLiteral("company");
const QString DIM_PROVINCE = QStringLiteral("province");
const QString DIM_CITY = QStringLiteral("city");

bool has_customer_id(const receivable_stats::ReceivableRow& row) { return row.customer_id && *row.customer_id != 0; }

// The distinct customers among rows, counted without building a key text per row: the names
// stored are folded into the names shown once, at the count.
struct CustomerSet {
    QSet<qint64> ids;
    QSet<QString> names;
    void add(const receivable_stats::ReceivableRow& row)
    {
        if (has_customer_id(row))
            ids.insert(*row.customer_id);
        else
            names.insert(row.customer_name);
    }
    int size() const
    {
        QSet<QString> shown;
        for (const QString& name : names)
            shown.insert(receivable_stats::shown_customer_name(name));
        return static_cast<int>(ids.size() + shown.size());
    }
};

QString region_or_unclassified(const QString& value)
{
    const QString trimmed = strip_ws(value);
    return trimmed.isEmpty() ? UNCLASSIFIED : trimmed;
}

}  // namespace

namespace receivable_stats {

const QStringList& bucket_labels()
{
    static const QStringList labels = [] {
        QStringList out;
        for (const AgeBucket& b : AGE_BUCKETS)
            out << b.label;
        out << AGE_OVERDUE;
        return out;
    }();
    return labels;
}

namespace {
// The one ageing rule: the index in bucket_labels() of the bucket a bill of that age falls in.
int bucket_index(int days)
{
    for (qsizetype i = 0; i < AGE_BUCKETS.size(); ++i)
        if (AGE_BUCKETS[i].max_days >= days)
            return static_cast<int>(i);
    return static_cast<int>(AGE_BUCKETS.size());
}
}  // namespace

QString age_bucket(int days) { return bucket_labels()[bucket_index(days)]; }

namespace {
// The reading rule of each kind of field (see from_dict).
void read_field(const QVariant& stored, const char*, QString& field) { field = value_text(stored); }
void read_field(const QVariant& stored, const char* key, double& amount) { amount = read_amount(stored, key); }
void read_field(const QVariant& stored, const char*, std::optional<qint64>& id) { id = read_id(stored); }
void read_field(const QVariant& stored, const char*, qint64& id) { id = read_id(stored).value_or(0); }
void read_field(const QVariant& stored, const char*, int& days) { days = whole_days(stored); }

QVariant field_value(const std::optional<qint64>& id) { return id_value(id); }
template <class T>
QVariant field_value(const T& value)
{
    return QVariant::fromValue(value);
}
}  // namespace

ReceivableRow ReceivableRow::from_dict(const QVariantMap& d)
{
    ReceivableRecord record;
    receivable_query::each_field([&](const char* key, QVariant& field) { field = d.value(QString::fromLatin1(key)); },
                                 record);
    return from_record(record);
}

ReceivableRow ReceivableRow::from_record(const ReceivableRecord& d)
{
    ReceivableRow r;
    receivable_query::each_field(
        [](const char* key, const QVariant& stored, auto& field) { read_field(stored, key, field); }, d, r);
    return r;
}

QVariantMap ReceivableRow::to_dict() const
{
    QVariantMap out;
    receivable_query::each_field(
        [&](const char* key, const auto& field) { out.insert(QString::fromLatin1(key), field_value(field)); }, *this);
    return out;
}

Rows rows_from_dicts(const QList<QVariantMap>& dicts)
{
    Rows out;
    out.reserve(dicts.size());
    for (const QVariantMap& d : dicts)
        out.append(std::make_shared<ReceivableRow>(ReceivableRow::from_dict(d)));
    return out;
}

namespace {

// The rows of one read, made in large blocks: a hundred thousand rows are some 40 MiB, and
// taking that from the allocator one row at a time costs more than reading the bills (every
// fresh 4 KiB page is a fault). A block is one mapping the kernel may back with large pages; a
// row handed out keeps its block alive.
class RowBlocks {
public:
    RowPtr make()
    {
        if (!block_ || block_->used == block_->capacity)
            block_ = std::make_shared<Block>();
        ReceivableRow* row = new (block_->slot(block_->used)) ReceivableRow();
        ++block_->used;
        return RowPtr(block_, row);
    }

private:
    struct Block {
        static constexpr size_t BYTES = size_t(4) << 20;
        static constexpr size_t capacity = BYTES / sizeof(ReceivableRow);
        size_t used = 0;
        void* memory = nullptr;
        bool mapped = false;

        Block()
        {
#ifdef __linux__
            void* m = mmap(nullptr, BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (m != MAP_FAILED) {
                madvise(m, BYTES, MADV_HUGEPAGE);
                memory = m;
                mapped = true;
                return;
            }
#endif
            memory = ::operator new(BYTES, std::align_val_t(alignof(ReceivableRow)));
        }
        ~Block()
        {
            for (size_t i = 0; i < used; ++i)
                slot(i)->~ReceivableRow();
#ifdef __linux__
            if (mapped) {
                munmap(memory, BYTES);
                return;
            }
#endif
            ::operator delete(memory, std::align_val_t(alignof(ReceivableRow)));
        }
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        ReceivableRow* slot(size_t i) { return static_cast<ReceivableRow*>(memory) + i; }
    };
    std::shared_ptr<Block> block_;
};

// Rows made straight from the statement into typed fields: no variant per text column. The
// reading rules are those of from_record (the text columns of bills hold text or null).
class RowReader {
public:
    void add(const Statement& st, int days, const receivable_query::Current& current)
    {
        using namespace receivable_query;
        RowPtr row = blocks_.make();
        ReceivableRow& r = *row;
        r.id = read_id(st.value(ID)).value_or(0);
        r.number = st.text(NUMBER);
        r.bill_date = shared_.get(st, BILL_DATE);
        r.bill_customer_name = shared_.get(st, BILL_CUSTOMER_NAME);
        show_current(r, current, r.bill_customer_name);
        r.customer_phone = shared_.get(st, CUSTOMER_PHONE);
        r.total_amount = read_amount(st.value(TOTAL_AMOUNT), "total_amount");
        r.received = read_amount(st.value(RECEIVED), "received");
        r.unpaid = read_amount(st.value(UNPAID), "unpaid");
        r.pay_method = shared_.get(st, PAY_METHOD);
        r.status = shared_.get(st, STATUS);
        r.remark = shared_.get(st, REMARK);
        r.company_id = read_id(st.value(COMPANY_ID));
        r.days = days;
        rows.append(std::move(row));
    }

    Rows rows;

private:
    receivable_query::ColumnTexts shared_;
    RowBlocks blocks_;
};

}  // namespace

Rows read_rows(const SQLiteManager& manager, const ReceivableFilter& filter)
{
    // A large read is split in runs read at once on the cores there are (up to four).
    const int cores = std::clamp(QThread::idealThreadCount(), 1, 4);
    std::vector<RowReader> readers(static_cast<size_t>(cores));
    receivable_query::visit_in_parts(manager, filter, cores,
                                     [&](int part, const Statement& st, int days, const receivable_query::Current& current) {
                                         readers[static_cast<size_t>(part)].add(st, days, current);
                                     });
    if (readers.size() == 1)
        return std::move(readers[0].rows);
    qsizetype size = 0;
    for (const RowReader& r : readers)
        size += r.rows.size();
    Rows out;
    out.reserve(size);
    for (RowReader& r : readers)
        out.append(std::move(r.rows));
    return out;
}

QList<QVariantMap> dicts_from_rows(const Rows& rows)
{
    QList<QVariantMap> out;
    out.reserve(rows.size());
    for (const RowPtr& r : rows)
        out.append(r->to_dict());
    return out;
}

const BucketEntry& Summary::bucket(const QString& label) const
{
    const qsizetype i = bucket_labels().indexOf(label);
    if (i < 0 || i >= buckets.size())
        throw std::invalid_argument("unknown age bucket");
    return buckets[i];
}

QVariantMap Summary::to_dict() const
{
    QVariantMap by_label;
    for (qsizetype i = 0; i < buckets.size(); ++i)
        by_label.insert(bucket_labels()[i], QVariantMap{{QStringLiteral("count"), buckets[i].count},
                                                        {QStringLiteral("amount"), buckets[i].amount}});
    return {{QStringLiteral("count"), count},
            {QStringLiteral("total"), total},
            {QStringLiteral("received"), received},
            {QStringLiteral("customer_count"), customer_count},
            {QStringLiteral("oldest_days"), oldest_days},
            {QStringLiteral("buckets"), by_label}};
}

QVariantMap GroupRow::to_dict() const
{
    return {{QStringLiteral("key"), key},
            {QStringLiteral("name"), name},
            {QStringLiteral("province"), province},
            {QStringLiteral("city"), city},
            {QStringLiteral("count"), count},
            {QStringLiteral("total"), total},
            {QStringLiteral("received"), received},
            {QStringLiteral("oldest_days"), oldest_days},
            {QStringLiteral("customer_count"), customer_count}};
}

Summary summarize(const Rows& rows)
{
    Summary s;
    s.buckets.resize(bucket_labels().size());
    double owed = 0.0;
    double received = 0.0;
    CustomerSet customers;
    for (const RowPtr& p : rows) {
        const ReceivableRow& r = *p;
        owed += r.unpaid;
        received += r.received;
        s.oldest_days = std::max(s.oldest_days, r.days);
        BucketEntry& b = s.buckets[bucket_index(r.days)];
        b.count += 1;
        b.amount += r.unpaid;
        customers.add(r);
    }
    s.count = static_cast<int>(rows.size());
    s.total = cents(owed);
    s.received = cents(received);
    s.customer_count = customers.size();
    return s;
}

QString shown_customer_name(const QString& customer_name)
{
    const QString name = strip_ws(customer_name);
    return name.isEmpty() ? WALK_IN : name;
}

QString customer_key(const ReceivableRow& row)
{
    if (has_customer_id(row))
        return QStringLiteral("id:") + QString::number(*row.customer_id);
    return QStringLiteral("name:") + shown_customer_name(row.customer_name);
}

GroupIdentity group_identity(const ReceivableRow& row, const QString& by)
{
    if (by == DIM_CUSTOMER)
        return {customer_key(row), shown_customer_name(row.customer_name),
                row.province.isEmpty() ? UNCLASSIFIED : row.province, row.city};
    if (by == DIM_COMPANY) {
        QString name = strip_ws(row.company_name);
        const bool set = row.company_id && *row.company_id != 0;
        // A seller company whose name is empty is still a company: it is named as the company
        // list names it, never like the bills without one.
        if (name.isEmpty())
            name = set ? QStringLiteral("公司 %1").arg(*row.company_id) : NO_COMPANY;
        return {set ? QVariant(*row.company_id) : QVariant(), name, QString(), QString()};
    }
    const QString p = region_or_unclassified(row.province);
    if (by == DIM_PROVINCE)
        return {p, p, p, QString()};
    const QString c = region_or_unclassified(row.city);
    return {p + QLatin1Char('|') + c, c, p, c};
}

QList<GroupRow> group_rows(const Rows& rows, const QString& by)
{
    if (by != DIM_CUSTOMER && by != DIM_COMPANY && by != DIM_PROVINCE && by != DIM_CITY)
        throw std::invalid_argument((QStringLiteral("不支持的汇总维度: ") + by).toStdString());

    // The sums of each group while the rows are walked; its names come from its first row once
    // the groups are sorted, so nothing but numbers moves while they are built.
    struct Sums {
        const ReceivableRow* first = nullptr;
        int count = 0;
        double total = 0.0;
        double received = 0.0;
        int oldest_days = 0;
        CustomerSet customers;
    };
    std::vector<Sums> groups;
    groups.reserve(static_cast<size_t>(std::min<qsizetype>(rows.size(), 4096)));
    // Lookups that need no key text per row: customers by id, or by stored name leading to the
    // slot of the name shown (built once per stored name), companies by id (null or 0: one
    // group), regions by their trimmed texts. Each slot holds the group's index plus one (0: no
    // group yet, as QHash makes new entries).
    QHash<qint64, int> by_id;
    QHash<QString, int> by_text;
    QHash<QString, int> by_stored_name;
    // Regions: each stored (province, city) pair, a few hundred among many thousand rows, leads
    // to the slot of its trimmed key, which is built once per pair.
    QHash<std::pair<QString, QString>, int> by_stored_region;
    int no_company = 0;
    const bool customer_dim = by == DIM_CUSTOMER;
    const bool city_dim = by == DIM_CITY;

    for (const RowPtr& p : rows) {
        const ReceivableRow& r = *p;
        int* slot = nullptr;
        if (customer_dim) {
            if (has_customer_id(r)) {
                slot = &by_id[*r.customer_id];
            } else {
                slot = &by_stored_name[r.customer_name];
                if (*slot == 0) {
                    int& shown = by_text[shown_customer_name(r.customer_name)];
                    if (shown == 0) {
                        groups.emplace_back().first = &r;
                        shown = static_cast<int>(groups.size());
                    }
                    *slot = shown;
                }
            }
        } else if (by == DIM_COMPANY) {
            slot = r.company_id && *r.company_id != 0 ? &by_id[*r.company_id] : &no_company;
        } else {
            slot = &by_stored_region[{r.province, city_dim ? r.city : QString()}];
            if (*slot == 0) {
                const QString key = city_dim ? region_or_unclassified(r.province) + QLatin1Char('|')
                                                   + region_or_unclassified(r.city)
                                             : region_or_unclassified(r.province);
                int& trimmed = by_text[key];
                if (trimmed == 0) {
                    groups.emplace_back().first = &r;
                    trimmed = static_cast<int>(groups.size());
                }
                *slot = trimmed;
            }
        }
        if (*slot == 0) {
            groups.emplace_back().first = &r;
            *slot = static_cast<int>(groups.size());
        }
        Sums& g = groups[static_cast<size_t>(*slot - 1)];
        g.count += 1;
        g.total += r.unpaid;
        g.received += r.received;
        g.oldest_days = std::max(g.oldest_days, r.days);
        if (!customer_dim)
            g.customers.add(r);
    }

    for (Sums& g : groups)
        g.total = cents(g.total);
    std::vector<int> order(groups.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = static_cast<int>(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const Sums& x = groups[static_cast<size_t>(a)];
        const Sums& y = groups[static_cast<size_t>(b)];
        if (x.total != y.total)
            return x.total > y.total;
        return x.oldest_days > y.oldest_days;
    });

    QList<GroupRow> out;
    out.reserve(static_cast<qsizetype>(groups.size()));
    for (int i : order) {
        const Sums& g = groups[static_cast<size_t>(i)];
        GroupIdentity id = group_identity(*g.first, by);
        GroupRow& row = out.emplace_back();
        row.key = std::move(id.key);
        row.name = std::move(id.name);
        row.province = std::move(id.province);
        row.city = std::move(id.city);
        row.count = g.count;
        row.total = g.total;
        row.received = cents(g.received);
        row.oldest_days = g.oldest_days;
        row.customer_count = customer_dim ? 1 : g.customers.size();
    }
    return out;
}

}  // namespace receivable_stats
