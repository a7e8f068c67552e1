#include "base/deflate_pieces.h"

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
// from its start (bit 0 is the lowest bit of the first byte).
struct Ends {
    uint64_t final_block = 0;
    uint64_t end = 0;
};

[[noreturn]] void bad_shape() { throw std::runtime_error("deflate piece of unexpected shape"); }

// The stream's bits, lowest first, eight bytes at a time where there are eight. Past the end the
// stream reads as zero bytes, counted, so that a decoding step needs no check of its own: a
// stream that used them was cut short.
class Bits {
public:
    Bits(const unsigned char* data, size_t size) : start_(data), p_(data), end_(data + size) {}
    // At least 48 bits ready: the most a length and a distance take together, with their extras.
    void refill()
    {
        if (have_ >= 48)
            return;
        if (end_ - p_ >= 8) {
            uint64_t word = 0;
            for (int i = 7; i >= 0; --i)   // little-endian whatever the processor: one load once compiled
                word = word << 8 | p_[i];
            buf_ |= word << have_;
            p_ += (63 - have_) >> 3;
            have_ |= 56;
            return;
        }
        while (have_ <= 56) {
            if (p_ < end_)
                buf_ |= static_cast<uint64_t>(*p_++) << have_;
            else if (++past_ > 16)
                bad_shape();
            have_ += 8;
        }
    }
    unsigned peek(unsigned n) const { return static_cast<unsigned>(buf_ & ((uint64_t{1} << n) - 1)); }
    // `n` bits, at most what the last refill made ready.
    void drop(unsigned n)
    {
        buf_ >>= n;
        have_ -= n;
    }
    unsigned take(unsigned n)
    {
        refill();
        const unsigned v = peek(n);
        drop(n);
        return v;
    }
    void to_byte() { drop(have_ & 7); }
    uint64_t position() const { return (static_cast<uint64_t>(p_ - start_) + past_) * 8 - have_; }
    // Skips `n` whole bytes; the reader stands on a byte boundary.
    void skip_bytes(size_t n)
    {
        while (n > 0 && have_ >= 8) {
            drop(8);
            --n;
        }
        if (n == 0)
            return;
        if (past_ > 0 || n > static_cast<size_t>(end_ - p_))
            bad_shape();
        buf_ = 0;   // the bits held past the count belong to the bytes skipped
        p_ += n;
    }

private:
    const unsigned char* start_;
    const unsigned char* p_;
    const unsigned char* end_;
    uint64_t buf_ = 0;
    unsigned have_ = 0;
    unsigned past_ = 0;   // zero bytes read past the end
};

// A Huffman code of a block. Decoding a symbol also skips the extra bits that follow it (a
// length's or a distance's), whose value nothing here needs. Codes up to FAST bits are looked up
// in one step, longer ones (rare) are decoded bit by bit from the code's counts, the canonical way.
class Code {
public:
    static constexpr unsigned FAST = 11;
    // Symbols from `extra_from` on are followed by extra[symbol - extra_from] bits.
    void build(const uint8_t* lengths, unsigned n, const uint8_t* extra = nullptr, unsigned extra_from = 0,
               unsigned extra_count = 0)
    {
        extra_ = extra;
        extra_from_ = extra_from;
        extra_count_ = extra_count;
        std::fill(std::begin(count_), std::end(count_), uint16_t{0});
        for (unsigned s = 0; s < n; ++s)
            ++count_[lengths[s]];
        count_[0] = 0;
        uint16_t offs[16] = {};
        for (unsigned len = 1; len < 15; ++len)
            offs[len + 1] = static_cast<uint16_t>(offs[len] + count_[len]);
        for (unsigned s = 0; s < n; ++s)
            if (lengths[s])
                symbol_[offs[lengths[s]]++] = static_cast<uint16_t>(s);
        std::fill(std::begin(fast_), std::end(fast_), uint32_t{0});
        unsigned code = 0, k = 0;
        for (unsigned len = 1; len <= FAST; ++len, code <<= 1)
            for (unsigned i = 0; i < count_[len]; ++i, ++code, ++k) {
                unsigned reversed = 0;
                for (unsigned b = 0; b < len; ++b)
                    reversed |= ((code >> b) & 1) << (len - 1 - b);
                const unsigned sym = symbol_[k];
                const uint32_t entry = static_cast<uint32_t>(sym) << 8 | (len + extra_of(sym));
                for (unsigned at = reversed; at < (1u << FAST); at += 1u << len)
                    fast_[at] = entry;
            }
    }
    // The next symbol, its extra bits skipped; the reader holds the bits (refilled).
    unsigned decode(Bits& in) const
    {
        const uint32_t e = lookup(in);
        if (e) {
            in.drop(e & 0xFF);
            return e >> 8;
        }
        return decode_long(in);
    }
    // The next symbol's entry when its code is short: the symbol above the lowest eight bits, the
    // bits it takes with its extras in them; 0 for a longer code.
    uint32_t lookup(const Bits& in) const { return fast_[in.peek(FAST)]; }
    unsigned decode_long(Bits& in) const
    {
        int code = 0, first = 0, index = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            code |= static_cast<int>(in.peek(1));
            in.drop(1);
            const int n = count_[len];
            if (code - n < first) {
                const unsigned sym = symbol_[index + (code - first)];
                in.drop(extra_of(sym));
                return sym;
            }
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        bad_shape();
    }

private:
    unsigned extra_of(unsigned sym) const
    {
        return extra_ && sym >= extra_from_ && sym - extra_from_ < extra_count_ ? extra_[sym - extra_from_] : 0;
    }
    uint16_t count_[16] = {};
    uint16_t symbol_[288] = {};
    uint32_t fast_[1u << FAST] = {};
    const uint8_t* extra_ = nullptr;
    unsigned extra_from_ = 0;
    unsigned extra_count_ = 0;
};

// Walks the blocks of a complete deflate stream without producing its text: a compressed piece
// is read only to find where its final block starts.
Ends stream_ends(const std::string& data)
{
    static constexpr uint8_t LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr uint8_t DISTANCE_EXTRA[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                   6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    static constexpr uint8_t ORDER[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    Bits in(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    Code lit, dist, lens;
    Ends ends;
    for (;;) {
        const uint64_t block = in.position();
        const unsigned final = in.take(1);
        const unsigned type = in.take(2);
        if (type == 0) {
            in.to_byte();
            const unsigned len = in.take(16);
            if (in.take(16) != (~len & 0xFFFF))
                bad_shape();
            in.skip_bytes(len);
        } else if (type == 1 || type == 2) {
            uint8_t lengths[320] = {};
            unsigned nlit = 288, ndist = 30;
            if (type == 1) {
                std::fill(lengths, lengths + 144, uint8_t{8});
                std::fill(lengths + 144, lengths + 256, uint8_t{9});
                std::fill(lengths + 256, lengths + 280, uint8_t{7});
                std::fill(lengths + 280, lengths + 288, uint8_t{8});
                std::fill(lengths + 288, lengths + 318, uint8_t{5});
            } else {
                nlit = in.take(5) + 257;
                ndist = in.take(5) + 1;
                const unsigned ncode = in.take(4) + 4;
                if (nlit > 286 || ndist > 30)
                    bad_shape();
                uint8_t code_lengths[19] = {};
                for (unsigned i = 0; i < ncode; ++i)
                    code_lengths[ORDER[i]] = static_cast<uint8_t>(in.take(3));
                lens.build(code_lengths, 19);
                for (unsigned i = 0; i < nlit + ndist;) {
                    in.refill();
                    const unsigned sym = lens.decode(in);
                    if (sym < 16) {
                        lengths[i++] = static_cast<uint8_t>(sym);
                        continue;
                    }
                    uint8_t value = 0;
                    unsigned repeat = 0;
                    if (sym == 16) {
                        if (i == 0)
                            bad_shape();
                        value = lengths[i - 1];
                        repeat = 3 + in.take(2);
                    } else {
                        repeat = sym == 17 ? 3 + in.take(3) : 11 + in.take(7);
                    }
                    if (i + repeat > nlit + ndist)
                        bad_shape();
                    std::fill(lengths + i, lengths + i + repeat, value);
                    i += repeat;
                }
            }
            lit.build(lengths, nlit, LENGTH_EXTRA, 257, 29);
            dist.build(lengths + nlit, ndist, DISTANCE_EXTRA, 0, 30);
            for (;;) {
                in.refill();   // enough for a length and its distance, extras included
                const uint32_t e = lit.lookup(in);
                const unsigned sym = e ? e >> 8 : lit.decode_long(in);
                if (e)
                    in.drop(e & 0xFF);
                if (sym == 256)
                    break;
                if (sym > 285)
                    bad_shape();
                // Literals and lengths come mixed in no order a branch could guess: a length's
                // distance is skipped by a mask instead, the distance looked up in any case.
                const uint32_t is_length = sym > 256 ? ~0u : 0u;
                const uint32_t d = dist.lookup(in);
                if (is_length && !d)
                    dist.decode_long(in);
                else
                    in.drop(d & 0xFF & is_length);
            }
        } else {
            bad_shape();
        }
        if (final) {
            ends.final_block = block;
            ends.end = in.position();
            break;
        }
    }
    if (ends.end > data.size() * 8 || ends.end + 8 <= data.size() * 8 || ends.final_block >= ends.end)
        bad_shape();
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
    // The calling thread compresses as well whenever the next piece in order is not finished
    // yet, so one helper fewer than workers is started, and a finished piece waits for no
    // thread to be woken (on busy cores a woken thread can wait a time slice for a processor).
    const size_t helpers = workers - 1;
    const size_t window = 4 * workers;
    std::mutex mutex;
    // Two waits, each woken one at a time: a helper waits for room in the window, the caller for
    // the next piece in order. Waking every thread at every piece would cost more than the
    // compression itself for a zip of thousands of small parts.
    std::condition_variable room;
    std::condition_variable ready;
    size_t next = 0;     // the next piece a worker starts
    size_t taken = 0;    // pieces handed on so far
    bool stop = false;
    std::exception_ptr error;
    std::map<size_t, Piece> finished;
    const auto fail = [&] {
        std::lock_guard lock(mutex);
        if (!error)
            error = std::current_exception();
        stop = true;
    };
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
            try {
                Piece piece = made(make, i, text);
                std::lock_guard lock(mutex);
                finished.emplace(i, std::move(piece));
            } catch (...) {
                fail();
                room.notify_all();
                ready.notify_all();
                return;
            }
            ready.notify_one();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(helpers);
    for (size_t k = 0; k < helpers; ++k)
        pool.emplace_back(work);
    try {
        std::string text;
        while (taken < count) {
            Piece piece;
            size_t own = count;   // a piece this thread compresses itself
            {
                std::unique_lock lock(mutex);
                ready.wait(lock, [&] { return stop || finished.count(taken) > 0 || (next < count && next < taken + window); });
                if (stop)
                    break;
                auto it = finished.find(taken);
                if (it == finished.end()) {
                    own = next++;
                } else {
                    piece = std::move(it->second);
                    finished.erase(it);
                }
            }
            if (own < count) {
                Piece made_here = made(make, own, text);
                std::lock_guard lock(mutex);
                finished.emplace(own, std::move(made_here));
                continue;
            }
            take(taken, std::move(piece));
            {
                std::lock_guard lock(mutex);
                ++taken;
            }
            room.notify_one();
        }
    } catch (...) {
        fail();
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
