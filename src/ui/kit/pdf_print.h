#pragma once
// Sends a finished PDF to a system printer, and opens a PDF with the system viewer.
//
//   const Result sent = pdf_print::print_pdf(path, this);   // remembered print preferences
//   flash(sent.message);                                     // the message is always for the user
//
// Where the system spools through CUPS, the PDF itself goes to the printer with the paper
// ("media") as a job option, so the sheet keeps the document's text and lines; copies and a
// margin are applied to a copy of the file. Elsewhere, and when printing to a file, every
// page is rendered with Qt Pdf and painted, fitted and centred, into the printable area. The
// preferred paper is set again after the print dialog, which loads the printer's own default. The remembered printer, paper, copies and margin are set before the system
// print dialog opens (unless the preferences skip it), so the dialog shows them; A5 paper is
// chosen only where the printer offers it. It lives with the widgets because printing and its
// dialog belong to Qt's widget print support.

#include <QSize>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

#include "base/errors.h"

class QPdfDocument;
class QPrinter;
class QWidget;

namespace pdf_print {

// The longest side, in pixels, of a rendered page image.
inline constexpr int MAX_SIDE = 2600;

inline const QString NO_PRINTER = QStringLiteral("没有找到可用打印机，请先在系统里添加打印机");
// The message of a print the user cancelled in the print dialog: no failure to tell.
inline const QString CANCELLED = QStringLiteral("已取消打印");

// True when the system lists at least one printer.
bool has_printer();

// Prints the PDF. The checks and the print dialog run on the calling (GUI) thread; the job is
// then handed to the printer on a worker behind a progress box ("正在发送到打印机，请稍候…"),
// the window painting meanwhile, and the call returns once it is handed over (the caller keeps
// its own controls from starting a second job meanwhile). `settings` none: the stored preferences
// (print_settings::load); a mapping given is used as it is, keys missing from it taking their
// fallbacks (default printer, A5, no margin, 1 copy, with the dialog). The result is sent or
// not, with the message to show:
//   (false, "没有找到可用打印机，请先在系统里添加打印机")   no printer (checked before the file)
//   (false, "PDF 读取失败，文件可能已被移动或删除")          missing, damaged or protected file
//   (false, "PDF 里没有可打印的页面")                        no pages
//   (false, "已取消打印")                                     the dialog was not accepted
//   (false, "打印失败：" + reason)                            painting failed, or the spooler
//                                                             refused the job (reason in Chinese)
//   (true, "已发送到打印机（N 份，不打对话框）")              printed without the dialog
//   (true, "已发送到打印机")                                  printed after the dialog
Result print_pdf(const QString& path, QWidget* parent = nullptr, const QString& title = QStringLiteral("打印单据"),
                 const std::optional<QVariantMap>& settings = std::nullopt);

// Asks the desktop to open the file with its default viewer; what the desktop answers.
bool open_pdf(const QString& path);
// What to tell the user when no program opened the file: its name and its folder, so it can
// be found by hand ("没有找到能打开 PDF 的程序。\n文件：<name>\n位置：<folder>").
QString no_viewer_message(const QString& path);
// open_pdf, and when nothing opened the file a box with no_viewer_message; what open_pdf answered.
bool open_pdf_or_tell(const QString& path, QWidget* parent);

// The steps of print_pdf, for the tests.
namespace detail {
// `name` when the system lists a printer of exactly that name, else the system's default
// printer, else "" (Qt's own choice stays).
QString resolve_printer(const QString& name);
// "a5" or "a4" select that paper when the printer offers it; anything else leaves the paper.
void apply_page_size(QPrinter& printer, const QString& page_size);
// A positive margin in millimetres on all four sides; 0 or less keeps the printer's margins.
void apply_margin(QPrinter& printer, double margin_mm);
// Paints every page, one sheet each (a page that cannot be drawn leaves its sheet blank).
// Raises std::runtime_error "无法初始化打印机画布" when the printer cannot be painted on.
void paint_pages(QPdfDocument& document, QPrinter& printer);
// True when PDFs can be handed to the system's spooler as they are.
bool can_spool_pdf();
// Hands the PDF to the spooler for `printer`'s queue with its paper, copies and the given margin
// (fit: let the spooler scale the page onto a paper of another size). Raises on refusal.
void spool_pdf(const QString& path, const QPrinter& printer, const QString& title, double margin_mm, bool fit);
// Stands in for spool_pdf where print_pdf hands a job over (tests: a slow or refusing print
// server); empty: spool_pdf itself.
using Spooler = std::function<void(const QString& path, const QPrinter& printer, const QString& title, double margin_mm,
                                   bool fit)>;
void set_spooler_for_tests(Spooler spooler);
// Writes a copy of `source` holding its pages `copies` times (collated), each scaled to fit
// inside `margin_pt` on every side when that is positive.
void write_print_copy(const QString& source, const QString& target, double margin_pt, int copies);
// A size whose longest side is at most MAX_SIDE, proportions kept (truncated, at least 1).
QSize cap(int width, int height);
}  // namespace detail

}  // namespace pdf_print
