// Streamed workbooks against the workbook model: every value the model writes reads back the
// same from a streamed row, in the engine, in openpyxl and in LibreOffice; rows around the
// streamed ones (header, total line) land where the model puts them.
#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>
#include <cmath>
#include <limits>

#include "base/errors.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "support/xlsx_fixture.h"
#include "xlsx/xlsx.h"
#include "xlsx/xlsx_stream_writer.h"

namespace {

// One value under test. The name becomes the row tag in the test report, and the place in the list
// decides where the value sits: entry i goes to sheet row i + 2 in both files, because row 1 holds
// a header text.
struct Case {
    const char* name;
    XlsxValue value;
};

// Values that take each road of the writer: plain and escaped text, characters outside the
// basic plane, numbers in every text form, bools, errors, dates.
const std::vector<Case>& cases()
{
    // Built once, on the first call, so the reference handed out stays valid for the whole run.
    // initTestCase and the data function below both count through this list, so a case put in the
    // middle moves its row in the files and in the checks alike.
    static const std::vector<Case> all = {
        {"text plain", XlsxValue::text(QStringLiteral("不锈钢螺栓 M8×80"))},
        {"text formula-like", XlsxValue::text(QStringLiteral("=HYPERLINK(\"http://x.invalid\",\"点我\")"))},
        {"text markup", XlsxValue::text(QStringLiteral("<b>&amp; \"A\" & 'B' >"))},
        {"text edge spaces", XlsxValue::text(QStringLiteral("  两头有空格 "))},
        {"text line break", XlsxValue::text(QStringLiteral("第一行\n第二行"))},
        {"text escape look-alike", XlsxValue::text(QStringLiteral("_x0041_ and _x"))},
        {"text control character", XlsxValue::text(QStringLiteral("a") + QChar(0x01) + QStringLiteral("b"))},
        {"text extension B", XlsxValue::text(QString::fromUcs4(U"𠀀𠮷字"))},
        {"text emoji", XlsxValue::text(QString::fromUcs4(U"好👍"))},
        {"text digits", XlsxValue::text(QStringLiteral("0091330100MA00001"))},
        {"text empty", XlsxValue::text(QString())},
        {"integer", XlsxValue::integer(6222021234567)},
        {"integer negative", XlsxValue::integer(-42)},
        {"number fraction", XlsxValue::number(0.1)},
        {"number whole float", XlsxValue::number(3500.0)},
        {"number large", XlsxValue::number(1e20)},
        {"number tiny", XlsxValue::number(1.5e-7)},
        {"number not finite", XlsxValue::number(std::numeric_limits<double>::infinity())},
        {"bool true", XlsxValue::boolean(true)},
        {"bool false", XlsxValue::boolean(false)},
        {"error", XlsxValue::error(QStringLiteral("#N/A"))},
        {"date", XlsxValue::date(QDateTime(QDate(2026, 11, 2), QTime(0, 0)))},
        {"date and time", XlsxValue::date(QDateTime(QDate(2026, 11, 2), QTime(14, 30, 5)))},
    };
    return all;
}

// A sheet or address the dump does not hold gives an empty object, not a failure, because
// toObject() on a missing entry returns one. The error key of a dump is therefore checked before
// its cells are compared.
QJsonObject cell(const QJsonObject& sheet, const QString& ref) { return sheet["cells"].toObject()[ref].toObject(); }

}  // namespace

// Qt Test runs initTestCase first and then the slots in the order declared; a slot ending in _data
// supplies the rows for the slot of the same name. The first test reads the two files made by
// initTestCase. The others build a workbook of their own and share just the folder dir_.
class TestXlsxStreamWriter : public QObject {
    Q_OBJECT

    QString dir_;
    // Written once by initTestCase and left unchanged afterwards. The first test depends on that,
    // since it keeps the openpyxl dumps of both files from one data row to the next.
    QString model_file_, stream_file_;
    // The same style registered in two workbooks. Each id comes from its own workbook's add_style,
    // so the model's cells use the first and the streamed cells the second.
    XlsxStyleId money_model_ = 0, money_stream_ = 0;

private slots:
    // Puts the 23 cases on rows 2 to 24 of both files. Column A has style 0 and column B the money
    // style, so each value is seen without and with a format of the caller's choosing.
    void initTestCase()
    {
        dir_ = vnk_test::make_temp_dir(QStringLiteral("stream"));
        model_file_ = dir_ + QStringLiteral("/model.xlsx");
        stream_file_ = dir_ + QStringLiteral("/stream.xlsx");
        // The same cells twice: once set in the model, once streamed, one case per row.
        XlsxWorkbook model;
        XlsxStyle money;
        money.number_format = QStringLiteral("#,##0.00");
        money.border = XlsxBorder::thin_box();
        money_model_ = model.add_style(money);
        XlsxStreamWriter out;
        money_stream_ = out.workbook().add_style(money);
        // The header goes through the writer's own model, on a row above the streamed ones. A
        // model cell inside the streamed rows is refused, as misuse() shows.
        out.workbook().sheet(0).set_value(1, 1, XlsxValue::text(QStringLiteral("值")));
        model.sheet(0).set_value(1, 1, XlsxValue::text(QStringLiteral("值")));
        // The sheet index counts from 0 and the row from 1. From here the writer counts rows
        // itself: the first write_row fills row 2, the next row 3, which keeps step with the i + 2
        // used for the model.
        out.begin_rows(0, 2);
        for (size_t i = 0; i < cases().size(); ++i) {
            model.sheet(0).set_value(static_cast<int>(i) + 2, 1, cases()[i].value);
            model.sheet(0).set_value(static_cast<int>(i) + 2, 2, cases()[i].value, money_model_);
            // Cells are placed by position, the first in column A. The style goes with the cell as
            // the second member of the pair.
            out.write_row({{cases()[i].value, 0}, {cases()[i].value, money_stream_}});
        }
        out.end_rows();
        model.save(model_file_);
        out.save(stream_file_);
    }

    void same_values_as_the_model_data()
    {
        QTest::addColumn<int>("row");
        for (size_t i = 0; i < cases().size(); ++i)
            QTest::newRow(cases()[i].name) << static_cast<int>(i) + 2;
    }
    // Read back by the engine and by openpyxl, each streamed cell equals the model's cell.
    void same_values_as_the_model()
    {
        QFETCH(int, row);
        const XlsxWorkbook model = XlsxWorkbook::load(model_file_);
        const XlsxWorkbook stream = XlsxWorkbook::load(stream_file_);
        for (int col : {1, 2}) {
            const XlsxValue want = model.sheet(0).value(row, col);
            const XlsxValue got = stream.sheet(0).value(row, col);
            QVERIFY2(got == want, qPrintable(QStringLiteral("column %1: %2 != %3").arg(col).arg(got.to_string(), want.to_string())));
            // The formats are compared file against file and not with a constant. A date cell set
            // without a style still gets a date format from the engine, so the model's own answer
            // is the one to match.
            QCOMPARE(stream.sheet(0).style(row, col).number_format, model.sheet(0).style(row, col).number_format);
        }
        QCOMPARE(stream.sheet(0).style(row, 2).border, XlsxBorder::thin_box());

        // The checks by the engine above have already run at this point, so without openpyxl a
        // data row still tests the round trip and just its second half is skipped.
        if (vnk_test::openpyxl_python().isEmpty())
            QSKIP("python3-openpyxl is not installed");
        // Static, so the outside program runs once per file and not once per data row. All later
        // rows look up their cells in the same two dumps.
        static const QJsonObject model_book = vnk_test::openpyxl_dump(model_file_);
        static const QJsonObject stream_book = vnk_test::openpyxl_dump(stream_file_);
        QVERIFY2(!stream_book.contains("error"), qPrintable(stream_book["error"].toString()));
        for (const char* col : {"A", "B"}) {
            const QString ref = QLatin1String(col) + QString::number(row);
            const QJsonObject want = cell(model_book["Sheet1"].toObject(), ref);
            const QJsonObject got = cell(stream_book["Sheet1"].toObject(), ref);
            QCOMPARE(got["v"], want["v"]);
            QCOMPARE(got["t"], want["t"]);
            QCOMPARE(got["numfmt"], want["numfmt"]);
        }
    }

    // Three sheets: one of many rows (several compressed chunks) with a header row, frozen
    // panes, widths, a filter and a total line below the rows; one streamed without rows; one
    // left to the model alone. Every reader sees every row in its place.
    void many_rows_between_model_rows()
    {
        // The number of streamed rows. With the header on row 1 they fill rows 2 to 12001, and the
        // total line goes to row 12002.
        constexpr int ROWS = 12000;
        XlsxStreamWriter out;
        XlsxWorkbook& wb = out.workbook();
        XlsxSheet& first = wb.sheet(0);
        first.set_name(QStringLiteral("销售明细"));
        const XlsxStyleId head = wb.add_style([] {
            XlsxStyle s;
            s.font.bold = true;
            s.fill = XlsxFill::solid(QStringLiteral("4D73CC"));
            return s;
        }());
        for (int c = 1; c <= 3; ++c)
            first.set_value(1, c, XlsxValue::text(QStringLiteral("列%1").arg(c)), head);
        first.set_column_width(2, 30);
        // The cell named here is the first one that scrolls: row 2, column 1 freezes the header
        // row and no column. openpyxl reports the same cell as A2.
        first.freeze_panes({2, 1});
        out.begin_rows(0, 2);
        // One buffer serves all rows. Each round must assign all three values, or the row would
        // repeat what the row before it held.
        std::vector<XlsxStreamWriter::Cell> cells(3);
        for (int i = 0; i < ROWS; ++i) {
            // The number is padded with zeros to five digits, so row 2 reads 00000. The last
            // number, 11999, has five digits already, which is why the checks below can insert it
            // without padding.
            cells[0].value = XlsxValue::text(QStringLiteral("KD20261102-%1").arg(i, 5, 10, QLatin1Char('0')));
            // Round 7 writes sheet row 9, so the checks look for this text in A9.
            if (i == 7)   // a text that goes to the shared strings, ahead of the model's own
                cells[0].value = XlsxValue::text(QStringLiteral("_x0041_"));
            // The running number makes each text different, so a row out of place cannot pass for
            // its neighbour. The last round, 11999, gives 11999 % 97 = 68 and so M68×11999.
            cells[1].value = XlsxValue::text(QStringLiteral("不锈钢螺栓 M%1×%2").arg(i % 97).arg(i));
            // Quarters are exact in binary, so the values can be compared without a tolerance: the
            // last one is 11999 * 0.25 = 2999.75.
            cells[2].value = XlsxValue::number(i * 0.25);
            out.write_row(cells);
        }
        // The row a further write_row would take: 12000 rows starting at 2 end on row 12001, so
        // the answer is 12002. The total line is put on exactly that row once the stream is
        // closed.
        QCOMPARE(out.next_row(), ROWS + 2);
        out.end_rows();
        first.set_value(ROWS + 2, 1, XlsxValue::text(QStringLiteral("合计")));
        first.set_value(ROWS + 2, 3, XlsxValue::number(12345.5));
        // The filter ends on row 12001, so the total line stays outside it.
        first.set_auto_filter(XlsxRange{1, 1, ROWS + 1, 3});

        XlsxSheet& empty = wb.add_sheet(QStringLiteral("空表"));
        empty.set_value(1, 1, XlsxValue::text(QStringLiteral("表头")));
        // A stream opened and closed with no row between is allowed. The header above it has to
        // survive, and the sheet read back ends at row 1.
        out.begin_rows(1, 2);
        out.end_rows();
        wb.add_sheet(QStringLiteral("模型")).set_value(3, 2, XlsxValue::integer(7));
        const QString file = dir_ + QStringLiteral("/many.xlsx");
        out.save(file);

        const XlsxWorkbook back = XlsxWorkbook::load(file);
        const XlsxSheet& ws = back.sheet(0);
        QCOMPARE(ws.max_row(), ROWS + 2);
        QCOMPARE(ws.value(1, 1).text_value(), QStringLiteral("列1"));
        QCOMPARE(ws.value(2, 1).text_value(), QStringLiteral("KD20261102-00000"));
        QCOMPARE(ws.value(9, 1).text_value(), QStringLiteral("_x0041_"));
        QCOMPARE(back.sheet(1).value(1, 1).text_value(), QStringLiteral("表头"));
        QCOMPARE(ws.value(ROWS + 1, 2).text_value(), QStringLiteral("不锈钢螺栓 M%1×%2").arg((ROWS - 1) % 97).arg(ROWS - 1));
        QCOMPARE(ws.value(ROWS + 1, 3).to_number(), (ROWS - 1) * 0.25);
        QCOMPARE(ws.value(ROWS + 2, 1).text_value(), QStringLiteral("合计"));
        QCOMPARE(ws.style(1, 1).fill, XlsxFill::solid(QStringLiteral("4D73CC")));
        QCOMPARE(ws.frozen_cell(), (XlsxCellRef{2, 1}));
        QCOMPARE(ws.column_width(2), std::optional<double>(30));
        QCOMPARE(back.sheet(1).max_row(), 1);
        QCOMPARE(back.sheet(2).value(3, 2).to_number(), 7.0);

        if (vnk_test::openpyxl_python().isEmpty())
            QSKIP("python3-openpyxl is not installed");
        const QJsonObject book = vnk_test::openpyxl_dump(file);
        QVERIFY2(!book.contains("error"), qPrintable(book["error"].toString()));
        QCOMPARE(book["sheets"].toArray(), (QJsonArray{"销售明细", "空表", "模型"}));
        const QJsonObject sheet = book["销售明细"].toObject();
        // Header and streamed rows make 12001 rows of three cells, and the total line adds two, as
        // its column B is left unset: 36005 cells. One cell lost or written twice would change the
        // count.
        QCOMPARE(sheet["cells"].toObject().size(), (ROWS + 1) * 3 + 2);
        QCOMPARE(cell(sheet, QStringLiteral("A%1").arg(ROWS + 1))["v"].toString(), QStringLiteral("KD20261102-%1").arg(ROWS - 1));
        QCOMPARE(cell(sheet, QStringLiteral("C%1").arg(ROWS + 2))["v"].toDouble(), 12345.5);
        QCOMPARE(cell(sheet, "A1")["v"].toString(), QStringLiteral("列1"));
        QCOMPARE(cell(sheet, "A9")["v"].toString(), QStringLiteral("_x0041_"));
        QCOMPARE(cell(sheet, QStringLiteral("A%1").arg(ROWS + 2))["v"].toString(), QStringLiteral("合计"));
        QCOMPARE(sheet["freeze"].toString(), "A2");
        QCOMPARE(sheet["autofilter"].toString(), QStringLiteral("A1:C%1").arg(ROWS + 1));

        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        // In the filter options 44 and 34 are the character codes of the comma that separates
        // fields and of the double quote around texts.
        const QString csv = vnk_test::libreoffice_convert(file, dir_ + QStringLiteral("/lo"),
                                                          QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"),
                                                          QStringLiteral("csv"));
        QVERIFY(!csv.isEmpty());
        // The file ends with a line break, which would leave an empty last piece; dropping empty
        // parts makes the line count equal the row count.
        const QStringList lines = QString::fromUtf8(vnk_test::read_file(csv)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), ROWS + 2);
        // Lines count from 0 and sheet rows from 1, so lines[1] is row 2, lines[ROWS] the last
        // streamed row and lines[ROWS + 1] the total line.
        QCOMPARE(lines[1], QStringLiteral("KD20261102-00000,不锈钢螺栓 M0×0,0"));
        QCOMPARE(lines[ROWS], QStringLiteral("KD20261102-%1,不锈钢螺栓 M%2×%3,%4")
                                  .arg(ROWS - 1).arg((ROWS - 1) % 97).arg(ROWS - 1).arg((ROWS - 1) * 0.25));
        // The empty field in the middle is column B of the total line, which no one set.
        QCOMPARE(lines[ROWS + 1], QStringLiteral("合计,,12345.5"));
    }

    void misuse_data()
    {
        // Each word selects a branch in misuse(). "closed" has no branch by that name: it falls to
        // the final else, which writes a row although no stream was opened.
        QTest::addColumn<QString>("what");
        QTest::newRow("model cell among streamed rows") << "overlap";
        QTest::newRow("second sheet while one streams") << "nested";
        QTest::newRow("sheet streamed twice") << "twice";
        QTest::newRow("formula") << "formula";
        QTest::newRow("row without a stream") << "closed";
        QTest::newRow("picture without a stream") << "picture-closed";
        QTest::newRow("pictures on two sheets") << "picture-two-sheets";
        QTest::newRow("bytes of no picture") << "picture-bytes";
    }
    // Mistakes of the caller are refused, and nothing is written.
    void misuse()
    {
        QFETCH(QString, what);
        XlsxStreamWriter out;
        // A second sheet exists so that index 1 is valid in the branches that use it. The refusal
        // is then about the order of calls and not about a missing sheet.
        out.workbook().add_sheet(QStringLiteral("二"));
        const QString file = dir_ + QStringLiteral("/misuse.xlsx");
        // Each branch makes its mistake and goes on to save, so a refusal counts whether it comes
        // from the wrong call itself or from the save. QFAIL is reached when neither threw, and an
        // exception that is no logic_error escapes and fails the test as well.
        try {
            // The stream fills rows 2 and 3, and the model then sets A3, so two writers claim the
            // same cell.
            if (what == "overlap") {
                out.begin_rows(0, 2);
                out.write_row({{XlsxValue::integer(1), 0}});
                out.write_row({{XlsxValue::integer(2), 0}});
                out.end_rows();
                out.workbook().sheet(0).set_value(3, 1, XlsxValue::integer(3));
            } else if (what == "nested") {
                out.begin_rows(0, 2);
                out.begin_rows(1, 2);
            } else if (what == "twice") {
                out.begin_rows(0, 2);
                out.end_rows();
                // Row 5 lies below anything streamed so far, yet a sheet takes one stream in its
                // life.
                out.begin_rows(0, 5);
            } else if (what == "formula") {
                out.begin_rows(0, 1);
                out.write_row({{XlsxValue::formula(QStringLiteral("=1+1")), 0}});
            } else if (what == "picture-closed") {
                out.add_picture(2, 1, xlsx_fixture::png(2, 2, 0xff0000), 10, 10);
            } else if (what == "picture-two-sheets") {
                out.begin_rows(0, 1);
                out.add_picture(1, 1, xlsx_fixture::png(2, 2, 0xff0000), 10, 10);
                out.end_rows();
                out.begin_rows(1, 1);
                out.add_picture(1, 1, xlsx_fixture::png(2, 2, 0xff0000), 10, 10);
            } else if (what == "picture-bytes") {
                out.begin_rows(0, 1);
                out.add_picture(1, 1, QByteArray("BM not a picture"), 10, 10);
            } else {
                out.write_row({{XlsxValue::integer(1), 0}});
            }
            out.save(file);
            QFAIL("accepted");
        } catch (const std::logic_error&) {
        }
        // The data rows share this file name, so a file left behind by one case would be noticed
        // here in the next ones too.
        QVERIFY(!QFile::exists(file));
    }

    // Pictures placed while rows stream: each in its cell, at its size, in the format it came
    // in, beside a link the model gave the sheet (whose relationships the drawing joins), and
    // row heights as asked; read back by the program and by openpyxl.
    void pictures_among_streamed_rows()
    {
        XlsxStreamWriter out;
        XlsxSheet& ws = out.workbook().sheet(0);
        ws.set_value(1, 1, XlsxValue::text(QStringLiteral("图片")));
        XlsxHyperlink link;
        link.target = QStringLiteral("https://example.com/");
        ws.set_hyperlink(1, 2, link);
        const QByteArray png = xlsx_fixture::png(3, 3, 0x00ff00);
        QImage blue(4, 4, QImage::Format_RGB32);
        blue.fill(Qt::blue);
        QByteArray jpeg;
        {
            // QBuffer writes straight into jpeg. The inner block ends its life before the bytes
            // are used below.
            QBuffer b(&jpeg);
            b.open(QIODevice::WriteOnly);
            blue.save(&b, "JPEG");
        }
        out.begin_rows(0, 2);
        for (int r = 2; r <= 301; ++r) {
            // The first cell is left empty to make room for the picture in column A. The last
            // argument is the row height, read back below as 46.
            out.write_row({{}, {XlsxValue::integer(r), 0}}, 46);
            // Rows 3, 6 and so on to 300 get a picture, which makes 100. Odd rows take the JPEG
            // and even rows the PNG, and the checks repeat that rule from the row number, so they
            // do not depend on the order in which pictures are listed.
            if (r % 3 == 0)
                out.add_picture(r, 1, r % 2 ? jpeg : png, 56, 40);
        }
        out.end_rows();
        QCOMPARE(out.picture_count(), 100);
        const QString file = dir_ + QStringLiteral("/pictures.xlsx");
        out.save(file);

        XlsxWorkbook book = XlsxWorkbook::load(file);
        const auto pictures = book.sheet(0).pictures();
        QCOMPARE(int(pictures.size()), 100);
        for (const XlsxPicture& p : pictures) {
            QCOMPARE(p.row % 3, 0);
            QCOMPARE(p.col, 1);
            QCOMPARE(p.width_px, 56);
            QCOMPARE(p.height_px, 40);
            QCOMPARE(p.format, p.row % 2 ? QStringLiteral("jpeg") : QStringLiteral("png"));
            // Equal bytes show that the picture was stored as handed over and not encoded again.
            QCOMPARE(p.data, p.row % 2 ? jpeg : png);
        }
        QCOMPARE(book.sheet(0).hyperlink(1, 2).value_or(XlsxHyperlink{}).target, QStringLiteral("https://example.com/"));
        QCOMPARE(book.sheet(0).row_height(2).value_or(0), 46.0);
        const QJsonObject dump = vnk_test::openpyxl_dump(file);
        QVERIFY2(!dump.contains("error"), qPrintable(dump.value("error").toString()));
        // The dump files each sheet under its name, so the name is first taken from the list of
        // sheets.
        const QJsonObject sheet = dump.value(dump.value("sheets").toArray().at(0).toString()).toObject();
        QCOMPARE(sheet.value("images").toArray().size(), 100);
        QCOMPARE(sheet.value("heights").toObject().value("300").toDouble(), 46.0);
    }

    // The reader counts pictures apart from the other parts: more of them than its part limit
    // read, bounded by their number and by what they take of the file.
    void reader_counts_pictures_apart_data()
    {
        QTest::addColumn<int>("max_pictures");
        QTest::addColumn<qint64>("max_picture_bytes");
        QTest::addColumn<QString>("refused");   // "" when read
        QTest::newRow("more pictures than the part limit") << 100000 << qint64(1LL << 30) << "";
        // The message names 10001, one more than allowed, and not the 10050 pictures the file
        // holds: the refusal comes as soon as the limit is passed.
        QTest::newRow("more than the picture count allows") << 10000 << qint64(1LL << 30) << "图片多达 10001 张";
        // A limit of 50000 bytes is less than one megabyte, so the message shows it as 0 MB.
        QTest::newRow("more bytes than the pictures may take") << 100000 << qint64(50000) << "图片合计超过 0 MB";
    }
    void reader_counts_pictures_apart()
    {
        QFETCH(int, max_pictures);
        QFETCH(qint64, max_picture_bytes);
        QFETCH(QString, refused);
        const QString file = dir_ + QStringLiteral("/many-pictures.xlsx");
        // The first data row makes this large file and the later ones reuse it. They differ just
        // in the limits given to the reader.
        if (!QFile::exists(file)) {
            XlsxStreamWriter out;
            const QByteArray png = xlsx_fixture::png(2, 2, 0x123456);
            out.begin_rows(0, 1);
            for (int r = 1; r <= 10050; ++r) {
                out.write_row({{XlsxValue::integer(r), 0}});
                out.add_picture(r, 2, png, 20, 20);
            }
            // Saved without a call to end_rows: the save takes the open rows as they stand, and
            // the row count of 10050 below confirms that none is lost.
            out.save(file);
        }
        XlsxLimits limits;
        limits.max_pictures = max_pictures;
        limits.max_picture_bytes = max_picture_bytes;
        // One block judges both outcomes. A file that loads is right when no refusal is expected,
        // and a UserError is right when its message holds the expected words.
        try {
            XlsxWorkbook book = XlsxWorkbook::load(file, limits);
            QVERIFY2(refused.isEmpty(), "read");
            QCOMPARE(int(book.sheet(0).pictures().size()), 10050);
            QCOMPARE(book.sheet(0).max_row(), 10050);
        } catch (const UserError& e) {
            QVERIFY2(!refused.isEmpty() && e.message().contains(refused), qPrintable(e.message()));
        }
    }
};

// A class with Q_OBJECT defined in a source file needs its moc output included after it. Without
// that include the program lacks the meta-object through which Qt Test finds the slots.
VNK_TEST_MAIN(TestXlsxStreamWriter)
#include "tst_xlsx_stream_writer.moc"
