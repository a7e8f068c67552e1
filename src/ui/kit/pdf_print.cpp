#include "ui/kit/pdf_print.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QSet>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
#include <vector>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QUtil.hh>
#include <QTemporaryDir>

#include "base/money.h"
#include "documents/print_settings.h"
#include "pdf/steps/pdf_steps.h"
#include "records/record_util.h"
#include "ui/kit/background_work.h"
#include "ui/kit/confirm.h"

Q_LOGGING_CATEGORY(lcPdfPrint, "pdf_print")

namespace pdf_print {
namespace {

// Follows the paper list in the properties of a system print dialog: whether the user picked a
// paper there. The list opens on the printer's own default paper; it is shown the paper the
// print was set to instead, so that what the user sees is what prints.
class PaperChoice : public QObject {
public:
    PaperChoice(QDialog* dialog, const QPageSize& shown) : dialog_(dialog), shown_(shown)
    {
        qApp->installEventFilter(this);
    }
    ~PaperChoice() override { qApp->removeEventFilter(this); }
    bool chosen() const { return chosen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Show || watched->objectName() != QLatin1String("pageSizeCombo"))
            return false;
        auto* list = qobject_cast<QComboBox*>(watched);
        if (!list || hooked_.contains(list) || !inside_dialog(list))
            return false;
        hooked_.insert(list);
        const QString name = shown_.name();
        for (int i = 0; i < list->count(); ++i) {
            if (list->itemText(i).startsWith(name)) {
                list->setCurrentIndex(i);
                break;
            }
        }
        // Only a choice of the user's own: activated() is not sent for the index set here.
        connect(list, &QComboBox::activated, this, [this] { chosen_ = true; });
        return false;
    }

private:
    // The properties are a window of their own, a child of the dialog's.
    bool inside_dialog(const QWidget* w) const
    {
        for (const QObject* p = w; p; p = p->parent())
            if (p == dialog_)
                return true;
        return false;
    }

    QDialog* dialog_;
    QPageSize shown_;
    QSet<QComboBox*> hooked_;
    bool chosen_ = false;
};

const QString READ_FAILED = QStringLiteral("PDF 读取失败，文件可能已被移动或删除");
const QString NO_PAGES = QStringLiteral("PDF 里没有可打印的页面");
const QString FAILED = QStringLiteral("打印失败：");
const QString NO_CANVAS = QStringLiteral("无法初始化打印机画布");
const QString SEND_FAILED = QStringLiteral("打印机没有接收这份文件，请检查打印机是否在线");
const QString SENDING = QStringLiteral("正在发送到打印机，请稍候…");

// A preference value, or its fallback when it is absent, empty, zero or false.
QVariant pref(const QVariantMap& settings, const QString& key, const QVariant& fallback)
{
    const QVariant value = settings.value(key);
    return truthy(value) ? value : fallback;
}

#if defined(Q_OS_LINUX)
// The few libcups calls the spooler road needs, looked up at run time: the library comes with
// Qt's own print support, so no build-time dependency is added for it.
struct CupsOption {
    char* name;
    char* value;
};
struct Cups {
    using AddOption = int (*)(const char*, const char*, int, CupsOption**);
    using FreeOptions = void (*)(int, CupsOption*);
    using PrintFile = int (*)(const char*, const char*, const char*, int, CupsOption*);
    using LastError = const char* (*)();
    AddOption add_option = nullptr;
    FreeOptions free_options = nullptr;
    PrintFile print_file = nullptr;
    LastError last_error = nullptr;
    bool ok() const { return add_option && free_options && print_file && last_error; }
};

const Cups& cups()
{
    static const Cups table = [] {
        Cups c;
        void* lib = dlopen("libcups.so.2", RTLD_NOW | RTLD_GLOBAL);
        if (!lib) {
            qCInfo(lcPdfPrint) << "libcups not available:" << dlerror();
            return c;
        }
        c.add_option = reinterpret_cast<Cups::AddOption>(dlsym(lib, "cupsAddOption"));
        c.free_options = reinterpret_cast<Cups::FreeOptions>(dlsym(lib, "cupsFreeOptions"));
        c.print_file = reinterpret_cast<Cups::PrintFile>(dlsym(lib, "cupsPrintFile"));
        c.last_error = reinterpret_cast<Cups::LastError>(dlsym(lib, "cupsLastErrorString"));
        return c;
    }();
    return table;
}
#endif

// The CUPS media name of a paper ("A5", "A4"); the size's own key for any other.
QString media_name(const QPageSize& size)
{
    switch (size.id()) {
    case QPageSize::A5: return QStringLiteral("A5");
    case QPageSize::A4: return QStringLiteral("A4");
    case QPageSize::Letter: return QStringLiteral("Letter");
    default: return size.key();
    }
}

}  // namespace

bool has_printer() { return !QPrinterInfo::availablePrinterNames().isEmpty(); }

bool open_pdf(const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); }

QString no_viewer_message(const QString& path)
{
    const QFileInfo info(path);
    return QStringLiteral("没有找到能打开 PDF 的程序，文件已经生成，可以到文件夹里找到它。\n文件：%1\n位置：%2")
        .arg(info.fileName(), QDir::toNativeSeparators(info.absolutePath()));
}

bool open_pdf_or_tell(const QString& path, QWidget* parent)
{
    if (open_pdf(path))
        return true;
    qCWarning(lcPdfPrint) << "no program opened" << path;
    show_message(parent, QStringLiteral("无法打开 PDF"), no_viewer_message(path), {.icon = QStringLiteral("warning")});
    return false;
}

namespace detail {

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
    if (QPrinterInfo(printer).supportedPageSizes().contains(wanted))
        printer.setPageSize(wanted);
    else
        qCInfo(lcPdfPrint) << "the printer does not offer" << page_size << "; its own paper stays";
}

void apply_margin(QPrinter& printer, double margin_mm)
{
    if (!(margin_mm > 0))
        return;
    printer.setPageMargins(QMarginsF(margin_mm, margin_mm, margin_mm, margin_mm), QPageLayout::Millimeter);
}

QSize cap(int width, int height)
{
    const int longest = std::max(width, height);
    if (longest <= MAX_SIDE)
        return {width, height};
    const double ratio = static_cast<double>(MAX_SIDE) / longest;
    return {std::max(static_cast<int>(width * ratio), 1), std::max(static_cast<int>(height * ratio), 1)};
}

void paint_pages(QPdfDocument& document, QPrinter& printer)
{
    QPainter painter(&printer);
    if (!painter.isActive())
        throw std::runtime_error(NO_CANVAS.toStdString());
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
        if (i > 0)
            printer.newPage();
        const QSizeF size = document.pagePointSize(i);
        if (size.width() <= 0 || size.height() <= 0)
            continue;
        const double scale = std::min(area.width() / size.width(), area.height() / size.height());
        const int w = std::max(static_cast<int>(size.width() * scale), 1);
        const int h = std::max(static_cast<int>(size.height() * scale), 1);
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
        const int x = area.left() + static_cast<int>(std::floor((area.width() - w) / 2.0));
        const int y = area.top() + static_cast<int>(std::floor((area.height() - h) / 2.0));
        painter.drawImage(QRectF(x, y, w, h), image, QRectF(0, 0, image.width(), image.height()));
    }
}

bool can_spool_pdf()
{
#if defined(Q_OS_LINUX)
    return cups().ok();
#else
    return false;
#endif
}

void write_print_copy(const QString& source, const QString& target, double margin_pt, int copies)
{
    const std::unique_ptr<QPDF> pdf = pdf_steps::open_pdf(source);
    QPDFPageDocumentHelper pages(*pdf);
    pages.pushInheritedAttributesToPage();
    // Copies are collated into the file itself: some queues (PDF printers, some drivers) print
    // a job's copies option once.
    const std::vector<QPDFPageObjectHelper> originals = pages.getAllPages();
    for (int n = 1; n < copies; ++n) {
        for (QPDFPageObjectHelper page : originals)
            pages.addPage(page.shallowCopyPage(), false);
    }
    if (!(margin_pt > 0)) {
        pdf_steps::save_pdf(*pdf, target);
        return;
    }
    const auto num = [](double v) { return QUtil::double_to_string(v, 6); };
    for (QPDFPageObjectHelper& page : pages.getAllPages()) {
        const QSizeF size = pdf_steps::media_size(page);
        const QPointF origin = pdf_steps::media_origin(page);
        const double w = size.width() - 2 * margin_pt;
        const double h = size.height() - 2 * margin_pt;
        if (!(size.width() > 0) || !(size.height() > 0) || !(w > 0) || !(h > 0))
            continue;
        // Scaled to fit inside the margins and centred, as the painted road places a page.
        const double s = std::min(w / size.width(), h / size.height());
        const double tx = origin.x() + (size.width() - size.width() * s) / 2 - origin.x() * s;
        const double ty = origin.y() + (size.height() - size.height() * s) / 2 - origin.y() * s;
        page.addPageContents(pdf->newStream("q " + num(s) + " 0 0 " + num(s) + " " + num(tx) + " " + num(ty) + " cm\n"),
                             true);
        page.addPageContents(pdf->newStream("\nQ\n"), false);
    }
    pdf_steps::save_pdf(*pdf, target);
}

void spool_pdf(const QString& path, const QPrinter& printer, const QString& title, double margin_mm, bool fit)
{
#if defined(Q_OS_LINUX)
    const Cups& lib = cups();
    if (!lib.ok())
        throw std::runtime_error("libcups not available");
    QString file = path;
    QTemporaryDir scratch;
    const int copies = std::max(printer.copyCount(), 1);
    if (margin_mm > 0 || copies > 1) {
        if (!scratch.isValid())
            throw std::runtime_error("no temporary folder for the print copy");
        file = scratch.filePath(QStringLiteral("print.pdf"));
        write_print_copy(path, file, margin_mm > 0 ? margin_mm * 72.0 / 25.4 : 0.0, copies);
    }
    CupsOption* options = nullptr;
    int count = 0;
    const QByteArray media = media_name(printer.pageLayout().pageSize()).toUtf8();
    count = lib.add_option("media", media.constData(), count, &options);
    if (fit)
        count = lib.add_option("fit-to-page", "true", count, &options);
    const QByteArray name = printer.printerName().toUtf8();
    const QByteArray local = QFile::encodeName(file);
    const QByteArray job_title = title.toUtf8();
    const int job = lib.print_file(name.constData(), local.constData(), job_title.constData(), count, options);
    lib.free_options(count, options);
    if (job <= 0)
        throw std::runtime_error(std::string("cupsPrintFile: ") + (lib.last_error() ? lib.last_error() : "failed"));
    qCInfo(lcPdfPrint) << "job" << job << "sent to" << printer.printerName() << "media" << media << "copies" << copies;
#else
    Q_UNUSED(path);
    Q_UNUSED(printer);
    Q_UNUSED(title);
    Q_UNUSED(margin_mm);
    Q_UNUSED(fit);
    throw std::runtime_error("no spooler road on this system");
#endif
}

namespace {
Spooler& spooler_stand_in()
{
    static Spooler stand_in;
    return stand_in;
}
}  // namespace

void set_spooler_for_tests(Spooler spooler) { spooler_stand_in() = std::move(spooler); }

}  // namespace detail

Result print_pdf(const QString& path, QWidget* parent, const QString& title, const std::optional<QVariantMap>& given)
{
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
    const QString page_size = value_text(pref(settings, QStringLiteral("page_size"), QStringLiteral("a5")));
    const double margin_mm = to_num(pref(settings, QStringLiteral("margin_mm"), 0.0));
    detail::apply_page_size(printer, page_size);
    detail::apply_margin(printer, margin_mm);
    // A copy count that is no whole number leaves the printer's own.
    if (const std::optional<qint64> copies = print_settings::whole_number(pref(settings, QStringLiteral("copies"), 1)))
        printer.setCopyCount(static_cast<int>(std::clamp<qint64>(*copies, 1, 99)));

    const QSizeF first_page = document.pageCount() > 0 ? document.pagePointSize(0) : QSizeF();

    // A printer the system spools for gets the PDF itself: the sheet holds the document's own
    // text and lines at the printer's resolution. Printing to a file, or a system without the
    // spooler library, paints rendered pages instead.
    const auto send = [&]() -> std::optional<QString> {
        if (printer.outputFormat() == QPrinter::NativeFormat && detail::can_spool_pdf()) {
            try {
                const QSizeF paper = printer.pageLayout().pageSize().size(QPageSize::Point);
                const bool fit = std::fabs(paper.width() - first_page.width()) > 2
                                 || std::fabs(paper.height() - first_page.height()) > 2;
                if (const detail::Spooler& stand_in = detail::spooler_stand_in())
                    stand_in(path, printer, title, margin_mm, fit);
                else
                    detail::spool_pdf(path, printer, title, margin_mm, fit);
                return std::nullopt;
            } catch (const std::exception& e) {
                qCWarning(lcPdfPrint) << "the spooler refused" << path << ":" << e.what();
                return FAILED + SEND_FAILED;
            }
        }
        try {
            detail::paint_pages(document, printer);
            return std::nullopt;
        } catch (const std::exception& e) {
            qCWarning(lcPdfPrint) << "printing failed:" << e.what();
            return FAILED + user_error_text(e);
        }
    };

    // Handing the job over can take long (a slow or distant print server, a large copy to
    // write): it runs off the window's thread while a box says so, and the window keeps
    // painting. The printer and the document are left to the worker until it is done.
    const auto send_apart = [&]() -> std::optional<QString> {
        std::optional<QString> failure;
        run_in_background(parent, title, SENDING, [&] { failure = send(); });
        return failure;
    };

    if (truthy(settings.value(QStringLiteral("skip_dialog")))) {
        if (const auto failure = send_apart())
            return Result::failure(*failure);
        return Result::success(QStringLiteral("已发送到打印机（%1 份，不打对话框）").arg(printer.copyCount()));
    }

    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(title);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    const PaperChoice paper(&dialog, printer.pageLayout().pageSize());
    if (dialog.exec() != QDialog::Accepted)
        return Result::failure(CANCELLED);
    // The dialog loads the chosen printer's own defaults, paper included: unless the user picked
    // a paper there (which is then this print's), the preferred paper is put back, or an A5
    // bill comes out enlarged on A4.
    if (!paper.chosen())
        detail::apply_page_size(printer, page_size);
    else
        qCInfo(lcPdfPrint) << "paper picked in the print dialog:" << printer.pageLayout().pageSize().name();
    if (const auto failure = send_apart())
        return Result::failure(*failure);
    return Result::success(QStringLiteral("已发送到打印机"));
}

}  // namespace pdf_print
