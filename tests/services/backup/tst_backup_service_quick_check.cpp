// The quick check of a database file split by table over several connections, with the count of
// the file's pages beside it: damaged files must be refused exactly as the whole-file check
// refuses them, and sound ones pass, whether a restore checks a snapshot's file or a snapshot
// checks the live file while writers may commit.
#include <QFile>
#include <QtTest>

#include "base/clock.h"
#include "database/store/sqlite_db.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_service_p.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/test_env.h"

using namespace vnk_test;
using namespace backup_detail;

namespace {

// A file with what the count must follow: tables and indexes of several levels, rows and index
// keys too long for their page (overflow chains), a table without rowid, a name that needs
// quoting, and free pages (a dropped table).
QString make_fixture(const QString& dir, int page_size = 4096, bool auto_vacuum = false)
{
    static int made = 0;
    const QString path = dir + QStringLiteral("/fixture-%1.db").arg(++made);
    run_sql(path, QString(
                      "PRAGMA page_size=@PAGE; PRAGMA auto_vacuum=@VACUUM;"
                      "CREATE TABLE a(id INTEGER PRIMARY KEY, x TEXT NOT NULL, y TEXT);"
                      "CREATE INDEX ia ON a(x);"
                      "CREATE TABLE \"odd \"\"name\"\"\"(id INTEGER PRIMARY KEY, v TEXT);"
                      "CREATE INDEX iodd ON \"odd \"\"name\"\"\"(v);"
                      "CREATE TABLE w(k TEXT PRIMARY KEY, v TEXT) WITHOUT ROWID;"
                      "CREATE TABLE gone(id INTEGER PRIMARY KEY, z TEXT);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                      "  INSERT INTO a SELECT i, printf('%05d', i) || (CASE WHEN i % 97 = 0 THEN printf('%.*c', @KEY, 'k') ELSE '' END),"
                      "  CASE WHEN i % 50 = 0 THEN printf('%.*c', @ROW, 'y') ELSE 'short' END FROM n;"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                      "  INSERT INTO \"odd \"\"name\"\"\" SELECT i, printf('v%08d', i * 7) FROM n;"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 800)"
                      "  INSERT INTO w SELECT printf('k%06d', i), printf('%.*c', CASE WHEN i % 40 = 0 THEN @WIDE ELSE 20 END, 'w') FROM n;"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                      "  INSERT INTO gone SELECT i, printf('%.*c', 300, 'z') FROM n;"
                      "DROP TABLE gone;")
                      .replace("@PAGE", QString::number(page_size))
                      .replace("@VACUUM", auto_vacuum ? "FULL" : "NONE")
                      .replace("@ROW", QString::number(page_size * 5 / 2))
                      .replace("@KEY", QString::number(page_size * 3 / 4))
                      .replace("@WIDE", QString::number(page_size * 5 / 4)));
    return path;
}

// Page numbers of one b-tree (or of all overflow pages of one) by kind, as the library lists them.
QList<quint32> pages_of(const QString& db, const QString& tree, const QString& kind)
{
    QList<quint32> pages;
    for (const QVariantMap& row : query_rows(db, QStringLiteral("SELECT pageno FROM dbstat WHERE name = ? AND pagetype = ? ORDER BY pageno"),
                                             {tree, kind}))
        pages << row.value(QStringLiteral("pageno")).toUInt();
    return pages;
}

quint32 get32(const QByteArray& b, qint64 at)
{
    const auto* p = reinterpret_cast<const uchar*>(b.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

void put32(QByteArray& b, qint64 at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

QByteArray read_all(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

bool sound(const QString& result) { return result == QLatin1String("ok"); }

// The file's header marks it as one in write-ahead-log mode, as the program's own database is;
// the log itself is empty.
QByteArray in_wal_mode(QByteArray b)
{
    b[18] = 2;
    b[19] = 2;
    return b;
}

// Starts a read transaction: the connection sees one state of the database from here on.
void begin_read(Connection& c)
{
    c.exec("BEGIN");
    c.scalar("SELECT COUNT(*) FROM sqlite_master");
}

// The whole-file check's verdict as the library gives it; a file it cannot even open is damaged.
QString whole_check(const QString& path)
{
    try {
        return integrity_of(path, true);
    } catch (const SqlError& e) {
        return e.message();
    }
}

// Each table checked alone, as the split check does, without the count of pages.
bool tables_alone_pass(const QString& path)
{
    try {
        Connection c = Connection::open(path, Connection::Mode::ReadOnly);
        for (const QString& t : QStringList{"a", "\"odd \"\"name\"\"\"", "w", "sqlite_schema"})
            if (!sound(run_check(c, true, t)))
                return false;
        return true;
    } catch (const SqlError&) {
        return false;
    }
}

}  // namespace

class TestBackupQuickCheck : public QObject {
    Q_OBJECT

    QString dir_;
    QString fixture_;
    QByteArray pristine_;
    constexpr static qint64 PS = 4096;

    qint64 at(quint32 page) const { return (static_cast<qint64>(page) - 1) * PS; }

private slots:
    void initTestCase()
    {
        // The split check on any machine, however many processors it has.
        set_quick_check_connections(3);
        dir_ = make_temp_dir(QStringLiteral("quick-check"));
        fixture_ = make_fixture(dir_);
        pristine_ = read_all(fixture_);
        QVERIFY(pristine_.size() > 100 * PS);
        QVERIFY(get32(pristine_, 36) > 10);   // free pages to count
    }

    // `alone`: each table checked alone passes: only the count of the pages finds the damage.
    void damaged_files_are_refused_as_the_whole_check_refuses_them_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("alone");
        QTest::newRow("sound") << "sound" << true;
        QTest::newRow("a page never used at the end") << "orphan-end" << true;
        QTest::newRow("a free page left out of the freelist") << "orphan-free" << true;
        QTest::newRow("the freelist lists a page of a table") << "free-on-table" << true;
        QTest::newRow("the freelist lists an overflow page") << "free-on-overflow" << true;
        QTest::newRow("a page in two tables") << "two-tables" << false;
        QTest::newRow("the header counts one free page too many") << "free-count" << false;
        QTest::newRow("an index page overwritten") << "index-page" << false;
        QTest::newRow("a page of the quoted table overwritten") << "table-page" << false;
        QTest::newRow("file cut short") << "truncated" << false;
        QTest::newRow("header counts more pages than the file holds") << "count-high" << false;
        QTest::newRow("header counts fewer pages than the file holds") << "count-low" << false;
        QTest::newRow("the schema page emptied") << "schema" << false;
    }
    void damaged_files_are_refused_as_the_whole_check_refuses_them()
    {
        QFETCH(QString, damage);
        QFETCH(bool, alone);
        QByteArray b = pristine_;
        const quint32 trunk = get32(b, 32);
        const quint32 a_leaf = pages_of(fixture_, "a", "leaf").value(2);
        QVERIFY(a_leaf > 1);
        if (damage == "orphan-end") {
            b.append(QByteArray(PS, '\0'));
            put32(b, 28, static_cast<quint32>(b.size() / PS));
        } else if (damage == "orphan-free") {
            const quint32 leaves = get32(b, at(trunk) + 4);
            put32(b, at(trunk) + 4, leaves - 1);
            put32(b, 36, get32(b, 36) - 1);
        } else if (damage == "free-on-table") {
            put32(b, at(trunk) + 8, a_leaf);
        } else if (damage == "free-on-overflow") {
            const quint32 overflow = pages_of(fixture_, "a", "overflow").value(0);
            QVERIFY(overflow > 1);
            put32(b, at(trunk) + 8, overflow);
        } else if (damage == "two-tables") {
            const quint32 inner = pages_of(fixture_, "odd \"name\"", "internal").value(0);
            QVERIFY(inner > 1);
            put32(b, at(inner) + 8, a_leaf);   // its rightmost child
        } else if (damage == "free-count") {
            put32(b, 36, get32(b, 36) + 1);
        } else if (damage == "index-page") {
            const quint32 page = pages_of(fixture_, "ia", "leaf").value(1);
            b[at(page) + 8 + 2 * 2] = '\xff';
        } else if (damage == "table-page") {
            const quint32 page = pages_of(fixture_, "odd \"name\"", "leaf").value(3);
            b[at(page) + 3] = '\x7f';
            b[at(page) + 4] = '\xff';
        } else if (damage == "truncated") {
            b.chop(3 * PS);
        } else if (damage == "count-high") {
            put32(b, 28, get32(b, 28) + 5);
        } else if (damage == "count-low") {
            put32(b, 28, get32(b, 28) - 5);
        } else if (damage == "schema") {
            b[100 + 3] = '\0';
            b[100 + 4] = '\0';
        }
        const QString path = dir_ + "/" + damage + ".db";
        write_all(path, b);
        const QString whole = whole_check(path);
        QCOMPARE(sound(whole), damage == "sound");
        QCOMPARE(tables_alone_pass(path), alone);
        const QString split = quick_check_file(path, 3);
        QVERIFY2(sound(split) == sound(whole), qPrintable(split + " / " + whole));

        // The same file as a data folder's live database: a snapshot checks it while it may be
        // written, and is refused exactly when the file is damaged.
        for (const bool wal : {false, true}) {
            const QString folder = fresh_data_folder();
            const QString backups = make_temp_dir("backups");
            write_all(db_path_of(folder), wal ? in_wal_mode(b) : b);
            LogCapture log;
            set_clock_for_tests(QDateTime(QDate(2026, 3, 1), QTime(9, 0, 0)));
            const std::optional<QString> snap = BackupService().create_snapshot(backups, false, false);
            wait_for_snapshot_checks();
            set_clock_for_tests(QDateTime());
            QVERIFY2(snap.has_value() == sound(whole), qPrintable(QString("%1 mode").arg(wal ? "WAL" : "rollback")));
            // Damage only the count of the pages shows was found by it: the live file was split.
            if (alone && !sound(whole))
                QVERIFY(log.has(QtInfoMsg, "页面清点"));
            if (sound(whole))
                QVERIFY(!log.has(QtInfoMsg, "页面清点"));
        }
    }

    // Connections whose read transactions began while the log was empty read the file alone, and
    // no checkpoint may write into it while they last: a writer that commits and checkpoints
    // meanwhile leaves the file as they read it, so its pages still count as that state's.
    void file_holds_the_state_read_while_a_writer_commits()
    {
        const QString path = make_fixture(dir_);
        run_sql(path, "PRAGMA journal_mode=WAL");
        QVERIFY(!QFileInfo::exists(path + "-wal") || QFileInfo(path + "-wal").size() == 0);
        std::vector<Connection> readers;
        for (int i = 0; i < 3; ++i) {
            readers.push_back(check_connection(path, false));
            begin_read(readers.back());
        }
        QList<quint32> roots;
        for (const QVariantMap& row : readers.front().rows("SELECT rootpage FROM sqlite_schema WHERE rootpage > 0"))
            roots << row.value("rootpage").toUInt();
        const QByteArray before = read_all(path);

        // A new table larger than the file, a dropped one, rows moved: past the automatic
        // checkpoint's threshold, and checkpoints asked for besides.
        {
            Connection writer = Connection::open(path);
            writer.exec("CREATE TABLE later(id INTEGER PRIMARY KEY, t TEXT);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                        "  INSERT INTO later SELECT i, printf('%.*c', 2000, 't') FROM n;"
                        "DROP TABLE w; DELETE FROM a WHERE id % 3 = 0;");
            if (writer.in_transaction())
                writer.commit();
            writer.scalar("PRAGMA wal_checkpoint(PASSIVE)");
            writer.scalar("PRAGMA wal_checkpoint(FULL)");
            QVERIFY(QFileInfo(path + "-wal").size() > 0);
        }
        QVERIFY2(read_all(path) == before, "a checkpoint wrote into the file under the readers");
        QCOMPARE(page_accounting(path, roots).value_or("not counted"), QString("ok"));
        LogCapture log;
        QCOMPARE(quick_check_state(path, readers), QString("ok"));
        QVERIFY(!log.has(QtInfoMsg, "页面清点"));

        // Once they end, the writer's state reaches the file.
        for (Connection& c : readers)
            c.rollback();
        readers.clear();
        run_sql(path, "PRAGMA wal_checkpoint(TRUNCATE)");
        QVERIFY(read_all(path) != before);
        QCOMPARE(query_value(path, "SELECT COUNT(*) FROM later").toInt(), 3000);
        QCOMPARE(quick_check_file(path, 3), QString("ok"));
    }

    // Sound files of every layout the count follows pass it on its own, so that a sound snapshot
    // never needs the slower whole-file check; auto-vacuum files are left to that check.
    void sound_files_pass_the_count_data()
    {
        QTest::addColumn<int>("page_size");
        QTest::addColumn<bool>("auto_vacuum");
        QTest::newRow("512-byte pages") << 512 << false;
        QTest::newRow("4 KiB pages") << 4096 << false;
        QTest::newRow("64 KiB pages") << 65536 << false;
        QTest::newRow("auto-vacuum") << 4096 << true;
    }
    void sound_files_pass_the_count()
    {
        QFETCH(int, page_size);
        QFETCH(bool, auto_vacuum);
        const QString path = make_fixture(dir_, page_size, auto_vacuum);
        QCOMPARE(query_value(path, "PRAGMA page_size").toInt(), page_size);
        // overflow chains of a table, an index and a table without rowid
        for (const QString& tree : QStringList{"a", "ia", "w"})
            QVERIFY2(!pages_of(path, tree, "overflow").isEmpty(), qPrintable(tree));
        QList<quint32> roots;
        for (const QVariantMap& row : query_rows(path, "SELECT rootpage FROM sqlite_schema WHERE rootpage > 0"))
            roots << row.value("rootpage").toUInt();
        const std::optional<QString> counted = page_accounting(path, roots);
        if (auto_vacuum)
            QVERIFY(!counted.has_value());
        else
            QCOMPARE(counted.value_or("not counted"), QString("ok"));
        QCOMPARE(quick_check_file(path, 2), QString("ok"));
        // a root left out leaves its pages unused
        if (!auto_vacuum)
            QVERIFY(page_accounting(path, roots.mid(1)).value_or("ok") != "ok");
    }
};

VNK_TEST_MAIN(TestBackupQuickCheck)
#include "tst_backup_service_quick_check.moc"
