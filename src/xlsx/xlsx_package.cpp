/*
 * Reads a workbook's zip archive under size limits and writes one back. ZipReader checks the
 * directory on construction, then hands out parts as streams, whole or still compressed; streams
 * add to one running total of inflated bytes. XlsxParts lays replaced parts over those of the
 * source and turns each into a ZipEntry. write_zip() passes these to ZipOut in order, copying
 * source parts and deflating new ones. ZipOut needs its calls in sequence: entries one at a time,
 * then finish(), which writes the directory gathered on the way. The remaining functions convert
 * between part names and relationship targets.
 */
#include "base/errors.h"
#include "platform/file_layer.h"
#include "xlsx/xlsx_internal.h"

#include <QFile>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <zip.h>

#include "base/deflate_pieces.h"

Q_LOGGING_CATEGORY(lcXlsxPackage, "xlsx_package")

XlsxTooLarge::XlsxTooLarge(const QString& limit)
    : UserError(QStringLiteral("工作簿过大或结构异常，已拒绝读取（%1）").arg(limit)), limit_(limit)
{
}

namespace xlsx_err {

// Always throws, so callers go straight on after the call without a return. `detail` goes only to
// the log; the user sees at most `where`, which is why callers pass a readable label from
// part_label() there and the raw entry name in `detail`.
void corrupt(const QString& where, const QString& detail)
{
    if (!detail.isEmpty())
        qCWarning(lcXlsxPackage).noquote() << "damaged workbook:" << where << detail;
    if (where.isEmpty())
        throw UserError(QStringLiteral("工作簿文件已损坏或不是有效的 .xlsx 文件"));
    throw UserError(QStringLiteral("工作簿文件已损坏或不是有效的 .xlsx 文件（%1）").arg(where));
}

// Always throws, like corrupt(), but as XlsxTooLarge, so a caller can tell a refused size from a
// damaged file. `what` becomes the limit named in the message.
void too_large(const QString& what)
{
    throw XlsxTooLarge(what);
}

QString part_label(const std::string& part)
{
    // The first key found in the name wins, so the order matters:
    // "xl/worksheets/_rels/sheet1.xml.rels" holds both ".rels" and "worksheets/" and must be
    // labelled as relationships. "workbook" stands last for the same reason:
    // "xl/_rels/workbook.xml.rels" would match it too.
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

// Plain names are kept as they are. Suspect ones are kept but marked, and give way to a plain
// entry of the same name. Unreachable ones never enter entries_.
enum class NameKind { Plain, Suspect, Unreachable };

// Compares only what stands before the first full stop, in capitals: "con.xml" becomes "CON" and
// matches, "Contents.xml" becomes "CONTENTS" and does not.
bool is_device_name(std::string_view segment)
{
    // Windows refuses these names whatever their extension.
    std::string base(segment.substr(0, segment.find('.')));
    for (char& c : base)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
        return true;
    // Only the digits 1 to 9 count, and only one of them: "LPT1" matches, "COM0" and "COM10" do
    // not.
    return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// Sorts out an entry name; strips the slashes of an absolute name.
NameKind classify(std::string& name)
{
    NameKind kind = NameKind::Plain;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f || c == '\\' || c == ':')
            return NameKind::Unreachable;
    // Stripping changes the caller's string, so "/xl/workbook.xml" is filed under
    // "xl/workbook.xml", the form resolve_target() produces. The mark as suspect remembers that
    // the archive spelled it differently.
    if (name.starts_with('/')) {
        name.erase(0, name.find_first_not_of('/'));
        kind = NameKind::Suspect;
    }
    size_t start = 0;
    // `<=` lets the loop see an empty last segment, so a name that is empty or ends in a slash
    // comes out as unreachable instead of passing unchecked.
    while (start <= name.size()) {
        const size_t end = std::min(name.find('/', start), name.size());
        const std::string_view seg(name.data() + start, end - start);
        if (seg.empty() || seg == "." || seg == "..")
            return NameKind::Unreachable;
        // No early return here: a later segment can still make the whole name unreachable, and
        // that outranks suspect.
        if (seg.back() == '.' || seg.back() == ' ' || is_device_name(seg))
            kind = NameKind::Suspect;
        start = end + 1;
    }
    return kind;
}

// Starts at the highest byte and shifts down to the first, so the bytes 34 12 (hex) give 0x1234 on
// a machine of any byte order. `bytes` may be at most 8; beyond that the top bytes would be
// shifted out.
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
    // The end record takes 22 bytes and only its own comment may follow it, so the search starts
    // 22 bytes before the end and goes backwards. With fewer than 22 bytes `at` starts below zero
    // and the loop does not run.
    for (qsizetype at = n - 22; at >= lowest; --at) {
        const uchar* e = base + at;
        if (e[0] != 'P' || e[1] != 'K' || e[2] != 5 || e[3] != 6)
            continue;
        // The record holds two counts, the entries on this disk and the entries in all. The larger
        // one is taken, so a low figure in one field cannot hide a high one in the other.
        qint64 count = static_cast<qint64>(std::max(little_endian(e + 8, 2), little_endian(e + 10, 2)));
        if (count == 0xFFFF && at >= 20) {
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

// Opens the archive and files its entries, or throws. For the inflate limit, a 1 MiB file gets the
// floor of 64 MiB, one of 10 MiB gets 400 MiB, both capped by max_total_bytes. A declared count of
// -1 passes the first check, and opening the archive then reports the damage.
ZipReader::ZipReader(const QByteArray& bytes, const XlsxLimits& limits) : bytes_(bytes)
{
    // What reading may inflate in all grows with the file (unless the limits say otherwise): a
    // small file cannot make the reader work like a huge one.
    inflate_limit_ = limits.scaled_to_file
                         ? std::min<qint64>(limits.max_total_bytes, std::max<qint64>(64LL << 20, 40 * bytes.size()))
                         : limits.max_total_bytes;
    // Every entry takes at least its two headers (30 and 46 bytes): a count the file cannot hold
    // is refused as one beyond the bounds, before the directory is read.
    if (const qint64 declared = declared_entries(bytes_);
        declared > qint64(limits.max_entries) + limits.max_pictures || declared * 76 > bytes_.size())
        too_large(QStringLiteral("部件多达 %1 个").arg(declared));
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer. It reads from these bytes without copying them,
    // so bytes_ must stay unchanged for as long as the archive is open.
    zip_source_t* src = zip_source_buffer_create(bytes_.constData(), static_cast<zip_uint64_t>(bytes_.size()), 0, &err);
    if (!src) {
        zip_error_fini(&err);
        corrupt({}, QStringLiteral("zip source"));
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    // An opened archive owns the source; after a failed open it is still ours to free. The message
    // is copied out before zip_error_fini(), which releases the text it points to.
    if (!z) {
        zip_source_free(src);
        const QString msg = QString::fromUtf8(zip_error_strerror(&err));
        zip_error_fini(&err);
        corrupt({}, msg);
    }
    zip_error_fini(&err);
    zip_ = z;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    // Counts again, now by what libzip really found, since the end record read above is only a
    // claim.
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
            // ZIP_FL_ENC_RAW returns the name's bytes as stored, without libzip guessing a
            // character set and converting them.
            if (zip_stat_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
                corrupt({}, QStringLiteral("entry %1 unreadable").arg(i));
            std::string name = st.name;
            if (name.empty() || name.back() == '/')
                continue;  // folder entries
            // A size the archive does not state becomes -1 and is refused below, so later code can
            // rely on sizes of zero or more.
            const qint64 size = (st.valid & ZIP_STAT_SIZE) ? static_cast<qint64>(st.size) : -1;
            const qint64 csize = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<qint64>(st.comp_size) : -1;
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
                // Pictures do not count towards `parts` or `total`; their own limits apply above.
                // `size` is already known to be within max_part_bytes, so the sum passes the limit
                // by at most one part before it is noticed.
                if (++parts > limits.max_entries)
                    too_large(QStringLiteral("部件多达 %1 个").arg(n - pictures));
                total += size;
                if (total > limits.max_total_bytes)
                    too_large(QStringLiteral("解压后总大小超过 %1 MB").arg(limits.max_total_bytes >> 20));
            }
            // Entry names are only keys of the package, never paths on disk.
            const NameKind kind = classify(name);
            // The limits above have already counted this entry: leaving it out of entries_ does
            // not take it out of the totals.
            if (kind == NameKind::Unreachable) {
                qCInfo(lcXlsxPackage).noquote() << "entry left out, no relationship can reach it:" << qname;
                continue;
            }
            const bool suspect = kind == NameKind::Suspect;
            // Between a plain and a suspect entry the order in the archive makes no difference:
            // the plain one replaces a suspect one found first, and a suspect one found later is
            // skipped. Of two suspect ones the first stays. Two plain ones leave no way to tell
            // which is meant, so the file counts as damaged.
            auto it = entries_.find(name);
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
        // This check waits until the loop is over because only then is it known how much of the
        // file is pictures, which do not count towards max_file_bytes.
        if (bytes_.size() - picture_bytes > limits.max_file_bytes)
            throw XlsxTooLarge(QStringLiteral("文件超过 %1 MB").arg(limits.max_file_bytes >> 20),
                               QStringLiteral("工作簿文件过大（超过 %1 MB），已拒绝读取").arg(limits.max_file_bytes >> 20));
    } catch (...) {
        // A constructor that throws gets no destructor call, so the archive has to be released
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

// False for a name that is not in the package as well as for a plain one.
bool ZipReader::suspect(const std::string& name) const
{
    auto it = entries_.find(name);
    return it != entries_.end() && it->second.suspect;
}

namespace {

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

// Returns a function that inflates the part bit by bit and returns 0 at its end. It holds a
// pointer to this reader, which must therefore outlive it. File and remaining count are held in
// shared pointers, so copies of the function continue one another instead of starting anew. Throws
// when the part is missing, unlike read().
ChunkSource ZipReader::stream(const std::string& name)
{
    auto it = entries_.find(name);
    if (it == entries_.end())
        corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": missing"));
    // Opened by index, not by name: the key may have lost leading slashes in classify(), and then
    // the archive does not know it.
    zip_file_t* f = zip_fopen_index(static_cast<zip_t*>(zip_), it->second.index, 0);
    if (!f)
        corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(static_cast<zip_t*>(zip_))));
    auto file = std::shared_ptr<zip_file_t>(f, FileCloser());
    auto left = std::make_shared<qint64>(it->second.size);
    return [this, file, left, name](char* buf, size_t cap) -> size_t {
        if (*left <= 0) {
            // Read one byte past the declared size: a stream longer than its header is refused.
            char probe;
            // A result of -1 lands here too, so a decoding error or checksum mismatch that libzip
            // reports only at the end of the data is refused as well. A stream that is never read
            // to this point misses that check.
            if (zip_fread(file.get(), &probe, 1) != 0)
                corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": longer than its header says"));
            return 0;
        }
        // `cap` must be above zero: a request for 0 bytes would return 0 and be taken for data cut
        // short.
        const auto want = static_cast<zip_uint64_t>(std::min<qint64>(*left, static_cast<qint64>(cap)));
        const zip_int64_t r = zip_fread(file.get(), buf, want);
        if (r < 0)
            corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": ") + QString::fromUtf8(zip_file_strerror(file.get())));
        if (r == 0)
            corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": shorter than its header says"));
        *left -= r;
        // Shared by all streams of this reader, so reading one part twice counts twice. The bytes
        // are counted after they arrive, which lets the total pass the limit by at most one read.
        inflated_ += r;
        if (inflated_ > inflate_limit_)
            too_large(QStringLiteral("解压后的内容过多：超过 %1 MB").arg(inflate_limit_ >> 20));
        return static_cast<size_t>(r);
    };
}

// Returns an empty array for a missing part as well as for an empty one; a caller who must tell
// them apart has to look in names().
QByteArray ZipReader::read(const std::string& name)
{
    auto it = entries_.find(name);
    if (it == entries_.end())
        return {};
    ChunkSource src = stream(name);
    QByteArray data;
    // The header's size is only a claim: memory grows with what really arrives.
    const qint64 size = it->second.size;
    data.resize(std::min<qint64>(size, 1 << 20));
    qint64 got = 0;
    while (got < size) {
        // Doubles the buffer up to the declared size: a part of 5 MiB grows through 1, 2 and 4 MiB
        // to 5. As `got` is below `size` here, the buffer always gains room and the next call asks
        // for at least one byte.
        if (got == data.size())
            data.resize(std::min<qint64>(size, data.size() * 2));
        got += static_cast<qint64>(src(data.data() + got, static_cast<size_t>(data.size() - got)));
    }
    char probe;
    src(&probe, 1);  // checks the end
    return data;
}

// The returned function holds its own QByteArray, so the caller's may go away. The position is
// shared between copies of the function. Once everything is handed out `n` is 0, which is the end
// mark ChunkSource users expect.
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

namespace {

// Runs a source on a thread of its own, which fills a queue of chunks while the caller works on
// earlier ones. At most DEPTH chunks wait, one more is being filled and one being read: 6 times
// 256 KiB, or 1.5 MiB. read() is meant for one calling thread, since chunk_ and pos_ belong to it
// and are used without the lock.
class Ahead {
public:
    explicit Ahead(ChunkSource source) : source_(std::move(source)), worker_([this] { run(); }) {}
    ~Ahead()
    {
        {
            // Set under the lock so the worker cannot miss it between testing its condition and
            // going to sleep.
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        // Waits until the worker has finished the chunk it is filling, as stop_ is looked at only
        // once a chunk is complete. Without the join the thread would go on using destroyed
        // members.
        worker_.join();
    }
    size_t read(char* buf, size_t cap)
    {
        size_t n = 0;
        while (n < cap) {
            if (pos_ == chunk_.size()) {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !ready_.empty() || done_; });
                // Tested before error_, so the chunks queued before a failure are still handed
                // out; the exception follows on the next call and is thrown again on each call
                // after it.
                if (ready_.empty()) {
                    if (error_ && n == 0)
                        std::rethrow_exception(error_);
                    return n;
                }
                chunk_ = std::move(ready_.front());
                ready_.pop_front();
                pos_ = 0;
                // The worker may be asleep because the queue was full; taking a chunk makes room
                // for it.
                changed_.notify_all();
            }
            const size_t take = std::min(cap - n, chunk_.size() - pos_);
            std::memcpy(buf + n, chunk_.data() + pos_, take);
            pos_ += take;
            n += take;
            if (n > 0 && pos_ == chunk_.size())
                break;   // hand on what there is; the next call waits for more
        }
        return n;
    }

private:
    static constexpr size_t CHUNK = 256 << 10;
    static constexpr size_t DEPTH = 4;
    void run()
    {
        try {
            for (;;) {
                std::string chunk(CHUNK, '\0');
                size_t got = 0;
                // A source may return less than asked for, so the chunk is filled in several calls
                // and only 0 counts as the end.
                while (got < CHUNK) {
                    const size_t r = source_(chunk.data() + got, CHUNK - got);
                    if (r == 0)
                        break;
                    got += r;
                }
                chunk.resize(got);
                std::unique_lock lock(mutex_);
                // Waits with the chunk already read, so the next one is ready as soon as there is
                // room.
                changed_.wait(lock, [this] { return stop_ || ready_.size() < DEPTH; });
                if (stop_)
                    return;
                // An empty chunk is never queued; it marks the end. After a last, partly filled
                // chunk the source is asked once more, so it must keep returning 0 after its end.
                if (got == 0) {
                    done_ = true;
                    changed_.notify_all();
                    return;
                }
                ready_.push_back(std::move(chunk));
                changed_.notify_all();
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            // An exception must not leave the thread's function, which would end the program. It
            // is kept here and thrown in the reader's thread; what had been gathered of the
            // current chunk is dropped.
            error_ = std::current_exception();
            done_ = true;
            changed_.notify_all();
        }
    }

    ChunkSource source_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> ready_;
    bool done_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
    std::string chunk_;
    size_t pos_ = 0;
    // Declared last so that it starts last: run() uses the mutex, the queue and the flags at once,
    // and members are built in the order of declaration.
    std::thread worker_;
};

}  // namespace

// `size` only decides whether a thread is started; the bytes delivered are the same either way.
// The returned function shares ownership of the Ahead, so the thread ends when the last copy of
// the function goes.
ChunkSource read_ahead(ChunkSource source, qint64 size)
{
    if (size < AHEAD_FROM)
        return source;
    auto ahead = std::make_shared<Ahead>(std::move(source));
    return [ahead](char* buf, size_t cap) { return ahead->read(buf, cap); };
}

// Turns a relationship's target into a part name: "../media/image1.png" from
// "xl/drawings/drawing1.xml" gives "xl/media/image1.png", and "/xl/styles.xml" gives
// "xl/styles.xml" whatever the source. An empty result means no part of this package: an empty
// target, one with a colon or backslash such as a web address, or one that climbs above the root.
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

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels". An empty part gives "_rels/.rels", the
// relationships of the package itself.
std::string rels_name(const std::string& part)
{
    const auto slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

// The reverse of resolve_target(): from "xl/drawings/drawing1.xml" to "xl/media/image1.png" the
// folder "xl" is shared, one "../" leaves "drawings", and the result is "../media/image1.png".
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
    a.pop_back();  // the file name of the source
    size_t common = 0;
    // `common + 1 < b.size()` keeps the target's file name out of the comparison, so the result
    // always ends in it even when a folder of the source has the same name.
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

// Every entry carries one fixed time: the same rows make the same file.
constexpr uint16_t DOS_TIME = 0;                                   // 00:00
// Seven bits for the years since 1980, four for the month, five for the day: 44, 1 and 1 here.
constexpr uint16_t DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1;   // 2024-01-01
// The largest size or offset the 32-bit fields hold. ZipOut writes no ZIP64 records, so it throws
// beyond this instead of letting a value wrap.
constexpr quint64 ZIP32_MAX = 0xFFFFFFFFULL;

// Writes the low byte first, as zip records require, independent of the machine's own byte order.
void put16(std::string& s, uint16_t v)
{
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

void put32(std::string& s, uint32_t v)
{
    put16(s, static_cast<uint16_t>(v & 0xFFFF));
    put16(s, static_cast<uint16_t>(v >> 16));
}

// General purpose flags: bit 11 says the name is UTF-8 (only needed when it is not ASCII).
uint16_t name_flags(const std::string& name)
{
    for (unsigned char c : name)
        if (c >= 0x80)
            return 1u << 11;
    return 0;
}

}  // namespace

// Always throws. An `err` of 0 becomes EIO, so the error never carries a code that means success.
void io_failure(int err, const char* op, const QString& path)
{
    throw FileError(err ? err : EIO, QString::fromLatin1(op), path);
}

// Returns the entry's bytes still compressed, with the checksum and sizes a new header needs. As
// nothing is inflated, it does not count towards the inflate limit. The name must be in entries_:
// at() throws std::out_of_range otherwise.
ZipReader::Stored ZipReader::stored(const std::string& name) const
{
    const Entry& e = entries_.at(name);
    auto* z = static_cast<zip_t*>(zip_);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, e.index, 0, &st) != 0 || !(st.valid & ZIP_STAT_COMP_SIZE) || !(st.valid & ZIP_STAT_CRC))
        corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": no stored size"));
    Stored out;
    out.method = e.method;
    out.crc = st.crc;
    out.size = static_cast<uint64_t>(st.size);
    // ZIP_FL_COMPRESSED makes zip_fread() deliver the packed bytes, which is why the loop below
    // runs to comp_size and not to the inflated size.
    zip_file_t* f = zip_fopen_index(z, e.index, ZIP_FL_COMPRESSED);
    if (!f)
        corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(z)));
    const std::unique_ptr<zip_file_t, FileCloser> file(f);
    out.data.resize(static_cast<qsizetype>(st.comp_size));
    qint64 got = 0;
    while (got < out.data.size()) {
        const zip_int64_t r = zip_fread(f, out.data.data() + got, static_cast<zip_uint64_t>(out.data.size() - got));
        if (r <= 0)
            corrupt(xlsx_err::part_label(name), QString::fromStdString(name) + QStringLiteral(": stored data cut short"));
        got += r;
    }
    return out;
}

namespace {
// An entry of the source archive as it is stored there; one of a method other readers may lack
// (bzip2, LZMA …) is deflated anew.
void write_copy(ZipOut& out, const ZipEntry& e)
{
    ZipReader::Stored s = e.copy_from->stored(e.name);
    if (s.method != ZIP_CM_STORE && s.method != ZIP_CM_DEFLATE) {
        const QByteArray bytes = e.copy_from->read(e.name);
        const deflate_pieces::Piece p = deflate_pieces::compress(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), true);
        out.entry(e.name, ZIP_CM_DEFLATE, p.crc, p.bytes.size(), p.raw, [&] { out.write(p.bytes.data(), p.bytes.size()); });
        return;
    }
    out.entry(e.name, s.method, s.crc, static_cast<quint64>(s.data.size()), s.size,
              [&] { out.write(s.data.constData(), static_cast<size_t>(s.data.size())); });
}
}  // namespace

ZipOut::ZipOut(const QString& path) : file_(path)
{
    check_file_fault(FileOp::Write, path);
    // Only a missing folder is told apart (ENOENT); any other reason for a failed open is reported
    // as EACCES.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        io_failure(errno == ENOENT ? ENOENT : EACCES, "open", path);
}

namespace {
// What the local header and the central directory record of an entry both hold, from the
// version needed to extract through the length of the name.
void put_entry_fields(std::string& s, uint16_t method, uint32_t crc, quint64 packed, quint64 raw, const std::string& name)
{
    put16(s, 20);
    put16(s, name_flags(name));
    put16(s, method);
    put16(s, DOS_TIME);
    put16(s, DOS_DATE);
    put32(s, crc);
    put32(s, static_cast<uint32_t>(packed));
    put32(s, static_cast<uint32_t>(raw));
    put16(s, static_cast<uint16_t>(name.size()));
}
}  // namespace

void ZipOut::header(const Central& c)
{
    std::string h;
    put32(h, 0x04034b50);
    put_entry_fields(h, c.method, c.crc, c.packed, c.raw, c.name);
    put16(h, 0);   // extra field
    h += c.name;
    write(h.data(), h.size());
}

// For data whose checksum and sizes are known beforehand. `write_data` must put out exactly
// `packed` bytes through write(): the header already states that number and nothing here counts
// them.
void ZipOut::entry(const std::string& name, int method, uint32_t crc, quint64 packed, quint64 raw,
                   const std::function<void()>& write_data)
{
    if (static_cast<quint64>(file_.pos()) > ZIP32_MAX || packed > ZIP32_MAX || raw > ZIP32_MAX)
        throw std::length_error("workbook part too large for a zip archive");
    // The offset is taken before the header goes out, since the central directory must point at
    // the header and not at the data behind it.
    Central c{name, static_cast<uint16_t>(method), crc, packed, raw, static_cast<quint64>(file_.pos())};
    header(c);
    write_data();
    central_.push_back(std::move(c));
}

// For data whose size is not known yet: the header goes out with zeros, piece() adds the data and
// end_entry() fills in the figures. No other entry may be written before end_entry(), as there is
// only one open_.
void ZipOut::begin_entry(const std::string& name)
{
    if (static_cast<quint64>(file_.pos()) > ZIP32_MAX)
        throw std::length_error("workbook too large for a zip archive");
    open_ = Central{name, 8, 0, 0, 0, static_cast<quint64>(file_.pos())};
    in_entry_ = true;
    header(open_);   // CRC and sizes are written over once the data is out
}

// Pieces must arrive in the order of the text, both for the deflate stream and for the checksum,
// which is combined from the pieces' own checksums and lengths without going over the text again.
// As long as nothing has been added the piece's checksum is taken as it is.
void ZipOut::piece(const std::string& bytes, uint32_t crc, quint64 raw)
{
    write(bytes.data(), bytes.size());
    open_.crc = open_.raw == 0 ? crc : deflate_pieces::crc32_combine(open_.crc, crc, raw);
    open_.raw += raw;
    open_.packed += bytes.size();
}

void ZipOut::end_entry()
{
    if (open_.packed > ZIP32_MAX || open_.raw > ZIP32_MAX)
        throw std::length_error("workbook part too large for a zip archive");
    const qint64 end = file_.pos();
    std::string sizes;
    put32(sizes, open_.crc);
    put32(sizes, static_cast<uint32_t>(open_.packed));
    put32(sizes, static_cast<uint32_t>(open_.raw));
    // The checksum stands 14 bytes into the local header: 4 for the signature, then 2 each for
    // version, flags, method, time and date. The 12 bytes written there replace the zeros from
    // begin_entry(), so a change to put_entry_fields() must be matched here.
    if (!file_.seek(static_cast<qint64>(open_.offset) + 14))
        io_failure(EIO, "seek", file_.fileName());
    write(sizes.data(), sizes.size());
    // Back to the end of the data; without this the next header would overwrite this entry.
    if (!file_.seek(end))
        io_failure(EIO, "seek", file_.fileName());
    central_.push_back(std::move(open_));
    in_entry_ = false;
}

void ZipOut::write(const char* data, size_t size)
{
    // A short write counts as a failure too. A full disk keeps its own code, ENOSPC, so it can be
    // told from other faults.
    if (file_.write(data, static_cast<qint64>(size)) != static_cast<qint64>(size))
        io_failure(errno == ENOSPC ? ENOSPC : EIO, "write", file_.fileName());
}

// Writes the central directory and the end record. It must come last and come once: without it the
// file holds the data but no directory, and readers do not accept it as an archive.
void ZipOut::finish()
{
    const qint64 start = file_.pos();
    std::string d;
    for (const Central& c : central_) {
        put32(d, 0x02014b50);
        put16(d, 20);   // made by
        put_entry_fields(d, c.method, c.crc, c.packed, c.raw, c.name);
        put16(d, 0);    // extra field
        put16(d, 0);    // comment
        put16(d, 0);    // disk
        put16(d, 0);    // internal attributes
        put32(d, 0);    // external attributes
        put32(d, static_cast<uint32_t>(c.offset));
        d += c.name;
    }
    // The end record holds the count in 16 bits and the directory's size and offset in 32, so all
    // three are checked before they are narrowed.
    if (static_cast<quint64>(start) + d.size() > ZIP32_MAX || central_.size() > 0xFFFF)
        throw std::length_error("workbook too large for a zip archive");
    put32(d, 0x06054b50);
    put16(d, 0);
    put16(d, 0);
    put16(d, static_cast<uint16_t>(central_.size()));
    put16(d, static_cast<uint16_t>(central_.size()));
    // The length of the directory alone: the end record's first 12 bytes (a signature of 4 and
    // four fields of 2) are already in `d` and have to come off.
    put32(d, static_cast<uint32_t>(d.size() - 12));
    put32(d, static_cast<uint32_t>(start));
    put16(d, 0);
    write(d.data(), d.size());
    // QFile buffers what is written, so a full disk may show only here; closing without this check
    // could pass off a cut file as finished.
    if (!file_.flush())
        io_failure(EIO, "flush", file_.fileName());
    file_.close();
}

// Writes the entries in the order of the vector. The items point into `entries`, which must not
// change until this returns.
void write_zip(const QString& path, const std::vector<ZipEntry>& entries)
{
    ZipOut out(path);
    // Entries copied from the source go in at their place, written here; every piece of a run of
    // new parts goes through one run of the workers, so none waits while the last pieces of a
    // part are compressed. Workers pay off for a part made in pieces or a large part: a run of
    // small parts only (however many) is deflated on this thread.
    struct Item {
        const ZipEntry* entry;
        size_t piece;   // of the entry's pieces (fixed bytes: 0 of 1)
        size_t count;
    };
    std::vector<Item> items;
    bool worth_workers = false;
    // Compresses the parts gathered so far and writes them in order: the first piece of an entry
    // opens it, the last closes it. For a part of 3 pieces, piece 0 calls begin_entry() and piece
    // 2 is marked `last` and calls end_entry(). Clearing the list afterwards keeps a part from
    // being written twice.
    const auto deflate_run = [&] {
        deflate_pieces::compress_in_order(
            items.size(),
            [&](size_t k, std::string& text) -> deflate_pieces::Shape {
                const Item& item = items[k];
                const ZipEntry& e = *item.entry;
                if (e.piece)
                    e.piece(item.piece, text);
                else
                    text.assign(e.bytes.constData(), static_cast<size_t>(e.bytes.size()));
                return {.last = item.piece + 1 == item.count, .level = e.level};
            },
            [&](size_t k, deflate_pieces::Piece&& p) {
                const Item& item = items[k];
                if (item.piece == 0)
                    out.begin_entry(item.entry->name);
                out.piece(p.bytes, p.crc, p.raw);
                if (item.piece + 1 == item.count)
                    out.end_entry();
            },
            worth_workers ? 0 : 1);
        items.clear();
        worth_workers = false;
    };
    for (const ZipEntry& e : entries) {
        // New parts still waiting go out first: a copied entry is written at once and would
        // otherwise land ahead of them, or in the middle of the archive's order.
        if (e.copy_from) {
            deflate_run();
            write_copy(out, e);
            continue;
        }
        // `pieces` must be at least 1 for a part made in pieces: with 0 no item is added and the
        // part does not reach the archive.
        const size_t count = e.piece ? e.pieces : 1;
        for (size_t i = 0; i < count; ++i)
            items.push_back({&e, i, count});
        if (e.piece || e.bytes.size() >= AHEAD_FROM)
            worth_workers = true;
    }
    deflate_run();
    out.finish();
}

}  // namespace xlsx_pkg

// Starts over with the parts of `source`, dropping everything set() stored before. Only names are
// taken here; the bytes stay in the archive until read() or write_zip() asks for them.
void XlsxParts::attach(std::shared_ptr<xlsx_pkg::ZipReader> source)
{
    source_ = std::move(source);
    parts_.clear();
    for (const std::string& name : source_->names())
        parts_[name].from_source = true;
}

// An unknown name gives an empty array. A part from the source is inflated anew on each call and
// counts towards the reader's limit each time, as nothing is kept here.
QByteArray XlsxParts::read(const std::string& name) const
{
    auto it = parts_.find(name);
    if (it == parts_.end())
        return {};
    return it->second.from_source ? source_->read(name) : it->second.bytes;
}

// Adds a part or replaces one. Clearing from_source is what makes read() and entry() use the new
// bytes; the source archive itself is not changed.
void XlsxParts::set(const std::string& name, QByteArray bytes)
{
    Part& p = parts_[name];
    p.bytes = std::move(bytes);
    p.from_source = false;
}

std::vector<std::string> XlsxParts::names() const { return xlsx_pkg::keys_of(parts_); }

// A part replaced through set() is no longer suspect, whatever its entry in the source was called.
bool XlsxParts::suspect(const std::string& name) const
{
    auto it = parts_.find(name);
    return it != parts_.end() && it->second.from_source && source_->suspect(name);
}

// A source part travels as a bare pointer to the reader, so this object, or another owner of the
// reader, must live until write_zip() has finished. The name must be known: at() throws otherwise.
xlsx_pkg::ZipEntry XlsxParts::entry(const std::string& name) const
{
    const Part& p = parts_.at(name);
    if (p.from_source)
        return {.name = name, .copy_from = source_.get()};
    return {.name = name, .bytes = p.bytes};
}
