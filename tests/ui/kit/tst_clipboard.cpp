/*
 * Checks copy_files_to_clipboard against the real application clipboard: which files land on it,
 * which toast the window shows and what is left when the copy fails. One temporary folder of small
 * files serves all the tests and is also the current directory, while each test gets a new window
 * and a clipboard holding a known text. That text is how the failure cases prove that the user's
 * earlier clipboard content survives. A replaceable hand-over function stands in for a clipboard
 * that does not accept the data.
 */
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QUrl>
#include <QtTest>

#include <memory>
#include <stdexcept>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/kit/clipboard.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/toast.h"

namespace {

// A failed QVERIFY returns from this helper only, so the caller's loop goes on, but the running
// test function is still marked as failed.
void touch(const QString& path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4\n");
}

// Takes the newest toast as the last Toast child of the window, and its message as the last label
// inside it. Gives an empty string when there is no toast.
QString last_toast_text(QWidget* window)
{
    const QList<Toast*> toasts = window->findChildren<Toast*>();
    if (toasts.isEmpty())
        return QString();
    return toasts.last()->findChildren<QLabel*>().last()->text();
}

QString last_toast_kind(QWidget* window)
{
    const QList<Toast*> toasts = window->findChildren<Toast*>();
    return toasts.isEmpty() ? QString() : toasts.last()->kind();
}

QList<QUrl> clipboard_urls() { return QGuiApplication::clipboard()->mimeData()->urls(); }

}  // namespace

class TestClipboard : public QObject {
    Q_OBJECT

    QString dir_;
    std::unique_ptr<QWidget> window_;

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        dir_ = vnk_test::make_temp_dir("out");
        QDir().mkpath(dir_ + "/客户 A (2024)");
        for (const char* f : {"a.pdf", "b.pdf", "c.pdf", "A.pdf", "客户 A (2024)/报价单.pdf"})
            touch(dir_ + '/' + QString::fromUtf8(f));
        // Relative paths such as "a.pdf" in the rows resolve against the current directory, so it
        // has to be the folder with the files.
        QVERIFY(QDir::setCurrent(dir_));
    }
    void init()
    {
        window_ = std::make_unique<QWidget>();
        window_->resize(500, 300);
        window_->show();
        QGuiApplication::clipboard()->setText(QStringLiteral("之前的内容"));
        // Drops the replacement set by the failure test, which would otherwise delete the data of
        // later copies too.
        set_clipboard_handover_for_tests(nullptr);
    }
    // Destroying the window takes its child toasts with it; no_widget_means_no_toast relies on
    // none being left alive.
    void cleanup() { window_.reset(); }

    void copies_the_files_that_exist_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QStringList>("on_clipboard");  // relative to the output folder
        QTest::addColumn<QString>("toast");
        const QString none = QStringLiteral("文件还没生成，请先生成再复制");
        QTest::newRow("no paths") << QStringList{} << "" << QStringList{} << none;
        QTest::newRow("only empty, missing and folders")
            << QStringList{"", "missing.pdf", ".", "客户 A (2024)"} << "" << QStringList{} << none;
        // Three spellings of one file must give a single entry, and so the toast that names the
        // file instead of the one that counts.
        QTest::newRow("one file, relative and absolute")
            << QStringList{"a.pdf", "<dir>/a.pdf", "./sub/../a.pdf"} << "" << QStringList{"a.pdf"}
            << "已复制 a.pdf，到微信窗口右键粘贴即可发送";
        // Needs a file system that tells letter case apart; elsewhere both names would be one file
        // on disk.
        QTest::newRow("letter case tells files apart")
            << QStringList{"a.pdf", "A.pdf"} << "" << QStringList{"a.pdf", "A.pdf"}
            << "已复制 2 个文件，到微信窗口右键粘贴即可发送";
        // The order given is kept, c before a and b, and the missing file is skipped without
        // failing the copy.
        QTest::newRow("three of four")
            << QStringList{"c.pdf", "missing.pdf", "a.pdf", "b.pdf"} << "" << QStringList{"c.pdf", "a.pdf", "b.pdf"}
            << "已复制 3 个文件，到微信窗口右键粘贴即可发送";
        QTest::newRow("hint as given") << QStringList{"a.pdf", "missing.pdf"} << "已复制对账单" << QStringList{"a.pdf"}
                                       << "已复制对账单";
        QTest::newRow("spaces and parentheses") << QStringList{"客户 A (2024)/报价单.pdf"} << ""
                                                << QStringList{"客户 A (2024)/报价单.pdf"}
                                                << "已复制 报价单.pdf，到微信窗口右键粘贴即可发送";
    }
    void copies_the_files_that_exist()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, hint);
        QFETCH(QStringList, on_clipboard);
        QFETCH(QString, toast);
        for (QString& p : paths)
            p.replace("<dir>", dir_);
        const bool ok = copy_files_to_clipboard(window_.get(), paths, hint);
        // A row that expects nothing on the clipboard is a row that expects false.
        QCOMPARE(ok, !on_clipboard.isEmpty());
        QCOMPARE(last_toast_text(window_.get()), toast);
        QCOMPARE(last_toast_kind(window_.get()), ok ? QStringLiteral("success") : QStringLiteral("warning"));
        if (!ok) {
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("之前的内容"));
            return;
        }
        QList<QUrl> expected;
        for (const QString& f : on_clipboard)
            expected.append(QUrl::fromLocalFile(dir_ + '/' + f));
        QCOMPARE(clipboard_urls(), expected);
        // Only the files: pasted text would arrive as a string of paths.
        QCOMPARE(QGuiApplication::clipboard()->mimeData()->formats(), QStringList{"text/uri-list"});
    }

    void no_widget_means_no_toast()
    {
        QVERIFY(copy_files_to_clipboard(nullptr, {dir_ + "/a.pdf"}));
        QCOMPARE(clipboard_urls(), QList<QUrl>{QUrl::fromLocalFile(dir_ + "/a.pdf")});
        QVERIFY(Toast::live().isEmpty());
    }

    // Another program holding the clipboard: the data never arrives, or handing it over fails.
    void a_copy_that_does_not_arrive_is_a_failure_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("data dropped") << false;
        QTest::newRow("hand-over fails") << true;
    }
    void a_copy_that_does_not_arrive_is_a_failure()
    {
        QFETCH(bool, throws);
        // The replacement receives ownership of the data and deletes it in both rows, before any
        // throw, so the clipboard never gets it. Without the throw, the copy can only be found to
        // have failed by looking at the clipboard afterwards.
        set_clipboard_handover_for_tests([throws](QClipboard*, QMimeData* data) {
            delete data;
            if (throws)
                throw std::runtime_error("clipboard busy");
        });
        QVERIFY(!copy_files_to_clipboard(window_.get(), {"a.pdf"}));
        QCOMPARE(last_toast_text(window_.get()), QStringLiteral("复制文件失败，请从输出文件夹手动发送"));
        QCOMPARE(last_toast_kind(window_.get()), QStringLiteral("error"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("之前的内容"));
    }
};

VNK_WIDGET_TEST_MAIN(TestClipboard)
#include "tst_clipboard.moc"
