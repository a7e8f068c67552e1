// The count sheet workbook of the stock take, read back by two independent readers (openpyxl
// and LibreOffice) and by its own XML: the one sheet, the bold centred header kept in view, the
// column widths, every product in list order with its stock as a number, the count columns
// blank, texts kept as text; and a failed write that leaves the file already there.
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QtTest>

#include "base/errors.h"
#include "services/documents/stock_count_sheet.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "support_ui/widget_test_main.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// Each product brings its own trap: a name that looks like a formula, a code whose leading zeros a
// number would lose, markup characters with an empty code, and an empty name with a seven-digit
// stock. read_back() has their rows written out, so the order here matters: index 0 lands in row 2
// and index 3 in row 5.
QList<Product> shelf()
{
    return {Product({.name = s("不锈钢螺丝"), .model = "M6-20", .unit = s("个"), .stock = 10.0}),
            Product({.name = "=SUM(A1:A2)", .model = "0012", .unit = "", .stock = -2.5}),
            Product({.name = s("<胶带> & 卷"), .model = "", .unit = s("卷"), .stock = 0.125}),
            Product({.name = "", .model = "X-1", .unit = s("把"), .stock = 1234567.0})};
}

// A file that cannot be opened gives an empty array, just as an empty file does, so the failure
// shows up later in the caller, for instance as a wrong line count.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class TestStockCountSheet : public QObject {
    Q_OBJECT
private slots:
    void read_back()
    {
        // This test needs both readers, so it is skipped when either is absent; the two tests
        // below read the XML or the folder themselves and still run.
        if (vnk_test::openpyxl_python().isEmpty() || !vnk_test::has_libreoffice())
            QSKIP("openpyxl or LibreOffice is missing (scripts/setup.sh installs them)");
        const QString path = vnk_test::make_temp_dir("sheet") + s("/库存盘点表.xlsx");
        write_stock_count_sheet(path, shelf());

        // the sheet's own declarations: widths (a run of equal columns is one entry) and pane
        const QByteArray sheet_xml = xlsx_fixture::entry(file_bytes(path), "xl/worksheets/sheet1.xml");
        // Runs are spread out to one entry per column, so three equal columns compare the same
        // whether they are stored as one entry with min 4 and max 6 or as three entries.
        QMap<int, double> widths;
        // The pattern expects min, max and width in this order within the tag; a writer that
        // orders the attributes differently would leave the map empty.
        const QRegularExpression col(R"re(<col [^>]*min="(\d+)"[^>]*max="(\d+)"[^>]*width="([\d.]+)")re");
        for (auto m = col.globalMatch(QString::fromUtf8(sheet_xml)); m.hasNext();) {
            const auto hit = m.next();
            for (int c = hit.captured(1).toInt(); c <= hit.captured(2).toInt(); ++c)
                widths.insert(c, hit.captured(3).toDouble());
        }
        QCOMPARE(widths, (QMap<int, double>{{1, 28}, {2, 18}, {3, 8}, {4, 12}, {5, 12}, {6, 12}, {7, 24}}));

        const QJsonObject dump = vnk_test::openpyxl_dump(path);
        QVERIFY2(!dump.contains("error"), qPrintable(dump.value("error").toString()));
        QCOMPARE(dump.value("sheets").toArray(), QJsonArray{s("库存盘点")});
        const QJsonObject sheet = dump.value(s("库存盘点")).toObject();
        // A2 is the top left cell of the part that scrolls, which keeps row 1 in view.
        QCOMPARE(sheet.value("freeze").toString(), QString("A2"));
        const QJsonObject cells = sheet.value("cells").toObject();
        const QStringList header{s("规格名称"), s("商家编码"), s("单位"), s("系统库存"), s("实际数量"), s("差异"), s("备注")};
        for (int c = 0; c < header.size(); ++c) {
            const QJsonObject h = cells.value(QString(QChar('A' + c)) + "1").toObject();
            QCOMPARE(h.value("v").toString(), header[c]);
            QVERIFY(h.value("font").toArray()[2].toBool());
            QCOMPARE(h.value("align").toArray()[0].toString(), QString("center"));
            QCOMPARE(h.value("numfmt").toString(), QString("General"));
        }
        const QList<Product> products = shelf();
        for (int r = 0; r < products.size(); ++r) {
            // Row 1 is the header, so product index 0 is read from row 2.
            const QString n = QString::number(r + 2);
            // A missing cell reads as an empty string through the chain of JSON lookups, so the
            // nameless product passes whether its cell is absent or blank.
            QCOMPARE(cells.value("A" + n).toObject().value("v").toString(), products[r].name);
            QCOMPARE(cells.value("B" + n).toObject().value("v").toString(), products[r].model);
            QCOMPARE(cells.value("D" + n).toObject().value("v").toDouble(), products[r].stock);
            QCOMPARE(cells.value("D" + n).toObject().value("t").toString(), QString("n"));
            QCOMPARE(cells.value("D" + n).toObject().value("numfmt").toString(), QString("General"));
            QVERIFY(!cells.value("A" + n).toObject().value("font").toArray()[2].toBool());
            // The count columns may be left out of the file or be present without text; both are
            // blank to whoever fills them in.
            for (const char* blank : {"E", "F", "G"})
                QVERIFY(!cells.contains(blank + n) || cells.value(blank + n).toObject().value("v").toString().isEmpty());
        }
        QCOMPARE(cells.value("A3").toObject().value("t").toString(), QString("s"));   // text, not a formula
        // Four products end at row 5, so a cell in A6 would be a row too many.
        QVERIFY(!cells.contains("A6"));

        const QString csv = vnk_test::libreoffice_convert(path, vnk_test::make_temp_dir("lo"),
                                                          "csv:Text - txt - csv (StarCalc):44,34,76", "csv");
        // Skipping empty parts drops the piece after the last newline, leaving the header and four
        // products.
        const QStringList lines = QString::fromUtf8(file_bytes(csv)).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0].trimmed(), s("规格名称,商家编码,单位,系统库存,实际数量,差异,备注"));
        // The three closing commas are the blank count columns: 10 in D, then nothing in E, F and
        // G.
        QCOMPARE(lines[1].trimmed(), s("不锈钢螺丝,M6-20,个,10,,,"));
        QCOMPARE(lines[2].trimmed(), s("=SUM(A1:A2),0012,,-2.5,,,"));
        QCOMPARE(lines[3].trimmed(), s("<胶带> & 卷,,卷,0.125,,,"));
        QCOMPARE(lines[4].trimmed(), s(",X-1,把,1234567,,,"));
    }

    void no_products_gives_the_header_alone()
    {
        const QString path = vnk_test::make_temp_dir("sheet") + "/empty.xlsx";
        write_stock_count_sheet(path, {});
        const QByteArray sheet_xml = xlsx_fixture::entry(file_bytes(path), "xl/worksheets/sheet1.xml");
        // The closing quote is part of the search, so row 10 could not pass for row 1.
        QVERIFY(sheet_xml.contains("<row r=\"1\""));
        QVERIFY(!sheet_xml.contains("<row r=\"2\""));
    }

    // A write that fails (the target cannot be replaced) raises and leaves what was there.
    void failed_write_keeps_the_old_file()
    {
        const QString dir = vnk_test::make_temp_dir("sheet");
        const QString blocked = dir + "/in-use.xlsx";
        QVERIFY(QDir().mkpath(blocked + "/x"));   // a folder that is not empty stands at the path
        // The capture has to exist before the write, or the warning checked below would be missed.
        vnk_test::LogCapture log;
        QVERIFY_THROWS_EXCEPTION(UserError, write_stock_count_sheet(blocked, shelf()));
        QVERIFY(log.has(QtWarningMsg, "rename failed"));
        QVERIFY(QFileInfo(blocked).isDir());
        // The failed write must also clean up after itself: no temporary file may stay beside the
        // target.
        QCOMPARE(QDir(dir).entryList({"*.tmp"}, QDir::Files), QStringList());
    }
};

VNK_WIDGET_TEST_MAIN(TestStockCountSheet)
#include "tst_stock_count_sheet.moc"
