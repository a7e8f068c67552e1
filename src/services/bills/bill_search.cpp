#include "services/bills/bill_search.h"

#include <QHash>
#include <sqlite3.h>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "records/record_util.h"
#include "text/search.h"
#include "text/text_util.h"

namespace {

// Newest first: later date, then higher id.
bool newer(const BillSearchIndex::Entry& a, const BillSearchIndex::Entry& b)
{
    return a.date != b.date ? a.date > b.date : a.id > b.id;
}

// Ids per query when bills are read by id.
constexpr int IDS_PER_QUERY = 500;
// How long the background read waits for a writer before it gives up.
constexpr int READ_BUSY_TIMEOUT_MS = 5000;

}  // namespace

size_t BillSearchIndex::number_key_hash(const QString& number) { return qHash(document_number_key(number)); }

QByteArray BillSearchIndex::text_of(const QString& number, const QString& customer, const QString& remark,
                                    const QString& lines)
{
    return search_fold(number + QLatin1Char('\n') + customer + QLatin1Char('\n') + remark + QLatin1Char('\n') + lines)
        .toUtf8();
}

namespace {

// Every bill's text, newest first; stops early (none) once `cancel` is raised.
std::optional<std::vector<BillSearchIndex::Entry>> read_texts(Connection& c, const std::atomic_bool* cancel)
{
    std::vector<BillSearchIndex::Entry> out;
    Statement st = c.prepare(QStringLiteral(
        "SELECT b.id, b.bill_date, b.number, b.customer_name, b.remark, "
        "(SELECT group_concat(i.name || ' ' || i.model, '\n') FROM bill_items i WHERE i.bill_id = b.id) "
        "FROM bills b ORDER BY b.bill_date DESC, b.id DESC"));
    while (st.step()) {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return std::nullopt;
        const QString number = st.text(2);
        out.push_back({st.int64(0), st.text(1), BillSearchIndex::text_of(number, st.text(3), st.text(4), st.text(5)),
                       BillSearchIndex::number_key_hash(number)});
    }
    return out;
}

}  // namespace

std::vector<BillSearchIndex::Entry> BillSearchIndex::read_all(const SQLiteManager& db)
{
    return db.with_conn([](Connection& c) { return *read_texts(c, nullptr); });
}

std::optional<std::vector<BillSearchIndex::Entry>> BillSearchIndex::read_all(const QString& db_file,
                                                                           const std::atomic_bool& cancel)
{
    Connection c = Connection::open(db_file, Connection::Mode::ReadOnly);
    // A writer finishing its commit holds the file for a moment: wait for it as the store does.
    sqlite3_busy_timeout(c.handle(), READ_BUSY_TIMEOUT_MS);
    return read_texts(c, &cancel);
}

QList<qint64> BillSearchIndex::recent_ids(const SQLiteManager& db, const QString& start, const QString& end, int limit)
{
    return db.with_conn([&](Connection& c) {
        QString sql = QStringLiteral("SELECT id FROM bills WHERE 1=1");
        QVariantList params;
        if (!start.isEmpty()) {
            sql += QStringLiteral(" AND bill_date >= ?");
            params << start;
        }
        if (!end.isEmpty()) {
            sql += QStringLiteral(" AND bill_date <= ?");
            params << end;
        }
        sql += QStringLiteral(" ORDER BY bill_date DESC, id DESC LIMIT ?");
        params << qMax(limit, 0);
        Statement st = c.prepare(sql);
        st.bind_all(params);
        QList<qint64> out;
        while (st.step())
            out.append(st.int64(0));
        return out;
    });
}

QList<Bill> BillSearchIndex::load_by_ids(const SQLiteManager& db, const QList<qint64>& ids)
{
    QHash<qint64, Bill> found;
    for (qsizetype from = 0; from < ids.size(); from += IDS_PER_QUERY) {
        const QList<qint64> chunk = ids.mid(from, IDS_PER_QUERY);
        QStringList marks;
        QVariantList params;
        for (qint64 id : chunk) {
            marks << QStringLiteral("?");
            params << id;
        }
        const QList<QVariantMap> rows = db.with_conn([&](Connection& c) {
            return c.rows(QStringLiteral("SELECT * FROM bills WHERE id IN (%1)").arg(marks.join(QLatin1Char(','))), params);
        });
        for (const QVariantMap& row : rows) {
            Bill b = Bill::from_record(row, false);
            if (b.id)
                found.insert(*b.id, std::move(b));
        }
    }
    QList<Bill> out;
    out.reserve(found.size());
    for (qint64 id : ids) {
        auto it = found.find(id);
        if (it != found.end())
            out.append(std::move(*it));
    }
    return out;
}

BillSearchIndex::Texts BillSearchIndex::prepare(std::vector<Entry> entries)
{
    Texts t;
    size_t total = 0;
    for (const Entry& e : entries)
        total += size_t(e.text.size());
    t.scan.reserve(entries.size(), total);
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        t.scan.append(std::string_view(e->text.constData(), size_t(e->text.size())));
    t.number_keys.reserve(entries.size());
    for (const Entry& e : entries)
        t.number_keys.push_back(e.number_key);
    t.entries = std::move(entries);
    return t;
}

void BillSearchIndex::reset(Texts texts)
{
    entries_ = std::move(texts.entries);
    scan_ = std::move(texts.scan);
    number_keys_ = std::move(texts.number_keys);
    held_.clear();
    ready_ = true;
}

void BillSearchIndex::clear()
{
    entries_.clear();
    number_keys_.clear();
    scan_.clear();
    held_.clear();
    ready_ = false;
}

void BillSearchIndex::put(const Bill& bill)
{
    if (!bill.id)
        return;
    remove(*bill.id);
    QStringList lines;
    for (const ContractItem& item : bill.items)
        lines << item.name + QLatin1Char(' ') + item.model;
    Entry e{*bill.id, bill.bill_date, text_of(bill.number, bill.customer_name, bill.remark, lines.join(QLatin1Char('\n'))),
            number_key_hash(bill.number)};
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), e, newer);
    // Entry i is text size-1-i: the entry put before position p goes in after the texts of
    // the entries from p on.
    scan_.insert(entries_.size() - size_t(at - entries_.begin()),
                 std::string_view(e.text.constData(), size_t(e.text.size())));
    number_keys_.insert(number_keys_.begin() + (at - entries_.begin()), e.number_key);
    entries_.insert(at, std::move(e));
    held_.clear();
}

void BillSearchIndex::remove(qint64 id)
{
    const auto it = std::find_if(entries_.begin(), entries_.end(), [id](const Entry& e) { return e.id == id; });
    if (it != entries_.end()) {
        scan_.erase(scan_at(size_t(it - entries_.begin())));
        number_keys_.erase(number_keys_.begin() + (it - entries_.begin()));
        entries_.erase(it);
        held_.clear();
    }
}

namespace {

// The words of a folded keyword: its runs between white space.
QStringList words_of(const QString& folded)
{
    QStringList out;
    QString word;
    for (const char32_t c : folded.toUcs4()) {
        if (is_white_space(c)) {
            if (!word.isEmpty())
                out << std::exchange(word, QString());
            continue;
        }
        word.append(QString::fromUcs4(&c, 1));
    }
    if (!word.isEmpty())
        out << word;
    return out;
}

// The n-th line of a bill's text (number, customer, remark, then its lines).
std::string_view field_of(std::string_view text, int n)
{
    for (; n > 0; --n) {
        const size_t nl = text.find('\n');
        if (nl == std::string_view::npos)
            return {};
        text.remove_prefix(nl + 1);
    }
    return text.substr(0, text.find('\n'));
}

}  // namespace

const std::vector<uint32_t>& BillSearchIndex::holding(const std::string& needle, size_t lo, size_t hi) const
{
    // A text that holds the needle holds every piece of it: the texts that held the longest
    // piece asked for before (the word typed so far, or one typed on from) are the only ones
    // to look into, so a keystroke reads a few texts instead of the whole buffer.
    const Held* from = nullptr;
    for (size_t k = 0; k < held_.size(); ++k) {
        const Held& h = held_[k];
        if (h.lo != lo || h.hi != hi || needle.find(h.needle) == std::string::npos)
            continue;
        if (h.needle.size() == needle.size()) {
            std::rotate(held_.begin() + std::ptrdiff_t(k), held_.begin() + std::ptrdiff_t(k) + 1, held_.end());
            return held_.back().at;
        }
        if (!from || h.at.size() < from->at.size())
            from = &h;
    }
    Held fresh{needle, lo, hi, {}};
    const std::string_view n(needle);
    if (from) {
        for (const uint32_t i : from->at)
            if (scan_.text(i).find(n) != std::string_view::npos)
                fresh.at.push_back(i);
    } else {
        scan_.for_each_holding(n, lo, hi, [&](size_t i) { fresh.at.push_back(uint32_t(i)); });
    }
    if (held_.size() >= HELD_ANSWERS)
        held_.erase(held_.begin());
    held_.push_back(std::move(fresh));
    return held_.back().at;
}

std::vector<size_t> BillSearchIndex::matching(const QStringList& terms, size_t first, size_t last) const
{
    // The bills holding the bytes of the first term, then each checked whole: a short number
    // counts only where it stands alone, and every other term must be there too.
    std::vector<size_t> out;
    if (first >= last)
        return out;
    const TermMatcher matcher(terms);
    const std::vector<uint32_t>& at = holding(terms.first().toStdString(), scan_at(last - 1), scan_at(first) + 1);
    // Scan order is oldest first: walk it backwards for the entries in ascending order.
    for (auto i = at.rbegin(); i != at.rend(); ++i)
        if (matcher.matches_utf8(scan_.text(*i)))
            out.push_back(scan_at(*i));
    return out;
}

std::pair<size_t, size_t> BillSearchIndex::range_of(const QString& start, const QString& end) const
{
    // Newest first: the bills of start..end are one run of entries.
    const auto first = std::partition_point(entries_.begin(), entries_.end(),
                                            [&](const Entry& e) { return !end.isEmpty() && e.date > end; });
    const auto last = std::partition_point(first, entries_.end(),
                                           [&](const Entry& e) { return start.isEmpty() || e.date >= start; });
    return {size_t(first - entries_.begin()), size_t(last - entries_.begin())};
}

bool BillSearchIndex::matches_every_bill(const QString& keyword) { return search_fold(strip_ws(keyword)).isEmpty(); }

std::pair<qsizetype, QList<qint64>> BillSearchIndex::dated(const QString& start, const QString& end, qsizetype limit) const
{
    const auto [lo, hi] = range_of(start, end);
    const size_t shown = limit < 0 ? hi - lo : std::min(hi - lo, size_t(limit));
    QList<qint64> ids;
    ids.reserve(qsizetype(shown));
    for (size_t i = lo; i < lo + shown; ++i)
        ids.append(entries_[i].id);
    return {qsizetype(hi - lo), ids};
}

QList<qint64> BillSearchIndex::find(const QString& start, const QString& end, const QString& keyword) const
{
    if (matches_every_bill(keyword))
        return dated(start, end, -1).second;
    const auto [lo, hi] = range_of(start, end);
    QList<qint64> out;
    const QString whole = search_fold(strip_ws(keyword));
    // The whole keyword anywhere in the bill, as the store's LIKE finds it; or, for a keyword of
    // several words, every word somewhere in it, each word whole (never cut where digits and
    // letters meet, so a piece of a number never matches the digits of a date).
    std::vector<size_t> hits = matching({whole}, lo, hi);
    const QStringList words = words_of(whole);
    if (words.size() > 1) {
        const std::vector<size_t> all = matching(words, lo, hi);
        std::vector<size_t> merged;
        std::set_union(hits.begin(), hits.end(), all.begin(), all.end(), std::back_inserter(merged));
        hits.swap(merged);
    }
    // The bill whose number is the keyword's, as the store compares numbers (a number typed
    // without its leading zeros, full-width, in another case), comes first, found also where its
    // text does not hold the keyword; then the bill whose customer is the keyword. A double-click
    // or a payment on the first row then acts on the bill that was typed.
    std::vector<size_t> same_number;
    const QString key = document_number_key(keyword);
    if (!key.isEmpty()) {
        const size_t hash = qHash(key);
        for (size_t i = lo; i < hi; ++i)
            if (number_keys_[i] == hash) {
                const std::string_view number = field_of(scan_.text(scan_at(i)), 0);
                if (document_number_key(QString::fromUtf8(number.data(), qsizetype(number.size()))) == key)
                    same_number.push_back(i);
            }
    }
    const std::string exact = whole.toStdString();
    std::stable_partition(hits.begin(), hits.end(), [&](size_t i) {
        const std::string_view text = scan_.text(scan_at(i));
        return field_of(text, 0) == exact || field_of(text, 1) == exact;
    });
    out.reserve(qsizetype(same_number.size() + hits.size()));
    for (size_t i : same_number)
        out.append(entries_[i].id);
    for (size_t i : hits)
        if (!std::binary_search(same_number.begin(), same_number.end(), i))
            out.append(entries_[i].id);
    return out;
}
