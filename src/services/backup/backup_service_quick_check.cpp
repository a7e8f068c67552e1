// The quick check of a snapshot's database, spread over several connections.
//
// PRAGMA quick_check(<table>) checks one table and its indexes page by page, cell by cell and
// row by row exactly as the check of the whole file does, but it leaves out what only the whole
// file can tell: that every page is used exactly once (by one b-tree, one overflow chain or the
// freelist) and that none is never used. Those are counted here by walking the file's b-trees,
// overflow chains and freelist beside the checks of the tables. Any doubt (a layout the walk does
// not cover, an error of the walk, an older library) falls back to the check of the whole file,
// and a finding of the walk is confirmed by that check, so the verdict is always the one the
// whole-file check would give.
#include <QElapsedTimer>
#include <QHash>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "database/store/sqlite_db.h"
#include "services/backup/backup_service_p.h"

namespace backup_detail {

namespace {

quint32 be32(const uchar* p) { return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3]; }
quint32 be16(const uchar* p) { return (quint32(p[0]) << 8) | p[1]; }

// A varint of the file format at `p`, never reading at or past `end`; false when cut off.
bool varint(const uchar*& p, const uchar* end, quint64& out)
{
    out = 0;
    for (int i = 0; i < 9; ++i) {
        if (p >= end)
            return false;
        const uchar b = *p++;
        if (i == 8) {
            out = (out << 8) | b;
            return true;
        }
        out = (out << 7) | (b & 0x7f);
        if (!(b & 0x80))
            return true;
    }
    return true;
}

constexpr quint64 LOCK_BYTE_OFFSET = 0x40000000;   // the page holding it is never used

// The pages of a database file, read one at a time through a connection of its own: the file
// may be live, and no descriptor of this process may be opened on it but SQLite's own.
class PageFile {
public:
    // False when the file is not one the walk covers (not a database, auto-vacuum, a page count
    // the header gets wrong): the whole-file check decides then. Raises SqlError when the file
    // cannot be opened.
    bool open(const QString& path)
    {
        conn_ = Connection::open(path, Connection::Mode::ReadOnly);
        uchar h[100];
        if (!read_at(0, h, 100) || std::memcmp(h, "SQLite format 3", 16) != 0)
            return false;
        page_size_ = be16(h + 16) == 1 ? 65536 : be16(h + 16);
        if (page_size_ < 512 || page_size_ > 65536 || (page_size_ & (page_size_ - 1)) != 0)
            return false;
        usable_ = page_size_ - h[20];
        if (usable_ < 480)
            return false;
        if (be32(h + 52) != 0)   // auto-vacuum keeps pointer-map pages of its own
            return false;
        const quint64 in_file = static_cast<quint64>(conn_.file_size()) / page_size_;
        const quint32 in_header = be32(h + 28);
        // The library's own rule: the header's count when it is current, else the file's size.
        pages_ = in_header != 0 && std::memcmp(h + 24, h + 92, 4) == 0 ? in_header : static_cast<quint32>(in_file);
        if (pages_ > in_file || pages_ == 0)
            return false;
        freelist_trunk_ = be32(h + 32);
        freelist_count_ = be32(h + 36);
        buffer_.resize(page_size_);
        return true;
    }

    quint32 pages() const { return pages_; }
    quint32 usable() const { return usable_; }
    quint32 freelist_trunk() const { return freelist_trunk_; }
    quint32 freelist_count() const { return freelist_count_; }
    quint32 lock_byte_page() const { return static_cast<quint32>(LOCK_BYTE_OFFSET / page_size_ + 1); }
    quint32 page_size() const { return page_size_; }

    // `n` bytes at `offset`; false when they cannot all be read.
    bool read_at(qint64 offset, uchar* into, qint64 n)
    {
        try {
            return conn_.read_file(offset, reinterpret_cast<char*>(into), n) == n;
        } catch (const SqlError&) {
            return false;
        }
    }

    // The page `no` (1-based) in the buffer; null when it cannot be read.
    const uchar* read(quint32 no)
    {
        return read_at(static_cast<qint64>(no - 1) * page_size_, buffer_.data(), page_size_) ? buffer_.data() : nullptr;
    }

private:
    Connection conn_;
    quint32 page_size_ = 0;
    quint32 usable_ = 0;
    quint32 pages_ = 0;
    quint32 freelist_trunk_ = 0;
    quint32 freelist_count_ = 0;
    std::vector<uchar> buffer_;
};

// What each page would point to, were it a b-tree page: its children and the overflow chains of
// its cells. Every page is read once, in file order, in large chunks; which pages are b-tree
// pages is known only when the trees are walked afterwards, so each page is read as one should it
// turn out to be (a page that is not one reads as garbage, or as no b-tree page, and is never
// asked).
class PageMap {
public:
    static constexpr quint32 CHILD = 0;   // a `count` of 0: a child page, not an overflow chain
    struct Ref {
        quint32 page;
        quint32 count;   // pages of the overflow chain starting at `page`
    };

    // False when the file cannot be read to its end.
    bool scan(PageFile& file)
    {
        const quint32 pages = file.pages();
        page_size_ = file.page_size();
        kind_.assign(pages + 1, 0);
        next_.assign(pages + 1, 0);
        first_ref_.assign(pages + 2, 0);
        refs_.reserve(pages + pages / 8);
        usable_ = file.usable();
        min_local_ = (usable_ - 12) * 32 / 255 - 23;
        const quint32 chunk_pages = std::max<quint32>(1, (1u << 20) / page_size_);
        std::vector<uchar> chunk(static_cast<size_t>(chunk_pages) * page_size_);
        for (quint32 no = 1; no <= pages;) {
            const quint32 n = std::min(chunk_pages, pages - no + 1);
            const qint64 want = static_cast<qint64>(n) * page_size_;
            if (!file.read_at(static_cast<qint64>(no - 1) * page_size_, chunk.data(), want))
                return false;
            for (quint32 i = 0; i < n; ++i, ++no) {
                first_ref_[no] = static_cast<quint32>(refs_.size());
                read_page(no, chunk.data() + static_cast<size_t>(i) * page_size_);
            }
        }
        first_ref_[pages + 1] = static_cast<quint32>(refs_.size());
        return true;
    }

    // 0: no b-tree page; else its kind byte.
    uchar kind(quint32 no) const { return kind_[no]; }
    // The first four bytes of the page: the next page of an overflow chain.
    quint32 next(quint32 no) const { return next_[no]; }
    const Ref* refs_begin(quint32 no) const { return refs_.data() + first_ref_[no]; }
    const Ref* refs_end(quint32 no) const { return refs_.data() + first_ref_[no + 1]; }

private:
    void read_page(quint32 no, const uchar* page)
    {
        next_[no] = be32(page);
        const quint32 at = no == 1 ? 100 : 0;
        const uchar kind = page[at];
        const bool leaf = kind == 0x0a || kind == 0x0d;
        const bool table = kind == 0x05 || kind == 0x0d;
        if (kind != 0x02 && kind != 0x05 && kind != 0x0a && kind != 0x0d)
            return;
        const size_t mark = refs_.size();
        const auto unreadable = [&] { refs_.resize(mark); };   // kind stays 0: no b-tree page
        const quint32 header = at + (leaf ? 8 : 12);
        const quint32 count = be16(page + at + 3);
        if (header + 2 * count > usable_)
            return unreadable();
        if (!leaf)
            refs_.push_back({be32(page + at + 8), CHILD});
        const quint32 max_local = table ? usable_ - 35 : (usable_ - 12) * 64 / 255 - 23;
        const uchar* end = page + usable_;
        for (quint32 i = 0; i < count; ++i) {
            const quint32 offset = be16(page + header + 2 * i);
            if (offset < header + 2 * count || offset + 4 > usable_)
                return unreadable();
            const uchar* p = page + offset;
            if (!leaf) {
                refs_.push_back({be32(p), CHILD});
                p += 4;
            }
            if (table && !leaf)
                continue;   // a key alone
            quint64 payload = 0;
            quint64 rowid = 0;
            if (!varint(p, end, payload) || (table && !varint(p, end, rowid)))
                return unreadable();
            if (payload <= max_local)
                continue;
            quint32 local = static_cast<quint32>(min_local_ + (payload - min_local_) % (usable_ - 4));
            if (local > max_local)
                local = min_local_;
            if (p + local + 4 > end)
                return unreadable();
            const quint64 chain = (payload - local + usable_ - 5) / (usable_ - 4);
            if (chain > 0xffffffffu)
                return unreadable();
            refs_.push_back({be32(p + local), static_cast<quint32>(chain)});
        }
        kind_[no] = kind;
    }

    quint32 page_size_ = 0;
    quint32 usable_ = 0;
    quint32 min_local_ = 0;
    std::vector<uchar> kind_;
    std::vector<quint32> next_;
    std::vector<quint32> first_ref_;
    std::vector<Ref> refs_;
};

// Counts every page of the file to its one user. The first problem ends the count.
class PageAccounting {
public:
    PageAccounting(PageFile& file, const PageMap& map) : file_(file), map_(map), used_(file.pages() + 1, 0)
    {
        const quint32 lock = file.lock_byte_page();
        if (lock <= file.pages())
            used_[lock] = 1;
    }

    QString problem() const { return problem_; }

    bool tree(quint32 root)
    {
        std::vector<quint32> stack{root};
        while (!stack.empty()) {
            const quint32 no = stack.back();
            stack.pop_back();
            if (!take(no, "b-tree page"))
                return false;
            if (map_.kind(no) == 0)
                return fail(QStringLiteral("page %1 is not a b-tree page").arg(no));
            for (const PageMap::Ref* r = map_.refs_begin(no); r != map_.refs_end(no); ++r) {
                if (r->count == PageMap::CHILD)
                    stack.push_back(r->page);
                else if (!overflow(r->page, r->count))
                    return false;
            }
        }
        return true;
    }

    bool freelist()
    {
        quint64 seen = 0;
        const quint32 per_trunk = file_.usable() / 4 - 2;
        for (quint32 trunk = file_.freelist_trunk(); trunk != 0;) {
            if (!take(trunk, "freelist trunk"))
                return false;
            ++seen;
            const uchar* data = file_.read(trunk);
            if (!data)
                return fail(QStringLiteral("page %1 cannot be read").arg(trunk));
            const quint32 next = be32(data);
            const quint32 leaves = be32(data + 4);
            if (leaves > per_trunk)
                return fail(QStringLiteral("freelist trunk %1 lists too many pages").arg(trunk));
            std::vector<quint32> listed(leaves);
            for (quint32 i = 0; i < leaves; ++i)
                listed[i] = be32(data + 8 + 4 * i);
            for (const quint32 leaf : listed)
                if (!take(leaf, "freelist page"))
                    return false;
            seen += leaves;
            trunk = next;
        }
        if (seen != file_.freelist_count())
            return fail(QStringLiteral("freelist holds %1 pages, the header says %2").arg(seen).arg(file_.freelist_count()));
        return true;
    }

    bool all_used()
    {
        for (quint32 no = 1; no <= file_.pages(); ++no)
            if (!used_[no])
                return fail(QStringLiteral("page %1 is never used").arg(no));
        return true;
    }

private:
    bool fail(const QString& why)
    {
        problem_ = why;
        return false;
    }

    bool take(quint32 no, const char* as)
    {
        if (no < 1 || no > file_.pages())
            return fail(QStringLiteral("%1 %2 out of range").arg(QLatin1String(as)).arg(no));
        if (used_[no])
            return fail(QStringLiteral("%1 %2 used twice").arg(QLatin1String(as)).arg(no));
        used_[no] = 1;
        return true;
    }

    bool overflow(quint32 first, quint32 count)
    {
        quint32 no = first;
        for (quint32 i = 0; i < count; ++i) {
            if (!take(no, "overflow page"))
                return false;
            no = map_.next(no);
        }
        return true;
    }

    PageFile& file_;
    const PageMap& map_;
    std::vector<uchar> used_;
    QString problem_;
};

struct Root {
    QString table;
    quint32 page = 0;
};

// A rough size of the b-tree at `root`: the product of the fan-outs down its leftmost path.
double tree_estimate(PageFile& file, quint32 root)
{
    double size = 1;
    quint32 no = root;
    for (int depth = 0; depth < 20 && no >= 1 && no <= file.pages(); ++depth) {
        const uchar* page = file.read(no);
        if (!page)
            break;
        const uchar* h = page + (no == 1 ? 100 : 0);
        if (h[0] != 0x02 && h[0] != 0x05)
            break;
        size *= be16(h + 3) + 1;
        // The leftmost child: the first cell begins with it.
        const quint32 first = be16(h + 12);
        if (first + 4 > file.usable())
            break;
        no = be32(page + first);
    }
    return size;
}

// A quick check reads each page once: a cache of a few pages, which the library keeps small and
// warm, runs it faster than the default one.
void use_small_cache(Connection& c)
{
    // Connections opened side by side on a file in WAL mode wait for the one that sets up its
    // shared index instead of failing.
    sqlite3_busy_timeout(c.handle(), 5000);
    // It reads the schema: a file whose schema cannot be read fails here, and its check says why.
    sqlite3_exec(c.handle(), "PRAGMA cache_size=32", nullptr, nullptr, nullptr);
}

}  // namespace

std::optional<QString> page_accounting(const QString& db_path, const QList<quint32>& roots)
{
    PageFile file;
    if (!file.open(db_path))
        return std::nullopt;
    PageMap map;
    if (!map.scan(file))
        return QStringLiteral("the file cannot be read to its end");
    PageAccounting count(file, map);
    if (!count.tree(1))
        return count.problem();
    for (const quint32 root : roots)
        if (!count.tree(root))
            return count.problem();
    if (!count.freelist() || !count.all_used())
        return count.problem();
    return QStringLiteral("ok");
}

Connection check_connection(const QString& path, bool read_only)
{
    Connection c = Connection::open(path, read_only ? Connection::Mode::ReadOnly : Connection::Mode::ReadWrite);
    use_small_cache(c);
    return c;
}

QString quick_check_state(const QString& db_path, std::vector<Connection>& connections)
{
    Connection& first = connections.front();
    // One connection does the whole file faster than tables one by one with a page count beside
    // them; and libraries before 3.33 check no single table.
    if (connections.size() < 2 || sqlite3_libversion_number() < 3033000)
        return run_check(first, true);
    QList<Root> roots;
    try {
        Statement st = first.prepare(QStringLiteral(
            "SELECT tbl_name, rootpage FROM sqlite_schema WHERE type IN ('table', 'index') AND rootpage > 0"));
        while (st.step())
            roots.append({st.text(0), static_cast<quint32>(st.int64(1))});
    } catch (const SqlError&) {
        return run_check(first, true);   // a schema that cannot be read: the check tells why
    }
    QList<quint32> pages;
    QHash<QString, double> sizes;
    {
        PageFile file;
        try {
            if (!file.open(db_path))
                return run_check(first, true);
        } catch (const SqlError&) {
            return run_check(first, true);
        }
        for (const Root& r : std::as_const(roots)) {
            pages << r.page;
            sizes[r.table] += tree_estimate(file, r.page);
        }
    }
    // The largest tables first, so that the last to finish is a small one.
    QStringList tables = sizes.keys();
    tables << QStringLiteral("sqlite_schema");
    std::stable_sort(tables.begin(), tables.end(),
                     [&](const QString& a, const QString& b) { return sizes.value(a) > sizes.value(b); });

    std::mutex mutex;
    QElapsedTimer clock;
    clock.start();
    QStringList parts;   // what took how long, for the debug log
    const auto took = [&](const QString& what) {
        parts << QStringLiteral("%1 %2").arg(what).arg(static_cast<double>(clock.nsecsElapsed()) / 1e6, 0, 'f', 1);
    };
    qsizetype next = 0;
    QStringList findings;
    bool doubt = false;   // a check that could not run: the whole file is checked instead
    const auto work = [&](Connection& c) {
        try {
            for (;;) {
                QString table;
                {
                    std::lock_guard lock(mutex);
                    if (next >= tables.size() || doubt || !findings.isEmpty())
                        return;
                    table = tables.at(next++);
                }
                QString quoted = table;
                quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
                const QString result = run_check(c, true, QLatin1Char('"') + quoted + QLatin1Char('"'));
                std::lock_guard lock(mutex);
                took(table);
                if (result != QLatin1String("ok"))
                    findings << result;
            }
        } catch (const std::exception& e) {
            qCInfo(lc_backup, "分表检查 %s 未能进行：%s", qUtf8Printable(db_path), e.what());
            std::lock_guard lock(mutex);
            doubt = true;
        }
    };
    std::optional<QString> accounted;
    std::vector<std::thread> threads;
    threads.reserve(connections.size() + 1);
    try {
        threads.emplace_back([&] {
            try {
                accounted = page_accounting(db_path, pages);
                std::lock_guard lock(mutex);
                took(QStringLiteral("page count"));
            } catch (const std::exception& e) {
                qCInfo(lc_backup, "页面清点 %s 未能进行：%s", qUtf8Printable(db_path), e.what());
            }
        });
        for (Connection& c : connections)
            threads.emplace_back(work, std::ref(c));
    } catch (const std::system_error& e) {
        // No thread to be had: those started stop after their table, the whole file is checked.
        qCInfo(lc_backup, "分表检查 %s 未能进行：%s", qUtf8Printable(db_path), e.what());
        std::lock_guard lock(mutex);
        doubt = true;
    }
    for (std::thread& t : threads)
        t.join();
    if (lc_backup().isDebugEnabled())
        qCDebug(lc_backup, "quick check parts: %s", qUtf8Printable(parts.join(QStringLiteral(", "))));
    if (!findings.isEmpty())
        return findings.join(QStringLiteral("; "));
    if (doubt || !accounted || *accounted != QLatin1String("ok")) {
        if (accounted && *accounted != QLatin1String("ok"))
            qCInfo(lc_backup, "页面清点 %s：%s，改做整个文件的检查", qUtf8Printable(db_path), qUtf8Printable(*accounted));
        return run_check(first, true);
    }
    return QStringLiteral("ok");
}

QString quick_check_file(const QString& db_path, int connections)
{
    std::vector<Connection> opened;
    opened.reserve(static_cast<size_t>(std::max(1, connections)));
    for (int i = 0; i < std::max(1, connections); ++i)
        opened.push_back(check_connection(db_path, true));
    return quick_check_state(db_path, opened);
}

namespace {
std::atomic<int> g_fixed_connections{0};
}  // namespace

int quick_check_connections()
{
    if (const int fixed = g_fixed_connections.load())
        return fixed;
    // Beside the copy made meanwhile and the page count.
    return std::clamp(QThread::idealThreadCount() - 2, 1, 3);
}

void set_quick_check_connections(std::optional<int> count)
{
    g_fixed_connections = count ? std::max(1, *count) : 0;
}

}  // namespace backup_detail
