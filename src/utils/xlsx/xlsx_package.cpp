#include "utils/errors.h"
#include "utils/file_layer.h"
#include "utils/xlsx/xlsx_internal.h"

#include <QFile>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <zip.h>

namespace xlsx_pkg {

namespace {

[[noreturn]] void corrupt(const QString& detail)
{
    throw UserError(QStringLiteral("工作簿文件已损坏或不是有效的 .xlsx 文件（%1）").arg(detail));
}

[[noreturn]] void too_large(const QString& detail)
{
    throw UserError(QStringLiteral("工作簿过大或结构异常，已拒绝读取（%1）").arg(detail));
}


}  // namespace

ZipReader::ZipReader(const QByteArray& bytes, const XlsxLimits& limits)
{
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(bytes.constData(), static_cast<zip_uint64_t>(bytes.size()), 0, &err);
    if (!src) {
        zip_error_fini(&err);
        corrupt(QStringLiteral("zip"));
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!z) {
        zip_source_free(src);
        const QString msg = QString::fromUtf8(zip_error_strerror(&err));
        zip_error_fini(&err);
        corrupt(msg);
    }
    zip_error_fini(&err);
    zip_ = z;
    const zip_int64_t n = zip_get_num_entries(z, 0);
    if (n < 0 || n > limits.max_entries) {
        zip_discard(z);
        too_large(QStringLiteral("条目数 %1").arg(n));
    }
    qint64 total = 0;
    try {
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
                corrupt(QStringLiteral("条目 %1").arg(i));
            std::string name = st.name;
            if (name.empty() || name.back() == '/')
                continue;  // folder entries
            // Entry names are only keys of the package, never paths on disk.
            while (!name.empty() && name[0] == '/')
                name.erase(0, 1);
            const qint64 size = (st.valid & ZIP_STAT_SIZE) ? static_cast<qint64>(st.size) : -1;
            const qint64 csize = (st.valid & ZIP_STAT_COMP_SIZE) ? static_cast<qint64>(st.comp_size) : -1;
            if (size < 0 || size > limits.max_part_bytes)
                too_large(QStringLiteral("部件 %1 大小 %2").arg(QString::fromStdString(name)).arg(size));
            if (size > (1 << 20) && csize >= 0
                && static_cast<double>(size) > limits.max_ratio * static_cast<double>(std::max<qint64>(csize, 1)))
                too_large(QStringLiteral("部件 %1 压缩比异常").arg(QString::fromStdString(name)));
            total += size;
            if (total > limits.max_total_bytes)
                too_large(QStringLiteral("解压后总大小超过 %1 MB").arg(limits.max_total_bytes >> 20));
            if (entries_.count(name))
                corrupt(QStringLiteral("重复的条目 %1").arg(QString::fromStdString(name)));
            entries_.emplace(std::move(name), Entry{static_cast<uint64_t>(i), size});
        }
    } catch (...) {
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

std::vector<std::string> ZipReader::names() const
{
    std::vector<std::string> out;
    for (const auto& [name, e] : entries_)
        out.push_back(name);
    return out;
}

namespace {

struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

ChunkSource ZipReader::stream(const std::string& name)
{
    auto it = entries_.find(name);
    if (it == entries_.end())
        corrupt(QStringLiteral("缺少 %1").arg(QString::fromStdString(name)));
    zip_file_t* f = zip_fopen_index(static_cast<zip_t*>(zip_), it->second.index, 0);
    if (!f)
        corrupt(QString::fromUtf8(zip_strerror(static_cast<zip_t*>(zip_))));
    auto file = std::shared_ptr<zip_file_t>(f, FileCloser());
    auto left = std::make_shared<qint64>(it->second.size);
    const QString qname = QString::fromStdString(name);
    return [file, left, qname](char* buf, size_t cap) -> size_t {
        if (*left <= 0) {
            // Read one byte past the declared size: a stream longer than its header is refused.
            char probe;
            if (zip_fread(file.get(), &probe, 1) != 0)
                corrupt(QStringLiteral("条目 %1 长度不符").arg(qname));
            return 0;
        }
        const auto want = static_cast<zip_uint64_t>(std::min<qint64>(*left, static_cast<qint64>(cap)));
        const zip_int64_t r = zip_fread(file.get(), buf, want);
        if (r < 0)
            corrupt(QString::fromUtf8(zip_file_strerror(file.get())));
        if (r == 0)
            corrupt(QStringLiteral("条目 %1 长度不符").arg(qname));
        *left -= r;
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
    data.resize(it->second.size);
    qint64 got = 0;
    while (got < data.size()) {
        const size_t r = src(data.data() + got, static_cast<size_t>(data.size() - got));
        got += static_cast<qint64>(r);
    }
    char probe;
    src(&probe, 1);  // checks the end
    return data;
}

std::map<std::string, QByteArray> read_zip(const QByteArray& bytes, const XlsxLimits& limits)
{
    ZipReader z(bytes, limits);
    std::map<std::string, QByteArray> out;
    for (const auto& name : z.names())
        out.emplace(name, z.read(name));
    return out;
}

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

std::string rels_name(const std::string& part)
{
    const auto slash = part.rfind('/');
    if (slash == std::string::npos)
        return "_rels/" + part + ".rels";
    return part.substr(0, slash + 1) + "_rels/" + part.substr(slash + 1) + ".rels";
}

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
        worker_ = std::thread([this] { run(); });
    }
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
                while (more && chunk.size() < (256u << 10))
                    more = inner_(chunk);
                std::unique_lock<std::mutex> lock(mutex_);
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
            std::lock_guard<std::mutex> lock(mutex_);
            error_ = std::current_exception();
            done_ = true;
            cv_.notify_all();
        }
    }

    std::function<bool(std::string&)> inner_;
    std::thread worker_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::string> queue_;
    bool done_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
};

struct SourceState {
    std::function<std::function<bool(std::string&)>()> make;
    std::unique_ptr<Ahead> ahead;
    std::string buf;
    size_t pos = 0;
    bool done = false;
    zip_error_t error;
};

zip_int64_t produce_callback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd)
{
    auto* p = static_cast<SourceState*>(ud);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        p->buf.clear();
        p->pos = 0;
        p->done = false;
        p->ahead.reset();
        p->ahead = std::make_unique<Ahead>(p->make());
        return 0;
    case ZIP_SOURCE_READ: {
        try {
            while (p->buf.size() - p->pos < len && !p->done) {
                if (p->pos > 0) {
                    p->buf.erase(0, p->pos);
                    p->pos = 0;
                }
                p->done = !p->ahead->next(p->buf);
            }
        } catch (...) {
            zip_error_set(&p->error, ZIP_ER_INTERNAL, 0);
            return -1;
        }
        const size_t n = std::min<size_t>(static_cast<size_t>(len), p->buf.size() - p->pos);
        std::memcpy(data, p->buf.data() + p->pos, n);
        p->pos += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        p->ahead.reset();
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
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
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
        zip_error_set(&p->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

[[noreturn]] void write_failed(const QString& path, zip_t* z)
{
    const int sys = zip_error_code_system(zip_get_error(z));
    zip_discard(z);
    throw FileError(sys ? sys : EIO, QStringLiteral("write"), path);
}

}  // namespace

void write_zip(const QString& path, std::vector<ZipEntry>& entries)
{
    check_file_fault(FileOp::Write, path);
    int errorp = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &errorp);
    if (!z)
        throw FileError(errorp == ZIP_ER_OPEN ? errno : EIO, QStringLiteral("open"), path);
    for (auto& e : entries) {
        zip_source_t* src = nullptr;
        if (e.produce) {
            auto* p = new SourceState;
            p->make = e.produce;
            zip_error_init(&p->error);
            zip_error_t err;
            zip_error_init(&err);
            src = zip_source_function_create(produce_callback, p, &err);
            zip_error_fini(&err);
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
            zip_source_free(src);
            write_failed(path, z);
        }
        zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 1);
        zip_file_set_mtime(z, static_cast<zip_uint64_t>(idx), 1704067200, 0);  // fixed: 2024-01-01
    }
    if (zip_close(z) != 0)
        write_failed(path, z);
}

}  // namespace xlsx_pkg
