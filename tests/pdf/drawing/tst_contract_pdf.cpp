/*
 * Checks the contract and quotation documents from their money figures through to the finished PDF
 * pages. Contracts built by small helpers go first to the number, amount and row functions, then
 * to build_grid for cell texts and styles, and last to the renderers, whose files are read back as
 * text, words, images and pixels. Qt Test runs initTestCase first, then the slots in turn, with
 * one pass for each row of a matching _data slot. The slots share the logo folder, the clock set
 * for the tests and the file fault hook, so a slot that sets a fault has to clear it again.
 */
#include <QDir>
#include <QFile>
#include <QThread>
#include <QtTest>

#include "base/clock.h"
#include "base/errors.h"
#include "base/money.h"
#include "pdf/drawing/contract_pdf.h"
#include "pdf/steps/pdf_info.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "records/contract.h"
#include "records/contract_texts.h"
#include "support/db_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"

using namespace contract_pdf;

namespace {

// near_brand() repeats these three channel values as numbers, so a new colour here has to be
// entered there too.
const QString BRAND = QStringLiteral("#1F6FE5");

// The default selling company of sample(). Its values come back as literals in wording(), and its
// name is the author expected in the PDF properties, so a change here reaches those checks.
Company seller()
{
    return Company{.name = QStringLiteral("华南五金贸易有限公司"),
                   .phone = QStringLiteral("020-12345678"),
                   .address = QStringLiteral("广州市天河区五金路8号"),
                   .bank_name = QStringLiteral("工商银行天河支行"),
                   .bank_account = QStringLiteral("6222000011112222"),
                   .tax_id = QStringLiteral("91440101MA5XXXXX1")};
}

// A contract with `lines` item lines; names carry characters that are markup elsewhere.
Contract sample(int lines)
{
    Contract c;
    c.number = QStringLiteral("SC20240501-001");
    c.random_suffix = QStringLiteral("123");
    c.customer = Customer{.name = QStringLiteral("东方建材<总店> & 分店"),
                          .phone = QStringLiteral("13800138000"),
                          .address = QStringLiteral("佛山市南海区建材大道1号"),
                          .bank_name = QStringLiteral("农业银行南海支行"),
                          .bank_account = QStringLiteral("6228480000000001"),
                          .tax_id = QStringLiteral("91440605MA4YYYYY2")};
    // The company travels in a QVariant, so a contract can hold the record, as here, a plain
    // mapping as in wording(), or nothing at all as in the author test.
    c.company = QVariant::fromValue(seller());
    c.sign_date = QStringLiteral("2024年05月01日");
    c.delivery_date = QStringLiteral("2024年05月20日");
    c.payment_method = QStringLiteral("款到发货");
    c.freight_fee = 30;
    // Counting from 1 makes the name, model and quantity follow the printed line number. Every
    // seventh line gets a long name, so a table of 30 lines has four of them, at 7, 14, 21 and 28.
    for (int i = 1; i <= lines; ++i) {
        ContractItem item;
        item.name = i % 7 == 0 ? QStringLiteral("加长型不锈钢六角头螺栓全牙%1号（含弹垫平垫）").arg(i)
                               : QStringLiteral("螺栓%1号").arg(i);
        // The model identifies its line in the PDF text. The leading M keeps M1×80 from being
        // found inside M11×80, which the checks that count each model once rely on.
        item.model = QStringLiteral("M%1×80").arg(i);
        item.unit = QStringLiteral("个");
        item.price = 12.5;
        item.quantity = i;
        c.items.append(item);
    }
    return c;
}

// Price and quantity stay variants, so a case can pass numbers, text or missing values through the
// same path. The shared name is filler, as these tests look at the figures.
QList<ContractItem> items_of(const QList<QPair<QVariant, QVariant>>& lines)
{
    QList<ContractItem> items;
    for (const auto& [price, quantity] : lines) {
        ContractItem item;
        item.name = QStringLiteral("货品");
        item.price = price;
        item.quantity = quantity;
        items.append(item);
    }
    return items;
}

using Lines = QList<QPair<QVariant, QVariant>>;

QString output_dir() { return vnk_test::make_temp_dir(QStringLiteral("out")); }

// Each channel may be off by up to 39, which takes in the softened edges of drawn letters. Pure
// red fails on the red channel (255 against 31), so the logo never counts as brand colour.
bool near_brand(QRgb p) { return qAbs(qRed(p) - 0x1F) < 40 && qAbs(qGreen(p) - 0x6F) < 40 && qAbs(qBlue(p) - 0xE5) < 40; }
// Matches the plain red test logo. The brand blue fails here because its red channel is far below
// 200, so logo and title can be measured separately on one page image.
bool is_red(QRgb p) { return qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80; }

// Gives the first row whose column 0 begins with the prefix, or -1 when there is none. Later
// matches are not seen, so a prefix has to be distinctive, and callers use the result as an index
// into the rows.
int row_starting_with(const pdf_grid::Doc& doc, const QString& prefix)
{
    for (int r = 0; r < doc.rows.size(); ++r)
        if (doc.rows.at(r).value(0).startsWith(prefix))
            return r;
    return -1;
}

}  // namespace

// The macro specialises a Qt template and therefore stands outside the unnamed namespace. It also
// needs the one-word alias, since the commas in the full type would be read as separate macro
// arguments.
Q_DECLARE_METATYPE(Lines)

class TestContractPdf : public QObject {
    Q_OBJECT

    QString logos_;

private slots:
    // Runs once before all other slots; when a check fails here, Qt Test skips the test functions.
    void initTestCase()
    {
        vnk_test::make_data_folder();
        set_resource_base_dir_for_tests(vnk_test::bin_dir());
        logos_ = get_logos_dir();
        // The 3 to 1 shape matters: fitted into a box of 110 × 40 the width is the limit, giving a
        // height of 110 / 3, about 36.7, which render_documents() measures. The branded cases name
        // the file only as logo.png, so it is saved in the logo folder.
        QImage logo(300, 100, QImage::Format_ARGB32);
        logo.fill(Qt::red);
        QVERIFY(logo.save(logos_ + QStringLiteral("/logo.png")));
        set_clock_for_tests(QDateTime(QDate(2024, 5, 1), QTime(9, 30)));
    }
    void cleanupTestCase()
    {
        // Clock and fault hook live outside the test object, so both are handed back empty. This
        // also covers a fault still set because output_file() ended early.
        set_clock_for_tests(QDateTime());
        set_file_fault_hook({});
    }

    // Each row gives the inputs of the fee and freight rules and the four summary lines expected
    // from them. The column names must match the QFETCH names in summary().
    void summary_data()
    {
        QTest::addColumn<Lines>("lines");
        QTest::addColumn<bool>("fee_on");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<QString>("fee_type");
        QTest::addColumn<bool>("free_shipping");
        QTest::addColumn<QStringList>("rows");   // label, amount, label, amount, ...
        const QString sub = QStringLiteral("设备小计"), fee = QStringLiteral("技术服务费"),
                      freight = QStringLiteral("运费"), total = QStringLiteral("合计金额");
        // Ten per cent of nothing is 0.00, so the minimum of 50.00 applies even without goods:
        // 0.00 + 50.00 + 30.00 = 80.00.
        QTest::newRow("no items: the minimum fee") << Lines() << true << 0.1 << 50.0 << "技术服务费" << false
                                                   << QStringList{sub, "0.00", fee, "50.00", freight, "30.00", total, "80.00"};
        QTest::newRow("free shipping") << Lines{{100, 2}} << true << 0.1 << 50.0 << "技术服务费" << true
                                       << QStringList{sub, "200.00", fee, "50.00", "卖家承担运费", "0.00", total, "250.00"};
        QTest::newRow("fee switched off") << Lines{{100, 2}} << false << 0.1 << 50.0 << "技术服务费" << false
                                          << QStringList{sub, "200.00", fee, "0.00", freight, "30.00", total, "230.00"};
        // The empty name falls back to the usual fee label. The fee is 3000.00 × 0.1 = 300.00,
        // above the minimum of 50, so the minimum plays no part.
        QTest::newRow("empty fee name, rate above the minimum")
            << Lines{{1000, 3}} << true << 0.1 << 50.0 << "" << false
            << QStringList{sub, "3000.00", fee, "300.00", freight, "30.00", total, "3330.00"};
        QTest::newRow("own fee name") << Lines{{10, 1}} << true << 0.1 << 5.0 << "加工费" << true
                                      << QStringList{sub, "10.00", "加工费", "5.00", "卖家承担运费", "0.00", total, "15.00"};
        // 0.125 is exact in binary, so this is a true tie: it must go up to 0.13, where rounding
        // half to even would give 0.12.
        QTest::newRow("line total rounded") << Lines{{0.125, 1}} << true << 0.1 << 50.0 << "技术服务费" << false
                                            << QStringList{sub, "0.13", fee, "50.00", freight, "30.00", total, "80.13"};
        // Each line of 0.005 prints as 0.01, and the subtotal must agree with what the reader can
        // add up: 0.02. Adding first and rounding afterwards would give 0.01.
        QTest::newRow("subtotal adds the printed line totals")
            << Lines{{0.005, 1}, {0.005, 1}} << false << 0.1 << 50.0 << "技术服务费" << true
            << QStringList{sub, "0.02", fee, "0.00", "卖家承担运费", "0.00", total, "0.02"};
        // 33.33 × 3 = 99.99, and 15 per cent of that is 14.9985, which becomes 15.00 and stands
        // above the minimum of 10. The total is then 99.99 + 15.00 = 114.99.
        QTest::newRow("fee rounded before the minimum") << Lines{{33.33, 3}} << true << 0.15 << 10.0 << "服务费" << true
                                                        << QStringList{sub, "99.99", "服务费", "15.00", "卖家承担运费", "0.00",
                                                                       total, "114.99"};
        QTest::newRow("large amounts without grouping")
            << Lines{{12345.67, 100}} << true << 0.1 << 50.0 << "技术服务费" << false
            << QStringList{sub, "1234567.00", fee, "123456.70", freight, "30.00", total, "1358053.70"};
        QTest::newRow("quantity and price as text") << Lines{{"12.50", "4"}} << false << 0.1 << 50.0 << "技术服务费"
                                                    << true << QStringList{sub, "50.00", fee, "0.00", "卖家承担运费", "0.00", total, "50.00"};
    }
    // Checks the summary twice: first as computed by summary_rows(), then as placed in the grids
    // of both document kinds, so figures and layout cannot drift apart.
    void summary()
    {
        QFETCH(Lines, lines);
        QFETCH(bool, fee_on);
        QFETCH(double, rate);
        QFETCH(double, minimum);
        QFETCH(QString, fee_type);
        QFETCH(bool, free_shipping);
        QFETCH(QStringList, rows);
        Contract c;
        c.items = items_of(lines);
        c.service_fee_enabled = fee_on;
        c.service_fee_rate = rate;
        c.min_service_fee = minimum;
        c.service_fee_type = fee_type;
        c.free_shipping = free_shipping;
        c.freight_fee = 30;
        c.total_amount = 999;   // stored totals are never read
        c.grand_total = 999;
        QList<SummaryRow> want;
        for (int i = 0; i + 1 < rows.size(); i += 2)
            want.append({rows.at(i), rows.at(i + 1)});
        QCOMPARE(summary_rows(c, items_subtotal(c.items)), want);

        // Both documents print these rows: label in column 0, amount in column 6, in the ruled band.
        for (const QString& kind : {DOC_CONTRACT, DOC_QUOTE}) {
            const pdf_grid::Doc doc = build_grid(c, kind);
            // The subtotal label marks the start of the summary block, and the other three rows
            // are reached by offset from it. The check for more than 0 also stops on -1, before
            // any row is read with a bad index.
            const int first = row_starting_with(doc, QStringLiteral("设备小计"));
            QVERIFY(first > 0);
            for (int i = 0; i < want.size(); ++i) {
                QCOMPARE(doc.rows.at(first + i).value(0), want.at(i).label);
                QCOMPARE(doc.rows.at(first + i).value(6), want.at(i).amount);
                QVERIFY(doc.boxed_rows.contains(first + i));
            }
            // Offset 3 is the grand total, the row set in bold; the subtotal at offset 0 shows the
            // plain style for contrast.
            QCOMPARE(doc.cell(first + 3, 0).style_name, QStringLiteral("bold-right"));
            QCOMPARE(doc.cell(first + 3, 6).style_name, QStringLiteral("bold-center"));
            QCOMPARE(doc.cell(first, 0).style_name, QStringLiteral("right"));
            // No items: the column headers are followed directly by the summary rows.
            if (lines.isEmpty())
                QCOMPARE(doc.rows.at(first - 1).value(0), QStringLiteral("序号"));
        }
    }

    void item_rows()
    {
        const QList<QStringList> rows = item_row_data(
            items_of({{12.5, 2}, {QVariant(), QVariant()}, {0.125, 1}, {1234567.0, 1}, {"8", 2.5}, {QString(), 3},
                      {10.05 + 0.005, 3}, {"4.1", 2.125}}));
        const QList<QStringList> want{
            {"1", "货品", "", "", "2", "12.50", "25.00", ""},
            {"2", "货品", "", "", "0", "0.00", "0.00", ""},
            {"3", "货品", "", "", "1", "0.13", "0.13", ""},
            {"4", "货品", "", "", "1", "1234567.00", "1234567.00", ""},
            {"5", "货品", "", "", "2.5", "8.00", "20.00", ""},
            {"6", "货品", "", "", "3", "0.00", "0.00", ""},
            // A price that is not exact in binary prints in cents, never in seventeen digits.
            {"7", "货品", "", "", "3", "10.06", "30.17", ""},
            {"8", "货品", "", "", "2.125", "4.10", "8.71", ""},
        };
        QCOMPARE(rows, want);

        // Expects a UserError with exactly this message. A failed check inside the lambda leaves
        // only the lambda; Qt Test still records the failure.
        const auto refused = [](const QList<ContractItem>& items, const QString& message) {
            try {
                item_row_data(items);
                QFAIL("a line that is not a number was printed");
            } catch (const UserError& e) {
                QCOMPARE(e.message(), message);
            }
        };
        // The good first line shows that the message counts lines from 1 and names the one at
        // fault, together with the text that could not be read.
        refused(items_of({{1, 1}, {"abc", 1}}), QStringLiteral("第 2 行的单价不是数字：abc"));
        refused(items_of({{1, "两个"}}), QStringLiteral("第 1 行的数量不是数字：两个"));
    }

    // The contract number is number plus suffix. The quotation number puts BJ in place of the
    // first two characters, as in SC2024 to BJ2024.
    void numbers_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("suffix");   // "-" for none
        QTest::addColumn<QString>("contract");
        QTest::addColumn<QString>("quote");
        QTest::newRow("usual") << "SC20240501-001" << "123" << "SC20240501-001123" << "BJ20240501-001123";
        QTest::newRow("no suffix") << "SC2024" << "-" << "SC2024" << "BJ2024";
        // With two characters or fewer nothing remains behind a replaced prefix, so the quotation
        // number is the bare number, without BJ and without the suffix.
        QTest::newRow("two characters") << "SC" << "123" << "SC123" << "SC";
        QTest::newRow("empty") << "" << "456" << "456" << "";
        QTest::newRow("Chinese characters") << "合同号12" << "7" << "合同号127" << "BJ号127";
        // Characters are counted as whole code points. Each of these takes two UTF-16 units in a
        // QString, so cutting two units would remove one character and leave two behind BJ.
        QTest::newRow("characters beyond the basic plane") << "𠀀𠀁𠀂" << "-" << "𠀀𠀁𠀂" << "BJ𠀂";
    }
    void numbers()
    {
        QFETCH(QString, number);
        QFETCH(QString, suffix);
        QFETCH(QString, contract);
        QFETCH(QString, quote);
        Contract c;
        c.number = number;
        // For the dash the suffix is not assigned at all, which tests a contract that never had
        // one.
        if (suffix != QStringLiteral("-"))
            c.random_suffix = suffix;
        QCOMPARE(contract_texts::contract_number(c), contract);
        QCOMPARE(contract_texts::quote_number(c), quote);
    }

    // The expected counts follow 12 minus the number of lines, but never less than 2: 9 lines
    // leave 3, 10 leave 2, and 30 still leave 2.
    void contract_fillers_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("fillers");
        QTest::newRow("no lines") << 0 << 12;
        QTest::newRow("nine lines") << 9 << 3;
        QTest::newRow("ten lines") << 10 << 2;
        QTest::newRow("thirty lines") << 30 << 2;
    }
    void contract_fillers()
    {
        QFETCH(int, lines);
        QFETCH(int, fillers);
        const pdf_grid::Doc doc = build_grid(sample(lines), DOC_CONTRACT);
        // The fillers are the rows strictly between the last clause and the seal row, hence the
        // extra minus 1 in the comparison below.
        const int last_clause = row_starting_with(doc, QStringLiteral("七、合同生效"));
        const int seals = row_starting_with(doc, QStringLiteral("甲方（盖章）："));
        QCOMPARE(seals - last_clause - 1, fillers);
        QCOMPARE(doc.rows.size() - seals, 7);   // seals, five party rows, date
    }

    // Every word of both documents where it belongs, with the fallbacks of missing values.
    void wording()
    {
        Contract c = sample(1);
        c.free_shipping = true;
        Company company = seller();
        company.name.clear();
        c.company = company.to_dict();   // a plain mapping works like the record
        // Without a customer the buyer's labels must still be printed, with nothing behind them,
        // as the expected party rows show.
        c.customer.reset();
        c.quote_valid_days = 7;
        const pdf_grid::Doc quote = build_grid(c, DOC_QUOTE);
        QCOMPARE(quote.rows.at(1).value(0), QStringLiteral("产品报价单"));
        QCOMPARE(quote.cell(1, 0).style_name, QStringLiteral("title"));
        QCOMPARE(quote.rows.at(3), (QStringList{"报价单位:", "", "", "", "报价单编号:", "BJ20240501-001123", "", ""}));
        QCOMPARE(quote.rows.at(4), (QStringList{"地址:", "广州市天河区五金路8号", "", "", "报价日期:", "2024年05月01日", "", ""}));
        QCOMPARE(quote.rows.at(7), (QStringList{"客户名称:", "", "", "", "", "", "", ""}));
        QCOMPARE(quote.cell(4, 4).style_name, QStringLiteral("right"));
        // This index is used again further down on newly built grids. That works because changing
        // the freight alters the text of note 5 but not the number of rows above it.
        const int notes = row_starting_with(quote, QStringLiteral("报价说明"));
        QStringList note_texts;
        for (int r = notes + 1; r <= notes + 6; ++r)
            note_texts << quote.rows.at(r).value(0);
        QCOMPARE(note_texts, (QStringList{"1. 本报价单有效期为7天;", "2. 付款方式: 款到发货;", "3. 交货时间: 2024年05月20日;",
                                          "4. 报价为含税价;", "5. 本单包邮;", "6. 如有其他特殊要求, 请与我们联系。"}));
        // An empty company name leaves two blanks between the year and the dash.
        QCOMPARE(quote.rows.last().value(0), QStringLiteral("© 2024  - 专业服务，值得信赖"));
        QCOMPARE(quote.cell(quote.rows.size() - 1, 0).style_name, QStringLiteral("center"));
        QCOMPARE(quote.cell(quote.rows.size() - 1, 1).style_name, QStringLiteral("small"));

        const pdf_grid::Doc contract = build_grid(c, DOC_CONTRACT);
        QCOMPARE(contract.rows.at(5).value(5), QStringLiteral("合同编号：SC20240501-001123"));
        QCOMPARE(contract.rows.at(7).value(0), QStringLiteral("甲方（购货方）："));
        QVERIFY(row_starting_with(contract, QStringLiteral("四、运输方式：包邮。")) > 0);
        const int seals = row_starting_with(contract, QStringLiteral("甲方（盖章）："));
        QStringList parties;
        for (int r = seals; r < contract.rows.size(); ++r)
            parties << contract.rows.at(r).value(0) + QLatin1Char('|') + contract.rows.at(r).value(4);
        QCOMPARE(parties, (QStringList{"甲方（盖章）：|乙方（盖章）：", "税号：|税号：91440101MA5XXXXX1",
                                       "开户行：|开户行：工商银行天河支行", "账号：|账号：6222000011112222",
                                       "地址：|地址：广州市天河区五金路8号", "电话：|电话：020-12345678",
                                       "日期：2024年05月01日|日期：2024年05月01日"}));

        // The freight wording has three forms: free shipping, a charge borne by the buyer (30.00
        // here), and a fee of zero, which the seller bears. Contract and quotation are checked for
        // each of them.
        c.free_shipping = false;
        QVERIFY(row_starting_with(build_grid(c, DOC_CONTRACT), QStringLiteral("四、运输方式：物流（陆运），运费30.00元由购货方承担。")) > 0);
        // The quotation's note follows the freight charged as the contract's clause does, in the
        // grid and in the PDF a customer reads.
        QCOMPARE(build_grid(c, DOC_QUOTE).rows.at(notes + 5).value(0), QStringLiteral("5. 运费30.00元由购货方承担;"));
        const QString charged = output_dir() + QStringLiteral("/freight-note.pdf");
        render_quote_pdf(c, charged);
        const QString printed = vnk_test::without_space(vnk_test::pdf_text(charged));
        QVERIFY2(printed.contains(QStringLiteral("5.运费30.00元由购货方承担;")), qPrintable(printed));
        QVERIFY(!printed.contains(QStringLiteral("由乙方承担")));
        c.freight_fee = 0;
        QVERIFY(row_starting_with(build_grid(c, DOC_CONTRACT), QStringLiteral("四、运输方式：物流（陆运），销货方负责邮费。")) > 0);
        QCOMPARE(build_grid(c, DOC_QUOTE).rows.at(notes + 5).value(0), QStringLiteral("5. 运输方式及费用由乙方承担;"));
    }

    // The documents as a shopkeeper gets them: exact A4 pages, title and author, every drawn text
    // copying out exactly, long documents going on over further pages, logo and brand colour.
    void render_documents_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("branded");
        QTest::addColumn<bool>("rare");   // characters outside the basic plane in every part
        QTest::newRow("contract, 3 lines") << DOC_CONTRACT << 3 << false << false;
        QTest::newRow("quotation, 3 lines, logo and colour") << DOC_QUOTE << 3 << true << false;
        QTest::newRow("contract, 30 lines, logo and colour") << DOC_CONTRACT << 30 << true << false;
        QTest::newRow("quotation, 30 lines") << DOC_QUOTE << 30 << false << false;
        QTest::newRow("contract, 31 lines") << DOC_CONTRACT << 31 << false << false;
        QTest::newRow("quotation, 31 lines") << DOC_QUOTE << 31 << false << false;
        QTest::newRow("contract, 120 lines") << DOC_CONTRACT << 120 << false << false;
        QTest::newRow("quotation, 120 lines, logo and colour") << DOC_QUOTE << 120 << true << false;
        QTest::newRow("contract, 3 lines, rare characters") << DOC_CONTRACT << 3 << false << true;
        QTest::newRow("quotation, 31 lines, rare characters") << DOC_QUOTE << 31 << false << true;
    }
    // Renders one document and reads it back in stages: file and page sizes, properties, text page
    // by page, line height, closing words, then the ink on the first page.
    void render_documents()
    {
        QFETCH(QString, kind);
        QFETCH(int, lines);
        QFETCH(bool, branded);
        QFETCH(bool, rare);
        Contract c = sample(lines);
        // Changes the number, the customer and the second item, so a case with rare characters
        // needs at least two lines.
        if (rare) {
            const QString ji = QString::fromUcs4(U"\U00020BB7");
            c.number = QStringLiteral("SC-") + ji.repeated(6) + QStringLiteral("-001");
            c.customer->name = ji + QStringLiteral("野家建材") + QString::fromUcs4(U"\U0002000B");
            c.items[1].name = QString::fromUcs4(U"\U00021413\U0002A6B2") + QStringLiteral("螺栓");
        }
        if (branded) {
            Company company = seller();
            company.logo_path = QStringLiteral("logo.png");
            company.brand_color = BRAND;
            c.company = QVariant::fromValue(company);
        }
        // The two subfolders are not made here, so rendering has to create them.
        const QString path = output_dir() + QStringLiteral("/sub/folder/doc.pdf");
        const Rendered rendered = render(c, kind, path);
        QCOMPARE(rendered.path, path);
        // For a person to look at: VNK_SHOTS names a folder for the documents.
        if (const QString shots = qEnvironmentVariable("VNK_SHOTS"); !shots.isEmpty())
            QFile::copy(path, QStringLiteral("%1/%2_%3.pdf").arg(shots, kind).arg(lines));
        QVERIFY(!QFile::exists(path + QStringLiteral(".tmp")));
        const int pages = vnk_test::pdf_page_count(path);
        QCOMPARE(pages, rendered.pages.size());
        if (lines <= 3)
            QCOMPARE(pages, 1);
        if (lines >= 120)
            QVERIFY(pages >= 3);
        // A4 is 210 × 297 mm; at 72 points to 25.4 mm that is 595.2756 × 841.8898 pt. The narrow
        // tolerance rejects sizes rounded to whole points.
        for (int i = 0; i < pages; ++i) {
            const QSizeF size = vnk_test::pdf_page_size(path, i);
            QVERIFY2(qAbs(size.width() - 595.2756) < 1e-3 && qAbs(size.height() - 841.8898) < 1e-3,
                     qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
        }
        QCOMPARE(pdf_info::title_of(path), kind == DOC_QUOTE ? QStringLiteral("产品报价单") : QStringLiteral("购销合同"));
        QCOMPARE(pdf_info::author_of(path), seller().name);

        // What is drawn copies out exactly, page by page; every line is printed once.
        const pdf_grid::Doc doc = build_grid(c, kind);
        QString all;
        for (int i = 0; i < pages; ++i) {
            // pdf_text() counts pages from 1, while the grid text, page size and image helpers
            // take the index from 0. Spaces are dropped on both sides, so gaps between columns do
            // not matter.
            const QString text = vnk_test::without_space(vnk_test::pdf_text(path, i + 1));
            QCOMPARE(text, vnk_test::drawn_grid_text(doc, rendered.pages, i));
            all += text;
            if (i > 0 && rendered.pages.at(i).header)
                QVERIFY(text.startsWith(QStringLiteral("序号规格名称商家编码单位数量批发价(元)小计(元)备注")));
        }
        // Exactly one hit for each model shows that no line is lost or printed twice where the
        // table moves on to another page.
        for (const ContractItem& item : c.items)
            QCOMPARE(all.count(vnk_test::without_space(item.model)), 1);
        // Line text stays readable on paper (above 8.2 pt from ascent to descent): a long table
        // goes on to another page rather than shrinking below it.
        const QList<vnk_test::PdfWord> words = vnk_test::pdf_words(path);
        for (const ContractItem& item : c.items) {
            const vnk_test::PdfWord word = vnk_test::only_word(words, item.model);
            QVERIFY2(word.y_max - word.y_min >= 8.2, qPrintable(QStringLiteral("%1: %2 pt").arg(item.model).arg(word.y_max - word.y_min)));
        }
        if (lines >= 30)
            QVERIFY(pages >= 2);
        // The contract's last row has the date in column 0 and again in column 4. With spaces
        // removed the two run together, which is why the text appears doubled.
        const QString last_words = kind == DOC_QUOTE ? QStringLiteral("专业服务，值得信赖")
                                                     : QStringLiteral("日期：2024年05月01日日期：2024年05月01日");
        // Page numbers are expected only on documents of several pages, where the number follows
        // the closing words as the very last text.
        const QString foot = pages > 1 ? vnk_test::without_space(pdf_grid::page_number_text(pages, pages)) : QString();
        QVERIFY(all.endsWith(last_words + foot));
        if (kind == DOC_CONTRACT && pages > 1) {
            // The terms go with the signatures, which stand at the foot of the last page.
            const QString last = vnk_test::without_space(vnk_test::pdf_text(path, pages));
            QVERIFY(last.contains(QStringLiteral("二、付款方式：")));
            QVERIFY(rendered.pages.last().foot_gap > 0);
        }

        // The grid hangs from the anchor: its ruled band's left edge lies 53.8 pt from the page edge.
        constexpr double px = 2.0;
        // Two pixels stand for one point, so the tolerance of 1.0 pt used below is two pixels.
        const QImage first = vnk_test::render_pdf_page(path, 0, px);
        const QRectF ink = vnk_test::pixel_bounds(first, px, vnk_test::is_dark);
        QVERIFY2(qAbs(ink.left() - pdf_grid::ANCHOR_X) < 1.0, qPrintable(QString::number(ink.left())));
        // The two kinds have grids of different width, and the whole grid shrinks by the scale
        // that render() reports. At a scale of 0.9 a contract would be 748.2 × 0.9 = 673.38 pt
        // wide.
        const double width = (kind == DOC_QUOTE ? 719.2 : 748.2) * rendered.scale;
        QVERIFY2(qAbs(ink.right() - (pdf_grid::ANCHOR_X + width)) < 1.0, qPrintable(QString::number(ink.right())));
        QVERIFY(ink.bottom() < pdf_grid::PAGE_H - pdf_grid::MARGIN_Y / 2 + 6);

        // Logo above the grid in its 110 × 40 box, lossless; the title in the brand colour.
        const QRectF logo = vnk_test::pixel_bounds(first, px, is_red);
        const QRectF brand = vnk_test::pixel_bounds(first, px, near_brand);
        if (branded) {
            QVERIFY2(qAbs(logo.left() - pdf_grid::ANCHOR_X) < 1.0 && qAbs(logo.bottom() - 56) < 1.0 &&
                         qAbs(logo.width() - 110) < 1.0 && qAbs(logo.height() - 110.0 / 3) < 1.0,
                     qPrintable(QStringLiteral("%1,%2 %3x%4").arg(logo.x()).arg(logo.y()).arg(logo.width()).arg(logo.height())));
            // The image keeps its full 300 × 100 pixels and is only drawn smaller. It belongs to
            // the first page; the loop below makes sure that later pages carry none.
            QCOMPARE(vnk_test::pdf_images(path, 0), QStringList{QStringLiteral("FlateDecode 300x100")});
            QVERIFY(!brand.isEmpty());
            // The title's height range shrinks with the grid: at a scale of 0.8 it ends at 72.4 +
            // 96 = 168.4 pt.
            QVERIFY(brand.top() > 72.4 && brand.bottom() < 72.4 + 120 * rendered.scale);
            for (int i = 1; i < pages; ++i)
                QVERIFY(vnk_test::pdf_images(path, i).isEmpty());
        } else {
            QVERIFY(logo.isEmpty());
            QVERIFY(brand.isEmpty());
            QVERIFY(vnk_test::pdf_images(path, 0).isEmpty());
        }
    }

    // The generation road draws on its worker thread.
    void large_figures_stay_whole_data()
    {
        QTest::addColumn<QString>("doc_type");
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("quantity");
        QTest::newRow("contract, a total of tens of millions") << contract_pdf::DOC_CONTRACT << 1205588.18 << 20.0;
        QTest::newRow("quotation, a price of a million") << contract_pdf::DOC_QUOTE << 1234567.89 << 3.0;
        QTest::newRow("contract, a hundred billion") << contract_pdf::DOC_CONTRACT << 123456789012.34 << 1.0;
        QTest::newRow("quotation, a hundred billion") << contract_pdf::DOC_QUOTE << 123456789012.34 << 2.0;
    }
    void large_figures_stay_whole()
    {
        // Every figure of the A4 layouts is one run on one line, shrunk into its column: no
        // price, amount or total breaks in two ("24111763." over "68").
        QFETCH(QString, doc_type);
        QFETCH(double, price);
        QFETCH(double, quantity);
        // With a single item line, the line amount is also the subtotal handed to summary_rows()
        // below.
        Contract c = sample(1);
        c.items[0].price = price;
        c.items[0].quantity = quantity;
        c.items[0].name = QStringLiteral("大额设备");
        const QString pdf = contract_pdf::render(c, doc_type, output_dir() + "/large.pdf").path;
        // For a person to look at: VNK_SHOTS names a folder for the files.
        if (const QString shots = qEnvironmentVariable("VNK_SHOTS"); !shots.isEmpty())
            QFile::copy(pdf, QStringLiteral("%1/large_%2.pdf").arg(shots, QString::fromUtf8(QTest::currentDataTag()).replace(' ', '_')));
        // Splitting by line is what reveals a broken figure: its two halves would land in
        // different entries, and none would hold the whole.
        const QStringList lines = vnk_test::pdf_text(pdf).split(QLatin1Char('\n'));
        // For the first case this is 1205588.18 × 20 = 24111763.60, a figure of eleven characters
        // that has to fit its column.
        const double amount = round2(price * quantity);
        const QList<contract_pdf::SummaryRow> rows = contract_pdf::summary_rows(c, amount);
        QStringList figures{fmt(price), fmt(amount)};
        for (const contract_pdf::SummaryRow& row : rows)
            figures << row.amount;
        for (const QString& figure : figures) {
            const bool whole = std::any_of(lines.begin(), lines.end(), [&](const QString& line) {
                return vnk_test::without_space(line).contains(figure);
            });
            QVERIFY2(whole, qPrintable(figure + QStringLiteral(" / ") + lines.join(QStringLiteral(" | "))));
        }
    }

    void renders_on_a_worker_thread()
    {
        const QString path = output_dir() + QStringLiteral("/worker.pdf");
        QString error;
        // An exception that left the thread function would end the whole program, so it is caught
        // there and carried out as text. The main thread reads the text only after wait() has
        // returned.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            try {
                render_contract_pdf(sample(5), path);
            } catch (const std::exception& e) {
                error = QString::fromUtf8(e.what());
            }
        }));
        worker->start();
        QVERIFY(worker->wait(60000));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(vnk_test::pdf_page_count(path), 1);
        QVERIFY(vnk_test::without_space(vnk_test::pdf_text(path)).contains(QStringLiteral("螺栓5号")));
    }

    void author_falls_back_to_the_program()
    {
        Contract c = sample(2);
        // With no company there is no name to use, so the author property takes the program's
        // name; the title depends on the document kind alone and stays.
        c.company = QVariant();
        const QString path = output_dir() + QStringLiteral("/x.pdf");
        render_quote_pdf(c, path);
        QCOMPARE(pdf_info::author_of(path), QStringLiteral("Varnook"));
        QCOMPARE(pdf_info::title_of(path), QStringLiteral("产品报价单"));
    }

    // A file at the path is replaced only by a complete new document; failures leave it alone.
    void output_file()
    {
        const QString dir = output_dir();
        const QString path = dir + QStringLiteral("/合同.pdf");
        Contract c = sample(2);
        render_contract_pdf(c, path);
        // A new number makes the second document differ from the first, so finding it in the file
        // proves that the existing PDF was replaced.
        c.number = QStringLiteral("SC20249999");
        render_contract_pdf(c, path);
        QVERIFY(vnk_test::pdf_text(path).contains(QStringLiteral("SC20249999123")));
        const QByteArray before = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        // Compares the whole file byte by byte with the state after the second rendering, so even
        // a partial overwrite would show.
        const auto unchanged = [&] {
            QFile f(path);
            f.open(QIODevice::ReadOnly);
            return f.readAll() == before;
        };
        // Only the start of the message is compared, which leaves room for details after it.
        const auto refused = [&](const Contract& contract, const QString& target, const QString& message) {
            try {
                render_contract_pdf(contract, target);
                QFAIL("the document was reported as made");
            } catch (const UserError& e) {
                QVERIFY2(e.message().startsWith(message), qPrintable(e.message()));
            }
        };

        // Only the rename fails, as if the target were in use; 0 lets every other operation go
        // ahead. The new document has therefore been written by then, and the old one must survive
        // the last step.
        set_file_fault_hook([](FileOp op, const QString&) { return op == FileOp::Rename ? EBUSY : 0; });
        // Has to be announced before the call that logs it. Qt Test also reports a failure when
        // the expected warning does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("saving the PDF failed")));
        refused(c, path, QStringLiteral("无法保存 PDF 文件：合同.pdf"));
        set_file_fault_hook({});
        QVERIFY(unchanged());

        // Works on a copy so that the price which is no number does not reach the later cases.
        // Index 1 is the second line, as the message says.
        Contract bad = c;
        bad.items[1].price = QStringLiteral("面议");
        refused(bad, path, QStringLiteral("第 2 行的单价不是数字：面议"));
        QVERIFY(unchanged());

        // A plain file stands where a folder is needed, so the folder for x.pdf cannot be created.
        QFile blocker(dir + QStringLiteral("/blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("blocker")));
        refused(c, dir + QStringLiteral("/blocker/x.pdf"), QStringLiteral("无法创建文件夹："));
        // After three failures the folder may hold just the blocker and the good document; a
        // temporary file left by any of them would show up in this list.
        QCOMPARE(QDir(dir).entryList(QDir::Files), (QStringList{QStringLiteral("blocker"), QStringLiteral("合同.pdf")}));
    }
};

// The moc output is included after the class because Q_OBJECT is used in a .cpp file; without it
// the class's meta-object code would be missing at link time.
VNK_TEST_MAIN(TestContractPdf)
#include "tst_contract_pdf.moc"
