// The scan of the output folder registers every document under its kind and number: sales bills
// and purchase orders from their archive files, contracts and quotations from the mark the program
// writes into their workbooks and PDFs (their names carry no number), older files by the words of
// their names; a backup folder inside the output folder is left alone; a row an earlier scan left
// without a kind learns it; and every number found stays used.
#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "documents/document_mark.h"
#include "documents/excel_handler_fixture.h"
#include "pdf/drawing/bill_renderer.h"
#include "pdf/drawing/purchase_renderer.h"
#include "services/documents/document_scan.h"
#include "services/documents/document_service.h"
#include "settings/config_manager.h"
#include "support/backup_fixture.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/test_env.h"
#include "xlsx/xlsx_workbook.h"

using namespace vnk_test;

class TestDocumentScan : public QObject {
    Q_OBJECT

    QString output_;
    SQLiteManager* store_ = nullptr;

    // A contract or quotation of the program's own road, with its PDF when `pdf`; returns the
    // workbook (and the PDF in `pdf_file`).
    QString generate(const QString& number, bool quote, bool pdf, QString* pdf_file = nullptr, bool draft = false)
    {
        Contract c = handler_fixture::page_contract(1, false);
        c.number = number;
        c.customer->name = QStringLiteral("客户") + number.right(3);
        c.convert_to_pdf = pdf;
        c.is_draft = draft;
        DocumentService service(store_);
        const GenerationResult r =
            service.generate_document(c, quote ? DocumentService::DOC_TYPE_QUOTE : DocumentService::DOC_TYPE_CONTRACT);
        if (pdf_file)
            *pdf_file = r.pdf;
        return r.workbook;
    }
    QVariantMap row_of(const QString& path) const
    {
        const QList<QVariantMap> rows =
            query_rows(store_->db_file, "SELECT kind, number FROM documents WHERE path = ?", {store_->_to_relative(path)});
        return rows.isEmpty() ? QVariantMap() : rows.first();
    }
    // The index and the record of numbers as if the files had been copied in from elsewhere.
    void forget_everything()
    {
        run_sql(store_->db_file, "DELETE FROM documents; DELETE FROM document_numbers;");
    }

private slots:
    void initTestCase()
    {
        prepare_document_environment();
        set_clock_for_tests(QDateTime(QDate(2026, 12, 24), QTime(9, 0)));
        store_ = &get_shared_manager();
        output_ = store_->base_dir + "/output";
    }
    void cleanupTestCase() { set_clock_for_tests(QDateTime()); }

    void files_tell_their_kind_and_number()
    {
        const QString contract = generate("SC-20261224-001", false, false);
        QString contract_pdf;
        generate("SC-20261224-002", false, true, &contract_pdf);
        const QString quote = generate("SC-20261224-003", true, false);
        const QString draft = generate("SC-20261224-004", false, false, nullptr, true);
        // A workbook of an earlier release: no mark, its name says what it is.
        const QString older = output_ + "/老客户/老客户_东方五金制品有限公司_20250101_报价单(1).xlsx";
        QDir().mkpath(QFileInfo(older).path());
        XlsxWorkbook().save(older);
        Bill bill({.number = "KD20261224-005", .bill_date = "2026-12-24", .customer_name = "张三",
                   .items = {ContractItem{.name = "螺栓", .price = 8.0, .quantity = 2}}});
        bill.recalc();
        const QString bill_pdf = bill_renderer::render_bill_pdf(bill, QVariant(), output_ + "/单据/KD20261224-005_张三.pdf");
        // A number the name cannot spell (not in its canonical spelling: "~" and a tag follow it):
        // the PDF's title tells.
        Bill odd({.number = "kd20261224-008", .bill_date = "2026-12-24", .customer_name = "王五",
                  .items = {ContractItem{.name = "螺栓", .price = 8.0, .quantity = 1}}});
        odd.recalc();
        const QString odd_pdf = bill_renderer::render_bill_pdf(odd, QVariant(), output_ + "/单据/kd20261224-008~9f9f9f9f_王五.pdf");
        // An archive file whose PDF says nothing: its name tells.
        const QString named_bill = make_pdf(output_ + "/单据/KD20261224-006~1a2b3c4d_李四.pdf", {QSizeF(420, 595)});
        const QString unnumbered = make_pdf(output_ + "/单据/未编号_20261224_散客.pdf", {QSizeF(420, 595)});
        Purchase order({.number = "CG20261224-007", .supplier_name = "华丰", .purchase_date = "2026-12-24",
                        .items = {PurchaseItem({.name = "螺栓", .price = 3.0})}});
        order.recalc();
        const QString order_pdf =
            purchase_renderer::render_purchase_pdf(order, QVariant(), output_ + "/采购单/20261224_CG20261224-007_华丰.pdf");
        const QString statement = make_pdf(output_ + "/对账单/张三/对账单_张三_202612_20261224.pdf", {QSizeF(420, 595)});
        const QString not_pdf = output_ + "/客户甲/坏文件.pdf";
        write_file(not_pdf, "not a pdf");
        forget_everything();

        document_scan::index_output_folder(*store_, output_);
        struct Expected {
            QString path;
            QString kind;
            QString number;
        };
        const QList<Expected> expected = {
            {contract, "contract", "SC-20261224-001"},
            {contract_pdf, "contract", "SC-20261224-002"},
            {quote, "quote", "SC-20261224-003"},
            {draft, "contract", ""},
            {older, "quote", ""},
            {bill_pdf, "bill", "KD20261224-005"},
            {named_bill, "bill", "KD20261224-006"},
            {odd_pdf, "bill", "kd20261224-008"},
            {unnumbered, "bill", ""},
            {order_pdf, "purchase", "CG20261224-007"},
            {statement, "statement", ""},
            {not_pdf, "", ""},
        };
        for (const Expected& e : expected) {
            const QVariantMap row = row_of(e.path);
            QVERIFY2(!row.isEmpty(), qPrintable(e.path));
            QCOMPARE(row.value("kind").toString(), e.kind);
            QCOMPARE(row.value("number").toString(), e.number);
        }
        // Every number found is used for good.
        for (const char* n : {"SC-20261224-001", "SC-20261224-002", "SC-20261224-003"})
            QVERIFY2(store_->document_number_used(DocumentKind::Contract, n), n);
        QVERIFY(!store_->document_number_used(DocumentKind::Contract, "SC-20261224-004"));
        QVERIFY(store_->document_number_used(DocumentKind::Bill, "KD20261224-005"));
        QVERIFY(store_->document_number_used(DocumentKind::Purchase, "CG20261224-007"));
        QCOMPARE(document_mark::read(contract_pdf).number, QString("SC-20261224-002"));
    }

    // A row an earlier scan wrote without a kind learns the file's kind and number.
    void rows_without_a_kind_learn_it()
    {
        const QString contract = generate("SC-20261224-011", false, false);
        run_sql(store_->db_file, "UPDATE documents SET kind = '', number = ''; DELETE FROM document_numbers;");
        QVERIFY(!store_->document_number_used(DocumentKind::Contract, "SC-20261224-011"));
        document_scan::index_output_folder(*store_, output_);
        QCOMPARE(row_of(contract).value("kind").toString(), QString("contract"));
        QCOMPARE(row_of(contract).value("number").toString(), QString("SC-20261224-011"));
        QVERIFY(store_->document_number_used(DocumentKind::Contract, "SC-20261224-011"));
    }

    // Snapshots inside the output folder, and the backup folder itself when it is set there, hold
    // copies of documents: none of them is indexed.
    void backup_folders_inside_the_output_folder_are_left_alone()
    {
        const QString contract = generate("SC-20261224-021", false, false);
        const QString snapshot = output_ + "/旧备份/20261224_090000";
        write_file(snapshot + "/manifest.json", "{}");
        QVERIFY(QFile::copy(contract, snapshot + "/output/客户021/" + QFileInfo(contract).fileName())
                || (QDir().mkpath(snapshot + "/output/客户021")
                    && QFile::copy(contract, snapshot + "/output/客户021/" + QFileInfo(contract).fileName())));
        const QString partial = output_ + "/旧备份/20261224_090001.partial-99999/a_合同.xlsx";
        write_file(partial, "x");
        const QString backups = output_ + "/备份点";
        write_file(backups + "/随手放的_合同.xlsx", "x");
        QVERIFY(ConfigManager().set_setting("backup", "dir", backups));
        forget_everything();
        document_scan::index_output_folder(*store_, output_);
        QCOMPARE(row_of(contract).value("number").toString(), QString("SC-20261224-021"));
        QCOMPARE(query_value(store_->db_file, "SELECT COUNT(*) FROM documents WHERE path LIKE '%旧备份%' OR path LIKE '%备份点%'").toInt(), 0);
        QVERIFY(ConfigManager().set_setting("backup", "dir", ""));
    }
};

VNK_TEST_MAIN(TestDocumentScan)
#include "tst_document_scan.moc"
