// The seal preview of the contract road, on real PDFs rendered by PDFium: the first page shown by
// page scope, stepping (a page that fails to render leaves everything as it was), the width box in
// whole millimetres and the wheel, the seal kept on the paper, the result centre and width share,
// resetting, a missing seal picture and documents that cannot be shown.
#include <QDoubleSpinBox>
#include <QFile>
#include <QGraphicsSimpleTextItem>
#include <QGraphicsView>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QWheelEvent>
#include <QtTest>
#include <QtTest/qtestspontaneevent.h>

#include <cmath>
#include <memory>

#include "base/errors.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "text/text_util.h"
#include "ui/dialogs/company/seal_preview_dialog.h"
#include "ui/widgets/fields/wheel_guard.h"

using seal_layout::SealPlacement;

namespace {

// An A4 PDF (595 × 842 points as QPdfWriter writes it) of `pages` pages, each naming its number.
QString make_pdf(int pages, const QString& name = "doc.pdf")
{
    const QString path = vnk_test::make_temp_dir("pdf") + "/" + name;
    QPdfWriter writer(path);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        painter.drawText(QPointF(72, 72), QStringLiteral("Page %1").arg(i + 1));
    }
    painter.end();
    return path;
}

// A PDF whose page tree is empty.
QString make_empty_pdf()
{
    const QString path = vnk_test::make_temp_dir("pdf") + "/empty.pdf";
    QByteArray body = "%PDF-1.4\n";
    QList<int> offsets;
    auto object = [&](const QByteArray& text) {
        offsets << int(body.size());
        body += text;
    };
    object("1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n");
    object("2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n");
    const int xref = int(body.size());
    body += "xref\n0 3\n0000000000 65535 f \n";
    for (int o : offsets)
        body += QByteArray::number(o).rightJustified(10, '0') + " 00000 n \n";
    body += "trailer\n<< /Size 3 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(body);
    return path;
}

// A round red seal on a transparent square of `side` pixels.
QString make_seal(int w = 300, int h = 300)
{
    const QString path = vnk_test::make_temp_dir("seal") + "/seal.png";
    QImage seal(w, h, QImage::Format_ARGB32);
    seal.fill(Qt::transparent);
    QPainter p(&seal);
    p.setPen(QPen(QColor("#D9231D"), 12));
    p.drawEllipse(QRectF(8, 8, w - 16, h - 16));
    p.end();
    seal.save(path);
    return path;
}

SealPlacement placement_for(const QVariant& pages)
{
    SealPlacement s;
    s.pages = pages;
    return s;
}

// Turns the wheel by `delta` with the pointer over the middle of `w` (in a shown window), as the
// window system delivers it: to the window, which hands it to the widget under the pointer and
// on up its parents while none takes it.
void wheel_over(QWidget* w, QPoint delta)
{
    QWidget* top = w->window();
    const QPoint local = w->rect().center();
    QWheelEvent event(QPointF(w->mapTo(top, local)), QPointF(w->mapToGlobal(local)), QPoint(), delta, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // sendEvent() would mark the event as the program's own, which Qt hands to no parent.
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(top->windowHandle(), &event);
}

// The dialog shown as the active window, the wheel rule of the program installed.
void show_active(SealPreviewDialog& d)
{
    wheel_guard::install(qApp);
    d.show();
    QApplication::setActiveWindow(&d);
    QVERIFY(QTest::qWaitForWindowActive(&d));
}

QPointF centre_of(const SealItem* item)
{
    const auto [w, h] = item->size_on_scene();
    return item->pos() + QPointF(w / 2, h / 2);
}

bool close_to(double a, double b, double tolerance = 1e-6) { return std::abs(a - b) <= tolerance; }

}  // namespace

class TestSealPreviewDialog : public QObject {
    Q_OBJECT

    QString five_pages;
    QString seal;

private slots:
    void initTestCase()
    {
        five_pages = make_pdf(5);
        seal = make_seal();
    }

    void first_page_by_scope_data()
    {
        QTest::addColumn<QString>("pdf");
        QTest::addColumn<QVariant>("pages");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("prev");
        QTest::addColumn<bool>("next");
        QTest::newRow("signature page") << "five" << QVariant("last") << "第 5 / 5 页" << true << false;
        QTest::newRow("first page") << "five" << QVariant("first") << "第 1 / 5 页" << false << true;
        QTest::newRow("every page") << "five" << QVariant("all") << "第 1 / 5 页" << false << true;
        QTest::newRow("one page number") << "five" << QVariant(2) << "第 3 / 5 页" << true << true;
        QTest::newRow("page list outside the document") << "five" << QVariant(QVariantList{7, 9}) << "第 5 / 5 页"
                                                        << true << false;
        QTest::newRow("one-page document") << "one" << QVariant("last") << "第 1 / 1 页" << false << false;
    }
    void first_page_by_scope()
    {
        QFETCH(QString, pdf);
        QFETCH(QVariant, pages);
        QFETCH(QString, label);
        QFETCH(bool, prev);
        QFETCH(bool, next);
        SealPreviewDialog d(pdf == "five" ? five_pages : make_pdf(1), seal, placement_for(pages));
        QCOMPARE(d.windowTitle(), QStringLiteral("盖章定位"));
        QCOMPARE(d.page_label()->text(), label);
        QCOMPARE(d.prev_button()->isEnabled(), prev);
        QCOMPARE(d.next_button()->isEnabled(), next);
        // The page is drawn at 1.5 pixels per point, rounded up: 595 × 842 pt → 893 × 1263.
        QCOMPARE(d.view()->scene()->sceneRect(), QRectF(-24, -24, 893 + 48, 1263 + 48));
    }

    void stepping_through_pages()
    {
        SealPreviewDialog d(five_pages, seal, placement_for("first"));
        QTest::mouseClick(d.next_button(), Qt::LeftButton);
        QTest::mouseClick(d.next_button(), Qt::LeftButton);
        QCOMPARE(d.page_label()->text(), QStringLiteral("第 3 / 5 页"));
        QTest::mouseClick(d.prev_button(), Qt::LeftButton);
        QCOMPARE(d.page_index(), 1);
        // A drag and a width change stay on their page: any page shown starts from the placement again.
        const QPointF placed = d.seal_item()->pos();
        const double mm = d.width_spin()->value();
        d.seal_item()->setPos(100, 100);
        d.width_spin()->setValue(60);
        QTest::mouseClick(d.next_button(), Qt::LeftButton);
        QTest::mouseClick(d.prev_button(), Qt::LeftButton);
        QCOMPARE(d.seal_item()->pos(), placed);
        QCOMPARE(d.width_spin()->value(), mm);
    }

    void confirmed_on_another_page()
    {
        // A quotation stamped on its last page, with a place remembered there: on another page
        // the seal starts at its corner (the remembered place belongs to the last page), and
        // confirmed there, that page alone is the one stamped.
        SealPlacement given = placement_for("last");
        given.center = QPointF(0.3, 0.3);
        SealPreviewDialog d(make_pdf(2, "two.pdf"), seal, given);
        QCOMPARE(d.page_index(), 1);
        QCOMPARE(d.result_placement().pages, QVariant("last"));
        QVERIFY(close_to(d.result_placement().center->x(), 0.3, 1e-9));
        QTest::mouseClick(d.prev_button(), Qt::LeftButton);
        QCOMPARE(d.page_index(), 0);
        const auto corner = seal_layout::compute_seal_box(893 / 1.5, 1263 / 1.5, 300, 300, SealPlacement{});
        QVERIFY(close_to(d.seal_item()->pos().x(), corner.x * 1.5));
        d.seal_item()->setPos(200, 300);
        const SealPlacement on_first = d.result_placement();
        QCOMPARE(on_first.pages, QVariant(0));
        const auto [w, h] = d.seal_item()->size_on_scene();
        QVERIFY(close_to(on_first.center->x(), (200 + w / 2) / 893, 1e-9));
        QVERIFY(close_to(on_first.center->y(), (300 + h / 2) / 1263, 1e-9));
        // Back on the last page: the scope stamps it, with its remembered place.
        QTest::mouseClick(d.next_button(), Qt::LeftButton);
        QCOMPARE(d.result_placement().pages, QVariant("last"));
        QVERIFY(close_to(d.result_placement().center->x(), 0.3, 1e-9));
    }

    void failed_render_keeps_the_page()
    {
        const QString pdf = make_pdf(2, "vanishing.pdf");
        SealPreviewDialog d(pdf, seal, placement_for("first"));
        const SealItem* shown_seal = d.seal_item();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("page step failed"));
        QFile::remove(pdf);
        QFile junk(pdf);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a pdf any more");
        junk.close();
        ScriptedPrompt prompt;
        QTest::mouseClick(d.next_button(), Qt::LeftButton);
        QCOMPARE(d.page_index(), 0);
        QCOMPARE(d.page_label()->text(), QStringLiteral("第 1 / 2 页"));
        QVERIFY(!d.prev_button()->isEnabled() && d.next_button()->isEnabled());
        QCOMPARE(d.seal_item(), shown_seal);
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked()[0].title, QStringLiteral("翻页失败"));
        QVERIFY(prompt.asked()[0].text.startsWith(QStringLiteral("这一页没能显示：")));
    }

    void documents_that_cannot_be_shown_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("no pages") << "empty" << "PDF 没有可用页面";
        QTest::newRow("not a pdf") << "junk" << "无法读取PDF文件，文件可能已损坏：junk.pdf";
        QTest::newRow("missing") << "missing" << "找不到PDF文件：missing.pdf";
    }
    void documents_that_cannot_be_shown()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QString pdf;
        if (kind == "empty") {
            pdf = make_empty_pdf();
        } else {
            pdf = vnk_test::make_temp_dir("pdf") + "/" + kind + ".pdf";
            if (kind == "junk") {
                QFile f(pdf);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("%PDF-1.4 broken");
            }
        }
        try {
            SealPreviewDialog d(pdf, seal, SealPlacement{});
            QFAIL("the dialog was built");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), message);
        }
    }

    void width_box_and_wheel()
    {
        SealPreviewDialog d(five_pages, seal, SealPlacement{});
        show_active(d);
        // One fifth of 595.33 pt is 42.0 mm; the box shows whole millimetres.
        QCOMPARE(d.width_spin()->value(), 42.0);
        QCOMPARE(d.width_spin()->decimals(), 0);
        QCOMPARE(d.width_spin()->suffix(), QStringLiteral(" mm"));
        QCOMPARE(d.width_spin()->value(), round_half_even(d._current_width_mm()));
        d.width_spin()->setValue(50);
        const QPointF centre = centre_of(d.seal_item());
        // A notch up over the page: one millimetre more, about the centre. The fitted view has
        // nothing to scroll, so the wheel goes on to the dialog.
        wheel_over(d.view()->viewport(), QPoint(0, 120));
        QCOMPARE(d.width_spin()->value(), 51.0);
        QVERIFY(close_to(d._current_width_mm(), 51.0, 1e-9));
        QVERIFY(close_to(centre_of(d.seal_item()).x(), centre.x()) && close_to(centre_of(d.seal_item()).y(), centre.y()));
        wheel_over(d.view()->viewport(), QPoint(0, -15));   // however small the step, one millimetre
        QCOMPARE(d.width_spin()->value(), 50.0);
        // Sideways does nothing; at the limit a further notch does nothing.
        wheel_over(d.view()->viewport(), QPoint(120, 0));
        QCOMPARE(d.width_spin()->value(), 50.0);
        d.width_spin()->setValue(120);
        const double at_limit = d.seal_item()->scale();
        wheel_over(d.view()->viewport(), QPoint(0, 120));
        QCOMPARE(d.width_spin()->value(), 120.0);
        QCOMPARE(d.seal_item()->scale(), at_limit);
    }

    // A notch over each of the dialog's widgets: the seal grows only over the page, or in the
    // width box the user went into (its own step, taken once); over the width box without the
    // focus, the buttons, the page number or the tip nothing changes.
    void wheel_over_the_widgets_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<double>("after");
        QTest::newRow("the page") << "page" << 43.0;
        QTest::newRow("the seal on the page") << "seal" << 43.0;
        QTest::newRow("印章宽 without the focus") << "width" << 42.0;
        QTest::newRow("印章宽 gone into with Tab") << "width focused" << 43.0;
        QTest::newRow("the page number") << "page label" << 42.0;
        QTest::newRow("上一页") << "previous" << 42.0;
        QTest::newRow("重置位置") << "reset" << 42.0;
        QTest::newRow("the tip above the page") << "tip" << 42.0;
        QTest::newRow("the margin of the window") << "window" << 42.0;
    }
    void wheel_over_the_widgets()
    {
        QFETCH(QString, target);
        QFETCH(double, after);
        SealPreviewDialog d(five_pages, seal, SealPlacement{});
        show_active(d);
        QCOMPARE(d.width_spin()->value(), 42.0);
        const double before = d._current_width_mm();
        QWidget* over = nullptr;
        if (target == "page" || target == "seal") {
            over = d.view()->viewport();
        } else if (target == "width" || target == "width focused") {
            over = d.width_spin();
        } else if (target == "page label") {
            over = d.page_label();
        } else if (target == "previous") {
            over = d.prev_button();
        } else if (target == "reset") {
            over = d.reset_button();
        } else if (target == "tip") {
            for (QLabel* label : d.findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("拖动印章")))
                    over = label;
        } else {
            over = &d;
        }
        QVERIFY(over);
        d.view()->setFocus(Qt::OtherFocusReason);
        if (target == "width focused")
            d.width_spin()->setFocus(Qt::TabFocusReason);
        if (target == "seal") {
            // The pointer right over the seal picture.
            const QPointF middle = d.seal_item()->sceneBoundingRect().center();
            const QPoint at = d.view()->mapFromScene(middle);
            QWheelEvent event(QPointF(d.view()->viewport()->mapTo(&d, at)), QPointF(d.view()->viewport()->mapToGlobal(at)),
                              QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QSpontaneKeyEvent::setSpontaneous(&event);
            qApp->notify(d.windowHandle(), &event);
        } else if (target == "window") {
            QWheelEvent event(QPointF(4, 4), QPointF(d.mapToGlobal(QPoint(4, 4))), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QSpontaneKeyEvent::setSpontaneous(&event);
            qApp->notify(d.windowHandle(), &event);
        } else {
            wheel_over(over, QPoint(0, 120));
        }
        QCOMPARE(d.width_spin()->value(), after);
        QVERIFY(close_to(d._current_width_mm(), after == 42.0 ? before : after, 1e-9));
        if (target == "page")
            QVERIFY(vnk_test::save_gallery(&d, QStringLiteral("seal_preview")));
    }

    void seal_stays_on_the_paper()
    {
        SealPreviewDialog d(five_pages, seal, SealPlacement{});
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        SealItem* item = d.seal_item();
        const auto [w, h] = item->size_on_scene();
        // Dragged with the mouse far past the bottom-right corner: it stops at the paper's edges.
        QGraphicsView* view = d.view();
        const QPoint grab = view->mapFromScene(centre_of(item));
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, grab);
        QTest::mouseMove(view->viewport(), grab + QPoint(40, 40));
        QTest::mouseMove(view->viewport(), view->viewport()->rect().bottomRight() - QPoint(2, 2));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, view->viewport()->rect().bottomRight() - QPoint(2, 2));
        QVERIFY(close_to(item->pos().x(), 893 - w));
        QVERIFY(close_to(item->pos().y(), 1263 - h));
        // Growing at the edge keeps it on the paper; its centre moves inwards.
        const QPointF before = centre_of(item);
        d.width_spin()->setValue(d.width_spin()->value() + 20);
        const auto [w2, h2] = item->size_on_scene();
        QVERIFY(close_to(item->pos().x(), 893 - w2) && close_to(item->pos().y(), 1263 - h2));
        QVERIFY(centre_of(item).x() < before.x() && centre_of(item).y() < before.y());
        // Past the top-left corner.
        item->setPos(-500, -500);
        QCOMPARE(item->pos(), QPointF(0, 0));
    }

    void result_of_a_placement()
    {
        SealPlacement given;
        given.center = QPointF(0.5, 0.5);
        given.pages = "all";
        given.gutter = true;
        given.text = QStringLiteral("合同专用章");
        given.margin_x_pt = 500;   // out of range: the dialog works on the normalised placement
        const SealPlacement kept = given;
        SealPreviewDialog d(five_pages, seal, given);
        // A seal centred on the page is centred in the result, whatever the window's size.
        for (const QSize size : {QSize(720, 880), QSize(1400, 500), QSize(500, 1200)}) {
            d.resize(size);
            QCoreApplication::processEvents();
            const SealPlacement r = d.result_placement();
            QVERIFY(close_to(r.center->x(), 0.5, 1e-9) && close_to(r.center->y(), 0.5, 1e-9));
            QVERIFY(close_to(r.width_ratio, 0.2, 1e-9));
            QCOMPARE(r.pages, QVariant("all"));
            QVERIFY(r.gutter);
            QCOMPARE(r.text, std::optional<QString>("合同专用章"));
            QCOMPARE(r.margin_x_pt, 300.0);
        }
        // A width typed below the smallest share shows as typed; the result holds the limit.
        d.width_spin()->setValue(10);
        QVERIFY(d._current_width_ratio() < seal_layout::MIN_WIDTH_RATIO);
        QCOMPARE(d.result_placement().width_ratio, seal_layout::MIN_WIDTH_RATIO);
        QVERIFY(d.result_placement() == d.result_placement().normalized());
        QVERIFY(given == kept);   // the caller's placement is never changed
    }

    // The page is drawn large enough to aim at: at least 60 % of the screen's height, the
    // whole dialog on the screen, and again after the dialog is made smaller and larger.
    void page_drawn_large_on_the_screen()
    {
        SealPreviewDialog d(five_pages, seal, SealPlacement());
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QRect screen = d.screen()->availableGeometry();
        const auto page_height = [&d] {
            return d.view()->mapFromScene(QRectF(0, 0, 893, 1263)).boundingRect().height();
        };
        QVERIFY(d.height() <= screen.height());
        QVERIFY(d.width() <= screen.width());
        QTRY_VERIFY2(page_height() >= 0.6 * screen.height(),
                     qPrintable(QStringLiteral("%1 of %2").arg(page_height()).arg(screen.height())));
        const QSize full = d.size();
        d.resize(full / 2);
        QTRY_VERIFY(page_height() < 0.6 * screen.height());
        d.resize(full);
        QTRY_VERIFY(page_height() >= 0.6 * screen.height());
    }

    void reset_goes_back_to_the_corner()
    {
        SealPlacement given;
        given.center = QPointF(0.3, 0.3);
        SealPreviewDialog d(five_pages, seal, given);
        d.seal_item()->setPos(10, 10);
        QTest::mouseClick(d.reset_button(), Qt::LeftButton);
        QVERIFY(!d.working_placement().center);
        // Bottom-right with 80 pt margins on the 595.33 × 842 pt page.
        const auto box = seal_layout::compute_seal_box(893 / 1.5, 1263 / 1.5, 300, 300, SealPlacement{});
        QVERIFY(close_to(d.seal_item()->pos().x(), box.x * 1.5));
        QVERIFY(close_to(d.seal_item()->pos().y(), (1263 / 1.5 - box.y - box.h) * 1.5));
        // The result still carries a centre: that of the new position.
        const SealPlacement r = d.result_placement();
        QVERIFY(r.center);
        QVERIFY(close_to(r.center->x(), (box.x + box.w / 2) / (893 / 1.5), 1e-9));
        QVERIFY(close_to(r.center->y(), 1 - (box.y + box.h / 2) / (1263 / 1.5), 1e-9));
        // Later pages are placed without the centre too.
        QTest::mouseClick(d.prev_button(), Qt::LeftButton);
        QVERIFY(close_to(d.seal_item()->pos().x(), box.x * 1.5));
    }

    void missing_seal_picture()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("seal picture not shown"));
        SealPreviewDialog d(five_pages, vnk_test::temp_root() + "/no-such-seal.png", SealPlacement{});
        QCOMPARE(d.seal_item()->size_on_scene(), std::make_pair(0.0, 0.0));
        QCOMPARE(d.width_spin()->value(), 10.0);
        d.width_spin()->setValue(30);   // moves nothing
        QCOMPARE(d.seal_item()->scale(), 1.0);
        const SealPlacement r = d.result_placement();
        QCOMPARE(r.width_ratio, seal_layout::MIN_WIDTH_RATIO);
        // The square box of a 1 × 1 picture: its top-left corner.
        const auto box = seal_layout::compute_seal_box(893 / 1.5, 1263 / 1.5, 1, 1, SealPlacement{});
        QVERIFY(close_to(r.center->x(), box.x / (893 / 1.5), 1e-9));
        QVERIFY(close_to(r.center->y(), 1 - (box.y + box.h) / (1263 / 1.5), 1e-9));
    }

    void confirm_and_cancel()
    {
        SealPreviewDialog d(five_pages, seal, SealPlacement{});
        d.open();
        QTest::keyClick(&d, Qt::Key_Return);   // "确认盖章" is the default button
        QCOMPARE(d.result(), int(QDialog::Accepted));
        SealPreviewDialog c(five_pages, seal, SealPlacement{});
        c.open();
        QTest::keyClick(&c, Qt::Key_Escape);
        QCOMPARE(c.result(), int(QDialog::Rejected));
    }

    // The caption the placement carries shows where the stamp will print it: off the page's
    // text (here a printed band across its classic place above the seal, so below the seal),
    // and back above the seal once the seal is dragged onto blank paper.
    void caption_follows_the_seal()
    {
        const QString path = vnk_test::make_temp_dir("pdf") + "/band.pdf";
        {
            QPdfWriter writer(path);
            writer.setPageSize(QPageSize(QPageSize::A4));
            writer.setResolution(72);
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            QPainter painter(&writer);
            painter.fillRect(QRectF(0, 842 - 235, 595, 25), Qt::black);   // 210 to 235 pt above the bottom
        }
        SealPlacement placement;
        placement.text = QStringLiteral("报价方签章处");
        SealPreviewDialog dialog(path, seal, placement);
        QGraphicsSimpleTextItem* caption = dialog.caption_item();
        QVERIFY(caption);
        const double scale = SealPreviewDialog::RENDER_SCALE;
        const QRectF band(0, (842 - 235) * scale, 595 * scale, 25 * scale);
        const auto seal_rect = [&] {
            const auto [w, h] = dialog.seal_item()->size_on_scene();
            return QRectF(dialog.seal_item()->pos(), QSizeF(w, h));
        };
        QRectF shown = caption->sceneBoundingRect();
        QVERIFY2(!shown.intersects(band), qPrintable(QStringLiteral("%1").arg(shown.y())));
        QVERIFY(shown.top() >= seal_rect().bottom());
        QCOMPARE(caption->zValue() < dialog.seal_item()->zValue(), true);

        // Dragged up onto blank paper: 20 pt above the seal again.
        dialog.seal_item()->setPos(150 * scale, 300 * scale);
        shown = caption->sceneBoundingRect();
        QVERIFY(shown.bottom() <= seal_rect().top());
        QVERIFY(std::abs(shown.center().x() - seal_rect().center().x()) < 2 * scale);

        // No caption without text.
        SealPreviewDialog plain(path, seal, SealPlacement());
        QVERIFY(!plain.caption_item());
    }
};

VNK_WIDGET_TEST_MAIN(TestSealPreviewDialog)
#include "tst_seal_preview_dialog.moc"
