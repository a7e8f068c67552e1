// The A5 purchase order read back with pdftotext: pages and running numbers, the heading with and
// without a company, quantities in the screens' quantity text, long texts cut with "…", no price
// or amount anywhere. (The atomic write is the document kit's, tested with the sales bill.)
#include <QDir>
#include <QFile>
#include <QtTest>
#include <cmath>

#include "pdf/drawing/purchase_renderer.h"
#include "pdf/steps/pdf_info.h"
#include "platform/runtime_paths.h"
#include "records/party.h"
#include "records/purchase.h"
#include "support/db_fixture.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"

using namespace a5_kit;
using vnk_test::PdfWord;

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

Purchase make_order(int lines, const QString& number = QStringLiteral("CG20261114-001"),
                    const QString& supplier = QString::fromUtf8("华丰五金"), const QString& remark = {})
{
    QList<PurchaseItem> items;
    for (int i = 1; i <= lines; ++i)
        items << PurchaseItem({.name = QStringLiteral("货品%1").arg(i),
                               .model = QStringLiteral("M%1").arg(i),
                               .unit = s("箱"),
                               .price = 12.5,   // an old order with a price: never printed
                               .quantity = 2});
    return Purchase({.number = number,
                     .supplier_name = supplier,
                     .purchase_date = QStringLiteral("2026-11-14"),
                     .items = items,
                     .remark = remark,
                     .total_amount = 5000});
}

QVariant company(const QString& name = QString::fromUtf8("鑫达五金"))
{
    Company c;
    c.name = name;
    c.phone = QStringLiteral("0571-88886666");
    c.address = QString::fromUtf8("杭州市下城区建国北路8号");
    return QVariant::fromValue(c);
}

}  // namespace

class TestPurchaseRenderer : public QObject {
    Q_OBJECT

    QString dir_;

    QString render(const Purchase& order, const QVariant& seller, const QString& name)
    {
        return purchase_renderer::render_purchase_pdf(order, seller, dir_ + QLatin1Char('/') + name);
    }

private slots:
    void initTestCase()
    {
        vnk_test::prepare_document_environment();
        dir_ = vnk_test::make_temp_dir(QStringLiteral("purchases"));
    }
    void cleanupTestCase() { set_resource_base_dir_for_tests(std::nullopt); }

    // Characters outside the basic plane copy out of the order like any other.
    void rare_characters_copy_out()
    {
        const QString ji = QString::fromUcs4(U"\U00020BB7");
        const QString pdf = render(make_order(20, QStringLiteral("CG-") + ji.repeated(3), ji + s("丰五金"), s("备注") + ji),
                                   company(ji + s("达五金")), QStringLiteral("rare.pdf"));
        QCOMPARE(vnk_test::pdf_page_count(pdf), 2);
        for (int page = 1; page <= 2; ++page) {
            const QString text = vnk_test::without_space(vnk_test::pdf_text(pdf, page));
            QVERIFY2(text.contains(s("单号：CG-") + ji.repeated(3)) && text.contains(ji + s("丰五金"))
                         && text.contains(ji + s("达五金")),
                     qPrintable(text));
        }
    }

    void table_constants()
    {
        double sum = 0;
        for (double w : purchase_renderer::P_COL_WIDTHS)
            sum += w;
        QCOMPARE(sum, CONTENT_W);
        QCOMPARE(std::round(purchase_renderer::P_COL_WIDTHS[1] * 100) / 100, 133.53);
        QCOMPARE(purchase_renderer::rows_per_page(), 15);
    }

    // Lines → pages: the page label on every page of a longer order, the footer on the last page
    // only, and the running number that continues across pages.
    void pages_data()
    {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("pages");
        QTest::newRow("no lines") << 0 << 1;
        QTest::newRow("one full page") << 15 << 1;
        QTest::newRow("one line over") << 16 << 2;
        QTest::newRow("two full pages") << 30 << 2;
        QTest::newRow("third page") << 31 << 3;
    }
    void pages()
    {
        QFETCH(int, lines);
        QFETCH(int, pages);
        const QString pdf = render(make_order(lines), company(), QStringLiteral("pages-%1.pdf").arg(lines));
        QCOMPARE(vnk_test::pdf_page_count(pdf), pages);
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        for (int page = 1; page <= pages; ++page) {
            QCOMPARE(vnk_test::find_words(words, QStringLiteral("%1/%2").arg(page).arg(pages), page).size(),
                     pages > 1 ? 1 : 0);
            QCOMPARE(vnk_test::find_words(words, s("供货方签字：__________"), page).size(), page == pages ? 1 : 0);
            QCOMPARE(vnk_test::find_words(words, s("序号"), page).size(), 1);
            const int first = (page - 1) * 15 + 1;
            if (first <= lines)
                QCOMPARE(vnk_test::find_words(words, QStringLiteral("货品%1").arg(first), page).size(), 1);
        }
        // Goods and quantities only: the order's price and settlement amount appear nowhere.
        const QString text = vnk_test::without_space(vnk_test::pdf_text(pdf));
        for (const char* money : {"12.5", "25.00", "5000", "5,000"})
            QVERIFY2(!text.contains(QLatin1String(money)), money);
        QVERIFY(text.contains(s("价格与金额以贵方结算单为准")));
        QVERIFY(text.contains(s("本单为订货明细")));
    }

    // The heading and the footer as pdftotext reads them, with and without the own company.
    void heading_and_footer()
    {
        const QString with = render(make_order(2, QStringLiteral("CG20261114-007"), s("上海浦东五金"), s("月底前送到")),
                                    company(), QStringLiteral("with-company.pdf"));
        const QString text = vnk_test::without_space(vnk_test::pdf_text(with));
        for (const char* part : {"鑫达五金", "采购单", "单号：CG20261114-007", "日期：2026-11-14", "供应商：上海浦东五金",
                                 "备注：月底前送到", "电话0571-88886666", "杭州市下城区建国北路8号"})
            QVERIFY2(text.contains(s(part)), part);
        QCOMPARE(pdf_info::title_of(with), s("采购单 CG20261114-007"));
        QCOMPARE(pdf_info::author_of(with), s("鑫达五金"));

        // No number, no supplier, no company: dashes, the title twice, no contact line, no author.
        const QString bare = render(make_order(1, QString(), QString()), QVariant(), QStringLiteral("bare.pdf"));
        const QString plain = vnk_test::without_space(vnk_test::pdf_text(bare));
        QVERIFY(plain.contains(s("单号：—")));
        QVERIFY(plain.contains(s("供应商：—")));
        QCOMPARE(plain.count(s("采购单")), 2);
        QVERIFY(!plain.contains(s("电话")));
        QVERIFY(plain.contains(s("供货方签字")));
        QCOMPARE(pdf_info::title_of(bare), s("采购单"));
        QCOMPARE(pdf_info::author_of(bare), QString());
    }

    // Where the heading's parts stand on every page of a longer order: the shop name, the number
    // and the supplier's name from the left margin, the title, the date and the page label ending
    // at the right one, each on its baseline, the rule under them and the table's headings in
    // their columns.
    void heading_places()
    {
        const QString pdf = render(make_order(16), company(), QStringLiteral("heading-places.pdf"));
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        const auto only = [&](const QString& text, int page) { return vnk_test::only_word(words, text, page); };
        const auto baseline = [](const PdfWord& w, double size) { return vnk_test::a5_baseline(w, size); };
        for (int page = 1; page <= 2; ++page) {
            const PdfWord shop = only(s("鑫达五金"), page);
            QCOMPARE(shop.x_min, MARGIN);
            QVERIFY(std::fabs(baseline(shop, 13) - 36) < 0.05);
            const PdfWord title = only(s("单"), page);
            QVERIFY(std::fabs(title.x_max - (PAGE_W - MARGIN)) < 0.05);
            QVERIFY(std::fabs(baseline(title, 17) - 38) < 0.05);
            const PdfWord number = only(QStringLiteral("单号：CG20261114-001"), page);
            QCOMPARE(number.x_min, MARGIN);
            QVERIFY(std::fabs(baseline(number, 8) - 56) < 0.05);
            QVERIFY(std::fabs(only(s("日期：2026-11-14"), page).x_max - (PAGE_W - MARGIN)) < 0.05);
            const PdfWord of_pages = only(s("页"), page);
            QVERIFY(std::fabs(of_pages.x_max - (PAGE_W - MARGIN)) < 0.05);
            QVERIFY(std::fabs(baseline(of_pages, 7.5) - 70) < 0.05);
            QVERIFY(std::fabs(baseline(only(s("供应商："), page), 9) - PARTY_BASELINE) < 0.05);
            QCOMPARE(only(s("华丰五金"), page).x_min, MARGIN + 40);
            const PdfWord first = only(s("序号"), page);
            QVERIFY(std::fabs((first.x_min + first.x_max) / 2 - (MARGIN + 16)) < 0.05);
            QVERIFY(std::fabs(baseline(first, HEADER_SIZE) - (purchase_renderer::TABLE_TOP + 13)) < 0.05);
            QCOMPARE(only(s("规格名称"), page).x_min, MARGIN + 32 + 5);
            QVERIFY(vnk_test::rule_at(vnk_test::render_pdf_page(pdf, page - 1, 288 / 72.0), 64, MARGIN + 120));
        }
    }

    // Quantities read as the line table shows them: three decimals at most, never an exponent.
    void quantities_data()
    {
        QTest::addColumn<double>("quantity");
        QTest::addColumn<QString>("shown");
        QTest::newRow("whole") << 3.0 << "3";
        QTest::newRow("half") << 2.5 << "2.5";
        QTest::newRow("float sum") << 0.1 + 0.2 << "0.3";
        QTest::newRow("three decimals") << 12.3456789 << "12.346";
        QTest::newRow("two million") << 2000000.0 << "2000000";
        QTest::newRow("negative") << -2.0 << "-2";
        // About the largest the line dialog takes: drawn smaller, inside its column.
        QTest::newRow("largest quantity") << 9999999.999 << "9999999.999";
    }
    void quantities()
    {
        QFETCH(double, quantity);
        QFETCH(QString, shown);
        Purchase order = make_order(0);
        PurchaseItem line({.name = s("水管"), .quantity = quantity});
        order.items = {line};
        const QString pdf = render(order, company(), QStringLiteral("qty.pdf"));
        const PdfWord word = vnk_test::only_word(vnk_test::pdf_words(pdf), shown);
        // Right-placed, ending 6 pt inside the quantity column, starting inside it.
        QVERIFY2(std::fabs(word.x_max - (PAGE_W - MARGIN - 6)) < 1.0, qPrintable(QString::number(word.x_max)));
        const double column_left = PAGE_W - MARGIN - purchase_renderer::P_COL_WIDTHS[4];
        QVERIFY2(word.x_min >= column_left + 2, qPrintable(QString::number(word.x_min)));
    }

    // Long texts end in "…" inside their column; the number and the date are never cut.
    void long_texts()
    {
        const QString long_name = QString(60, QChar(0x94A2));   // 钢…
        Purchase order = make_order(0, QStringLiteral("CG20261114-123456789"), QString(40, QChar(0x5382)));
        order.items = {PurchaseItem({.name = long_name, .model = QString(40, QLatin1Char('X')), .unit = s("立方米每箱")})};
        const QString pdf = render(order, company(QString(40, QChar(0x884C))), QStringLiteral("long.pdf"));
        const QString text = vnk_test::pdf_text(pdf);
        QVERIFY(text.contains(QStringLiteral("CG20261114-123456789")));
        QVERIFY(!text.contains(long_name));
        QVERIFY(text.count(QChar(0x2026)) >= 4);
        for (const PdfWord& w : vnk_test::pdf_words(pdf))
            QVERIFY2(w.x_max <= PAGE_W - MARGIN + 0.5, qPrintable(w.text));
    }

    // The 40 characters a number may hold, wide ones too, print whole and stop short of the
    // date (once they ran across it).
    void longest_number_stays_off_the_date()
    {
        const QString number = QString(40, QChar(0x5382));
        const QString pdf = render(make_order(1, number), company(), QStringLiteral("longest-number.pdf"));
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        const PdfWord shown = vnk_test::only_word(words, s("单号：") + number);
        const PdfWord date = vnk_test::only_word(words, s("日期：2026-11-14"));
        QVERIFY2(shown.x_max < date.x_min, qPrintable(QStringLiteral("%1 / %2").arg(shown.x_max).arg(date.x_min)));
        QVERIFY(std::fabs(date.x_max - (PAGE_W - MARGIN)) < 0.05);
    }
};

VNK_TEST_MAIN(TestPurchaseRenderer)
#include "tst_purchase_renderer.moc"
