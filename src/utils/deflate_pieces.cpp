#include "utils/deflate_pieces.h"

#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <exception>
#include <libdeflate.h>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>
#include <zlib.h>

namespace deflate_pieces {
namespace {

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// One compressor per thread and level: making one costs more than compressing a small piece.
libdeflate_compressor* compressor(int level)
{
    thread_local std::map<int, std::unique_ptr<libdeflate_compressor, CompressorDeleter>> made;
    auto& c = made[level];
    if (!c)
        c.reset(libdeflate_alloc_compressor(level));
    if (!c)
        throw std::bad_alloc();
    return c.get();
}

// Where the final block of a complete deflate stream begins and where the stream ends, in bits
// from its start (bit 0 is the lowest bit of the first byte). zlib's inflate stops at every block
// boundary when asked, and says how many bits of the last byte it took are still unread.
struct Ends {
    uint64_t final_block = 0;
    uint64_t end = 0;
};

Ends stream_ends(const std::string& data)
{
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
        throw std::bad_alloc();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    unsigned char sink[1 << 15];
    Ends ends;
    bool ended = false;
    for (;;) {
        z.next_out = sink;
        z.avail_out = sizeof sink;
        const int rc = inflate(&z, Z_BLOCK);
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK) {
            inflateEnd(&z);
            throw std::runtime_error("deflate piece unreadable");
        }
        // Just after a block's end the first unread bit starts the next block's header, or,
        // after the final block (64), the padding up to the byte boundary.
        if (z.data_type & 128) {
            const uint64_t at = static_cast<uint64_t>(z.total_in) * 8 - static_cast<unsigned>(z.data_type & 7);
            if (z.data_type & 64) {
                ends.end = at;
                ended = true;
            } else {
                ends.final_block = at;
            }
        }
    }
    inflateEnd(&z);
    if (!ended || ends.end > data.size() * 8 || ends.end + 8 <= data.size() * 8 || ends.final_block >= ends.end)
        throw std::runtime_error("deflate piece of unexpected shape");
    return ends;
}

}  // namespace

uint32_t crc32(uint32_t crc, std::string_view text) { return libdeflate_crc32(crc, text.data(), text.size()); }

uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_length)
{
    return static_cast<uint32_t>(::crc32_combine(first, second, static_cast<z_off_t>(second_length)));
}

std::string zlib_compress(std::string_view text, int level)
{
    libdeflate_compressor* c = compressor(level);
    std::string out(libdeflate_zlib_compress_bound(c, text.size()), '\0');
    const size_t n = libdeflate_zlib_compress(c, text.data(), text.size(), out.data(), out.size());
    if (n == 0)
        throw std::runtime_error("deflate failed");
    out.resize(n);
    return out;
}

Piece compress(std::string_view text, bool last, int level)
{
    Piece piece;
    piece.raw = text.size();
    piece.crc = crc32(0, text);
    if (text.empty() && !last)
        return piece;   // nothing to say, and nothing that ends the stream
    libdeflate_compressor* c = compressor(level);
    // Compressed into a buffer the thread keeps: a fresh megabyte for each piece costs the page
    // faults of a fresh megabyte.
    thread_local std::string scratch;
    scratch.resize(libdeflate_deflate_compress_bound(c, text.size()));
    const size_t n = libdeflate_deflate_compress(c, text.data(), text.size(), scratch.data(), scratch.size());
    if (n == 0)
        throw std::runtime_error("deflate failed");
    piece.bytes.assign(scratch.data(), n);
    if (last)
        return piece;
    // The final block becomes an ordinary one, and an empty stored block after it brings the
    // stream to a byte boundary: the three header bits of that block (all zero) and the zero
    // padding after them, then its length 0 and the length's complement.
    const Ends ends = stream_ends(piece.bytes);
    piece.bytes[ends.final_block >> 3] = static_cast<char>(piece.bytes[ends.final_block >> 3] & ~(1u << (ends.final_block & 7)));
    const unsigned used = static_cast<unsigned>(ends.end - (piece.bytes.size() - 1) * 8);   // bits of the last byte in use
    piece.bytes.back() = static_cast<char>(piece.bytes.back() & ((1u << used) - 1));
    if (8 - used < 3)
        piece.bytes += '\0';
    piece.bytes.append("\x00\x00\xff\xff", 4);
    return piece;
}

namespace {
Piece made(const std::function<Shape(size_t, std::string&)>& make, size_t i, std::string& text)
{
    text.clear();
    const Shape shape = make(i, text);
    return shape.skip ? Piece{} : compress(text, shape.last, shape.level);
}
}  // namespace

void compress_in_order(size_t count, const std::function<void(size_t, std::string&)>& make,
                       const std::function<void(Piece&&)>& take, int level, int threads)
{
    compress_in_order(
        count,
        [&](size_t i, std::string& text) {
            make(i, text);
            return Shape{.last = i + 1 == count, .level = level};
        },
        [&](size_t, Piece&& piece) { take(std::move(piece)); }, threads);
}

void compress_in_order(size_t count, const std::function<Shape(size_t, std::string&)>& make,
                       const std::function<void(size_t, Piece&&)>& take, int threads)
{
    if (count == 0)
        return;
    size_t workers = static_cast<size_t>(threads > 0 ? threads : std::max(1, QThread::idealThreadCount()));
    workers = std::min(workers, count);
    if (workers <= 1) {
        std::string text;
        for (size_t i = 0; i < count; ++i)
            take(i, made(make, i, text));
        return;
    }
    const size_t window = 2 * workers;
    std::mutex mutex;
    // Two waits, each woken one at a time: a worker waits for room in the window, the caller for
    // the next piece in order. Waking every thread at every piece would cost more than the
    // compression itself for a zip of thousands of small parts.
    std::condition_variable room;
    std::condition_variable ready;
    size_t next = 0;     // the next piece a worker starts
    size_t taken = 0;    // pieces handed on so far
    bool stop = false;
    std::exception_ptr error;
    std::map<size_t, Piece> finished;
    const auto work = [&] {
        std::string text;
        for (;;) {
            size_t i = 0;
            {
                std::unique_lock lock(mutex);
                room.wait(lock, [&] { return stop || next >= count || next < taken + window; });
                if (stop || next >= count)
                    return;
                i = next++;
            }
            bool failed = false;
            try {
                Piece piece = made(make, i, text);
                std::lock_guard lock(mutex);
                finished.emplace(i, std::move(piece));
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!error)
                    error = std::current_exception();
                stop = true;
                failed = true;
            }
            if (failed) {
                room.notify_all();
                ready.notify_all();
                return;
            }
            ready.notify_one();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(workers);
    for (size_t k = 0; k < workers; ++k)
        pool.emplace_back(work);
    try {
        while (taken < count) {
            Piece piece;
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return stop || finished.count(taken) > 0; });
                if (stop)
                    break;
                auto it = finished.find(taken);
                piece = std::move(it->second);
                finished.erase(it);
            }
            take(taken, std::move(piece));
            {
                std::lock_guard lock(mutex);
                ++taken;
            }
            room.notify_one();
        }
    } catch (...) {
        std::lock_guard lock(mutex);
        if (!error)
            error = std::current_exception();
        stop = true;
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    room.notify_all();
    for (std::thread& t : pool)
        t.join();
    if (error)
        std::rethrow_exception(error);
}

}  // namespace deflate_pieces
