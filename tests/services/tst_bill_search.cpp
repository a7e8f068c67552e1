// The history search texts over a real database: what a keyword finds (number, customer,
// remark, line names and codes; words apart or together; case and full-width forms), the date
// bounds, the order, and texts kept current after saves and deletions.
#include <QtTest>

#include "database/sqlite_manager.h"
#include "services/bill_search.h"
#include "services/bill_service.h"
#include "support/db_fixture.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

using vnk_test::line;

class TestBillSearch : public QObject {
    Q_OBJECT

    QMap<QString, qint64> ids_;   // by number

    qint64 save(const QString& number, const QString& date, const QString& customer, const QList<ContractItem>& items,
                const QString& remark = {})
    {
        Bill b = vnk_test::bill(date, customer, items, number);
        b.remark = remark;
        BillService(&get_shared_manager()).save(b);
        ids_[number] = *b.id;
        return *b.id;
    }

    QStringList numbers(const QList<qint64>& ids) const
    {
        QStringList out;
        for (qint64 id : ids)
            out << ids_.key(id);
        return out;
    }

private slots:
    void initTestCase()
    {
        vnk_test::make_data_folder();
        save(QStringLiteral("KD20261101-001"), QStringLiteral("2026-11-01"), QStringLiteral("城东五金店"),
             {line(QStringLiteral("不锈钢合页"), QStringLiteral("HY-4"), 4, 2), line(QStringLiteral("螺丝M8"), QStringLiteral("LS-08"), 1, 10)});
        save(QStringLiteral("KD20261102-001"), QStringLiteral("2026-11-02"), QStringLiteral("西街超市"),
             {line(QStringLiteral("水管"), QStringLiteral("SG-20"), 12, 1)}, QStringLiteral("下周送货"));
        save(QStringLiteral("KD20261102-002"), QStringLiteral("2026-11-02"), QString(),
             {line(QStringLiteral("LED灯泡"), QStringLiteral("D-9W"), 8, 3)});
    }

    void finds_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QStringList>("found");
        const QString all;
        QTest::newRow("empty keyword: all, newest first")
            << "" << all << all << QStringList{"KD20261102-002", "KD20261102-001", "KD20261101-001"};
        QTest::newRow("customer") << "五金" << all << all << QStringList{"KD20261101-001"};
        QTest::newRow("number") << "KD20261102-001" << all << all << QStringList{"KD20261102-001"};
        QTest::newRow("remark") << "送货" << all << all << QStringList{"KD20261102-001"};
        QTest::newRow("line name") << "合页" << all << all << QStringList{"KD20261101-001"};
        QTest::newRow("line code, any case") << "sg-20" << all << all << QStringList{"KD20261102-001"};
        QTest::newRow("full-width letters") << "ＬＥＤ" << all << all << QStringList{"KD20261102-002"};
        QTest::newRow("words apart in one bill") << "城东 螺丝" << all << all << QStringList{"KD20261101-001"};
        QTest::newRow("words in two bills") << "城东 水管" << all << all << QStringList{};
        QTest::newRow("date bound") << "KD" << "2026-11-02" << "2026-11-30" << QStringList{"KD20261102-002", "KD20261102-001"};
        // Both bounds belong to the range: a bill of its last day is found.
        QTest::newRow("last day of the range") << "KD" << "2026-10-01" << "2026-11-01" << QStringList{"KD20261101-001"};
        QTest::newRow("one day, empty keyword") << "" << "2026-11-02" << "2026-11-02"
                                                << QStringList{"KD20261102-002", "KD20261102-001"};
        QTest::newRow("nothing") << "没有这个" << all << all << QStringList{};
    }

    void finds()
    {
        QFETCH(QString, keyword);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QFETCH(QStringList, found);
        BillSearchIndex index;
        QVERIFY(!index.ready());
        index.reset(BillSearchIndex::read_all(get_shared_manager()));
        QVERIFY(index.ready());
        QCOMPARE(numbers(index.find(start, end, keyword)), found);
        // The bills themselves, read by id in the order found.
        QStringList read;
        for (const Bill& b : BillSearchIndex::load_by_ids(get_shared_manager(), index.find(start, end, keyword)))
            read << b.number;
        QCOMPARE(read, found);
        // Without a keyword the store lists the same bills in the same order as the texts do.
        if (keyword.isEmpty())
            QCOMPARE(numbers(BillSearchIndex::recent_ids(get_shared_manager(), start, end, 100)), found);
    }

    // The worker's read over a connection of its own: the same texts, and none once cancelled.
    void read_from_file()
    {
        std::atomic_bool cancel{false};
        const std::optional<std::vector<BillSearchIndex::Entry>> texts =
            BillSearchIndex::read_all(get_shared_manager().db_file, cancel);
        QVERIFY(texts);
        QCOMPARE(texts->size(), BillSearchIndex::read_all(get_shared_manager()).size());
        cancel = true;
        QVERIFY(!BillSearchIndex::read_all(get_shared_manager().db_file, cancel));
    }

    // Texts put and removed by the page follow the store without reading it again.
    void kept_current()
    {
        BillSearchIndex index;
        index.reset(BillSearchIndex::read_all(get_shared_manager()));
        Bill b = vnk_test::bill(QStringLiteral("2026-11-01"), QStringLiteral("南门建材"), {line(QStringLiteral("角阀"), {}, 9, 1)},
                                QStringLiteral("KD20261101-009"));
        BillService(&get_shared_manager()).save(b);
        ids_[b.number] = *b.id;
        index.put(b);
        QCOMPARE(numbers(index.find({}, {}, QStringLiteral("角阀"))), QStringList{"KD20261101-009"});
        // Placed by date: after the bills of 11-02, before the older one of 11-01.
        QCOMPARE(numbers(index.find({}, {}, QString())).indexOf("KD20261101-009"), 2);
        index.remove(*b.id);
        QVERIFY(index.find({}, {}, QStringLiteral("角阀")).isEmpty());
        QCOMPARE(index.size(), 3);
    }

    // One day's bills whose numbers share the date digits and whose customers share a stem: a
    // keyword is matched whole (or word by word, each word whole), a short number only where it
    // stands alone, and the bill that is the keyword comes first. Last: its bills stay stored.
    void whole_keyword_data()
    {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("full number among its longer neighbours")
            << "KD20261219-005" << QStringList{"KD20261219-005"};
        QTest::newRow("full number in lower case") << "kd20261219-005" << QStringList{"KD20261219-005"};
        QTest::newRow("end of a number") << "-005" << QStringList{"KD20261219-005"};
        QTest::newRow("sequence digits within longer ones")
            << "005" << QStringList{"KD20261219-2005", "KD20261219-1005", "KD20261219-005"};
        // "19" stands in every number's date: only a 19 standing alone counts.
        QTest::newRow("short number part of the date digits") << "19" << QStringList{"KD20261219-019"};
        QTest::newRow("exact name among similar ones")
            << "客户19" << QStringList{"KD20261219-019", "KD20261219-1900", "KD20261219-190"};
        QTest::newRow("name with its words apart") << "客户19 水管" << QStringList{"KD20261219-190"};
        QTest::newRow("words apart, a short one standing alone") << "客户 19" << QStringList{"KD20261219-019"};
        QTest::newRow("longer digits of the date") << "1219-19" << QStringList{"KD20261219-1900", "KD20261219-190"};
    }

    void whole_keyword()
    {
        QFETCH(QString, keyword);
        QFETCH(QStringList, found);
        static bool made = false;
        if (!made) {
            made = true;
            for (int i : {5, 19, 190, 1005, 1900, 2005}) {
                const QString number = QStringLiteral("KD20261219-%1").arg(i, 3, 10, QLatin1Char('0'));
                const QString customer = i == 19 ? QStringLiteral("客户19") : QStringLiteral("客户%1").arg(i);
                save(number, QStringLiteral("2026-12-19"), customer,
                     {line(i == 190 ? QStringLiteral("水管") : QStringLiteral("弯头"), QStringLiteral("WT-1"), 1, 1)});
            }
        }
        BillSearchIndex index;
        index.reset(BillSearchIndex::read_all(get_shared_manager()));
        QCOMPARE(numbers(index.find(QStringLiteral("2026-12-19"), QStringLiteral("2026-12-19"), keyword)), found);
    }
};

VNK_TEST_MAIN(TestBillSearch)
#include "tst_bill_search.moc"
