/*
 * Prints a PDF by rendering each page to an image and painting it, centred and scaled to fit, on
 * the chosen printer. print_pdf checks for a printer and loads the document first, then sets up
 * one QPrinter from the preferences and either paints at once or shows the print dialog before.
 * The printer's name has to be set before paper and margins, because the paper sizes on offer
 * depend on it. Failures while painting travel as exceptions up to print_pdf, which turns them
 * into a Result with a text for the user.
 */
#include "ui/pdf_print.h"

#include <QDesktopServices>
#include <QDialog>
#include <QImage>
#include <QLoggingCategory>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfDocument>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "models/record_util.h"
#include "utils/money.h"
#include "utils/documents/print_settings.h"

Q_LOGGING_CATEGORY(lcPdfPrint, "pdf_print")

namespace pdf_print {
namespace {

const QString READ_FAILED = QStringLiteral("PDF 读取失败，文件可能已被移动或删除");
const QString NO_PAGES = QStringLiteral("PDF 里没有可打印的页面");
const QString CANCELLED = QStringLiteral("已取消打印");
// A prefix: the text of the exception follows it. NO_CANVAS is thrown as such an exception and so
// appears behind it.
const QString FAILED = QStringLiteral("打印失败：");
const QString NO_CANVAS = QStringLiteral("无法初始化打印机画布");

// A preference value, or its fallback when it is absent, empty, zero or false.
QVariant pref(const QVariantMap& settings, const QString& key, const QVariant& fallback)
{
    // A stored copy count of 0 therefore reads as the fallback 1, just like a missing one.
    const QVariant value = settings.value(key);
    return truthy(value) ? value : fallback;
}

}  // namespace

bool has_printer() { return !QPrinterInfo::availablePrinterNames().isEmpty(); }

// fromLocalFile is needed because characters such as # in a plain path would otherwise be read as
// parts of a URL.
bool open_pdf(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

namespace detail {

// A saved printer that is no longer installed gives way to the system default. An empty result
// means there is no default either, and print_pdf then sets no name.
QString resolve_printer(const QString& name)
{
    if (!name.isEmpty() && QPrinterInfo::availablePrinterNames().contains(name))
        return name;
    const QPrinterInfo fallback = QPrinterInfo::defaultPrinter();
    return fallback.isNull() ? QString() : fallback.printerName();
}

void apply_page_size(QPrinter& printer, const QString& page_size)
{
    QPageSize::PageSizeId id;
    if (page_size == QLatin1String("a5"))
        id = QPageSize::A5;
    else if (page_size == QLatin1String("a4"))
        id = QPageSize::A4;
    else
        return;   // "auto": thermal and dot-matrix printers may offer neither
    const QPageSize wanted(id);
    // Asks the printer currently selected, so the name must already be set.
    if (QPrinterInfo(printer).supportedPageSizes().contains(wanted))
        printer.setPageSize(wanted);
    else
        qCInfo(lcPdfPrint) << "the printer does not offer" << page_size << "; its own paper stays";
}

void apply_margin(QPrinter& printer, double margin_mm)
{
    // Written as a negation so that NaN is turned away as well; the printer then keeps its own
    // margins.
    if (!(margin_mm > 0))
        return;
    printer.setPageMargins(QMarginsF(margin_mm, margin_mm, margin_mm, margin_mm), QPageLayout::Millimeter);
}

// Limits the longer side to MAX_SIDE and shrinks the other in proportion: at twice the limit both
// sides halve. The minimum of 1 keeps a very thin page from ending up with a side of 0.
QSize cap(int width, int height)
{
    const int longest = std::max(width, height);
    if (longest <= MAX_SIDE)
        return {width, height};
    // Without the cast the integer division would give 0 for every oversized page.
    const double ratio = static_cast<double>(MAX_SIDE) / longest;
    return {std::max(static_cast<int>(width * ratio), 1), std::max(static_cast<int>(height * ratio), 1)};
}

void paint_pages(QPdfDocument& document, QPrinter& printer)
{
    QPainter painter(&printer);
    if (!painter.isActive())
        throw std::runtime_error(NO_CANVAS.toStdString());
    // Ends painting on every way out, an exception included. It is declared after the painter and
    // therefore destroyed before it.
    struct EndPainter {
        QPainter& p;
        ~EndPainter() { p.end(); }
    } end_painter{painter};

    const int dpi = printer.resolution();
    // The painter's origin is already the corner of the printable area, so the page is centred
    // in a rectangle of that area's size at (0, 0): placing it at the area's own offset would
    // add the margin a second time.
    const QRect area(QPoint(0, 0), printer.pageLayout().paintRectPixels(dpi).size());
    const int count = document.pageCount();
    for (int i = 0; i < count; ++i) {
        // Called between pages only, so three pages make two calls. A page skipped further down
        // still takes up its sheet.
        if (i > 0)
            printer.newPage();
        const QSizeF size = document.pagePointSize(i);
        if (size.width() <= 0 || size.height() <= 0)
            continue;
        // The smaller ratio lets the whole page fit. An area of 1000 x 1400 and a page of 500 x
        // 800 give 2 and 1.75, so the page is drawn at 875 x 1400.
        const double scale = std::min(area.width() / size.width(), area.height() / size.height());
        const int w = std::max(static_cast<int>(size.width() * scale), 1);
        const int h = std::max(static_cast<int>(size.height() * scale), 1);
        // Only the rendered image is capped, which bounds its memory; drawImage below stretches it
        // back to w x h, so the size on paper stays the same.
        QImage image = document.render(i, cap(w, h));
        if (image.isNull())
            continue;
        // Pages render on a transparent background; printers get white paper.
        if (image.hasAlphaChannel()) {
            QImage flat(image.size(), QImage::Format_RGB32);
            flat.fill(Qt::white);
            QPainter(&flat).drawImage(0, 0, image);
            image = flat;
        }
        // Half the spare width goes to the left: with 1000 - 875 = 125 left over, x is 62.
        const int x = area.left() + static_cast<int>(std::floor((area.width() - w) / 2.0));
        const int y = area.top() + static_cast<int>(std::floor((area.height() - h) / 2.0));
        painter.drawImage(QRectF(x, y, w, h), image, QRectF(0, 0, image.width(), image.height()));
    }
}

}  // namespace detail

Result print_pdf(const QString& path, QWidget* parent, const QString& title, const std::optional<QVariantMap>& given)
{
    // Given settings replace the stored preferences as a whole; a key missing from them takes the
    // fallback below, not the stored value.
    const QVariantMap settings = given ? *given : print_settings::load();
    if (!has_printer())
        return Result::failure(NO_PRINTER);

    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None) {
        qCWarning(lcPdfPrint) << "cannot load" << path << document.status();
        return Result::failure(READ_FAILED);
    }
    if (document.pageCount() <= 0)
        return Result::failure(NO_PAGES);

    QPrinter printer(QPrinter::HighResolution);
    const QString name = detail::resolve_printer(value_text(pref(settings, QStringLiteral("printer"), QString())));
    if (!name.isEmpty())
        printer.setPrinterName(name);
    detail::apply_page_size(printer, value_text(pref(settings, QStringLiteral("page_size"), QStringLiteral("a5"))));
    detail::apply_margin(printer, to_num(pref(settings, QStringLiteral("margin_mm"), 0.0)));
    // A copy count that is no whole number leaves the printer's own.
    if (const std::optional<qint64> copies = print_settings::whole_number(pref(settings, QStringLiteral("copies"), 1)))
        printer.setCopyCount(static_cast<int>(std::clamp<qint64>(*copies, 1, 99)));

    // Shared by both ways of printing: nullopt means success, a string is the failure text to
    // show.
    const auto paint = [&]() -> std::optional<QString> {
        try {
            detail::paint_pages(document, printer);
            return std::nullopt;
        } catch (const std::exception& e) {
            qCWarning(lcPdfPrint) << "printing failed:" << e.what();
            return FAILED + QString::fromUtf8(e.what());
        }
    };

    if (truthy(settings.value(QStringLiteral("skip_dialog")))) {
        if (const auto failure = paint())
            return Result::failure(*failure);
        // The count is read back from the printer, so the message gives the number after clamping.
        return Result::success(QStringLiteral("已发送到打印机（%1 份，不打对话框）").arg(printer.copyCount()));
    }

    // The dialog edits the same printer object, so it opens with the preferences applied and the
    // user's changes hold for the painting.
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(title);
    // paint_pages prints every page and reads no range, so none is offered.
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    // Painting has not begun at this point, so cancelling sends nothing to the printer.
    if (dialog.exec() != QDialog::Accepted)
        return Result::failure(CANCELLED);
    if (const auto failure = paint())
        return Result::failure(*failure);
    return Result::success(QStringLiteral("已发送到打印机"));
}

}  // namespace pdf_print
