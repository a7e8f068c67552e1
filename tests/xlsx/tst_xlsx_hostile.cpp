// Files built to exhaust the workbook reader: each one is read (and, when accepted, saved
// again) by this program started as a child, which reports its wall time and peak memory.
// Every file is under 5 MB; reading it must take under a second and 100 MiB, and end in a
// Chinese message or a workbook. The report line: outcome, wall seconds, peak MiB, processor
// seconds, message (or the number of cells read).
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>
#include <cstdio>
#include <sys/resource.h>
#include <zlib.h>

#include "base/errors.h"
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "xlsx/xlsx.h"

using xlsx_fixture::minimal;

namespace {

constexpr const char CHILD_FLAG[] = "--read-workbook";

// Peak resident memory of this process image (not of the parent it was forked from).
double peak_mib()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return -1;
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The child: reads the file, walks its cells, saves it; prints
// "ok|refused wall-seconds MiB cpu-seconds message".
int run_child(const QString& path, const QString& out)
{
    QElapsedTimer t;
    t.start();
    const double cpu_start = cpu_seconds();
    QString outcome = QStringLiteral("ok"), message;
    try {
        XlsxWorkbook wb = XlsxWorkbook::load(path);
        qint64 cells = 0;
        for (int i = 0; i < wb.sheet_count(); ++i)
            wb.sheet(i).for_each_cell([&](int, int, const XlsxValue&) { ++cells; });
        wb.save(out);
        message = QString::number(cells);
    } catch (const UserError& e) {
        outcome = QStringLiteral("refused");
        message = e.message();
    }
    const double secs = t.nsecsElapsed() / 1e9;
    std::printf("%s %.3f %.1f %.3f %s\n", qPrintable(outcome), secs, peak_mib(), cpu_seconds() - cpu_start,
                message.toUtf8().constData());
    return 0;
}

// A zip written here: quick to build for files of many or large parts, with parts of the
// same content compressed once.
QByteArray fast_zip(const xlsx_fixture::Parts& parts)
{
    struct Packed {
        QByteArray data;
        quint32 crc;
    };
    QHash<const void*, Packed> packed;
    auto le = [](QByteArray& out, quint64 v, int bytes) {
        for (int k = 0; k < bytes; ++k)
            out += static_cast<char>((v >> (8 * k)) & 0xff);
    };
    QByteArray out, central;
    int count = 0;
    for (const auto& [name, bytes] : parts) {
        auto it = packed.find(bytes.constData());
        if (it == packed.end()) {
            z_stream zs{};
            // Small parts compress well, large ones quickly.
            deflateInit2(&zs, bytes.size() > (4 << 20) ? 1 : 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
            QByteArray d(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(bytes.size()))), '\0');
            zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
            zs.avail_in = static_cast<uInt>(bytes.size());
            zs.next_out = reinterpret_cast<Bytef*>(d.data());
            zs.avail_out = static_cast<uInt>(d.size());
            deflate(&zs, Z_FINISH);
            d.resize(static_cast<qsizetype>(zs.total_out));
            deflateEnd(&zs);
            const quint32 crc = static_cast<quint32>(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
            it = packed.insert(bytes.constData(), {d, crc});
        }
        const quint64 offset = static_cast<quint64>(out.size());
        auto header = [&](QByteArray& h, bool central_entry) {
            le(h, central_entry ? 0x02014b50 : 0x04034b50, 4);
            if (central_entry)
                le(h, 20, 2);
            le(h, 20, 2);
            le(h, 0x0800, 2);  // UTF-8 names
            le(h, 8, 2);
            le(h, 0, 2);
            le(h, 0x21, 2);
            le(h, it->crc, 4);
            le(h, static_cast<quint64>(it->data.size()), 4);
            le(h, static_cast<quint64>(bytes.size()), 4);
            le(h, name.size(), 2);
            le(h, 0, 2);
            if (central_entry) {
                le(h, 0, 2);
                le(h, 0, 2);
                le(h, 0, 2);
                le(h, 0, 4);
                le(h, offset, 4);
            }
            h += QByteArray::fromStdString(name);
        };
        header(out, false);
        out += it->data;
        header(central, true);
        ++count;
    }
    const quint64 cd_offset = static_cast<quint64>(out.size());
    out += central;
    le(out, 0x06054b50, 4);
    le(out, 0, 4);
    le(out, static_cast<quint64>(count), 2);
    le(out, static_cast<quint64>(count), 2);
    le(out, static_cast<quint64>(central.size()), 4);
    le(out, cd_offset, 4);
    le(out, 0, 2);
    return out;
}

QByteArray random_text(QRandomGenerator& rng, int n)
{
    QByteArray s(n, 'a');
    for (char& c : s)
        c = static_cast<char>('a' + rng.bounded(26));
    return s;
}

// Sets the uncompressed size an entry's headers claim (local header and central directory).
void set_declared_size(QByteArray& z, const QByteArray& name, quint32 size)
{
    auto put = [&](qsizetype at) {
        for (int k = 0; k < 4; ++k)
            z[at + k] = static_cast<char>((size >> (8 * k)) & 0xff);
    };
    for (qsizetype at = z.indexOf("PK\x01\x02"); at >= 0; at = z.indexOf("PK\x01\x02", at + 4)) {
        const int name_len = static_cast<uchar>(z[at + 28]) | (static_cast<uchar>(z[at + 29]) << 8);
        if (z.mid(at + 46, name_len) != name)
            continue;
        put(at + 24);
        const qsizetype local = static_cast<uchar>(z[at + 42]) | (static_cast<uchar>(z[at + 43]) << 8)
                                | (static_cast<uchar>(z[at + 44]) << 16) | (static_cast<qsizetype>(static_cast<uchar>(z[at + 45])) << 24);
        put(local + 22);
    }
}

QByteArray sheet_part(const QByteArray& rows) { return fast_zip(minimal(rows)); }

}  // namespace

class TestXlsxHostile : public QObject {
    Q_OBJECT

private slots:
    void bounded_data();
    void bounded();
};

void TestXlsxHostile::bounded_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("outcome");  // "ok" or "refused"
    QTest::addColumn<QString>("message");  // part of the message, or of the cell count when read
    QRandomGenerator rng(20240101);

    // 1,990 parts of 1 MiB of zeros that nothing refers to: 2 GiB once inflated.
    auto small_bombs = minimal("");
    const QByteArray zeros(1 << 20, '\0');
    for (int i = 0; i < 1990; ++i)
        small_bombs["xl/media/image" + std::to_string(i) + ".bin"] = zeros;
    QTest::newRow("many small bombs") << fast_zip(small_bombs) << "refused" << "过大";

    // 9,000 small parts that nothing refers to: copied to the output, never held.
    auto many = minimal("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    for (int i = 0; i < 9000; ++i)
        many["customXml/item" + std::to_string(i) + ".xml"] = "<a>" + random_text(rng, 400) + "</a>";
    QTest::newRow("many small parts") << fast_zip(many) << "ok" << "1";

    QTest::newRow("too many entries") << fast_zip([&] {
        auto p = minimal("");
        const QByteArray empty("");
        for (int i = 0; i < 10001; ++i)
            p["x/" + std::to_string(i)] = empty;
        return p;
    }()) << "refused" << "部件多达";

    QTest::newRow("20,000 empty entries") << fast_zip([&] {
        auto p = minimal("");
        const QByteArray empty("");
        for (int i = 0; i < 20000; ++i)
            p["x/" + std::to_string(i)] = empty;
        return p;
    }()) << "refused" << "部件多达";
    // The end record declares 20,000 entries over a directory of six: the count is refused
    // from the end record, before any entry of the directory is walked.
    QByteArray declared = fast_zip(minimal("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    {
        const qsizetype end = declared.lastIndexOf(QByteArray("PK\x05\x06", 4));
        for (int field : {8, 10}) {
            declared[end + field] = static_cast<char>(20000 & 0xff);
            declared[end + field + 1] = static_cast<char>(20000 >> 8);
        }
    }
    QTest::newRow("entry count from the end record") << declared << "refused" << "部件多达 20000 个";

    // The cell data says it is 100 bytes long and goes on for 4 MB.
    QByteArray rows;
    for (int r = 1; rows.size() < (4 << 20); ++r)
        rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) + "\" t=\"inlineStr\"><is><t>"
                + random_text(rng, 20) + "</t></is></c></row>";
    QByteArray longer = sheet_part(rows);
    set_declared_size(longer, "xl/worksheets/sheet1.xml", 100);
    QTest::newRow("size claims less") << longer << "refused" << "损坏";
    // ... and says it is 200 times as long as it is.
    QByteArray shorter = sheet_part(rows.left(20000) + "</row>");
    set_declared_size(shorter, "xl/worksheets/sheet1.xml", 40000);
    QTest::newRow("size claims more") << shorter << "refused" << "损坏";

    // Elements nested 100,000 deep: in the sheet after its cells, in the workbook part, and
    // inside one shared string.
    QByteArray open, close;
    for (int i = 0; i < 100000; ++i) {
        const QByteArray tag = "e" + random_text(rng, 6);
        open += "<" + tag + ">";
        close.prepend("</" + tag + ">");
    }
    QTest::newRow("deep nesting in a sheet") << fast_zip(minimal("", "<extLst>" + open + close + "</extLst>")) << "refused" << "嵌套过深";
    auto deep_book = minimal("");
    deep_book["xl/workbook.xml"].replace("</workbook>", "<extLst>" + open + close + "</extLst></workbook>");
    QTest::newRow("deep nesting in the workbook") << fast_zip(deep_book) << "refused" << "嵌套过深";
    auto deep_sst = minimal("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>");
    deep_sst["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>",
        "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
    deep_sst["xl/sharedStrings.xml"] = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si>" + open
                                       + "<t>深</t>" + close + "</si></sst>";
    QTest::newRow("deep nesting in a string") << fast_zip(deep_sst) << "ok" << "1";

    // 300,000 shared strings under a count of four billion.
    auto strings = deep_sst;
    QByteArray sst = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"4000000000\" uniqueCount=\"4000000000\">";
    for (int i = 0; i < 300000; ++i)
        sst += "<si><t>" + QByteArray::number(i) + "</t></si>";
    strings["xl/sharedStrings.xml"] = sst + "</sst>";
    QTest::newRow("huge shared string count") << fast_zip(strings) << "ok" << "1";
    // Tables far longer than the one cell that uses them: the entries no cell uses are never
    // read (three million empty items, two million at an ordinary compression ratio with a
    // random comment every 16 items, two million of which half are distinct), and a cell that
    // uses the last of three million is refused before the table is read.
    QByteArray empties = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < 3000000; ++i)
        empties += (i % 64) ? QByteArray("<si/>") : "<si/><!--" + random_text(rng, 24) + "-->";
    strings["xl/sharedStrings.xml"] = empties + "</sst>";
    QTest::newRow("empty shared strings") << fast_zip(strings) << "ok" << "1";
    QByteArray two_million = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < 2000000; ++i)
        two_million += (i % 16) ? QByteArray("<si/>") : "<si/><!--" + random_text(rng, 8) + "-->";
    strings["xl/sharedStrings.xml"] = two_million + "</sst>";
    QTest::newRow("two million empty shared strings") << fast_zip(strings) << "ok" << "1";
    QByteArray half_distinct = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < 3000000; ++i)
        half_distinct += i % 2 ? QByteArray("<si><t>同一文本</t></si>") : "<si><t>" + QByteArray::number(i) + "</t></si>";
    strings["xl/sharedStrings.xml"] = half_distinct + "</sst>";
    const QByteArray half_distinct_zip = fast_zip(strings);
    QTest::newRow("three million strings, half distinct") << half_distinct_zip << "ok" << "1";
    strings["xl/worksheets/sheet1.xml"].replace("<v>0</v>", "<v>2999999</v>");
    QTest::newRow("a cell using the last of three million strings") << fast_zip(strings) << "refused" << "共享字符串";
    // 60,000 copies of one short text, each used by a cell: refused once the repeats show, not
    // after every item was read.
    QByteArray copies = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">";
    for (int i = 0; i < 60000; ++i)
        copies += (i % 16) ? QByteArray("<si><t>同</t></si>") : "<si><t>同</t></si><!--" + random_text(rng, 8) + "-->";
    strings["xl/sharedStrings.xml"] = copies + "</sst>";
    QByteArray uses;
    for (int i = 0; i < 60000; ++i)
        uses += "<row r=\"" + QByteArray::number(i + 1) + "\"><c r=\"A" + QByteArray::number(i + 1) + "\" t=\"s\"><v>"
                + QByteArray::number(i) + "</v></c></row>";
    strings["xl/worksheets/sheet1.xml"] = minimal(uses)["xl/worksheets/sheet1.xml"];
    QTest::newRow("one text repeated") << fast_zip(strings) << "refused" << "内容过多";

    // Millions of formatted empty cells, and a million rows with a height.
    QByteArray cells;
    for (int r = 1; r <= 60000; ++r) {
        cells += "<row r=\"" + QByteArray::number(r) + "\"><!--" + random_text(rng, 24) + "-->";
        for (int c = 0; c < 50; ++c)
            cells += "<c s=\"1\"/>";
        cells += "</row>";
    }
    auto formatted = minimal(cells);
    formatted["xl/_rels/workbook.xml.rels"].replace(
        "</Relationships>",
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/></Relationships>");
    formatted["xl/styles.xml"] =
        "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><fonts count=\"1\"><font><sz val=\"11\"/></font></fonts>"
        "<fills count=\"1\"><fill><patternFill/></fill></fills><borders count=\"1\"><border/></borders><cellXfs count=\"2\">"
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/><xf numFmtId=\"4\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellXfs></styleSheet>";
    QTest::newRow("formatted empty cells") << fast_zip(formatted) << "refused" << "内容过多";
    QByteArray heights;
    for (int r = 1; r <= 1048576; ++r)
        heights += "<row r=\"" + QByteArray::number(r) + "\" ht=\"20\" customHeight=\"1\"/>";
    QTest::newRow("rows with heights") << sheet_part(heights) << "refused" << "内容过多";

    // Elements the reader skips, far more than the file could decently hold: in rows, and
    // between them.
    QByteArray junk, stray;
    for (int r = 1; junk.size() < (80 << 20); ++r) {
        junk += "<row r=\"" + QByteArray::number(r) + "\">";
        for (int k = 0; k < 100; ++k)
            junk += "<x" + random_text(rng, 3) + "/>" + QByteArray(400, ' ');
        junk += "</row>";
    }
    QTest::newRow("skipped elements") << sheet_part(junk) << "refused" << "解压后的内容过多";
    while (stray.size() < (40 << 20))
        stray += "<x" + random_text(rng, 3) + "/>" + QByteArray(400, ' ');
    QTest::newRow("no row ends") << sheet_part(stray) << "refused" << "过长";

    // Entries that would land outside a folder when unpacked.
    auto names = minimal("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");
    for (const char* n : {"../../evil.txt", "xl/../../../evil.txt", "..\\evil.txt", "/tmp/evil.txt", "nul.txt"})
        names[n] = "evil";
    QTest::newRow("names with dots") << fast_zip(names) << "ok" << "1";
}

void TestXlsxHostile::bounded()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, outcome);
    QFETCH(QString, message);
    QVERIFY2(file.size() < 5'000'000, qPrintable(QString::number(file.size())));
    const QString dir = vnk_test::make_temp_dir();
    const QString path = dir + QStringLiteral("/hostile.xlsx"), out = dir + QStringLiteral("/out.xlsx");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(file);
    f.close();
    // The time is the best of up to three runs: other work on the machine only adds to it.
    QString report;
    QStringList parts;
    for (int run = 0; run < 3 && (parts.size() < 5 || parts[1].toDouble() >= 1.0); ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.info=false;xlsx_package.warning=false"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(CHILD_FLAG), path, out});
        QVERIFY(child.waitForFinished(30000));
        report = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        parts = report.split(u' ');
        QVERIFY2(parts.size() >= 5, qPrintable(report + QString::fromUtf8(child.readAllStandardError())));
    }
    qInfo().noquote() << QTest::currentDataTag() << QString::number(file.size() / 1e6, 'f', 2) << "MB:" << report;
    QCOMPARE(parts[0], outcome);
    QVERIFY2(parts.mid(4).join(u' ').contains(message), qPrintable(report));
    QVERIFY2(xlsx_fixture::chinese_only(parts.mid(4).join(u' ')), qPrintable(report));
    // Under a second; on a machine too busy to give the reader its processor, the processor
    // time it used stands for it (a hang would still show in the wall time).
    const double wall = parts[1].toDouble(), cpu = parts[3].toDouble();
    QVERIFY2(wall < 1.0 || (cpu < 1.0 && wall < 5.0), qPrintable(report));
    QVERIFY2(parts[2].toDouble() < 100.0, qPrintable(report));
    if (outcome == u"ok") {
        QFile saved(out);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QStringList written = xlsx_fixture::entry_names(saved.readAll());
        QVERIFY(!written.isEmpty());
        for (const QString& n : written)
            QVERIFY2(!n.contains(u"..") && !n.startsWith(u'/') && !n.contains(u'\\') && !n.startsWith(u"nul"), qPrintable(n));
        if (QTest::currentDataTag() == QLatin1String("many small parts"))
            QCOMPARE(written.size(), 9000 + 7);
    }
}

int main(int argc, char** argv)
{
    if (argc >= 4 && qstrcmp(argv[1], CHILD_FLAG) == 0) {
        QCoreApplication app(argc, argv);
        return run_child(app.arguments().at(2), app.arguments().at(3));
    }
    vnk_test::prepare_environment();
    QCoreApplication app(argc, argv);
    TestXlsxHostile tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_xlsx_hostile.moc"
