/*
 * Checks that a file is replaced as a whole or not at all. New content goes to a temporary beside
 * the target, which is then renamed over it, so a failure while writing or renaming leaves the old
 * file as it was and no temporary behind. FaultGuard makes chosen file operations fail to reach
 * those paths. atomic_output and atomic_write_text report failure by throwing, replace_or_keep by
 * returning false.
 */
#include <QtTest>
#include <cerrno>

#include "support/file_helpers.h"
#include "support/test_env.h"
#include "utils/atomic_write.h"

using vnk_test::FaultGuard;
using vnk_test::read_file;
using vnk_test::write_file;

class TestAtomicWrite : public QObject {
    Q_OBJECT
private slots:
    void scoped_output_commits()
    {
        const QString dir = vnk_test::make_temp_dir();
        const QString target = dir + "/report.pdf";
        write_file(target, "old");
        atomic_output(target, [&](const QString& tmp) {
            // The temporary lies in the target's own folder, so the rename stays within one file
            // system.
            QCOMPARE(tmp, dir + "/report.pdf.tmp");
            write_file(tmp, "new content");
            QVERIFY(QFile::exists(tmp));
            // Until the writer returns, readers of the target still see the old content.
            QCOMPARE(read_file(target), QByteArray("old"));
        });
        QCOMPARE(read_file(target), QByteArray("new content"));
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{"report.pdf"});
    }

    void writer_error_keeps_target()
    {
        const QString dir = vnk_test::make_temp_dir();
        const QString existing = dir + "/a.json";
        write_file(existing, "keep me");
        bool caught = false;
        try {
            // The writer's own exception passes through with its type and text unchanged, after
            // the half-written temporary is removed.
            atomic_output(existing, [&](const QString& tmp) {
                write_file(tmp, "half");
                throw std::runtime_error("writer failed");
            });
        } catch (const std::runtime_error& e) {
            caught = QString::fromUtf8(e.what()) == "writer failed";
        }
        QVERIFY(caught);
        QCOMPARE(read_file(existing), QByteArray("keep me"));
        QVERIFY(!QFile::exists(existing + ".tmp"));

        // a missing target stays missing
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 atomic_output(dir + "/none", [](const QString&) { throw std::logic_error("x"); }));
        QVERIFY(!QFile::exists(dir + "/none"));
        QVERIFY(!QFile::exists(dir + "/none.tmp"));
    }

    void refused_rename_keeps_target()
    {
        const QString dir = vnk_test::make_temp_dir();
        const QString target = dir + "/bill.pdf";
        write_file(target, "old");
        {
            // The callback returns the errno to fail with, or 0 to let the operation run. Writing
            // therefore succeeds here and only the last step is refused. The block ends the fault
            // before the files are checked.
            FaultGuard g([](FileOp op, const QString&) { return op == FileOp::Rename ? EACCES : 0; });
            QVERIFY_THROWS_EXCEPTION(FileError, atomic_output(target, [](const QString& tmp) { write_file(tmp, "new"); }));
            QVERIFY_THROWS_EXCEPTION(FileError, atomic_write_text(target, "new"));
        }
        QCOMPARE(read_file(target), QByteArray("old"));
        QVERIFY(!QFile::exists(target + ".tmp"));
    }

    void disk_full_keeps_target()
    {
        const QString dir = vnk_test::make_temp_dir();
        const QString target = dir + "/settings.ini";
        atomic_write_text(target, "a=1\n");
        // Set only after the first write, so that "a=1" really gets to the disk. Reading and
        // removing files still work, as writes alone fail.
        FaultGuard g([](FileOp op, const QString&) { return op == FileOp::Write ? ENOSPC : 0; });
        try {
            atomic_write_text(target, "a=2\n");
            QFAIL("no error");
        } catch (const FileError& e) {
            // ENOSPC must stay recognisable to the caller and not become a general write error.
            QVERIFY(e.disk_full());
        }
        QCOMPARE(read_file(target), QByteArray("a=1\n"));
        QVERIFY(!QFile::exists(target + ".tmp"));
    }

    void write_text_cases()
    {
        const QString dir = vnk_test::make_temp_dir();
        atomic_write_text(dir + "/notes", QStringLiteral("甲\n乙"));
        QCOMPARE(read_file(dir + "/notes"), QStringLiteral("甲\n乙").toUtf8());
        // missing folder: not-found error, nothing created
        try {
            atomic_write_text(dir + "/missing/x.txt", "x");
            QFAIL("no error");
        } catch (const FileError& e) {
            QVERIFY(e.not_found());
        }
        QVERIFY(!QFileInfo::exists(dir + "/missing"));
        // a text that cannot be encoded is an error, not silently replaced
        QString bad = QStringLiteral("a");
        // U+D800 is half of a surrogate pair; alone it has no UTF-8 form.
        bad.append(QChar(0xD800));
        QVERIFY_THROWS_EXCEPTION(FileError, atomic_write_text(dir + "/bad.txt", bad));
        QVERIFY(!QFile::exists(dir + "/bad.txt"));
        // a leftover temporary from a killed run is overwritten and disappears
        write_file(dir + "/x.json.tmp", "stale stale stale");
        atomic_write_text(dir + "/x.json", "{}");
        QCOMPARE(read_file(dir + "/x.json"), QByteArray("{}"));
        QVERIFY(!QFile::exists(dir + "/x.json.tmp"));
    }

    void replace_or_keep_cases()
    {
        const QString dir = vnk_test::make_temp_dir();
        // A missing source is an ordinary false, not an exception.
        QVERIFY(!replace_or_keep(dir + "/nothing", dir + "/t"));
        write_file(dir + "/staged", "s");
        write_file(dir + "/t", "old");
        {
            FaultGuard g([](FileOp op, const QString&) { return op == FileOp::Rename ? EBUSY : 0; });
            // A refused rename leaves both files untouched, so the staged one can be tried again,
            // as the call after this block does.
            QVERIFY(!replace_or_keep(dir + "/staged", dir + "/t"));
        }
        QCOMPARE(read_file(dir + "/staged"), QByteArray("s"));
        QCOMPARE(read_file(dir + "/t"), QByteArray("old"));
        QVERIFY(replace_or_keep(dir + "/staged", dir + "/t"));
        // The staged file was moved, not copied, so its old name is gone.
        QVERIFY(!QFile::exists(dir + "/staged"));
        QCOMPARE(read_file(dir + "/t"), QByteArray("s"));
    }
};

VNK_TEST_MAIN(TestAtomicWrite)
#include "tst_atomic_write.moc"
