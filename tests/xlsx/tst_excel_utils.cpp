// The one-sheet table writer: workbooks written to disk and read back with the engine.
#include <QtTest>
#include <functional>

#include "base/errors.h"
#include "support/expected_warnings.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "xlsx/excel_utils.h"
#include "xlsx/xlsx.h"

namespace {

using Rows = QList<QVariantList>;
using Progress = QList<std::pair<int, int>>;

// Exports the rows as they are (each record is its own row of values).
void export_rows(const QString& path, const QStringList& names, const Rows& rows,
                 const ExcelUtils::ProgressCallback& progress = {}, int cap = 0)
{
    // The names serve as both keys and headings, and the formatter returns each record unchanged,
    // so a test controls the exact values of every row.
    ExcelUtils::export_data<QVariantList>(path, names, names, rows, [](const QVariantList& r) { return r; }, progress,
                                          cap);
}

// Has to match the exporter's header in every property, because the tests compare whole styles.
// The style name is part of that comparison.
XlsxStyle expected_header()
{
    XlsxStyle s;
    s.font.bold = true;
    s.font.color = XlsxColor::from_rgb("FFFFFF");
    s.fill = XlsxFill::solid("4472C4");
    s.alignment.horizontal = "center";
    s.alignment.vertical = "center";
    s.border = XlsxBorder::thin_box();
    s.named_style = "header_style";
    return s;
}

// Body cells: left-aligned, vertically centred, plain font, no fill; bordered in exports.
bool is_body(const XlsxStyle& s, bool bordered)
{
    // Exports and templates share this look except for the border, which the caller asks for. No
    // fill may be read back either as an empty pattern or as "none", and both count.
    XlsxAlignment a;
    a.horizontal = "left";
    a.vertical = "center";
    const XlsxBorder border = bordered ? XlsxBorder::thin_box() : XlsxBorder();
    return s.alignment == a && s.border == border && s.font == XlsxFont() && (s.fill.pattern.isEmpty() || s.fill.pattern == "none")
           && s.named_style.isEmpty();
}

}  // namespace

// Each test writes a workbook through ExcelUtils and loads it again, so what is checked is the
// saved file and not the state of the writer.
class TestExcelUtils : public QObject {
    Q_OBJECT

    QString dir_;
    QString path(const QString& name) const { return dir_ + QLatin1Char('/') + name; }

private slots:
    // Runs before each test and each data row, so the file names used again below start in a fresh
    // folder.
    void init() { dir_ = vnk_test::make_temp_dir(); }

    void export_writes_header_rows_and_progress()
    {
        const QString file = path("导出.xlsx");
        // Collects each progress call, so the order and the totals can be compared as well as the
        // number of calls.
        Progress calls;
        const Rows rows = {
            {"013800138000", qint64(13800138000), 3500.0, "=1+1"},
            {"", QVariant(), 0, true},
            {"丙", "6222021234567890123", -1.5, "x"},
        };
        export_rows(file, {"名称", "电话", "金额", "备注"}, rows, [&](int done, int total) { calls.append({done, total}); });
        // One call for each record, counted from 1 and ending at the total. The header is not
        // counted.
        QCOMPARE(calls, (Progress{{1, 3}, {2, 3}, {3, 3}}));

        const XlsxWorkbook wb = XlsxWorkbook::load(file);
        QCOMPARE(wb.sheet_count(), 1);
        const XlsxSheet& ws = wb.sheet(0);
        QCOMPARE(ws.frozen_cell(), (XlsxCellRef{2, 1}));
        // The header and three records.
        QCOMPARE(ws.max_row(), 4);
        QCOMPARE(ws.value(1, 2), XlsxValue::text("电话"));
        for (int c = 1; c <= 4; ++c)
            QCOMPARE(ws.style(1, c), expected_header());
        // Values keep their types: digit strings and "=..." stay text, numbers stay numbers.
        QCOMPARE(ws.value(2, 1), XlsxValue::text("013800138000"));
        // The same phone number as in the cell before it, but given as a number, so it stays one
        // and has no leading zero to lose.
        QCOMPARE(ws.value(2, 2), XlsxValue::integer(13800138000));
        QCOMPARE(ws.value(2, 3), XlsxValue::number(3500.0));
        // The type is checked besides the text, because a formula cell could show the same
        // characters.
        QCOMPARE(ws.value(2, 4).type(), XlsxValue::Type::Text);
        QCOMPARE(ws.value(2, 4).text_value(), QStringLiteral("=1+1"));
        QCOMPARE(ws.value(4, 2), XlsxValue::text("6222021234567890123"));
        // A true value stays a boolean and does not turn into 1 or a word.
        QCOMPARE(ws.value(3, 4).type(), XlsxValue::Type::Bool);
        // Empty text and null give empty cells that still carry alignment and border.
        for (int c : {1, 2}) {
            QVERIFY(ws.value(3, c).is_empty());
            QVERIFY(is_body(ws.style(3, c), true));
        }
        for (int r = 2; r <= 4; ++r)
            for (int c = 1; c <= 4; ++c)
                QVERIFY(is_body(ws.style(r, c), true));
    }

    void export_of_nothing_is_header_only()
    {
        const QString file = path("empty.xlsx");
        int calls = 0;
        export_rows(file, {"公司名称", "税号"}, {}, [&](int, int) { ++calls; });
        // With no records there is no step to report, not even a call with zero of zero.
        QCOMPARE(calls, 0);
        const XlsxWorkbook wb = XlsxWorkbook::load(file);
        const XlsxSheet& ws = wb.sheet(0);
        QCOMPARE(ws.max_row(), 1);
        // Four characters plus four. With no rows to measure, the heading alone sets the width.
        QCOMPARE(ws.column_width(1), std::optional<double>(8));
        QCOMPARE(ws.column_width(2), std::optional<double>(6));   // no floor
        QCOMPARE(ws.frozen_cell(), (XlsxCellRef{2, 1}));
    }

    // The width is the longest text in the column, heading included, plus four; then the cap
    // applies if it is not 0, and 255 is the upper limit in the last row.
    void export_widths_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QVariantList>("values");
        QTest::addColumn<int>("cap");
        QTest::addColumn<double>("width");

        // Twenty characters of address and 180 letters make 200, so the width without a cap is
        // 204.
        const QString link = QStringLiteral("https://example.com/") + QString(180, QLatin1Char('a'));
        // The longest value has seven characters: 7 + 4 = 11.
        QTest::newRow("longest value plus four") << "名称" << QVariantList{"ab", "abcdefg", "abc"} << 0 << 11.0;
        // The heading has six characters against one in the value: 6 + 4 = 10.
        QTest::newRow("header longer than values") << "开户银行名称" << QVariantList{"a"} << 0 << 10.0;
        QTest::newRow("Chinese characters count one each")
            << "x" << QVariantList{QStringLiteral("一二三四五六七八九十")} << 0 << 14.0;
        // These three characters take two UTF-16 units each, so QString::size() would say 6 and
        // the width would come out as 10 instead of 7.
        QTest::newRow("characters outside the basic plane count one")
            << "x" << QVariantList{QStringLiteral("\U00020000\U00020001\U00020002")} << 0 << 7.0;
        QTest::newRow("long link, no cap") << "图片" << QVariantList{link} << 0 << 204.0;
        QTest::newRow("long link, capped") << "图片" << QVariantList{link} << 60 << 60.0;
        // The cap is an upper limit and not a fixed width: 6 + 4 = 10 stays below 60.
        QTest::newRow("cap above the width changes nothing") << "名称" << QVariantList{"abcdef"} << 60 << 10.0;
        // If false were measured as a word, its five letters would give 9; the heading's two
        // characters give the expected 6.
        QTest::newRow("zero, false and empty do not count")
            << "ab" << QVariantList{0, 0.0, false, "", QVariant()} << 0 << 6.0;
        // The phone number has eleven digits: 11 + 4 = 15.
        QTest::newRow("numbers by their text") << "a" << QVariantList{3500.0, qint64(13800138000)} << 0 << 15.0;
        // 300 + 4 would be 304, which is cut to 255, the widest column a sheet allows.
        QTest::newRow("text beyond the widest column") << "a" << QVariantList{QString(300, QLatin1Char('x'))} << 0
                                                        << 255.0;
    }

    void export_widths()
    {
        QFETCH(QString, header);
        QFETCH(QVariantList, values);
        QFETCH(int, cap);
        QFETCH(double, width);
        Rows rows;
        // Each value becomes a record of its own, so the values stand below one another in the one
        // column being measured.
        for (const QVariant& v : values)
            rows.append({v});
        const QString file = path("w.xlsx");
        export_rows(file, {header}, rows, {}, cap);
        const XlsxWorkbook wb = XlsxWorkbook::load(file);
        QCOMPARE(wb.sheet(0).column_width(1), std::optional<double>(width));
    }

    void export_rows_of_other_lengths()
    {
        const QString file = path("ragged.xlsx");
        // The first record has one value more than there are headings, and the second has one
        // value less.
        export_rows(file, {"a", "b"}, {{"1", "2", "额外的值"}, {"only"}});
        const XlsxWorkbook wb = XlsxWorkbook::load(file);
        const XlsxSheet& ws = wb.sheet(0);
        // The extra value is written like the others, in a column without header or width.
        QCOMPARE(ws.value(2, 3), XlsxValue::text("额外的值"));
        QVERIFY(is_body(ws.style(2, 3), true));
        QVERIFY(!ws.has_cell(1, 3));
        QCOMPARE(ws.column_width(3), std::nullopt);
        // A short row leaves the rest of it untouched.
        QVERIFY(!ws.has_cell(3, 2));
    }

    // Four points at which an export can fail: while making a row, while reporting progress, while
    // replacing the file, and before the first row for lack of a formatter. Each message has to
    // start with the exporter's own prefix.
    void export_failures_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("formatter refuses a record") << "formatter" << QStringLiteral("导出数据失败：第二行坏了");
        QTest::newRow("progress callback fails") << "progress" << QStringLiteral("导出数据失败：进度回调出错");
        // Just the prefix is given, because the reason after it comes from the system's error.
        QTest::newRow("file cannot be replaced") << "save" << QStringLiteral("导出数据失败：");
        QTest::newRow("no formatter") << "none" << QStringLiteral("导出数据失败：没有提供行格式化函数");
    }

    void export_failures()
    {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        const QString file = path("kept.xlsx");
        // An older file stands at the target, so the last check can show that a failed export
        // leaves it as it was.
        vnk_test::write_file(file, "old content");

        // Refuses the second record and not the first, so the failure comes when part of the table
        // has already been made.
        std::function<QVariantList(const QVariantList&)> formatter = [&](const QVariantList& r) {
            if (failure == "formatter" && r.value(0) == "2")
                throw std::runtime_error("第二行坏了");
            return r;
        };
        if (failure == "none")
            formatter = nullptr;
        // Throws the program's own error type, where the formatter throws a standard one. Both
        // have to come out as a UserError with the same prefix.
        ExcelUtils::ProgressCallback progress = [&](int, int) {
            if (failure == "progress")
                throw UserError("进度回调出错");
        };
        // Reports a denied rename in the save case and lets other file operations through. The
        // rename puts the new file in place of the old one, so everything before it has already
        // succeeded.
        vnk_test::FaultGuard faults([&](FileOp op, const QString&) { return failure == "save" && op == FileOp::Rename ? EACCES : 0; });
        vnk_test::ExpectedWarnings engine_log({QStringLiteral("saving failed")});
        try {
            ExcelUtils::export_data<QVariantList>(file, {"a"}, {"a"}, {{"1"}, {"2"}, {"3"}}, formatter, progress);
            QFAIL("export did not fail");
        } catch (const UserError& e) {
            QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
            // In this case the expected message is the bare prefix, so the length shows that a
            // reason was added.
            if (failure == "save")
                QVERIFY(e.message().size() > message.size());
            // The failure travels along as the cause.
            bool cause = false;
            // Throws the stored cause again if the error carries one and does nothing otherwise,
            // so reaching the handler proves that a cause is there.
            try {
                std::rethrow_if_nested(e);
            } catch (const std::exception&) {
                cause = true;
            }
            QVERIFY(cause);
        }
        // Holds for each of the four failures: the target keeps its old bytes.
        QCOMPARE(vnk_test::read_file(file), QByteArray("old content"));
    }

    // Refused before any row is made or any file touched: more rows than a sheet holds, or a
    // negative width cap.
    void export_refusals_data()
    {
        QTest::addColumn<qsizetype>("rows");
        QTest::addColumn<int>("cap");
        QTest::addColumn<QString>("message");
        // The heading takes one row, so 1048575 rows remain for records, and a count equal to the
        // sheet's full size is one too many.
        QTest::newRow("more rows than a sheet holds") << qsizetype(XLSX_MAX_ROWS) << 0
                                                      << QStringLiteral("导出数据失败：共有 1048576 行，超过了一个工作表最多 1048575 行的上限");
        // Three rows would fit easily, so the cap has to be the reason for refusing.
        QTest::newRow("negative width cap") << qsizetype(3) << -5 << QStringLiteral("导出数据失败：列宽上限不能是负数");
    }
    void export_refusals()
    {
        QFETCH(qsizetype, rows);
        QFETCH(int, cap);
        QFETCH(QString, message);
        const QString file = path("kept.xlsx");
        vnk_test::write_file(file, "old content");
        int made = 0;
        // Makes rows from an index, so the huge count needs no list in memory. The counter shows
        // whether the export asked for a single row before it refused.
        const ExcelUtils::IndexedRowFormatter formatter = [&](qsizetype i) {
            ++made;
            return QVariantList{QString::number(i)};
        };
        try {
            ExcelUtils::export_rows(file, {"a"}, {"a"}, rows, formatter, {}, cap);
            QFAIL("export did not fail");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), message);
        }
        QCOMPARE(made, 0);
        QCOMPARE(vnk_test::read_file(file), QByteArray("old content"));
    }

    void export_replaces_an_existing_file()
    {
        const QString file = path("again.xlsx");
        export_rows(file, {"a"}, {{"first"}});
        // Writes to the same path without removing the first file. The load below has to find the
        // second value in the same cell.
        export_rows(file, {"a"}, {{"second"}});
        QCOMPARE(XlsxWorkbook::load(file).sheet(0).value(2, 1), XlsxValue::text("second"));
    }

    // The samples are maps from key to value. Each value goes into the column of its key, whatever
    // the map leaves out or adds.
    void template_header_marks_and_widths()
    {
        const QString file = path("模板.xlsx");
        const QStringList keys = {"name", "code", "remark"};
        const QStringList names = {"名称", "一二三四五六七八九十一二三", "备注说明"};
        // Only a field key marks a column as required; listing a display name marks nothing.
        const QString result = ExcelUtils::create_template(file, keys, names, {"name", "备注说明"},
                                                           {{{"name", "示例公司"}, {"extra", "ignored"}}, {{"code", 7}}});
        QCOMPARE(result, file);
        const XlsxWorkbook wb = XlsxWorkbook::load(file);
        const XlsxSheet& ws = wb.sheet(0);
        QCOMPARE(ws.value(1, 1), XlsxValue::text("名称*"));
        // This display name was in the list of required fields, yet the heading has no star,
        // because its key is remark.
        QCOMPARE(ws.value(1, 3), XlsxValue::text("备注说明"));
        QCOMPARE(ws.style(1, 1), expected_header());
        QCOMPARE(ws.column_width(1), std::optional<double>(15));   // 2 + 4 raised to 15; "*" not counted
        // The second name has 13 characters, and 13 + 4 = 17 is above the least width of 15.
        QCOMPARE(ws.column_width(2), std::optional<double>(17));
        QCOMPARE(ws.frozen_cell(), (XlsxCellRef{2, 1}));
        QCOMPARE(ws.value(2, 1), XlsxValue::text("示例公司"));
        // The first sample has no code, so this cell holds nothing.
        QVERIFY(ws.value(2, 2).is_empty());
        QVERIFY(is_body(ws.style(2, 2), false));   // missing key: empty, still aligned
        QCOMPARE(ws.value(3, 2), XlsxValue::integer(7));
        QVERIFY(is_body(ws.style(3, 2), false));
        QCOMPARE(ws.max_col(), 3);   // keys outside `headers` are ignored
    }

    // Keys and names may differ in number. Headings are written for complete pairs, widths follow
    // the names and sample values follow the keys.
    void template_lists_of_other_lengths()
    {
        const QString shorter_keys = path("a.xlsx");
        ExcelUtils::create_template(shorter_keys, {"a"}, {"甲", "乙"}, {}, {});
        {
            const XlsxWorkbook wb = XlsxWorkbook::load(shorter_keys);
            const XlsxSheet& ws = wb.sheet(0);
            QVERIFY(!ws.has_cell(1, 2));   // a header cell for each pair only
            QCOMPARE(ws.column_width(2), std::optional<double>(15));   // but a width for every name
        }
        const QString longer_keys = path("b.xlsx");
        // Two keys and one name: the second column gets its sample value but neither a heading nor
        // a width.
        ExcelUtils::create_template(longer_keys, {"a", "b"}, {"甲"}, {}, {{{"a", 1}, {"b", "无表头"}}});
        const XlsxWorkbook wb = XlsxWorkbook::load(longer_keys);
        const XlsxSheet& ws = wb.sheet(0);
        QVERIFY(!ws.has_cell(1, 2));
        QCOMPARE(ws.value(2, 2), XlsxValue::text("无表头"));
        QCOMPARE(ws.column_width(2), std::nullopt);
    }

    // The folder in the path does not exist, so the failure comes when the workbook is saved. The
    // message has a prefix of its own, different from that of an export.
    void template_failure()
    {
        const QString file = path("missing-folder/模板.xlsx");
        vnk_test::ExpectedWarnings engine_log({QStringLiteral("saving failed")});
        try {
            // Leaves out the required fields and the samples, both of which are optional.
            ExcelUtils::create_template(file, {"a"}, {"甲"});
            QFAIL("no error");
        } catch (const UserError& e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("创建模板文件失败：")), qPrintable(e.message()));
        }
    }
};

VNK_TEST_MAIN(TestExcelUtils)
#include "tst_excel_utils.moc"
