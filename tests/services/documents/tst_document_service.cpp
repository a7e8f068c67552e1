// The document service end to end over a data folder of its own: contracts and quotations become
// workbooks and PDFs in the customer's folder, sealed, riding-seam sealed or image-only, with the
// document index on the final file; the seal placed later through the review hand-over; Word and
// Excel conversion with its finishing steps. The office route runs LibreOffice for real, once
// for a template generation and once for a conversion.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QThread>
#include <QtTest>
#include <memory>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/errors.h"
#include "base/stop_request.h"
#include "database/store/sqlite_manager.h"
#include "documents/excel_handler.h"
#include "documents/excel_handler_fixture.h"
#include "documents/office_converter.h"
#include "platform/runtime_paths.h"
#include "seals/seal_stamp.h"
#include "services/documents/document_service.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/external_readers.h"
#include "support/file_helpers.h"
#include "support/pdf_finish_fixture.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"
#include "text/text_util.h"
#include "xlsx/xlsx_workbook.h"


namespace {

const QString SEAL = QStringLiteral("公司章.png");
const QString CUSTOMER_FOLDER = QStringLiteral("杭州西湖贸易有限公司");

Contract contract_of(int lines, bool seal = true)
{
    // Totals as the contract page hands them over: a shop template's total is checked against them.
    Contract c = handler_fixture::page_contract(lines, handler_fixture::contract(lines).free_shipping);
    QVariantMap company = c.company.toMap();
    if (seal)
        company.insert(QStringLiteral("seal_image"), SEAL);
    c.company = company;
    return c;
}

// The index rows of the data folder whose path ends in the file's name: (relative path, kind,
// number).
QList<QVariantMap> index_rows(const QString& data, const QString& file)
{
    return vnk_test::query_rows(vnk_test::db_path_of(data), "SELECT path, kind, number FROM documents WHERE path LIKE ?",
                                {"%/" + QFileInfo(file).fileName()});
}

int images_on(const QString& pdf, int page) { return vnk_test::placed_images(pdf, page).size(); }

}  // namespace

class TestDocumentService : public QObject {
    Q_OBJECT
    QString data_;
    QStringList said_;
    std::unique_ptr<DocumentService> service_;

    DocumentService& service()
    {
        if (!service_) {
            service_ = std::make_unique<DocumentService>(&get_shared_manager());
            service_->excel_handler().log_callback = [this](const QString& m) { said_ << m; };
        }
        return *service_;
    }
    bool said(const QString& part) const
    {
        for (const QString& m : said_)
            if (m.contains(part))
                return true;
        return false;
    }
    void set(const QString& section, const QString& key, const QString& value)
    {
        ConfigManager config;
        QVERIFY(config.set_setting(section, key, value));
    }
    // A sealed contract in PDF after the shop's own template "店里" (laid in the templates folder).
    Contract shop_template_contract(int lines, const QString& customer)
    {
        const QString t = QDir(data_).filePath(QStringLiteral("templates"));
        {
            XlsxWorkbook wb;
            handler_fixture::marker_sheet(wb.sheet(0));
            QDir().mkpath(t);
            wb.save(QDir(t).filePath(QStringLiteral("店里模板.xlsx")));
        }
        set(QStringLiteral("Templates"), QStringLiteral("contract_templates"), QStringLiteral("店里::templates/店里模板.xlsx"));
        Contract c = contract_of(lines);
        c.customer->name = customer;
        c.template_id = QStringLiteral("店里");
        c.add_seal = true;
        c.convert_to_pdf = true;
        return c;
    }
    // An office program that fails every conversion (until set_soffice_for_tests is reset).
    static void use_failing_office()
    {
        const QString fake = vnk_test::make_temp_dir() + QStringLiteral("/soffice");
        vnk_test::write_file(fake, "#!/bin/sh\necho broken >&2\nexit 3\n");
        QFile::setPermissions(fake, QFile::permissions(fake) | QFileDevice::ExeOwner);
        OfficeConverter::set_soffice_for_tests(fake);
    }

private slots:
    void initTestCase()
    {
        data_ = vnk_test::prepare_document_environment();
        set_clock_for_tests(QDateTime(QDate(2026, 3, 15), QTime(9, 0)));
        vnk_test::save_png(vnk_test::make_seal(300, 300), get_seals_dir() + QLatin1Char('/') + SEAL);
    }
    void init() { said_.clear(); }
    void cleanupTestCase() { service_.reset(); }

    // ---------------------------------------------------------------- built-in route

    // A number longer than any document can print whole is refused before a file is written,
    // whatever road it came by.
    void number_longer_than_forty_characters_is_refused()
    {
        const QDir folder(QDir(service().get_output_folder()).filePath(CUSTOMER_FOLDER));
        const QStringList before = folder.entryList(QDir::Files);
        Contract c = contract_of(3);
        c.number = QString(41, QLatin1Char('7'));
        QVERIFY_THROWS_EXCEPTION(UserError, service().generate_document(c, DocumentService::DOC_TYPE_CONTRACT));
        QCOMPARE(folder.entryList(QDir::Files), before);
        c.number = QString(40, QLatin1Char('7'));
        const GenerationResult r = service().generate_document(c, DocumentService::DOC_TYPE_CONTRACT);
        QCOMPARE(index_rows(data_, r.workbook).value(0).value("number").toString(), c.number);
    }

    void builtin_route_data()
    {
        QTest::addColumn<int>("doc_type");
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("seal");
        QTest::addColumn<bool>("gutter");
        QTest::addColumn<bool>("image");
        QTest::newRow("contract without PDF") << 0 << 3 << false << false << false;
        QTest::newRow("contract sealed") << 0 << 3 << true << false << false;
        QTest::newRow("contract 30 lines, seal and riding seam") << 0 << 30 << true << true << false;
        QTest::newRow("quotation sealed") << 1 << 3 << true << false << false;
        QTest::newRow("quotation 120 lines, riding seam, image-only") << 1 << 120 << true << true << true;
        QTest::newRow("contract image-only, no seal") << 0 << 3 << false << false << true;
    }
    void builtin_route()
    {
        QFETCH(int, doc_type);
        QFETCH(int, lines);
        QFETCH(bool, seal);
        QFETCH(bool, gutter);
        QFETCH(bool, image);
        Contract c = contract_of(lines);
        c.add_seal = seal;
        c.seal_gutter = gutter;
        c.convert_to_image_pdf = image;
        c.convert_to_pdf = seal || image;
        const GenerationResult r = service().generate_document(c, doc_type);

        const bool quote = doc_type == DocumentService::DOC_TYPE_QUOTE;
        const QString kind = quote ? QStringLiteral("quote") : QStringLiteral("contract");
        QCOMPARE(r.doc_type, kind);
        QVERIFY(QFile::exists(r.workbook));
        QCOMPARE(QFileInfo(r.workbook).absolutePath(), QDir(service().get_output_folder()).filePath(CUSTOMER_FOLDER));
        QCOMPARE(index_rows(data_, r.workbook).value(0).value("kind").toString(), kind);
        // The number printed is recorded with every file of the generation.
        QCOMPARE(index_rows(data_, r.workbook).value(0).value("number").toString(), c.number);
        const QString plain = pdf_steps::stem(r.workbook) + QStringLiteral(".pdf");
        QVERIFY(r.warnings.isEmpty());
        QVERIFY(!r.deferred);
        if (!seal && !image) {
            QVERIFY(!r.has_pdf());
            QCOMPARE(r.final_path(), r.workbook);
            QVERIFY(!QFile::exists(plain));
            return;
        }
        QCOMPARE(r.pdf_route, GenerationResult::PdfRoute::Layout);
        QVERIFY(said(QStringLiteral("内置排版引擎已生成PDF: ") + QFileInfo(plain).fileName() + QStringLiteral("（缩放 ")));
        QCOMPARE(r.seal_applied, seal);
        QCOMPARE(r.gutter_applied, gutter);
        QCOMPARE(r.image_pdf, image);
        QCOMPARE(r.pdf, image ? pdf_steps::stem(r.workbook) + QStringLiteral("_image.pdf") : plain);
        QCOMPARE(QFile::exists(plain), !image);   // the intermediate PDF goes
        // The index follows the final file.
        QCOMPARE(index_rows(data_, r.pdf).size(), 1);
        QCOMPARE(index_rows(data_, r.pdf).value(0).value("kind").toString(), kind);
        QCOMPARE(index_rows(data_, r.pdf).value(0).value("number").toString(), c.number);
        if (image)
            QVERIFY(index_rows(data_, plain).isEmpty());

        const int pages = vnk_test::pdf_page_count(r.pdf);
        if (lines == 120)
            QVERIFY(pages > 1);   // continued, never cut
        if (!image) {
            // The totals of round2 of the lines, as drawn; the last line is there too.
            const QString text = vnk_test::without_space(vnk_test::pdf_text(r.pdf));
            QVERIFY(text.contains(amount_text(handler_fixture::chain(c).total)));
            QVERIFY(text.contains(QStringLiteral("六角螺栓%1号").arg(lines)));
            for (int p = 0; p < pages; ++p) {
                const int expected = (p == pages - 1 && seal ? 1 : 0) + (gutter ? 1 : 0);
                QCOMPARE(images_on(r.pdf, p), expected);
            }
        } else {
            for (int p = 0; p < pages; ++p)
                QCOMPARE(vnk_test::placed_images(r.pdf, p).value(0).filter, QByteArray("/DCTDecode"));
        }
    }

    // A deferred generation returns the clean PDF (already in the index on the built-in route);
    // finish_seal stamps it where the contract says and keeps the index on it.
    void deferred_then_finished()
    {
        Contract c = contract_of(3);
        c.add_seal = true;
        c.seal_gutter = true;
        c.convert_to_pdf = true;
        const GenerationResult deferred = service().generate_document(c, DocumentService::DOC_TYPE_CONTRACT, true);
        QVERIFY(deferred.deferred);
        QVERIFY(deferred.seal_requested && deferred.gutter_requested);
        QVERIFY(!deferred.seal_applied);
        QCOMPARE(images_on(deferred.pdf, 0), 0);
        QCOMPARE(index_rows(data_, deferred.pdf).size(), 1);

        const GenerationResult done = service().finish_seal(c, deferred);
        QCOMPARE(done.pdf, deferred.pdf);
        QCOMPARE(done.workbook, deferred.workbook);
        QVERIFY(!done.deferred);
        QVERIFY(done.seal_applied && done.gutter_applied);
        QCOMPARE(images_on(done.pdf, 0), 2);
        QCOMPARE(index_rows(data_, done.pdf).size(), 1);
        QCOMPARE(index_rows(data_, done.pdf).value(0).value("number").toString(), c.number);
        QCOMPARE(index_rows(data_, done.workbook).value(0).value("number").toString(), c.number);

        // Neither seal nor image: the path comes back unchanged and its row is refreshed.
        Contract plain = contract_of(1);
        plain.convert_to_pdf = true;
        const GenerationResult d2 = service().generate_document(plain, DocumentService::DOC_TYPE_QUOTE, true);
        const QString db = vnk_test::db_path_of(data_);
        vnk_test::run_sql(db, QStringLiteral("UPDATE documents SET size = 0 WHERE path LIKE '%/%1'")
                                  .arg(QFileInfo(d2.pdf).fileName()));
        const GenerationResult f2 = service().finish_seal(plain, d2);
        QCOMPARE(f2.pdf, d2.pdf);
        QCOMPARE(f2.warnings, QStringList());
        QCOMPARE(vnk_test::query_value(db, "SELECT size FROM documents WHERE path LIKE ?",
                                       {"%/" + QFileInfo(f2.pdf).fileName()})
                     .toLongLong(),
                 QFileInfo(f2.pdf).size());
    }

    // A seal asked for and not applied reaches the result as a sentence for the user.
    void seal_not_applied_is_told_data()
    {
        QTest::addColumn<QString>("seal_image");
        QTest::addColumn<QString>("warning");
        // A company without a seal picture has nothing to be told.
        QTest::newRow("company has no seal") << QString() << QString();
        QTest::newRow("seal file deleted") << QStringLiteral("已删除.png")
                                           << QStringLiteral("找不到公司印章图片文件（已删除.png），本次未盖章。");
        QTest::newRow("seal picture broken") << QStringLiteral("坏章.png") << QStringLiteral("盖章失败，本次未盖章：");
    }
    void seal_not_applied_is_told()
    {
        QFETCH(QString, seal_image);
        QFETCH(QString, warning);
        vnk_test::write_file(get_seals_dir() + QStringLiteral("/坏章.png"), "not a picture");
        vnk_test::ExpectedWarnings expected({QStringLiteral("picture not readable")});
        Contract c = contract_of(2, false);
        QVariantMap company = c.company.toMap();
        company.insert(QStringLiteral("seal_image"), seal_image);
        c.company = company;
        c.add_seal = true;
        c.convert_to_pdf = true;
        // Only a missing picture is unknown before stamping.
        QCOMPARE(service().resolve_seal_file(c).isEmpty(), !warning.startsWith(QStringLiteral("盖章失败")));
        const GenerationResult r = service().generate_document(c, DocumentService::DOC_TYPE_CONTRACT);
        QVERIFY(r.seal_requested);
        QVERIFY(!r.seal_applied);
        QCOMPARE(r.warnings.size(), warning.isEmpty() ? 0 : 1);
        if (!warning.isEmpty())
            QVERIFY2(r.warnings.first().startsWith(warning), qPrintable(r.warnings.first()));
        QVERIFY(QFile::exists(r.pdf));   // the document itself is made
        QCOMPARE(images_on(r.pdf, 0), 0);
    }

    // ---------------------------------------------------------------- seal review hand-over

    void review_data()
    {
        // "place", "refuse", "fail", "cancel", "none", "no seal", "seal file gone"
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<bool>("sealed");
        QTest::addColumn<QString>("warning");   // empty with sealed false: no sentence at all
        QTest::newRow("placed") << "place" << true << true << QString();
        // Confirmed on the first page of a quotation whose scope stamps its last page.
        QTest::newRow("placed on the first page") << "place first" << true << true << QString();
        // Every way of ending unsealed says its own sentence.
        QTest::newRow("refused") << "refuse" << true << false << QStringLiteral("已取消盖章，本次未盖章。");
        QTest::newRow("preview failed") << "fail" << true << false << QStringLiteral("盖章预览没能打开，本次未盖章。");
        QTest::newRow("no answer in time") << "none" << true << false << QStringLiteral("等待盖章定位超时");
        QTest::newRow("page closed: no time-out") << "cancel" << true << false << QString();
        QTest::newRow("no seal picture: no preview, no sentence") << "no seal" << false << false << QString();
        QTest::newRow("seal picture file gone") << "seal file gone" << false << false
                                                << QStringLiteral("找不到公司印章图片文件（不存在的章.png），本次未盖章。");
    }
    void review()
    {
        QFETCH(QString, answer);
        QFETCH(bool, asked);
        QFETCH(bool, sealed);
        QFETCH(QString, warning);
        const bool first_page = answer == QLatin1String("place first");
        Contract c = contract_of(first_page ? 60 : 3, answer != QLatin1String("no seal"));
        if (answer == QLatin1String("seal file gone")) {
            QVariantMap company = c.company.toMap();
            company.insert(QStringLiteral("seal_image"), QStringLiteral("不存在的章.png"));
            c.company = company;
        }
        c.add_seal = true;
        c.convert_to_pdf = true;
        DocumentService& s = service();
        const GenerationResult deferred =
            s.generate_document(c, first_page ? DocumentService::DOC_TYPE_QUOTE : DocumentService::DOC_TYPE_CONTRACT, true);
        QVERIFY(deferred.deferred);
        const int pages = vnk_test::pdf_page_count(deferred.pdf);
        QVERIFY(!first_page || pages >= 2);

        // The worker on a thread of its own; the page answers on this (GUI) thread once the
        // request has come through the event loop, as the queued signal brings it.
        SealReview review;
        QString asked_pdf;
        QString asked_seal;
        std::optional<GenerationResult> done;
        std::unique_ptr<vnk_test::ExpectedWarnings> expected;
        if (answer == QLatin1String("none"))
            expected = std::make_unique<vnk_test::ExpectedWarnings>(QStringList{QStringLiteral("盖章定位等待超时，按未盖章输出")});
        const std::chrono::milliseconds wait = answer == QLatin1String("none") ? std::chrono::milliseconds(50)
                                                                                : DocumentService::SEAL_REVIEW_WAIT;
        std::thread worker([&] {
            done = s.await_review(c, deferred, review, [&](const QString& pdf, const QString& seal) {
                QMetaObject::invokeMethod(
                    qApp,
                    [&, pdf, seal] {
                        asked_pdf = pdf;
                        asked_seal = seal;
                        if (answer.startsWith(QLatin1String("place"))) {
                            seal_layout::SealPlacement placement;
                            placement.center = QPointF(0.5, 0.5);
                            placement.width_ratio = 0.3;
                            if (first_page)
                                placement.pages = 0;   // as the preview answers for a page of its own
                            review.provide_review(placement, true);
                        } else if (answer == QLatin1String("refuse")) {
                            review.provide_review(std::nullopt, false);
                        } else if (answer == QLatin1String("fail")) {
                            review.fail(QStringLiteral("盖章预览没能打开，本次未盖章。"));
                        } else if (answer == QLatin1String("cancel")) {
                            review.cancel();
                        }
                    },
                    Qt::QueuedConnection);
            }, wait);
        });
        // However the test ends, the worker is released and joined.
        const auto join = qScopeGuard([&] {
            review.cancel();
            worker.join();
        });
        QTRY_VERIFY_WITH_TIMEOUT(done.has_value(), 60000);
        if (expected)
            QCOMPARE(expected->count(QStringLiteral("盖章定位等待超时")), 1);
        QCOMPARE(said(QStringLiteral("盖章定位等待超时")), answer == QLatin1String("none"));
        QCOMPARE(said(QStringLiteral("页面已关闭，盖章定位中止，按未盖章输出")), answer == QLatin1String("cancel"));
        QCOMPARE(said(QStringLiteral("公司未设置印章图片，按未盖章输出")), answer == QLatin1String("no seal"));

        QCOMPARE(!asked_pdf.isEmpty(), asked);
        if (asked) {
            QCOMPARE(asked_pdf, deferred.pdf);
            QCOMPARE(QFileInfo(asked_seal).fileName(), SEAL);
        }
        QCOMPARE(done->seal_applied, sealed);
        QVERIFY(done->seal_requested);
        QCOMPARE(c.add_seal.value_or(false), sealed);
        // The page the user confirmed on is the page stamped: the first one, or by the scope the last.
        QCOMPARE(images_on(done->pdf, first_page ? 0 : pages - 1), sealed ? 1 : 0);
        if (first_page)
            QCOMPARE(images_on(done->pdf, pages - 1), 0);
        if (sealed) {
            // Where the user put it: centred, 0.3 of the page width.
            const QRectF box = vnk_test::placed_images(done->pdf, first_page ? 0 : pages - 1).first().box;
            QVERIFY2(qAbs(box.width() - 0.3 * 595.276) < 0.5, qPrintable(QString::number(box.width())));
            QVERIFY(qAbs(box.center().x() - 595.276 / 2) < 0.5);
            QVERIFY(qAbs(box.center().y() - 841.89 / 2) < 0.5);
            QVERIFY(done->warnings.isEmpty());
        } else if (warning.isEmpty()) {
            QVERIFY2(done->warnings.isEmpty(), qPrintable(done->warnings.join(QLatin1Char('|'))));
        } else {
            QCOMPARE(done->warnings.size(), 1);
            QVERIFY2(done->warnings.first().contains(warning), qPrintable(done->warnings.first()));
        }
        // An answer after the worker has its own (a dialog confirmed after the time-out) is
        // ignored.
        if (asked) {
            review.provide_review(seal_layout::SealPlacement{}, true);
            QCOMPARE(review.wait(std::chrono::milliseconds(0)).outcome,
                     answer.startsWith(QLatin1String("place")) ? SealReview::Outcome::Placed
                     : answer == QLatin1String("refuse") ? SealReview::Outcome::Refused
                     : answer == QLatin1String("fail")   ? SealReview::Outcome::Failed
                     : answer == QLatin1String("cancel") ? SealReview::Outcome::Cancelled
                                                         : SealReview::Outcome::TimedOut);
        }
    }

    // ---------------------------------------------------------------- numbers

    // A contract's number is used in every spelling that names it, and stays used once its
    // index rows are gone (its files deleted, the index repaired).
    void numbers_used_data()
    {
        QTest::addColumn<QString>("asked");
        QTest::addColumn<bool>("used");
        QTest::newRow("as printed") << "SC-20261219-002" << true;
        QTest::newRow("lower case") << "sc-20261219-002" << true;
        QTest::newRow("a fourth digit") << "SC-20261219-0002" << true;
        QTest::newRow("no padding, blanks around") << " SC-20261219-2 " << true;
        QTest::newRow("the next one") << "SC-20261219-003" << false;
        QTest::newRow("another day") << "SC-20261218-002" << false;
    }
    void numbers_used()
    {
        QFETCH(QString, asked);
        QFETCH(bool, used);
        const QString dir = vnk_test::make_temp_dir(QStringLiteral("numbers"));
        const QString file = vnk_test::make_pdf(dir + QStringLiteral("/SC-20261219-002.pdf"), {QSizeF(595, 842)});
        QVERIFY(get_shared_manager().index_document(file, QStringLiteral("contract"), std::nullopt, QString(),
                                                    QStringLiteral("SC-20261219-002")));
        QCOMPARE(DocumentService::number_used(asked), used);
        QVERIFY(get_shared_manager().remove_document(file));
        QCOMPARE(DocumentService::number_used(asked), used);
    }

    // ---------------------------------------------------------------- index re-pointing

    void reindex()
    {
        ExcelHandler& e = service().excel_handler();
        const QString dir = QDir(e.output_dir).filePath(QStringLiteral("改指"));
        QDir().mkpath(dir);
        const QString a = vnk_test::make_pdf(dir + QStringLiteral("/a.pdf"), {QSizeF(595, 842)});
        const QString b = vnk_test::make_pdf(dir + QStringLiteral("/a_image.pdf"), {QSizeF(595, 842)});
        e._index_output_file(a, excel_handler::INDEX_CONTRACT);
        generation_road::_reindex_transformed(e, a, QString(), excel_handler::INDEX_CONTRACT);
        QCOMPARE(index_rows(data_, a).size(), 1);
        generation_road::_reindex_transformed(e, a, a, excel_handler::INDEX_CONTRACT);
        QCOMPARE(index_rows(data_, a).size(), 1);
        QVERIFY(!said(QStringLiteral("文档索引已改指")));
        generation_road::_reindex_transformed(e, a, b, excel_handler::INDEX_CONTRACT);
        QVERIFY(index_rows(data_, a).isEmpty());
        QCOMPARE(index_rows(data_, b).value(0).value("kind").toString(), QStringLiteral("contract"));
        QVERIFY(said(QStringLiteral("文档索引已改指: a.pdf -> a_image.pdf")));
    }

    // A PDF held open where the finished file must go: the working file is the result, the index
    // follows it, and the held file keeps its content.
    void held_open_target()
    {
        const QString dir = vnk_test::make_temp_dir(QStringLiteral("held"));
        const QString target = vnk_test::make_pdf(dir + QStringLiteral("/t.pdf"), {QSizeF(595, 842)});
        const QByteArray before = vnk_test::read_file(target);
        const QString staged = vnk_test::make_pdf(dir + QStringLiteral("/t_temp.pdf"), {QSizeF(300, 300)});
        QStringList lines;
        {
            vnk_test::FaultGuard guard([&](FileOp op, const QString& path) {
                return op == FileOp::Rename && path == target ? EBUSY : 0;
            });
            QCOMPARE(ExcelHandler::_atomic_replace(staged, target, [&](const QString& m) { lines << m; }), staged);
            QCOMPARE(ExcelHandler::_atomic_replace(staged, target), staged);   // silently without a log
        }
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("目标文件被占用，成品保留在: ") + staged + QStringLiteral("（")),
                 qPrintable(lines.first()));
        QCOMPARE(vnk_test::read_file(target), before);
        QCOMPARE(ExcelHandler::_atomic_replace(staged, target), target);
        QVERIFY(!QFile::exists(staged));

        Contract c = contract_of(2);
        c.add_seal = true;
        c.convert_to_pdf = true;
        const GenerationResult deferred = service().generate_document(c, DocumentService::DOC_TYPE_CONTRACT, true);
        GenerationResult done;
        {
            vnk_test::FaultGuard guard([&](FileOp op, const QString& path) {
                return op == FileOp::Rename && path == deferred.pdf ? EBUSY : 0;
            });
            done = service().finish_seal(c, deferred);
        }
        QCOMPARE(done.pdf, pdf_steps::stem(deferred.pdf) + QStringLiteral("_temp.pdf"));
        QVERIFY(done.seal_applied);
        QCOMPARE(images_on(done.pdf, 0), 1);
        QCOMPARE(index_rows(data_, done.pdf).size(), 1);
        QVERIFY(index_rows(data_, deferred.pdf).isEmpty());
    }

    void scale_text() { QCOMPARE(generation_road::scale_text(0.8) + generation_road::scale_text(1), QStringLiteral("0.8001.000")); }

    // ---------------------------------------------------------------- dispatch and names

    void dispatch()
    {
        Contract c = contract_of(1);
        try {
            service().generate_document(c, 2);
            QFAIL("no error");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QStringLiteral("不支持的文档类型: 2"));
        }
        const QList<QPair<QString, QString>> builtin{{QStringLiteral("builtin"), QStringLiteral("内置默认")}};
        QCOMPARE(service().list_templates(5), builtin);
        QCOMPARE(service().list_templates(DocumentService::DOC_TYPE_QUOTE).value(0), builtin.first());
        QCOMPARE(service().get_output_folder(), QDir(data_).filePath(QStringLiteral("output")));

        // Both documents keep the suffix they were given and draw none: the number the page
        // shows is the number printed.
        Contract fresh = contract_of(1);
        fresh.random_suffix = QString();
        service().generate_document(fresh, DocumentService::DOC_TYPE_CONTRACT);
        QCOMPARE(fresh.random_suffix, std::optional<QString>(QString()));
        QVERIFY(said(QStringLiteral("开始生成合同文件: SC-20260101-001")));
        Contract kept = contract_of(1);
        kept.random_suffix = QStringLiteral("000");
        service().generate_document(kept, DocumentService::DOC_TYPE_CONTRACT);
        QCOMPARE(*kept.random_suffix, QStringLiteral("000"));
        Contract quote = contract_of(1);
        quote.random_suffix.reset();
        service().generate_document(quote, DocumentService::DOC_TYPE_QUOTE);
        QVERIFY(!quote.random_suffix.has_value());
    }

    void office_kind_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("kind");
        QTest::newRow("upper-case Word") << "/d/报价.DOCX" << "word";
        QTest::newRow("old Word") << "a.doc" << "word";
        QTest::newRow("macro workbook") << "/d/a.xlsm" << "excel";
        QTest::newRow("old workbook") << "a.b.XLS" << "excel";
        QTest::newRow("csv") << "a.csv" << "";
        QTest::newRow("no extension") << "/d/README" << "";
        QTest::newRow("dot file") << "/d/.docx" << "";
        QTest::newRow("dot in folder only") << "/d/v1.xlsx/notes" << "";
    }
    void office_kind()
    {
        QFETCH(QString, file);
        QFETCH(QString, kind);
        QCOMPARE(DocumentService::detect_office_kind(file), kind);
    }

    void unsupported_file_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("middle");
        QTest::newRow("text file") << "notes.TXT" << ".TXT";
        QTest::newRow("no extension") << "README" << "无扩展名";
    }
    void unsupported_file()
    {
        QFETCH(QString, name);
        QFETCH(QString, middle);
        const QString file = vnk_test::make_temp_dir() + QLatin1Char('/') + name;
        vnk_test::write_file(file, "x");
        try {
            service().convert_office_to_pdf(file);
            QFAIL("no error");
        } catch (const UserError& e) {
            QCOMPARE(e.message(),
                     QStringLiteral("不支持的文件类型：%1（仅支持 Word .docx/.doc 与 Excel .xlsx/.xls）").arg(middle));
        }
        QCOMPARE(QDir(QFileInfo(file).absolutePath()).entryList(QDir::Files), QStringList{name});
    }

    void output_pdf_data()
    {
        QTest::addColumn<QString>("pdf_file");
        QTest::addColumn<QString>("output_dir");
        QTest::addColumn<QString>("expected");
        QTest::newRow("folder wins over a PDF path") << "/c/y.pdf" << "/b" << "/b/报价.pdf";
        QTest::newRow("PDF path as given") << "/c/y.PDF" << "" << "/c/y.PDF";
        QTest::newRow("beside the source") << "" << "" << "/a/报价.pdf";
    }
    void output_pdf()
    {
        QFETCH(QString, pdf_file);
        QFETCH(QString, output_dir);
        QFETCH(QString, expected);
        const std::optional<QString> pdf = pdf_file.isEmpty() ? std::nullopt : std::optional(pdf_file);
        QCOMPARE(DocumentService::_resolve_output_pdf(QStringLiteral("/a/报价.xlsx"), pdf, output_dir), expected);
    }

    // A converted PDF that is not where it was asked for is moved there over an older file, then
    // brought to A4 (when asked) and cleaned.
    void postprocess_moves_over_the_target()
    {
        const QString dir = vnk_test::make_temp_dir(QStringLiteral("post"));
        const QString out = vnk_test::make_pdf(dir + QStringLiteral("/报价.pdf"), {QSizeF(300, 300)});
        for (const bool a4 : {true, false}) {
            const QString converted = vnk_test::make_pdf(dir + QStringLiteral("/converted.pdf"), {QSizeF(612, 792)});
            QCOMPARE(service()._postprocess_pdf(converted, out, a4, false, 150, 60), out);
            QVERIFY(!QFile::exists(converted));
            QCOMPARE(vnk_test::media_sizes(out).value(0), a4 ? QSizeF(595, 842) : QSizeF(612, 792));
            QVERIFY(vnk_test::qpdf_check(out));
        }
        QCOMPARE(QDir(dir).entryList(QDir::Files), QStringList{QStringLiteral("报价.pdf")});
    }

    // ---------------------------------------------------------------- names and numbers

    void documents_never_share_a_name_data()
    {
        QTest::addColumn<QStringList>("deleted");   // files of the first document deleted before the second
        QTest::addColumn<bool>("repaired");         // and the workbench's repair of the index run
        QTest::newRow("workbook deleted, image PDF kept") << QStringList{".xlsx"} << false;
        QTest::newRow("image PDF deleted, workbook kept") << QStringList{"_image.pdf"} << false;
        QTest::newRow("both deleted, index rows kept") << QStringList{".xlsx", "_image.pdf"} << false;
        QTest::newRow("both deleted, index repaired") << QStringList{".xlsx", "_image.pdf"} << true;
    }
    void documents_never_share_a_name()
    {
        // A contract with its image-only PDF, some of its files deleted, then the next contract
        // of the same customer, company and day: each keeps its own files, the second never
        // writes over what is left of the first, and the first number stays used.
        QFETCH(QStringList, deleted);
        QFETCH(bool, repaired);
        static int run = 0;   // each row with a customer and numbers of its own
        ++run;
        const QString customer = QStringLiteral("同日客户%1").arg(run);
        const QString date = QStringLiteral("2026121%1").arg(run);
        Contract a = contract_of(2, false);
        a.customer->name = customer;
        a.number = QStringLiteral("SC-%1-003").arg(date);
        a.convert_to_pdf = true;
        a.convert_to_image_pdf = true;
        const GenerationResult ra = service().generate_document(a, DocumentService::DOC_TYPE_CONTRACT);
        QVERIFY(ra.image_pdf);
        const QString stem = pdf_steps::stem(ra.workbook);
        QMap<QString, QByteArray> kept;
        for (const QString& ending : {QStringLiteral(".xlsx"), QStringLiteral("_image.pdf")}) {
            if (deleted.contains(ending))
                QVERIFY(QFile::remove(stem + ending));
            else
                kept[stem + ending] = vnk_test::read_file(stem + ending);
        }
        if (repaired)
            get_shared_manager().repair_documents();
        Contract b = contract_of(3, false);
        b.customer->name = customer;
        b.number = QStringLiteral("SC-%1-004").arg(date);
        b.convert_to_pdf = true;
        b.convert_to_image_pdf = true;
        const GenerationResult rb = service().generate_document(b, DocumentService::DOC_TYPE_CONTRACT);
        // Without a row of its own the first document's files are gone and its name is free.
        const QString expected = repaired ? stem : stem + QStringLiteral("(1)");
        QCOMPARE(pdf_steps::stem(rb.workbook), expected);
        QCOMPARE(rb.pdf, expected + QStringLiteral("_image.pdf"));
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            QCOMPARE(vnk_test::read_file(it.key()), it.value());
        QVERIFY(DocumentService::number_used(a.number));
        QVERIFY(DocumentService::number_used(b.number));
        for (const QString& file : kept.keys())
            QCOMPARE(index_rows(data_, file).value(0).value("number").toString(), a.number);
        QCOMPARE(index_rows(data_, rb.pdf).value(0).value("number").toString(), b.number);
    }

    void drafts_have_names_of_their_own()
    {
        // Two drafts of one customer, company and day are two files, each in the index.
        Contract c = contract_of(1, false);
        c.customer->name = QStringLiteral("草稿客户");
        c.is_draft = true;
        const GenerationResult first = service().generate_document(c, DocumentService::DOC_TYPE_QUOTE);
        const QByteArray bytes = vnk_test::read_file(first.workbook);
        c.items[0].quantity = 9;
        const GenerationResult second = service().generate_document(c, DocumentService::DOC_TYPE_QUOTE);
        QVERIFY(first.workbook.endsWith(QStringLiteral("_报价单_草稿.xlsx")));
        QVERIFY(second.workbook.endsWith(QStringLiteral("_报价单_草稿(1).xlsx")));
        QCOMPARE(vnk_test::read_file(first.workbook), bytes);
        QCOMPARE(index_rows(data_, first.workbook).size(), 1);
        QCOMPARE(index_rows(data_, second.workbook).size(), 1);
    }

    // ---------------------------------------------------------------- office route

    // The layout fails (its PDF cannot be put in place), the office route is taken and fails
    // too: the generation ends with the conversion's error, the workbook stays on disk and in
    // the index.
    void both_routes_fail()
    {
        use_failing_office();
        Contract c = contract_of(2);
        c.customer->name = QStringLiteral("两路都失败客户");
        c.add_seal = true;
        c.convert_to_pdf = true;
        ExcelHandler& e = service().excel_handler();
        const QString workbook = e._resolve_output_path(c, excel_handler::KIND_CONTRACT);
        {
            vnk_test::FaultGuard guard([](FileOp op, const QString& path) {
                return op == FileOp::Rename && path.endsWith(QStringLiteral(".pdf")) && path.contains(QStringLiteral("两路都失败"))
                           ? EBUSY
                           : 0;
            });
            vnk_test::ExpectedWarnings expected;
            QVERIFY_THROWS_EXCEPTION(UserError, service().generate_document(c, DocumentService::DOC_TYPE_CONTRACT));
        }
        OfficeConverter::set_soffice_for_tests(std::nullopt);
        QVERIFY(said(QStringLiteral("内置排版引擎生成PDF失败，回退到 Excel 转换: ")));
        QVERIFY(QFile::exists(workbook));
        QCOMPARE(index_rows(data_, workbook).size(), 1);
    }

    // A shop keeps its own PDF under the name the office route would write (a signed copy beside
    // the workbook, say). The generation takes the next free name, and when its conversion fails
    // that file is left byte for byte.
    void failed_office_route_keeps_a_pdf_of_that_name()
    {
        use_failing_office();
        const auto restore = qScopeGuard([] { OfficeConverter::set_soffice_for_tests(std::nullopt); });
        Contract c = shop_template_contract(2, QStringLiteral("自存PDF客户"));
        const QString first = service().excel_handler()._resolve_output_path(c, excel_handler::KIND_CONTRACT);
        const QString own = pdf_steps::stem(first) + QStringLiteral(".pdf");
        const QByteArray bytes = "%PDF-1.4 signed by the customer";
        vnk_test::write_file(own, bytes);
        const QString workbook = service().excel_handler()._resolve_output_path(c, excel_handler::KIND_CONTRACT);
        QCOMPARE(workbook, pdf_steps::stem(first) + QStringLiteral("(1).xlsx"));
        try {
            service().generate_document(c, DocumentService::DOC_TYPE_CONTRACT);
            QFAIL("no error");
        } catch (const UserError& e) {
            QCOMPARE(e.message(), QStringLiteral("LibreOffice 转换失败，请检查文件格式与 LibreOffice 安装状态"));
        }
        QVERIFY(said(QStringLiteral("当前使用自定义 Excel 模板，PDF 仍由 Excel 转换生成")));
        QVERIFY(QFile::exists(workbook));
        QCOMPARE(vnk_test::read_file(own), bytes);
    }

    // A user template: the workbook is filled from it, the PDF comes from LibreOffice
    // (recalculating), is brought to A4, sealed with the riding seam and indexed; then the same
    // workbook converted by the file tool into another folder as an image-only PDF.
    void template_route_and_conversion()
    {
        if (!vnk_test::has_libreoffice())
            QSKIP("LibreOffice is not installed");
        Contract c = shop_template_contract(4, QStringLiteral("模板客户"));
        c.seal_gutter = true;
        const GenerationResult r = service().generate_document(c, DocumentService::DOC_TYPE_CONTRACT);
        QVERIFY(said(QStringLiteral("当前使用自定义 Excel 模板，PDF 仍由 Excel 转换生成")));
        QCOMPARE(r.pdf_route, GenerationResult::PdfRoute::Office);
        QCOMPARE(r.pdf, pdf_steps::stem(r.workbook) + QStringLiteral(".pdf"));
        QVERIFY(r.seal_applied && r.gutter_applied);
        QVERIFY2(r.warnings.isEmpty(), qPrintable(r.warnings.join(QLatin1Char('\n'))));
        for (const QSizeF& size : vnk_test::media_sizes(r.pdf))
            QCOMPARE(size, QSizeF(595, 842));
        const QString text = vnk_test::without_space(vnk_test::pdf_text(r.pdf));
        QVERIFY2(text.contains(amount_text(handler_fixture::chain(c).total)), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("六角螺栓4号")));
        const int pages = vnk_test::pdf_page_count(r.pdf);
        QCOMPARE(images_on(r.pdf, pages - 1), 2);
        QCOMPARE(index_rows(data_, r.pdf).value(0).value("kind").toString(), QStringLiteral("contract"));

        const QString out_dir = vnk_test::make_temp_dir(QStringLiteral("tool"));
        QList<int> progress;
        const QString image = service().convert_office_to_pdf(r.workbook, QStringLiteral("/elsewhere/y.pdf"), out_dir,
                                                              [&](int p) { progress << p; }, true, true);
        const QString stem = QFileInfo(r.workbook).completeBaseName();
        QCOMPARE(image, QDir(out_dir).filePath(stem + QStringLiteral("_image.pdf")));
        QVERIFY(QFile::exists(QDir(out_dir).filePath(stem + QStringLiteral(".pdf"))));
        QCOMPARE(vnk_test::media_sizes(QDir(out_dir).filePath(stem + QStringLiteral(".pdf"))).value(0), QSizeF(595, 842));
        QCOMPARE(vnk_test::placed_images(image, 0).value(0).filter, QByteArray("/DCTDecode"));
        QVERIFY(vnk_test::qpdf_check(image));
        QCOMPARE(progress.last(), 100);
        // Cleaned: no document information left.
        QVERIFY(!vnk_test::qdf_text(image).contains("/Producer"));
    }

    // ---------------------------------------------------------------- seal caption and place

    // The caption "报价方签章处" over a seal dragged right under the summary rows never lies on
    // them: where 20 pt above the seal would cover "合计金额" and the fee and freight rows, it
    // goes where the paper is blank, or inside the seal's box. Read back with pdftotext -bbox.
    void seal_caption_keeps_off_the_text_data()
    {
        QTest::addColumn<bool>("own_template");
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("pages");
        QTest::newRow("built-in quotation of two pages") << false << 30 << 2;
        QTest::newRow("shop template quotation") << true << 3 << 1;
    }
    void seal_caption_keeps_off_the_text()
    {
        QFETCH(bool, own_template);
        QFETCH(int, lines);
        QFETCH(int, pages);
        Contract c = contract_of(lines);
        c.template_id = QStringLiteral("builtin");
        if (own_template) {
            if (!vnk_test::has_libreoffice())
                QSKIP("LibreOffice is not installed");
            const QString t = QDir(data_).filePath(QStringLiteral("templates"));
            QDir().mkpath(t);
            XlsxWorkbook wb;
            handler_fixture::marker_sheet(wb.sheet(0));
            wb.save(QDir(t).filePath(QStringLiteral("报价模板.xlsx")));
            set(QStringLiteral("Templates"), QStringLiteral("quote_templates"), QStringLiteral("店里报价::templates/报价模板.xlsx"));
            c.template_id = QStringLiteral("店里报价");
        }
        // The PDF first, unsealed: where its rows stand decides where the user drags the seal.
        c.convert_to_pdf = true;
        c.add_seal = false;
        const GenerationResult r = service().generate_document(c, DocumentService::DOC_TYPE_QUOTE);
        QCOMPARE(r.pdf_route, own_template ? GenerationResult::PdfRoute::Office : GenerationResult::PdfRoute::Layout);
        QCOMPARE(vnk_test::pdf_page_count(r.pdf), pages);
        const auto box = [](const vnk_test::PdfWord& w) { return QRectF(w.x_min, w.y_min, w.x_max - w.x_min, w.y_max - w.y_min); };
        QRectF rows;
        for (const char* label : {"合计金额", "技术服务费", "运费"}) {
            const QList<vnk_test::PdfWord> found = vnk_test::find_words(vnk_test::pdf_words(r.pdf), QString::fromUtf8(label), pages);
            QVERIFY2(!found.isEmpty(), label);
            rows = rows.isNull() ? box(found.first()) : rows.united(box(found.first()));
        }
        // The seal dragged so that 20 pt above it (its caption's old place) is the middle of the
        // rows. Word boxes run down from the top of the page; the seal's centre is a share of it.
        const QSizeF page = vnk_test::pdf_page_size(r.pdf, pages - 1);
        const double seal = page.width() * seal_layout::DEFAULT_WIDTH_RATIO;
        const double old_baseline_from_top = rows.center().y() + 4;
        const QPointF centre(std::clamp(rows.center().x() / page.width(), 0.15, 0.85),
                             (old_baseline_from_top + 20 + seal / 2) / page.height());
        const QRectF old_caption(centre.x() * page.width() - 36, old_baseline_from_top - 10.5, 72, 13);
        QVERIFY2(old_caption.intersects(rows), "the old place of the caption lies on the rows");

        seal_stamp::SealRequest request;
        request.placement = seal_layout::SealPlacement();
        request.placement->center = centre;
        request.placement->text = QStringLiteral("报价方签章处");
        seal_stamp::add_seal_to_pdf(r.pdf, get_seals_dir() + QLatin1Char('/') + SEAL, request);
        // The stamped page to look at (build/ui-gallery).
        QDir().mkpath(QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery"));
        vnk_test::render_pdf_page(r.pdf, pages - 1, 2).save(
            QStringLiteral(VNK_TEST_BUILD_DIR "/ui-gallery/seal_caption_%1.png").arg(own_template ? "template" : "builtin"));
        const QList<vnk_test::PdfWord> words = vnk_test::pdf_words(r.pdf);
        const vnk_test::PdfWord caption = vnk_test::only_word(words, QStringLiteral("报价方签章处"), pages);
        for (const vnk_test::PdfWord& w : words)
            if (w.page == pages && w.text != caption.text)
                QVERIFY2(!box(w).intersects(box(caption)), qPrintable(w.text));
    }

    // A seal position dragged on one document comes back on the next only on the same layout
    // (document type, built-in or template, page count), or where it covers blank paper there;
    // otherwise the seal goes to the named corner.
    void seal_place_follows_the_layout_data()
    {
        QTest::addColumn<bool>("own_layout_remembered");
        QTest::addColumn<QString>("stamped");
        QTest::newRow("placed on a two-page quotation only") << false << QStringLiteral("第 1 页盖章 119x119pt @ (396,80)");
        QTest::newRow("placed on this layout before") << true << QStringLiteral("第 1 页盖章 119x119pt @ (119,109)");
    }
    void seal_place_follows_the_layout()
    {
        QFETCH(bool, own_layout_remembered);
        QFETCH(QString, stamped);
        Contract c = contract_of(3);
        c.template_id = QStringLiteral("builtin");
        c.convert_to_pdf = true;
        c.add_seal = true;
        c.seal_centers = {{QStringLiteral("quote|builtin|2"), QPointF(0.5, 0.5)}};
        if (own_layout_remembered)
            c.seal_centers.insert(QStringLiteral("quote|builtin|1"), QPointF(0.3, 0.8));
        c.seal_latest_center = QPointF(0.5, 0.35);   // on the table of this quotation
        const GenerationResult r = service().generate_document(c, DocumentService::DOC_TYPE_QUOTE);
        QVERIFY(r.seal_applied);
        QCOMPARE(c.seal_layout_key, std::optional<QString>(QStringLiteral("quote|builtin|1")));
        QVERIFY2(said(stamped), qPrintable(said_.join(QLatin1Char('\n'))));
    }

    // A worker that waits for the user's seal placement ends its wait within a moment once its
    // thread is asked to stop (the window closing), not after the ten minutes it may wait.
    void review_wait_ends_on_a_stop_request()
    {
        SealReview review;
        std::optional<SealReview::Outcome> outcome;
        std::unique_ptr<QThread> worker(QThread::create([&] {
            const stop_request::OnInterruption stoppable;
            outcome = review.wait(DocumentService::SEAL_REVIEW_WAIT).outcome;
        }));
        worker->start();
        QTest::qWait(50);
        QElapsedTimer asked;
        asked.start();
        worker->requestInterruption();
        QVERIFY(worker->wait(5000));
        QVERIFY2(asked.elapsed() < 1000, qPrintable(QStringLiteral("%1 ms").arg(asked.elapsed())));
        QCOMPARE(outcome, std::optional<SealReview::Outcome>(SealReview::Outcome::Cancelled));
        // A later answer is ignored.
        review.provide_review(std::nullopt, true);
        QVERIFY(review.answered());
    }
};

VNK_TEST_MAIN(TestDocumentService)
#include "tst_document_service.moc"
