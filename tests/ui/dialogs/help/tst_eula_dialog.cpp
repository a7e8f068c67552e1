/*
 * Exercises the agreement text, the check of the stored version that decides whether the program
 * may start, and the dialog itself, against real settings kept in a temporary home folder.
 * Settings are the shared state: a test stores a version, runs the prompt, then reads back what
 * the answer left there. Because the prompt blocks while its dialog is open, with_dialog answers
 * it from a timer and also reports whether a dialog appeared. The home folder has to be set and
 * the paths reset before any settings are touched, which init does ahead of each test and data
 * row.
 */
#include <QCheckBox>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "base/clock.h"
#include "platform/runtime_paths.h"
#include "settings/app_settings.h"
#include "support/test_env.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/help/eula_dialog.h"
#include "ui/dialogs/help/eula_text.h"

namespace {
// Runs `act` on the agreement dialog once it is the modal window, while `run` blocks in it.
template <typename Run>
auto with_dialog(std::function<void(EulaDialog*)> act, Run run)
{
    // Stays false when `run` returns without opening a modal EulaDialog, which lets a caller tell
    // a silent pass from an answered prompt.
    bool seen = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* d = qobject_cast<EulaDialog*>(QApplication::activeModalWidget())) {
            // Stopped before `act`, since key clicks and closing in there can process events and a
            // further tick would run `act` a second time.
            poll.stop();
            seen = true;
            act(d);
        }
    });
    poll.start();
    // The timer fires only inside the event loop that the modal dialog runs during this call. With
    // no dialog there is no such loop, so `act` is not called.
    auto result = run();
    poll.stop();
    return std::make_pair(result, seen);
}

// A key that was never written comes back as an invalid QVariant, which the tests use to tell
// "absent" from "empty".
QVariant stored(const char* key) { return app_settings()->value(QLatin1String(key)); }
}  // namespace

// The agreement text, the gate and the read-only view.
class TestEulaDialog : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        qputenv("VNK_HOME", vnk_test::make_temp_dir("portable").toUtf8());
        reset_runtime_paths_for_tests();
    }
    void cleanup()
    {
        // Undoes the fixed time of accept_needs_the_tick. Qt Test runs cleanup after a failed
        // check too, so the time cannot leak into the next test.
        set_clock_for_tests({});
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    void text_layout()
    {
        const QString text = eula_text();
        QVERIFY(text.endsWith('\n'));
        const QStringList lines = text.split('\n');
        QCOMPARE(lines[0], eula_title());
        QCOMPARE(eula_title(), QStringLiteral("Varnook 用户协议与隐私说明"));
        QCOMPARE(lines[1], QStringLiteral("协议版本：") + EULA_VERSION + QStringLiteral("　　更新日期：2026 年 11 月 20 日"));
        QCOMPARE(QString::fromLatin1(EULA_VERSION), QStringLiteral("1.17"));
        QVERIFY(text.contains(QStringLiteral("我已阅读并同意")));
        // Sections: a heading between two rules of 32 box-drawing lines, numbered without gaps,
        // the contact section last.
        const QString rule(32, QChar(0x2500));
        QStringList headings;
        for (int i = 0; i + 2 < lines.size(); ++i) {
            if (lines[i] == rule && lines[i + 2] == rule) {
                QVERIFY(lines[i - 1].isEmpty());
                headings.append(lines[i + 1]);
                i += 2;
            } else {
                // A rule of 31 or 33 characters ends up here and fails, with the line printed.
                QVERIFY2(!lines[i].contains(QChar(0x2500)) || lines[i] == rule, qPrintable(lines[i]));
            }
        }
        QCOMPARE(headings, QStringList({"一、名词与提供方", "二、数据与隐私", "三、您的责任", "四、免责与责任限制",
                                        "五、知识产权", "六、其他", "联系方式"}));
        // Clauses carry their section's number; continuation lines are indented by four blanks.
        // The network use it names is all the program does: the update check and the picture
        // downloads of imported links.
        QVERIFY(text.contains("\n2.5 本软件在后台联网只做两件事，一是检查更新：\n    （1）"));
        QVERIFY(text.contains("\n2.6 二是下载商品图片：\n    （1）"));
        QVERIFY(text.contains("\n2.7 除 2.5、2.6 所述之外，本软件在后台没有任何其他联网行为。"));
        QVERIFY(text.contains("Kestrow"));
        QVERIFY(!text.contains('<'));
    }

    void gate_decision_data()
    {
        QTest::addColumn<QVariant>("stored_version");
        QTest::addColumn<bool>("accepted");
        // Only the exact current string passes. There is no ordering of versions, so a newer one
        // is refused just like an older one.
        QTest::newRow("current") << QVariant("1.17") << true;
        QTest::newRow("the one before") << QVariant("1.16") << false;
        QTest::newRow("missing") << QVariant() << false;
        QTest::newRow("empty") << QVariant("") << false;
        QTest::newRow("older") << QVariant("1.15") << false;
        QTest::newRow("newer") << QVariant("1.18") << false;
        QTest::newRow("trailing blank") << QVariant("1.17 ") << false;
    }
    void gate_decision()
    {
        QFETCH(QVariant, stored_version);
        QFETCH(bool, accepted);
        // The "missing" row writes nothing, leaving the key absent rather than stored as an empty
        // value.
        if (stored_version.isValid())
            app_settings()->setValue(EULA_KEY_VERSION, stored_version);
        QCOMPARE(has_accepted(), accepted);
        // Declined when shown: the answer tells whether a dialog came up at all.
        const auto [result, seen] = with_dialog([](EulaDialog* d) { d->decline_button->click(); },
                                                [] { return prompt_if_needed(); });
        QCOMPARE(result, accepted);
        QCOMPARE(seen, !accepted);
        QCOMPARE(stored(EULA_KEY_VERSION), stored_version);   // declining writes nothing
    }

    void accept_needs_the_tick()
    {
        // The 450 ms are there to be dropped: the stored time below ends at 14:07:09.
        set_clock_for_tests(QDateTime(QDate(2026, 3, 5), QTime(14, 7, 9, 450)));
        const auto [result, seen] = with_dialog(
            [](EulaDialog* d) {
                QVERIFY(!d->accept_button->isEnabled());
                QTest::keyClick(d, Qt::Key_Return);   // Enter never waves it through
                QVERIFY(d->isVisible());
                d->checkbox->setChecked(true);
                QVERIFY(d->accept_button->isEnabled());
                d->checkbox->setChecked(false);
                QVERIFY(!d->accept_button->isEnabled());
                d->checkbox->setChecked(true);
                // Enter is tried again with the button enabled, the case where a default button
                // would have accepted.
                QTest::keyClick(d, Qt::Key_Return);
                QVERIFY(d->isVisible());
                d->accept_button->click();
            },
            [] { return prompt_if_needed(); });
        QVERIFY(seen);
        QVERIFY(result);
        QCOMPARE(stored(EULA_KEY_VERSION).toString(), QStringLiteral("1.17"));
        QCOMPARE(stored(EULA_KEY_ACCEPTED_AT).toString(), QStringLiteral("2026-03-05T14:07:09"));
        QVERIFY(has_accepted());
        // Called without with_dialog, as the stored version now matches and no dialog opens that
        // would need an answer.
        QVERIFY(prompt_if_needed());   // the next start asks nothing
    }

    void ways_out_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("decline") << "decline";
        QTest::newRow("escape") << "escape";
        QTest::newRow("window close") << "close";
    }
    void ways_out()
    {
        QFETCH(QString, how);
        app_settings()->setValue(EULA_KEY_VERSION, "1.15");
        const auto [result, seen] = with_dialog(
            [how](EulaDialog* d) {
                // Ticked first, so each way out is shown to refuse even when accepting was
                // possible.
                d->checkbox->setChecked(true);
                if (how == "decline")
                    d->decline_button->click();
                else if (how == "escape")
                    QTest::keyClick(d, Qt::Key_Escape);
                else
                    d->close();
            },
            [] { return prompt_if_needed(); });
        QVERIFY(seen);
        QVERIFY(!result);
        QCOMPARE(stored(EULA_KEY_VERSION).toString(), QStringLiteral("1.15"));
        QVERIFY(!stored(EULA_KEY_ACCEPTED_AT).isValid());
    }

    void unwritable_store_still_starts_this_run()
    {
        QDir().mkpath(qEnvironmentVariable("VNK_HOME") + "/app.ini");   // a folder where the file goes
        const auto [result, seen] = with_dialog(
            [](EulaDialog* d) {
                d->checkbox->setChecked(true);
                d->accept_button->click();
            },
            [] { return prompt_if_needed(); });
        QVERIFY(seen);
        QVERIFY(result);
        // The prompt returned true from the click alone, while has_accepted goes by the store,
        // which kept nothing.
        QVERIFY(!has_accepted());   // asked again next time
    }

    void read_only_view()
    {
        app_settings()->setValue(EULA_KEY_VERSION, "1.15");
        EulaDialog d(nullptr, false);
        QVERIFY(!d.checkbox);
        QVERIFY(!d.accept_button);
        const QList<QPushButton*> buttons = d.findChildren<QPushButton*>();
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->text(), QStringLiteral("关闭"));
        QCOMPARE(d.windowTitle(), QStringLiteral("用户协议 - Varnook 用户协议与隐私说明"));
        auto* browser = d.findChild<QTextBrowser*>();
        QCOMPARE(browser->toPlainText(), eula_text());
        QVERIFY(browser->isReadOnly());
        QCOMPARE(browser->textInteractionFlags(), Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Queued before exec so that the click arrives once the dialog's event loop is running.
        QTimer::singleShot(0, buttons.first(), &QPushButton::click);
        QCOMPARE(d.exec(), int(QDialog::Accepted));
        // Closing the view also ends with the Accepted code, so exec's result does not show
        // consent; was_accepted does.
        QVERIFY(!d.was_accepted());
        QCOMPARE(stored(EULA_KEY_VERSION).toString(), QStringLiteral("1.15"));
    }

    void centred_on_show()
    {
        QWidget owner;
        owner.setGeometry(100, 120, 900, 700);
        owner.show();
        QVERIFY(QTest::qWaitForWindowExposed(&owner));
        EulaDialog over(&owner, false);
        over.show();
        // Frames are compared, so a title bar counts towards the centre on both sides.
        QCOMPARE(over.frameGeometry().center(), owner.frameGeometry().center());
        over.close();

        EulaDialog alone(nullptr, true);
        alone.show();
        QCOMPARE(alone.frameGeometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());
        QVERIFY(alone.minimumSize() == QSize(720, 560));
        alone.close();
    }
};

VNK_WIDGET_TEST_MAIN(TestEulaDialog)
#include "tst_eula_dialog.moc"
