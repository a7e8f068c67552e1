/*
 * Drives the print settings dialog with clicks and keys and compares what its widgets show, what
 * is stored under the print/ keys and what the toast says. A test stores preferences first where
 * it needs them, then builds the dialog, which takes them into its widgets; values() reads those
 * widgets back, and load() or stored() reads what a save left behind. Toasts live in a list
 * outside the test object, so they are dropped after each test. The machine must look as if it had
 * no printers before the first dialog is built, because the expected printer entry, hint and
 * tooltip rest on that.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

#include "documents/print_settings.h"
#include "settings/app_settings.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/settings/print_settings_dialog.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/toast.h"

namespace {

QPushButton* button(QWidget* root, const QString& text)
{
    for (QPushButton* b : root->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Each non-empty label overwrites the one before, so the result is the last non-empty label in
// findChildren() order; a toast with no such label gives an empty string.
QString toast_text(const Toast* toast)
{
    QString text;
    for (const QLabel* l : toast->findChildren<QLabel*>())
        if (!l->text().isEmpty())
            text = l->text();
    return text;
}

// Gives one entry per live toast, so comparing the result with a one-element list also proves that
// no second toast is up.
QStringList toast_texts()
{
    QStringList texts;
    for (const Toast* t : Toast::live())
        texts << toast_text(t);
    return texts;
}

// Reads the raw entry and goes past print_settings::load(). An absent key gives an invalid
// QVariant, whose toString() is empty, so a comparison with an empty string holds for a missing
// key as well as for an empty one.
QVariant stored(const QString& key) { return app_settings()->value(QStringLiteral("print/") + key); }

}  // namespace

class TestPrintSettingsDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // No print server: the machine has no printers for these tests.
        qputenv("CUPS_SERVER", (vnk_test::make_temp_dir(QStringLiteral("cups")) + QStringLiteral("/none.sock")).toUtf8());
        vnk_test::use_built_resources();
    }
    // Qt Test runs this before each test function and before each data row, so a row does not
    // start with the preferences the row before it saved.
    void init() { vnk_test::make_data_folder(); }
    void cleanup() { vnk_test::drop_toasts(); }

    void layout_without_printers()
    {
        PrintSettingsDialog dialog;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("打印设置"));
        QCOMPARE(dialog.minimumWidth(), 560);
        QCOMPARE(dialog.printer_combo->count(), 1);
        QCOMPARE(dialog.printer_combo->itemText(0), QStringLiteral("系统默认打印机"));
        QVERIFY(!dialog.printer_combo->isEnabled());
        QVERIFY(dialog.printer_combo->toolTip().startsWith(QStringLiteral("系统里没有检测到打印机，请先在")));
#ifndef Q_OS_WIN
        QVERIFY(!dialog.printer_combo->toolTip().contains(QStringLiteral("Windows")));
#endif
        QCOMPARE(dialog.printer_hint->text(), QStringLiteral("没有检测到打印机"));
        // Caption and stored key are joined into one string, so a swapped pair, a changed order or
        // an extra entry fails the single comparison below.
        QStringList papers;
        for (int i = 0; i < dialog.page_combo->count(); ++i)
            papers << dialog.page_combo->itemText(i) + QLatin1Char('=') + dialog.page_combo->itemData(i).toString();
        QCOMPARE(papers, (QStringList{"A5（单据默认）=a5", "A4=a4", "跟随打印机默认=auto"}));
        QCOMPARE(dialog.copies_spin->minimum(), 1);
        QCOMPARE(dialog.copies_spin->maximum(), 99);
        QCOMPARE(dialog.margin_spin->minimum(), 0.0);
        QCOMPARE(dialog.margin_spin->maximum(), 30.0);
        QCOMPARE(dialog.margin_spin->decimals(), 1);
        QCOMPARE(dialog.margin_spin->suffix(), QStringLiteral(" mm"));
        QCOMPARE(dialog.skip_box->text(), QStringLiteral("打印时不再弹出系统打印对话框，直接出纸"));
        QStringList groups;
        for (const QGroupBox* g : dialog.findChildren<QGroupBox*>())
            groups << g->title();
        QCOMPARE(groups, (QStringList{"打印机与纸张", "省事选项"}));
        QVERIFY(button(&dialog, QStringLiteral("恢复默认")) && button(&dialog, QStringLiteral("取消"))
                && button(&dialog, QStringLiteral("保存")));
        // Enter is "保存", the form's main action.
        for (const QPushButton* b : dialog.findChildren<QPushButton*>())
            QCOMPARE(b->isDefault(), b->text() == QStringLiteral("保存"));
        // With nothing stored these are the defaults; reset_then_cancel() expects the same map
        // after the reset button.
        QCOMPARE(dialog.values(), (QVariantMap{{"printer", ""}, {"page_size", "a5"}, {"copies", 1}, {"margin_mm", 0.0},
                                               {"skip_dialog", false}}));
    }

    // Stored values come into the widgets; a printer no longer installed shows as the default.
    void loads_and_saves()
    {
        // The margin box has one decimal, so 2.26 comes into the dialog as 2.3, and 2.3 is also
        // what load() gives after the save.
        print_settings::save({{QStringLiteral("printer"), QStringLiteral("Office-HP")},
                              {QStringLiteral("page_size"), QStringLiteral("auto")},
                              {QStringLiteral("copies"), 3},
                              {QStringLiteral("margin_mm"), 2.26},
                              {QStringLiteral("skip_dialog"), true}});
        // Declared before the dialogs so that it outlives them: the toast sits on this window and
        // is still examined after the saving dialog is gone.
        QWidget window;
        window.resize(800, 600);
        window.show();
        {
            PrintSettingsDialog dialog(&window);
            QCOMPARE(dialog.printer_combo->currentIndex(), 0);
            QCOMPARE(dialog.values(), (QVariantMap{{"printer", ""}, {"page_size", "auto"}, {"copies", 3},
                                                   {"margin_mm", 2.3}, {"skip_dialog", true}}));
            // Cancelling keeps the remembered name.
            QTest::mouseClick(button(&dialog, QStringLiteral("取消")), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Rejected));
        }
        QCOMPARE(stored(QStringLiteral("printer")).toString(), QStringLiteral("Office-HP"));
        {
            // Only the copies are changed here, yet the save also replaces the uninstalled
            // printer's name with the empty name of the default entry shown.
            PrintSettingsDialog dialog(&window);
            dialog.copies_spin->setValue(5);
            QTest::mouseClick(button(&dialog, QStringLiteral("保存")), Qt::LeftButton);
            QCOMPARE(dialog.result(), int(QDialog::Accepted));
        }
        QCOMPARE(stored(QStringLiteral("printer")).toString(), QString());
        const QVariantMap prefs = print_settings::load();
        QCOMPARE(prefs.value(QStringLiteral("copies")).toInt(), 5);
        QCOMPARE(prefs.value(QStringLiteral("margin_mm")).toDouble(), 2.3);
        // The wording is spelled out here in full, in the order printer, paper, copies, margin,
        // dialog; the test with the second program builds its expected text with describe()
        // instead.
        QCOMPARE(toast_texts(), QStringList{QStringLiteral("打印设置已保存：系统默认打印机 · 跟随打印机默认 · 5 份 · 边距 2.3mm · 不弹对话框")});
        // The confirmation stays on the window that opened the dialog.
        QCOMPARE(Toast::live().first()->window(), &window);

        PrintSettingsDialog again(&window);
        QCOMPARE(again.copies_spin->value(), 5);
        QCOMPARE(again.page_combo->currentData().toString(), QStringLiteral("auto"));
    }

    // A second program on the same data folder stored a preference while the dialog was open:
    // the preferences changed here are stored, the others keep what the second program stored,
    // and the confirmation names them as stored.
    void save_keeps_what_another_program_stored_data()
    {
        QTest::addColumn<QString>("here");    // the preference changed in the dialog
        QTest::addColumn<QString>("there");   // the one the second program stored
        QTest::newRow("copies here, margin there") << "copies" << "margin_mm";
        QTest::newRow("paper here, printer there") << "page_size" << "printer";
        QTest::newRow("no dialog here, copies there") << "skip_dialog" << "copies";
        QTest::newRow("margin here, no dialog there") << "margin_mm" << "skip_dialog";
        QTest::newRow("the same one on both") << "copies" << "copies";
    }
    // The expected map starts as the opened one and takes the other program's value, then the one
    // changed here. For copies here and margin there that gives 5 copies and a 4.5 margin, with
    // paper a5, no printer name and the print dialog still shown.
    void save_keeps_what_another_program_stored()
    {
        QFETCH(QString, here);
        QFETCH(QString, there);
        // The values in the other two maps differ from the opened ones for each key they hold, so
        // a value that was not taken over shows up. The last map has no printer because no row
        // changes it in the dialog.
        const QVariantMap opened{{"printer", ""}, {"page_size", "a5"}, {"copies", 2}, {"margin_mm", 1.5}, {"skip_dialog", false}};
        const QVariantMap theirs{{"printer", "Office-HP"}, {"page_size", "a4"}, {"copies", 7}, {"margin_mm", 4.5}, {"skip_dialog", true}};
        const QVariantMap mine{{"page_size", "auto"}, {"copies", 5}, {"margin_mm", 3.0}, {"skip_dialog", true}};
        print_settings::save(opened);
        QWidget window;
        window.resize(800, 600);
        window.show();
        PrintSettingsDialog dialog(&window);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.values(), opened);
        {
            QSettings other(app_settings()->fileName(), QSettings::IniFormat);
            other.setValue(QStringLiteral("print/") + there, theirs.value(there));
            // Writes the change to the file now, while the dialog is open and before it is edited;
            // status() would report a failed write.
            other.sync();
            QCOMPARE(other.status(), QSettings::NoError);
        }
        if (here == "copies") {
            vnk_test::retype(dialog.copies_spin, "5");
        } else if (here == "margin_mm") {
            vnk_test::retype(dialog.margin_spin, "3");
        } else if (here == "page_size") {
            dialog.page_combo->setFocus();
            // End goes to the last entry, which is "auto" in the order layout_without_printers()
            // checks.
            QTest::keyClick(dialog.page_combo, Qt::Key_End);
        } else {
            dialog.skip_box->setFocus();
            QTest::keyClick(dialog.skip_box, Qt::Key_Space);
        }
        // Proves that the edit reached the widget, so a wrong stored value further down comes from
        // the save and not from the typing.
        QCOMPARE(dialog.values().value(here), mine.value(here));
        QTest::mouseClick(button(&dialog, QStringLiteral("保存")), Qt::LeftButton);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVariantMap want = opened;
        want.insert(there, theirs.value(there));
        // Must come after the other program's value: when both changed copies, 7 goes in first and
        // 5 replaces it, because the dialog saved last.
        want.insert(here, mine.value(here));
        QCOMPARE(print_settings::load(), want);
        QCOMPARE(toast_texts(), QStringList{QStringLiteral("打印设置已保存：") + print_settings::describe(want)});
    }

    // "恢复默认" resets the widgets only; cancelling after it stores nothing.
    void reset_then_cancel()
    {
        // Both figures differ from the defaults a5 and 1, so the reset is visible in the widgets
        // and an unwanted write would be visible in the store.
        print_settings::save({{QStringLiteral("page_size"), QStringLiteral("a4")}, {QStringLiteral("copies"), 4}});
        PrintSettingsDialog dialog;
        dialog.show();
        QTest::mouseClick(button(&dialog, QStringLiteral("恢复默认")), Qt::LeftButton);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.values(), (QVariantMap{{"printer", ""}, {"page_size", "a5"}, {"copies", 1}, {"margin_mm", 0.0},
                                               {"skip_dialog", false}}));
        QCOMPARE(toast_texts(), QStringList{QStringLiteral("已恢复默认值，点「保存」后生效")});
        // The dialog stays open after a reset, so this toast sits on the dialog itself, unlike the
        // one after a save.
        QCOMPARE(Toast::live().first()->window(), &dialog);
        ScriptedPrompt prompt;
        // The answer has to be queued before the click, because the question comes up while the
        // click is being handled.
        prompt.answer(1);   // 不保存: the defaults shown are dropped
        QTest::mouseClick(button(&dialog, QStringLiteral("取消")), Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(print_settings::load().value(QStringLiteral("page_size")).toString(), QStringLiteral("a4"));
        QCOMPARE(print_settings::load().value(QStringLiteral("copies")).toInt(), 4);
    }

    void screenshot()
    {
        qApp->setStyleSheet(get_global_qss(QStringLiteral("light"), 10));
        PrintSettingsDialog dialog;
        // Takes the height from the size hint but never goes below a width of 560, the dialog's
        // minimum.
        dialog.resize(dialog.sizeHint().expandedTo(QSize(560, 0)));
        const QImage image = vnk_test::render(&dialog);
        QVERIFY(!image.isNull());
        QDir().mkpath(QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery"));
        image.save(QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery/print-settings-dialog.png"));
        // The style sheet belongs to the application, not to the dialog, so it would carry over
        // into whatever runs next.
        qApp->setStyleSheet(QString());
    }
};

VNK_WIDGET_TEST_MAIN(TestPrintSettingsDialog)
#include "tst_print_settings_dialog.moc"
