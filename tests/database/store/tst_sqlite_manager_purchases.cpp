// Purchase orders in the store: numbers, saving with stock, saving again, deletion, reading
// back, the settlement amount and payments, and the figures of a period.
#include <QtTest>
#include <atomic>
#include <limits>
#include <thread>

#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/hostile_texts.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

using namespace vnk_test;

namespace {

// Reads the row with SQL on the database file, so a check does not depend on the store's own
// readers. An id with no row gives an empty map, whose fields read as null, 0 or an empty string;
// a null check alone therefore does not prove that the order exists.
QVariantMap order_row(const SQLiteManager& db, qint64 id)
{
    return query_rows(db.db_file, "SELECT * FROM purchases WHERE id = ?", {id}).value(0);
}

}  // namespace

// QtTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. The counts, stock figures and automatic numbers expected below hold only
// if a test starts with no orders of its predecessors, so a test must set up all it needs itself.
class TestSqliteManagerPurchases : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;

    // Saves an order built from the arguments and returns its id. A null total means no amount has
    // been entered, and an empty number lets the store pick one during the save. The Purchase is
    // local, so a test that needs the number or id written back, or wants to save the same order
    // again, builds its own.
    qint64 save(const QString& date, const QList<PurchaseItem>& items, const QVariant& total = {},
                const QString& number = {})
    {
        Purchase p = purchase(date, items, total, number);
        return db->create_purchase(p);
    }

private slots:
    // QtTest calls init before each test and before each data row, and cleanup after it, also when
    // the test has failed, so the rows of one table do not see each other's orders.
    void init() { db = begin_trade_test(); }
    void cleanup() { end_trade_test(db); }

    // Whatever road an order comes by, its number and supplier name are stored in the one form
    // documents print and the history searches.
    void hostile_numbers_and_suppliers_data() { hostile_text_rows(QStringLiteral("CG20261020-007")); }
    void hostile_numbers_and_suppliers()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Purchase p = purchase("2026-10-20", {purchase_line("货", 1)}, {}, typed);
        p.supplier_name = typed;
        const qint64 id = db->create_purchase(p);
        // create_purchase writes the cleaned number back into the caller's order, so what the
        // caller shows afterwards is what the table holds.
        QCOMPARE(p.number, stored);
        QCOMPARE(order_row(*db, id)["number"].toString(), stored);
        QCOMPARE(order_row(*db, id)["supplier_name"].toString(), stored);
        // The two empty dates leave the period open and the third argument is the search text.
        // This has to run before the second order is saved, because that one carries the same
        // supplier name and would be found as well.
        QCOMPARE(db->load_purchases({}, {}, stored).size(), 1);
        // A supplier row's own name, stored by an older release, is snapshotted clean as well.
        const qint64 sup = add_supplier(*db, "临时");
        // The name is set by SQL after the supplier was added, so it reaches the table exactly as
        // typed and only the saving of the order can clean it.
        db->with_conn([&](Connection& c) {
            c.execute(QStringLiteral("UPDATE suppliers SET name = ? WHERE id = ?"), {typed, sup});
        });
        // Only the supplier's id is set here, so the name stored with the order must come from the
        // supplier's row.
        Purchase q = purchase("2026-10-20", {purchase_line("货", 1)});
        q.supplier_id = sup;
        QCOMPARE(order_row(*db, db->create_purchase(q))["supplier_name"].toString(), stored);
    }

    // 40 characters after cleaning are stored; 41 are refused before anything is written.
    void a_number_too_long_is_refused()
    {
        const qint64 bolt = add_product(*db, "螺栓", "M8", 4);
        const QString forty = QString(40, QLatin1Char('9'));
        // The direction mark in front and the space behind are removed before the length is
        // counted: 42 characters are typed, 40 remain, and the order is accepted. Its one bolt
        // raises the stock from 4 to 5.
        QCOMPARE(order_row(*db, save("2026-10-20", {purchase_line("螺栓", 1, bolt)}, {},
                                     QStringLiteral("\u202E") + forty + QStringLiteral(" ")))["number"]
                     .toString(),
                 forty);
        Purchase longer = purchase("2026-10-20", {purchase_line("螺栓", 1, bolt)}, {}, QString(300, QLatin1Char('9')));
        // The exception is caught by hand because the text shown to the user is compared too;
        // QFAIL ends the test if nothing is thrown.
        try {
            db->create_purchase(longer);
            QFAIL("a number of 300 characters was stored");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QStringLiteral("单号太长了：最多 40 个字，请改短后再保存"));
        }
        // The one order and the stock of 5 both belong to the accepted save. Had the refused one
        // been partly written, there would be a second order or a stock of 6.
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM purchases"), 1);
        QCOMPARE(stock_of(*db, bolt), 5.0);
    }

    void new_order_posts_its_catalogue_lines()
    {
        const qint64 bolt = add_product(*db, "螺栓", "M8", 4);
        const qint64 nut = add_product(*db, "螺母", "N8", 1);
        const qint64 sup = add_supplier(*db, "宏达五金");
        // The three lines cover the three cases of posting: a catalogue product with a quantity, a
        // free line without a product, and a catalogue product with quantity 0. Only the first may
        // move stock.
        Purchase p = purchase("2026-10-20",
                              {purchase_line("螺栓", 3, bolt), purchase_line("临时 配件", 2), purchase_line("螺母", 0, nut)},
                              {}, "CG20261020-001");
        p.items[2].quantity = 0;   // the record itself reads 0 as 1; older rows may hold it
        // The id and the name disagree on purpose: when the supplier's row exists, its name wins
        // over the one the order brings.
        p.supplier_id = sup;
        p.supplier_name = "旧名字";
        const qint64 id = db->create_purchase(p);
        QCOMPARE(p.id, std::optional<qint64>(id));
        const auto row = order_row(*db, id);
        QCOMPARE(row["supplier_name"].toString(), QString("宏达五金"));   // the supplier's current name
        QVERIFY(row["total_amount"].isNull());
        QCOMPARE(row["status"].toString(), QString("待结算"));
        const auto lines = query_rows(db->db_file, "SELECT * FROM purchase_items WHERE purchase_id = ? ORDER BY line_no",
                                      {id});
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0]["line_no"].toInt(), 1);
        QVERIFY(lines[1]["product_id"].isNull());
        // The key is the product name without its inner space, so spellings that differ only in
        // spacing share one key.
        QCOMPARE(lines[1]["product_key"].toString(), QString("临时配件"));
        QCOMPARE(lines[2]["quantity"].toDouble(), 0.0);   // stored, moves nothing
        // 4 in stock plus 3 bought is 7, while the nut stays at 1 because its line has quantity 0.
        QCOMPARE(stock_of(*db, bolt), 7.0);
        QCOMPARE(stock_of(*db, nut), 1.0);
        // One move for three lines: neither the free line nor the zero line leaves an entry in the
        // ledger. The move carries the order's type, id, number and date, which tie it back to the
        // order.
        const auto moves = db->list_stock_moves();
        QCOMPARE(moves.size(), 1);
        QCOMPARE(moves[0]["kind"].toString(), QString("in"));
        QCOMPARE(moves[0]["quantity"].toDouble(), 3.0);
        QCOMPARE(moves[0]["ref_type"].toString(), QString("purchase"));
        QCOMPARE(moves[0]["ref_id"].toLongLong(), id);
        QCOMPARE(moves[0]["ref_number"].toString(), QString("CG20261020-001"));
        QCOMPARE(moves[0]["remark"].toString(), QString("采购入库"));
        QCOMPARE(moves[0]["move_date"].toString(), QString("2026-10-20"));
    }

    // A new order's line posts into the product its id names only while that is the product the
    // line was made for: the same name, or the same code, or a name the product's stock was moved
    // under before (renamed and recoded since). Otherwise the order is refused and nothing moves.
    void a_line_posts_only_into_its_own_product_data()
    {
        // The first two columns are what the product is called when the order is saved; the line
        // itself always says 螺栓 and M8. A row posts if either still matches, or if an earlier
        // purchase has left a move under the old name. The last two rows differ only in that
        // earlier purchase.
        QTest::addColumn<QString>("name_now");
        QTest::addColumn<QString>("code_now");
        QTest::addColumn<bool>("bought_before");
        QTest::addColumn<bool>("posts");
        QTest::newRow("as it was") << "螺栓" << "M8" << false << true;
        QTest::newRow("renamed") << "六角螺栓" << "M8" << false << true;
        QTest::newRow("recoded") << "螺栓" << "M8-A" << false << true;
        QTest::newRow("renamed and recoded, bought before") << "六角螺栓" << "M8-A" << true << true;
        QTest::newRow("another product under its id") << "六角螺栓" << "M8-A" << false << false;
    }
    void a_line_posts_only_into_its_own_product()
    {
        QFETCH(QString, name_now);
        QFETCH(QString, code_now);
        QFETCH(bool, bought_before);
        QFETCH(bool, posts);
        const qint64 bolt = add_product(*db, "螺栓", "M8", 4);
        // The earlier order puts 1 into stock and writes a move for the product while it is still
        // called 螺栓. That move is what later proves the renamed and recoded product to be the same
        // one.
        if (bought_before)
            save("2026-10-19", {purchase_line("螺栓", 1, bolt)});
        // The product is changed by SQL under an unchanged id, which is also how another product
        // sitting under that id would look to the line.
        run_sql(db->db_file, QStringLiteral("UPDATE products SET name = '%1', model = '%2' WHERE id = %3")
                                 .arg(name_now, code_now)
                                 .arg(bolt));
        PurchaseItem line = purchase_line("螺栓", 3, bolt);
        line.model = QStringLiteral("M8");
        Purchase p = purchase("2026-10-20", {purchase_line("临时配件", 2), line});
        // Taken after the optional earlier purchase: 5 with it and 4 without, so a posted line
        // ends at 8 or 7.
        const double before = stock_of(*db, bolt);
        if (posts) {
            db->create_purchase(p);
            QCOMPARE(stock_of(*db, bolt), before + 3);
        } else {
            try {
                db->create_purchase(p);
                QFAIL("a line of another product was posted");
            } catch (const UserError& e) {
                QVERIFY2(e.message().startsWith(QStringLiteral("第 2 行「螺栓」的商品已不在商品档案里")), qPrintable(e.message()));
            }
            QCOMPARE(stock_of(*db, bolt), before);
            QCOMPARE(query_value(db->db_file, "SELECT COUNT(*) FROM purchases").toInt(), 0);
        }
    }

    void supplier_without_row_keeps_the_name()
    {
        Purchase p = purchase("2026-10-20", {purchase_line("货", 1)});
        // No supplier has this id. The order is still saved, keeping both the id and the name it
        // was given, so a supplier's missing row does not block a purchase.
        p.supplier_id = 404;
        p.supplier_name = "散户供应商";
        const qint64 id = db->create_purchase(p);
        QCOMPARE(order_row(*db, id)["supplier_name"].toString(), QString("散户供应商"));
        QCOMPARE(order_row(*db, id)["supplier_id"].toLongLong(), 404);
        QCOMPARE(p.number, QString("CG20261020-001"));   // numbered in the save
    }

    void a_stored_number_fails_and_leaves_no_trace()
    {
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0);
        save("2026-10-20", {purchase_line("螺栓", 2, bolt)}, {}, "CG20261020-001");
        Purchase again = purchase("2026-10-20", {purchase_line("螺栓", 5, bolt)}, {}, "CG20261020-001");
        QVERIFY_THROWS_EXCEPTION(SqlError, db->create_purchase(again));
        // The id must stay unset after a failed save. create_purchase treats an order with an id
        // as one to be saved again, so an id left behind would send the next attempt after an
        // order that does not exist.
        QVERIFY(!again.id);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM purchases"), 1);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM purchase_items"), 1);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM stock_moves"), 1);
        // Only the first order's 2 are in stock; with the 5 of the failed save it would be 7.
        QCOMPARE(stock_of(*db, bolt), 2.0);
    }

    // An order's number stays its own: after the order was deleted, in another case or with other
    // leading zeros; an order saved again keeps its number but cannot take another order's.
    void numbers_given_stay_used_data()
    {
        // The column next is the number the store proposes after the two orders. It is 003 in
        // every row: deleting 002 does not free it, and typed spellings such as -2 or -0002 count
        // as the same number.
        QTest::addColumn<bool>("delete_it");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("next");
        QTest::newRow("deleted") << true << "CG20261020-002" << "CG20261020-003";
        QTest::newRow("deleted, lower case") << true << "cg20261020-002" << "CG20261020-003";
        QTest::newRow("kept, a fourth digit") << false << "CG20261020-0002" << "CG20261020-003";
        QTest::newRow("kept, no padding") << false << "CG20261020-2" << "CG20261020-003";
    }
    void numbers_given_stay_used()
    {
        QFETCH(bool, delete_it);
        QFETCH(QString, typed);
        QFETCH(QString, next);
        save("2026-10-20", {purchase_line("货", 1)}, {}, "CG20261020-001");
        const qint64 second = save("2026-10-20", {purchase_line("货", 1)}, {}, "CG20261020-002");
        if (delete_it)
            QVERIFY(db->delete_purchase(second));
        // With the second order deleted, the highest number left in the table is 001, yet the
        // proposal is 003. The numbers given out are thus remembered apart from the rows of the
        // orders.
        QCOMPARE(db->next_purchase_number("2026-10-20"), next);
        QVERIFY(db->document_number_used(DocumentKind::Purchase, typed));
        Purchase again = purchase("2026-10-20", {purchase_line("货", 1)}, {}, typed);
        QVERIFY_THROWS_EXCEPTION(NumberTaken, db->create_purchase(again));
        QVERIFY(!again.id);
        // The first order saved again under the second's number is refused; under its own in
        // another spelling it is stored.
        Purchase first = purchase("2026-10-20", {purchase_line("货", 1)}, {}, typed);
        // Giving the order the id of the stored 001 turns the save into one that replaces that
        // order, so its own number has to be exempt from the check while the second order's is
        // not.
        first.id = query_value(db->db_file, "SELECT id FROM purchases WHERE number = 'CG20261020-001'").toLongLong();
        QVERIFY_THROWS_EXCEPTION(NumberTaken, db->create_purchase(first));
        // Another case and one zero less still mean 001, the order's own number. It is stored just
        // as typed and not changed back to the earlier spelling.
        first.number = QStringLiteral("cg20261020-01");
        db->create_purchase(first);
        QCOMPARE(order_row(*db, *first.id)["number"].toString(), QString("cg20261020-01"));
    }

    void concurrent_saves_never_share_a_number()
    {
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0);
        // An exception that leaves a thread's function ends the whole program, so the workers
        // count failures in an atomic and the comparisons wait until all threads are joined.
        std::atomic<int> failures{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < 6; ++i) {
                    try {
                        // No number is given, so each save has to pick one itself. If picking and
                        // storing could be interleaved with another thread's save, two orders
                        // would get the same number and one save would fail or store a duplicate.
                        Purchase p = purchase("2026-10-20", {purchase_line("螺栓", 1, bolt)});
                        db->create_purchase(p);
                    } catch (...) {
                        ++failures;
                    }
                }
            });
        for (auto& w : workers)
            w.join();
        QCOMPARE(failures.load(), 0);
        // 4 threads with 6 saves each make 24 orders. 24 distinct numbers with 024 as the highest
        // mean no duplicate and no gap. MAX compares text here, which gives the right order
        // because the numbers are padded to the same length. The stock of 24 shows that no
        // increase was lost.
        QCOMPARE(count_of(*db, "SELECT COUNT(DISTINCT number) FROM purchases"), 24);
        QCOMPARE(query_value(db->db_file, "SELECT MAX(number) FROM purchases").toString(), QString("CG20261020-024"));
        QCOMPARE(stock_of(*db, bolt), 24.0);
    }

    void saving_again_replaces_lines_and_leaves_stock()
    {
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0);
        const qint64 nut = add_product(*db, "螺母", "N8", 0);
        Purchase p = purchase("2026-10-20", {purchase_line("螺栓", 10, bolt), purchase_line("临时", 1)});
        const qint64 id = db->create_purchase(p);
        // Counted between the two saves, so the comparison at the end shows that saving again adds
        // no move.
        const qint64 moves = count_of(*db, "SELECT COUNT(*) FROM stock_moves");
        // The first save left the id in p, so this one replaces the stored order. The lines are
        // exchanged as a whole and numbered again from 1, but stock is posted only by the first
        // save: the bolts stay at 10 although the order now says 3, and the nuts stay at 0
        // although it says 4.
        p.items = {purchase_line("螺母", 4, nut), purchase_line("螺栓", 3, bolt)};
        p.remark = "改过数量";
        p.total_amount = 500.0;
        // With an amount and no paid figure, the order counts as paid in full, hence the status
        // 已付清 below. An order that is still owed must say 0 explicitly.
        p.paid.reset();
        QCOMPARE(db->create_purchase(p), id);
        const auto lines = query_rows(db->db_file, "SELECT * FROM purchase_items WHERE purchase_id = ? ORDER BY line_no",
                                      {id});
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0]["product_name"].toString(), QString("螺母"));
        QCOMPARE(lines[0]["line_no"].toInt(), 1);
        QCOMPARE(lines[1]["line_no"].toInt(), 2);
        QCOMPARE(order_row(*db, id)["remark"].toString(), QString("改过数量"));
        QCOMPARE(order_row(*db, id)["status"].toString(), QString("已付清"));
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM stock_moves"), moves);
        QCOMPARE(stock_of(*db, bolt), 10.0);
        QCOMPARE(stock_of(*db, nut), 0.0);
    }

    void save_again_then_delete_leaves_no_phantom_stock()
    {
        // Stock and ledger end where they started, whatever the second save changed: the
        // deletion takes out what the order's moves put in, per product.
        const qint64 bolt = add_product(*db, "螺栓", "M8", 2);
        const qint64 nut = add_product(*db, "螺母", "N8", 7);
        Purchase p = purchase("2026-10-20", {purchase_line("螺栓", 10, bolt), purchase_line("临时", 1)});
        const qint64 id = db->create_purchase(p);
        p.items = {purchase_line("螺栓", 3, bolt), purchase_line("螺母", 5, nut)};   // nut linked only now
        db->create_purchase(p);
        // The bolts went from 2 to 12 with the first save, and the deletion takes out those 10,
        // not the 3 now on the line. Going by the lines would leave 9 bolts, and would take 5 nuts
        // that never came in.
        QVERIFY(db->delete_purchase(id));
        QCOMPARE(stock_of(*db, bolt), 2.0);
        QCOMPARE(stock_of(*db, nut), 7.0);
        // The order's +10 and the deletion's -10 cancel out. The nut has no move at all, because
        // it was only added by the second save.
        QCOMPARE(query_value(db->db_file, "SELECT SUM(quantity) FROM stock_moves WHERE product_id = ?", {bolt}).toDouble(),
                 0.0);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM stock_moves WHERE product_id = ?", {nut}), 0);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM purchase_items"), 0);
    }

    void delete_takes_the_goods_out_again()
    {
        const qint64 a = add_product(*db, "螺栓", "M8", 0);
        const qint64 b = add_product(*db, "螺母", "N8", 0);
        const qint64 id = save("2026-10-20", {purchase_line("螺栓", 5, a), purchase_line("螺母", 2, b),
                                              purchase_line("临时", 9)}, {}, "CG20261020-003");
        QVERIFY(db->delete_purchase(id));
        const auto moves = db->list_stock_moves();
        // Two moves in and two out; the free line has neither. The original moves stay in the
        // ledger, and the deletion adds opposite ones.
        QCOMPARE(moves.size(), 4);
        // The newest moves come first, so the first two are those of the deletion. Outgoing
        // quantities are negative, -5 and -2, and their sum is compared so that the order between
        // the two does not matter.
        QCOMPARE(moves[0]["quantity"].toDouble() + moves[1]["quantity"].toDouble(), -7.0);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(moves[i]["kind"].toString(), QString("out"));
            QCOMPARE(moves[i]["remark"].toString(), QString("删除采购单冲回"));
            QCOMPARE(moves[i]["ref_number"].toString(), QString("CG20261020-003"));
        }
        QCOMPARE(stock_of(*db, a), 0.0);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM purchases"), 0);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM purchase_items"), 0);
        // Deleting again returns false and must not take the goods out a second time, so the
        // ledger stays at four moves.
        QVERIFY(!db->delete_purchase(id));
        QCOMPARE(db->list_stock_moves().size(), 4);
    }

    void saving_an_order_that_is_gone_writes_nothing()
    {
        Purchase p = purchase("2026-10-20", {purchase_line("货", 1)});
        // A set id means saving an existing order again. With no such row the save is refused
        // instead of inserting a new order, and no lines may be left behind that belong to
        // nothing.
        p.id = 404;
        p.number = "CG20261020-404";
        QVERIFY_THROWS_EXCEPTION(UserError, db->create_purchase(p));
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM purchase_items"), 0);
        QCOMPARE(count_of(*db, "SELECT COUNT(*) FROM purchases"), 0);
    }

    void reading_back()
    {
        const qint64 a = save("2026-10-01", {purchase_line("螺栓", 5)}, {}, "CG20261001-001");
        const qint64 b = save("2026-10-20", {purchase_line("螺母", 1), purchase_line("垫片", 2)}, 300, "CG20261020-001");
        // An order without lines, needed for the check of the items map at the end.
        const qint64 c = save("2026-10-20", {}, {}, "CG20261020-002");
        Purchase d = purchase("2026-10-31", {purchase_line("扳手", 1)}, {}, "CG20261031-001");
        d.remark = "ABC急件";
        db->create_purchase(d);
        const auto numbers = [](const QList<QVariantMap>& rows) {
            QStringList out;
            for (const auto& r : rows)
                out << r["number"].toString();
            return out;
        };
        // Sorted by date, latest first; within 20 October the order saved later comes first.
        QCOMPARE(numbers(db->load_purchases()),
                 (QStringList{"CG20261031-001", "CG20261020-002", "CG20261020-001", "CG20261001-001"}));
        // Both ends of the period belong to it: the orders of 1 and of 20 October are included.
        QCOMPARE(numbers(db->load_purchases("2026-10-01", "2026-10-20")),
                 (QStringList{"CG20261020-002", "CG20261020-001", "CG20261001-001"}));
        // The search also covers the remark and ignores case: abc finds ABC急件.
        QCOMPARE(numbers(db->load_purchases({}, {}, "abc")), QStringList{"CG20261031-001"});
        // The underscore stands for any one character, as in SQL's LIKE, so this text finds both
        // 001 and 002 of that day.
        QCOMPARE(numbers(db->load_purchases({}, {}, "1020-00_")), (QStringList{"CG20261020-002", "CG20261020-001"}));
        QCOMPARE(db->load_purchases({}, {}, {}, 2).size(), 2);
        // A limit of 0 means no limit, not an empty list.
        QCOMPARE(db->load_purchases({}, {}, {}, 0).size(), 4);
        // The list leaves out the lines; they come from get_purchase for one order or from
        // purchase_items_map for all.
        QVERIFY(!db->load_purchases().first().contains("items"));

        const auto order = db->get_purchase(b);
        QVERIFY(order);
        QCOMPARE((*order)["total_amount"].toDouble(), 300.0);
        const auto items = (*order)["items"].toList();
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].toMap()["product_name"].toString(), QString("螺母"));
        QVERIFY(items[0].toMap().contains("id"));
        QVERIFY(db->get_purchase(a).value()["total_amount"].isNull());
        QVERIFY(!db->get_purchase(999));

        // A line whose order does not exist can only be made by SQL here. The map below groups
        // lines by purchase_id alone, so it contains this one under 77.
        db->with_conn([](Connection& conn) {
            conn.execute("INSERT INTO purchase_items (purchase_id, product_name, line_no) VALUES (77, '孤儿', 1)");
        });
        const auto map = db->purchase_items_map();
        QCOMPARE(map.value(b).size(), 2);
        QCOMPARE(map.value(b)[1]["product_name"].toString(), QString("垫片"));
        QCOMPARE(map.value(b)[1]["purchase_id"].toLongLong(), b);
        // An order without lines has no entry in the map, so callers must read a missing key as an
        // empty list.
        QVERIFY(!map.contains(c));
        QCOMPARE(map.value(77).size(), 1);
    }

    // ---- settlement ----------------------------------------------------------------------------

    void amount_data()
    {
        QTest::addColumn<QVariant>("total");   // of the stored order (null: not entered)
        QTest::addColumn<double>("paid_before");
        QTest::addColumn<double>("amount");
        QTest::addColumn<QVariant>("paid");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QVariant>("stored_total");
        QTest::addColumn<double>("stored_paid");
        QTest::addColumn<double>("unpaid");
        QTest::addColumn<QString>("status");
        // An amount at or below the paid sum caps it: 900 paid against a new amount of 800 is
        // stored as 800, with 0 left to pay. 99.995 is stored as 100.00, while 0.004 rounds to
        // 0.00 and is refused like zero. A refused row keeps the null total and the status 待结算.
        QTest::newRow("first amount") << QVariant() << 0.0 << 1000.0 << QVariant() << true << QVariant(1000.0) << 0.0
                                      << 1000.0 << "未付清";
        QTest::newRow("lowered below what was paid") << QVariant(1000.0) << 900.0 << 800.0 << QVariant() << true
                                                     << QVariant(800.0) << 800.0 << 0.0 << "已付清";
        QTest::newRow("paid above the amount") << QVariant() << 0.0 << 1000.0 << QVariant(1200.0) << true
                                               << QVariant(1000.0) << 1000.0 << 0.0 << "已付清";
        QTest::newRow("rounded half away from zero") << QVariant() << 0.0 << 99.995 << QVariant(0.0) << true
                                                     << QVariant(100.0) << 0.0 << 100.0 << "未付清";
        QTest::newRow("zero is refused") << QVariant() << 0.0 << 0.0 << QVariant() << false << QVariant() << 0.0
                                         << 0.0 << "待结算";
        QTest::newRow("negative is refused") << QVariant() << 0.0 << -5.0 << QVariant() << false << QVariant() << 0.0
                                             << 0.0 << "待结算";
        QTest::newRow("below a cent is refused") << QVariant() << 0.0 << 0.004 << QVariant() << false << QVariant()
                                                 << 0.0 << 0.0 << "待结算";
    }
    void amount()
    {
        QFETCH(QVariant, total);
        QFETCH(double, paid_before);
        QFETCH(double, amount);
        QFETCH(QVariant, paid);
        QFETCH(bool, ok);
        QFETCH(QVariant, stored_total);
        QFETCH(double, stored_paid);
        QFETCH(double, unpaid);
        QFETCH(QString, status);
        Purchase p = purchase("2026-10-20", {purchase_line("货", 1)}, total);
        p.paid = paid_before;
        const qint64 id = db->create_purchase(p);
        // An invalid QVariant becomes no payment at all, which keeps the paid sum already stored,
        // up to the new amount. That differs from a payment of 0, which is a figure in its own
        // right.
        QCOMPARE(db->set_purchase_amount(id, amount, paid.isValid() ? std::optional<double>(paid.toDouble())
                                                                    : std::nullopt),
                 ok);
        const auto row = order_row(*db, id);
        QCOMPARE(row["total_amount"], stored_total);
        QCOMPARE(row["paid"].toDouble(), stored_paid);
        QCOMPARE(row["unpaid"].toDouble(), unpaid);
        QCOMPARE(row["status"].toString(), status);
        // An id without an order returns false and does not throw.
        QVERIFY(!db->set_purchase_amount(id + 1, 10));
    }

    void payments_data()
    {
        QTest::addColumn<double>("paid");
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("unpaid");
        QTest::addColumn<QString>("status");
        // The order amounts to 1000. Paying 1500 is stored as 1000, so the unpaid sum never goes
        // below 0. Cents are rounded before subtracting: 300.125 becomes 300.13, which leaves
        // 699.87.
        QTest::newRow("part") << 300.0 << 300.0 << 700.0 << "未付清";
        QTest::newRow("all") << 1000.0 << 1000.0 << 0.0 << "已付清";
        QTest::newRow("more than owed") << 1500.0 << 1000.0 << 0.0 << "已付清";
        QTest::newRow("cents") << 300.125 << 300.13 << 699.87 << "未付清";
    }
    void payments()
    {
        QFETCH(double, paid);
        QFETCH(double, stored);
        QFETCH(double, unpaid);
        QFETCH(QString, status);
        Purchase p = purchase("2026-10-20", {purchase_line("货", 1)}, 1000);
        // Set explicitly, since an order with an amount and no paid figure would be stored as paid
        // in full.
        p.paid = 0.0;
        const qint64 id = db->create_purchase(p);
        QVERIFY(db->settle_purchase(id, paid));
        const auto row = order_row(*db, id);
        QCOMPARE(row["total_amount"].toDouble(), 1000.0);
        QCOMPARE(row["paid"].toDouble(), stored);
        QCOMPARE(row["unpaid"].toDouble(), unpaid);
        QCOMPARE(row["status"].toString(), status);
    }

    // A figure that is no number would wipe every payment (NaN read as 0) or mark the order paid
    // in full (infinity clamped to the amount): refused before anything is written. A negative
    // payment would wipe every payment too: refused, as a bill's is.
    void payments_that_are_no_number_are_refused_data()
    {
        QTest::addColumn<double>("figure");
        QTest::addColumn<bool>("amount_refused");   // as the amount itself: raises (else: false)
        QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << true;
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << true;
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << true;
        QTest::newRow("negative") << -5.0 << false;
        QTest::newRow("a cent below zero") << -0.01 << false;
    }
    void payments_that_are_no_number_are_refused()
    {
        QFETCH(double, figure);
        QFETCH(bool, amount_refused);
        Purchase p = purchase("2026-10-20", {purchase_line("货", 1)}, 1000);
        p.paid = 300.0;
        const qint64 id = db->create_purchase(p);
        const QVariantMap before = order_row(*db, id);
        // The bad figure is tried on each way a payment can be stored: alone, with the sums the
        // payer saw, and together with a new amount. The seen sums match the stored ones, so only
        // the figure can cause that refusal.
        QVERIFY_THROWS_EXCEPTION(UserError, db->settle_purchase(id, figure));
        QVERIFY_THROWS_EXCEPTION(UserError, db->settle_purchase(id, figure, SQLiteManager::SettleSeen{1000, 300}));
        QVERIFY_THROWS_EXCEPTION(UserError, db->set_purchase_amount(id, 800, figure));
        // As the amount itself, a figure that is not finite throws, whereas a negative one merely
        // returns false. Callers have to handle both outcomes.
        if (amount_refused)
            QVERIFY_THROWS_EXCEPTION(UserError, db->set_purchase_amount(id, figure));
        else
            QVERIFY(!db->set_purchase_amount(id, figure));   // an amount of 0 or less is no amount
        // The whole row is compared, so a change in any column would show, not only one in the
        // paid sum.
        QCOMPARE(order_row(*db, id), before);
        QCOMPARE(before["paid"].toDouble(), 300.0);
        QCOMPARE(before["status"].toString(), QString("未付清"));
    }

    // With what the payer saw, a payment or a new amount stored since refuses the write.
    void payment_checked_against_what_was_seen()
    {
        Purchase p = purchase("2026-10-20", {purchase_line("货", 1)}, 1000);
        p.paid = 300.0;
        const qint64 id = db->create_purchase(p);
        const QVariantMap before = order_row(*db, id);
        // Each of the two refused calls has one seen figure wrong, first the paid sum and then the
        // amount, which shows that both are checked.
        QVERIFY_THROWS_EXCEPTION(UserError, db->settle_purchase(id, 500, SQLiteManager::SettleSeen{.total_amount = 1000, .received = 200}));
        QVERIFY_THROWS_EXCEPTION(UserError, db->settle_purchase(id, 500, SQLiteManager::SettleSeen{.total_amount = 900, .received = 300}));
        QCOMPARE(order_row(*db, id), before);
        // The figure is the new total paid and not an addition: 300 was stored, 500 is passed, and
        // 500 is stored, not 800.
        QVERIFY(db->settle_purchase(id, 500, SQLiteManager::SettleSeen{.total_amount = 1000, .received = 300}));
        QCOMPARE(order_row(*db, id)["paid"].toDouble(), 500.0);
    }

    void payment_without_amount_is_refused()
    {
        const qint64 id = save("2026-10-20", {purchase_line("货", 1)});
        // Without an amount there is nothing to pay against, so the call returns false and the
        // order keeps its status and a paid sum of 0.
        QVERIFY(!db->settle_purchase(id, 100));
        QCOMPARE(order_row(*db, id)["status"].toString(), QString("待结算"));
        QCOMPARE(order_row(*db, id)["paid"].toDouble(), 0.0);
        QVERIFY(!db->settle_purchase(id + 1, 100));
    }

    void names_purchased_before()
    {
        const qint64 bolt = add_product(*db, "螺栓", "M8", 0);
        Purchase old = purchase("2026-01-05", {purchase_line("螺栓", 1, bolt)});
        // Only this January line is given a price. The list must still show 12 for the bolt next
        // to the date of the March order, so price and last_date can come from different orders.
        old.items[0].price = 12;
        db->create_purchase(old);
        // The line without a name must not appear in the list.
        save("2026-03-01", {purchase_line("螺栓", 1, bolt), purchase_line("", 3)});
        save("2026-02-01", {purchase_line("临时件", 1)});
        save("2026-02-15", {purchase_line("垫片", 1)});
        db->with_conn([](Connection& c) {
            // A line whose order does not exist is left out here, unlike in purchase_items_map.
            c.execute("INSERT INTO purchase_items (purchase_id, product_name, line_no) VALUES (999, '无单之行', 1)");
        });
        const auto names = db->purchase_product_names();
        // Three names remain, sorted by their latest purchase and not by when they were saved: 螺栓
        // on 1 March, 垫片 on 15 February, 临时件 on 1 February. The bolt appears once although it was
        // bought twice.
        QCOMPARE(names.size(), 3);
        QCOMPARE(names[0]["product_name"].toString(), QString("螺栓"));
        QCOMPARE(names[0]["price"].toDouble(), 12.0);
        QCOMPARE(names[0]["last_date"].toString(), QString("2026-03-01"));
        QCOMPARE(names[0]["product_id"].toLongLong(), bolt);
        QVERIFY(names[2]["product_id"].isNull());
        QCOMPARE(names[2]["product_name"].toString(), QString("临时件"));
        for (const char* key : {"model", "unit"})
            QVERIFY(names[0].contains(key));
        const auto two = db->purchase_product_names(2);
        QCOMPARE(two.size(), 2);
        QCOMPARE(two[1]["product_name"].toString(), QString("垫片"));

        // The product deleted (and its code given to another): the name links to nothing.
        db->delete_products({bolt});
        // The new product takes over the code M8 under another name. The old name must not be
        // linked to it through the code, so product_id is null although the name itself stays in
        // the list.
        add_product(*db, "六角螺栓", "M8", 0);
        const auto after = db->purchase_product_names();
        QCOMPARE(after[0]["product_name"].toString(), QString("螺栓"));
        QVERIFY(after[0]["product_id"].isNull());
    }

    void figures_of_a_period()
    {
        Purchase a = purchase("2026-10-01", {purchase_line("货", 1)}, 1000);
        a.paid = 300.0;
        db->create_purchase(a);
        save("2026-10-15", {purchase_line("货", 1)}, 500);   // paid in full
        save("2026-10-31", {purchase_line("货", 1)});        // no amount yet
        save("2026-11-01", {purchase_line("货", 1)}, 70);
        // Three orders fall in October, with the one on the 31st included and the one on 1
        // November left out. The total is 1000 + 500, paid is 300 + 500, and 700 is still owed on
        // the first. That order is the one counted as unsettled; the one without an amount is
        // counted as pending and adds nothing to the sums.
        const QVariantMap s = db->purchase_summary("2026-10-01", "2026-10-31");
        QCOMPARE(s["count"].toLongLong(), 3);
        QCOMPARE(s["total"].toDouble(), 1500.0);
        QCOMPARE(s["paid"].toDouble(), 800.0);
        QCOMPARE(s["unpaid"].toDouble(), 700.0);
        QCOMPARE(s["unsettled"].toLongLong(), 1);
        QCOMPARE(s["pending"].toLongLong(), 1);
        const QVariantMap none = db->purchase_summary("2025-01-01", "2025-12-31");
        for (const char* key : {"count", "total", "paid", "unpaid", "unsettled", "pending"})
            QCOMPARE(none[key].toDouble(), 0.0);
    }
};

// The test class with Q_OBJECT is declared in this .cpp and not in a header, so its .moc file has
// to be included here, after the class.
VNK_TEST_MAIN(TestSqliteManagerPurchases)
#include "tst_sqlite_manager_purchases.moc"
