#pragma once
#include <QByteArray>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/errors.h"

class QPDF;
class QPDFPageObjectHelper;

// Shared pieces of the steps that finish a document PDF (A4 pages, seal, riding-seam seal,
// image-only pages, safety clean-up): where their messages go, how a finished working file
// takes its target's place, the names of working files, and reading and writing PDFs with qpdf.
//
//   const std::unique_ptr<QPDF> doc = pdf_steps::open_pdf(pdf);
//   ...                                                  // change the document
//   return pdf_steps::save_over(*doc, pdf_steps::stem(pdf) + "_temp.pdf", pdf, log.message);
namespace pdf_steps {

using LogFn = std::function<void(const QString&)>;

// Where a step reports. `message` is the document engine's log: its log file and, when the
// user watches, the progress view. `record` reaches the engine's log file alone, for lines the
// user need not see. A line without a receiver goes to this module's logging category.
struct StepLog {
    LogFn message;
    std::function<void(QtMsgType, const QString&)> record;

    void say(const QString& text) const;
    void note(QtMsgType type, const QString& text) const;
};

// Moves a finished `staged` file over `target` with one replacing rename and returns target.
// When the file system refuses (a target held open by a viewer on some systems), the target
// stays untouched, the finished file stays at `staged`, "目标文件被占用，成品保留在: <staged>（<error>）"
// goes to `log` when given, and `staged` is returned so the caller carries on with a usable
// file. Other errors pass through.
QString atomic_replace(const QString& staged, const QString& target, const LogFn& log = {});

// The error a step hands on for a failure inside it: a UserError as it is, a full disk as such,
// anything else (qpdf, the file layer) as `fallback`; the technical text belongs in the log.
UserError user_error_for(const std::exception& e, const QString& fallback);

// The path without the extension of its file name ("/o/a.b.pdf" → "/o/a.b"); dots at the start
// of the file name do not count, so ".pdf" has no extension.
QString stem(const QString& path);
// The file name alone ("/o/合同.pdf" → "合同.pdf").
QString file_name(const QString& path);

// Opens a PDF with qpdf (warnings kept out of the console). Raises UserError for a file that is
// missing, is no PDF, or is encrypted with a password it cannot open.
std::unique_ptr<QPDF> open_pdf(const QString& path);
// True when the document carries encryption of any kind (an owner password included).
bool is_encrypted(QPDF& pdf);
// Writes the whole document as a complete new file at `path` through the atomic writer (never
// through a link standing at a working name), declaring at least PDF version `min_version`
// ("1.7"; empty: the document's own). Raises FileError when the file cannot be written.
void save_pdf(QPDF& pdf, const QString& path, const std::string& min_version = {});
QByteArray pdf_bytes(QPDF& pdf, const std::string& min_version = {});
// Writes the document over `target` through the atomic writer and returns target. When the file
// system refuses to replace target, the finished file is put at `staged` instead (replacing what
// stands there, never written through a link), "目标文件被占用，成品保留在: <staged>（<error>）" goes
// to `log`, and staged is returned. Raises FileError when neither could be written; nothing is
// left behind then.
QString save_over(QPDF& pdf, const QString& staged, const QString& target, const LogFn& log,
                  const std::string& min_version = {});

// Width and height of a page's media box (inherited from the page tree when the page has none),
// and its lower-left corner.
QSizeF media_size(QPDFPageObjectHelper& page);
QPointF media_origin(QPDFPageObjectHelper& page);

}  // namespace pdf_steps
