#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtTest>
#include <memory>

#include "base/clock.h"
#include "base/errors.h"
#include "database/store/sqlite_db.h"
#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/stock_invariant.h"
#include "support/test_env.h"

#include <sqlite3.h>

using vnk_test::query_rows;
using vnk_test::query_value;

namespace {

Product make(const QString& name, const QString& model, double stock = 0, int sort_order = 0,
             const QString& unit = QStringLiteral("个"))
{
    return Product({.name = name, .model = model, .unit = unit, .price = 1.5, .stock = stock, .sort_order = sort_order});
}

QList<qint64> ids_of(const QList<Product>& products)
{
    QList<qint64> ids;
    for (const Product& p : products)
        ids << p.id.value_or(-1);
    return ids;
}

}  // namespace

class TestSqliteManagerProducts : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db;

    double stock_of(qint64 id) { return query_value(db->db_file, "SELECT stock FROM products WHERE id = ?", {id}).toDouble(); }
    int moves_of(qint64 id)
    {
        return query_value(db->db_file, "SELECT COUNT(*) FROM stock_moves WHERE product_id = ?", {id}).toInt();
    }
    void sql(const QString& statement, const QVariantList& params = {})
    {
        db->with_conn([&](Connection& c) { c.execute(statement, params); });
    }
    // 20,000 products, most in their final stored forms, some not (numbers as names, prices and
    // weights as other texts, no unit), with sort orders out of id order and a few empty.
    void fill_large_catalogue()
    {
        sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
            "INSERT INTO products (id, name, model, unit, price, image, weight, cost_price, stock, image_fail, "
            "sort_order) SELECT i, CASE WHEN i % 97 = 0 THEN i ELSE '品名' || i END, 'M' || i, "
            "CASE i % 3 WHEN 0 THEN '个' WHEN 1 THEN '箱' ELSE NULL END, "
            "CASE WHEN i % 89 = 0 THEN '1.5' ELSE (i % 500) || '.50' END, "
            "CASE WHEN i % 5 = 0 THEN 'p' || (i % 40) || '.jpg' ELSE NULL END, "
            "CASE WHEN i % 83 = 0 THEN '2.5' ELSE i % 7 END, '0.00', (i % 13) * 0.5, NULL, "
            "CASE WHEN i % 1000 = 0 THEN NULL ELSE (i * 7919) % 5000 END FROM n");
    }
    // A sale booked by another part of the program (the bill store writes through the ledger).
    void sell(qint64 id, double qty)
    {
        db->with_conn([&](Connection& c) {
            SQLiteManager::_apply_stock_moves(c, {{{"product_id", id}, {"quantity", -qty}, {"kind", "out"},
                                                   {"ref_type", "bill"}, {"remark", "销售出库"}}});
        });
    }

private slots:
    void init()
    {
        set_clock_for_tests(QDateTime(QDate(2026, 4, 2), QTime(15, 0)));
        db = std::make_unique<SQLiteManager>(vnk_test::make_data_folder());
        sql("DELETE FROM products");
    }
    void cleanup()
    {
        if (db)
            VNK_VERIFY_STOCK_INVARIANT(db->db_file);
        db.reset();
        set_clock_for_tests({});
    }

    void order_of_the_catalogue()
    {
        QCOMPARE(db->load_products(), QList<Product>());
        Product a = make("甲", "A");
        const qint64 new_id = db->insert_product(a);
        QCOMPARE(a.id, std::optional<qint64>(new_id));
        QCOMPARE(a.sort_order, 1);
        Product b = make("乙", "B", 0, 7);
        db->insert_product(b);
        Product c = make("丙", "C", 0, 7);   // a taken position is still used as given
        db->insert_product(c);
        Product d = make("丁", "D");
        db->insert_product(d);
        QCOMPARE(d.sort_order, 8);
        QCOMPARE(ids_of(db->load_products()), (QList<qint64>{*a.id, *b.id, *c.id, *d.id}));

        QCOMPARE(db->reorder_products({*d.id, *b.id, *d.id, 0, QVariant()}), 4);
        QCOMPARE(ids_of(db->load_products()), (QList<qint64>{*d.id, *b.id, *a.id, *c.id}));
        QCOMPARE(db->reorder_products({}), 0);
        // an id without a row keeps its place in the numbering
        QCOMPARE(db->reorder_products({*c.id, 999, *a.id}), 5);
        QCOMPARE(query_value(db->db_file, "SELECT group_concat(sort_order, ',') FROM (SELECT sort_order FROM products "
                                          "ORDER BY sort_order)").toString(),
                 QString("1,3,4,5"));
    }

    // A new product goes after the last numeric position, whatever texts other rows hold as
    // their order (SQLite's MAX over mixed types returns the text and would restart at 1).
    void next_position_over_numeric_orders_data()
    {
        QTest::addColumn<QString>("orders");   // sort_order of the stored rows, as SQL values
        QTest::addColumn<int>("next");
        QTest::newRow("a text among numbers") << "1, 5, 'x0', 3" << 6;
        QTest::newRow("a real is a position") << "2, 7.5" << 8;
        QTest::newRow("only texts") << "'x0', 'b'" << 1;
        QTest::newRow("a blob") << "4, x'00'" << 5;
        QTest::newRow("empty orders") << "NULL, 2" << 3;
    }
    void next_position_over_numeric_orders()
    {
        QFETCH(QString, orders);
        QFETCH(int, next);
        // The read says where an order is no whole number.
        vnk_test::ExpectedWarnings told({QStringLiteral("整数栏存的不是整数")});
        const QStringList values = orders.split(QStringLiteral(", "));
        for (qsizetype i = 0; i < values.size(); ++i)
            sql(QStringLiteral("INSERT INTO products (name, unit, price, sort_order) VALUES (?, '个', '1.00', %1)")
                    .arg(values.at(i)),
                {QStringLiteral("旧%1").arg(i)});
        Product single = make("单个新增", "N1");
        db->insert_product(single);
        QCOMPARE(single.sort_order, next);
        QList<Product> all = db->load_products();
        all.append(make("导入新增", "N2"));
        db->save_products(all);
        QCOMPARE(all.last().sort_order, next + 1);
        // Both land after every numeric position, not first.
        const QList<Product> listed = db->load_products();
        const qsizetype at = listed.indexOf(single);
        QVERIFY(at >= 0);
        for (qsizetype i = 0; i < at; ++i)
            QVERIFY(listed.at(i).name != QStringLiteral("导入新增"));
    }

    // Text orders are repaired at the next start: after the numeric positions, in id order.
    void text_orders_repaired_at_start()
    {
        sql("INSERT INTO products (id, name, unit, price, sort_order) VALUES "
            "(1, 'a', '个', '1.00', 3), (2, 'b', '个', '1.00', 'x0'), (3, 'c', '个', '1.00', 1), "
            "(4, 'd', '个', '1.00', 'abc'), (5, 'e', '个', '1.00', 2)");
        const QString folder = QFileInfo(db->db_file).dir().absolutePath() + QStringLiteral("/..");
        db = std::make_unique<SQLiteManager>(QDir(folder).canonicalPath());
        QCOMPARE(query_value(db->db_file, "SELECT group_concat(id || ':' || sort_order || ':' || typeof(sort_order), ',') "
                                          "FROM (SELECT * FROM products ORDER BY id)")
                     .toString(),
                 QStringLiteral("1:3:integer,2:4:integer,3:1:integer,4:5:integer,5:2:integer"));
        Product f = make("f", "F");
        db->insert_product(f);
        QCOMPARE(f.sort_order, 6);
        QCOMPARE(ids_of(db->load_products()), (QList<qint64>{3, 5, 1, 2, 4, *f.id}));
    }

    // A stock stored with a fourth decimal (an earlier release kept them) is rounded to three
    // once, with an adjust move of exactly the difference: opening plus moves stays the stock,
    // and the next sale books from the rounded figure.
    void legacy_stocks_rounded_once()
    {
        sql("INSERT INTO products (id, name, unit, price, stock) VALUES (1, '旧一', '个', '1.00', 10.0006), "
            "(2, '旧二', '个', '1.00', 2.5), (3, '旧三', '个', '1.00', -3.0004), (4, '旧四', '个', '1.00', 0.1 + 0.2), "
            "(5, '旧五', '个', '1.00', NULL)");
        sql("DELETE FROM migrations WHERE key = 'stock_three_decimals'");
        const QHash<qint64, double> opening{{1, 10.0006}, {2, 2.5}, {3, -3.0004}, {4, 0.1 + 0.2}};
        const QString folder = QDir(QFileInfo(db->db_file).dir().absolutePath() + QStringLiteral("/..")).canonicalPath();
        db = std::make_unique<SQLiteManager>(folder);
        QCOMPARE(stock_of(1), 10.001);
        QCOMPARE(stock_of(2), 2.5);
        QCOMPARE(stock_of(3), -3.0);
        QCOMPARE(moves_of(1), 1);
        QCOMPARE(moves_of(2), 0);
        QCOMPARE(moves_of(4), 0);   // what arithmetic leaves behind is no fourth decimal
        const QVariantMap move = query_rows(db->db_file, "SELECT * FROM stock_moves WHERE product_id = 1").first();
        QCOMPARE(move.value("kind").toString(), QStringLiteral("adjust"));
        QCOMPARE(move.value("quantity").toDouble(), 10.001 - 10.0006);
        QCOMPARE(move.value("balance_after").toDouble(), 10.001);
        QCOMPARE(move.value("move_date").toString(), QStringLiteral("2026-04-02"));
        QCOMPARE(move.value("remark").toString(), QStringLiteral("库存取到三位小数（原来是 10.0006）"));
        VNK_VERIFY_STOCK_INVARIANT(db->db_file, opening);
        sell(1, 1);
        QCOMPARE(stock_of(1), 9.001);
        VNK_VERIFY_STOCK_INVARIANT(db->db_file, opening);
        // Once: a later start books nothing more.
        sql("UPDATE products SET stock = 7.0007 WHERE id = 2");
        db = std::make_unique<SQLiteManager>(folder);
        QCOMPARE(stock_of(2), 7.0007);
        QCOMPARE(moves_of(2), 0);
        sql("UPDATE products SET stock = 2.5 WHERE id = 2");
    }

    // The catalogue's order is sort_order, then id, whatever kinds of order values are stored.
    void catalogue_order_data()
    {
        QTest::addColumn<QString>("orders");   // sort_order of ids 1, 2, 3 ... as SQL values
        QTest::newRow("stored order") << "1, 2, 3, 4";
        QTest::newRow("reversed") << "4, 3, 2, 1";
        QTest::newRow("ties keep id order") << "2, 1, 2, 1, 0, 2";
        QTest::newRow("empty orders first") << "3, NULL, 1, NULL, 0";
        QTest::newRow("negative and largest") << "-5, 2147483647, 0, -2147483647, 7";
        QTest::newRow("a real among them") << "2, 1.5, 1, 2, 0";
    }
    void catalogue_order()
    {
        QFETCH(QString, orders);
        const QStringList values = orders.split(QStringLiteral(", "));
        // Inserted last id first, so that insertion order tells nothing.
        for (qsizetype i = values.size(); i >= 1; --i)
            sql(QStringLiteral("INSERT INTO products (id, name, unit, price, sort_order) VALUES (?, ?, '个', '1.00', %1)")
                    .arg(values.at(i - 1)),
                {i, QStringLiteral("品%1").arg(i)});
        QList<qint64> want;
        for (const QVariantMap& row : query_rows(db->db_file, "SELECT id FROM products ORDER BY sort_order, id"))
            want << row.value("id").toLongLong();
        const QList<Product> all = db->load_products();
        QCOMPARE(ids_of(all), want);
        for (const Product& p : all)
            QCOMPARE(p.name, QStringLiteral("品%1").arg(*p.id));
    }

    // A catalogue large enough to be read on several threads: every record as the general
    // conversion makes it from its stored row, in catalogue order, across the chunks the read
    // is split into; rows that need the general conversion and rows out of order among them.
    void large_catalogue_as_stored()
    {
        fill_large_catalogue();
        QList<Product> want;
        for (const QVariantMap& row : query_rows(db->db_file, "SELECT * FROM products ORDER BY sort_order, id")) {
            Product p = Product::from_dict(row);
            p.stored_stock = p.stock;
            want << p;
        }
        const QList<Product> all = db->load_products();
        QCOMPARE(all.size(), want.size());
        for (qsizetype i = 0; i < all.size(); ++i)
            QVERIFY2(all.at(i) == want.at(i), qPrintable(QStringLiteral("row %1: %2 / %3").arg(i).arg(all.at(i).name, want.at(i).name)));
    }

    // A whole-number column holding a text that is no whole number ("x0") never keeps the
    // catalogue from being read, in a large catalogue (read on several threads) or a small one:
    // the row is read with 0 there, as a NULL is, in the place the database's own order gives it
    // (texts after numbers), and the log names the row to mend.
    void odd_value_in_a_whole_number_column_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<bool>("large");
        QTest::newRow("failure mark, large") << "image_fail" << true;
        QTest::newRow("order, large") << "sort_order" << true;
        QTest::newRow("failure mark, small") << "image_fail" << false;
        QTest::newRow("order, small") << "sort_order" << false;
    }
    void odd_value_in_a_whole_number_column()
    {
        QFETCH(QString, column);
        QFETCH(bool, large);
        const qint64 odd_id = large ? 15001 : 2;
        if (large)
            fill_large_catalogue();
        else
            for (int i = 1; i <= 3; ++i)
                sql("INSERT INTO products (id, name, unit, price, sort_order) VALUES (?, ?, '个', '1.00', ?)",
                    {i, QStringLiteral("品%1").arg(i), 4 - i});
        sql(QStringLiteral("UPDATE products SET %1 = 'x0' WHERE id = ?").arg(column), {odd_id});
        QList<qint64> order;
        for (const QVariantMap& row : query_rows(db->db_file, "SELECT id FROM products ORDER BY sort_order, id"))
            order << row.value("id").toLongLong();
        QVariantMap odd_row = query_rows(db->db_file, "SELECT * FROM products WHERE id = ?", {odd_id}).first();
        odd_row.insert(column, 0);
        Product want = Product::from_dict(odd_row);
        want.stored_stock = want.stock;

        vnk_test::ExpectedWarnings expected({QString::fromUtf8("整数栏")});
        const QList<Product> all = db->load_products();
        QCOMPARE(ids_of(all), order);
        if (column == "sort_order")
            QCOMPARE(all.last().id, std::optional<qint64>(odd_id));
        for (const Product& p : all)
            if (p.id == odd_id)
                QVERIFY(p == want);
        QCOMPARE(expected.messages().size(), 1);
        QVERIFY2(expected.messages().first().contains(QStringLiteral("id %1 的 %2「x0」").arg(odd_id).arg(column)),
                 qPrintable(expected.messages().first()));
    }

    // The catalogue read (texts copied out on this thread, records made on helpers, rows in
    // final form taken without the general conversion) against the plain read (one ordered
    // query, each row made a record as from_dict makes it): seeded random stores, written
    // through the store and through plain SQL with NULL, empty, blank, text and number values in
    // the text and picture columns, compared field by field, a null text told from an empty one.
    void fast_read_equals_plain_read_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("text_orders");   // a sort_order stored as text: the database orders
        QTest::newRow("seed 11") << 11u << false;
        QTest::newRow("seed 2026") << 2026u << false;
        QTest::newRow("seed 7, orders as text") << 7u << true;
    }
    void fast_read_equals_plain_read()
    {
        QFETCH(quint32, seed);
        QFETCH(bool, text_orders);
        QRandomGenerator rng(seed);
        const auto pick = [&](const QVariantList& pool) { return pool.at(int(rng.bounded(quint32(pool.size())))); };
        const QVariantList texts = {QVariant(), QString(""), QString(" "), QString("x"), QString::fromUtf8("个"),
                                    QString("0"), qint64(0), qint64(5), 1.5};
        const QVariantList units = {QVariant(), QString(""), QString::fromUtf8("个"), QString::fromUtf8("箱"),
                                    QString::fromUtf8(" 个"), qint64(0), qint64(3)};
        const QVariantList pictures = {QVariant(), QString(""), QString("p.jpg"), QString("0"), QString(" "), qint64(0)};
        const QVariantList prices = {QString("1.50"), QString("12.00"), QString("0.00"), QString("3.456"), 7.5,
                                     QVariant(), QString("")};
        const QVariantList orders = text_orders ? QVariantList{qint64(3), QVariant(), QString("7"), 2.5, qint64(-1)}
                                                : QVariantList{qint64(3), QVariant(), qint64(0), qint64(-1), qint64(9)};
        // Through the store: forms and imports write empty texts.
        QList<Product> stored;
        for (int i = 0; i < 3000; ++i) {
            Product p;
            p.name = QStringLiteral("店%1").arg(i);
            p.model = i % 4 == 0 ? QString() : QStringLiteral("S%1").arg(i);
            p.unit = i % 3 == 0 ? QString("") : (i % 3 == 1 ? QString() : QString::fromUtf8("套"));
            p.price = QStringLiteral("%1.00").arg(i % 50);
            p.image = i % 5 == 0 ? QStringLiteral("s%1.jpg").arg(i) : QString("");
            p.image_url = i % 7 == 0 ? QStringLiteral("http://img/%1.jpg").arg(i) : QString();
            p.image_src = i % 14 == 0 ? p.image_url : QString("");
            p.stock = i % 9;
            stored << p;
        }
        db->save_products(stored);
        // Through plain SQL: whatever other programs and older versions left.
        db->with_conn([&](Connection& c) {
            c.begin_write();
            Statement st = c.prepare(QStringLiteral(
                "INSERT INTO products (name, model, unit, price, image, weight, cost_price, stock, image_url, "
                "image_fail, image_src, sort_order) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)"));
            for (int i = 0; i < 9000; ++i) {
                const QVariant name = pick(texts);
                st.reset();
                st.bind_all({name.isValid() ? name : QVariant(QString("n")),
                             rng.bounded(3u) == 0 ? pick({QVariant(), QString("")}) : QVariant(QStringLiteral("P%1").arg(i)),
                             pick(units), pick(prices), pick(pictures), pick({qint64(1), 2.5, QVariant(), QString("")}),
                             pick(prices), pick({qint64(2), 0.5, QVariant()}), pick(pictures),
                             pick({qint64(0), qint64(1), QVariant()}), pick(pictures), pick(orders)});
                st.run();
            }
            c.commit();
        });

        QList<Product> plain;
        for (const QVariantMap& row : query_rows(db->db_file,
                 "SELECT id, name, model, unit, price, image, weight, cost_price, stock, image_url, image_fail, "
                 "sort_order, COALESCE(image_src, '') AS image_src FROM products ORDER BY sort_order, id")) {
            Product p = Product::from_dict(row);
            p.stored_stock = p.stock;
            plain << p;
        }
        const QList<Product> fast = db->load_products();
        QCOMPARE(fast.size(), plain.size());
        const auto shown = [](const QString& t) { return t.isNull() ? QStringLiteral("null") : '"' + t + '"'; };
        const auto text_diff = [&](const char* field, const QString& a, const QString& b) {
            if (a == b && a.isNull() == b.isNull())
                return QString();
            return QStringLiteral("%1: fast %2, plain %3").arg(QLatin1String(field), shown(a), shown(b));
        };
        int differing = 0;
        QString first;
        for (qsizetype i = 0; i < fast.size(); ++i) {
            const Product& f = fast.at(i);
            const Product& p = plain.at(i);
            QStringList diffs;
            for (const auto& [field, member] : {std::pair{"name", &Product::name}, std::pair{"model", &Product::model},
                                                std::pair{"unit", &Product::unit}, std::pair{"price", &Product::price},
                                                std::pair{"image", &Product::image},
                                                std::pair{"cost_price", &Product::cost_price},
                                                std::pair{"image_url", &Product::image_url},
                                                std::pair{"image_src", &Product::image_src}})
                if (const QString d = text_diff(field, f.*member, p.*member); !d.isEmpty())
                    diffs << d;
            if (f.id != p.id || f.weight != p.weight || f.stock != p.stock || f.stored_stock != p.stored_stock
                || f.image_fail != p.image_fail || f.sort_order != p.sort_order)
                diffs << QStringLiteral("id, numbers or flags");
            if (!diffs.isEmpty()) {
                if (differing++ == 0)
                    first = QStringLiteral("row %1 (id %2): %3").arg(i).arg(p.id.value_or(-1)).arg(diffs.join("; "));
            }
        }
        QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 rows differ, first %2").arg(differing).arg(first)));
    }

    void loaded_records()
    {
        sql("INSERT INTO products (name, model, unit, price, image, weight, cost_price, stock, image_url, image_fail, "
            "image_src, sort_order) VALUES ('甲', NULL, '个', '3.456', NULL, '2.5', NULL, NULL, NULL, NULL, NULL, 1)");
        const Product p = db->load_products().first();
        QCOMPARE(p.model, QString());
        QCOMPARE(p.price, QString("3.46"));
        QCOMPARE(p.weight, 2.5);
        QCOMPARE(p.cost_price, QString("0.00"));
        QCOMPARE(p.stock, 0.0);
        QCOMPARE(p.stored_stock, std::optional<double>(0.0));
        QCOMPARE(p.image_src, QString());
    }

    // Rows whose values are already in their final form are read without the general
    // conversion; every other row must still come out as the general conversion makes it, in
    // its place among the others. One catalogue holds every case (a store per case costs more
    // than the cases).
    void values_as_read()
    {
        struct Case {
            const char* label;
            QVariant price, weight, sort_order;
            QString want_price;
            double want_weight;
        };
        const QList<Case> cases = {
            {"final forms", "12.50", 2.5, 3, "12.50", 2.5},
            {"zero price", "0.00", 0, 3, "0.00", 0.0},
            {"leading zero", "012.50", 1, 3, "12.50", 1.0},
            {"one decimal", "12.5", 1.25, 3, "12.50", 1.25},
            {"three decimals", "3.456", 1, 3, "3.46", 1.0},
            {"price as number", 7, 1, 3, "7.00", 1.0},
            {"price as real", 7.5, 1, 3, "7.50", 1.0},
            {"no price", QVariant(), 1, 3, "0.00", 1.0},
            {"price with blanks", " 8.00", 1, 3, "8.00", 1.0},
            {"weight and order as text", "5.00", "2.5", "3", "5.00", 2.5},
            {"order as real", "5.00", 1, 3.7, "5.00", 1.0},
        };
        // Each case between two rows in final form.
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            sql("INSERT INTO products (name, model, unit, price, weight, cost_price, stock, sort_order) "
                "VALUES (?, ?, '个', '1.00', 1, '0.00', 2, 3)",
                {QStringLiteral("前%1").arg(i), QStringLiteral("A%1").arg(i)});
            sql("INSERT INTO products (name, model, unit, price, weight, cost_price, stock, sort_order) "
                "VALUES (?, ?, '箱', ?, ?, '9.90', 3.5, ?)",
                {QString::fromUtf8(c.label), QStringLiteral("B%1").arg(i), c.price, c.weight, c.sort_order});
        }
        sql("INSERT INTO products (name, model, unit, price, weight, cost_price, stock, sort_order) "
            "VALUES ('后', 'C', '个', '1.00', 1, '0.00', 2, 100)");
        const QList<Product> all = db->load_products();
        QCOMPARE(all.size(), 2 * cases.size() + 1);
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const Product& before = all.at(2 * i);
            const Product& p = all.at(2 * i + 1);
            QCOMPARE(before.name, QStringLiteral("前%1").arg(i));
            QVERIFY2(p.name == QString::fromUtf8(c.label), c.label);
            QVERIFY2(p.price == c.want_price, qPrintable(QStringLiteral("%1: %2").arg(c.label, p.price)));
            QVERIFY2(p.weight == c.want_weight, c.label);
            QVERIFY2(p.sort_order == 3, c.label);
            QCOMPARE(p.unit, QStringLiteral("箱"));
            QCOMPARE(p.cost_price, QStringLiteral("9.90"));
            QCOMPARE(p.stock, 3.5);
            QCOMPARE(p.stored_stock, std::optional<double>(3.5));
            QCOMPARE(p.image, QString());
            QVERIFY(p.id.has_value());
        }
        QCOMPARE(all.last().name, QStringLiteral("后"));
        // The rows in final form share their unit and price texts.
        QVERIFY(all.at(0).price.constData() == all.last().price.constData());
        QVERIFY(all.at(0).unit.constData() == all.last().unit.constData());
    }

    void edits_write_stock_moves_data()
    {
        QTest::addColumn<double>("before");
        QTest::addColumn<double>("after");
        QTest::addColumn<int>("moves");
        QTest::addColumn<double>("quantity");
        QTest::newRow("up") << 10.0 << 12.5 << 1 << 2.5;
        QTest::newRow("down") << 10.0 << 7.0 << 1 << -3.0;
        QTest::newRow("unchanged") << 10.0 << 10.0 << 0 << 0.0;
        QTest::newRow("within 1e-9") << 10.0 << 10.0 + 1e-10 << 0 << 0.0;
        QTest::newRow("below the ledger's precision") << 10.0 << 10.0004 << 0 << 0.0;
        QTest::newRow("fraction") << 1.0 << 0.6666 << 1 << -0.333;
    }
    void edits_write_stock_moves()
    {
        QFETCH(double, before);
        QFETCH(double, after);
        QFETCH(int, moves);
        QFETCH(double, quantity);
        Product p = make("扳手", "W-1", before);
        db->insert_product(p);
        QCOMPARE(moves_of(*p.id), 0);   // opening stock writes no move
        p.stock = after;
        p.name = "扳手（大）";
        QVERIFY(db->update_product(p));
        QCOMPARE(moves_of(*p.id), moves);
        if (moves) {
            const QVariantMap m = db->list_stock_moves(*p.id).first();
            QCOMPARE(m.value("kind").toString(), QString("adjust"));
            QCOMPARE(m.value("quantity").toDouble(), quantity);
            QCOMPARE(m.value("ref_type").toString(), QString("manual"));
            QCOMPARE(m.value("remark").toString(), QString("商品页手工调整"));
            QCOMPARE(m.value("ref_number").toString(), QString());
            QCOMPARE(m.value("move_date").toString(), QString("2026-04-02"));
            QCOMPARE(m.value("product_name").toString(), QString("扳手（大）"));
            QCOMPARE(stock_of(*p.id), m.value("balance_after").toDouble());
        } else {
            QCOMPARE(stock_of(*p.id), before);
        }
        QCOMPARE(p.stock, stock_of(*p.id));   // the record shows what is stored
        QCOMPARE(query_value(db->db_file, "SELECT name FROM products WHERE id = ?", {*p.id}).toString(), QString("扳手（大）"));
    }

    void edit_from_an_older_record_keeps_sales()
    {
        Product p = make("垫片", "D-1", 10);
        db->insert_product(p);
        Product shown = db->load_products().first();   // the product page's record
        sell(*p.id, 3);                                 // a bill is saved meanwhile
        shown.name = "垫片 8mm";                         // the user renames it
        QVERIFY(db->update_product(shown));
        QCOMPARE(stock_of(*p.id), 7.0);                 // the sale is not undone
        QCOMPARE(shown.stock, 7.0);
        QCOMPARE(moves_of(*p.id), 1);
        // the user types a stock 2 above what the page showed: only that change is written
        Product stale = shown;
        sell(*p.id, 1);
        stale.stock = shown.stock + 2;
        QVERIFY(db->update_product(stale));
        QCOMPARE(stock_of(*p.id), 8.0);
        QCOMPARE(db->list_stock_moves(*p.id).first().value("quantity").toDouble(), 2.0);
        // the same through the full-list save
        QList<Product> list = db->load_products();
        sell(*p.id, 5);
        list[0].cost_price = "0.80";
        QVERIFY(db->save_products(list));
        QCOMPARE(stock_of(*p.id), 3.0);
        QCOMPARE(list[0].stock, 3.0);
        list[0].stock = 10;   // from 3 as shown now
        sell(*p.id, 1);
        QVERIFY(db->save_products(list));
        QCOMPARE(stock_of(*p.id), 9.0);
    }

    void edit_rules()
    {
        Product p = make("钳子", "Q-1", 1, 0, "把");
        db->insert_product(p);
        sql("UPDATE products SET image_url = 'http://x/1.jpg', image_fail = 1, image_src = 'http://x/0.jpg' WHERE id = ?",
            {*p.id});
        p.image_url = "http://changed";
        p.image_fail = 0;
        p.image_src.clear();
        p.sort_order = 99;
        QVERIFY(db->update_product(p));
        const QVariantMap row = query_rows(db->db_file, "SELECT * FROM products WHERE id = ?", {*p.id}).first();
        QCOMPARE(row.value("image_url").toString(), QString("http://x/1.jpg"));
        QCOMPARE(row.value("image_fail").toInt(), 1);
        QCOMPARE(row.value("sort_order").toInt(), 1);
        QCOMPARE(row.value("image_src").toString(), QString());
        QVERIFY(db->load_product_units().contains("把"));

        Product ghost = make("幽灵", "", 5, 0, "幽");
        QVERIFY(!db->update_product(ghost));   // no id
        ghost.id = 424242;
        QVERIFY(!db->update_product(ghost));   // no row
        QVERIFY(!db->load_product_units().contains("幽"));

        // a stored null stock counts as 0
        sql("UPDATE products SET stock = NULL WHERE id = ?", {*p.id});
        Product fresh = make("钳子", "Q-1", 4);
        fresh.id = p.id;
        QVERIFY(db->update_product(fresh));
        QCOMPARE(db->list_stock_moves(*p.id).first().value("quantity").toDouble(), 4.0);
    }

    void merchant_codes_are_unique()
    {
        Product a = make("甲", "SAME");
        db->insert_product(a);
        Product b = make("乙", "SAME", 0, 0, "新单位");
        QVERIFY_THROWS_EXCEPTION(SqlError, db->insert_product(b));
        QVERIFY(!b.id);
        QVERIFY(!db->load_product_units().contains("新单位"));
        Product c = make("丙", "", 0);
        Product d = make("丁", "", 0);
        db->insert_product(c);
        db->insert_product(d);   // empty codes may repeat
        QCOMPARE(db->load_products().size(), 3);
    }

    void deletions()
    {
        QCOMPARE(db->delete_products({}), 0);
        QCOMPARE(db->delete_products({0, QVariant(), ""}), 0);
        Product a = make("甲", "A", 5);
        Product b = make("乙", "B", 5);
        db->insert_product(a);
        db->insert_product(b);
        a.stock = 6;
        db->update_product(a);
        QCOMPARE(db->delete_products({*a.id, *a.id, 999}), 1);
        QCOMPARE(db->list_stock_moves(*a.id).size(), 1);   // history stays
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, db->delete_products({"abc"}));
        QCOMPARE(db->delete_products({QString::number(*b.id)}), 1);
    }

    // A delete checked against the name and code the user ticked, under the delete's write lock:
    // a ticked row under another name or code refuses it all; rows already gone are not asked.
    void delete_checks_name_and_code_in_the_write()
    {
        Product a = make("甲", "A", 5);
        Product b = make("乙", "B", 5);
        db->insert_product(a);
        db->insert_product(b);
        QList<QVariantMap> handed;
        bool in_write = false;
        const auto seen = [&](const QString& name, const QString& model) {
            return [&, name, model](const QVariantMap& row) {
                handed << row;
                // Another connection cannot write meanwhile.
                Connection other = Connection::open(db->db_file);
                sqlite3_busy_timeout(other.handle(), 0);
                try {
                    other.begin_write();
                    in_write = false;
                } catch (const SqlError& e) {
                    in_write = e.busy();
                }
                return row.value("id").toLongLong() != *b.id
                       || (row.value("name").toString() == name && row.value("model").toString() == model);
            };
        };
        for (const auto& [name, model] : {std::pair<QString, QString>{"乙", "B-2"}, {"乙二", "B"}}) {
            handed.clear();
            QVERIFY_THROWS_EXCEPTION(Refusal, db->delete_products({*a.id, *b.id, 999}, seen(name, model)));
            QCOMPARE(handed.size(), 2);
            QVERIFY(in_write);
            QCOMPARE(db->load_products().size(), 2);
        }
        QCOMPARE(db->delete_products({*a.id, *b.id, 999}, seen("乙", "B")), 2);
        QVERIFY(in_write);
        QCOMPARE(db->load_products().size(), 0);
    }

    void full_list_save()
    {
        Product a = make("甲", "A-1", 10);
        Product b = make("乙", "B-1", 20);
        db->insert_product(a);
        db->insert_product(b);
        QList<Product> list = db->load_products();
        const qint64 seq = query_value(db->db_file, "SELECT seq FROM sqlite_sequence WHERE name='products'").toLongLong();
        QVERIFY(db->save_products(list));   // unchanged: every id kept, nothing inserted
        QCOMPARE(ids_of(db->load_products()), (QList<qint64>{*a.id, *b.id}));
        QCOMPARE(query_value(db->db_file, "SELECT seq FROM sqlite_sequence WHERE name='products'").toLongLong(), seq);

        // a re-import: code with blanks takes over the row, a new code is appended, b is left out
        Product again = make("甲（新）", "  A-1 ", 15, 0, "箱");
        Product fresh = make("丙", "C-1", 3, 0, "卷");
        Product placed = make("丁", "D-1", 0, 50);
        QList<Product> import = {again, fresh, placed};
        QVERIFY(db->save_products(import));
        QCOMPARE(import[0].id, a.id);
        QCOMPARE(import[0].sort_order, 0);   // an updated row keeps its place
        QCOMPARE(query_value(db->db_file, "SELECT sort_order FROM products WHERE id = ?", {*a.id}).toInt(), 1);
        QCOMPARE(import[1].sort_order, 3);
        QCOMPARE(import[2].sort_order, 50);
        QCOMPARE(stock_of(*a.id), 15.0);
        QCOMPARE(db->list_stock_moves(*a.id).first().value("quantity").toDouble(), 5.0);
        QCOMPARE(moves_of(*import[1].id), 0);   // opening stock
        QVERIFY(query_value(db->db_file, "SELECT COUNT(*) FROM products WHERE id = ?", {*b.id}).toInt() == 0);
        QVERIFY(db->load_product_units().contains("箱"));
        QVERIFY(db->load_product_units().contains("卷"));

        // a record whose row was deleted meanwhile comes back under a new id
        Product gone = import[2];
        db->delete_products({*gone.id});
        QList<Product> with_gone = db->load_products();
        with_gone.append(gone);
        QVERIFY(db->save_products(with_gone));
        QVERIFY(*with_gone.last().id > *gone.id);

        QList<Product> none;
        QVERIFY(db->save_products(none));
        QCOMPARE(db->load_products().size(), 0);
    }

    void failed_save_changes_nothing()
    {
        Product a = make("甲", "A", 10);
        Product b = make("乙", "B", 10);
        db->insert_product(a);
        db->insert_product(b);
        QList<Product> list = db->load_products();
        list[0].stock = 50;
        list[0].unit = "打";
        list[1].model = "A";   // keeps its id while carrying the other row's code
        QVERIFY_THROWS_EXCEPTION(SqlError, db->save_products(list));
        QCOMPARE(stock_of(*a.id), 10.0);
        QCOMPARE(moves_of(*a.id), 0);
        QVERIFY(!db->load_product_units().contains("打"));
        QCOMPARE(db->load_products().size(), 2);
    }

    void pending_pictures_data()
    {
        QTest::addColumn<QString>("values");   // image_url, image, image_src, image_fail as SQL values
        QTest::addColumn<bool>("pending");
        QTest::newRow("link, no picture") << "'u', NULL, NULL, 0" << true;
        QTest::newRow("link, empty picture") << "'u', '', '', 0" << true;
        QTest::newRow("own picture without source") << "'u', 'p.jpg', NULL, 0" << false;
        QTest::newRow("own picture, empty source") << "'u', 'p.jpg', '', 0" << false;
        QTest::newRow("picture of this link") << "'u', 'p.jpg', 'u', 0" << false;
        QTest::newRow("picture of another link") << "'u', 'p.jpg', 'old', 0" << true;
        QTest::newRow("no link") << "'', NULL, NULL, 0" << false;
        QTest::newRow("null link") << "NULL, NULL, NULL, 0" << false;
        QTest::newRow("failed") << "'u', NULL, NULL, 1" << false;
        QTest::newRow("null failure mark") << "'u', NULL, NULL, NULL" << true;
    }
    void pending_pictures()
    {
        QFETCH(QString, values);
        QFETCH(bool, pending);
        sql("INSERT INTO products (name, image_url, image, image_src, image_fail) VALUES ('p', " + values + ")");
        QCOMPARE(db->pending_image_targets().size(), pending ? 1 : 0);
    }

    void picture_state()
    {
        for (int i = 1; i <= 10; ++i)
            sql("INSERT INTO products (id, name, model, image_url) VALUES (?, ?, ?, ?)",
                {i, QString("p%1").arg(i), QString("M%1").arg(i), QString("http://img/%1.jpg").arg(i)});
        auto ids = [](const QList<QVariantMap>& rows) {
            QList<qint64> out;
            for (const auto& r : rows)
                out << r.value("id").toLongLong();
            return out;
        };
        QCOMPARE(ids(db->pending_image_targets({9, 2, 77})), (QList<qint64>{2, 9}));
        QCOMPARE(db->pending_image_targets({}).size(), 10);
        QCOMPARE(db->pending_image_targets().first().value("model").toString(), QString("M1"));

        db->mark_image_failed({3, 4, 999});
        db->mark_image_failed({});
        QCOMPARE(db->pending_image_targets().size(), 8);
        db->set_product_image(3, "3.jpg");   // a later success clears the mark
        const QVariantMap state = db->load_product_image_state(3);
        QCOMPARE(state.value("image").toString(), QString("3.jpg"));
        QCOMPARE(state.value("image_fail").toInt(), 0);
        QCOMPARE(state.value("image_src").toString(), QString("http://img/3.jpg"));
        QCOMPARE(db->pending_image_targets().size(), 8);
        db->set_product_image(555, "x.jpg");   // no row: nothing happens
        QCOMPARE(db->load_product_image_state(555), QVariantMap());
        sql("UPDATE products SET image_fail = NULL, image_src = NULL WHERE id = 5");
        QCOMPARE(db->load_product_image_state(5),
                 (QVariantMap{{"image", ""}, {"image_fail", 0}, {"image_src", ""}, {"image_error", ""}}));

        // A failure keeps its reason and counts the link's tries; one that may mend leaves tries
        // for later starts, any other uses them up; a success ends it all.
        QCOMPARE(db->record_image_failure(6, QString::fromUtf8("下载超时"), true), true);
        QCOMPARE(db->record_image_failure(6, QString::fromUtf8("下载超时"), true), true);
        QCOMPARE(db->record_image_failure(6, QString::fromUtf8("下载超时"), true), false);
        QCOMPARE(db->record_image_failure(7, QString::fromUtf8("服务器返回 404（图片不存在）"), false), false);
        QCOMPARE(db->record_image_failure(8, QString::fromUtf8("下载超时"), true), true);
        QCOMPARE(db->load_product_image_state(7).value("image_error").toString(), QString::fromUtf8("服务器返回 404（图片不存在）"));
        QCOMPARE(db->image_failures().keys().size(), 4);   // 4 (marked without a reason), 6, 7, 8
        QCOMPARE(db->image_failures().value(4).reason, QString());
        QCOMPARE(db->resume_image_retries(), 2);   // 4 (no tries yet) and 8
        QCOMPARE(ids(db->pending_image_targets({4, 6, 7, 8})), (QList<qint64>{4, 8}));
        QCOMPARE(db->load_product_image_state(8).value("image_error").toString(), QString::fromUtf8("下载超时"));
        // A save of a record without the mark ends the failure; one that keeps it keeps the reason.
        QList<Product> saved = db->load_products();
        for (Product& p : saved)
            if (p.id == 7)
                p.image_fail = 0;
        db->save_product_changes(saved);
        QCOMPARE(db->image_failures().keys(), QList<qint64>{6});
        QCOMPARE(db->image_failures().value(6).reason, QString::fromUtf8("下载超时"));
        QCOMPARE(query_value(db->db_file, "SELECT image_error || '|' || image_tries FROM products WHERE id = 7").toString(),
                 QString("|0"));
        db->set_product_image(6, "6.jpg");
        QCOMPARE(query_value(db->db_file, "SELECT image_fail || image_error || '|' || image_tries FROM products WHERE id = 6")
                     .toString(),
                 QString("0|0"));

        QCOMPARE(db->reset_image_fail({4, 6}), 2);
        QCOMPARE(db->reset_image_fail(), 10);
        // a changed link makes a downloaded product pending again
        sql("UPDATE products SET image_url = 'http://img/3b.jpg' WHERE id = 3");
        QVERIFY(ids(db->pending_image_targets({3})).contains(3));
    }
};

VNK_TEST_MAIN(TestSqliteManagerProducts)
#include "tst_sqlite_manager_products.moc"
