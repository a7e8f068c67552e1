#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QtTest>

#include "pdf/drawing/pdf_fonts.h"
#include "platform/runtime_paths.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/test_env.h"

using namespace pdf_fonts;

namespace {
const QString WQY = vnk_test::bin_dir() + QStringLiteral("/resources/fonts/wqy-microhei.ttc");
const QString NOTO = vnk_test::bin_dir() + QStringLiteral("/resources/fonts/NotoSansCJK-Regular.ttc");

void copy_to(const QString& from, const QString& to)
{
    QFile::remove(to);
    QVERIFY2(QFile::copy(from, to), qPrintable(to));
}

void write_bytes(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
}  // namespace

class TestPdfFonts : public QObject {
    Q_OBJECT

    QString resources_;   // resource root whose resources/fonts is the first fallback folder
    QString data_fonts_;  // the data folder's fonts folder
    QString system_;      // stands in for the Windows font folder

    QList<FontCandidate> candidates() const
    {
        return {{QStringLiteral("VNKSimSun"), system_ + QStringLiteral("/simsun.ttc"), 0, false},
                {QStringLiteral("VNKSimHei"), system_ + QStringLiteral("/simhei.ttf"), std::nullopt, true},
                {QStringLiteral("VNKHei"), system_ + QStringLiteral("/msyhbd.ttc"), 0, true},
                {QStringLiteral("VNKHei"), system_ + QStringLiteral("/msyh.ttc"), 0, true}};
    }

private slots:
    void init()
    {
        const QString data = vnk_test::make_data_folder();
        reset_runtime_paths_for_tests();
        resources_ = vnk_test::make_temp_dir(QStringLiteral("res"));
        QDir().mkpath(resources_ + QStringLiteral("/resources/fonts"));
        set_resource_base_dir_for_tests(resources_);
        data_fonts_ = data + QStringLiteral("/fonts");
        QDir().mkpath(data_fonts_);
        system_ = vnk_test::make_temp_dir(QStringLiteral("sys"));
        detail::reset_for_tests(candidates());
    }
    void cleanup()
    {
        set_resource_base_dir_for_tests(vnk_test::bin_dir());   // the tests' own setting
        detail::reset_for_tests();
    }

    // Which system files exist (good or broken) and what the fallback folders hold, against
    // the pair the search settles on.
    void register_pairs_data()
    {
        QTest::addColumn<QStringList>("good");     // system files present and loadable
        QTest::addColumn<QStringList>("broken");   // system files present but unreadable
        QTest::addColumn<bool>("fallback");        // a loadable file in the data fonts folder
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("bold");
        const QStringList all{"simsun.ttc", "simhei.ttf", "msyhbd.ttc", "msyh.ttc"};
        QTest::newRow("all system") << all << QStringList() << true << "VNKSimSun" << "VNKSimHei";
        QTest::newRow("no simhei") << QStringList{"simsun.ttc", "msyhbd.ttc", "msyh.ttc"} << QStringList() << false
                                   << "VNKSimSun" << "VNKHei";
        QTest::newRow("no simsun, fallback body") << QStringList{"simhei.ttf", "msyh.ttc"} << QStringList() << true
                                                  << "VNKFB" << "VNKHei";
        QTest::newRow("body only") << QStringList{"simsun.ttc"} << QStringList() << false << "VNKSimSun"
                                   << "Helvetica-Bold";
        QTest::newRow("broken body, nothing else") << QStringList() << QStringList{"simsun.ttc"} << false
                                                   << "Helvetica" << "Helvetica-Bold";
        QTest::newRow("no system fonts") << QStringList() << QStringList() << true << "VNKFB" << "VNKFB";
    }
    void register_pairs()
    {
        QFETCH(QStringList, good);
        QFETCH(QStringList, broken);
        QFETCH(bool, fallback);
        QFETCH(QString, body);
        QFETCH(QString, bold);
        for (const QString& f : good)
            copy_to(WQY, system_ + QLatin1Char('/') + f);
        for (const QString& f : broken)
            write_bytes(system_ + QLatin1Char('/') + f, QByteArray("not a font"));
        if (fallback)
            copy_to(WQY, data_fonts_ + QStringLiteral("/extra.ttf"));
        const FontPair pair = register_fonts();
        QCOMPARE(pair.body, body);
        QCOMPARE(pair.bold, bold);
        if (body != BASE_BODY)
            QCOMPARE(family_of(body), QStringLiteral("WenQuanYi Micro Hei"));
        QCOMPARE(family_of(BASE_BODY), BASE_BODY);
    }

    void found_body_is_kept_and_missing_body_searches_again()
    {
        QCOMPARE(register_fonts().body, BASE_BODY);
        // A font dropped in later is found by the next call, because no body font was found.
        copy_to(WQY, data_fonts_ + QStringLiteral("/late.ttc"));
        QCOMPARE(register_fonts().body, FALLBACK_FONT_NAME);
        // Once found, the pair stays even when the file goes away.
        QFile::remove(data_fonts_ + QStringLiteral("/late.ttc"));
        QCOMPARE(register_fonts().body, FALLBACK_FONT_NAME);
    }

    void fallback_order_and_skips()
    {
        // Case ignored in the order: a.ttf before B.ttc; a corrupt first file gives way.
        write_bytes(data_fonts_ + QStringLiteral("/a.ttf"), QByteArray("corrupt"));
        copy_to(WQY, data_fonts_ + QStringLiteral("/B.ttc"));
        QCOMPARE(register_fallback_font(), FALLBACK_FONT_NAME);
        QCOMPARE(family_of(FALLBACK_FONT_NAME), QStringLiteral("WenQuanYi Micro Hei"));

        // The resources folder comes first, and a PostScript-outline collection is passed over.
        detail::reset_for_tests(candidates());
        copy_to(NOTO, resources_ + QStringLiteral("/resources/fonts/NotoSansCJK-Regular.ttc"));
        QVERIFY(has_cff_outlines(NOTO));
        QVERIFY(!has_cff_outlines(WQY));
        QCOMPARE(register_fallback_font(), FALLBACK_FONT_NAME);
        QCOMPARE(family_of(FALLBACK_FONT_NAME), QStringLiteral("WenQuanYi Micro Hei"));

        detail::reset_for_tests(candidates());
        QFile::remove(data_fonts_ + QStringLiteral("/B.ttc"));
        QCOMPARE(register_fallback_font(), QString());
    }

    void para_styles()
    {
        const ParaStyle a = para_style(QStringLiteral("VNKFB"), 12);
        QCOMPARE(a.leading, 15.0);
        QCOMPARE(a.align, Qt::Alignment(Qt::AlignLeft));
        QCOMPARE(a.name, QStringLiteral("vnk_VNKFB_12.0_left"));
        const ParaStyle b = para_style(QStringLiteral("VNKFB"), 22, Qt::AlignHCenter);
        QCOMPARE(b.leading, 27.5);
        QCOMPARE(b.name, QStringLiteral("vnk_VNKFB_22.0_center"));
    }

    // The program's own fonts folder gives a font whose text copies out of a PDF exactly.
    void program_fonts_copy_out_exactly()
    {
        set_resource_base_dir_for_tests(vnk_test::bin_dir());
        detail::reset_for_tests(QList<FontCandidate>{});
        const FontPair pair = register_fonts();
        QCOMPARE(pair.body, FALLBACK_FONT_NAME);
        const QString pdf = vnk_test::make_temp_dir(QStringLiteral("pdf")) + QStringLiteral("/t.pdf");
        const QString text = QStringLiteral("一二人金页 规格M8×80 合计¥1,234.50");
        {
            QPdfWriter writer(pdf);
            writer.setResolution(72);
            QPainter p(&writer);
            p.setFont(make_font(pair.body, 12));
            p.drawText(QPointF(40, 60), text);
        }
        QString out;
        QVERIFY(vnk_test::run_program(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")}, 30000, &out));
        QVERIFY2(out.contains(text), qPrintable(out));
    }
};

VNK_TEST_MAIN(TestPdfFonts)
#include "tst_pdf_fonts.moc"
