#pragma once
#include <QString>

// The characters a file or folder name made from what users type (bill numbers, customer
// names) must lose before it reaches the file system: NUL and the other control characters,
// the invisible format characters (direction marks and overrides that make "gpj.exe" read as
// "exe.jpg", zero-width joiners, byte-order marks), line and paragraph separators, unpaired
// surrogates and non-characters. Every writer that names files after such text cleans with
// these, so a name never looks different from what it holds.
//
//   const QString part = file_names::cut_to_bytes(file_names::without_hidden(typed), 120);
namespace file_names {

// True for a code point that never belongs in a name (see above).
bool is_hidden_or_control(char32_t c);
// The text without those code points.
QString without_hidden(const QString& text);
// The longest prefix of `text`, cut between code points, whose UTF-8 form takes at most
// `max_bytes` bytes (file systems limit a name to 255 bytes, not characters).
QString cut_to_bytes(const QString& text, int max_bytes);

}  // namespace file_names
