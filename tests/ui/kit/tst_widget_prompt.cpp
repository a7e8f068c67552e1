/*
 * Drives the real message, input, file and progress dialogs behind prompt(), confirm() and
 * show_message(), and the waits in work_apart, by answering them as a user would. Most of these
 * calls block in a nested event loop, so a test first arms a timer callback, then makes the call,
 * and checks what the callback recorded once it returns. The callbacks write to the test's locals
 * by reference, which works because the blocked call keeps them alive. The progress tests add a
 * semaphore that holds the worker until the box has been inspected. The prompt and the styling are
 * installed once, before the first test.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QInputDialog>
#include <QTreeView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <semaphore>

#include "base/work_apart.h"
#include "records/sample_rows.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/kit/confirm.h"
#include "ui/kit/seller_check.h"
#include "ui/kit/widget_prompt.h"
#include "ui/theme/house_style.h"
#include "ui/theme/styles.h"

namespace {

QString s_(const char* utf8) { return QString::fromUtf8(utf8); }

// What the box looked like when it came up.
struct Seen {
    QString text;
    // The format defaults to AutoText, so a label that was not found cannot pass a check for
    // PlainText.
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
    // Must be armed before the call that opens the box: the zero timer fires in the box's own
    // event loop. It gets one chance only; if no message box is the active modal widget by then,
    // `act` is not run.
    QTimer::singleShot(0, [seen, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        if (seen) {
            // The two texts are read from the labels inside QMessageBox, found by Qt's internal
            // object names, because the format in use on the label is checked as well as the
            // string.
            auto* label = box->findChild<QLabel*>("qt_msgbox_label");
            auto* info = box->findChild<QLabel*>("qt_msgbox_informativelabel");
            seen->text = label ? label->text() : QString();
            seen->text_format = label ? label->textFormat() : Qt::AutoText;
            seen->informative = info ? info->text() : QString();
            seen->informative_format = info ? info->textFormat() : Qt::AutoText;
            for (QAbstractButton* b : box->buttons())
                seen->buttons.append(b->text());
            // Sorted so that the expected lists do not depend on the order in which the box
            // returns its buttons. Expected captions must therefore be written in code point
            // order, such as "取消" before "确认".
            seen->buttons.sort();
            seen->default_button = box->defaultButton() ? box->defaultButton()->text() : QString();
            seen->icon = box->icon();
        }
        act(box);
    });
}

void press(QMessageBox* box, Qt::Key key) { QTest::keyClick(box, key); }

// Matches the whole caption and returns null when there is none. Callers click the result
// directly, so the text they pass must be exactly the one on the button.
QAbstractButton* button_with_text(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Runs `act` on the first modal window of kind T to come up (polled: a box may open from
// inside another's event loop).
template <class T>
void when_modal(std::function<void(T*)> act, int tries = 500)
{
    // Each try waits 10 ms, so the default 500 tries give a window about five seconds to appear,
    // after which the poll ends silently. A modal window of another kind counts as a miss and
    // polling goes on, which lets a test wait for a box opened above a file dialog.
    QTimer::singleShot(10, [act, tries] {
        if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget()))
            act(w);
        else if (tries > 0)
            when_modal<T>(act, tries - 1);
    });
}

}  // namespace

class TestWidgetPrompt : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Comes first because the tests reach their dialogs through the installed prompt.
        install_widget_prompt();
        // As the program does before its first window.
        vnk_test::use_built_resources();
        house_style::install(qApp);
        qApp->setStyleSheet(get_global_qss(QStringLiteral("light"), 10));
    }

    // The boxes show the house's line icons in the theme's colours and the house's buttons,
    // without the platform's pictures on them.
    void boxes_in_the_house_look_data()
    {
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("question");
        QTest::newRow("information") << "information" << "info" << false;
        QTest::newRow("warning") << "warning" << "warning" << false;
        QTest::newRow("critical") << "critical" << "danger" << false;
        QTest::newRow("question") << "question" << "info" << true;
        QTest::newRow("close confirmation") << "warning" << "warning" << true;
    }
    void boxes_in_the_house_look()
    {
        QFETCH(QString, icon);
        QFETCH(QString, token);
        QFETCH(bool, question);
        QPixmap picture;
        QMap<QString, QString> types;
        bool platform_pictures = false;
        when_box_shows(nullptr, [&](QMessageBox* box) {
            picture = box->iconPixmap();
            for (QAbstractButton* b : box->buttons()) {
                types[b->text()] = b->property("type").toString();
                // Accumulates over the buttons, so a single button with a platform icon is enough
                // to fail the test.
                platform_pictures = platform_pictures || !b->icon().isNull();
            }
            // Escape closes both kinds of box, the question and the plain message, so one callback
            // serves all rows.
            press(box, Qt::Key_Escape);
        });
        if (question)
            confirm(nullptr, "任务进行中", "文档生成任务正在进行中。", {.ok_text = "退出", .icon = icon});
        else
            show_message(nullptr, "提示", "已保存", {.icon = icon});
        QVERIFY(!picture.isNull());
        // Looks for the theme colour in the picture, since an icon that is merely present could
        // still be the platform's. More than 20 matching pixels are required, so a few stray ones
        // do not pass.
        QVERIFY2(vnk_test::pixels_like(picture.toImage(), QColor(theme_color(token)), {}, 24) > 20, "the picture is not the house icon");
        QVERIFY(!platform_pictures);
        if (question)
            QCOMPARE(types, (QMap<QString, QString>{{"退出", "success"}, {"取消", "secondary"}}));
        else
            QCOMPARE(types, (QMap<QString, QString>{{"确定", "success"}}));
    }

    // The question before a document leaves under the untouched sample company, as the user
    // sees it: a warning that names the company and what to do, whose Enter and Esc both keep
    // the document from being made; only "仍用示例公司" goes on. A company of the shop's own is
    // never asked about.
    void sample_seller_question()
    {
        const Company sample = sample_rows::company();
        // Return takes the default button and Escape the cancelling one. Both have to end in a
        // refusal, so the box is opened once for each key.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            Seen seen;
            when_box_shows(&seen, [key](QMessageBox* box) {
                if (key == Qt::Key_Return)
                    (void)vnk_test::save_gallery(box, QStringLiteral("sample_seller_question"));
                press(box, key);
            });
            QVERIFY(!seller_confirmed(nullptr, sample, s_("销售单")));
            QCOMPARE(seen.icon, QMessageBox::Warning);
            QCOMPARE(seen.text, s_("这份销售单的抬头还是程序自带的示例公司「示例公司名称」（合同还会盖示例公章），不是您自己的公司。"));
            QVERIFY(seen.informative.contains(s_("设置 → 公司与单据 → 公司设置")));
            QCOMPARE(seen.default_button, s_("先不生成"));
            QCOMPARE(seen.buttons, (QStringList{s_("仍用示例公司"), s_("先不生成")}));
        }
        when_box_shows(nullptr, [](QMessageBox* box) { button_with_text(box, s_("仍用示例公司"))->click(); });
        QVERIFY(seller_confirmed(nullptr, sample, s_("合同")));
        Company own = sample;
        // Changing the name alone is enough for the company to stop counting as the sample, even
        // though its other fields are still the sample's.
        own.name = s_("鑫达五金");
        // No callback is armed for this call or the next, so a box that did appear would sit
        // waiting for an answer.
        QVERIFY(seller_confirmed(nullptr, own, s_("合同")));   // no box
        QVERIFY(seller_confirmed(nullptr, std::nullopt, s_("合同")));
        // The caption marks the sample company as such, shows a shop's own name unchanged, and has
        // its own wording for no company at all.
        QCOMPARE(seller_caption(sample), s_("示例公司名称（示例，请换成您的公司）"));
        QCOMPARE(seller_caption(own), s_("鑫达五金"));
        QCOMPARE(seller_caption(std::nullopt), s_("未设置公司"));
    }

    // Qt's file dialog: no platform pictures on its buttons, and its columns show their contents.
    void file_dialog_shows_its_columns_whole()
    {
        const QString dir = vnk_test::make_temp_dir("files");
        // The folder holds exactly this one file, which is what the row count in the callback
        // waits for.
        vnk_test::write_file(dir + "/报价单_2026年12月19日_张三五金.xlsx", "x");
        QMap<int, int> short_by;
        bool platform_pictures = false;
        when_modal<QFileDialog>([&](QFileDialog* dialog) {
            auto* view = dialog->findChild<QTreeView*>("treeView");
            // The dialog's model fills in the folder in the background, so the row may not exist
            // yet when the dialog comes up. Measuring earlier would find nothing to measure.
            QTRY_VERIFY(view && view->model()->rowCount(view->rootIndex()) == 1);
            QCoreApplication::processEvents();   // the view lays out the columns it shows
            const QModelIndex file = view->model()->index(0, 0, view->rootIndex());
            // Starts at 1, leaving out the name column; only the detail columns after it are
            // measured.
            for (int column = 1; column < view->header()->count(); ++column) {
                if (view->header()->isSectionHidden(column))
                    continue;
                const QString text = file.siblingAtColumn(column).data().toString();
                // Positive means cut off: a text 80 px wide in a 72 px column gives 8 and fails,
                // while zero or less means that it fits.
                short_by[column] = view->fontMetrics().horizontalAdvance(text) - view->header()->sectionSize(column);
            }
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                platform_pictures = platform_pictures || !b->icon().isNull();
            dialog->reject();
        });
        QCOMPARE(prompt().open_file(nullptr, "选择文件", dir, "Excel 文件 (*.xlsx)"), QString());
        // Without this, a callback that measured no column would let the loop below pass on an
        // empty map.
        QVERIFY(!short_by.isEmpty());
        for (auto it = short_by.begin(); it != short_by.end(); ++it)
            QVERIFY2(it.value() <= 0, qPrintable(QStringLiteral("column %1 is %2 px short").arg(it.key()).arg(it.value())));
        QVERIFY(!platform_pictures);
    }

    // One save step: the ending is added inside the dialog, whose own question then asks about
    // the file that is really written; a name with another ending gets it after, asked here.
    void save_asks_about_the_real_file_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<bool>("replace");   // the answer to a replace question
        QTest::addColumn<QString>("result");   // "" cancelled
        QTest::addColumn<int>("questions");
        QTest::newRow("new file, no ending") << "mydata" << "" << true << "mydata.xlsx" << 0;
        QTest::newRow("over a file, no ending, replace") << "exp_jst" << "exp_jst.xlsx" << true << "exp_jst.xlsx" << 1;
        QTest::newRow("over a file, no ending, keep") << "exp_jst" << "exp_jst.xlsx" << false << "" << 1;
        QTest::newRow("ending in capitals") << "A.XLSX" << "" << true << "A.XLSX" << 0;
        // The typed name already has an ending, but not the wanted one, so ".xlsx" is appended to
        // the whole name: "月报.v2" becomes "月报.v2.xlsx". That is the file which exists, hence one
        // question.
        QTest::newRow("another ending over a file") << s_("月报.v2") << s_("月报.v2.xlsx") << true << s_("月报.v2.xlsx") << 1;
        QTest::newRow("another ending, new") << s_("月报.v2") << "" << true << s_("月报.v2.xlsx") << 0;
    }
    void save_asks_about_the_real_file()
    {
        QFETCH(QString, typed);
        QFETCH(QString, existing);
        QFETCH(bool, replace);
        QFETCH(QString, result);
        QFETCH(int, questions);
        const QString dir = vnk_test::make_temp_dir("save");
        if (!existing.isEmpty())
            vnk_test::write_file(dir + "/" + existing, "old");
        int asked = 0;
        // Declining the replacement leaves the file dialog open. This flag tells the next pass of
        // type_in to cancel it instead of typing the same name again, which would ask once more.
        bool answered_keep = false;
        std::function<void(QMessageBox*)> answer;
        answer = [&](QMessageBox* box) {
            ++asked;
            QAbstractButton* yes = nullptr;
            QAbstractButton* no = nullptr;
            for (QAbstractButton* b : box->buttons()) {
                // Buttons are told apart by role and not by caption, because the question may come
                // from Qt's dialog or from the prompt, and an affirmative button may have either
                // the Yes or the Accept role.
                const auto role = box->buttonRole(b);
                if (role == QMessageBox::YesRole || role == QMessageBox::AcceptRole)
                    yes = b;
                else
                    no = b;
            }
            QVERIFY(yes && no);
            (replace ? yes : no)->click();
            answered_keep = !replace;
        };
        std::function<void(QFileDialog*)> type_in;
        // Runs again for as long as the dialog stays open. In the "keep" row the first pass types
        // "exp_jst" and declines the question, the second pass rejects the dialog, and save_file
        // returns an empty string with one question counted.
        type_in = [&](QFileDialog* dialog) {
            if (answered_keep) {
                dialog->reject();
                return;
            }
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(name);
            name->setText(typed);
            // Armed before Return is pressed, because the replace question can open inside that
            // key press and block it until answered.
            when_modal<QMessageBox>(answer, 100);
            QTest::keyClick(name, Qt::Key_Return);
            if (dialog->isVisible())
                when_modal<QFileDialog>(type_in);
        };
        when_modal<QFileDialog>(type_in);
        const QString got = prompt().save_file(nullptr, "导出", dir + "/start.xlsx", "Excel 文件 (*.xlsx)");
        // An empty result in the table stands for a cancelled save, which returns an empty string
        // and not the folder path.
        QCOMPARE(got, result.isEmpty() ? QString() : dir + "/" + result);
        QCOMPARE(asked, questions);
    }

    // The open list of a plain drop-down (the export format choice) shows its entries whole.
    void drop_down_lists_show_their_entries_whole()
    {
        vnk_test::QuietPopups popups;
        // Stays at -1 if the callback never reaches the list, which keeps that case apart from a
        // list that opened with no row fully visible.
        int rows_seen = -1;
        when_modal<QInputDialog>([&](QInputDialog* dialog) {
            auto* box = dialog->findChild<QComboBox*>();
            QVERIFY(box);
            QTest::mouseClick(box, Qt::LeftButton);
            QAbstractItemView* list = box->view();
            QTRY_VERIFY(list->isVisible());
            rows_seen = 0;
            for (int row = 0; row < box->count(); ++row) {
                const QRect r = list->visualRect(list->model()->index(row, 0));
                // A row counts only if it lies wholly inside the viewport. QRect::bottom() is top
                // + height - 1, so with three 24 px rows in a 72 px viewport the last one ends at
                // 71 and still counts.
                rows_seen += r.top() >= 0 && r.bottom() < list->viewport()->height() ? 1 : 0;
            }
            box->hidePopup();
            dialog->reject();
        });
        prompt().choose_item(nullptr, "导出商品", "导出格式：", {"本软件格式（含图片）", "旺店通 ERP 格式", "聚水潭 ERP 格式"}, 0);
        QCOMPARE(rows_seen, 3);
    }

    void confirm_answers_data()
    {
        QTest::addColumn<bool>("default_ok");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("answer");
        // With default_ok false, Return must not confirm; only a click on "确认" does. Closing the
        // window gives the same answer as Escape.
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
        QCOMPARE(confirm(nullptr, "删除", "删除客户 A<B>C？", {.default_ok = default_ok}), answer);
        QCOMPARE(seen.buttons, (QStringList{"取消", "确认"}));
        QCOMPARE(seen.default_button, default_ok ? QStringLiteral("确认") : QStringLiteral("取消"));
        QCOMPARE(seen.icon, QMessageBox::Warning);
        QCOMPARE(seen.text, QStringLiteral("删除客户 A<B>C？"));
        // The customer name contains "<B>", which rich text would swallow as a tag; plain text
        // keeps the name readable in the question.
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
        when_box_shows(&seen, [key, &closed](QMessageBox* box) {
            press(box, Qt::Key(key));
            // Read inside the callback, straight after the key press, to show that the key itself
            // closed the box.
            closed = !box->isVisible();
        });
        show_message(nullptr, "提示", "A<B>C", {.informative = "<b>x</b> & y", .icon = "Warning"});
        QVERIFY(closed);
        QCOMPARE(seen.buttons, QStringList{"确定"});
        // Icon names are case-sensitive: "Warning" is not recognised as "warning" and the box
        // falls back to the information icon.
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
        QCOMPARE(seen.informative, QString());
    }

    // The last two arguments are indexes into the button list: first the one Return presses, then
    // the one Escape stands for. With 0 and 2, Escape returns 2; with 0 and 1, Return gives 0.
    void choose_returns_the_index_pressed()
    {
        when_box_shows(nullptr, [](QMessageBox* box) { button_with_text(box, "稍后")->click(); });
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
        QTimer::singleShot(0, [&buttons] {
            auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            for (QPushButton* b : dialog->findChildren<QPushButton*>())
                buttons.append(b->text());
            // Replaces the suggested "旧模板" completely, so the returned value can only come from
            // the edit field.
            dialog->findChild<QLineEdit*>()->setText("新模板");
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        QCOMPARE(prompt().input_text(nullptr, "重命名", "名称：", "旧模板"), std::optional<QString>("新模板"));
        buttons.sort();
        QCOMPARE(buttons, (QStringList{"取消", "确定"}));

        QTimer::singleShot(0, [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
        // Cancelling gives nullopt and not an empty string, so a caller can tell it from a text
        // that was cleared and accepted.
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
        // Keeps the work running until the callback has acted on the box and looked at it;
        // otherwise the work could finish first and the box would be gone for a legitimate reason.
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
                // Both readings must precede the release, since the box may close as soon as the
                // work ends.
                up_after = dialog->isVisible();
                modal_after = QApplication::activeModalWidget() == dialog;
                release.release();
            });
        });
        const bool cancelled = work_apart::run(nullptr, "自动备份", "正在备份…", cancellable,
                                               [&](const ProgressReport&, const CancelRequested& asked) {
                                                   // The work deliberately pays no attention to the
                                                   // cancel request, so it ends only through the
                                                   // semaphore and the box has to outlast the cancel.
                                                   Q_UNUSED(asked);
                                                   release.acquire();
                                               });
        QVERIFY(up_after);
        QVERIFY(modal_after);
        // One comparison covers both kinds of box: Escape, closing and the button all count as a
        // cancel when the box is cancellable, and nothing does when it is not.
        QCOMPARE(cancelled, cancellable);
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QProgressDialog*>(w) || !w->isVisible());
    }

    // A brief wait runs its work off the window's thread, on a thread kept from one wait to the
    // next (no thread made and ended around each read the window waits for); a work that
    // outlasts the moment is waited for behind the box, and its error reaches the caller.
    void brief_waits_keep_their_thread_data()
    {
        QTest::addColumn<bool>("long_work");   // the work outlasts the moment: the box comes
        QTest::addColumn<bool>("raises");
        QTest::newRow("quick") << false << false;
        QTest::newRow("quick, raising") << false << true;
        QTest::newRow("past the moment") << true << false;
    }
    void brief_waits_keep_their_thread()
    {
        QFETCH(bool, long_work);
        QFETCH(bool, raises);
        // Each thread has its own copy, starting at zero and kept for as long as the thread lives.
        // The lambdas do not capture it; they use the copy of whichever thread runs them.
        static thread_local int waits_here = 0;
        // Twenty waits in a row land on the few threads kept (a thread still handing its last
        // work back when the next starts makes the pool take another one).
        int fresh_threads = 0;
        for (int i = 0; i < 20; ++i)
            work_apart::wait_briefly(nullptr, "读取", "正在读取…", [&] { fresh_threads += waits_here++ == 0; });
        QVERIFY2(fresh_threads <= 8, qPrintable(QString::number(fresh_threads)));
        std::binary_semaphore release(0);
        bool box_up = false;
        if (long_work)
            QTimer::singleShot(0, [&] {
                box_up = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget()) != nullptr;
                release.release();
            });
        bool on_window_thread = true;
        bool caught = false;
        try {
            work_apart::wait_briefly(nullptr, "读取", "正在读取…", [&] {
                on_window_thread = QThread::currentThread() == qApp->thread();
                // Marks this thread as used, so that a later data row does not count it as fresh.
                ++waits_here;
                if (long_work)
                    release.acquire();
                if (raises)
                    throw std::runtime_error("read failed");
            });
        } catch (const std::runtime_error&) {
            caught = true;
        }
        QVERIFY(!on_window_thread);
        // The error is thrown on the worker thread but has to be caught here, around the call that
        // waited.
        QCOMPARE(caught, raises);
        QCOMPARE(box_up, long_work);
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QProgressDialog*>(w) || !w->isVisible());
    }

    void progress_reports_cancel()
    {
        // Unlike the other dialogs this call returns at once, with an object that controls the
        // box, so no timer is needed and the test works on the dialog directly.
        auto progress = prompt().progress(nullptr, "导出", "正在导出…", 10, true);
        progress->set_value(3);
        QVERIFY(!progress->was_cancelled());
        auto* dialog = qApp->findChild<QProgressDialog*>();
        // A dialog without a parent is not a child of the application object, so the top-level
        // widgets are searched as well.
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
        // Releasing the object is what takes the box off the screen. The check below accepts a
        // progress dialog that still exists, as long as it is hidden.
        progress.reset();
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QProgressDialog*>(w) || !w->isVisible());
    }
};

VNK_WIDGET_TEST_MAIN(TestWidgetPrompt)
#include "tst_widget_prompt.moc"
