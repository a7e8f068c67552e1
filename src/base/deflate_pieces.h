#pragma once
// Deflate data (zip entries, PDF streams) compressed in pieces that do not depend on each other,
// so that several pieces of one stream are compressed on several cores at once and written one
// after another as one stream, as parallel gzip tools do. A piece keeps no back-references into
// the piece before it; at the sizes used here (a megabyte a piece) that costs a few bytes a piece.
//
//   deflate_pieces::compress_in_order(count, [&](size_t i, std::string& text) { text = part(i); },
//                                     [&](deflate_pieces::Piece&& piece) { write(piece.bytes); });
//
// Compression runs on Debian's libdeflate (whole buffers); a piece's blocks are walked here, without
// inflating it, to find its final one; zlib only combines the checksums.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace deflate_pieces {

// libdeflate's level 6: files as small as zlib's default level gives them, in a third of its time.
inline constexpr int LEVEL = 6;

struct Piece {
    std::string bytes;   // raw deflate data (no zlib or gzip wrapper)
    uint32_t crc = 0;    // CRC-32 of the uncompressed text
    uint64_t raw = 0;    // length of the uncompressed text
};

// Compresses `text` on its own. A `last` piece ends the stream with its final block; any other
// piece ends on a byte boundary with an empty stored block instead (as a zlib sync flush ends),
// so that the next piece's bytes can follow it directly. Raises std::bad_alloc when the
// compressor cannot be had.
Piece compress(std::string_view text, bool last, int level = LEVEL);

// `text` compressed whole in the zlib format (deflate data with its header and checksum), as a
// PDF stream's FlateDecode filter reads it.
std::string zlib_compress(std::string_view text, int level = LEVEL);

// The CRC-32 of `text` continued from `crc` (0 to start), and of two texts one after the other
// from the CRCs of each and the second one's length.
uint32_t crc32(uint32_t crc, std::string_view text);
uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_length);

// How `make` wants a piece compressed: whether it ends its stream and at which level; a piece
// to leave out (`skip`) reaches `take` empty.
struct Shape {
    bool last = true;
    int level = LEVEL;
    bool skip = false;
};

// Makes pieces 0 … count-1 with `make` and compresses them on up to `threads` workers (0: as
// many as the process may run on; the calling thread is one of them), handing each finished
// piece to `take` in order, on the calling thread. The pieces may belong to several streams one
// after another (the parts of a zip): the workers then go on with the next stream while the last
// pieces of one are finished. At most about four times as many pieces as workers are held at a
// time, so memory stays bounded however many pieces there are. `make` runs on the workers,
// several at once: it reads shared data only. An exception raised by `make` or `take` stops the
// work and is raised again here once every worker has stopped.
void compress_in_order(size_t count, const std::function<Shape(size_t index, std::string& text)>& make,
                       const std::function<void(size_t index, Piece&& piece)>& take, int threads = 0);
// The pieces of one stream, the last one ending it.
void compress_in_order(size_t count, const std::function<void(size_t index, std::string& text)>& make,
                       const std::function<void(Piece&& piece)>& take, int level = LEVEL, int threads = 0);

}  // namespace deflate_pieces
