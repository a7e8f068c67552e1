// The table kernel: the model's cells, sorting, check marks and one-row operations with the
// signals each sends; the view's hover reports; the three delegates' painting and editing.
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPainter>
#include <QPersistentModelIndex>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>

#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/lists/row_block.h"
#include "ui/lists/table_model.h"
#include "ui/theme/styles.h"

namespace {

// The record most tests here put in rows. name identifies a record in expected orders, while value
// and key are QVariants so that one type can feed text, numbers, booleans, tuples or nothing to
// the cell and sort code.
struct Rec {
    QString name;
    QVariant value;
    QVariant key;
};

using RecPtr = std::shared_ptr<Rec>;

// A value or key left out stays an invalid QVariant, which is how tests express "no value". Each
// call makes a separate record, so two records with the same name still count as different rows
// wherever the model goes by identity.
RecPtr rec(const QString& name, const QVariant& value = QVariant(), const QVariant& key = QVariant())
{
    return std::make_shared<Rec>(Rec{name, value, key});
}

RowList rows(const QList<RecPtr>& recs) { return rows_of(recs); }

// Gives the names in list order, which is what the sort tests compare. The pointer from as<Rec>()
// is dereferenced unchecked, so the list may hold nothing but Rec rows.
QStringList names(const RowList& list)
{
    QStringList out;
    for (const RowObject& r : list)
        out << r.as<Rec>()->name;
    return out;
}

QStringList shown_names(const CrudTableModel& m)
{
    return names(m.items());
}

// Has no getter: the column's content is its check state. Tests that put it first therefore have
// their text in column 1.
Column check_column() { return Column{.header = QString(), .role = ROLE_CHECK}; }
Column name_column() { return Column{.header = "名称", .getter = by<Rec>(&Rec::name)}; }
// Without the key the column has no sort_key, and sorting goes by the value itself.
Column value_column(bool with_key = false)
{
    Column c{.header = "值", .getter = by<Rec>(&Rec::value), .align = ALIGN_RIGHT};
    if (with_key)
        c.sort_key = by<Rec>(&Rec::key);
    return c;
}

// Signals of a model, counted.
struct Spies {
    // The spies connect here, so signals sent before construction are not counted. Tests build it
    // after filling the model when they want to count just what one operation sends. The members
    // below must stay in this order to match the initialiser list.
    explicit Spies(CrudTableModel& m)
        : reset(&m, &QAbstractItemModel::modelReset),
          data(&m, &QAbstractItemModel::dataChanged),
          checked(&m, &CrudTableModel::checkedChanged),
          layout(&m, &QAbstractItemModel::layoutChanged),
          inserted(&m, &QAbstractItemModel::rowsInserted),
          removed(&m, &QAbstractItemModel::rowsRemoved)
    {
    }
    QSignalSpy reset, data, checked, layout, inserted, removed;
    // One sum for the "sends nothing" checks: comparing it before and after a call covers resets,
    // data, marks, layout, insertions and removals together.
    int total() const
    {
        return int(reset.size() + data.size() + checked.size() + layout.size() + inserted.size() + removed.size());
    }
};

QColor pixel(const QImage& img, QPoint p) { return img.pixelColor(p); }

// A record that tells when the last copy of it is gone.
struct Tracked {
    // Each copy of a record shares the same int, so a weak_ptr to it expires exactly when the last
    // copy is destroyed. That makes the lifetime of a row block observable from outside.
    int value = 0;
    std::shared_ptr<int> alive;
};

}  // namespace

// How often the header was repainted after a new list because it showed something new.
struct ListHeaderViewProbe {
    // Reads the header's own counter. Qt's paint events cannot give this number, because they also
    // arrive for reasons other than a new list, such as a selection. The type sits outside the
    // unnamed namespace, where other files can name it.
    static int repaints(const ListHeaderView& h) { return h._repaints; }
};

// Qt Test runs the private slots in the order they are declared and calls each one once per row of
// the slot with the same name plus _data. Most tests build their own model and view. What they
// share is the application's stylesheet, so a test that changes it has to put it back.
class TestTableModel : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once, before the first test. The delegate tests compare painted pixels
    // with theme colours, so a theme has to be in force by then.
    void initTestCase()
    {
        vnk_test::use_built_resources();
        qApp->setStyleSheet(get_global_qss("light", 10));
    }

    // Records read as one block: each row is its own record (order and identity as with rows
    // of their own), and the block outlives the list while any row of it is still held.
    void one_block_rows_keep_their_records()
    {
        auto sentinel = std::make_shared<int>(0);
        // A weak_ptr watches without keeping anything alive, so after the local sentinel is reset
        // the records are the only owners left.
        const std::weak_ptr<int> watch = sentinel;
        QList<Tracked> list{{1, sentinel}, {2, sentinel}, {3, sentinel}};
        sentinel.reset();
        // The list is moved in, not copied. A list left behind here would keep its own Tracked
        // copies alive and the final expiry check could not succeed. The local name hides the
        // rows() helper for the rest of this test.
        RowList rows = rows_in_one_block(std::move(list));
        QCOMPARE(rows.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(rows[i].as<Tracked>()->value, i + 1);
        // Rows that share one block must still compare unequal. If they were compared by the block
        // they belong to, row_of() below would answer 0 for the second row.
        QVERIFY(!(rows[0] == rows[1]));
        CrudTableModel m({Column{.header = "值", .getter = by<Tracked>(&Tracked::value)}});
        m.set_items(rows);
        QCOMPARE(m.row_of(rows[1]), 1);
        QCOMPARE(m.index(2, 0).data().toString(), QString("3"));
        // From here on this is the one row held outside the list and the model. Both of those let
        // go next, so whatever survives does so through this handle.
        RowObject last = rows[2];
        rows.clear();
        m.set_items(RowList());
        QVERIFY(!watch.expired());
        QCOMPARE(last.shared<Tracked>()->value, 3);
        // Dropping the last row frees the block. The check that follows does not wait, so it
        // relies on the model having let go of this three-row list at once, unlike the 3000 rows
        // of the long-list test further down.
        last = RowObject();
        QVERIFY(watch.expired());
    }

    // ---- cells ----

    void fresh_model_is_empty_and_quiet()
    {
        CrudTableModel m({check_column(), name_column()});
        Spies s(m);
        QCOMPARE(m.rowCount(), 0);
        QCOMPARE(m.sort_column(), -1);
        QCOMPARE(m.checked_count(), 0);
        QVERIFY(m.checked_rows().isEmpty());
        QVERIFY(m.checked_objects().isEmpty());
        // With no rows there is no valid range for dataChanged (it would run from row 0 to row
        // -1), so checking or clearing everything has to end before any signal is sent.
        m.set_all_checked(true);
        m.clear_checks();
        QCOMPARE(s.total(), 0);
    }

    void cell_text_data()
    {
        // Pairs a raw value with its display text. An invalid value and an empty string both show
        // as an empty cell, but the number zero shows as "0", even though the sorting tests below
        // treat zero like empty text.
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("text") << QVariant("螺丝 M8") << "螺丝 M8";
        QTest::newRow("no value") << QVariant() << "";
        QTest::newRow("integer") << QVariant(42) << "42";
        QTest::newRow("zero") << QVariant(0) << "0";
        QTest::newRow("real") << QVariant(2.5) << "2.5";
        // QVariant's own conversion would turn 3.0 into "3". The model keeps the ".0", so a real
        // can be told from an integer in the cell.
        QTest::newRow("whole real") << QVariant(3.0) << "3.0";
        QTest::newRow("small real") << QVariant(1e-05) << "1e-05";
        QTest::newRow("empty text") << QVariant(QString()) << "";
    }
    void cell_text()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, shown);
        CrudTableModel m({check_column(), value_column()});
        m.set_items(rows({rec("a", value)}));
        QCOMPARE(m.data(m.index(0, 1)).toString(), shown);
    }

    void cell_roles()
    {
        // The exception has to be caught inside the model, because data() is called from Qt's
        // event handling, which exceptions must not pass through. The "x" comes back in the
        // expected warning as the exception's own text.
        Column failing{.header = "坏", .getter = [](const RowObject&) -> QVariant { throw std::runtime_error("x"); }};
        Column bare{.header = "空"};
        // The column with every optional part set, as a counterpart to bare, which has only a
        // header. The tooltip goes through by<Rec> and gets a record, whereas the foreground
        // function takes the RowObject directly.
        Column tipped{.header = "提示", .getter = by<Rec>(&Rec::name), .align = ALIGN_CENTER,
                      .tooltip = by<Rec>([](const Rec& r) { return "说明：" + r.name; }),
                      .foreground = [](const RowObject&) { return QVariant(QColor("#ff0000")); },
                      .header_tooltip = "表头说明"};
        CrudTableModel m({check_column(), failing, bare, tipped});
        const RecPtr r = rec("甲");
        // Must exist before anything reads the failing column, since the warning is logged while
        // the getter runs.
        vnk_test::ExpectedWarnings failed({"column function failed: x"});   // the failing getter, logged
        m.set_items(rows({r}));

        // Every cell gives its row object.
        for (int c = 0; c < 4; ++c)
            QCOMPARE(m.data(m.index(0, c), OBJECT_ROLE).value<RowObject>().as<Rec>(), r.get());
        // The check column: only its state, Unchecked when never marked.
        QCOMPARE(m.data(m.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // Invalid, not an empty string: the check delegate draws this cell from the check state
        // alone, and there is no text or alignment to offer.
        QVERIFY(!m.data(m.index(0, 0), Qt::DisplayRole).isValid());
        QVERIFY(!m.data(m.index(0, 0), Qt::TextAlignmentRole).isValid());
        QVERIFY(m.flags(m.index(0, 0)) & Qt::ItemIsUserCheckable);
        QVERIFY(!(m.flags(m.index(0, 1)) & Qt::ItemIsUserCheckable));
        // The model's cells are read-only, which agrees with the invalid EditRole checked further
        // down.
        QVERIFY(!(m.flags(m.index(0, 3)) & Qt::ItemIsEditable));
        // A failing getter shows empty text; a column of a header alone is empty, left-aligned.
        QCOMPARE(m.data(m.index(0, 1)).toString(), QString());
        QCOMPARE(m.data(m.index(0, 2)).toString(), QString());
        QCOMPARE(m.data(m.index(0, 2), Qt::TextAlignmentRole).toInt(), int(ALIGN_LEFT));
        // Functions that are not set must give an invalid QVariant. Qt then shows no tooltip and
        // uses the palette's normal text colour, where a valid but empty value would count as an
        // answer.
        QVERIFY(!m.data(m.index(0, 2), Qt::ToolTipRole).isValid());
        QVERIFY(!m.data(m.index(0, 2), Qt::ForegroundRole).isValid());
        QVERIFY(!m.headerData(2, Qt::Horizontal, Qt::ToolTipRole).isValid());
        // Tooltip, colour, alignment and header texts of a full column.
        QCOMPARE(m.data(m.index(0, 3), Qt::ToolTipRole).toString(), QString("说明：甲"));
        QCOMPARE(m.data(m.index(0, 3), Qt::ForegroundRole).value<QColor>(), QColor("#ff0000"));
        QCOMPARE(m.data(m.index(0, 3), Qt::TextAlignmentRole).toInt(), int(ALIGN_CENTER));
        QCOMPARE(m.headerData(3, Qt::Horizontal).toString(), QString("提示"));
        QCOMPARE(m.headerData(3, Qt::Horizontal, Qt::ToolTipRole).toString(), QString("表头说明"));
        // Section 4 is one past the last column. Qt's base class would answer with the section
        // number plus one, so "5" here and "1" for the vertical header below; the model has to
        // suppress both.
        QVERIFY(!m.headerData(4, Qt::Horizontal).isValid());
        QVERIFY(!m.headerData(0, Qt::Vertical).isValid());
        QVERIFY(!m.data(m.index(0, 3), Qt::EditRole).isValid());
        // A row of another record type gives no value through a typed getter.
        m.set_items({RowObject(std::make_shared<int>(5))});
        // The typed getter notices that the row holds an int and yields nothing, instead of
        // reading the int's memory as a Rec.
        QCOMPARE(m.data(m.index(0, 3)).toString(), QString());
    }

    // A long list the table lets go of (new rows, new columns) is freed off the window's
    // thread, every row of it; the rows shown stay whole.
    void a_long_list_let_go_is_freed_off_the_window_thread()
    {
        // The counters are atomic because the destructors run on another thread while the test's
        // thread polls them.
        struct Tally {
            std::atomic_int gone{0};
            std::atomic_int gone_here{0};
        };
        // Every destruction is counted, so the test must not create stray copies: a temporary Gone
        // would raise the tally past the number of rows, or have no tally to raise.
        struct Gone {
            std::shared_ptr<Tally> tally;
            ~Gone()
            {
                ++tally->gone;
                if (QThread::currentThread() == qApp->thread())
                    ++tally->gone_here;
            }
        };
        const auto long_list = [](const std::shared_ptr<Tally>& tally) {
            RowList list;
            for (int i = 0; i < 3000; ++i) {
                // Built in place and then moved into the list, so each row is exactly one object
                // and the total comes to 3000. The tally is set straight afterwards because the
                // destructor uses it unconditionally.
                auto row = std::make_shared<Gone>();
                row->tally = tally;
                list.append(RowObject(std::move(row)));
            }
            return list;
        };
        CrudTableModel m({name_column()});
        for (const char* how : {"new rows", "new columns"}) {
            auto tally = std::make_shared<Tally>();
            // The list goes in as a temporary, which leaves the model as its only holder. A copy
            // kept in a local variable would keep all rows alive and the wait below would time
            // out.
            m.set_items(long_list(tally));
            QCOMPARE(tally->gone.load(), 0);
            if (QByteArray(how) == "new rows")
                m.set_items(rows({rec("甲")}));
            else
                m.set_columns({name_column(), value_column()});
            // The release happens on another thread, so the count is polled for up to ten seconds
            // instead of being read once.
            QTRY_COMPARE_WITH_TIMEOUT(tally->gone.load(), 3000, 10000);
            // If a row had been destroyed on this thread, its destructor would have finished
            // before this line ran, so both counters would already show it.
            QCOMPARE(tally->gone_here.load(), 0);
        }
        // The last pass replaced the columns, which also drops the rows: the model is empty until
        // set_items() is called again.
        QCOMPARE(m.rowCount(), 0);
    }

    // ---- sorting ----

    void sort_orders_data()
    {
        // Each row gives the values, optional sort keys and expected order. An empty key list goes
        // with use_key false, and order is the number of a Qt::SortOrder: 0 ascending, 1
        // descending.
        QTest::addColumn<QList<QVariant>>("values");
        QTest::addColumn<QList<QVariant>>("keys");
        QTest::addColumn<bool>("use_key");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");   // names are "r0", "r1", ... in input order
        using L = QList<QVariant>;
        // Both values are strings, so they compare character by character: "1" comes before "9",
        // which puts "10" first. The next row adds numeric keys to the same texts and gets 9
        // before 10.
        QTest::newRow("numbers shown as text sort as text") << L{"9", "10"} << L{} << false << 0 << QStringList{"r1", "r0"};
        QTest::newRow("numeric sort key") << L{"9", "10"} << L{9, 10} << true << 0 << QStringList{"r0", "r1"};
        // The cell would show "0", but for sorting 0 counts as empty text. It therefore ties with
        // "", the two keep their given order (r1, r2), and "a" follows.
        QTest::newRow("zero sorts as empty text") << L{"a", 0, ""} << L{} << false << 0 << QStringList{"r1", "r2", "r0"};
        QTest::newRow("case folded") << L{"b", "A", "a"} << L{} << false << 0 << QStringList{"r1", "r2", "r0"};
        QTest::newRow("prefix first, chinese by code point")
            << L{"螺丝钉", "螺丝", "阀门", "Z"} << L{} << false << 0 << QStringList{"r3", "r1", "r0", "r2"};
        // U+20000 is stored as a surrogate pair starting with 0xD840, which is below 0xE000.
        // Comparing QStrings by their 16-bit units would put r0 first; comparing by code point
        // puts U+E000 first, as expected here.
        QTest::newRow("beyond U+FFFF after U+E000")
            << L{QString::fromUcs4(U"\U00020000"), QString(QChar(0xE000))} << L{} << false << 0
            << QStringList{"r1", "r0"};
        // Descending is not ascending read backwards. Reversing the ascending order r1, r3, r0, r2
        // would give r2, r0, r3, r1, whereas equal rows have to stay in their given order: r0, r2,
        // then r1, r3.
        QTest::newRow("descending keeps ties in order")
            << L{"b", "a", "b", "a"} << L{} << false << 1 << QStringList{"r0", "r2", "r1", "r3"};
        // One missing key makes the whole column compare as text. "10" comes before "5", and the
        // missing key goes last, as the word None does after digits. Treated as empty text it
        // would have come first.
        QTest::newRow("mixed keys fall back to text with None")
            << L{"x", "y", "z"} << L{5, QVariant(), 10} << true << 0 << QStringList{"r2", "r0", "r1"};
        QTest::newRow("mixed number and text keys")
            << L{"x", "y"} << L{"b", 3} << true << 0 << QStringList{"r1", "r0"};
        QTest::newRow("integer and real keys compare by value")
            << L{"x", "y", "z"} << L{2.5, 2, 3} << true << 0 << QStringList{"r1", "r0", "r2"};
        // The int 2 and the qint64 2 must tie although their types differ, so r1 stays ahead of
        // r3. The two 1.5 keys follow in the same way.
        QTest::newRow("number keys descending keep ties in order")
            << L{"w", "x", "y", "z"} << L{1.5, 2, 1.5, qint64(2)} << true << 1 << QStringList{"r1", "r3", "r0", "r2"};
        // By value the keys are 3, 2, 1 (true), 2.5, 0 and -1, which gives r5, r4, r2, r1, r3, r0.
        // If one of these types were not recognised as a number, the column would fall back to
        // text and true would no longer sort as 1.
        QTest::newRow("every integer width and truth values sort as numbers")
            << L{"a", "b", "c", "d", "e", "f"}
            << L{QVariant::fromValue(short(3)), QVariant::fromValue(uchar(2)), true, QVariant::fromValue(2.5f),
                 QVariant::fromValue(ushort(0)), QVariant::fromValue(static_cast<signed char>(-1))}
            << true << 0 << QStringList{"r5", "r4", "r2", "r1", "r3", "r0"};
        // The first key is 2^53 + 1, which a double rounds to 2^53, the second key. Compared as
        // doubles the two would tie and stay r0, r1, so whole numbers have to be compared as
        // integers.
        QTest::newRow("whole numbers beyond a double's precision")
            << L{"x", "y"} << L{qint64(9007199254740993), qint64(9007199254740992)} << true << 0
            << QStringList{"r1", "r0"};
        // Lists compare element by element: the first elements put both 2s ahead of the 1 in
        // descending order, and "b" against "a" then settles r0 before r2. The "z" in r1 is not
        // reached.
        QTest::newRow("tuple keys") << L{"x", "y", "z"}
                                    << L{QVariantList{2, "b"}, QVariantList{1, "z"}, QVariantList{2, "a"}} << true << 1
                                    << QStringList{"r0", "r2", "r1"};
    }
    void sort_orders()
    {
        QFETCH(QList<QVariant>, values);
        QFETCH(QList<QVariant>, keys);
        QFETCH(bool, use_key);
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        QList<RecPtr> recs;
        // value(i) gives an invalid QVariant past the end of the list, so rows without keys can
        // pass an empty list.
        for (qsizetype i = 0; i < values.size(); ++i)
            recs << rec(QStringLiteral("r%1").arg(i), values[i], keys.value(i));
        // An empty function stands for "no sort key", and the model then sorts by the getter's
        // value.
        CrudTableModel m({check_column(), Column{.header = "v", .getter = by<Rec>(&Rec::value),
                                                 .sort_key = use_key ? by<Rec>(&Rec::key) : Column::Fn()}});
        m.set_items(rows(recs));
        m.sort(1, Qt::SortOrder(order));
        QCOMPARE(shown_names(m), expected);
    }

    // Going back to ascending must again be a stable sort. Reversing the descending order b, d, a,
    // c would give c, a, d, b and swap the records that tie.
    void descending_then_ascending_keeps_the_first_tie_order()
    {
        CrudTableModel m({name_column(), value_column()});
        m.set_items(rows({rec("a", 1), rec("b", 2), rec("c", 1), rec("d", 2)}));
        m.sort(1, Qt::DescendingOrder);
        QCOMPARE(shown_names(m), (QStringList{"b", "d", "a", "c"}));
        m.sort(1, Qt::AscendingOrder);
        QCOMPARE(shown_names(m), (QStringList{"a", "c", "b", "d"}));
    }

    // Separates the recorded sort from the act of sorting. What sort() records decides the order
    // of each later set_items(), until set_columns() forgets it.
    void sort_state_across_refills()
    {
        CrudTableModel m({check_column(), name_column()});
        Spies s(m);
        // Out of range: nothing, not even recorded.
        m.sort(-1);
        // Columns here are 0 and 1, so 2 is the first one past the end. Like -1, which Qt uses for
        // "no sorting", it leaves the recorded column unchanged.
        m.sort(2);
        QCOMPARE(m.sort_column(), -1);
        // The check column is recorded, but keeps the order, sends nothing, and later lists
        // keep their given order.
        m.set_items(rows({rec("b"), rec("a")}));
        s.reset.clear();
        m.sort(0, Qt::DescendingOrder);
        QCOMPARE(m.sort_column(), 0);
        QCOMPARE(s.layout.size(), 0);
        m.set_items(rows({rec("d"), rec("c")}));
        QCOMPARE(shown_names(m), (QStringList{"d", "c"}));
        // A text sort of one row is recorded silently and applies to the next list.
        m.set_items(rows({rec("z")}));
        s.layout.clear();
        // One row cannot change order, so no layoutChanged is sent, yet the column must still be
        // recorded. The next list arrives as y, x and comes out as x, y.
        m.sort(1);
        QCOMPARE(s.layout.size(), 0);
        m.set_items(rows({rec("y"), rec("x")}));
        QCOMPARE(shown_names(m), (QStringList{"x", "y"}));
        // New columns forget the sort.
        m.set_columns({check_column(), name_column()});
        QCOMPARE(m.rowCount(), 0);
        QCOMPARE(m.sort_column(), -1);
        m.set_items(rows({rec("y"), rec("x")}));
        QCOMPARE(shown_names(m), (QStringList{"y", "x"}));
    }

    void sorting_moves_selection_and_marks_with_their_records()
    {
        CrudTableModel m({check_column(), name_column()});
        QTableView view;
        view.setModel(&m);
        const RecPtr c = rec("c");
        m.set_items(rows({rec("b"), c, rec("a")}));
        m.set_checked(1, true);
        view.setCurrentIndex(m.index(1, 1));
        // A persistent index follows its record only if the model updates it during the layout
        // change. The view's current index and selection depend on the same mechanism, which is
        // why both are checked after the sort.
        const QPersistentModelIndex held(m.index(1, 1));
        QSignalSpy checked(&m, &CrudTableModel::checkedChanged);
        m.sort(1);
        QCOMPARE(shown_names(m), (QStringList{"a", "b", "c"}));
        QCOMPARE(held.row(), 2);
        QCOMPARE(view.currentIndex().row(), 2);
        QCOMPARE(m.checked_rows(), QList<int>{2});
        QCOMPARE(m.checked_objects().value(0).as<Rec>(), c.get());
        // The set of marked records is unchanged, so checkedChanged stays silent even though the
        // marked row moved from 1 to 2.
        QCOMPARE(checked.size(), 0);
    }

    // ---- marks ----

    void marks_and_their_signals()
    {
        CrudTableModel m({check_column(), name_column()});
        QList<RecPtr> recs;
        for (int i = 0; i < 1000; ++i)
            recs << rec(QString::number(i));
        m.set_items(rows(recs));
        Spies s(m);
        // All 1000 marks are announced by one dataChanged from row 0 to row 999 and one
        // checkedChanged. A signal for each row would make views and listeners do the same work a
        // thousand times.
        m.set_all_checked(true);
        QCOMPARE(s.data.size(), 1);
        QCOMPARE(s.checked.size(), 1);
        QCOMPARE(s.data[0][0].value<QModelIndex>(), m.index(0, 0));
        QCOMPARE(s.data[0][1].value<QModelIndex>(), m.index(999, 0));
        QCOMPARE(m.checked_count(), 1000);
        // Replacing the rows drops every mark without checkedChanged.
        m.set_items(rows(recs));
        // The same records come back, but a mark belongs to the current list and does not survive
        // its replacement.
        QCOMPARE(m.checked_count(), 0);
        QCOMPARE(s.checked.size(), 1);
        // setData: Checked on a checked row still sends both signals; partial unchecks.
        QVERIFY(m.setData(m.index(3, 0), Qt::Checked, Qt::CheckStateRole));
        // 2 is the integer value of Qt::Checked, the form in which a delegate or view may pass the
        // state. The two calls raise the checkedChanged count from 1 to 3.
        QVERIFY(m.setData(m.index(3, 0), 2, Qt::CheckStateRole));
        QCOMPARE(s.checked.size(), 3);
        QCOMPARE(s.data.last()[2].value<QList<int>>(), QList<int>{Qt::CheckStateRole});
        QVERIFY(m.setData(m.index(3, 0), Qt::PartiallyChecked, Qt::CheckStateRole));
        QCOMPARE(m.checked_count(), 0);
        // Not the check column, or not the check role: refused.
        QVERIFY(!m.setData(m.index(3, 1), Qt::Checked, Qt::CheckStateRole));
        // The role matters as much as the column: the check column accepts no edit, just a check
        // state.
        QVERIFY(!m.setData(m.index(3, 0), Qt::Checked, Qt::EditRole));
        // clear_checks with nothing checked sends nothing.
        const int before = s.total();
        m.clear_checks();
        m.set_checked(-1, true);
        // Rows run from 0 to 999, so 1000 is the first one out of range. Both bad rows are ignored
        // without a signal.
        m.set_checked(1000, true);
        QCOMPARE(s.total(), before);
        QVERIFY(m.item_at(-1).isNull());
    }

    // Marks belong to records, not to row numbers. Marking row 1 also marks row 3, which holds the
    // same record. checked_count() counts rows and gives 2, and row_of() gives the first row that
    // matches.
    void one_record_in_two_rows_has_one_mark()
    {
        CrudTableModel m({check_column(), name_column()});
        const RecPtr twin = rec("双");
        m.set_items(rows({rec("a"), twin, rec("b"), twin}));
        m.set_checked(1, true);
        QCOMPARE(m.checked_rows(), (QList<int>{1, 3}));
        QCOMPARE(m.row_of(RowObject(twin)), 1);
        QCOMPARE(m.checked_count(), 2);
    }

    // Marks work without a column to show them in. dataChanged still needs a valid index, and
    // column 0 takes the place of the check column.
    void marks_without_a_check_column_report_column_zero()
    {
        CrudTableModel m({name_column(), value_column()});
        m.set_items(rows({rec("a"), rec("b")}));
        QSignalSpy data(&m, &QAbstractItemModel::dataChanged);
        m.set_checked(1, true);
        QCOMPARE(m.checked_rows(), QList<int>{1});
        QCOMPARE(data[0][0].value<QModelIndex>(), m.index(1, 0));
    }

    // ---- one-row operations ----

    void prepend_takes_the_top_or_its_sorted_place()
    {
        CrudTableModel m({check_column(), name_column()});
        m.set_items(rows({rec("b"), rec("a")}));
        Spies s(m);
        // No sort is recorded yet, so the new row goes to the top. The sort a few lines below
        // makes the next insertion look for its sorted place.
        QCOMPARE(m.prepend_item(rec("c")), 0);
        QCOMPARE(s.inserted.size(), 1);
        m.sort(1);
        QCOMPARE(shown_names(m), (QStringList{"a", "b", "c"}));
        m.set_checked(0, true);
        const RecPtr tie = rec("b");
        // The list is a, b, c and the new "b" ties with row 1, so it takes index 1 and pushes the
        // older one down. The mark on "a" in row 0 is unaffected.
        QCOMPARE(m.prepend_item(tie), 1);   // before the other "b"
        QCOMPARE(m.item_at(1).as<Rec>(), tie.get());
        QCOMPARE(m.checked_count(), 1);
    }

    void remove_updates_marks_and_counts()
    {
        CrudTableModel m({check_column(), name_column()});
        const RecPtr a = rec("a"), b = rec("b"), gone = rec("gone");
        m.set_items(rows({a, b, rec("c")}));
        m.set_checked(0, true);
        Spies s(m);
        // Rows are looked up by record. One that is not in the list gives false and sends no
        // signal, so a caller may try to remove a row that has already gone.
        QVERIFY(!m.remove_item(RowObject(gone)));
        QCOMPARE(s.total(), 0);
        // An unchecked row goes without a change of the checked rows.
        QVERIFY(m.remove_item(RowObject(b)));
        QCOMPARE(s.removed.size(), 1);
        QCOMPARE(s.checked.size(), 0);
        // A checked row: the count drops and the listeners hear of it.
        QVERIFY(m.remove_item(RowObject(a)));
        QCOMPARE(m.checked_count(), 0);
        QCOMPARE(s.checked.size(), 1);
        QCOMPARE(shown_names(m), QStringList{"c"});
    }

    void refresh_row_repaints_only_existing_rows()
    {
        CrudTableModel m({check_column(), name_column()});
        m.set_items(rows({rec("a"), rec("b")}));
        QSignalSpy data(&m, &QAbstractItemModel::dataChanged);
        m.refresh_row(-1);
        m.refresh_row(2);
        QCOMPARE(data.size(), 0);
        m.refresh_row(1);
        QCOMPARE(data.size(), 1);
        QCOMPARE(data[0][0].value<QModelIndex>(), m.index(1, 0));
        QCOMPARE(data[0][1].value<QModelIndex>(), m.index(1, 1));
        // An empty role list means "every role may have changed" in Qt, so the whole row is drawn
        // anew, including colours and tooltips.
        QVERIFY(data[0][2].value<QList<int>>().isEmpty());
    }

    void column_sizes_come_from_the_columns()
    {
        const QList<Column> cols{Column{.header = "", .role = ROLE_CHECK, .width = 44, .resize = QHeaderView::Fixed},
                                 Column{.header = "名称", .width = 180},
                                 Column{.header = "备注", .resize = QHeaderView::Stretch}};
        CrudTableModel m(cols);
        QTableView view;
        view.setModel(&m);
        view.setColumnWidth(2, 77);
        // Has to come after setModel(): until a model supplies columns, the header has no sections
        // whose width or mode could be set.
        apply_column_sizes(&view, cols);
        QCOMPARE(view.columnWidth(0), 44);
        QCOMPARE(view.horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
        QCOMPARE(view.columnWidth(1), 180);
        QCOMPARE(view.horizontalHeader()->sectionResizeMode(1), QHeaderView::Interactive);
        QCOMPARE(view.horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);
        apply_column_sizes(nullptr, cols);
    }

    // ---- the view ----

    void hover_reports_each_cell_once()
    {
        CrudTableModel m({name_column(), value_column()});
        m.set_items(rows({rec("a", 1), rec("b", 2)}));
        CrudTableView view;
        view.setModel(&m);
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy hovered(&view, &CrudTableView::hoveredIndexChanged);
        QWidget* vp = view.viewport();
        const QRect cell = view.visualRect(m.index(0, 0));
        QTest::mouseMove(vp, cell.center());
        // Two pixels right and one down is still the same cell, so this move must not report
        // again.
        QTest::mouseMove(vp, cell.center() + QPoint(2, 1));
        QCOMPARE(hovered.size(), 1);
        QCOMPARE(hovered[0][0].value<QModelIndex>(), m.index(0, 0));
        QTest::mouseMove(vp, view.visualRect(m.index(0, 1)).center());
        QCOMPARE(hovered.size(), 2);
        // 40 pixels below the last row lies outside every cell. The first move there reports an
        // invalid index once, and the second, still outside, adds nothing.
        const QPoint below(cell.center().x(), view.visualRect(m.index(1, 0)).bottom() + 40);
        QTest::mouseMove(vp, below);
        QTest::mouseMove(vp, below + QPoint(0, 10));
        QCOMPARE(hovered.size(), 3);
        QVERIFY(!hovered[2][0].value<QModelIndex>().isValid());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&view, &leave);
        QApplication::sendEvent(&view, &leave);
        // Each leave event reports, even though the last reported index was already invalid: three
        // reports so far plus two leaves make five.
        QCOMPARE(hovered.size(), 5);
        QVERIFY(!hovered[4][0].value<QModelIndex>().isValid());
    }

    // A new list (a search's answer) is laid out before it is painted, so its rows are painted
    // once: after the view's own deferred layout they would be painted a second time. The same
    // with the rows' header hidden, as the pages have it (its new count of rows asks for one more
    // layout), and when the scroll bar comes or goes with the list (the stretching column changes
    // width: the view's own handling of that paints the columns again after the first paint).
    void a_new_list_is_painted_once_data()
    {
        // before and after are row counts on either side of the change. The pairs cover growing,
        // shrinking and equal lists, and counts such as 3 and 500 make the vertical scroll bar
        // appear or vanish.
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("rows_header");
        QTest::newRow("fewer rows, still a screenful") << 500 << 200 << true;
        QTest::newRow("more rows") << 200 << 500 << true;
        QTest::newRow("as many other rows") << 300 << 300 << true;
        QTest::newRow("no rows header: fewer rows") << 500 << 200 << false;
        QTest::newRow("no rows header: more rows") << 200 << 500 << false;
        QTest::newRow("a few rows: the scroll bar goes") << 500 << 3 << false;
        QTest::newRow("a screenful: the scroll bar comes") << 3 << 500 << false;
        QTest::newRow("no row left") << 500 << 0 << false;
        QTest::newRow("the first rows") << 0 << 500 << false;
    }
    void a_new_list_is_painted_once()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(bool, rows_header);
        const auto made = [](int n, const QString& stem) {
            QList<RecPtr> out;
            for (int i = 0; i < n; ++i)
                out << rec(stem + QString::number(i), i);
            return rows(out);
        };
        QList<Column> cols{name_column(), value_column()};
        // The name column takes the spare width, so a scroll bar that comes or goes changes its
        // size. Fixed columns would not exercise that path.
        cols[0].resize = QHeaderView::Stretch;
        CrudTableModel m(cols);
        m.set_items(made(before, QStringLiteral("甲")));
        vnk_test::PaintCount paints;
        CrudTableView view;
        view.setModel(&m);
        apply_column_sizes(&view, cols);
        if (!rows_header) {
            view.verticalHeader()->setVisible(false);
            view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        }
        view.resize(500, 400);
        // The filter sits on the viewport because that is the widget in which a table paints its
        // cells; the view itself would not receive those events.
        view.viewport()->installEventFilter(&paints);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_VERIFY(paints.n > 0);
        // Works off what showing the window left behind. A late paint of the first list would
        // otherwise be counted as one of the new list's.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        paints.n = 0;
        m.set_items(made(after, QStringLiteral("乙")));
        // This wait ends as soon as the count is 1, so alone it would miss a second paint. The
        // loop below gives that one the chance to happen before the count is compared again.
        QTRY_COMPARE(paints.n, 1);
        for (int i = 0; i < 20; ++i)   // every event the view has left, its timers included
            QCoreApplication::processEvents();
        QCOMPARE(paints.n, 1);
    }

    // The list tables' header keeps the measures of its titles across new lists: its size is
    // still what a header measuring them anew gives, when the titles, the sort mark, the font or
    // the theme change.
    void header_measures_as_a_fresh_one()
    {
        // A small model whose titles can be replaced by a reset, as a new list would do. Other
        // header requests go to the base class, which numbers the rows.
        struct Titled : QAbstractTableModel {
            QStringList titles{QStringLiteral("名称"), QStringLiteral("值")};
            int rowCount(const QModelIndex& = {}) const override { return 3; }
            int columnCount(const QModelIndex& = {}) const override { return int(titles.size()); }
            QVariant data(const QModelIndex& i, int role) const override
            {
                return role == Qt::DisplayRole ? QVariant(i.row()) : QVariant();
            }
            QVariant headerData(int section, Qt::Orientation o, int role) const override
            {
                if (o == Qt::Horizontal && role == Qt::DisplayRole && section < titles.size())
                    return titles[section];
                return QAbstractTableModel::headerData(section, o, role);
            }
            void retitle(const QStringList& t)
            {
                beginResetModel();
                titles = t;
                endResetModel();
            }
        } model;
        CrudTableView ours;
        QTableView plain;
        // The cast gives both entries of the list the same type, which the loop needs. Both views
        // get the same model, size and state, so any difference in the measures comes from the
        // header.
        for (QTableView* v : {static_cast<QTableView*>(&ours), &plain}) {
            v->setModel(&model);
            v->resize(500, 300);
            v->show();
            QVERIFY(QTest::qWaitForWindowExposed(v));
        }
        // Compares the two headers after each change. A failing QVERIFY2 returns from this lambda
        // only, so the steps after it still run and the original stylesheet is put back at the
        // end.
        const auto same = [&](const char* step) {
            // The plain header is asked anew each time; ours keeps what it measured.
            plain.horizontalHeader()->reset();
            const QSize kept = ours.horizontalHeader()->sizeHint(), fresh = plain.horizontalHeader()->sizeHint();
            QVERIFY2(kept == fresh, qPrintable(QStringLiteral("%1: %2×%3, measured anew %4×%5")
                                                   .arg(QString::fromLatin1(step)).arg(kept.width()).arg(kept.height())
                                                   .arg(fresh.width()).arg(fresh.height())));
            // Each title on its own: the columns are as wide as their titles.
            for (int c = 0; c < model.columnCount(); ++c) {
                // Shrinking to 1 first makes the resize do real work; two widths left equal by an
                // earlier step would prove nothing. The cells hold single digits, so the titles
                // decide the width.
                for (QTableView* v : {static_cast<QTableView*>(&ours), &plain})
                    v->horizontalHeader()->resizeSection(c, 1), v->resizeColumnToContents(c);
                QVERIFY2(ours.columnWidth(c) == plain.columnWidth(c),
                         qPrintable(QStringLiteral("%1, column %2: %3 against %4").arg(QString::fromLatin1(step)).arg(c)
                                        .arg(ours.columnWidth(c)).arg(plain.columnWidth(c))));
            }
            // QTableView turns both properties on for the header it creates itself. A header put
            // in its place starts without them and must set them, or clicks to sort and
            // highlighted titles would be lost.
            QVERIFY2(ours.horizontalHeader()->sectionsClickable(), step);
            QVERIFY2(ours.horizontalHeader()->highlightSections(), step);
        };
        same("shown");
        model.retitle(model.titles);
        same("the same titles again");
        model.retitle({QStringLiteral("一个很长很长的名称标题"), QStringLiteral("值")});
        same("a longer title");
        // The last title is drawn without the rule on its right: one that is last no more, or
        // last again, is measured in its new place.
        model.retitle(model.titles + QStringList{QStringLiteral("备注")});
        same("a column after the last one");
        // Hiding column 2 makes "值" the last visible title again without a reset of the model, so
        // the kept measure has to notice the change of place on its own.
        for (QTableView* v : {static_cast<QTableView*>(&ours), &plain})
            v->setColumnHidden(2, true);
        same("that column hidden");
        for (QTableView* v : {static_cast<QTableView*>(&ours), &plain})
            v->setColumnHidden(2, false);
        for (QTableView* v : {static_cast<QTableView*>(&ours), &plain})
            v->horizontalHeader()->setSortIndicatorShown(true);
        model.retitle(model.titles);
        same("the sort mark shown");
        QFont big = ours.font();
        big.setPointSize(big.pointSize() + 8);
        for (QTableView* v : {static_cast<QTableView*>(&ours), &plain})
            v->setFont(big);
        same("a larger font");
        // Changes font size and colours for the whole application. The events are processed next
        // so that both headers have taken in the new style before they are measured.
        qApp->setStyleSheet(get_global_qss("dark", 16));
        QCoreApplication::processEvents();
        same("another theme");
        qApp->setStyleSheet(get_global_qss("light", 10));
    }

    // ---- the check delegate ----

    void check_box_geometry_data()
    {
        // The box is 18 by 18 and centred: in a cell of 56 by 38 at (100, 50) the margins are (56
        // - 18) / 2 = 19 and (38 - 18) / 2 = 10, which gives (119, 60).
        QTest::addColumn<QRect>("cell");
        QTest::addColumn<QPoint>("box");
        QTest::newRow("56x38") << QRect(100, 50, 56, 38) << QPoint(119, 60);
        QTest::newRow("41 wide") << QRect(0, 0, 41, 18) << QPoint(11, 0);
        // The spare width is 17 - 18 = -1, and half of it is rounded down to -1, so the box starts
        // at 10 - 1 = 9. Plain integer division would round towards zero and give 10. In the
        // 41-wide case 11.5 is rounded down to 11.
        QTest::newRow("17 wide overhangs") << QRect(10, 0, 17, 18) << QPoint(9, 0);
    }
    void check_box_geometry()
    {
        QFETCH(QRect, cell);
        QFETCH(QPoint, box);
        CheckDelegate d;
        QCOMPARE(d._check_rect(cell), QRect(box, QSize(18, 18)));
    }

    void check_box_paints_its_state_data()
    {
        QTest::addColumn<QVariant>("state");
        QTest::addColumn<bool>("checked");
        QTest::newRow("checked") << QVariant(int(Qt::Checked)) << true;
        QTest::newRow("integer 2") << QVariant(2) << true;
        QTest::newRow("partial") << QVariant(int(Qt::PartiallyChecked)) << false;
        QTest::newRow("unchecked") << QVariant(int(Qt::Unchecked)) << false;
        QTest::newRow("no value") << QVariant() << false;
    }
    void check_box_paints_its_state()
    {
        QFETCH(QVariant, state);
        QFETCH(bool, checked);
        // A standard item model stores whatever state it is given, including none, whereas
        // CrudTableModel reports just checked or unchecked.
        QStandardItemModel m(1, 1);
        m.setData(m.index(0, 0), state, Qt::CheckStateRole);
        CheckDelegate d;
        QImage img(56, 38, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QStyleOptionViewItem opt;
        opt.rect = QRect(0, 0, 56, 38);
        opt.state = QStyle::State_Enabled;
        {
            // The inner scope ends the painter before the image is read.
            QPainter p(&img);
            d.paint(&p, opt, m.index(0, 0));
        }
        // The cell has the size of the first geometry case, so the box starts at (19, 10). Three
        // pixels in from its corner is past the border and clear of the tick, which leaves the
        // fill colour.
        const QColor fill = pixel(img, QPoint(19 + 3, 10 + 3));
        const QColor want(theme_color(checked ? "primary" : "input_bg"));
        QCOMPARE(fill.name(), want.name());
        // The bottom of the tick is white when checked; unchecked, the box is plain there.
        const QColor tick = pixel(img, QPoint(19 + 7, 10 + 12));
        QCOMPARE(tick.name(), checked ? QString("#ffffff") : want.name());
    }

    void check_box_takes_clicks_only_inside()
    {
        CrudTableModel m({check_column(), name_column()});
        m.set_items(rows({rec("a")}));
        CheckDelegate d;
        QStyleOptionViewItem opt;
        opt.rect = QRect(0, 0, 56, 38);
        const QModelIndex cell = m.index(0, 0);
        // Hands the event straight to the delegate, without a view. In this cell the box covers x
        // 19 to 36 and y 10 to 27, so (3, 3) and (50, 30) miss it while (28, 19) and (20, 11) hit
        // it.
        auto click = [&](QEvent::Type type, QPoint at) {
            QMouseEvent e(type, at, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            return d.editorEvent(&e, &m, opt, cell);
        };
        QVERIFY(!click(QEvent::MouseButtonRelease, QPoint(3, 3)));
        QVERIFY(!click(QEvent::MouseButtonDblClick, QPoint(50, 30)));
        QCOMPARE(m.checked_count(), 0);
        // Inside the centred box: a press is taken, the release flips the mark.
        QVERIFY(click(QEvent::MouseButtonPress, QPoint(28, 19)));
        QCOMPARE(m.checked_count(), 0);
        QVERIFY(click(QEvent::MouseButtonRelease, QPoint(28, 19)));
        QCOMPARE(m.checked_count(), 1);
        QVERIFY(click(QEvent::MouseButtonRelease, QPoint(20, 11)));
        QCOMPARE(m.checked_count(), 0);
    }

    void clicking_the_box_in_a_live_table_checks_the_row()
    {
        CrudTableModel m({Column{.header = "", .role = ROLE_CHECK}, name_column()});
        m.set_items(rows({rec("a"), rec("b")}));
        CrudTableView view;
        view.setModel(&m);
        // setItemDelegateForColumn() does not take ownership, so the view is made the parent and
        // deletes the delegate with itself.
        view.setItemDelegateForColumn(0, new CheckDelegate(&view));
        view.setColumnWidth(0, 56);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The box is centred, so the middle of the cell is always inside it. Two pixels from the
        // cell's corner, as in the second click, is outside.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(m.index(1, 0)).center());
        QCOMPARE(m.checked_rows(), QList<int>{1});
        // A click beside the box selects the row but leaves the mark.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(m.index(0, 0)).topLeft() + QPoint(2, 2));
        QCOMPARE(m.checked_rows(), QList<int>{1});
    }

    // ---- the header ----

    // A new list that leaves the header as it is (a search's answer) does not repaint it; one
    // that changes what it shows (the rows' selection that highlighted its titles cleared, new
    // titles, a column's new width) repaints it, and it then shows the new look.
    void a_new_list_repaints_the_header_only_where_it_changed()
    {
        CrudTableModel m({check_column(), name_column(), value_column()});
        QList<RecPtr> many;
        for (int i = 0; i < 50; ++i)
            many.append(rec(QStringLiteral("记录%1").arg(i), i));
        m.set_items(rows(many));
        CrudTableView view;
        view.setModel(&m);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* header = qobject_cast<ListHeaderView*>(view.horizontalHeader());
        QVERIFY(header);
        // The header's paints up to the next paint of the rows: the window paints every part of
        // it asked to be painted at once.
        vnk_test::PaintCount rows_painted, header_painted;
        view.viewport()->installEventFilter(&rows_painted);
        header->viewport()->installEventFilter(&header_painted);
        // Forces a paint of the rows, waits for it, then returns the header's paints since the
        // last call and sets that count back to zero. A timeout gives -1, which fails both the "==
        // 0" and the "> 0" checks below.
        const auto shown = [&] {
            rows_painted.n = 0;
            view.viewport()->update();
            return QTest::qWaitFor([&] { return rows_painted.n > 0; }) ? std::exchange(header_painted.n, 0) : -1;
        };
        // The window as it is on the screen, and as it is painted whole anew.
        const auto on_screen = [&] { return view.screen()->grabWindow(view.winId()).toImage(); };
        // repaint() draws at once instead of queuing. Comparing the screen before and after it
        // shows whether the header had been left with an outdated look.
        const auto painted_anew = [&] {
            view.repaint();
            header->viewport()->repaint();
            return on_screen();
        };
        // Discards the paints caused by opening the window, so the next call counts from zero.
        shown();
        // The same columns, fewer rows: nothing of the header changes.
        m.set_items(rows(many.mid(0, 20)));
        QCOMPARE(shown(), 0);
        // The probe counts the repaints the header ordered because of a new list, while shown()
        // counts every paint that arrived. Here both must be zero.
        QCOMPARE(ListHeaderViewProbe::repaints(*header), 0);
        QCOMPARE(on_screen(), painted_anew());
        // Rows selected highlight the titles; the next list clears the selection, and the titles
        // are drawn plain again.
        view.selectRow(2);
        QVERIFY(shown() > 0);
        m.set_items(rows(many.mid(0, 30)));
        QVERIFY(shown() > 0);
        // The selection repainted the header too, but that was Qt's doing and is not in this
        // count. Only the list that cleared the highlight adds one.
        QCOMPARE(ListHeaderViewProbe::repaints(*header), 1);
        QCOMPARE(on_screen(), painted_anew());
        // New titles.
        m.set_columns({check_column(), value_column(), name_column()});
        m.set_items(rows(many.mid(0, 10)));
        QVERIFY(shown() > 0);
        // set_columns() and set_items() each bring a new list, and each adds one repaint: 1 + 2 =
        // 3. The window may merge them, so the paint count above is checked only for being above
        // zero.
        QCOMPARE(ListHeaderViewProbe::repaints(*header), 3);
        QCOMPARE(on_screen(), painted_anew());
    }

    // ---- the thumbnail delegate ----

    void thumbnail_painting_data()
    {
        // An expected colour is "highlight", a colour name, or empty for the white background left
        // as it was. The selection is painted even when the loader gives no picture or throws, but
        // a cell without a row object is left untouched.
        QTest::addColumn<int>("loader");   // 0 null pixmap, 1 throws, 2 red 20x20, 3 red 80x80
        QTest::addColumn<bool>("selected");
        QTest::addColumn<bool>("has_row");
        QTest::addColumn<QString>("centre");   // colour at the cell centre ("" = untouched)
        QTest::addColumn<QString>("corner");   // colour at the cell's top-left
        QTest::newRow("null pixmap, selected") << 0 << true << true << "highlight" << "highlight";
        QTest::newRow("null pixmap") << 0 << false << true << "" << "";
        QTest::newRow("loader fails") << 1 << true << true << "highlight" << "highlight";
        QTest::newRow("no row, selected") << 2 << true << false << "" << "";
        QTest::newRow("small picture centred") << 2 << false << true << "#ff0000" << "";
        QTest::newRow("large picture spills") << 3 << false << true << "#ff0000" << "#ff0000";
    }
    void thumbnail_painting()
    {
        QFETCH(int, loader);
        QFETCH(bool, selected);
        QFETCH(bool, has_row);
        QFETCH(QString, centre);
        QFETCH(QString, corner);
        // Stands in for the file loader and returns a picture with its path. The throwing case
        // checks that paint() catches the exception, as the cell must still show its selection.
        ThumbDelegate d([loader](const RowObject&) -> std::pair<QPixmap, QString> {
            if (loader == 1)
                throw std::runtime_error("broken file");
            if (loader == 0)
                return {QPixmap(), QString()};
            QPixmap p(loader == 2 ? 20 : 80, loader == 2 ? 20 : 80);
            p.fill(Qt::red);
            return {p, "/pictures/a.png"};
        });
        CrudTableModel m({Column{.header = "图", .role = ROLE_THUMB}});
        if (has_row)
            m.set_items(rows({rec("a")}));
        // A CrudTableModel without rows has no valid index to paint. This model gives a valid
        // index that carries no row object, which is the case wanted.
        QStandardItemModel empty(1, 1);
        const QModelIndex idx = has_row ? m.index(0, 0) : empty.index(0, 0);
        QImage img(100, 100, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QStyleOptionViewItem opt;
        // The cell spans 22 to 77 both ways, with its centre near (50, 50). A 20-pixel picture
        // covers 40 to 59, so (23, 23) and (38, 38) stay background; an 80-pixel one is larger
        // than the cell and reaches (23, 23).
        opt.rect = QRect(22, 22, 56, 56);
        opt.state = QStyle::State_Enabled | (selected ? QStyle::State_Selected : QStyle::State_None);
        // A fixed blue, so the expected highlight does not depend on the theme or the platform's
        // palette.
        opt.palette.setColor(QPalette::Highlight, QColor("#0000ff"));
        {
            QPainter p(&img);
            d.paint(&p, opt, idx);
        }
        auto expect = [](const QString& name) {
            return name.isEmpty() ? QColor(Qt::white) : name == "highlight" ? QColor("#0000ff") : QColor(name);
        };
        QCOMPARE(pixel(img, QPoint(50, 50)), expect(centre));
        QCOMPARE(pixel(img, QPoint(23, 23)), expect(corner));
        QCOMPARE(d.sizeHint(opt, idx), QSize(56, 56));
        // Outside the 20-pixel picture, inside the cell: not painted.
        if (loader == 2 && has_row)
            QCOMPARE(pixel(img, QPoint(38, 38)), QColor(Qt::white));
    }

    // ---- the flat editor ----

    void editor_style_follows_the_theme()
    {
        FlatEditDelegate d;
        // The sheet is compared as a whole string, so any change of spacing or order in it has to
        // be repeated here. The colours are looked up at run time and follow the current theme.
        QCOMPARE(d._editor_qss(),
                 "QLineEdit, QLineEdit:focus { border: none; border-radius: 0; padding: 0 4px; background-color: "
                     + theme_color("input_bg") + "; color: " + theme_color("on_surface") + ";}");
    }

    void editor_places_the_cursor_as_a_spreadsheet_data()
    {
        // The column's alignment decides, not the type of the value: right-aligned cells open with
        // their text selected, ready to be typed over, and the others with the cursor at the end.
        // Without an alignment the left-aligned behaviour applies.
        QTest::addColumn<QVariant>("align");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("all_selected");
        QTest::addColumn<int>("editor_align");
        QTest::newRow("number, right") << QVariant(int(ALIGN_RIGHT)) << QVariant("12.50") << true << int(Qt::AlignRight);
        QTest::newRow("text, left") << QVariant(int(ALIGN_LEFT)) << QVariant("螺丝") << false << int(Qt::AlignLeft);
        QTest::newRow("centred") << QVariant(int(ALIGN_CENTER)) << QVariant("个") << false << int(Qt::AlignHCenter);
        QTest::newRow("no alignment") << QVariant() << QVariant("abc") << false << int(Qt::AlignLeft);
        QTest::newRow("no value") << QVariant(int(ALIGN_RIGHT)) << QVariant() << true << int(Qt::AlignRight);
    }
    void editor_places_the_cursor_as_a_spreadsheet()
    {
        QFETCH(QVariant, align);
        QFETCH(QVariant, value);
        QFETCH(bool, all_selected);
        QFETCH(int, editor_align);
        QStandardItemModel m(1, 1);
        m.setData(m.index(0, 0), value, Qt::EditRole);
        // The role is left unset for the "no alignment" case, because that case is about a model
        // that gives no answer at all.
        if (align.isValid())
            m.setData(m.index(0, 0), align, Qt::TextAlignmentRole);
        QTableView view;
        view.setModel(&m);
        auto* d = new FlatEditDelegate(&view);
        view.setItemDelegate(d);
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.edit(m.index(0, 0));
        auto* editor = view.viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        // Masked to the horizontal part, since the editor's alignment also carries a vertical
        // flag.
        QCOMPARE(int(editor->alignment() & Qt::AlignHorizontal_Mask), editor_align);
        QCOMPARE(editor->hasFrame(), false);
        // In a view the editor is one pixel smaller than the cell on each side. Without a view, as
        // in the next test, it takes the option's rectangle unchanged.
        QCOMPARE(editor->geometry(), view.visualRect(m.index(0, 0)).adjusted(1, 1, -1, -1));
        // The selection and cursor are set in a queued step after the editor has its data, so the
        // events must run before either is checked.
        QCoreApplication::processEvents();
        const QString text = value.isValid() ? value.toString() : QString();
        QCOMPARE(editor->text(), text);
        QCOMPARE(editor->selectedText(), all_selected ? text : QString());
        // Holds in both cases, because selecting all the text also leaves the cursor at its end.
        QCOMPARE(editor->cursorPosition(), int(text.size()));
    }

    void editor_closed_before_its_cursor_step_is_left_alone()
    {
        QStandardItemModel m(1, 1);
        m.setData(m.index(0, 0), "x");
        FlatEditDelegate d;   // not parented to a view: the editor takes the option's rect
        QWidget host;
        // Calls the delegate's steps by hand, in the order a view would, so that the test can
        // delete the editor between setEditorData() and the queued cursor step.
        auto* editor = qobject_cast<QLineEdit*>(d.createEditor(&host, QStyleOptionViewItem(), m.index(0, 0)));
        QVERIFY(editor);
        d.setEditorData(editor, m.index(0, 0));
        QStyleOptionViewItem opt;
        opt.rect = QRect(5, 6, 70, 20);
        d.updateEditorGeometry(editor, opt, m.index(0, 0));
        QCOMPARE(editor->geometry(), QRect(5, 6, 70, 20));
        delete editor;
        QCoreApplication::processEvents();   // the pending step must not touch the deleted editor
    }
};

VNK_WIDGET_TEST_MAIN(TestTableModel)
#include "tst_table_model.moc"
