#include <QThread>
#include <QtTest>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "database/store/sqlite_manager.h"
#include "support/db_fixture.h"
#include "support/stock_invariant.h"
#include "support/test_env.h"

// The picture download workers, the data export and the GUI thread use the one manager at the
// same time, each operation on its own connection. None of them may see "database is locked".
class TestSqliteManagerThreads : public QObject {
    Q_OBJECT
private slots:
    void workers_and_gui_share_the_manager()
    {
        SQLiteManager db(vnk_test::make_data_folder());
        constexpr int PRODUCTS = 120;
        constexpr int WORKERS = 5;
        QList<Product> catalogue;
        for (int i = 0; i < PRODUCTS; ++i)
            catalogue.append(Product({.name = QString("商品%1").arg(i), .model = QString("P-%1").arg(i), .unit = "个",
                                      .stock = 100.0, .image_url = QString("http://img.example/%1.jpg").arg(i)}));
        db.save_products(catalogue);
        QHash<qint64, double> opening;
        for (const Product& p : db.load_products())
            opening.insert(*p.id, p.stock);
        QCOMPARE(db.pending_image_targets().size(), PRODUCTS);

        std::mutex errors_mutex;
        QStringList errors;
        auto guard = [&](const char* who, auto&& body) {
            try {
                body();
            } catch (const std::exception& e) {
                std::lock_guard lock(errors_mutex);
                errors << QString("%1: %2").arg(who, QString::fromUtf8(e.what()));
            }
        };
        std::atomic<bool> gui_done{false};

        // picture download workers: each stores the pictures of its share, marks a few failed
        QList<QThread*> threads;
        for (int w = 0; w < WORKERS; ++w) {
            threads << QThread::create([&, w] {
                guard("picture worker", [&] {
                    QVariantList failed;
                    for (const QVariantMap& target : db.pending_image_targets()) {
                        const qint64 id = target.value("id").toLongLong();
                        if (id % WORKERS != w)
                            continue;
                        if (id % 17 == 0) {
                            failed << id;
                            continue;
                        }
                        db.set_product_image(id, QString("%1.jpg").arg(id));
                        db.load_product_image_state(id);
                    }
                    db.mark_image_failed(failed);
                });
            });
        }
        // the data export reads everything while the others write
        threads << QThread::create([&] {
            guard("export", [&] {
                int rounds = 0;
                while (!gui_done || rounds < 3) {
                    if (db.load_products().size() < PRODUCTS)
                        throw std::runtime_error("products missing from a read");
                    db.load_customers();
                    db.load_suppliers();
                    db.list_stock_moves(std::nullopt, 50);
                    ++rounds;
                }
            });
        });
        for (QThread* t : threads)
            t->start();

        // the GUI thread edits stock, saves the list, sells and counts at the same time
        guard("gui", [&] {
            for (int round = 0; round < 12; ++round) {
                QList<Product> shown = db.load_products();
                Product& edited = shown[round % PRODUCTS];
                edited.stock += 5;
                QVERIFY(db.update_product(edited));
                db.with_conn([&](Connection& c) {
                    SQLiteManager::_apply_stock_moves(
                        c, {{{"product_id", *shown[(round * 7) % PRODUCTS].id}, {"quantity", -2.0}, {"kind", "out"}}});
                });
                QVERIFY(db.adjust_product_stock(*shown[(round * 11) % PRODUCTS].id, 50 + round));
                shown[(round * 3) % PRODUCTS].stock -= 1;
                QVERIFY(db.save_products(shown));
                Customer c{.name = QString("客户%1").arg(round)};
                db.insert_customer(c);
            }
        });
        gui_done = true;
        for (QThread* t : threads) {
            QVERIFY(t->wait(60000));
            delete t;
        }

        QCOMPARE(errors, QStringList());
        // A stored picture always carries its source (the full-list saves write the page's older
        // picture state back; the page re-reads a product's state after each download).
        for (const Product& p : db.load_products())
            if (!p.image.isEmpty())
                QCOMPARE(p.image_src, p.image_url);
        QCOMPARE(vnk_test::query_value(db.db_file, "PRAGMA integrity_check").toString(), QString("ok"));
        VNK_VERIFY_STOCK_INVARIANT(db.db_file, opening);
    }
};

VNK_TEST_MAIN(TestSqliteManagerThreads)
#include "tst_sqlite_manager_threads.moc"
