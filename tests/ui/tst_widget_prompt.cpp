/*
 * Drives the program's modal message, choice, input and progress boxes with real key presses and
 * clicks, and checks both what they show and what they answer. A modal call blocks its caller, so
 * a test first queues a zero-delay timer and only then opens the box. The timer fires inside the
 * box's own event loop, finds the box as the active modal widget, notes how it looks and acts on
 * it. That action lets the blocked call return, and the test then compares the answer and the
 * notes with what it expects. Progress that does not block is tested in a straight line, without a
 * timer.
 */
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <semaphore>

#include "support_ui/widget_test_main.h"
#include "ui/confirm.h"
#include "ui/widget_prompt.h"
#include "utils/work_apart.h"

namespace {

// What the box looked like when it came up.
struct Seen {
    QString text;
    Qt::TextFormat text_format = Qt::AutoText;
    QString informative;
    Qt::TextFormat informative_format = Qt::AutoText;
    QStringList buttons;
    QString default_button;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Runs `act` on the modal box as soon as it is up.
void when_box_shows(Seen* seen, std::function<void(QMessageBox*)> act)
{
    // Must be queued before the box opens, because the opening call does not return until the box
    // is answered. The lambda copies `act`, since this function has long returned when the timer
    // fires; `seen` is a bare pointer, so the caller's Seen has to outlive the modal call.
    QTimer::singleShot(0, [seen, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With no message box up, nothing is recorded and `act` does not run, so the caller's Seen
        // keeps its defaults.
        if (!box)
            return;
        if (seen) {
            // These are the object names Qt gives the two labels inside a QMessageBox. Reading the
            // labels shows the text and format really on screen; a missing label is recorded as an
            // empty text with the automatic format.
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            auto* info = box->findChild<QLabel*>("qt_msgbox_informativelabel");
            seen->text = label ? label->text() : QString();
            seen->text_format = label ? label->textFormat() : Qt::AutoText;
            seen->informative = info ? info->text() : QString();
            seen->informative_format = info ? info->textFormat() : Qt::AutoText;
            for (QAbstractButton* b : box->buttons())
                seen->buttons.append(b->text());
            // The order of buttons differs between platform styles, so the labels are sorted and
            // the expected lists must be in sorted order too: 取 (U+53D6) comes before 确 (U+786E).
            seen->buttons.sort();
            seen->default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
            seen->icon = box->icon();
        }
        // Comes last because the action usually closes the box, after which its state would no
        // longer be that of the box as it came up.
        act(box);
    });
}

void press(QMessageBox* box, Qt::Key key) { QTest::keyClick(box, key); }

// Finds a button by its exact label, or gives null when none matches.
QAbstractButton* button_with_text(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

}  // namespace

class TestWidgetPrompt : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { install_widget_prompt(); }

    void confirm_answers_data()
    {
        QTest::addColumn<bool>("default_ok");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answer");
        // With default_ok false, Enter lands on the cancel button, so a stray Enter does not
        // confirm a deletion. The last two rows flip the default: Enter then confirms, while
        // Escape still declines.
        QTest::newRow("enter") << false << "enter" << false;
        QTest::newRow("escape") << false << "escape" << false;
        QTest::newRow("window closed") << false << "close" << false;
        QTest::newRow("click confirm") << false << "click 确认" << true;
        QTest::newRow("click cancel") << false << "click 取消" << false;
        QTest::newRow("enter, default ok") << true << "enter" << true;
        QTest::newRow("escape, default ok") << true << "escape" << false;
    }
    void confirm_answers()
    {
        QFETCH(bool, default_ok);
        QFETCH(QString, action);
        QFETCH(bool, answer);
        Seen seen;
        // `action` is copied into the handler. For a click row, mid(6) cuts the six characters of
        // "click " and leaves the button's label: "click 确认" becomes "确认".
        when_box_shows(&seen, [action](QMessageBox* box) {
            if (action == "enter")
                press(box, Qt::Key_Return);
            else if (action == "escape")
                press(box, Qt::Key_Escape);
            else if (action == "close")
                box->close();
            else
                button_with_text(box, action.mid(6))->click();
        });
        // The name holds <B> on purpose: shown as rich text it would be taken for a tag and vanish
        // from the question.
        QCOMPARE(confirm(nullptr, "删除", "删除客户 A<B>C？", {.default_ok = default_ok}), answer);
        QCOMPARE(seen.buttons, (QStringList{"取消", "确认"}));
        QCOMPARE(seen.default_button, default_ok ? QStringLiteral("确认") : QStringLiteral("取消"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.text, QStringLiteral("删除客户 A<B>C？"));
        QCOMPARE(seen.text_format, Qt::PlainText);
    }

    void message_offers_only_ok_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("enter") << int(Qt::Key_Return);
        QTest::newRow("escape") << int(Qt::Key_Escape);
    }
    void message_offers_only_ok()
    {
        QFETCH(int, key);
        Seen seen;
        bool closed = false;
        // `closed` is read right after the key press, while the modal call has not yet returned
        // and the box still exists. It shows that this key itself hid the box.
        when_box_shows(&seen, [key, &closed](QMessageBox* box) {
            press(box, Qt::Key(key));
            closed = !box->isVisible();
        });
        show_message(nullptr, "提示", "A<B>C", {.informative = "<b>x</b> & y", .icon = "Warning"});
        QVERIFY(closed);
        QCOMPARE(seen.buttons, QStringList{"确定"});
        QCOMPARE(seen.icon, QMessageBox::Information);
        // Both texts appear exactly as given.
        QCOMPARE(seen.text_format, Qt::PlainText);
        QCOMPARE(seen.informative, QStringLiteral("<b>x</b> & y"));
        QCOMPARE(seen.informative_format, Qt::PlainText);
    }

    void empty_informative_adds_no_second_text()
    {
        Seen seen;
        when_box_shows(&seen, [](QMessageBox* box) { press(box, Qt::Key_Return); });
        show_message(nullptr, "提示", "已保存");
        // A null QString equals an empty one here, so this accepts a box without the second label
        // as well as one whose label is empty.
        QCOMPARE(seen.informative, QString());
    }

    void choose_returns_the_index_pressed()
    {
        // No look is recorded here, only the button matters. 稍后 is the second label, so its index
        // is 1.
        when_box_shows(nullptr, [](QMessageBox* box) { button_with_text(box, "稍后")->click(); });
        // The two numbers after the labels are the index of the default button and the index
        // answered on Escape. The calls below show each: Escape with 0, 2 answers 2, and Enter
        // with 0, 1 answers 0.
        QCOMPARE(prompt().choose(nullptr, Prompt::Icon::Question, "备份", "现在备份？",
                                 {"现在备份", "稍后", "不再提醒"}, 0, 1),
                 1);
        when_box_shows(nullptr, [](QMessageBox* box) { press(box, Qt::Key_Escape); });
        QCOMPARE(prompt().choose(nullptr, Prompt::Icon::Question, "备份", "现在备份？",
                                 {"现在备份", "稍后", "不再提醒"}, 0, 2),
                 2);
        when_box_shows(nullptr, [](QMessageBox* box) { press(box, Qt::Key_Return); });
        QCOMPARE(prompt().choose(nullptr, Prompt::Icon::Question, "备份", "现在备份？",
                                 {"现在备份", "稍后"}, 0, 1),
                 0);
    }

    void input_text_in_chinese()
    {
        QStringList buttons;
        // Has its own timer because when_box_shows() acts on a QMessageBox only. Capturing
        // `buttons` by reference works since input_text() blocks until this handler has run.
        QTimer::singleShot(0, [&buttons] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                buttons.append(b->text());
            dialog->findChild<QLineEdit*>()->setText("新模板");
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        QCOMPARE(prompt().input_text(nullptr, "重命名", "名称：", "旧模板"), std::optional<QString>("新模板"));
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"取消", "确定"}));

        // Escape must give no value at all, which a caller can tell apart from a text left
        // unchanged or empty.
        QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
        QCOMPARE(prompt().input_text(nullptr, "重命名", "名称：", "旧模板"), std::nullopt);
    }

    // The box of work that runs on stays up, and keeps the other windows blocked, until the work
    // is done: a box hidden by Esc or its close button would let the page that waits for the work
    // take a second click meanwhile. Cancel is noted, the box staying until the work stops.
    void progress_box_stays_while_work_runs_data()
    {
        QTest::addColumn<bool>("cancellable");
        QTest::addColumn<QString>("action");
        QTest::newRow("busy box, escape") << false << "escape";
        QTest::newRow("busy box, closed") << false << "close";
        QTest::newRow("cancellable, escape") << true << "escape";
        QTest::newRow("cancellable, closed") << true << "close";
        QTest::newRow("cancellable, cancel button") << true << "click 取消";
    }
    void progress_box_stays_while_work_runs()
    {
        QFETCH(bool, cancellable);
        QFETCH(QString, action);
        // Starts at zero, so the work blocks in acquire() until the handler below releases it.
        // That keeps the work running for as long as the box is being examined. The work has to be
        // on another thread than the event loop, or the timers could not fire.
        std::binary_semaphore release(0);
        bool up_after = false;
        bool modal_after = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            if (action == "escape")
                QTest::keyClick(dialog, Qt::Key_Escape);
            else if (action == "close")
                dialog->close();
            else
                for (QPushButton* b : dialog->findChildren<QPushButton*>())
                    if (b->text() == action.mid(6))
                        b->click();
            // One more turn of the loop: whatever the action queued has happened.
            QTimer::singleShot(0, [&, dialog] {
                // `dialog` is captured by value because it is a local of the outer handler, which
                // has returned by now; the other captures belong to the test function, still
                // blocked in run().
                up_after = dialog->isVisible();
                modal_after = QApplication::activeModalWidget() == dialog;
                // Comes after both flags are read: once released, the work can end and the box may
                // go at any moment.
                release.release();
            });
        });
        const bool cancelled = work_apart::run(nullptr, "自动备份", "正在备份…", cancellable,
                                               [&](const ProgressReport&, const CancelRequested& asked) {
                                                   // The work ignores the request to stop, so the box
                                                   // cannot disappear merely because the work gave up
                                                   // early.
                                                   Q_UNUSED(asked);
                                                   release.acquire();
                                               });
        QVERIFY(up_after);
        QVERIFY(modal_after);
        // The answer tells whether a cancel was asked for, not whether the work was cut short:
        // Escape on the cancellable box gives true, while the same key on the busy box gives
        // false.
        QCOMPARE(cancelled, cancellable);
        // Only visibility is checked, since a closed dialog may still exist while it waits to be
        // deleted.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QProgressDialog*>(w) || !w->isVisible());
    }

    void progress_reports_cancel()
    {
        // Unlike the boxes above, this call returns at once with an object the test owns, and the
        // box stays up as long as that object lives.
        auto progress = prompt().progress(nullptr, "导出", "正在导出…", 10, true);
        progress->set_value(3);
        QVERIFY(!progress->was_cancelled());
        auto* dialog = qApp->findChild<QProgressDialog*>();
        // A dialog opened without a parent widget is not a child of the application object, so it
        // is looked for among the top-level widgets as well.
        if (!dialog) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if ((dialog = qobject_cast<QProgressDialog*>(w)))
                    break;
        }
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->value(), 3);
        dialog->cancel();
        QVERIFY(progress->was_cancelled());
        // Destroying the object must take the box off the screen, even after a cancel.
        progress.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QProgressDialog*>(w) || !w->isVisible());
    }
};

VNK_WIDGET_TEST_MAIN(TestWidgetPrompt)
#include "tst_widget_prompt.moc"
