/*
 * Checks that a file is replaced as a whole: new content goes to a hidden temporary beside the
 * target and takes the target's name by a rename, so a failed write leaves the old file as it was
 * and no temporary behind. The file tests set up real files and links in a temporary folder, call
 * the writers, then compare content, permission bits and the exact list of names. Failures are
 * injected through a FaultGuard, whose callback sees the operation and its path and returns an
 * errno value, or 0 to let the operation go on. A slot with a _data twin runs once for each row
 * the twin adds.
 */
#include <QDir>
#include <QRegularExpression>
#include <QtTest>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include "base/errors.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "support/expected_warnings.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "xlsx/excel_utils.h"
#include "xlsx/xlsx.h"

using vnk_test::FaultGuard;
using vnk_test::read_file;
using vnk_test::write_file;

namespace {

// Every name in the folder, hidden ones included.
QStringList names_in(const QString& dir)
{
    // Hidden is needed because the temporaries start with a dot, and System because Qt lists
    // broken links only under that flag. Without them a leftover would go unseen and the "nothing
    // left behind" checks would pass wrongly.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Uses lstat, so a link reports its own bits and not those of the file it points to. A failure
// gives 0xFFFF, which no real result can equal, since the mask 07777 keeps values at or below
// 0x0FFF.
unsigned bits_of(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

// chmod is not filtered by the umask, so the file gets exactly these bits. A failing QCOMPARE
// returns from this helper only: the test is marked failed, but the caller runs on.
void set_bits(const QString& path, unsigned bits)
{
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), bits), 0);
}

// Moves both times back from now by the given seconds; a negative value puts them ahead, so -2
// gives now + 2. utime follows links, so calling this on a link would age the file behind it.
void age_file(const QString& path, int seconds)
{
    struct utimbuf t {};
    t.actime = t.modtime = time(nullptr) - seconds;
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &t), 0);
}

// Writes the target through each of the three ways.
void rewrite(const QString& way, const QString& target, const QByteArray& data)
{
    // A name other than "scoped" or "text" falls through to the bytes writer, so a misspelt data
    // row would silently test that one.
    if (way == "scoped")
        atomic_output(target, [&](const QString& tmp) { write_file(tmp, data); });
    else if (way == "text")
        atomic_write_text(target, QString::fromUtf8(data));
    else
        atomic_write_bytes(target, data);
}

}  // namespace

class TestAtomicWrite : public QObject {
    Q_OBJECT
private slots:
    void scoped_output_commits()
    {
        const QString dir = vnk_test::make_temp_dir();
        const QString target = dir + "/report.pdf";
        write_file(target, "old");
        QString first;
        // The checks inside the lambda return from the lambda alone when they fail; atomic_output
        // then carries on as if the writer had finished.
        atomic_output(target, [&](const QString& tmp) {
            // beside the target, hidden, named after it, and new for every write
            QCOMPARE(QFileInfo(tmp).absolutePath(), dir);
            // For report.pdf this accepts a name such as ".AbC123.report.pdf.tmp": a dot, six
            // letters or digits, the full target name, then ".tmp". The clean-up tests further
            // down rely on the same shape.
            QVERIFY2(QRegularExpression("^\\.[A-Za-z0-9]{6}\\.report\\.pdf\\.tmp$").match(QFileInfo(tmp).fileName()).hasMatch(),
                     qPrintable(tmp));
            QVERIFY(QFile::exists(tmp));   // created before the writer runs
            first = tmp;
            write_file(tmp, "new content");
            // While the writer runs, readers of the target still get the old content; the swap
            // comes after the lambda returns.
            QCOMPARE(read_file(target), QByteArray("old"));
        });
        QCOMPARE(read_file(target), QByteArray("new content"));
        // One name left means the temporary was renamed onto the target, not copied and forgotten.
        QCOMPARE(names_in(dir), QStringList{"report.pdf"});
        atomic_output(target, [&](const QString& tmp) {
            QVERIFY(tmp != first);
            write_file(tmp, "third");
        });
        QCOMPARE(read_file(target), QByteArray("third"));
    }

    // A link planted at the temporary name of earlier versions is never written through.
    void planted_links_are_not_followed_data()
    {
        QTest::addColumn<QString>("way");
        QTest::newRow("scoped") << "scoped";
        QTest::newRow("text") << "text";
        QTest::newRow("bytes") << "bytes";
    }
    // The link stands at settings.ini.tmp, a name that can be predicted from the target. A writer
    // that opened that name would follow the link and overwrite victim.txt, so the victim's
    // content is compared as well as the target's.
    void planted_links_are_not_followed()
    {
        QFETCH(QString, way);
        const QString dir = vnk_test::make_temp_dir();
        const QString victim = dir + "/victim.txt";
        write_file(victim, "precious");
        const QString target = dir + "/settings.ini";
        write_file(target, "old");
        QVERIFY(QFile::link(victim, target + ".tmp"));
        rewrite(way, target, "new");
        QCOMPARE(read_file(victim), QByteArray("precious"));
        QCOMPARE(read_file(target), QByteArray("new"));
        QVERIFY(QFileInfo(target + ".tmp").isSymLink());   // somebody else's link: left alone
    }

    // Three things that can already occupy a name. They differ in what a non-exclusive open would
    // do: overwrite the file, write through the link, or create the file the dangling link points
    // to.
    void new_files_are_made_exclusively_data()
    {
        QTest::addColumn<QString>("standing");
        QTest::newRow("a file") << "file";
        QTest::newRow("a link to a file") << "link";
        QTest::newRow("a link to nothing") << "dangling";
    }
    // An exclusive create must fail with EEXIST in all three cases, because a link counts as an
    // existing name even if it leads nowhere.
    void new_files_are_made_exclusively()
    {
        QFETCH(QString, standing);
        const QString dir = vnk_test::make_temp_dir();
        const QString path = dir + "/x.tmp";
        write_file(dir + "/other", "other");
        if (standing == "file")
            write_file(path, "there");
        else
            QVERIFY(QFile::link(standing == "link" ? dir + "/other" : dir + "/nowhere", path));
        try {
            create_new_file(path, 0600u);
            QFAIL("created over something");
        } catch (const FileError& e) {
            QCOMPARE(e.error_number(), EEXIST);
        }
        QCOMPARE(read_file(dir + "/other"), QByteArray("other"));
        // Had the dangling link been followed, the create would have made "nowhere" appear in the
        // folder.
        QVERIFY(!QFileInfo::exists(dir + "/nowhere"));
    }

    // The plain writers of the file layer refuse a link standing at the name they write.
    void plain_writers_refuse_links_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("synced write") << "write";
        QTest::newRow("copy") << "copy";
    }
    // ELOOP is what open reports on Linux when it is told not to follow links and the last part of
    // the path is one. Checking the number separates this refusal from an unrelated failure such
    // as a missing source.
    void plain_writers_refuse_links()
    {
        QFETCH(QString, writer);
        const QString dir = vnk_test::make_temp_dir();
        write_file(dir + "/victim", "precious");
        write_file(dir + "/source", "copied");
        QVERIFY(QFile::link(dir + "/victim", dir + "/out"));
        try {
            if (writer == "write")
                write_file_synced(dir + "/out", "new");
            else
                copy_file_with_metadata(dir + "/source", dir + "/out");
            QFAIL("written through a link");
        } catch (const FileError& e) {
            QCOMPARE(e.error_number(), ELOOP);
        }
        QCOMPARE(read_file(dir + "/victim"), QByteArray("precious"));
    }

    // A copy holds every byte, the bits and the modification time of its source: a large file, an
    // empty one, and one whose reported size says nothing of its content (the kernel's own files
    // report 0 and give nothing to a copy made inside the kernel).
    void copies_hold_every_byte_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<qint64>("size");
        QTest::newRow("empty") << QString() << qint64(0);
        QTest::newRow("several megabytes") << QString() << qint64(5 * 1024 * 1024 + 7);
        // The content of this file is not known beforehand, so the size -1 marks the row for a
        // check of its first bytes only.
        QTest::newRow("size reported as 0") << QString("/proc/self/status") << qint64(-1);
    }
    void copies_hold_every_byte()
    {
        QFETCH(QString, source);
        QFETCH(qint64, size);
        const QString dir = vnk_test::make_temp_dir();
        QByteArray expected;
        if (source.isEmpty()) {
            source = dir + "/source";
            expected.resize(size);
            // A fixed pattern makes lost or shifted bytes visible, where a block of equal bytes
            // would hide them: byte 1 is 7919 >> 3 = 989, stored as 0xDD. The index has to be 64
            // bits wide, as 5242886 * 7919 is about 41.5 thousand million and would overflow an
            // int. For the empty row the loop does not run.
            for (qint64 i = 0; i < size; ++i)
                expected[i] = char((i * 7919) >> 3);
            vnk_test::write_file(source, expected);
            // Bits and times are set after the content, because writing would move the
            // modification time again.
            QVERIFY(::chmod(QFile::encodeName(source).constData(), 0640) == 0);
            // The first entry is the access time and the second the modification time; only the
            // second is compared. Its nanoseconds are not zero, so a copy that kept whole seconds
            // only would be caught.
            const struct timespec times[2] = {{1700000000, 5}, {1700000000, 123456789}};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0) == 0);
        }
        copy_file_with_metadata(source, dir + "/copy");
        const QByteArray copied = vnk_test::read_file(dir + "/copy");
        // The kernel's file changes from read to read and has no bits or times prepared here, so
        // this row ends after showing that the copy is not empty and begins as expected.
        if (size < 0) {
            QVERIFY2(copied.startsWith("Name:"), copied.left(40).constData());
            return;
        }
        QCOMPARE(copied, expected);
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(dir + "/copy").constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        QCOMPARE(qint64(st.st_mtim.tv_sec), qint64(1700000000));
        QCOMPARE(qint64(st.st_mtim.tv_nsec), qint64(123456789));
    }

    // A rewrite keeps the target's permission bits, also while the new content is being
    // written and when the writer puts a file of its own at the temporary's name.
    void permission_bits_are_kept_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<unsigned>("bits");
        QTest::newRow("private file, scoped") << "scoped" << 0600u;
        QTest::newRow("private file, text") << "text" << 0600u;
        QTest::newRow("group readable, bytes") << "bytes" << 0640u;
        QTest::newRow("world readable, scoped") << "scoped" << 0644u;
        // A file without write permission can still be replaced, since a rename needs write access
        // to the folder and not to the file it replaces.
        QTest::newRow("read-only for all, text") << "text" << 0444u;
    }
    // The first half rewrites the target in the way the row names and compares content and bits.
    // The second half always starts from 0600 and uses the scoped form, where the writer can look
    // at the temporary and swap it.
    void permission_bits_are_kept()
    {
        QFETCH(QString, way);
        QFETCH(unsigned, bits);
        const QString dir = vnk_test::make_temp_dir();
        const QString target = dir + "/company.json";
        write_file(target, "old");
        set_bits(target, bits);
        rewrite(way, target, "new");
        QCOMPARE(read_file(target), QByteArray("new"));
        QCOMPARE(bits_of(target), bits);

        set_bits(target, 0600);
        atomic_output(target, [&](const QString& tmp) {
            // The temporary must already be private here: if it were opened up even briefly, other
            // users could read content meant for a 0600 file.
            QCOMPARE(bits_of(tmp), 0600u);
            // a writer that saves elsewhere and renames over the path it was given
            write_file(dir + "/own", "replaced");
            // After the rename the temporary's name belongs to a different file with bits 0666.
            // The final 0600 therefore shows that the bits are applied to whatever stands at that
            // name once the writer is done, not only when the temporary is created.
            set_bits(dir + "/own", 0666);
            QVERIFY(::rename(QFile::encodeName(dir + "/own").constData(), QFile::encodeName(tmp).constData()) == 0);
        });
        QCOMPARE(read_file(target), QByteArray("replaced"));
        QCOMPARE(bits_of(target), 0600u);
    }

    // The expected bits come from a file created beside it, as they depend on the umask of the
    // running process: 0644 under umask 022, for instance. A fixed number would tie the test to
    // one setup.
    void new_target_gets_the_bits_of_any_new_file()
    {
        const QString dir = vnk_test::make_temp_dir();
        write_file(dir + "/plain", "x");
        atomic_write_text(dir + "/notice.txt", "y");
        QCOMPARE(bits_of(dir + "/notice.txt"), bits_of(dir + "/plain"));
    }

    // Temporaries a killed process left behind go with the next write of the same target once
    // they are old enough that no writer can still be using them.
    void leftovers_of_killed_writes()
    {
        const QString dir = vnk_test::make_temp_dir();
        const QString target = dir + "/x.json";
        // Both forms are removed: the one with six random characters and the plain target name
        // followed by ".tmp".
        const QStringList old_ones{".AbC123.x.json.tmp", "x.json.tmp"};
        // Each name misses by one condition: the first is too recent, the second belongs to
        // y.json, the third has five characters where six are needed, and the last belongs to
        // x.json.bak.
        const QStringList kept{".Fresh1.x.json.tmp", ".AbC123.y.json.tmp", ".AbC12.x.json.tmp", "x.json.bak.tmp"};
        for (const QString& name : old_ones + kept) {
            write_file(dir + '/' + name, "stale");
            if (name != ".Fresh1.x.json.tmp")
                age_file(dir + '/' + name, 3600);
        }
        // The link's name fits the pattern and the file behind it is an hour old, so judging it by
        // the file it points to would remove it. It has to survive the write.
        QVERIFY(QFile::link(dir + "/x.json.bak.tmp", dir + "/.LnkLnk.x.json.tmp"));
        atomic_write_text(target, "{}");
        QCOMPARE(read_file(target), QByteArray("{}"));
        QStringList expected = kept;
        expected << ".LnkLnk.x.json.tmp" << "x.json";
        // Both lists are sorted in the same way, so the order in which QDir returns names does not
        // matter.
        expected.sort();
        QStringList names = names_in(dir);
        names.sort();
        QCOMPARE(names, expected);
        // a caller that knows nothing writes the target takes the fresh one too, also one whose
        // time lies a little ahead of the clock (files may be stamped from a finer clock)
        age_file(dir + "/.Fresh1.x.json.tmp", -2);
        // This call applies no age limit, so it is only for moments when no writer can be active
        // on the target; it would pull the temporary from under one. Temporaries of other targets
        // stay.
        discard_atomic_leftovers(target);
        QVERIFY(!QFile::exists(dir + "/.Fresh1.x.json.tmp"));
        QVERIFY(QFile::exists(dir + "/.AbC123.y.json.tmp"));
    }

    // The start-up sweep of a data folder: this module's temporaries written before the cut-off,
    // at any depth; nothing else, no link, and nothing reached through a linked folder.
    void startup_sweep_of_a_folder()
    {
        const QString base = vnk_test::make_temp_dir();
        const QString outside = vnk_test::make_temp_dir();
        QDir(base).mkpath("data");
        QDir(base).mkpath("backups/2026-12-01/config");
        // Three names at different depths: the folder itself, one level down and three levels
        // down.
        const QStringList gone{".AbC123.vnk.db.tmp", "data/.x9Y8z7.quote.pdf.tmp", "backups/2026-12-01/config/.QQQQQQ.settings.ini.tmp"};
        const QStringList kept{"data/.Fresh1.vnk.db.tmp",    // written after the cut-off
                               "data/notes.tmp",             // not a name this module gives
                               "data/.AbC12.x.json.tmp",     // five letters
                               "data/.AbC123..tmp",          // no target name
                               "data/.AbC-23.x.json.tmp"};   // not letters or digits
        for (const QString& name : gone + kept)
            write_file(base + '/' + name, "stale");
        for (const QString& name : gone + kept)
            if (name != "data/.Fresh1.vnk.db.tmp")
                age_file(base + '/' + name, 3600);
        // This file would qualify for removal by name and age. Only the way to it, through the
        // linked folder or the planted link, keeps it out of the sweep.
        write_file(outside + "/.OutOut.secret.txt.tmp", "outside");
        age_file(outside + "/.OutOut.secret.txt.tmp", 3600);
        QVERIFY(QFile::link(outside, base + "/linked"));
        QVERIFY(QFile::link(outside + "/.OutOut.secret.txt.tmp", base + "/data/.LnkLnk.vnk.db.tmp"));

        // The cut-off is one minute ago: files aged by 3600 seconds lie before it, the fresh one
        // after it. The return value counts what was removed, here 3.
        QCOMPARE(sweep_atomic_leftovers(base, QDateTime::currentDateTime().addSecs(-60)), gone.size());
        for (const QString& name : gone)
            QVERIFY2(!QFileInfo::exists(base + '/' + name), qPrintable(name));
        for (const QString& name : kept)
            QVERIFY2(QFileInfo::exists(base + '/' + name), qPrintable(name));
        QVERIFY(QFileInfo(base + "/data/.LnkLnk.vnk.db.tmp").isSymLink());
        QCOMPARE(read_file(outside + "/.OutOut.secret.txt.tmp"), QByteArray("outside"));
        // A folder that does not exist counts as nothing to sweep and gives 0, not an error.
        QCOMPARE(sweep_atomic_leftovers(base + "/missing", QDateTime::currentDateTime()), 0);
    }

    // A target that cannot be replaced: the content goes to the fallback name, replacing a link
    // standing there instead of writing through it; when neither name takes it nothing is left.
    void fallback_when_the_target_is_held()
    {
        const QString dir = vnk_test::make_temp_dir();
        const QString outside = vnk_test::make_temp_dir();
        write_file(outside + "/secret", "secret");
        const QString target = dir + "/a.pdf";
        const QString fallback = dir + "/a_temp.pdf";
        write_file(target, "old");
        QVERIFY(QFile::link(outside + "/secret", fallback));
        // With nothing in the way the target is written and its path returned; the link at the
        // fallback name is not touched.
        QCOMPARE(atomic_write_bytes_or_fallback(target, "new", fallback), target);
        QCOMPARE(read_file(target), QByteArray("new"));
        QVERIFY(QFileInfo(fallback).isSymLink());
        std::optional<FileError> refused;
        {
            // Only a rename onto the target is refused, as for a file held open elsewhere, so the
            // later rename onto the fallback goes through.
            FaultGuard g([&](FileOp op, const QString& path) { return op == FileOp::Rename && path == target ? EBUSY : 0; });
            QCOMPARE(atomic_write_bytes_or_fallback(target, "newer", fallback, &refused), fallback);
        }
        // The last argument hands back why the target was refused, although the call itself
        // succeeded under the other name.
        QVERIFY(refused && refused->error_number() == EBUSY);
        QCOMPARE(read_file(target), QByteArray("new"));
        // A rename replaces the link itself, which is why the secret file outside keeps its
        // content.
        QVERIFY(!QFileInfo(fallback).isSymLink());
        QCOMPARE(read_file(fallback), QByteArray("newer"));
        QCOMPARE(read_file(outside + "/secret"), QByteArray("secret"));
        {
            // Now both renames fail, so the call has no name left to return and throws. The
            // fallback keeps the content of the earlier call, and the list of names shows that no
            // temporary remains.
            FaultGuard g([](FileOp op, const QString&) { return op == FileOp::Rename ? EBUSY : 0; });
            QVERIFY_THROWS_EXCEPTION(FileError, atomic_write_bytes_or_fallback(target, "newest", fallback));
        }
        QCOMPARE(read_file(fallback), QByteArray("newer"));
        QCOMPARE(names_in(dir), (QStringList{"a.pdf", "a_temp.pdf"}));
    }

    // Each of the 80 characters takes 3 bytes in UTF-8, so the target name has 240 + 4 = 244
    // bytes. The usual temporary name adds 8 in front and 4 behind, giving 256, one more than the
    // 255 a name may have. The name in the middle must therefore be shortened, while the target
    // keeps its full name.
    void long_names_fit_the_file_system()
    {
        const QString dir = vnk_test::make_temp_dir();
        const QString target = dir + '/' + QString(80, QChar(0x62A5)) + ".pdf";   // 244 bytes
        atomic_output(target, [&](const QString& tmp) {
            QVERIFY(QFile::encodeName(QFileInfo(tmp).fileName()).size() <= 255);
            write_file(tmp, "pdf");
        });
        QCOMPARE(read_file(target), QByteArray("pdf"));
        QCOMPARE(names_in(dir).size(), 1);
    }

    // An exception from the writer must come out with its own type and message, since callers may
    // catch it by type. The half-written temporary goes, and the target is never touched.
    void writer_error_keeps_target()
    {
        const QString dir = vnk_test::make_temp_dir();
        const QString existing = dir + "/a.json";
        write_file(existing, "keep me");
        bool caught = false;
        try {
            atomic_output(existing, [&](const QString& tmp) {
                write_file(tmp, "half");
                throw std::runtime_error("writer failed");
            });
        } catch (const std::runtime_error& e) {
            caught = QString::fromUtf8(e.what()) == "writer failed";
        }
        QVERIFY(caught);
        QCOMPARE(read_file(existing), QByteArray("keep me"));
        QCOMPARE(names_in(dir), QStringList{"a.json"});

        // a missing target stays missing
        QVERIFY_THROWS_EXCEPTION(std::logic_error,
                                 atomic_output(dir + "/none", [](const QString&) { throw std::logic_error("x"); }));
        // The temporary exists before the writer runs, so even a writer that throws at once would
        // leave a file here if it were not removed.
        QCOMPARE(names_in(dir), QStringList{"a.json"});
    }

    // The content was written in full and only the last step fails. Both forms must then remove
    // their temporary and report a FileError.
    void refused_rename_keeps_target()
    {
        const QString dir = vnk_test::make_temp_dir();
        const QString target = dir + "/bill.pdf";
        write_file(target, "old");
        {
            FaultGuard g([](FileOp op, const QString&) { return op == FileOp::Rename ? EACCES : 0; });
            QVERIFY_THROWS_EXCEPTION(FileError, atomic_output(target, [](const QString& tmp) { write_file(tmp, "new"); }));
            QVERIFY_THROWS_EXCEPTION(FileError, atomic_write_text(target, "new"));
        }
        QCOMPARE(read_file(target), QByteArray("old"));
        QCOMPARE(names_in(dir), QStringList{"bill.pdf"});
    }

    void disk_full_keeps_target()
    {
        const QString dir = vnk_test::make_temp_dir();
        const QString target = dir + "/settings.ini";
        atomic_write_text(target, "a=1\n");
        // Set up after the first write, which has to succeed. The guard stays active to the end of
        // the test, which is harmless because the checks below only read.
        FaultGuard g([](FileOp op, const QString&) { return op == FileOp::Write ? ENOSPC : 0; });
        try {
            atomic_write_text(target, "a=2\n");
            QFAIL("no error");
        } catch (const FileError& e) {
            QVERIFY(e.disk_full());
        }
        QCOMPARE(read_file(target), QByteArray("a=1\n"));
        QCOMPARE(names_in(dir), QStringList{"settings.ini"});
    }

    // What the user reads about a file failure: Chinese, with the path; a cause wrapped in a
    // message is still found.
    void file_error_texts_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("disk full") << ENOSPC << QStringLiteral("磁盘空间不足：/o/a.pdf");
        QTest::newRow("refused") << EACCES << QStringLiteral("没有写入权限：/o/a.pdf");
        QTest::newRow("no folder") << ENOENT << QStringLiteral("文件夹不存在：/o/a.pdf");
        QTest::newRow("other") << EIO << QStringLiteral("文件读写失败：/o/a.pdf（详见日志）");
    }
    void file_error_texts()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(file_error_text(FileError(error, "write", "/o/a.pdf")), text);
        try {
            try {
                throw FileError(error, "write", "/o/a.pdf");
            } catch (...) {
                // Takes the prefix alone and works on the exception being handled, so it has to be
                // called inside a catch block.
                rethrow_with_prefix(QStringLiteral("保存失败："));
            }
        } catch (const std::exception& e) {
            // The outer exception carries the prefixed message; find_cause looks through it for
            // the FileError and its error number. An exception without such a cause gives an empty
            // result, as the last check shows.
            const std::optional<FileError> cause = find_cause<FileError>(e);
            QVERIFY(cause);
            QCOMPARE(cause->error_number(), error);
        }
        QVERIFY(!find_cause<FileError>(std::runtime_error("x")));
    }

    // Whatever failed on the temporary beside it, the failure names the file the user asked for
    // (never a hidden ".XXXXXX.name.tmp"): every writer of the program's files goes through
    // atomic_output, the workbook and table exports included.
    void failures_name_the_users_file_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<int>("fault");   // injected on writes to the temporary; 0: the folder is missing
        QTest::addColumn<QString>("text");
        // Five writers with two failures each make ten rows. The %1 stays in the text until the
        // test knows its temporary folder and fills in the target.
        for (const char* writer : {"scoped", "text", "bytes", "workbook", "table export"}) {
            QTest::addRow("%s, missing folder", writer) << writer << 0 << QStringLiteral("文件夹不存在：%1");
            QTest::addRow("%s, disk full", writer) << writer << ENOSPC << QStringLiteral("磁盘空间不足：%1");
        }
    }
    void failures_name_the_users_file()
    {
        QFETCH(QString, writer);
        QFETCH(int, fault);
        QFETCH(QString, text);
        const QString dir = vnk_test::make_temp_dir();
        // A fault of 0 means no injection: the target lies in the folder "x", which is never
        // created, so the failure is a real one.
        const QString target = fault ? dir + "/sheet.xlsx" : dir + "/x/sheet.xlsx";
        // The writers log why a save failed.
        vnk_test::ExpectedWarnings expected({QStringLiteral("saving failed")});
        // Limited to names ending in ".tmp" inside the test's folder, so other files a writer may
        // use are not disturbed. Sync fails as well as Write, so an error reported only when data
        // is flushed is covered too.
        FaultGuard g([fault, dir](FileOp op, const QString& path) {
            return fault && (op == FileOp::Write || op == FileOp::Sync) && path.startsWith(dir) && path.endsWith(".tmp")
                       ? fault
                       : 0;
        });
        try {
            if (writer == "scoped") {
                atomic_output(target, [](const QString& temp) { write_file_synced(temp, "data"); });
            } else if (writer == "text") {
                atomic_write_text(target, "a=1\n");
            } else if (writer == "bytes") {
                atomic_write_bytes(target, "data");
            } else if (writer == "workbook") {
                XlsxWorkbook book;
                book.sheet(0).set_value(1, 1, XlsxValue::text("x"));
                book.save(target);
            } else {
                ExcelUtils::export_data<QString>(target, {"name"}, {QStringLiteral("名称")}, {QStringLiteral("甲")},
                                                 [](const QString& v) { return QVariantList{v}; });
            }
            QFAIL("no error");
        } catch (const std::exception& e) {
            const std::optional<FileError> cause = find_cause<FileError>(e);
            QVERIFY2(cause, e.what());
            // The whole text is compared, so a temporary's name in place of the target's would
            // fail here.
            QCOMPARE(file_error_text(*cause), text.arg(target));
        }
        // An empty list also shows that the missing folder "x" was not created along the way.
        QCOMPARE(names_in(dir), QStringList());   // and nothing is left behind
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
        // 0xD800 is the first half of a surrogate pair; alone it stands for no character and has
        // no valid UTF-8 form. The text must be refused before anything appears in the folder.
        bad.append(QChar(0xD800));
        QVERIFY_THROWS_EXCEPTION(FileError, atomic_write_text(dir + "/bad.txt", bad));
        QCOMPARE(names_in(dir), QStringList{"notes"});
    }

    // Unlike the atomic writers, this one reports a missing source or a refused rename by
    // returning false. The staged file stays in place then, so the same call can be repeated, and
    // it succeeds once the guard is gone.
    void replace_or_keep_cases()
    {
        const QString dir = vnk_test::make_temp_dir();
        QVERIFY(!replace_or_keep(dir + "/nothing", dir + "/t"));
        write_file(dir + "/staged", "s");
        write_file(dir + "/t", "old");
        {
            FaultGuard g([](FileOp op, const QString&) { return op == FileOp::Rename ? EBUSY : 0; });
            QVERIFY(!replace_or_keep(dir + "/staged", dir + "/t"));
        }
        QCOMPARE(read_file(dir + "/staged"), QByteArray("s"));
        QCOMPARE(read_file(dir + "/t"), QByteArray("old"));
        QVERIFY(replace_or_keep(dir + "/staged", dir + "/t"));
        QVERIFY(!QFile::exists(dir + "/staged"));
        QCOMPARE(read_file(dir + "/t"), QByteArray("s"));
    }
};

// The .moc file included after this holds the meta-object code for the class. It has to be
// included here because a Q_OBJECT class defined in a .cpp file has no header for moc to process.
VNK_TEST_MAIN(TestAtomicWrite)
#include "tst_atomic_write.moc"
