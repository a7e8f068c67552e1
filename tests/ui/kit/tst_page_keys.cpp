/*
 * Checks that the tables in page_keys.h agree with each other: navigation order, groups, titles,
 * icons and help chapters, which are separate containers joined only by string keys. The tests
 * look up the shared key list in each table, then compare table sizes so that surplus entries fail
 * too. Nothing is modified, so the tests can run in any order.
 */
#include <QSet>
#include <QtTest>

#include "support_ui/widget_test_main.h"
#include "ui/kit/page_keys.h"

namespace {
// Listed in a different order from PAGE_ORDER, so use it for membership and not for sequence. A
// new page has to be added here as well as to the tables.
const QStringList ALL_KEYS{PageKey::DASHBOARD, PageKey::BILL,     PageKey::RECEIVABLE, PageKey::CONTRACT,
                           PageKey::CUSTOMER,  PageKey::PRODUCT,  PageKey::SUPPLIER,   PageKey::PURCHASE,
                           PageKey::SUMMARY,   PageKey::WORD_PDF, PageKey::PDF_IMAGE,  PageKey::SETTINGS};
}

class TestPageKeys : public QObject {
    Q_OBJECT
private slots:
    void page_order_follows_the_navigation()
    {
        QCOMPARE(PAGE_ORDER, (QStringList{"dashboard", "bill", "contract", "customer", "product", "supplier",
                                          "purchase", "receivable", "summary", "word_pdf", "pdf_image", "settings"}));
        // Sets hide duplicates, but the list comparison above already fails on a repeated key.
        QCOMPARE(QSet<QString>(PAGE_ORDER.begin(), PAGE_ORDER.end()),
                 QSet<QString>(ALL_KEYS.begin(), ALL_KEYS.end()));
        for (const QString& entry : PAGE_ORDER)
            QVERIFY(!is_nav_group(entry));
    }

    void top_level_tabs_read_in_order()
    {
        QStringList titles;
        for (const QString& entry : NAV_LAYOUT)
            titles.append(is_nav_group(entry) ? NAV_GROUPS.value(entry).title : PAGE_TITLES.value(entry));
        QCOMPARE(titles, (QStringList{"工作台", "快速开单", "合同生成", "基础档案", "供应管理", "财务管理", "工具箱", "设置"}));
        QCOMPARE(NAV_GROUPS.value("finance").pages, (QStringList{"receivable", "summary"}));
        for (const QString& group : NAV_GROUPS.keys()) {
            // A group key must not double as a page key, since is_nav_group decides which table an
            // entry's title comes from.
            QVERIFY(!ALL_KEYS.contains(group));
            QVERIFY(!PAGE_TITLES.contains(group));
            QVERIFY(!GROUP_ICONS.value(group).isEmpty());
        }
        // The loop only proves that no group lacks an icon; the size rules out icons for unknown
        // groups.
        QCOMPARE(GROUP_ICONS.size(), 4);
    }

    void every_page_has_a_title_icon_and_chapter()
    {
        for (const QString& key : ALL_KEYS) {
            QVERIFY2(!PAGE_TITLES.value(key).isEmpty(), qPrintable(key));
            QVERIFY2(!PAGE_ICONS.value(key).isEmpty(), qPrintable(key));
            QVERIFY2(!HELP_CHAPTERS.value(key).isEmpty(), qPrintable(key));
        }
        // Twelve keys were found above, so a size of 12 leaves no room for an extra entry.
        QCOMPARE(PAGE_TITLES.size(), 12);
        QCOMPARE(PAGE_ICONS.size(), 12);
        QCOMPARE(HELP_CHAPTERS.size(), 12);
        QVERIFY(!PAGE_TITLES.contains("archive"));
        // Keys are case-sensitive.
        QVERIFY(!PAGE_ICONS.contains("Dashboard"));
    }

    void chapters_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("chapter");
        QTest::newRow("supplier shares the archive chapter") << "supplier" << "基础档案";
        QTest::newRow("purchase has its own") << "purchase" << "采购管理";
        QTest::newRow("dashboard") << "dashboard" << "界面与导航";
        QTest::newRow("contract") << "contract" << "合同与报价单";
        QTest::newRow("settings") << "settings" << "设置项与备份恢复";
        QTest::newRow("pdf_image") << "pdf_image" << "文件工具";
    }
    void chapters()
    {
        QFETCH(QString, key);
        QFETCH(QString, chapter);
        QCOMPARE(HELP_CHAPTERS.value(key), chapter);
    }

    void tools_group_and_word_pdf_share_an_icon()
    {
        QCOMPARE(GROUP_ICONS.value("tools"), QStringLiteral("file-type-pdf"));
        QCOMPARE(PAGE_ICONS.value(PageKey::WORD_PDF), QStringLiteral("file-type-pdf"));
    }
};

VNK_WIDGET_TEST_MAIN(TestPageKeys)
#include "tst_page_keys.moc"
