#pragma once
#include <QString>

#include "text/text_util.h"

// The characters a file or folder name made from what users type (bill numbers, customer
// names) must lose before it reaches the file system: NUL and the other control characters,
// the invisible format characters (direction marks and overrides that make "gpj.exe" read as
// "exe.jpg", zero-width joiners, byte-order marks), line and paragraph separators, unpaired
// surrogates and non-characters. Every writer that names files after such text cleans with
// these, so a name never looks different from what it holds.
//
//   const QString part = file_names::cut_to_bytes(file_names::without_hidden(typed), 120);
namespace file_names {

// The code points that never belong in a name (see above) are the record texts' hidden ones.
using ::is_hidden_or_control;
using ::without_hidden;
// The longest prefix of `text`, cut between code points, whose UTF-8 form takes at most
// `max_bytes` bytes (file systems limit a name to 255 bytes, not characters).
QString cut_to_bytes(const QString& text, int max_bytes);

// Whether Windows takes a file or folder named `part` for a device, whatever extension follows
// ("CON", "aux.txt", "LPT1 .pdf", "COM¹").
bool is_device_name(const QString& part);
// The text without \ / : * ? " < > | and the control characters.
QString without_reserved(const QString& text);
// A piece of a file name that can neither leave its folder nor name a device: without the
// characters above, without \ / : * ? " < > |, without blanks at its ends and dots at its
// start, at most `max_chars` code points and `max_bytes` bytes of UTF-8 (-1: no limit), and
// with "_" before a Windows device name ("CON", "lpt1.x"). Full-width forms stay.
QString safe_part(const QString& text, int max_chars = -1, int max_bytes = -1);
// The part of a document number in a file name: safe_part of it with each "_" (which ends the
// number part of a name) made "-", cut to `max_bytes`, or `fallback` when nothing is left. A
// number the cleaning changed, and a number not written in
// upper case and composed form ("cg20261218-001", "e\u0301"), gets "~" and 8 hex digits of its
// own text after it, so that two numbers never share one file name, not even on a disk that
// ignores letter case (the shops' Windows disks) or composition.
QString number_part(const QString& number, const QString& fallback, int max_bytes);
// 8 hex digits that stand for `text` in a name (of its SHA-1).
QString text_tag(const QString& text);
// `part`, a name part made from `text`, as the name of `text` alone: with "~" and 8 hex digits
// of `text` after it when the cleaning changed `text` or `text` is not in upper case and
// composed form, so two texts never share a name, not even on a disk that ignores letter case
// or composition; `part` unchanged otherwise.
QString own_part(const QString& part, const QString& text);
// True when `path` lies directly in `folder` (compared as clean absolute paths): the last check
// before a file named after typed text is written.
bool lies_directly_in(const QString& folder, const QString& path);

}  // namespace file_names
