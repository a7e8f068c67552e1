/*
 * Reads and writes the zip container of a workbook. ZipReader checks the declared entry count and
 * then each entry's header against the limits before any part is inflated, and hands out parts as
 * chunk sources that draw on one shared inflation budget. XlsxParts maps a part name either to an
 * entry still in the source archive or to replacement bytes, and turns it into a ZipEntry.
 * write_zip copies source entries still compressed, adds fixed bytes, or lets libzip pull
 * generated XML from a worker thread.
 */
#include "utils/errors.h"
#include "utils/platform/file_layer.h"
#include "utils/xlsx/xlsx_internal.h"

#include <QFile>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <zip.h>

Q_LOGGING_CATEGORY(lcXlsxPackage, "xlsx_package")

namespace xlsx_err {

// Throws on both paths, so callers need no return after it. The detail goes only to the log;
// where, if given, is shown to the user.
void corrupt(const QString& where, const QString& detail)
{
    if (!detail.isEmpty())
        qCWarning(lcXlsxPackage).noquote() << "damaged workbook:" << where << detail;
    if (where.isEmpty())
        throw UserError(QStringLiteral("工作簿文件已损坏或不是有效的 .xlsx 文件"));
    throw UserError(QStringLiteral("工作簿文件已损坏或不是有效的 .xlsx 文件（%1）").arg(where));
}

void too_large(const QString& what)
{
    throw UserError(QStringLiteral("工作簿过大或结构异常，已拒绝读取（%1）").arg(what));
}

// The first matching key wins, so the order matters: "xl/_rels/workbook.xml.rels" holds both
// ".rels" and "workbook" and is labelled as relationships.
QString part_label(const std::string& part)
{
    const std::pair<const char*, const char*> kinds[] = {
        {"[Content_Types]", "内容类型清单"}, {".rels", "部件关系"}, {"worksheets/", "工作表数据"},
        {"sharedStrings", "共享字符串"},     {"styles", "样式"},    {"workbook", "工作簿部件"}};
    for (const auto& [key, label] : kinds)
        if (part.find(key) != std::string::npos)
            return QString::fromUtf8(label);
    return QStringLiteral("其中的一个部件");
}

}  // namespace xlsx_err

namespace xlsx_pkg {

using xlsx_err::corrupt;
using xlsx_err::too_large;

namespace {

// Suspect entries are kept but give way to a plain entry of the same name; Unreachable ones never
// enter the entry map.
enum class NameKind { Plain, Suspect, Unreachable };

// Compares only what stands before the first dot, in any letter case: "nul.xml" and "Com1.txt"
// match, "com10" does not, as the base must have exactly four characters.
bool is_device_name(std::string_view segment)
{
    // Windows refuses these names whatever their extension.
    std::string base(segment.substr(0, segment.find('.')));
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // UTF-8 bytes can be in a signed char.
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// Sorts out an entry name; strips the slashes of an absolute name.
NameKind classify(std::string& name)
{
    NameKind kind = NameKind::Plain;
    // resolve_target returns nothing for a target with a colon or backslash, so an entry with
    // either in its name could not be found through it.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '\\' || c == ':')
            return NameKind::Unreachable;
    if (name.starts_with('/')) {
        // For a name made of slashes only, find_first_not_of gives npos and the whole name is
        // erased; the loop below then meets an empty segment and returns Unreachable.
        name.erase(0, name.find_first_not_of('/'));
        kind = NameKind::Suspect;
    }
    size_t start = 0;
    // The test is <= so that the piece after a trailing slash is seen too: "xl/" yields "xl" and
    // then an empty segment.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string_view seg(name.data() + start, end - start);
        if (seg.empty() || seg == "." || seg == "..")
            return NameKind::Unreachable;
        // The scan goes on after a suspect segment because a later one can still make the name
        // unreachable, as in "a./..".
        if (seg.back() == '.' || seg.back() == ' ' || is_device_name(seg))
            kind = NameKind::Suspect;
        start = end + 1;
    }
    return kind;
}

// Starts at the highest byte, so 34 12 gives 0x1234. The caller must make sure that many bytes
// exist at p; no alignment is needed.
quint64 little_endian(const uchar* p, int bytes)
{
    quint64 v = 0;
    for (int k = bytes - 1; k >= 0; --k)
        v = (v << 8) | p[k];
    return v;
}

// The number of entries the archive's end record declares (from the ZIP64 end record when the
// classic one holds 0xFFFF); -1 when there is no end record (libzip then names the damage).
// Read before libzip opens the archive, which walks every entry of the central directory.
qint64 declared_entries(const QByteArray& zip)
{
    const auto* base = reinterpret_cast<const uchar*>(zip.constData());
    const qsizetype n = zip.size();
    const qsizetype lowest = std::max<qsizetype>(0, n - 22 - 0xFFFF);  // the comment is at most 64 KiB
    // Searches backwards from the last place where the 22-byte record fits. With fewer than 22
    // bytes the start is negative, the loop does not run and the result is -1.
    for (qsizetype at = n - 22; at >= lowest; --at) {
        const uchar* e = base + at;
        if (e[0] != 'P' || e[1] != 'K' || e[2] != 5 || e[3] != 6)
            continue;
        // The record holds two counts; taking the larger keeps a low value in one from hiding a
        // high value in the other.
        qint64 count = static_cast<qint64>(std::max(little_endian(e + 8, 2), little_endian(e + 10, 2)));
        if (count == 0xFFFF && at >= 20) {
            // The ZIP64 locator is 20 bytes long and sits directly before the end record, hence
            // the test for at >= 20.
            const uchar* locator = e - 20;
            if (locator[0] == 'P' && locator[1] == 'K' && locator[2] == 6 && locator[3] == 7) {
                const quint64 at64 = little_endian(locator + 8, 8);
                if (at64 <= static_cast<quint64>(n) - 56) {
                    const uchar* r = base + at64;
                    if (r[0] == 'P' && r[1] == 'K' && r[2] == 6 && r[3] == 6)
                        count = static_cast<qint64>(std::min<quint64>(std::max(little_endian(r + 24, 8), little_endian(r + 32, 8)),
                                                                      std::numeric_limits<qint64>::max()));
                }
            }
        }
        return count;
    }
    return -1;
}

}  // namespace

// Fills entries_ or throws. The checks run from cheap to costly: declared count, libzip's count,
// then the header figures of each entry. libzip reads straight from bytes_, so that data must stay
// in place as long as zip_ is open.
ZipReader::ZipReader(const QByteArray& bytes, const XlsxLimits& limits) : bytes_(bytes)
{
    // What reading may inflate in all grows with the file: a small file cannot make the reader
    // work like a huge one.
    inflate_limit_ = std::min<qint64>(limits.max_total_bytes, std::max<qint64>(64LL << 20, 40 * bytes.size()));
    // Every entry takes at least its two headers (30 and 46 bytes): a count the file cannot hold
    // is refused as one beyond the bounds, before the directory is read.
    if (const qint64 declared = declared_entries(bytes_);
        declared > qint64(limits.max_entries) + limits.max_pictures || declared * 76 > bytes_.size())
        too_large(QStringLiteral("部件多达 %1 个").arg(declared));
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes_.constData(), static_cast<zip_uint64_t>(bytes_.size()), 0, &err);
    if (!src) {
        zip_error_fini(&err);
        corrupt({}, QStringLiteral("zip source"));
    }
    // ZIP_CHECKCONS adds libzip's consistency checks, so an archive whose headers contradict each
    // other fails here and not in the middle of a later read.
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) {
        // A failed open does not take over the source, so it is still ours to free. The message
        // must be copied before zip_error_fini releases it.
        zip_source_free(src);
        const QString msg = QString::fromUtf8(zip_error_strerror(&err));
        zip_error_fini(&err);
        corrupt({}, msg);
    }
    zip_error_fini(&err);
    zip_ = z;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    // Tested again because the real count may differ from the declared one. The sum leaves room
    // for pictures; the loop then holds pictures and other parts to their separate limits.
    if (n < 0 || n > qint64(limits.max_entries) + limits.max_pictures) {
        zip_discard(z);
        zip_ = nullptr;
        too_large(QStringLiteral("部件多达 %1 个").arg(n));
    }
    qint64 total = 0;
    qint64 parts = 0, pictures = 0, picture_bytes = 0;
    try {
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
                corrupt({}, QStringLiteral("entry %1 unreadable").arg(i));
            std::string name = st.name;
            if (name.empty() || name.back() == '/')
                continue;  // folder entries
            // A size the header does not give becomes -1, and one beyond the qint64 range turns
            // negative as well; both are refused below. In the ratio test a compressed size of 0
            // counts as 1.
            const qint64 size = (st.valid & ZIP_STAT_SIZE) ? static_cast<qint64>(st.size) : -1;
            const qint64 csize = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<qint64>(st.comp_size) : -1;
            // Taken before classify strips leading slashes from name, so that messages show the
            // entry with them.
            const QString qname = QString::fromUtf8(name);
            if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
                throw UserError(QStringLiteral("工作簿中有加了密码的部件，无法读取。请在 Excel 中取消密码后另存为 .xlsx 再试"));
            // Every part, small ones included: a file of many small bombs is a bomb.
            if (size < 0 || size > limits.max_part_bytes || csize < 0
                || static_cast<double>(size) > limits.max_ratio * static_cast<double>(std::max<qint64>(csize, 1))) {
                qCWarning(lcXlsxPackage).noquote() << "refused entry" << qname << "size" << size << "compressed" << csize;
                too_large(QStringLiteral("部件解压后的大小异常"));
            }
            if (name.starts_with("xl/media/")) {
                // A picture is read only when it is copied: it counts by what it takes of the file.
                ++pictures;
                picture_bytes += csize;
                if (pictures > limits.max_pictures)
                    too_large(QStringLiteral("图片多达 %1 张").arg(pictures));
                if (picture_bytes > limits.max_picture_bytes)
                    too_large(QStringLiteral("图片合计超过 %1 MB").arg(limits.max_picture_bytes >> 20));
            } else {
                if (++parts > limits.max_entries)
                    too_large(QStringLiteral("部件多达 %1 个").arg(n - pictures));
                total += size;
                if (total > limits.max_total_bytes)
                    too_large(QStringLiteral("解压后总大小超过 %1 MB").arg(limits.max_total_bytes >> 20));
            }
            // Entry names are only keys of the package, never paths on disk.
            const NameKind kind = classify(name);
            // The limits were applied above, so entries left out here still count towards them.
            if (kind == NameKind::Unreachable) {
                qCInfo(lcXlsxPackage).noquote() << "entry left out, no relationship can reach it:" << qname;
                continue;
            }
            const bool suspect = kind == NameKind::Suspect;
            auto it = entries_.find(name);
            // A suspect entry is dropped if the name is taken, a plain one replaces a suspect one,
            // and two plain ones mean damage: "/xl/workbook.xml" followed by "xl/workbook.xml"
            // keeps the second.
            if (it != entries_.end()) {
                // Only a suspect name may stand beside a plain one of the same part.
                if (suspect)
                    continue;
                if (!it->second.suspect)
                    corrupt({}, QStringLiteral("duplicate entry %1").arg(qname));
                entries_.erase(it);
            }
            const int method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE;
            entries_.emplace(std::move(name), Entry{static_cast<uint64_t>(i), size, method, suspect});
        }
        // Pictures have their own bound, so their compressed bytes are taken off first; this has
        // to wait until the loop has added them all up.
        if (bytes_.size() - picture_bytes > limits.max_file_bytes)
            throw UserError(QStringLiteral("工作簿文件过大（超过 %1 MB），已拒绝读取").arg(limits.max_file_bytes >> 20));
    } catch (...) {
        // A destructor does not run when its constructor throws, so the archive must be closed
        // here.
        zip_discard(z);
        zip_ = nullptr;
        throw;
    }
}

ZipReader::~ZipReader()
{
    if (zip_)
        zip_discard(static_cast<zip_t*>(zip_));
}

namespace {
template <typename Map>
std::vector<std::string> keys_of(const Map& map)
{
    std::vector<std::string> out;
    out.reserve(map.size());
    for (const auto& [key, value] : map)
        out.push_back(key);
    return out;
}
}  // namespace

std::vector<std::string> ZipReader::names() const { return keys_of(entries_); }

bool ZipReader::suspect(const std::string& name) const
{
    auto it = entries_.find(name);
    return it != entries_.end() && it->second.suspect;
}

namespace {

// Lets a shared_ptr own the open entry, which closes when the last copy of the stream's lambda is
// gone.
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

// Returns a source that yields the part's bytes in order and 0 at the end. The source keeps a
// pointer to this reader, which must outlive it. A missing name throws here, while read() returns
// an empty array for it.
ChunkSource ZipReader::stream(const std::string& name)
{
    auto it = entries_.find(name);
    if (it == entries_.end())
        corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": missing"));
    zip_file_t* f = zip_fopen_index(static_cast<zip_t*>(zip_), it->second.index, 0);
    if (!f)
        corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(static_cast<zip_t*>(zip_))));
    // std::function needs a copyable lambda, so the file and the remaining count are shared;
    // copies of a source go on from the same position.
    auto file = std::shared_ptr<zip_file_t>(f, FileCloser());
    auto left = std::make_shared<qint64>(it->second.size);
    return [this, file, left, name](char* buf, size_t cap) -> size_t {
        // An entry declared with size 0 comes straight here and is checked as well. A failing read
        // gives -1 and is refused by the same test.
        if (*left <= 0) {
            // Read one byte past the declared size: a stream longer than its header is refused.
            char probe;
            if (zip_fread(file.get(), &probe, 1) != 0)
                corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": longer than its header says"));
            return 0;
        }
        // While bytes are left, cap must be at least 1: a read of 0 bytes would be taken for a
        // stream that ended early.
        const auto want = static_cast<zip_uint64_t>(std::min<qint64>(*left, static_cast<qint64>(cap)));
        const zip_int64_t r = zip_fread(file.get(), buf, want);
        if (r < 0)
            corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": ") + QString::fromUtf8(zip_file_strerror(file.get())));
        if (r == 0)
            corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": shorter than its header says"));
        *left -= r;
        // The count belongs to the reader, not to this stream, so reading the same part twice is
        // charged twice.
        inflated_ += r;
        if (inflated_ > inflate_limit_)
            too_large(QStringLiteral("解压后的内容过多"));
        return static_cast<size_t>(r);
    };
}

QByteArray ZipReader::read(const std::string& name)
{
    auto it = entries_.find(name);
    if (it == entries_.end())
        return {};
    ChunkSource src = stream(name);
    QByteArray data;
    // The header's size is only a claim: memory grows with what really arrives.
    const qint64 size = it->second.size;
    // Starts with at most 1 MiB and doubles when full: a part of 3 MiB passes through buffers of
    // 1, 2 and 3 MiB.
    data.resize(std::min<qint64>(size, 1 << 20));
    qint64 got = 0;
    while (got < size) {
        if (got == data.size())
            data.resize(std::min<qint64>(size, data.size() * 2));
        // The source returns at least one byte or throws while some are outstanding, so the loop
        // cannot spin on a short stream.
        got += static_cast<qint64>(src(data.data() + got, static_cast<size_t>(data.size() - got)));
    }
    char probe;
    // All declared bytes have arrived, so this call takes the source's end branch; without it an
    // overlong part would be accepted.
    src(&probe, 1);  // checks the end
    return data;
}

// The lambda holds its own QByteArray, so the caller's may go away. At the end n is 0, which
// signals that nothing is left.
ChunkSource memory_source(const QByteArray& bytes)
{
    auto pos = std::make_shared<qsizetype>(0);
    return [bytes, pos](char* buf, size_t cap) -> size_t {
        const qsizetype n = std::min<qsizetype>(static_cast<qsizetype>(cap), bytes.size() - *pos);
        std::memcpy(buf, bytes.constData() + *pos, static_cast<size_t>(n));
        *pos += n;
        return static_cast<size_t>(n);
    };
}

// Relative targets start from the folder of source_part, absolute ones from the package root:
// "../drawings/drawing1.xml" seen from "xl/worksheets/sheet1.xml" gives
// "xl/drawings/drawing1.xml".
std::string resolve_target(const std::string& source_part, const std::string& target)
{
    if (target.empty())
        return {};
    std::string path;
    if (target[0] == '/') {
        path = target.substr(1);
    } else {
        const auto slash = source_part.rfind('/');
        path = (slash == std::string::npos ? std::string() : source_part.substr(0, slash + 1)) + target;
    }
    // A colon marks a URL with a scheme or a drive letter, neither of which names a part.
    if (path.find(':') != std::string::npos || path.find('\\') != std::string::npos)
        return {};
    std::vector<std::string> segs;
    size_t start = 0;
    while (start <= path.size()) {
        const auto end = path.find('/', start);
        std::string seg = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (seg == "..") {
            if (segs.empty())
                return {};  // leaves the package
            segs.pop_back();
        } else if (!seg.empty() && seg != ".") {
            segs.push_back(seg);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::string out;
    for (const auto& s : segs) {
        if (!out.empty())
            out += '/';
        out += s;
    }
    // Fragments and queries are not part of a part name.
    const auto hash = out.find('#');
    if (hash != std::string::npos)
        out.erase(hash);
    return out;
}

// An empty part name gives "_rels/.rels", the relationships of the package itself.
std::string rels_name(const std::string& part)
{
    const auto slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// From "xl/worksheets/sheet1.xml" to "xl/drawings/drawing1.xml" one folder is shared and one is
// left to climb, which gives "../drawings/drawing1.xml".
std::string relative_target(const std::string& from_part, const std::string& to_part)
{
    std::vector<std::string> a, b;
    auto split = [](const std::string& s, std::vector<std::string>& v) {
        size_t start = 0;
        while (true) {
            const auto e = s.find('/', start);
            v.push_back(s.substr(start, e == std::string::npos ? std::string::npos : e - start));
            if (e == std::string::npos)
                break;
            start = e + 1;
        }
    };
    split(from_part, a);
    split(to_part, b);
    // split yields at least one piece even for an empty string, so there is something to pop.
    a.pop_back();  // the file name of the source
    size_t common = 0;
    // The last piece of b is kept out of the comparison, so the result still ends with the
    // target's own name even if a folder is called the same.
    while (common < a.size() && common + 1 < b.size() && a[common] == b[common])
        ++common;
    std::string out;
    for (size_t i = common; i < a.size(); ++i)
        out += "../";
    for (size_t i = common; i < b.size(); ++i) {
        out += b[i];
        if (i + 1 < b.size())
            out += '/';
    }
    return out;
}

namespace {

// Runs a producer on a worker thread a few chunks ahead of the compressor, so that writing
// the XML and compressing it overlap. Errors reach the consumer.
class Ahead {
public:
    explicit Ahead(std::function<bool(std::string&)> inner) : inner_(std::move(inner))
    {
        // Started in the body and not in the initialiser list: worker_ is declared before the
        // mutex, condition variable and queue that run() uses, and these must exist first.
        worker_ = std::thread([this] { run(); });
    }
    // Setting stop_ frees a worker that waits for room in the queue, and the join must come before
    // the members it uses are destroyed. stop_ is looked at only between chunks, so this can wait
    // for inner_ to finish the current one; queued chunks are dropped.
    ~Ahead()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        worker_.join();
    }
    // Appends the next chunk; false when the producer is done.
    bool next(std::string& out)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return !queue_.empty() || done_; });
        // The queue is emptied before the end or an error is reported, so chunks made before a
        // failure are still delivered.
        if (!queue_.empty()) {
            out += queue_.front();
            queue_.pop_front();
            cv_.notify_all();
            return true;
        }
        if (error_)
            std::rethrow_exception(error_);
        return false;
    }

private:
    void run()
    {
        try {
            for (;;) {
                std::string chunk;
                bool more = true;
                // Small pieces are gathered to at least 256 KiB, except at the end, to take the
                // lock less often. inner_ runs without the lock, so the consumer is not held up
                // meanwhile.
                while (more && chunk.size() < (256u << 10))
                    more = inner_(chunk);
                std::unique_lock<std::mutex> lock(mutex_);
                // Bounds memory when the XML is made faster than it is compressed: with small
                // pieces about 8 x 256 KiB = 2 MiB wait in the queue.
                cv_.wait(lock, [this] { return queue_.size() < 8 || stop_; });
                if (stop_)
                    return;
                if (!chunk.empty())
                    queue_.push_back(std::move(chunk));
                if (!more) {
                    done_ = true;
                    cv_.notify_all();
                    return;
                }
                cv_.notify_all();
            }
        } catch (...) {
            // An exception leaving a thread function would end the process, so it is kept for
            // next() to rethrow. The loop's own lock is already released at this point.
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::current_exception();
            done_ = true;
            cv_.notify_all();
        }
    }

    std::function<bool(std::string&)> inner_;
    std::thread worker_;
    std::mutex mutex_;
    // Serves both sides: the consumer waits for a chunk or the end, the worker for room or a stop.
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool done_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
};

// State behind one generated entry. Bytes of buf from pos on are not delivered yet; make is kept
// beside ahead because each open needs a fresh producer.
struct SourceState {
    std::function<std::function<bool(std::string&)>()> make;
    std::unique_ptr<Ahead> ahead;
    std::string buf;
    size_t pos = 0;
    bool done = false;
    zip_error_t error;
};

// libzip calls this from zip_close, not when the entry is added, so whatever the producers refer
// to must live until then.
zip_int64_t produce_callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* p = static_cast<SourceState*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        p->buf.clear();
        p->pos = 0;
        p->done = false;
        // The old worker is stopped and joined before make() runs, so two producers of one entry
        // never work at the same time.
        p->ahead.reset();
        p->ahead = std::make_unique<Ahead>(p->make());
        return 0;
    case ZIP_SOURCE_READ: {
        try {
            // Gathers until len bytes are ready or the producer ends, so a short count occurs only
            // at the end and 0 finishes the entry. The delivered front is erased only when more
            // data is needed; reads that the buffer can serve move nothing.
            while (p->buf.size() - p->pos < len && !p->done) {
                if (p->pos > 0) {
                    p->buf.erase(0, p->pos);
                    p->pos = 0;
                }
                p->done = !p->ahead->next(p->buf);
            }
        } catch (...) {
            // A C++ exception must not pass through libzip's C code, so it becomes an error code
            // here and makes zip_close fail.
            zip_error_set(&p->error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        const size_t n = std::min<size_t>(static_cast<size_t>(len), p->buf.size() - p->pos);
        std::memcpy(data, p->buf.data() + p->pos, n);
        p->pos += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        // Also stops a worker that has not finished, should libzip close before the end.
        p->ahead.reset();
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        // No field is marked valid, since the size is unknown until the XML has been produced.
        zip_stat_init(st);
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&p->error, data, len);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&p->error);
        delete p;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Seeking is not offered, so libzip has to read the entry from front to back.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&p->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

[[noreturn]] void write_failed(const QString& path, zip_t* z)
{
    // Read before zip_discard frees the archive that holds the error. Failures without a system
    // code, such as one inside a producer, are reported as EIO.
    const int sys = zip_error_code_system(zip_get_error(z));
    zip_discard(z);
    throw FileError(sys ? sys : EIO, QStringLiteral("write"), path);
}

}  // namespace

// The loop only registers sources. Entry bytes are not copied, so entries and the readers in
// copy_from must stay alive and unchanged until zip_close returns.
void write_zip(const QString& path, std::vector<ZipEntry>& entries)
{
    check_file_fault(FileOp::Write, path);
    int errorp = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &errorp);
    if (!z)
        throw FileError(errorp == ZIP_ER_OPEN ? errno : EIO, QStringLiteral("open"), path);
    for (auto& e : entries) {
        zip_source_t* src = nullptr;
        if (e.copy_from) {
            // The stored data of the source entry, neither inflated nor held in memory.
            src = zip_source_zip(z, static_cast<zip_t*>(e.copy_from->archive()), e.copy_from->index(e.name), 0, 0, -1);
            if (!src)
                write_failed(path, z);
        } else if (e.produce) {
            auto* p = new SourceState;
            p->make = e.produce;
            zip_error_init(&p->error);
            zip_error_t err;
            zip_error_init(&err);
            src = zip_source_function_create(produce_callback, p, &err);
            zip_error_fini(&err);
            // Until creation succeeds the state is ours to delete; afterwards libzip does so
            // through ZIP_SOURCE_FREE.
            if (!src) {
                zip_error_fini(&p->error);
                delete p;
                write_failed(path, z);
            }
        } else {
            src = zip_source_buffer(z, e.bytes.constData(), static_cast<zip_uint64_t>(e.bytes.size()), 0);
            if (!src)
                write_failed(path, z);
        }
        const zip_int64_t idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (idx < 0) {
            // A source that could not be added still belongs to the caller; for a generated entry
            // this call also deletes its SourceState.
            zip_source_free(src);
            write_failed(path, z);
        }
        // New data is deflated at level 1, the fastest. Copied entries keep their compressed data,
        // but stored ones must be named as such, or libzip's default of deflate would apply.
        if (!e.copy_from)
            zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
        else if (e.copy_from->method(e.name) == ZIP_CM_STORE)
            zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);  // as it was
        // A constant time keeps the clock out of the file.
        zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), 1704067200, 0);  // fixed: 2024-01-01
    }
    // Producing, compressing and writing happen here. After a failure the archive is still open,
    // so write_failed can read its error and discard it.
    if (zip_close(z) != 0)
        write_failed(path, z);
}

}  // namespace xlsx_pkg

// Drops all earlier parts, those given to set() included, and lists the source's names without
// reading any content. source must not be null.
void XlsxParts::attach(std::shared_ptr<xlsx_pkg::ZipReader> source)
{
    source_ = std::move(source);
    parts_.clear();
    for (const std::string& name : source_->names())
        parts_[name].from_source = true;
}

// An unknown name and an empty part look the same to the caller. Source parts are not cached: each
// call inflates again and is charged to the reader's budget.
QByteArray XlsxParts::read(const std::string& name) const
{
    auto it = parts_.find(name);
    if (it == parts_.end())
        return {};
    return it->second.from_source ? source_->read(name) : it->second.bytes;
}

// Clearing from_source makes read() and entry() use these bytes and suspect() answer false, even
// if the source has an entry of that name.
void XlsxParts::set(const std::string& name, QByteArray bytes)
{
    Part& p = parts_[name];
    p.bytes = std::move(bytes);
    p.from_source = false;
}

std::vector<std::string> XlsxParts::names() const { return xlsx_pkg::keys_of(parts_); }

bool XlsxParts::suspect(const std::string& name) const
{
    auto it = parts_.find(name);
    return it != parts_.end() && it->second.from_source && source_->suspect(name);
}

// A source part yields an entry without bytes and with a borrowed reader pointer, so source_ must
// not be replaced before the write is over. Unlike read(), an unknown name throws
// std::out_of_range.
xlsx_pkg::ZipEntry XlsxParts::entry(const std::string& name) const
{
    const Part& p = parts_.at(name);
    if (p.from_source)
        return {name, {}, {}, source_.get()};
    return {name, p.bytes, {}, nullptr};
}
