// The stock ledger dialog over a real store: the cell texts of a move, local times of moves
// stamped in UTC, the row cap with its hints, the stock figure, and the adjustment to a counted
// quantity driven through the program's own count box.
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QScopeGuard>
#include <QtTest>
#include <ctime>
#include <optional>

#include "base/clock.h"
#include "database/store/db_users.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support/sql_trace.h"
#include "support/stock_invariant.h"
#include "support/trade_fixture.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "text/text_util.h"
#include "ui/dialogs/entry/amount_dialog.h"
#include "ui/kit/store_follow.h"
#include "ui/pages/products/stock_moves_dialog.h"
#include "ui/pages/products/stock_text.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"
#include "ui/widgets/fields/quantity_spin_box.h"
#include "ui/widgets/look/toast.h"

namespace {

QString s(const char* utf8) { return QString::fromUtf8(utf8); }

// A cell without an item reads as an empty text, so a row keeps one entry per column and can be
// compared as a whole list.
QStringList row_texts(const QTableWidget* t, int row)
{
    QStringList out;
    for (int c = 0; c < t->columnCount(); ++c)
        out << (t->item(row, c) ? t->item(row, c)->text() : QString());
    return out;
}

// Waits until the dialog has read its moves (it reads them on a worker).
void loaded(const StockMovesDialog& d)
{
    // Waiting runs the event loop, so the worker's result can arrive. A timeout returns from this
    // helper alone: the failure is recorded, but the calling test goes on.
    QVERIFY(QTest::qWaitFor([&] { return !d.loading(); }));
}

// The zone belongs to the whole process, and tzset() makes the C library read the changed
// variable. cleanup() puts UTC back for the next test.
void set_time_zone(const QByteArray& tz)
{
    qputenv("TZ", tz);
    tzset();
}

// What the user does in the count box, the program's own quantity box: nothing typed and
// cancel, or a count and "确定". `seen` gets the box's texts as it opened; `kept` the count still
// shown when the box stayed open after "确定" (the store did not take it), which is then closed.
void answer_input(const QVariant& typed, std::shared_ptr<QStringList> seen = {},
                  std::shared_ptr<std::optional<QString>> kept = {})
{
    // The handler runs later, once a box is up, so this is called before the click that opens it.
    // The captures are copies because the arguments are gone by then; the shared pointers carry
    // the results back to the test.
    vnk_test::on_dialog<QDialog>([typed, seen, kept](QDialog* d) {
        auto* box = qobject_cast<AmountDialog*>(d);
        if (!box) {
            // The box is closed before the failure is reported, since QFAIL leaves the handler and
            // an open modal box would keep the test waiting.
            d->reject();
            QFAIL(qPrintable(QStringLiteral("another box: ") + d->metaObject()->className()));
        }
        if (seen)
            *seen << box->windowTitle() << box->label->text() << box->amount_spin->text();
        if (typed.isNull()) {
            QTest::mouseClick(box->cancel_button, Qt::LeftButton);
            return;
        }
        // The count is typed as text and not set as a value, so it passes through the box's own
        // parsing and rounding.
        vnk_test::retype(box->amount_spin, typed.toString());
        QTest::mouseClick(box->ok_button, Qt::LeftButton);
        // A box that closed leaves `kept` empty, which tells a finished attempt from one that was
        // refused with the count still shown.
        if (!box->isVisible())
            return;
        if (kept)
            *kept = box->amount_spin->text();
        box->reject();
    });
}

}  // namespace

// Each test works on a fresh, empty store with the clock set to 10:00 on 9 March 2026. Tests write
// through the store or by raw SQL, open the dialog on a product read back, and wait with loaded()
// before looking at the table. Dialogs are locals of the test, so they are gone before cleanup()
// checks the stock invariant and drops the store they were given. Rows written by raw SQL
// therefore have to leave stock and moves in agreement.
class TestStockMovesDialog : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;

    // Reads the products afresh, so the result is the stored state at the time of the call. An id
    // that is not found gives a default product and no failure here.
    Product product(qint64 id)
    {
        for (const Product& p : db->load_products())
            if (p.id == id)
                return p;
        return {};
    }
    // `count` moves of one unit in, after which the product holds `count`.
    qint64 product_with_moves(int count)
    {
        const qint64 id = vnk_test::add_product(*db, s("螺丝"), "M6", 0);
        // The recursive query yields its first row before it tests the limit, so a count of 0
        // would still insert one move.
        if (count == 0)
            return id;
        // One statement writes the whole ledger, which keeps the 5001-move case quick. For a count
        // of 3 the balances are 1, 2 and 3 and the product's stock is set to 3, so the last
        // balance matches it. The moves share one created_at, so a newest-first order among them
        // cannot come from the time.
        vnk_test::run_sql(db->db_file,
                          QString("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                                  "INSERT INTO stock_moves (product_id, product_name, move_date, kind, quantity, "
                                  "balance_after, ref_type, remark, created_at) "
                                  "SELECT %2, '螺丝', '2024-01-01', 'in', 1, i, 'purchase', '', '2024-01-01 08:00:00' "
                                  "FROM n; UPDATE products SET stock = %1 WHERE id = %2;")
                              .arg(count)
                              .arg(id));
        return id;
    }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        qApp->setStyleSheet(get_global_qss("light", 10));
        // With UTC as the local zone, the times in cells_data() are shown as they are stored.
        set_time_zone("UTC");
    }
    void init()
    {
        set_clock_for_tests(QDateTime(QDate(2026, 3, 9), QTime(10, 0)));
        db = vnk_test::make_empty_store();
    }
    void cleanup()
    {
        vnk_test::drop_toasts();
        // The check runs on the file while the store still exists, because the path is taken from
        // it; the guard covers an init() that produced no store.
        if (db)
            VNK_VERIFY_STOCK_INVARIANT(db->db_file);
        db.reset();
        set_clock_for_tests({});
        set_time_zone("UTC");
    }

    void cells_data()
    {
        QTest::addColumn<QVariantMap>("move");
        QTest::addColumn<QStringList>("cells");
        const QVariantMap base{{"created_at", "2024-03-05 14:07:33"}, {"move_date", "2024-03-05"}, {"kind", "in"},
                               {"quantity", 5.0}, {"balance_after", 98.0}, {"ref_number", "CG20240305-001"},
                               {"remark", s("采购入库")}};
        // The map is taken by value, so the changes for one row do not leak into `base` or the
        // rows after it.
        auto with = [&](QVariantMap m, const QVariantMap& changes) {
            for (auto it = changes.begin(); it != changes.end(); ++it)
                m.insert(it.key(), it.value());
            return m;
        };
        QTest::newRow("purchase in") << base
                                     << QStringList{"2024-03-05 14:07", s("入库"), "+5", "98", "CG20240305-001", s("采购入库")};
        QTest::newRow("sale out, fraction") << with(base, {{"kind", "out"}, {"quantity", -2.5}, {"balance_after", 12.5}})
                                            << QStringList{"2024-03-05 14:07", s("出库"), "-2.5", "12.5", "CG20240305-001", s("采购入库")};
        // Zero counts as not negative and gets a plus sign. A missing reference becomes a dash,
        // while a missing remark stays empty.
        QTest::newRow("zero, no reference, no remark")
            << with(base, {{"kind", "adjust"}, {"quantity", 0.0}, {"balance_after", 0.0}, {"ref_number", QVariant()},
                           {"remark", QVariant()}})
            << QStringList{"2024-03-05 14:07", s("调整"), "+0", "0", s("—"), ""};
        // The quantity carries a sign in both directions, but the balance shows one just when it
        // is negative: +0.125 beside -1.5.
        QTest::newRow("three decimals") << with(base, {{"kind", "init"}, {"quantity", 0.125}, {"balance_after", -1.5}})
                                        << QStringList{"2024-03-05 14:07", s("期初"), "+0.125", "-1.5", "CG20240305-001", s("采购入库")};
        // A kind without a label of its own is shown as stored, and without a time stamp the cell
        // falls back to the move's date.
        QTest::newRow("unknown kind, no time")
            << with(base, {{"kind", "transfer"}, {"created_at", ""}})
            << QStringList{"2024-03-05", "transfer", "+5", "98", "CG20240305-001", s("采购入库")};
        // With neither a stamp nor a date the first cell is empty, not a dash.
        QTest::newRow("no kind, nothing dated")
            << with(base, {{"kind", QVariant()}, {"created_at", QVariant()}, {"move_date", QVariant()}})
            << QStringList{"", "", "+5", "98", "CG20240305-001", s("采购入库")};
        // Null numbers read as zero, so the row still appears with +0 and 0.
        QTest::newRow("missing numbers") << with(base, {{"quantity", QVariant()}, {"balance_after", QVariant()}})
                                         << QStringList{"2024-03-05 14:07", s("入库"), "+0", "0", "CG20240305-001", s("采购入库")};
    }
    void cells()
    {
        QFETCH(QVariantMap, move);
        QFETCH(QStringList, cells);
        QCOMPARE(stock_moves::_cells(move), cells);
    }

    // The database stamps moves in UTC; a shop in Beijing reads its own clock.
    void local_times_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("UTC") << QByteArray("UTC") << "2024-03-05 14:07:33" << "2024-03-05 14:07";
        // Shanghai is eight hours ahead of UTC, so 14:07 becomes 22:07.
        QTest::newRow("Shanghai") << QByteArray("Asia/Shanghai") << "2024-03-05 14:07:33" << "2024-03-05 22:07";
        // Eight hours after 20:30 on 31 December is 04:30 on 1 January, so day, month and year
        // have to move with the hour.
        QTest::newRow("Shanghai, next day") << QByteArray("Asia/Shanghai") << "2024-12-31 20:30:00" << "2025-01-01 04:30";
        // A text that does not parse as a time is passed through unchanged.
        QTest::newRow("not a time") << QByteArray("Asia/Shanghai") << "2024-03-05 xx" << "2024-03-05 xx";
    }
    void local_times()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        set_time_zone(zone);
        QCOMPARE(stock_moves::_cells({{"created_at", stored}}).first(), shown);
        // and through the dialog, from a move the database stamped itself
        const qint64 id = vnk_test::add_product(*db, s("螺丝"), "", 3);
        // Going from 3 to 4 makes the store write a move with its own stamp. The test cannot know
        // that time beforehand, so it reads the stamp back and works out the expected text from
        // it.
        QVERIFY(db->adjust_product_stock(id, 4));
        const QString utc = db->list_stock_moves(id).first().value("created_at").toString();
        StockMovesDialog d(*db, product(id));
        loaded(d);
        // Parsing yields a local time with the stored digits. The next statement rebuilds it as
        // UTC from the same date and time before converting; without that step the digits would
        // come out unshifted and the zone would go untested.
        const QDateTime expected = QDateTime::fromString(utc, "yyyy-MM-dd HH:mm:ss");
        QCOMPARE(d.table->item(0, 0)->text(),
                 QDateTime(expected.date(), expected.time(), Qt::UTC).toLocalTime().toString("yyyy-MM-dd HH:mm"));
    }

    void rows_and_hints_data()
    {
        QTest::addColumn<int>("moves");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("hint_start");
        QTest::newRow("none") << 0 << 0 << s("这个商品还没有任何库存变动。开单会扣减、采购会增加，手工改库存会记一条「调整」。");
        QTest::newRow("a few") << 3 << 3 << s("共 3 条变动（最新的在最上面）。「结存」是每次变动之后的库存，对着它就能看出哪一笔开始不对。");
        // The cap is 5000 rows: exactly 5000 moves still get the ordinary hint with the full
        // number, and 5001 is the first count that gets the hint about older moves left out.
        QTest::newRow("exactly the cap") << 5000 << 5000 << s("共 5000 条变动");
        QTest::newRow("one more") << 5001 << 5000 << s("变动太多，这里只显示最近 5000 条（更早的仍然在库里");
    }
    void rows_and_hints()
    {
        QFETCH(int, moves);
        QFETCH(int, rows);
        QFETCH(QString, hint_start);
        const qint64 id = product_with_moves(moves);
        StockMovesDialog d(*db, product(id));
        loaded(d);
        QCOMPARE(d.table->rowCount(), rows);
        // The rows give just the beginning of the longer hints, so a prefix is compared.
        QVERIFY2(d.hint->text().startsWith(hint_start), qPrintable(d.hint->text()));
        if (rows > 0) {
            // newest first: the top row is the last move written
            QCOMPARE(d.table->item(0, 3)->text(), QString::number(moves));
            // The bottom row is the oldest move shown. With 5001 moves and 5000 rows its balance
            // is 5001 - 5000 + 1 = 2, so the one left out is the move with balance 1; with 3 moves
            // it is 3 - 3 + 1 = 1.
            QCOMPARE(d.table->item(rows - 1, 3)->text(), QString::number(moves - rows + 1));
        }
    }

    // The moves are read on a worker: the dialog is up at once and says so, then shows them.
    void moves_read_on_a_worker()
    {
        const qint64 id = product_with_moves(40);
        StockMovesDialog d(*db, product(id));
        // These checks come before loaded(), which runs the event loop and lets the moves arrive.
        // The stock is already there because it comes from the product handed to the dialog, not
        // from the ledger.
        QCOMPARE(d.hint->text(), s("正在读取库存流水…"));
        QCOMPARE(d.stock_label->text(), s("当前库存：40 ") + product(id).unit);
        QVERIFY(d.loading());
        loaded(d);
        QCOMPARE(d.table->rowCount(), 40);
        QVERIFY(d.hint->text().startsWith(s("共 40 条变动")));
    }

    void frame()
    {
        // The name holds tags on purpose: the title and heading must show them as characters,
        // which the plain text format checked below ensures for the heading.
        const qint64 id = vnk_test::add_product(*db, s("<b>螺丝</b>"), "", 98);
        StockMovesDialog d(*db, product(id));
        loaded(d);
        QCOMPARE(d.windowTitle(), s("库存流水 - <b>螺丝</b>"));
        QVERIFY(d.isModal());
        QCOMPARE(d.minimumSize(), QSize(760, 520));
        QVERIFY(vnk_test::label_with_text(&d, s("<b>螺丝</b>"))->textFormat() == Qt::PlainText);
        QCOMPARE(d.table->columnCount(), 6);
        QCOMPARE(d.table->horizontalHeaderItem(4)->text(), s("关联单号"));
        QCOMPARE(d.table->editTriggers(), QAbstractItemView::NoEditTriggers);
        // Sorting by a column would break the newest-first order in which the running balance
        // makes sense.
        QVERIFY(!d.table->isSortingEnabled());
        QCOMPARE(d.table->columnWidth(0), 130);
        QCOMPARE(d.adjust_button->toolTip(), s("实物盘出多少就填多少，差额会记一条「调整」流水"));
        auto* close = vnk_test::button_with_text(&d, s("关闭"));
        QVERIFY(close);
        d.show();
        QTest::mouseClick(close, Qt::LeftButton);
        // A dialog's result starts as rejected, so finding it accepted proves that the close
        // button ended it.
        QCOMPARE(d.result(), int(QDialog::Accepted));
    }

    // The open ledger follows the store: another program renaming the product or selling from
    // it renames the heading and moves the stock shown, with the new move listed.
    void follows_another_program()
    {
        const qint64 id = product_with_moves(3);
        StockMovesDialog d(*db, product(id));
        d.show();
        loaded(d);
        QCOMPARE(d.heading->text(), s("螺丝"));
        StoreFollow::shared().start(*db);
        // The follower is shared by the process, so the guard stops it even when a failed check
        // leaves the test early.
        const auto stop = qScopeGuard([] { StoreFollow::shared().stop(); });
        {
            // The second connection stands for the other program. It lives in its own block, so it
            // has committed and is closed before the follower is told to look.
            Connection other = Connection::open(db->db_file);
            // The stock and its move are written together: 3 less 1 gives 2 in both, which keeps
            // the invariant that cleanup() checks.
            other.execute(QStringLiteral("UPDATE products SET name = '不锈钢螺丝', stock = 2 WHERE id = ?"), {id});
            other.execute(QStringLiteral("INSERT INTO stock_moves (product_id, product_name, move_date, kind, quantity, "
                                         "balance_after, ref_type, remark, created_at) VALUES (?, '不锈钢螺丝', "
                                         "'2026-03-09', 'out', -1, 2, 'bill', '', '2026-03-09 09:00:00')"),
                          {id});
            other.commit();
        }
        StoreFollow::shared().look_now();
        // The heading is awaited first, as a sign that the change was noticed; loaded() then waits
        // for the ledger, which is read separately.
        QTRY_COMPARE_WITH_TIMEOUT(d.heading->text(), s("不锈钢螺丝"), 10000);
        loaded(d);
        QCOMPARE(d.windowTitle(), s("库存流水 - 不锈钢螺丝"));
        QCOMPARE(d.stock_label->text(), s("当前库存：2 "));   // stored without a unit
        QCOMPARE(d.table->rowCount(), 4);
        QCOMPARE(d.product().name, s("不锈钢螺丝"));
    }

    void stock_label_data()
    {
        QTest::addColumn<double>("stock");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 98.0 << s("个") << s("当前库存：98 个");
        QTest::newRow("fraction") << 12.5 << s("个") << s("当前库存：12.5 个");
        // Qt's default number format keeps six significant digits and would turn this into 1e+06;
        // the next row would lose its last decimal in the same way.
        QTest::newRow("a million, no exponent") << 1000000.0 << s("个") << s("当前库存：1000000 个");
        QTest::newRow("three decimals") << 1000.125 << s("米") << s("当前库存：1000.125 米");
        // The space before the unit stays when the unit is empty, which is why other tests expect
        // a label that ends in a space.
        QTest::newRow("no unit") << 98.0 << "" << s("当前库存：98 ");
    }
    void stock_label()
    {
        QFETCH(double, stock);
        QFETCH(QString, unit);
        QFETCH(QString, text);
        Product p(Product::Args{.name = s("螺丝"), .unit = unit, .stock = stock});
        StockMovesDialog d(*db, p);   // not stored: no moves, no query
        loaded(d);
        QCOMPARE(d.stock_label->text(), text);
    }

    // The ways an adjustment ends: each says what was asked, what was shown and what was written.
    void adjust_data()
    {
        QTest::addColumn<QVariant>("typed");                   // null: the input is cancelled
        QTest::addColumn<QVariant>("confirmed");               // null: no question expected
        QTest::addColumn<QString>("question");
        QTest::addColumn<QString>("toast");
        QTest::addColumn<double>("stock");                     // afterwards, in the store
        // The count is wrapped as text so that a null variant remains free to mean a cancelled
        // input.
        const auto typed = [](const char* t) { return QVariant(QString::fromLatin1(t)); };
        QTest::newRow("input cancelled") << QVariant() << QVariant() << "" << "" << 98.0;
        QTest::newRow("same count") << typed("98") << QVariant() << "" << s("数量没变，无需调整") << 98.0;
        // At three decimals 98.0004 becomes 98, which equals the stock, so no question is asked
        // and nothing is written.
        QTest::newRow("count that rounds to the stock") << typed("98.0004") << QVariant() << ""
                                                        << s("数量没变，无需调整") << 98.0;
        // A false answer means the question was asked and declined; a null one means it must not
        // come up at all.
        QTest::newRow("question declined") << typed("120") << QVariant(false) << s("把库存从 98 改成 120？") << ""
                                           << 98.0;
        QTest::newRow("adjusted") << typed("120") << QVariant(true) << s("把库存从 98 改成 120？")
                                  << s("库存已调整为 120") << 120.0;
        QTest::newRow("three decimals kept") << typed("1000.125") << QVariant(true) << s("把库存从 98 改成 1000.125？")
                                             << s("库存已调整为 1000.125") << 1000.125;
        QTest::newRow("negative count") << typed("-3") << QVariant(true) << s("把库存从 98 改成 -3？")
                                        << s("库存已调整为 -3") << -3.0;
    }
    void adjust()
    {
        QFETCH(QVariant, typed);
        QFETCH(QVariant, confirmed);
        QFETCH(QString, question);
        QFETCH(QString, toast);
        QFETCH(double, stock);
        const qint64 id = vnk_test::add_product(*db, s("螺丝"), "M6", 98);
        ScriptedPrompt prompt;
        // An answer is queued just for the rows that expect a question, so one that comes up
        // elsewhere is caught by the checks on `unexpected` and on the number asked.
        if (confirmed.isValid())
            prompt.answer(confirmed);
        StockMovesDialog d(*db, product(id));
        loaded(d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The reply is set up first because the click opens the box and the checks below rely on
        // the exchange being over when it returns.
        answer_input(typed);
        QTest::mouseClick(d.adjust_button, Qt::LeftButton);
        // An accepted adjustment makes the dialog read its ledger again, so the table is compared
        // after that reading has ended.
        loaded(d);

        QCOMPARE(prompt.unexpected, 0);
        QCOMPARE(prompt.asked().size(), confirmed.isValid() ? 1 : 0);
        if (confirmed.isValid()) {
            QCOMPARE(prompt.asked()[0].title, s("调整库存"));
            QVERIFY2(prompt.asked()[0].text.startsWith(question), qPrintable(prompt.asked()[0].text));
            QVERIFY(prompt.asked()[0].text.contains(s("会记一条「调整」流水，备注写「手工盘点调整」。")));
            QCOMPARE(prompt.asked()[0].buttons.first(), s("调整"));
        }
        QCOMPARE(vnk_test::toast_texts(), toast.isEmpty() ? QStringList() : QStringList{toast});
        QCOMPARE(vnk_test::stock_of(*db, id), stock);
        // The opening stock of 98 was not written as a move, so a table without rows means that
        // nothing was adjusted.
        const bool moved = stock != 98.0;
        QCOMPARE(d.table->rowCount(), moved ? 1 : 0);
        QCOMPARE(d.product().stock, stock);
        if (moved) {
            // The time cell is left out because it depends on when the move was stamped. For a
            // count of 120 the rest is the adjustment label, +22, 120, a dash and the remark.
            QCOMPARE(row_texts(d.table, 0).mid(1),
                     (QStringList{s("调整"), stock::signed_qty_text(stock - 98), qty_text(stock), s("—"), s("手工盘点调整")}));
            QCOMPARE(d.stock_label->text(), s("当前库存：") + qty_text(stock) + " ");
            QVERIFY(d.hint->text().startsWith(s("共 1 条变动")));
        }
    }

    // The count is asked in the program's quantity box: its heading, the product, the stock as a
    // quantity text, the house's buttons without the platform's pictures.
    void count_box()
    {
        const qint64 id = vnk_test::add_product(*db, s("螺丝"), "M6", 98.5);
        StockMovesDialog d(*db, product(id));
        loaded(d);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        // The checks sit in a handler that might not run at all; the flag turns a box that did not
        // appear into a failure.
        bool checked = false;
        vnk_test::on_dialog<QDialog>([&](QDialog* shown) {
            auto* box = qobject_cast<AmountDialog*>(shown);
            if (!box) {
                shown->reject();
                QFAIL(qPrintable(QStringLiteral("another box: ") + shown->metaObject()->className()));
            }
            checked = true;
            QVERIFY(vnk_test::label_with_text(box, s("调整库存")));
            QCOMPARE(box->label->text(), s("螺丝\n请输入实际盘点数量："));
            // The box opens on the present stock, so confirming it untouched would change nothing.
            QCOMPARE(box->amount_spin->text(), s("98.5"));
            // The cast shows that the field is the program's quantity box and not some other spin
            // box.
            QVERIFY(qobject_cast<QuantitySpinBox*>(box->amount_spin));
            for (QPushButton* b : {box->ok_button, box->cancel_button})
                QVERIFY(b->icon().isNull());
            QVERIFY(box->limit_hint->isHidden());
            QTest::mouseClick(box->cancel_button, Qt::LeftButton);
        });
        QTest::mouseClick(d.adjust_button, Qt::LeftButton);
        QVERIFY(checked);
        QCOMPARE(vnk_test::stock_of(*db, id), 98.5);
    }

    // A count the store does not take is told over the count box, which stays open with the
    // count typed: a write refused while a restore is still to be settled, a failure of the disk,
    // the database held. Nothing is written and the ledger stays as it was.
    void adjust_not_taken_keeps_the_count_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("icon");
        // A refusal that waits on the user is shown as a warning, while the two database failures
        // are shown as critical.
        QTest::newRow("restore still to settle") << "blocked" << s("库存没能调整：\n上次的恢复还没处理完") << "warning";
        QTest::newRow("disk failure") << "trigger" << s("库存没能调整：\n数据库读写失败（详见日志）") << "critical";
        QTest::newRow("database held by another program")
            << "held" << s("库存没能调整：\n数据库正被其他程序占用，请稍后再试") << "critical";
    }
    void adjust_not_taken_keeps_the_count()
    {
        QFETCH(QString, fault);
        QFETCH(QString, text);
        QFETCH(QString, icon);
        const qint64 id = vnk_test::add_product(*db, s("螺丝"), "", 98);
        ScriptedPrompt prompt;
        prompt.answer(true);   // "把库存从 98 改成 120.5？"
        vnk_test::LogCapture log;
        StockMovesDialog d(*db, product(id));
        loaded(d);
        // The faults are set up after the ledger has loaded, so they hit the adjustment and not
        // the first reading.
        if (fault == "trigger")
            vnk_test::run_sql(db->db_file, "CREATE TRIGGER refuse BEFORE INSERT ON stock_moves "
                                           "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
        else if (fault == "blocked")
            set_store_write_block(db->base_dir, s("上次的恢复还没处理完"));
        // The block is set by folder, outside the store object, so it is lifted on leaving the
        // test even when a check fails. For the other two faults this clears nothing.
        const auto unblocked = qScopeGuard([&] { set_store_write_block(db->base_dir, {}); });
        // Another program keeping the database: the write waits its busy time off the window's
        // thread, behind a box.
        vnk_test::StatementLog statements;
        // An optional lets the hold begin for one fault alone and end in mid-test, before the
        // moves are counted below.
        std::optional<vnk_test::HeldDatabase> held;
        if (fault == "held")
            held.emplace(db->db_file);
        // Clearing the log drops the statements of the set-up, so the check below judges the
        // adjustment by itself.
        statements.clear();
        d.show();
        auto kept = std::make_shared<std::optional<QString>>();
        answer_input(QString("120.5"), {}, kept);
        QTest::mouseClick(d.adjust_button, Qt::LeftButton);
        // A statement on the window's thread would freeze the program for as long as the other one
        // keeps the database.
        QVERIFY2(statements.gui_thread_statements().isEmpty(), qPrintable(statements.gui_thread_statements().join('\n')));
        if (held)
            QCOMPARE(prompt.waits, 1);
        held.reset();
        // The box stayed open and still shows 120.5, so the user can try again without typing the
        // count anew.
        QCOMPARE(*kept, std::optional<QString>(s("120.5")));
        // The first entry is the confirmation and the second the message about the failure.
        QCOMPARE(prompt.asked().size(), 2);
        QCOMPARE(prompt.asked()[1].kind, QString("message"));
        QCOMPARE(prompt.asked()[1].title, s("调整失败"));
        QVERIFY2(prompt.asked()[1].text.startsWith(text), qPrintable(prompt.asked()[1].text));
        QCOMPARE(prompt.asked()[1].icon, icon == "warning" ? Prompt::Icon::Warning : Prompt::Icon::Critical);
        QVERIFY(vnk_test::toast_texts().isEmpty());
        // The message stays general, while the database's own words go to the log.
        if (fault == "trigger")
            QVERIFY(log.has(QtWarningMsg, "disk trouble"));
        QCOMPARE(vnk_test::count_of(*db, "SELECT COUNT(*) FROM stock_moves"), 0);
        QCOMPARE(d.table->rowCount(), 0);
        QCOMPARE(d.product().stock, 98.0);
        QVERIFY(d.isVisible());
    }

    // A product deleted elsewhere before the count is taken: the store writes nothing, the count
    // box closes and the toast says so; the ledger, its stock and its record stay as they were.
    void adjust_of_a_product_deleted_meanwhile()
    {
        const qint64 id = vnk_test::add_product(*db, s("螺丝"), "", 98);
        ScriptedPrompt prompt;
        prompt.answer(true);   // "把库存从 98 改成 120.5？"
        StockMovesDialog d(*db, product(id));
        loaded(d);
        // The product goes after the dialog has taken its copy, so the dialog still offers an
        // adjustment for a row that no longer exists.
        db->delete_products({id});
        d.show();
        auto kept = std::make_shared<std::optional<QString>>();
        answer_input(QString("120.5"), {}, kept);
        QTest::mouseClick(d.adjust_button, Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);   // the confirmation only: no box
        QCOMPARE(vnk_test::toast_texts(), QStringList{s("调整失败：商品可能已被删除")});
        QCOMPARE(vnk_test::count_of(*db, "SELECT COUNT(*) FROM stock_moves"), 0);
        QCOMPARE(d.product().stock, 98.0);
        QVERIFY(d.isVisible());
        // No box may remain on top of the ledger; the ledger itself may be the active modal
        // window.
        QVERIFY(!QApplication::activeModalWidget() || QApplication::activeModalWidget() == &d);
    }

    // Ids come again after a restore: a snapshot without this product put back while the count is
    // confirmed, and another program adding a product, puts that one under the id. Its stock and
    // ledger stay as they are; the count box closes and the toast says this product is gone.
    void adjust_of_a_product_replaced_under_its_id()
    {
        const qint64 id = vnk_test::add_product(*db, s("螺丝"), "LS-1", 98);
        ScriptedPrompt prompt;
        prompt.answer(true);   // "把库存从 98 改成 120.5？"
        // This runs while the confirmation is being answered, after the dialog has taken its
        // product and before the write. The id stays the same but name, model and stock differ, so
        // a write that went by the id alone would set the new product to 120.5.
        prompt.before_answer = [&](const ScriptedPrompt::Asked&) {
            vnk_test::run_sql(db->db_file, QString::fromUtf8("DELETE FROM products WHERE id = %1; "
                                                             "INSERT INTO products (id, name, model, unit, price, stock) "
                                                             "VALUES (%1, '水管', 'SG-20', '根', '5.00', 7)")
                                               .arg(id));
        };
        StockMovesDialog d(*db, product(id));
        loaded(d);
        d.show();
        auto kept = std::make_shared<std::optional<QString>>();
        answer_input(QString("120.5"), {}, kept);
        QTest::mouseClick(d.adjust_button, Qt::LeftButton);
        QCOMPARE(prompt.asked().size(), 1);
        QCOMPARE(vnk_test::toast_texts(), QStringList{s("调整失败：商品可能已被删除")});
        QCOMPARE(vnk_test::count_of(*db, "SELECT COUNT(*) FROM stock_moves"), 0);
        // The product now under the id keeps its 7, while the dialog still holds the 98 it was
        // opened with.
        QCOMPARE(vnk_test::stock_of(*db, id), 7.0);
        QCOMPARE(d.product().stock, 98.0);
        QVERIFY(d.isVisible());
    }

    // Once the store takes writes again, the count typed in the box that stayed open is taken.
    void adjust_taken_once_the_store_writes_again()
    {
        const qint64 id = vnk_test::add_product(*db, s("螺丝"), "", 98);
        // The block is in place before the dialog opens; it stops writes, and the ledger can still
        // be read.
        set_store_write_block(db->base_dir, s("上次的恢复还没处理完"));
        const auto unblocked = qScopeGuard([&] { set_store_write_block(db->base_dir, {}); });
        ScriptedPrompt prompt;
        // Two answers are queued because pressing the button again asks for confirmation again.
        prompt.answer(true);
        prompt.answer(true);
        vnk_test::LogCapture log;
        StockMovesDialog d(*db, product(id));
        loaded(d);
        d.show();
        bool second_taken = false;
        vnk_test::on_dialog<AmountDialog>([&](AmountDialog* box) {
            vnk_test::retype(box->amount_spin, QStringLiteral("120.5"));
            QTest::mouseClick(box->ok_button, Qt::LeftButton);
            // The first attempt was refused, so the box must still be there for the second.
            QVERIFY(box->isVisible());
            set_store_write_block(db->base_dir, {});
            QTest::mouseClick(box->ok_button, Qt::LeftButton);   // the same count, unchanged
            // The outcome is noted before a box that is still open gets closed, since afterwards
            // both cases would look alike. Closing it lets the click that opened it return.
            second_taken = !box->isVisible();
            if (box->isVisible())
                box->reject();
        });
        QTest::mouseClick(d.adjust_button, Qt::LeftButton);
        QVERIFY(second_taken);
        QCOMPARE(vnk_test::stock_of(*db, id), 120.5);
        QVERIFY(QTest::qWaitFor([&] { return d.table->rowCount() == 1; }));   // the ledger read again
        // A single toast shows that the refused first attempt left none of its own.
        QCOMPARE(vnk_test::toast_texts(), QStringList{s("库存已调整为 120.5")});
    }

    void unreadable_ledger()
    {
        const qint64 id = vnk_test::add_product(*db, s("螺丝"), "", 98);
        // The product is read before the table is renamed, so the failure concerns the dialog's
        // reading of the ledger alone.
        const Product p = product(id);
        vnk_test::run_sql(db->db_file, "ALTER TABLE stock_moves RENAME TO old_moves;");
        vnk_test::LogCapture log;
        StockMovesDialog d(*db, p);
        loaded(d);
        QCOMPARE(d.table->rowCount(), 0);
        QVERIFY2(d.hint->text().startsWith(s("库存流水没能读出来：")), qPrintable(d.hint->text()));
        QVERIFY(log.has(QtWarningMsg, "stock_moves"));
        // The table gets its name back because cleanup() goes on to check the stock against the
        // moves.
        vnk_test::run_sql(db->db_file, "ALTER TABLE old_moves RENAME TO stock_moves;");
    }

    void gallery_data() { vnk_test::theme_rows(); }
    void gallery()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        // The name returned must be the one asked for, so a fallback to another theme cannot pass
        // unnoticed.
        QCOMPARE(themes.apply_theme(theme), theme);
        // The theme applies to the whole application, so it is set back to light however the test
        // ends.
        const auto back = qScopeGuard([&] { themes.apply_theme("light"); });
        const qint64 id = product_with_moves(40);
        StockMovesDialog d(*db, product(id));
        loaded(d);
        // Both ends are drawn: the smallest size allowed, where texts are most likely to be cut,
        // and a large window. The width goes into the picture's name, so the two do not overwrite
        // each other.
        for (const QSize size : {d.minimumSize(), QSize(1400, 900)}) {
            d.resize(size);
            QVERIFY(vnk_test::save_gallery(&d, QString("stock-moves-%1-%2").arg(theme).arg(size.width())));
            QVERIFY2(vnk_test::cut_off_texts(&d).isEmpty(), qPrintable(vnk_test::cut_off_texts(&d).join(", ")));
        }
        // the times are never cut off, whatever the interface font
        QVERIFY(d.table->columnWidth(0) > d.table->fontMetrics().horizontalAdvance(d.table->item(0, 0)->text()));
    }
};

VNK_WIDGET_TEST_MAIN(TestStockMovesDialog)
#include "tst_stock_moves_dialog.moc"
