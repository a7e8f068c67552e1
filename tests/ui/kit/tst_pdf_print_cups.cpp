#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>


#include "documents/print_settings.h"
#include "pdf/drawing/bill_renderer.h"
#include "platform/runtime_paths.h"
#include "records/bill.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/external_readers.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/private_cups.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/settings/print_settings_dialog.h"
#include "ui/kit/pdf_print.h"

namespace {

// Answers the next modal dialog (the system print dialog) once it is up.
void answer_next_dialog(bool accept, QString* title = nullptr)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, accept, title] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        if (title)
            *title = dialog->windowTitle();
        accept ? dialog->accept() : dialog->reject();
    });
    timer->start();
}

// Picks the paper `size` in the properties of the next system print dialog, as a user does
// (the dialog's "属性" button, the paper list, "确定"), then prints; `seen` gets the paper the
// properties showed when they opened.
void choose_paper_in_next_dialog(const QString& size, QString* seen)
{
    auto* timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, size, seen] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        QPushButton* properties = dialog->findChild<QPushButton*>(QStringLiteral("properties"));
        QVERIFY(properties);
        QTimer::singleShot(0, [dialog, size, seen] {
            auto* sheet = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            QVERIFY(sheet && sheet != dialog);
            auto* paper = sheet->findChild<QComboBox*>(QStringLiteral("pageSizeCombo"));
            QVERIFY(paper);
            *seen = paper->currentText();
            const int index = paper->findText(size, Qt::MatchStartsWith);
            QVERIFY2(index >= 0, qPrintable(size));
            // With the keys, as a user moves through the list.
            for (int guard = 0; paper->currentIndex() != index && guard < 500; ++guard)
                QTest::keyClick(paper, paper->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
            QCOMPARE(paper->currentIndex(), index);
            sheet->accept();
            QTimer::singleShot(0, dialog, &QDialog::accept);
        });
        properties->click();
    });
    timer->start();
}

Bill three_line_bill()
{
    Bill::Args args;
    args.number = QStringLiteral("KD20261114-001");
    args.bill_date = QStringLiteral("2026-11-14");
    args.customer_name = QStringLiteral("五金店");
    for (int i = 1; i <= 3; ++i) {
        ContractItem item;
        item.name = QStringLiteral("扳手%1").arg(i);
        item.price = 12.5;
        item.quantity = i;
        args.items << item;
    }
    return Bill(args);
}

// What arrived at the queue is the A5 bill drawn as the bill is: A5 paper, and its text as
// text (fonts, no picture of the page). This queue's PDF writer passes jobs through PostScript,
// which keeps the glyphs but drops their Unicode map, so the words are compared by their shape:
// every line of the bill's text is there, in the same places.
void check_arrived_bill(const vnk_test::PrivateCups& cups, const QString& arrived, const QString& original)
{
    // What the program handed to the print server is a PDF whose text reads back: every line
    // of the bill and its total.
    const QString sent = cups.submitted_document(arrived);
    QVERIFY2(!sent.isEmpty(), "the submitted job was not kept");
    const QSizeF sent_size = vnk_test::pdf_page_size(sent, 0);
    QVERIFY2(std::fabs(sent_size.width() - 419.53) < 0.01 && std::fabs(sent_size.height() - 595.28) < 0.01,
             qPrintable(QStringLiteral("%1 x %2").arg(sent_size.width()).arg(sent_size.height())));
    const QString sent_text = vnk_test::pdf_text(sent, 1);
    for (const QString& word : {QStringLiteral("KD20261114-001"), QStringLiteral("扳手1"), QStringLiteral("扳手2"),
                                QStringLiteral("扳手3"), QStringLiteral("75.00")})
        QVERIFY2(sent_text.contains(word), qPrintable(word + QStringLiteral(" not in: ") + sent_text));

    const QSizeF size = vnk_test::pdf_page_size(arrived, 0);
    // A5 is 419.53 × 595.28 pt; the queue's PDF writer rounds it to whole points.
    QVERIFY2(std::fabs(size.width() - 419.53) < 1.5 && std::fabs(size.height() - 595.28) < 1.5,
             qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
    QVERIFY2(vnk_test::pdf_images(arrived, 0).isEmpty(), qPrintable(vnk_test::pdf_images(arrived, 0).join(", ")));
    QString fonts;
    QVERIFY(vnk_test::run_program(QStringLiteral("pdffonts"), {arrived}, 60000, &fonts));
    QVERIFY2(fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size() > 2, qPrintable(fonts));
    // Glyph for glyph: as many characters of text on the page as the bill itself has (its
    // lines and total included); a picture of the page would have none.
    const auto glyphs = [](const QString& pdf) {
        return vnk_test::without_space(vnk_test::pdf_text(pdf, 1)).size();
    };
    // (One glyph may be written as a drawing: the queue's writer treats a lone symbol so.)
    QVERIFY2(std::abs(glyphs(arrived) - glyphs(original)) <= 2,
             qPrintable(QStringLiteral("%1 vs %2").arg(glyphs(arrived)).arg(glyphs(original))));
}

}  // namespace

class TestPdfPrintCups : public QObject {
    Q_OBJECT

    std::unique_ptr<vnk_test::PrivateCups> cups_;
    QString bill_pdf_;

private slots:
    void initTestCase()
    {
        cups_ = std::make_unique<vnk_test::PrivateCups>();
        if (!cups_->running())
            QSKIP(qPrintable(cups_->why_not()));
        QVERIFY2(cups_->add_pdf_queue(QStringLiteral("pdfq"), true), qPrintable(cups_->why_not()));
        QVERIFY2(cups_->add_pdf_queue(QStringLiteral("second")), qPrintable(cups_->why_not()));
        vnk_test::prepare_document_environment();
        bill_pdf_ = bill_renderer::render_bill_pdf(three_line_bill(), {},
                                                   vnk_test::make_temp_dir(QStringLiteral("bill")) + QStringLiteral("/b.pdf"));
    }
    void cleanupTestCase()
    {
        set_resource_base_dir_for_tests(std::nullopt);
        cups_.reset();
    }

    void printers_are_listed_and_resolved()
    {
        QVERIFY(pdf_print::has_printer());
        QCOMPARE(pdf_print::detail::resolve_printer(QStringLiteral("second")), QStringLiteral("second"));
        // A name that is gone, or differs in letter case, falls back to the default printer.
        QCOMPARE(pdf_print::detail::resolve_printer(QStringLiteral("Second")), QStringLiteral("pdfq"));
        QCOMPARE(pdf_print::detail::resolve_printer(QStringLiteral("Office-HP")), QStringLiteral("pdfq"));
        QCOMPARE(pdf_print::detail::resolve_printer(QString()), QStringLiteral("pdfq"));
    }

    void paper_is_chosen_only_when_offered_data()
    {
        QTest::addColumn<QString>("page_size");
        QTest::addColumn<bool>("a5");
        QTest::newRow("a5") << "a5" << true;
        QTest::newRow("upper case") << "A5" << false;
        QTest::newRow("auto") << "auto" << false;
        QTest::newRow("a3") << "a3" << false;
    }
    void paper_is_chosen_only_when_offered()
    {
        QFETCH(QString, page_size);
        QFETCH(bool, a5);
        QPrinter printer(QPrinter::HighResolution);
        printer.setPrinterName(QStringLiteral("pdfq"));
        const QPageSize own = printer.pageLayout().pageSize();
        QVERIFY(own.id() != QPageSize::A5);
        pdf_print::detail::apply_page_size(printer, page_size);
        QCOMPARE(printer.pageLayout().pageSize().id(), a5 ? QPageSize::A5 : own.id());
    }

    // Straight to the printer: the A5 bill arrives as one A5 page with its content where it
    // was, and a margin moves the content in by the margin once.
    void prints_without_the_dialog()
    {
        const QStringList before = cups_->outputs();
        const Result r = pdf_print::print_pdf(bill_pdf_, nullptr, QStringLiteral("打印单据"),
                                              QVariantMap{{"printer", "pdfq"}, {"page_size", "a5"}, {"copies", 2.9},
                                                          {"margin_mm", 10.0}, {"skip_dialog", true}});
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("已发送到打印机（2 份，不打对话框）"));
        const QString arrived = cups_->wait_for_output(before);
        QVERIFY2(!arrived.isEmpty(), "no job arrived");
        // 2.9 copies are two: the one-page bill arrives twice.
        QCOMPARE(vnk_test::pdf_page_count(arrived), 2);
        const QSizeF size = vnk_test::media_sizes(arrived).value(0);
        QVERIFY2(std::fabs(size.width() - 420) < 1.5 && std::fabs(size.height() - 595) < 1.5,
                 qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
        // The bill's frame starts at its margin of 26 pt, scaled into the area inside 10 mm.
        const QRectF original = vnk_test::ink_box(bill_pdf_, 0, 100);
        const QRectF printed = vnk_test::ink_box(arrived, 0, 100);
        const double margin = 10 * 72 / 25.4;
        const double k = (a5_kit::PAGE_W - 2 * margin) / a5_kit::PAGE_W;
        QVERIFY2(std::fabs(printed.left() - (margin + original.left() * k)) < 2.0,
                 qPrintable(QStringLiteral("%1 vs %2").arg(printed.left()).arg(margin + original.left() * k)));
        QVERIFY2(std::fabs(printed.width() - original.width() * k) < 2.5,
                 qPrintable(QStringLiteral("%1 vs %2").arg(printed.width()).arg(original.width() * k)));
        check_arrived_bill(*cups_, arrived, bill_pdf_);
        // Kept to look at beside the other pictures of the build.
        QDir().mkpath(QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery"));
        QFile::remove(QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery/printed-bill.pdf"));
        QFile::copy(arrived, QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery/printed-bill.pdf"));
    }

    // With the dialog: cancelling prints nothing, accepting prints; copies read back.
    void prints_after_the_dialog()
    {
        const QVariantMap prefs{{"printer", "second"}, {"page_size", "a5"}, {"copies", 2}};
        const int jobs = cups_->completed_jobs();
        QString title;
        answer_next_dialog(false, &title);
        Result r = pdf_print::print_pdf(bill_pdf_, nullptr, QStringLiteral("打印销售单"), prefs);
        QCOMPARE(r.ok, false);
        QCOMPARE(r.message, QStringLiteral("已取消打印"));
        QCOMPARE(title, QStringLiteral("打印销售单"));

        const QStringList before = cups_->outputs();
        answer_next_dialog(true);
        r = pdf_print::print_pdf(bill_pdf_, nullptr, QStringLiteral("打印销售单"), prefs);
        QVERIFY2(r.ok, qPrintable(r.message));
        QCOMPARE(r.message, QStringLiteral("已发送到打印机"));
        const QString arrived = cups_->wait_for_output(before);
        QVERIFY2(!arrived.isEmpty(), "no job arrived");
        // Two copies of the one-page bill, on A5 as the preferences say, whatever paper the
        // dialog loaded for the printer.
        QCOMPARE(vnk_test::pdf_page_count(arrived), 2);
        check_arrived_bill(*cups_, arrived, bill_pdf_);
        QCOMPARE(cups_->completed_jobs(), jobs + 1);   // the cancelled print sent no job
    }

    // A paper picked in the system print dialog applies to that print; the preferences stay.
    void paper_chosen_in_the_dialog_applies()
    {
        const QVariantMap prefs{{"printer", "second"}, {"page_size", "a5"}, {"copies", 1}};
        const QStringList before = cups_->outputs();
        QString seen;
        choose_paper_in_next_dialog(QStringLiteral("A4"), &seen);
        const Result r = pdf_print::print_pdf(bill_pdf_, nullptr, QStringLiteral("打印销售单"), prefs);
        QVERIFY2(r.ok, qPrintable(r.message));
        QVERIFY2(seen.startsWith(QStringLiteral("A5")), qPrintable(seen));   // the dialog opened on the preference
        const QString arrived = cups_->wait_for_output(before);
        QVERIFY2(!arrived.isEmpty(), "no job arrived");
        const QList<QSizeF> sizes = vnk_test::media_sizes(arrived);
        QVERIFY(!sizes.isEmpty());
        QCOMPARE(sizes.first().toSize(), QSize(595, 842));
    }

    // The job is handed over off the window's thread behind a box that says so: with a print
    // server that takes the job only once the window has answered, the job arrives (or the
    // queue's refusal comes back in Chinese).
    void sent_while_the_window_answers_data()
    {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<bool>("refused");
        QTest::newRow("taken") << "pdfq" << false;
        QTest::newRow("refused by the queue") << "second" << true;
    }
    void sent_while_the_window_answers()
    {
        QFETCH(QString, queue);
        QFETCH(bool, refused);
        ScriptedPrompt prompt;
        vnk_test::ExpectedWarnings expected({QStringLiteral("the spooler refused")});
        if (refused)
            QVERIFY(cups_->run_tool(QStringLiteral("cupsreject"), {queue}));
        const auto restore = qScopeGuard([&] { cups_->run_tool(QStringLiteral("cupsaccept"), {queue}); });
        vnk_test::SlowPrintServer server;
        const QStringList before = cups_->outputs();
        const int jobs = cups_->completed_jobs();
        Result r = Result::failure(QString());
        QVERIFY(vnk_test::answering(
            [&] {
                r = pdf_print::print_pdf(bill_pdf_, nullptr, QStringLiteral("打印单据"),
                                         QVariantMap{{"printer", queue}, {"page_size", "a5"}, {"skip_dialog", true}});
            },
            [&] { server.let_through(); }));
        QVERIFY(server.sent_off_the_window_thread());
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(prompt.asked().first().kind, QStringLiteral("progress"));
        QCOMPARE(prompt.asked().first().title, QStringLiteral("打印单据"));
        QCOMPARE(prompt.asked().first().text, QStringLiteral("正在发送到打印机，请稍候…"));
        if (refused) {
            QCOMPARE(r.ok, false);
            QCOMPARE(r.message, QStringLiteral("打印失败：打印机没有接收这份文件，请检查打印机是否在线"));
            QCOMPARE(cups_->completed_jobs(), jobs);
            QCOMPARE(expected.count(QStringLiteral("the spooler refused")), 1);
        } else {
            QVERIFY2(r.ok, qPrintable(r.message));
            QCOMPARE(r.message, QStringLiteral("已发送到打印机（1 份，不打对话框）"));
            const QString arrived = cups_->wait_for_output(before);
            QVERIFY2(!arrived.isEmpty(), "no job arrived");
            check_arrived_bill(*cups_, arrived, bill_pdf_);
        }
        QCOMPARE(prompt.unexpected, 0);
    }

    void missing_and_empty_files()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot load .*b\\.pdf\\.gone")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot load .*junk\\.pdf")));
        Result r = pdf_print::print_pdf(bill_pdf_ + QStringLiteral(".gone"), nullptr, QStringLiteral("打印单据"), QVariantMap());
        QCOMPARE(r.message, QStringLiteral("PDF 读取失败，文件可能已被移动或删除"));
        const QString junk = vnk_test::make_temp_dir(QStringLiteral("junk")) + QStringLiteral("/junk.pdf");
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("%PDF-1.4 nothing here");
        f.close();
        r = pdf_print::print_pdf(junk, nullptr, QStringLiteral("打印单据"), QVariantMap());
        QCOMPARE(r.message, QStringLiteral("PDF 读取失败，文件可能已被移动或删除"));
        // A file that needs a password.
        const QString locked = junk + QStringLiteral(".locked.pdf");
        QString out;
        QVERIFY2(vnk_test::run_program(QStringLiteral("qpdf"), {QStringLiteral("--encrypt"), QStringLiteral("u"),
                                                                QStringLiteral("o"), QStringLiteral("256"),
                                                                QStringLiteral("--"), bill_pdf_, locked},
                                       60000, &out),
                 qPrintable(out));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^cannot load .*locked\\.pdf")));
        r = pdf_print::print_pdf(locked, nullptr, QStringLiteral("打印单据"), QVariantMap());
        QCOMPARE(r.message, QStringLiteral("PDF 读取失败，文件可能已被移动或删除"));
    }

    // The preferences dialog lists the system's printers after "系统默认打印机".
    void dialog_lists_printers()
    {
        print_settings::save({{QStringLiteral("printer"), QStringLiteral("second")}});
        PrintSettingsDialog dialog;
        QVERIFY(dialog.printer_combo->isEnabled());
        QStringList items;
        for (int i = 0; i < dialog.printer_combo->count(); ++i)
            items << dialog.printer_combo->itemText(i);
        QVERIFY(items.startsWith(QStringLiteral("系统默认打印机")));
        QVERIFY(items.contains(QStringLiteral("pdfq")) && items.contains(QStringLiteral("second")));
        QCOMPARE(dialog.printer_combo->currentText(), QStringLiteral("second"));
        QCOMPARE(dialog.printer_hint->text(), QString());
        QCOMPARE(dialog.values().value(QStringLiteral("printer")).toString(), QStringLiteral("second"));
    }
};

VNK_WIDGET_TEST_MAIN(TestPdfPrintCups)
#include "tst_pdf_print_cups.moc"
