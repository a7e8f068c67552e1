// A number once given to a document is given for good, also across a restore of a snapshot taken
// before it: the document made after the snapshot stays where it is (a restore only adds
// documents back), so its number is never offered or accepted again, its index row stays, and the
// workbench counts keep it; for contracts, quotations, sales bills and purchase orders alike, made
// the same day as the snapshot or a later day. Every document is made by the program's own road,
// in one data folder (the process's own store): each case in a month of its own.
#include <QDir>
#include <QFileInfo>
#include <QtTest>
#include <atomic>
#include <cerrno>

#include "base/clock.h"
#include "base/errors.h"
#include "database/store/sqlite_manager.h"
#include "documents/excel_handler_fixture.h"
#include "pdf/drawing/purchase_renderer.h"
#include "services/backup/backup_service.h"
#include "services/bills/bill_service.h"
#include "services/bills/purchase_service.h"
#include "services/documents/document_scan.h"
#include "services/documents/document_service.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/expected_warnings.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/test_env.h"
#include "support_ui/widget_test_main.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/pages/workbench/dashboard_tab.h"

using namespace vnk_test;

namespace {

QString digits(const QDate& day) { return day.toString(QStringLiteral("yyyyMMdd")); }
QString iso(const QDate& day) { return day.toString(QStringLiteral("yyyy-MM-dd")); }

DocumentKind number_kind_of(const QString& kind)
{
    return kind == "bill" ? DocumentKind::Bill : kind == "purchase" ? DocumentKind::Purchase : DocumentKind::Contract;
}

}  // namespace

class TestRestoreKeepsNumbers : public QObject {
    Q_OBJECT

    QString backups_;
    SQLiteManager* store_ = nullptr;

    // One document of `kind` dated `day`, by the road the program makes it by; returns its number
    // (and the file of a contract or quotation in `file`).
    QString make_document(const QString& kind, const QDate& day, int sequence, QString* file = nullptr)
    {
        set_clock_for_tests(QDateTime(day, QTime(10, sequence)));
        const QString number = QStringLiteral("%1%2-%3").arg(kind == "bill" ? "KD" : kind == "purchase" ? "CG" : "SC-",
                                                             digits(day), QStringLiteral("%1").arg(sequence, 3, 10, QChar('0')));
        if (kind == "bill") {
            BillService service(store_);
            Bill bill({.bill_date = iso(day), .customer_name = "回头客",
                       .items = {ContractItem{.name = "螺栓", .price = 8.0, .quantity = 2}}});
            service.save(bill);
            service.export_pdf(bill);
            return bill.number;
        }
        if (kind == "purchase") {
            PurchaseService service(store_);
            Purchase order({.supplier_name = "华丰", .purchase_date = iso(day), .items = {PurchaseItem({.name = "螺栓", .price = 3.0})}});
            service.save(order);
            purchase_renderer::render_purchase_pdf(order, QVariant(),
                                                   QDir(service.output_dir()).filePath(iso(day).remove('-') + "_" + order.number + "_华丰.pdf"));
            return order.number;
        }
        Contract c = handler_fixture::page_contract(1, false);
        c.number = number;
        c.sign_date = day.toString(QStringLiteral("yyyy年MM月dd日"));
        c.customer->name = QStringLiteral("客户%1").arg(sequence);
        c.convert_to_pdf = false;
        DocumentService service(store_);
        const GenerationResult r =
            service.generate_document(c, kind == "quote" ? DocumentService::DOC_TYPE_QUOTE : DocumentService::DOC_TYPE_CONTRACT);
        if (file)
            *file = r.workbook;
        return c.number;
    }

    // The number `kept` of the document of `kind` left in place is used: never offered, never
    // taken again; a contract's or quotation's index row stays with its kind and number, and the
    // workbench counts the contract.
    void verify_kept(const QString& kind, bool later_day, const QDate& day, const QString& kept, const QString& kept_file,
                     const QPair<qint64, qint64>& counts_before)
    {
        const DocumentKind number_kind = number_kind_of(kind);
        QVERIFY2(store_->document_number_used(number_kind, kept), qPrintable(kept));
        if (kind == "bill") {
            QVERIFY(BillService(store_).next_number(iso(day)) != kept);
            Bill again({.number = kept, .bill_date = iso(day), .customer_name = "散客",
                        .items = {ContractItem{.name = "螺栓", .price = 8.0, .quantity = 1}}});
            BillService(store_).save(again);
            QVERIFY(again.number_adjusted);
            QVERIFY(again.number != kept);
        } else if (kind == "purchase") {
            QVERIFY(PurchaseService(store_).next_number(iso(day)) != kept);
            Purchase again({.number = kept, .supplier_name = "华丰", .purchase_date = iso(day),
                            .items = {PurchaseItem({.name = "螺栓", .price = 3.0})}});
            // Given up for a free one, as a bill's.
            PurchaseService(store_).save(again);
            QVERIFY(again.number_adjusted);
            QVERIFY(again.number != kept);
        } else {
            // What the contract page offers next goes on after the kept number.
            QVERIFY(DocumentService::number_used(kept));
            QVERIFY(DocumentService::last_number_sequence("SC-" + digits(day) + "-") >= (later_day ? 1 : 2));
            const QList<QVariantMap> rows =
                query_rows(store_->db_file, "SELECT kind, number FROM documents WHERE path = ?", {store_->_to_relative(kept_file)});
            QCOMPARE(rows.size(), 1);
            QCOMPARE(rows[0].value("kind").toString(), kind);
            QCOMPARE(rows[0].value("number").toString(), kept);
            const int made = kind == "contract" ? 2 : 0;
            QCOMPARE(DashboardTab::contract_counts(*store_, QDate::currentDate()),
                     qMakePair(counts_before.first + made, counts_before.second + made));
        }
    }

private slots:
    void initTestCase()
    {
        prepare_document_environment();
        backups_ = make_temp_dir("backups");
        store_ = &get_shared_manager();
        document_scan::follow_restores();   // as the start does
    }
    void cleanup()
    {
        wait_for_snapshot_checks();
        set_clock_for_tests(QDateTime());
    }

    void kept_documents_keep_their_numbers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("later_day");   // the document after the snapshot made a day later
        QTest::addColumn<QDate>("snapshot_day");
        // The snapshot's database written by a release before the document index and the
        // purchase orders: the file it brings back has neither table.
        QTest::addColumn<bool>("older_release");
        int month = 0;
        for (const char* kind : {"contract", "quote", "bill", "purchase"})
            for (const bool later : {false, true})
                QTest::addRow("%s, %s", kind, later ? "a later day" : "the same day")
                    << QString(kind) << later << QDate(2026, ++month, 24) << false;
        int day = 0;
        for (const char* kind : {"contract", "quote", "bill", "purchase"})
            QTest::addRow("%s, a snapshot of an older release", kind) << QString(kind) << false << QDate(2026, 9, ++day) << true;
    }
    void kept_documents_keep_their_numbers()
    {
        QFETCH(QString, kind);
        QFETCH(bool, later_day);
        QFETCH(QDate, snapshot_day);
        QFETCH(bool, older_release);
        const QDate day = later_day ? snapshot_day.addDays(1) : snapshot_day;
        const DocumentKind number_kind = number_kind_of(kind);
        // The index dates a workbook by its file's time: the month of the files' real clock.
        const QPair<qint64, qint64> counts_before = DashboardTab::contract_counts(*store_, QDate::currentDate());
        const QString first = make_document(kind, snapshot_day, 1);
        const std::optional<QString> snap = BackupService().create_snapshot(backups_);
        QVERIFY(snap);
        wait_for_snapshot_checks();
        if (older_release) {
            QVERIFY(QFile::remove(*snap + "/vnk.db"));
            copy_fixture_database("before_regions.db", *snap + "/vnk.db");
        }
        QString kept_file;
        const QString kept = make_document(kind, day, later_day ? 1 : 2, &kept_file);
        QVERIFY(!kept.isEmpty() && kept != first);

        SnapshotItem item;
        item.path = *snap;
        {
            // An older file takes neither the change log of its sales lines nor an identity of its
            // own before it is set up (then both).
            ExpectedWarnings older({"的销售变更记录未能建立", "未能取得自己的标识"});
            BackupService().restore(item, {false, backups_});
            QCOMPARE(older.messages().size(), older_release ? 2 : 0);
        }
        verify_kept(kind, later_day, day, kept, kept_file, counts_before);
        if (QTest::currentTestFailed())
            return;
        // The workbench's scan at the next start, over what the restore left in place, keeps it all.
        document_scan::index_output_folder(*store_, store_->base_dir + "/output");
        verify_kept(kind, later_day, day, kept, kept_file, counts_before);
        QVERIFY(store_->document_number_used(number_kind, first));
        // The document made before the snapshot keeps its index row too.
        if (kind == "contract" || kind == "quote")
            QCOMPARE(query_value(store_->db_file, "SELECT COUNT(*) FROM documents WHERE number = ?", {first}).toInt(), 1);
    }

    // A snapshot copies the database before the output folder: a contract or quotation made in
    // between is in the snapshot's files but not in its database. Restored where the live
    // database does not know it either (its index lost the row, or the file is gone too, as in a
    // fresh data folder), the document the restore leaves on disk is indexed before the restore
    // returns: its number is used, never offered again, and the workbench counts and lists it.
    void a_document_only_the_snapshots_files_hold_keeps_its_number_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("file_kept");   // the live file stays (only its index row was lost)
        // The restore cut off after its commit began (another program held the database), and
        // settled by the running program's next try.
        QTest::addColumn<bool>("by_retry");
        // A day after every file's own time, by which the index dates a workbook: the contract
        // page's offer goes on from the day's numbers alone.
        QTest::addColumn<QDate>("day");
        int day = 0;
        for (const bool retry : {false, true})
            for (const char* kind : {"contract", "quote"})
                for (const bool kept : {false, true})
                    QTest::addRow("%s, %s%s", kind, kept ? "the live file kept, its row lost" : "brought back by the restore",
                                  retry ? ", settled by the retry" : "")
                        << QString(kind) << kept << retry << QDate(2027, 1, ++day);
    }
    void a_document_only_the_snapshots_files_hold_keeps_its_number()
    {
        QFETCH(QString, kind);
        QFETCH(bool, file_kept);
        QFETCH(bool, by_retry);
        QFETCH(QDate, day);
        const QPair<qint64, qint64> counts_before = DashboardTab::contract_counts(*store_, QDate::currentDate());
        const QString first = make_document(kind, day, 1);
        const std::optional<QString> snap = BackupService().create_snapshot(backups_);
        QVERIFY(snap);
        wait_for_snapshot_checks();
        QString kept_file;
        const QString kept = make_document(kind, day, 2, &kept_file);
        QVERIFY(QFileInfo(kept_file).isFile());
        // The snapshot's copy of the output folder was made after the document.
        const QString output = store_->base_dir + "/output";
        const QString in_snapshot = *snap + "/output/" + QDir(output).relativeFilePath(kept_file);
        QVERIFY(QDir().mkpath(QFileInfo(in_snapshot).path()));
        QVERIFY(QFile::copy(kept_file, in_snapshot));
        // The live database does not know the document.
        run_sql(store_->db_file, QStringLiteral("DELETE FROM documents WHERE path = '%1'").arg(store_->_to_relative(kept_file)));
        run_sql(store_->db_file, QStringLiteral("DELETE FROM document_numbers WHERE number = '%1'").arg(kept));
        if (!file_kept)
            QVERIFY(QFile::remove(kept_file));
        QVERIFY(!DocumentService::number_used(kept));

        SnapshotItem item;
        item.path = *snap;
        if (by_retry) {
            ExpectedWarnings logged;   // the restore that could not finish
            std::atomic<bool> held{true};
            std::atomic<int> journals{0};
            FaultGuard fault([&](FileOp op, const QString& path) {
                if (op == FileOp::Rename && path == store_->db_file && held)
                    return EBUSY;
                if (op == FileOp::Write && path.endsWith("restore_pending.json.tmp") && ++journals == 3)
                    return ENOSPC;   // nor can it record its way back
                return 0;
            });
            QVERIFY_THROWS_EXCEPTION(UserError, BackupService().restore(item, {false, backups_}));
            QVERIFY(restore_unsettled());
            held = false;
            QVERIFY(retry_interrupted_restore());
            QVERIFY(!restore_unsettled());
        } else {
            BackupService().restore(item, {false, backups_});
        }
        QVERIFY(QFileInfo(kept_file).isFile());
        // Before any page reads the folder again: what the contract page offers and accepts.
        set_clock_for_tests(QDateTime(day, QTime(11, 0)));
        QVERIFY(ContractTab::default_contract_number(*store_) != kept);
        QVERIFY2(DocumentService::number_used(kept), qPrintable(kept));
        verify_kept(kind, false, day, kept, kept_file, counts_before);
        QVERIFY(DocumentService::number_used(first));
    }
};

VNK_WIDGET_TEST_MAIN(TestRestoreKeepsNumbers)
#include "tst_restore_keeps_numbers.moc"
