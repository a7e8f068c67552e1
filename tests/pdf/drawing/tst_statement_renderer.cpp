// The customer statement read back as a user's tools read it: pdftotext for the words and their
// places, Qt Pdf for renderings, qpdf for title and author.
#include <QDir>
#include <QFile>
#include <QtTest>
#include <cerrno>
#include <cmath>

#include "base/clock.h"
#include "base/money.h"
#include "pdf/drawing/pdf_fonts.h"
#include "pdf/drawing/statement_renderer.h"
#include "pdf/steps/pdf_info.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "records/party.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"

using namespace a5_kit;
using statement_renderer::render_statement_pdf;
using vnk_test::a5_baseline;
using vnk_test::only_word;
using vnk_test::PdfWord;

namespace {

// Bill k (from 1): dated in November 2026 by k, numbered by k, 100 × k due, 10 paid.
QVariantMap bill_row(int k)
{
    return {{"bill_date", QStringLiteral("2026-%1-%2").arg(1 + (k - 1) / 28, 2, 10, QLatin1Char('0')).arg(1 + (k - 1) % 28, 2, 10, QLatin1Char('0'))},
            {"number", QStringLiteral("KD-%1").arg(k, 3, 10, QLatin1Char('0'))},
            {"total_amount", 100.0 * k},
            {"received", 10.0},
            {"unpaid", 100.0 * k - 10},
            {"days", k}};
}

QList<QVariantMap> bill_rows(int n)
{
    QList<QVariantMap> out;
    for (int k = 1; k <= n; ++k)
        out << bill_row(k);
    return out;
}

Company shop(const QString& phone = QStringLiteral("0571-88886666"),
             const QString& address = QStringLiteral("杭州市下城区建国北路8号"))
{
    Company c;
    c.name = QStringLiteral("鑫达五金");
    c.phone = phone;
    c.address = address;
    return c;
}

// True when the rendered page (4 pixels a point) holds a horizontal rule across the table, looked
// for near the left edge, where the footer's figures never stand.
bool rule_at(const QImage& page, double y) { return vnk_test::rule_at(page, y, MARGIN + 10); }

}  // namespace

class TestStatementRenderer : public QObject {
    Q_OBJECT

    QString dir_;

    QString render(const QList<QVariantMap>& rows, const QVariant& company, const QString& name,
                   const QString& customer = QStringLiteral("宁波永立五金"),
                   const QString& label = QStringLiteral("全部未付款项"))
    {
        return render_statement_pdf(customer, rows, company, dir_ + QLatin1Char('/') + name, label);
    }

private slots:
    void initTestCase()
    {
        vnk_test::prepare_document_environment();
        set_clock_for_tests(QDateTime(QDate(2026, 12, 5), QTime(9, 30)));
        dir_ = vnk_test::make_temp_dir(QStringLiteral("statements"));
    }
    void cleanupTestCase()
    {
        set_clock_for_tests({});
        set_resource_base_dir_for_tests(std::nullopt);
    }

    // Characters outside the basic plane copy out of the statement like any other.
    void rare_characters_copy_out()
    {
        const QString ji = QString::fromUcs4(U"\U00020BB7");
        const QString pdf = render(bill_rows(3), {}, QStringLiteral("rare.pdf"), ji + QStringLiteral("野家五金"),
                                   QStringLiteral("全部未付款项"));
        QCOMPARE(vnk_test::pdf_page_count(pdf), 1);
        const QString text = vnk_test::without_space(vnk_test::pdf_text(pdf));
        QVERIFY2(text.contains(QStringLiteral("客户：") + ji + QStringLiteral("野家五金")), qPrintable(text));
    }

    void measures()
    {
        QCOMPARE(statement_renderer::rows_per_page(), 19);
        QCOMPARE(statement_renderer::last_page_rows(), 17);
        QCOMPARE(std::round(statement_renderer::COL_WIDTHS[5] * 100) / 100, 37.53);
    }

    // Rows → pages. Every page repeats the header and the table header; only the last carries
    // the footer, padded to 8 rows; a last page of 18 or 19 rows keeps them and hands the
    // footer to a page of its own, so the note never reaches the sign-off rule. That page holds
    // the total alone: no column headings, no empty rows.
    void pages_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QList<int>>("per_page");
        QTest::newRow("none") << 0 << QList<int>{0};
        QTest::newRow("one") << 1 << QList<int>{1};
        QTest::newRow("eight") << 8 << QList<int>{8};
        QTest::newRow("seventeen") << 17 << QList<int>{17};
        QTest::newRow("eighteen") << 18 << QList<int>{18, 0};
        QTest::newRow("nineteen") << 19 << QList<int>{19, 0};
        QTest::newRow("twenty") << 20 << QList<int>{19, 1};
        QTest::newRow("forty-five") << 45 << QList<int>{19, 19, 7};
    }
    void pages()
    {
        QFETCH(int, rows);
        QFETCH(QList<int>, per_page);
        QCOMPARE(statement_renderer::page_layout(rows), per_page);
        const QString pdf = render(bill_rows(rows), QVariant::fromValue(shop()), QStringLiteral("pages-%1.pdf").arg(rows));
        const int pages = static_cast<int>(per_page.size());
        QCOMPARE(vnk_test::pdf_page_count(pdf), pages);
        for (const QSizeF& size : vnk_test::media_sizes(pdf))
            QVERIFY(std::fabs(size.width() - 419.53) < 0.01 && std::fabs(size.height() - 595.28) < 0.01);

        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        int next = 1;
        for (int page = 1; page <= pages; ++page) {
            const bool last = page == pages;
            const bool total_alone = last && rows > 0 && per_page[page - 1] == 0;
            QCOMPARE(vnk_test::find_words(words, QStringLiteral("%1/%2").arg(page).arg(pages), page).size(),
                     pages > 1 ? 1 : 0);
            QCOMPARE(vnk_test::find_words(words, QStringLiteral("对账单"), page).size(), 1);
            QCOMPARE(vnk_test::find_words(words, QStringLiteral("账龄"), page).size(), total_alone ? 0 : 1);
            QCOMPARE(vnk_test::find_words(words, QStringLiteral("未付合计（%1").arg(rows), page).size(), last ? 1 : 0);
            // The page's bills in order, row k's text on its baseline.
            for (int k = 0; k < per_page[page - 1]; ++k, ++next) {
                const PdfWord number = only_word(words, QStringLiteral("KD-%1").arg(next, 3, 10, QLatin1Char('0')), page);
                QCOMPARE(number.x_min, MARGIN + 62 + 4);
                QVERIFY(std::fabs(a5_baseline(number, 8) - (105 + 19 * k + 13)) < 0.05);
            }
            const QImage image = vnk_test::render_pdf_page(pdf, page - 1, 4);
            const int drawn = last ? std::max(per_page[page - 1], 8) : per_page[page - 1];
            const double table_end = total_alone ? statement_renderer::TABLE_TOP : 105 + 19.0 * drawn;
            if (total_alone)
                QVERIFY(!rule_at(image, 105) && !rule_at(image, 105 + 19.0 * 8));   // no table at all
            else
                QVERIFY(rule_at(image, table_end));
            if (last) {
                // Total and note below the table, clear of the sign-off rule and contact line.
                const PdfWord note = only_word(words, QStringLiteral("请核对以上金额，如有疑问请与我们联系。核对无误后请安排付款，谢谢。"), page);
                QVERIFY(std::fabs(a5_baseline(note, 8) - (table_end + 54)) < 0.05);
                QVERIFY2(note.y_max < statement_renderer::SIGN_OFF_RULE - 3, qPrintable(QString::number(note.y_max)));
                QVERIFY(rule_at(image, statement_renderer::SIGN_OFF_RULE));
                QVERIFY(!rule_at(image, table_end + ROW_H));
            } else {
                QVERIFY(!rule_at(image, statement_renderer::SIGN_OFF_RULE));
            }
            // Nothing in the strip above the bottom margin.
            QCOMPARE(vnk_test::darkest_gray(image, QRect(0, qRound(523.28 * 4) + 2, image.width(), 46 * 4 - 4)), 255);
        }
        QCOMPARE(next, rows + 1);
    }

    // The header at its places, the customer's name and the seller's name, period and date; the
    // document title and author.
    void header()
    {
        const QString pdf = render(bill_rows(1), QVariant::fromValue(shop()), QStringLiteral("header.pdf"),
                                   QStringLiteral(" 宁波永立五金 "), QStringLiteral("2026 年 11 月未付款项"));
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        const PdfWord title = only_word(words, QStringLiteral("对账单"));
        QCOMPARE(title.x_min, MARGIN);
        QVERIFY(std::fabs(a5_baseline(title, 14) - 40) < 0.05);
        const PdfWord seller = only_word(words, QStringLiteral("鑫达五金"));
        QVERIFY(std::fabs(seller.x_max - (PAGE_W - MARGIN)) < 0.05);
        QVERIFY(std::fabs(a5_baseline(seller, 9) - 56) < 0.05);
        QVERIFY(std::fabs(a5_baseline(only_word(words, QStringLiteral("范围：2026")), 8.5) - 70) < 0.05);
        QVERIFY(std::fabs(only_word(words, QStringLiteral("2026-12-05")).x_max - (PAGE_W - MARGIN)) < 0.05);
        const QString text = vnk_test::without_space(vnk_test::pdf_text(pdf));
        QVERIFY2(text.contains(QStringLiteral("客户：宁波永立五金")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("范围：2026年11月未付款项")));
        QVERIFY(text.contains(QStringLiteral("统计至2026-12-05")));
        QVERIFY(rule_at(vnk_test::render_pdf_page(pdf, 0, 4), 80));
        QCOMPARE(pdf_info::title_of(pdf), QStringLiteral("对账单 宁波永立五金"));
        QCOMPARE(pdf_info::author_of(pdf), QStringLiteral("鑫达五金"));

        // No customer name and no company: a dash, a bare title, no author and no contact line,
        // the sign-off rule all the same.
        const QString bare = render({}, {}, QStringLiteral("bare.pdf"), QString());
        const QString bare_text = vnk_test::without_space(vnk_test::pdf_text(bare));
        QVERIFY(bare_text.contains(QStringLiteral("客户：—")));
        QVERIFY(bare_text.contains(QStringLiteral("未付合计（0笔）￥0.00")));
        QVERIFY(!bare_text.contains(QStringLiteral("电话")));
        QCOMPARE(pdf_info::title_of(bare), QStringLiteral("对账单"));
        QCOMPARE(pdf_info::author_of(bare), QString());
        QVERIFY(rule_at(vnk_test::render_pdf_page(bare, 0, 4), statement_renderer::SIGN_OFF_RULE));
    }

    // A customer name too long for the room beside the seller's name is cut, not drawn over it.
    void long_names_stay_apart()
    {
        Company long_seller = shop();
        long_seller.name = QStringLiteral("杭州市下城区鑫达五金机电设备批发有限责任公司第一分公司");
        const QString customer = QStringLiteral("宁波市海曙区永立五金建材装饰材料批发经营部（总店）");
        const QList<PdfWord> words =
            vnk_test::pdf_words(render(bill_rows(1), QVariant::fromValue(long_seller), QStringLiteral("long-names.pdf"), customer));
        const QList<PdfWord> line = [&] {
            QList<PdfWord> out;
            for (const PdfWord& w : words)
                if (std::fabs(a5_baseline(w, 9) - 56) < 0.1)
                    out << w;
            return out;
        }();
        QCOMPARE(line.size(), 2);
        QVERIFY(line[0].text.endsWith(QStringLiteral("…")) && line[1].text.endsWith(QStringLiteral("…")));
        QVERIFY(line[0].x_max + 6 < line[1].x_min);
        QVERIFY(line[1].x_max - line[1].x_min <= CONTENT_W * 0.45 + 0.01);
    }

    // Cells: amounts to cents, ages, values that hold no number; the total leaves those out.
    void cells_data()
    {
        QTest::addColumn<QVariant>("unpaid");
        QTest::addColumn<QVariant>("days");
        QTest::addColumn<QString>("unpaid_text");
        QTest::addColumn<QString>("age_text");
        QTest::addColumn<QString>("total_text");
        QTest::newRow("plain") << QVariant(1234.5) << QVariant(45) << "1,234.50" << "45天" << "￥1,234.50";
        QTest::newRow("to cents by round2") << QVariant(2.675) << QVariant(45.9) << "2.68" << "45天" << "￥2.68";
        QTest::newRow("numeric text") << QVariant("12.5") << QVariant("3") << "12.50" << "3天" << "￥12.50";
        QTest::newRow("no number") << QVariant("面议") << QVariant(0) << "0.00" << "—" << "￥0.00";
        QTest::newRow("absent") << QVariant() << QVariant() << "0.00" << "—" << "￥0.00";
        QTest::newRow("empty age") << QVariant(5) << QVariant("") << "5.00" << "—" << "￥5.00";
        QTest::newRow("negative") << QVariant(-50) << QVariant(1) << "-50.00" << "1天" << "￥-50.00";
    }
    void cells()
    {
        QFETCH(QVariant, unpaid);
        QFETCH(QVariant, days);
        QFETCH(QString, unpaid_text);
        QFETCH(QString, age_text);
        QFETCH(QString, total_text);
        QVariantMap row{{"bill_date", "2026-11-02"}, {"number", "KD20261102-001"}, {"total_amount", 3000},
                        {"received", 0}, {"unpaid", unpaid}, {"days", days}};
        const QString pdf = render({row}, {}, QStringLiteral("cells.pdf"));
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        const auto ends_at = [&](const QString& text, double x) {
            for (const PdfWord& w : vnk_test::find_words(words, text))
                if (std::fabs(w.x_max - x) < 0.05)
                    return true;
            return false;
        };
        QVERIFY(ends_at(QStringLiteral("3,000.00"), MARGIN + 62 + 94 + 58 - 4));
        QVERIFY(ends_at(unpaid_text, MARGIN + 330 - 4));
        const QString text = vnk_test::without_space(vnk_test::pdf_text(pdf));
        QVERIFY2(text.contains(unpaid_text + age_text), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("未付合计（1笔）") + total_text));
    }

    // Amounts too wide for their 58 pt columns are drawn smaller (and narrower still when need
    // be), whole and inside their own column: never run into the next one ("0.003,093,750,452.25").
    void wide_amounts_stay_in_their_columns_data()
    {
        QTest::addColumn<double>("due");
        QTest::addColumn<double>("paid");
        QTest::addColumn<double>("unpaid");
        QTest::newRow("three billion, nothing paid") << 3093750452.25 << 0.0 << 3093750452.25;
        QTest::newRow("three billion, partly paid") << 3093750452.25 << 1000000000.0 << 2093750452.25;
        QTest::newRow("ten trillion") << 9999999999999.99 << 1234567890123.45 << 8765432109876.54;
        QTest::newRow("negative billions") << -3093750452.25 << 0.0 << -3093750452.25;
    }
    void wide_amounts_stay_in_their_columns()
    {
        QFETCH(double, due);
        QFETCH(double, paid);
        QFETCH(double, unpaid);
        const QVariantMap row{{"bill_date", "2026-11-02"}, {"number", "KD20261102-001"}, {"total_amount", due},
                              {"received", paid}, {"unpaid", unpaid}, {"days", 12345}};
        const QString pdf = render({row, row}, QVariant::fromValue(shop()), QStringLiteral("wide.pdf"));
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        // Both rows show each amount as a word of its own, inside its column (应结, 已付, 未付, 账龄).
        const double left_of[] = {MARGIN + 156, MARGIN + 214, MARGIN + 272, MARGIN + 330, PAGE_W - MARGIN};
        const QString cells[] = {money(due), money(paid), money(unpaid), QStringLiteral("12345")};
        for (int i = 0; i < 4; ++i) {
            QStringList seen;
            int inside = 0;
            for (const PdfWord& w : vnk_test::find_words(words, cells[i])) {
                seen << QStringLiteral("%1..%2").arg(w.x_min).arg(w.x_max);
                inside += w.x_min >= left_of[i] + 2 && w.x_max <= left_of[i + 1] - 2;
            }
            QVERIFY2(inside == 2, qPrintable(QStringLiteral("%1 in %2..%3: %4")
                                                 .arg(cells[i]).arg(left_of[i]).arg(left_of[i + 1]).arg(seen.join(' '))));
        }
        // The total of both rows, whole, right of its label and inside the page's right margin.
        const PdfWord label = vnk_test::only_word(words, QStringLiteral("未付合计（2"));
        const PdfWord total = vnk_test::only_word(words, QStringLiteral("￥") + money(round2(unpaid * 2)));
        QVERIFY2(total.x_min >= label.x_max + 4 && total.x_max <= PAGE_W - MARGIN + 0.05,
                 qPrintable(QStringLiteral("%1..%2 after %3").arg(total.x_min).arg(total.x_max).arg(label.x_max)));
        // Drawn no smaller than the smallest figure size: the height stays readable.
        QVERIFY(total.y_max - total.y_min >= MIN_FIGURE_SIZE);
    }

    void age_that_is_no_whole_number_fails()
    {
        QVariantMap row = bill_row(1);
        row.insert("days", "4.5");
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, render({row}, {}, QStringLiteral("bad-age.pdf")));
        QVERIFY(!QFile::exists(dir_ + QStringLiteral("/bad-age.pdf")));
    }

    // Long texts are cut with "…" inside their cells; a long address inside its room; the phone
    // stays whole and the parts are joined by " · ".
    void long_texts_are_cut()
    {
        QVariantMap row = bill_row(1);
        row.insert("number", QStringLiteral("KD20261102-001-这是一个特别长的单号后缀"));
        row.insert("bill_date", QStringLiteral("2026-11-02 下午三点整"));
        const QString address = QStringLiteral("浙江省杭州市下城区建国北路八号鑫达五金机电城三楼东侧二十六号商铺后门");
        const QString pdf = render({row}, QVariant::fromValue(shop(QStringLiteral("0571-88886666"), address)),
                                   QStringLiteral("long.pdf"));
        const QList<PdfWord> words = vnk_test::pdf_words(pdf);
        const auto cut_word = [&](const QString& start) {
            for (const PdfWord& w : words)
                if (w.text.startsWith(start))
                    return w;
            return PdfWord{};
        };
        const PdfWord number = cut_word(QStringLiteral("KD20261102-001-"));
        QVERIFY(number.text.endsWith(QStringLiteral("…")));
        QVERIFY(number.x_max <= MARGIN + 62 + 4 + 88 + 0.01);
        const PdfWord date = cut_word(QStringLiteral("2026-11-02"));
        QVERIFY(date.text.endsWith(QStringLiteral("…")) || date.x_max <= MARGIN + 4 + 56 + 0.01);
        QVERIFY(date.x_max <= MARGIN + 4 + 56 + 0.01);
        const QString text = vnk_test::without_space(vnk_test::pdf_text(pdf));
        QVERIFY2(text.contains(QStringLiteral("电话0571-88886666·浙江省杭州市")), qPrintable(text));
        const PdfWord cut_address = cut_word(QStringLiteral("浙江省杭州市"));
        QVERIFY(cut_address.text.endsWith(QStringLiteral("…")));
        QVERIFY(cut_address.x_max - cut_address.x_min <= CONTENT_W * 0.55 + 0.01);

        const QString phone_only = vnk_test::without_space(vnk_test::pdf_text(
            render({row}, QVariant::fromValue(shop(QStringLiteral("138"), {})), QStringLiteral("phone.pdf"))));
        QVERIFY(phone_only.contains(QStringLiteral("电话138")));
        QVERIFY(!phone_only.contains(QStringLiteral("·")));
    }

    // The target holds the complete new statement or the earlier one: a refused replacement
    // leaves the earlier file as it was and no temporary beside it; a missing folder is made.
    void written_in_one_step()
    {
        const QString target = dir_ + QStringLiteral("/nested/deeper/stmt.pdf");
        render_statement_pdf(QStringLiteral("甲"), bill_rows(2), {}, target);
        const QByteArray before = vnk_test::read_file(target);
        QVERIFY(before.startsWith("%PDF"));
        set_file_fault_hook([](FileOp op, const QString&) { return op == FileOp::Rename ? EACCES : 0; });
        QVERIFY_THROWS_EXCEPTION(FileError, render_statement_pdf(QStringLiteral("甲"), bill_rows(3), {}, target));
        set_file_fault_hook({});
        QCOMPARE(vnk_test::read_file(target), before);
        QCOMPARE(QDir(QFileInfo(target).absolutePath()).entryList(QDir::Files), QStringList{"stmt.pdf"});
        QCOMPARE(render_statement_pdf(QStringLiteral("甲"), bill_rows(3), {}, target), QFileInfo(target).absoluteFilePath());
        QCOMPARE(vnk_test::pdf_page_count(target), 1);
    }

    // Statements to look at (build/ui-gallery): 1, 19, 20 and 45 bills.
    void samples()
    {
        const QString gallery = QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery");
        QDir().mkpath(gallery);
        for (int n : {1, 19, 20, 45})
            render_statement_pdf(QStringLiteral("宁波永立五金"), bill_rows(n), QVariant::fromValue(shop()),
                                 gallery + QStringLiteral("/statement-%1.pdf").arg(n), QStringLiteral("全部未付款项"));
        QVERIFY(QFile::exists(gallery + QStringLiteral("/statement-45.pdf")));
        // Amounts of billions beside small ones.
        QList<QVariantMap> large = bill_rows(3);
        large[1].insert("total_amount", 3093750452.25);
        large[1].insert("received", 0.0);
        large[1].insert("unpaid", 3093750452.25);
        render_statement_pdf(QStringLiteral("宁波永立五金"), large, QVariant::fromValue(shop()),
                             gallery + QStringLiteral("/statement-large-amounts.pdf"), QStringLiteral("全部未付款项"));
    }
};

VNK_TEST_MAIN(TestStatementRenderer)
#include "tst_statement_renderer.moc"
