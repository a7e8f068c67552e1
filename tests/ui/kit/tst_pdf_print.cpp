#include <QDesktopServices>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QPrinter>
#include <QtTest>

#include "documents/print_settings.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"
#include "support_ui/widget_test_main.h"
#include "ui/kit/pdf_print.h"

namespace {

// A5 pages (in whole points), each with a black frame near its edge.
QString framed_pdf(const QString& dir, int pages = 1)
{
    return vnk_test::make_pdf(dir + QStringLiteral("/framed.pdf"), QList<QSizeF>(pages, QSizeF(420, 595)));
}

// Where the ink of a page starts, in millimetres from the sheet's top-left corner.
QPointF ink_start_mm(const QString& pdf, int page)
{
    const QRectF box = vnk_test::ink_box(pdf, page, 100, 128);
    return box.topLeft() * 25.4 / 72;
}

// Records what the desktop is asked to open.
class Opener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

}  // namespace

class TestPdfPrint : public QObject {
    Q_OBJECT

    QString dir_;

private slots:
    void initTestCase()
    {
        // No print server: this machine's own (if any) must not lend its printers to the test.
        vnk_test::prepare_document_environment();
        dir_ = vnk_test::make_temp_dir(QStringLiteral("print"));
        qputenv("CUPS_SERVER", (dir_ + QStringLiteral("/no-server.sock")).toUtf8());
    }

    // Without a printer nothing is read or printed; the printer message comes first.
    void no_printer()
    {
        QVERIFY(!pdf_print::has_printer());
        const QString pdf = framed_pdf(dir_);
        for (const QString& path : {pdf, dir_ + QStringLiteral("/missing.pdf")}) {
            for (const std::optional<QVariantMap>& settings : {std::optional<QVariantMap>(), std::optional<QVariantMap>(QVariantMap())}) {
                const Result r = pdf_print::print_pdf(path, nullptr, QStringLiteral("打印单据"), settings);
                QVERIFY(!r.ok);
                QCOMPARE(r.message, QStringLiteral("没有找到可用打印机，请先在系统里添加打印机"));
            }
        }
        QCOMPARE(pdf_print::detail::resolve_printer(QStringLiteral("Office")), QString());
    }

    void cap_data()
    {
        QTest::addColumn<QSize>("in");
        QTest::addColumn<QSize>("out");
        QTest::newRow("within") << QSize(2600, 100) << QSize(2600, 100);
        QTest::newRow("A5 at 600 dpi") << QSize(3496, 4960) << QSize(1832, 2600);
        QTest::newRow("long strip") << QSize(4158, 100) << QSize(2599, 62);
        QTest::newRow("thin never 0") << QSize(100000, 1) << QSize(2600, 1);
        QTest::newRow("small") << QSize(10, 20) << QSize(10, 20);
    }
    void cap()
    {
        QFETCH(QSize, in);
        QFETCH(QSize, out);
        QCOMPARE(pdf_print::detail::cap(in.width(), in.height()), out);
    }

    // The page is fitted into the printable area and centred there: with a 10 mm margin its frame
    // starts 10 mm from the sheet's left edge, not 20 (the area's offset is not added twice).
    void margins_apply_once_data()
    {
        QTest::addColumn<double>("margin");
        QTest::newRow("10 mm") << 10.0;
        QTest::newRow("25 mm") << 25.0;
    }
    void margins_apply_once()
    {
        QFETCH(double, margin);
        QPdfDocument source;
        QCOMPARE(source.load(framed_pdf(dir_, 3)), QPdfDocument::Error::None);
        const QString out = dir_ + QStringLiteral("/printed.pdf");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(out);
        printer.setPageSize(QPageSize(QPageSize::A5));
        pdf_print::detail::apply_margin(printer, margin);
        pdf_print::detail::paint_pages(source, printer);

        QCOMPARE(vnk_test::pdf_page_count(out), 3);
        const QPointF start = ink_start_mm(out, 2);
        // Fitted by width: 148 − 2 × margin wide, centred in the height; the frame's outer edge
        // lies 9 pt in (a 2 pt line 10 pt in).
        const double scale = (148 - 2 * margin) / 148;
        const double frame = 9 * 25.4 / 72 * scale;
        const double top = margin + ((210 - 2 * margin) - 210 * scale) / 2;
        QVERIFY2(std::fabs(start.x() - (margin + frame)) < 0.6, qPrintable(QString::number(start.x())));
        QVERIFY2(std::fabs(start.y() - (top + frame)) < 0.6, qPrintable(QString::number(start.y())));
    }

    void margin_and_paper_steps()
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        const QMarginsF before = printer.pageLayout().margins(QPageLayout::Millimeter);
        pdf_print::detail::apply_margin(printer, 0);
        pdf_print::detail::apply_margin(printer, -3);
        QCOMPARE(printer.pageLayout().margins(QPageLayout::Millimeter), before);
        pdf_print::detail::apply_margin(printer, 5);
        QCOMPARE(printer.pageLayout().margins(QPageLayout::Millimeter), QMarginsF(5, 5, 5, 5));
    }

    void canvas_that_cannot_open()
    {
        QPdfDocument source;
        QCOMPARE(source.load(framed_pdf(dir_)), QPdfDocument::Error::None);
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(dir_ + QStringLiteral("/no/such/folder/out.pdf"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(".*")));
        try {
            pdf_print::detail::paint_pages(source, printer);
            QFAIL("the printer canvas opened");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("无法初始化打印机画布"));
        }
    }

    // Opening goes to the desktop as a local-file address, whatever is at the path.
    void opening()
    {
        Opener opener;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
        const QString pdf = framed_pdf(dir_);
        QVERIFY(pdf_print::open_pdf(pdf));
        QVERIFY(pdf_print::open_pdf(dir_ + QStringLiteral("/gone.pdf")));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(opener.urls, (QList<QUrl>{QUrl::fromLocalFile(pdf), QUrl::fromLocalFile(dir_ + QStringLiteral("/gone.pdf"))}));
    }
};

VNK_WIDGET_TEST_MAIN(TestPdfPrint)
#include "tst_pdf_print.moc"
