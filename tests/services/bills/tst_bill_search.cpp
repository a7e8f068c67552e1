// The history search texts over a real database: what a keyword finds (number, customer,
// remark, line names and codes; words apart or together; case and full-width forms), the date
// bounds, the order, and texts kept current after saves and deletions.
#include <QtTest>

#include <algorithm>

#include "database/store/sqlite_manager.h"
#include "services/bills/bill_search.h"
#include "services/bills/bill_service.h"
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

    // A made-up day book held in memory only: numbers sharing their date digits, customers
    // sharing a stem, lines sharing names and codes.
    static Bill made_up_bill(qint64 id)
    {
        static const QStringList customers{QStringLiteral("客户1"), QStringLiteral("客户19"), QStringLiteral("客户190"),
                                           QStringLiteral("城东五金店"), QStringLiteral("张三建材"), QString()};
        static const QList<std::pair<QString, QString>> goods{{QStringLiteral("水管"), QStringLiteral("SG-20")},
                                                              {QStringLiteral("合页"), QStringLiteral("HY-4")},
                                                              {QStringLiteral("角阀"), QStringLiteral("JF-12")}};
        Bill b;
        b.id = id;
        b.bill_date = QDate(2026, 12, 1).addDays(int(id % 19)).toString(Qt::ISODate);
        b.number = QStringLiteral("KD%1-%2").arg(QString(b.bill_date).remove(QLatin1Char('-'))).arg(id, 3, 10, QLatin1Char('0'));
        b.customer_name = customers[int(id % customers.size())];
        b.remark = id % 7 == 0 ? QStringLiteral("送货 12 件") : QString();
        for (qint64 k = 0; k <= id % 3; ++k) {
            ContractItem item;
            item.name = goods[int((id + k) % goods.size())].first;
            item.model = goods[int((id + k) % goods.size())].second;
            b.items.append(item);
        }
        return b;
    }

    // What an index laid out at once over exactly `bills` finds.
    static QList<qint64> found_fresh(const QMap<qint64, Bill>& bills, const QString& start, const QString& end,
                                     const QString& keyword)
    {
        std::vector<BillSearchIndex::Entry> entries;
        for (const Bill& b : bills) {
            QStringList lines;
            for (const ContractItem& item : b.items)
                lines << item.name + QLatin1Char(' ') + item.model;
            entries.push_back({*b.id, b.bill_date,
                               BillSearchIndex::text_of(b.number, b.customer_name, b.remark, lines.join(QLatin1Char('\n'))),
                               BillSearchIndex::number_key_hash(b.number)});
        }
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.date != b.date ? a.date > b.date : a.id > b.id;
        });
        BillSearchIndex laid_out;
        laid_out.reset(std::move(entries));
        return laid_out.find(start, end, keyword);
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

    // Typing on and back keeps the answers of the words typed before and looks only into the
    // bills they found: every keystroke answers as an index that never saw the others, also
    // after bills were put, replaced and removed between two keystrokes.
    void keystrokes_answer_as_a_fresh_index_data()
    {
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::newRow("number typed on and back")
            << QStringList{"1", "12", "120", "1205", "12", "1", ""} << QString() << QString();
        QTest::newRow("short numbers standing alone") << QStringList{"1", "12", "1", "19", "190", "19"} << QString()
                                                      << QString();
        QTest::newRow("name typed on") << QStringList{"客", "客户", "客户1", "客户19", "客户190", "客户1"} << QString()
                                       << QString();
        QTest::newRow("words apart") << QStringList{"客户", "客户 1", "客户 19", "客户 1", "水管 客户19"} << QString()
                                     << QString();
        QTest::newRow("code in any case") << QStringList{"s", "sg", "sg-", "SG-2", "sg-20", "g-2"} << QString()
                                          << QString();
        QTest::newRow("one range of days") << QStringList{"k", "kd", "kd2026120", "kd", "角阀"}
                                           << QStringLiteral("2026-12-04") << QStringLiteral("2026-12-11");
    }

    void keystrokes_answer_as_a_fresh_index()
    {
        QFETCH(QStringList, typed);
        QFETCH(QString, start);
        QFETCH(QString, end);
        QMap<qint64, Bill> bills;
        for (qint64 id = 1; id <= 120; ++id)
            bills.insert(id, made_up_bill(id));
        BillSearchIndex index;
        index.reset(std::vector<BillSearchIndex::Entry>{});
        for (const Bill& b : std::as_const(bills))
            index.put(b);
        for (const QString& keyword : std::as_const(typed))
            QCOMPARE(index.find(start, end, keyword), found_fresh(bills, start, end, keyword));
        qint64 next = 500;
        for (qsizetype k = 0; k < typed.size(); ++k) {
            const QString& keyword = typed[k];
            QCOMPARE(index.find(start, end, keyword), found_fresh(bills, start, end, keyword));
            // Between keystrokes the book changes: a new bill (the newest, or dated among the
            // others), an edited one, a deleted one.
            switch (k % 4) {
            case 0: {
                Bill b = made_up_bill(next);
                b.id = next++;
                b.bill_date = QStringLiteral("2026-12-31");
                bills.insert(*b.id, b);
                index.put(b);
                break;
            }
            case 1: {
                Bill b = made_up_bill(next + 7);
                b.id = next++;
                bills.insert(*b.id, b);
                index.put(b);
                break;
            }
            case 2: {
                Bill b = bills.value(40 + k);
                b.customer_name = QStringLiteral("客户19");
                bills.insert(*b.id, b);
                index.put(b);
                break;
            }
            default:
                bills.remove(10 + k);
                index.remove(10 + k);
            }
            QCOMPARE(index.find(start, end, keyword), found_fresh(bills, start, end, keyword));
        }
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
        // The store takes these for the number of KD20261219-005: that bill comes first, found
        // also where its text does not hold the keyword.
        QTest::newRow("a number without its leading zeros")
            << "KD20261219-5" << QStringList{"KD20261219-005", "KD20261219-599"};
        QTest::newRow("full-width, without its zeros")
            << QString::fromUtf8("ＫＤ２０２６１２１９－５") << QStringList{"KD20261219-005", "KD20261219-599"};
        QTest::newRow("a fourth digit, in lower case") << "kd20261219-0005" << QStringList{"KD20261219-005"};
        QTest::newRow("digits of another script")
            << QString::fromUtf8("KD٢٠٢٦١٢١٩-٠٠٥") << QStringList{"KD20261219-005"};
        QTest::newRow("a dash for the hyphen") << QString::fromUtf8("KD20261219–005") << QStringList{"KD20261219-005"};
    }

    void whole_keyword()
    {
        QFETCH(QString, keyword);
        QFETCH(QStringList, found);
        static bool made = false;
        if (!made) {
            made = true;
            for (int i : {5, 19, 190, 599, 1005, 1900, 2005}) {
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
