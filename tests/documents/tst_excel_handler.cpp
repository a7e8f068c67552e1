// The document engine's set-up, log, output names and folders, document index, template
// catalogue, the choice between a user template and the built-in layout, and the reference
// workbooks.
#include "excel_handler_fixture.h"
#include "base/clock.h"
#include "base/errors.h"
#include "documents/excel_handler.h"
#include "documents/generation_road.h"
#include "platform/runtime_paths.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "xlsx/xlsx.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QtTest>

using handler_fixture::contract;

namespace {

// Hidden entries are listed too, so a leftover working folder with a dot name would show up when
// the export test compares the templates folder before and after.
QStringList entries(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Looks the row up by file name alone, with a leading wildcard, so it does not matter how the
// stored path spells its folders. The callers read an invalid variant as "not registered", which
// means a test must give its file a name that no earlier test has registered.
QVariant index_kind(const QString& base, const QString& path)
{
    return vnk_test::query_value(vnk_test::db_path_of(base), "SELECT kind FROM documents WHERE path LIKE ?",
                                 {"%" + QFileInfo(path).fileName()});
}

// Builds on the first sheet of a fresh workbook and makes the target's folder before saving, so a
// caller may name a path whose folder does not exist yet.
void write_template(const QString& path, const std::function<void(XlsxSheet&)>& build)
{
    XlsxWorkbook wb;
    build(wb.sheet(0));
    QDir().mkpath(QFileInfo(path).absolutePath());
    wb.save(path);
}

}  // namespace

// The test functions share one data folder, its settings and one engine, and Qt Test runs them in
// the order they are declared. A setting written by one test is still there for the next, so a
// test that changes a setting which matters later puts it back or clears it at its end.
class TestExcelHandler : public QObject {
    Q_OBJECT

    QString data_;
    // Collects what the engine's log callback receives. An empty list at the end of a test
    // therefore means the engine told the user nothing.
    QStringList messages_;
    std::unique_ptr<ExcelHandler> engine_;

    // Made on first use and then kept, so its output folder comes from the settings in force at
    // that first call. Tests of the constructor or of engines without a store build their own
    // instance instead.
    ExcelHandler& engine()
    {
        if (!engine_)
            engine_ = handler_fixture::engine([this](const QString& m) { messages_ << m; });
        return *engine_;
    }
    // Writes through a ConfigManager of its own, not the engine's. The template tests change
    // settings after the shared engine exists and expect the new values at once, so the engine
    // must not hold on to old ones. A failed QVERIFY here marks the test failed but returns only
    // from this helper; the calling test goes on.
    void set(const QString& section, const QString& key, const QString& value)
    {
        ConfigManager config;
        QVERIFY(config.set_setting(section, key, value));
    }

private slots:
    void initTestCase() { data_ = handler_fixture::enter_test_world(); }
    void cleanupTestCase() { handler_fixture::leave_test_world(); }
    // Runs before each data row as well as before each plain test, so no row sees the messages of
    // the one before.
    void init() { messages_.clear(); }

    void construction_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("expected");   // relative to the data folder, or absolute
        QTest::newRow("empty") << "" << "output";
        QTest::newRow("relative") << "docs/合同" << "docs/合同";
        // The absolute folder lies under the temporary root because the constructor really creates
        // it.
        QTest::newRow("absolute") << vnk_test::temp_root() + "/elsewhere/out" << vnk_test::temp_root() + "/elsewhere/out";
    }
    void construction()
    {
        QFETCH(QString, setting);
        // The setting has to be written before the engine is built, since the output folder is
        // settled in the constructor. The last line of the test puts "output" back for the tests
        // that follow.
        QFETCH(QString, expected);
        set("General", "output_dir", setting);
        ExcelHandler e;
        // canonicalFilePath gives an empty string for a path that does not exist. Computed after
        // the engine is built, it both resolves links for the comparison and shows that the folder
        // was created.
        const QString want = QFileInfo(QDir(data_).filePath(expected)).canonicalFilePath();
        QVERIFY(!want.isEmpty());   // created by the constructor
        QCOMPARE(e.output_dir, want);
        QCOMPARE(e.get_contracts_folder(), want);
        QCOMPARE(QFileInfo(e.base_dir).canonicalFilePath(), QFileInfo(data_).canonicalFilePath());
        QVERIFY(!e.log_callback);
        QVERIFY(!e.store);   // an engine given no store indexes nothing
        QVERIFY(e.config_manager);
        set("General", "output_dir", "output");
    }

    // Two engines in one process share a log file but keep separate callbacks. The test tells the
    // two roads apart: log() reaches the callback and the file, while a direct write to the logger
    // reaches the file alone.
    void log_file_shared_and_formatted()
    {
        ExcelHandler a;
        ExcelHandler b;
        const QString log_file = QDir(data_).filePath("logs/excel_handler.log");
        // The path must be registered once although two engines were built; a second registration
        // would write each line twice.
        QCOMPARE(EngineLogger::instance().file_paths().count(QFileInfo(log_file).absoluteFilePath()), 1);
        QStringList seen;
        a.log_callback = [&](const QString& m) { seen << m; };
        a.log(QStringLiteral("第一条消息"));
        // The prefix shows whose callback ran: the second message has to arrive with "b:" and must
        // not reach the callback of the first engine as well.
        b.log_callback = [&](const QString& m) { seen << "b:" + m; };
        b.log(QStringLiteral("第二条消息"));
        b.logger->write(QtWarningMsg, QStringLiteral("只进日志文件"));
        // Debug messages are below the level the file keeps, so this text must be absent from the
        // log read further down.
        b.logger->write(QtDebugMsg, QStringLiteral("调试不记录"));
        QCOMPARE(seen, (QStringList{"第一条消息", "b:第二条消息"}));
        const QString text = QString::fromUtf8(vnk_test::read_file(log_file));
        // The file holds other lines too, so the multiline option lets ^ and $ match at the ends
        // of one line. The time carries a comma and three digits for the milliseconds.
        static const QRegularExpression line(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - ExcelHandler - INFO - 第一条消息$"),
                                             QRegularExpression::MultilineOption);
        QVERIFY2(line.match(text).hasMatch(), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral(" - ExcelHandler - WARNING - 只进日志文件")));
        QVERIFY(!text.contains(QStringLiteral("调试不记录")));
        // The PDF steps report through the same two roads.
        const pdf_steps::StepLog steps = a.step_log();
        steps.say(QStringLiteral("盖章完成"));
        steps.note(QtInfoMsg, QStringLiteral("A4 调整"));
        // Checked after both calls: the note about A4 came later, yet the last message seen is
        // still the one from say(), so note() went to the file and not to the callback.
        QCOMPARE(seen.last(), QStringLiteral("盖章完成"));
        QVERIFY(QString::fromUtf8(vnk_test::read_file(log_file)).contains(QStringLiteral("INFO - A4 调整")));
    }

    void index_failure_only_logged()
    {
        // A store whose database cannot be written (its file is a folder): registering leaves
        // only the store's warning, and the engine goes on without a word of its own.
        ExcelHandler& shared = engine();   // opens this data folder's store
        // The broken store gets a data folder of its own, so that wrecking its database leaves the
        // shared one intact for the checks below.
        const QString other = vnk_test::make_temp_dir();
        for (const char* sub : {"data", "config", "seals"})
            QVERIFY(QDir(other).mkpath(QString::fromLatin1(sub)));
        std::unique_ptr<SQLiteManager> made;
        try {
            // The store must open properly first. Its database is taken away only afterwards, so
            // the failure falls on the registering and not on the constructor.
            made = std::make_unique<SQLiteManager>(other);
        } catch (const std::exception& ex) {
            QFAIL(ex.what());
        }
        SQLiteManager& broken = *made;
        const QString db = vnk_test::db_path_of(other);
        // The two SQLite side files go along with the database, so nothing of the old one is left
        // to read. The main file must be gone in any case, because mkpath cannot make a folder
        // where a file of that name stands.
        for (const QString& f : {db, db + "-wal", db + "-shm"})
            QFile::remove(f);
        QVERIFY(QDir().mkpath(db));
        ExcelHandler e(&broken);
        e.log_callback = [this](const QString& m) { messages_ << m; };
        const QString file = QDir(e.output_dir).filePath("客户乙/乙_甲_20260101_合同.xlsx");
        vnk_test::write_file(file, "x");
        // ignoreMessage does more than keep the output quiet: Qt Test fails the function if the
        // announced warning does not come. This is the check that the store did report the
        // failure.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("登记文档索引失败（不影响生成）：")));
        e._index_output_file(file, excel_handler::INDEX_CONTRACT);
        QVERIFY(messages_.isEmpty());
        // The row must not have landed in the shared database either; an engine writes to the
        // store it was given.
        QVERIFY(!index_kind(data_, file).isValid());
        // The engine the store of this data folder is given registers the file.
        shared._index_output_file(file, excel_handler::INDEX_CONTRACT);
        QCOMPARE(index_kind(data_, file).toString(), QStringLiteral("contract"));
        // An engine without a store registers nothing and says nothing.
        const QString unindexed = QDir(e.output_dir).filePath("客户乙/乙_甲_20260102_合同.xlsx");
        vnk_test::write_file(unindexed, "x");
        ExcelHandler none;
        none._index_output_file(unindexed, excel_handler::INDEX_CONTRACT);
        QVERIFY(!index_kind(data_, unindexed).isValid());
    }

    void freight_label_and_seal_font()
    {
        QCOMPARE(excel_handler::freight_row_label(true), QStringLiteral("卖家承担运费"));
        QCOMPARE(excel_handler::freight_row_label(false), QStringLiteral("运费"));
        // The font depends on the machine, so the test asks for some name and not for a particular
        // one.
        QVERIFY(!excel_handler::seal_font_name().isEmpty());
    }

    void image_library_data()
    {
        QTest::addColumn<QList<QByteArray>>("formats");
        QTest::addColumn<bool>("warned");
        QTest::newRow("jpeg there") << QList<QByteArray>{"bmp", "jpeg", "jpg", "png"} << false;
        QTest::newRow("jpeg missing") << QList<QByteArray>{"bmp", "png"} << true;
        QTest::newRow("nothing") << QList<QByteArray>{} << true;
    }
    void image_library()
    {
        QFETCH(QList<QByteArray>, formats);
        QFETCH(bool, warned);
        // The format list is passed in, so the missing-JPEG case can be tested on a machine that
        // has the library.
        const QString w = excel_handler::image_library_warning(formats);
        QCOMPARE(w, warned ? QStringLiteral("JPEG库未安装，某些图像处理功能可能不可用。") : QString());
        // This machine has it: making engines logged nothing.
        QVERIFY(excel_handler::image_library_warning(QImageReader::supportedImageFormats()).isEmpty());
    }

    // The rows fix the order of the steps: blanks and invisible characters are deleted, forbidden
    // characters become underscores, the ends are stripped, and the rest is cut to six characters.
    // A name with nothing left becomes 未知, so a file name never has an empty part.
    void name_parts_data()
    {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QString>("part");
        QTest::newRow("long name") << QVariant("杭州西湖贸易有限公司") << "杭州西湖贸易";
        // Without blanks the text is "ACMECo.,Ltd.", whose first six characters are "ACMECo".
        // Cutting first would take "ACME C" and leave just "ACMEC".
        QTest::newRow("blanks deleted before the cut") << QVariant("ACME Co., Ltd.") << "ACMECo";
        QTest::newRow("forbidden characters") << QVariant("A<B>C") << "A_B_C";
        // The question marks first turn into underscores, giving "_星光_", and the strip then takes
        // those off.
        QTest::newRow("replaced ends stripped") << QVariant("?星光?") << "星光";
        QTest::newRow("leading dots") << QVariant("...abc") << "abc";
        // The first six characters are "abcde-". The ends were stripped before the cut, so the
        // hyphen that the cut exposes stays.
        QTest::newRow("cut may end in a hyphen") << QVariant("abcde-fg") << "abcde-";
        QTest::newRow("spaces and slashes") << QVariant(" / / ") << "未知";
        QTest::newRow("empty") << QVariant("") << "未知";
        QTest::newRow("none") << QVariant() << "未知";
        QTest::newRow("ideographic space") << QVariant(QStringLiteral("西湖\u3000贸易")) << "西湖贸易";
        QTest::newRow("NUL") << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << "ab";
        QTest::newRow("control and direction characters")
            << QVariant(QStringLiteral("a\x01\u202Eb\u200Bc\u2066")) << "abc";
        // Each of these characters takes two UTF-16 units. Six of the seven must remain, which is
        // twelve QChars; counting QChars would keep three characters, and an odd limit could split
        // a pair.
        QTest::newRow("astral characters counted once") << QVariant(QString::fromUcs4(U"𠀀𠀁𠀂𠀃𠀄𠀅𠀆")) << QString::fromUcs4(U"𠀀𠀁𠀂𠀃𠀄𠀅");
        // Windows reserves these names for devices whatever their case, so an underscore is added
        // to make the name usable as a file.
        QTest::newRow("device name") << QVariant("con") << "con_";
        QTest::newRow("device name with a number") << QVariant("LPT1") << "LPT1_";
        QTest::newRow("not a device name") << QVariant("CONT") << "CONT";
    }
    void name_parts()
    {
        QFETCH(QVariant, input);
        QFETCH(QString, part);
        QCOMPARE(ExcelHandler::_safe_name_part(input), part);
    }

    void folder_names_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("folder");
        QTest::newRow("blanks and slash") << " a b/c " << "ab_c";
        QTest::newRow("only slashes") << "///" << "";
        QTest::newRow("fifty characters") << QString(50, 'x') << QString(40, 'x');
        // The cut after 40 characters leaves 39 x and the dot. As with the hyphen in the name
        // parts, no strip follows the cut.
        QTest::newRow("dot at 40 kept") << QString(39, 'x') + ".yz" << QString(39, 'x') + ".";
        QTest::newRow("NUL removed") << QStringLiteral("a") + QChar(0) << QStringLiteral("a");
        QTest::newRow("control and direction characters removed")
            << QStringLiteral("\x1b甲\u202E乙\u2028丙\x7f") << QStringLiteral("甲乙丙");
        QTest::newRow("device name") << "NUL" << "NUL_";
        // Windows reserves the stem even when an extension follows, so the underscore goes before
        // the dot; "com3.txt_" would still be a device name.
        QTest::newRow("device name with extension") << "com3.txt" << "com3_.txt";
    }
    void folder_names()
    {
        QFETCH(QString, input);
        QFETCH(QString, folder);
        QCOMPARE(ExcelHandler::_safe_folder_name(input), folder);
    }

    // The digits are picked out of the text and the first eight are used as they come. With fewer
    // than eight the fallback date of the test world, 20260315, takes their place.
    void dates_data()
    {
        QTest::addColumn<QVariant>("input");
        QTest::addColumn<QString>("digits");
        QTest::newRow("iso") << QVariant("2026-01-01") << "20260101";
        QTest::newRow("chinese") << QVariant("2026年01月01日") << "20260101";
        // The digits are 202601011030, and the first eight leave the time out.
        QTest::newRow("with time") << QVariant("2026-01-01 10:30") << "20260101";
        // Only 202611 remains, six digits, so the fallback is used; the missing zeros are not
        // filled in.
        QTest::newRow("six digits") << QVariant("2026-1-1") << "20260315";
        // The digits keep their order: a date written day first is not turned round to start with
        // the year.
        QTest::newRow("day first") << QVariant("01/05/2026") << "01052026";
        QTest::newRow("none") << QVariant() << "20260315";
        QTest::newRow("empty") << QVariant("") << "20260315";
        QTest::newRow("date value") << QVariant(QDate(2025, 12, 31)) << "20251231";
        QTest::newRow("date-time value") << QVariant(QDateTime(QDate(2025, 2, 3), QTime(23, 59))) << "20250203";
        // Full-width digits count as digits and are passed on unchanged, not converted to ASCII.
        QTest::newRow("full-width digits") << QVariant(QStringLiteral("２０２６０１０２")) << QStringLiteral("２０２６０１０２");
    }
    void dates()
    {
        QFETCH(QVariant, input);
        QFETCH(QString, digits);
        QCOMPARE(ExcelHandler::_format_yyyymmdd(input), digits);
    }

    void base_names()
    {
        Contract c = contract(1);
        QCOMPARE(ExcelHandler::_build_output_basename(c), QStringLiteral("杭州西湖贸易_东方五金制品_20260101"));
        c.company = QVariant::fromValue(Company{.name = QStringLiteral("南方建材")});
        QCOMPARE(ExcelHandler::_build_output_basename(c), QStringLiteral("杭州西湖贸易_南方建材_20260101"));
        c.customer.reset();
        c.company = QVariant();
        c.sign_date.clear();
        QCOMPARE(ExcelHandler::_build_output_basename(c), QStringLiteral("未知_未知_20260315"));
    }

    void unique_paths()
    {
        const QString dir = vnk_test::make_temp_dir();
        auto touch = [&](const QString& name) { vnk_test::write_file(QDir(dir).filePath(name), "x"); };
        // The call only proposes a path and creates nothing, which is why the test writes the file
        // itself before asking again.
        QCOMPARE(ExcelHandler::_unique_path(dir, "a", ".xlsx"), QDir(dir).filePath("a.xlsx"));
        touch("a.xlsx");
        QCOMPARE(ExcelHandler::_unique_path(dir, "a", ".xlsx"), QDir(dir).filePath("a(1).xlsx"));
        touch("a(2).xlsx");
        QCOMPARE(ExcelHandler::_unique_path(dir, "a", ".xlsx"), QDir(dir).filePath("a(1).xlsx"));   // gaps are used
        QDir(dir).mkdir("a(1).xlsx");   // a folder counts as taken
        // Now a.xlsx, the folder a(1).xlsx and a(2).xlsx are taken, so the first free number is 3.
        QCOMPARE(ExcelHandler::_unique_path(dir, "a", ".xlsx"), QDir(dir).filePath("a(3).xlsx"));
        // With these files the plain name and the numbers 1 to 999 are all in use. The search must
        // then stop with an error the user can read, and not return a path that would overwrite a
        // document.
        for (int n = 3; n <= 999; ++n)
            touch(QStringLiteral("a(%1).xlsx").arg(n));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("every numbered name is taken"));
        try {
            ExcelHandler::_unique_path(dir, "a", ".xlsx");
            QFAIL("a taken name was handed out");
        } catch (const UserError& e) {
            QVERIFY2(e.message().contains(QStringLiteral("999")), qPrintable(e.message()));
        }
        QCOMPARE(vnk_test::read_file(QDir(dir).filePath("a(999).xlsx")), QByteArray("x"));
    }

    // File names carry six characters of the customer's name, so two branches of one firm get the
    // same file name. The folder name, with its longer limit, is what keeps their documents apart.
    void customer_folders()
    {
        ExcelHandler& e = engine();
        Contract c = contract(1);
        // Both names begin with 华东建材有限 and differ only at the tenth character, well within the 40
        // a folder name may have.
        c.customer->name = QStringLiteral("华东建材有限公司第一分公司");
        Contract d = c;
        d.customer->name = QStringLiteral("华东建材有限公司第二分公司");
        const QString a = e._resolve_output_path(c, "合同");
        const QString b = e._resolve_output_path(d, "合同");
        QCOMPARE(QFileInfo(a).fileName(), QFileInfo(b).fileName());   // same six characters
        QVERIFY(QFileInfo(a).dir() != QFileInfo(b).dir());              // but each its own folder
        // Resolving a path also creates the customer's folder, so a writer can save there straight
        // away.
        QVERIFY(QFileInfo(a).absoluteDir().exists());
        c.customer->name = QStringLiteral(" ./-_ ");
        QCOMPARE(QFileInfo(e._customer_output_dir(c)).fileName(), QStringLiteral("未命名客户"));
        c.customer.reset();
        QCOMPARE(QFileInfo(e._customer_output_dir(c)).fileName(), QStringLiteral("未命名客户"));
        // The kind and then the suffix follow the base name. A missing customer reads 未知 in the
        // file name, while its folder is 未命名客户.
        QCOMPARE(QFileInfo(e._resolve_output_path(c, "报价单", "_草稿")).fileName(),
                 QStringLiteral("未知_东方五金制品_20260101_报价单_草稿.xlsx"));
    }

    void config_paths_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("expected");   // "data:" / "res:" / "home:" prefixed, or absolute
        QTest::newRow("empty is the data folder") << "" << "data:";
        QTest::newRow("existing under the data folder") << "templates/有.xlsx" << "data:templates/有.xlsx";
        QTest::newRow("missing goes to resources") << "templates/无.xlsx" << "res:templates/无.xlsx";
        QTest::newRow("home") << "~/模板/a.xlsx" << "home:模板/a.xlsx";
        // An absolute path comes back letter for letter; even the ".." is not resolved.
        QTest::newRow("absolute kept") << "/srv/模板/../a.xlsx" << "/srv/模板/../a.xlsx";
        QTest::newRow("variables stay literal") << "%APPDATA%/a.xlsx" << "res:%APPDATA%/a.xlsx";
    }
    void config_paths()
    {
        QFETCH(QString, raw);
        QFETCH(QString, expected);
        ExcelHandler& e = engine();
        vnk_test::write_file(QDir(data_).filePath("templates/有.xlsx"), "x");
        const QString res = vnk_test::make_temp_dir("res");
        // An empty temporary folder stands in for the resources, so a "res:" result cannot be
        // mistaken for one from the data folder. The last line of the test points the resources
        // back at the program's folder.
        set_resource_base_dir_for_tests(res);
        QString want = expected;
        if (expected.startsWith("data:"))
            want = QFileInfo(QDir(data_).filePath(expected.mid(5))).canonicalFilePath();
        else if (expected.startsWith("res:"))
            want = QDir::cleanPath(QFileInfo(res).canonicalFilePath() + "/" + expected.mid(4));
        else if (expected.startsWith("home:"))
            want = QDir::homePath() + "/" + expected.mid(5);
        QCOMPARE(e._resolve_path_from_config(raw), want);
        set_resource_base_dir_for_tests(vnk_test::bin_dir());
    }

    void index_registration()
    {
        ExcelHandler& e = engine();
        const QString file = QDir(e.output_dir).filePath("客户甲/甲_乙_20260101_合同.pdf");
        vnk_test::write_file(file, "%PDF");
        // The file name says 合同 but the kind passed is quote, and quote must be stored: the kind
        // is not derived from the name.
        e._index_output_file(file, excel_handler::INDEX_QUOTE);   // the writer's kind, not a guess
        QCOMPARE(index_kind(data_, file).toString(), QStringLiteral("quote"));
        const QString count = "SELECT COUNT(*) FROM documents";
        const int before = vnk_test::query_value(vnk_test::db_path_of(data_), count).toInt();
        // An empty path and a path with no file behind it are both passed over: the row count
        // stays the same and no message reaches the user.
        e._index_output_file(QString(), excel_handler::INDEX_DOC);
        e._index_output_file(QDir(e.output_dir).filePath("不存在.xlsx"), excel_handler::INDEX_DOC);
        QCOMPARE(vnk_test::query_value(vnk_test::db_path_of(data_), count).toInt(), before);
        QVERIFY(messages_.isEmpty());
    }

    // An entry is either a bare path, whose file name without extension serves as id and name, or
    // a name and a path joined by "::", "=" or "|". Commas and semicolons both part the entries,
    // and empty entries are dropped.
    void template_lists_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("paths");   // relative to the data folder's templates
        QTest::newRow("separators") << "a.xlsx,b.xlsx; c.xlsx;;d.xlsx;" << QStringList{"a", "b", "c", "d"}
                                    << QStringList{"a", "b", "c", "d"} << QStringList{"a.xlsx", "b.xlsx", "c.xlsx", "d.xlsx"};
        QTest::newRow("named three ways") << "甲::a.xlsx; 乙 = b.xlsx, 丙|c.xlsx" << QStringList{"甲", "乙", "丙"}
                                          << QStringList{"甲", "乙", "丙"} << QStringList{"a.xlsx", "b.xlsx", "c.xlsx"};
        // With nothing after the "::" the entry does not count as a named one, and the whole text
        // is taken as a bare path.
        QTest::newRow("empty side passed over") << "名称::" << QStringList{"名称::"} << QStringList{"名称::"}
                                                << QStringList{"名称::"};
        // "::" is tried before "=", so the equals sign stays part of the path. In the next row
        // there is no "::", and the same text splits at "=".
        QTest::newRow("double colon first") << "甲::x=y.xlsx" << QStringList{"甲"} << QStringList{"甲"} << QStringList{"x=y.xlsx"};
        QTest::newRow("equals in a bare path") << "x=y.xlsx" << QStringList{"x"} << QStringList{"x"} << QStringList{"y.xlsx"};
        // The second "a" becomes "a_2". The third entry asks for that very id, finds it taken and
        // becomes "a_2_2". Names are left alone, so two entries may show the same name while their
        // ids differ.
        QTest::newRow("duplicate ids") << "a.xlsx; sub/a.xlsx; a_2::c.xlsx" << QStringList{"a", "a_2", "a_2_2"}
                                       << QStringList{"a", "a", "a_2"} << QStringList{"a.xlsx", "sub/a.xlsx", "c.xlsx"};
    }
    void template_lists()
    {
        QFETCH(QString, raw);
        QFETCH(QStringList, ids);
        QFETCH(QStringList, names);
        QFETCH(QStringList, paths);
        ExcelHandler& e = engine();
        const QList<TemplateChoice> tpls = e._parse_template_list(raw);
        QCOMPARE(tpls.size(), ids.size());
        for (int i = 0; i < tpls.size(); ++i) {
            QCOMPARE(tpls[i].id, ids[i]);
            QCOMPARE(tpls[i].name, names[i]);
            // None of these files has to exist for the list to be parsed. Only the end of the path
            // is compared, because the folder in front depends on whether the file was found under
            // the data folder.
            QVERIFY2(tpls[i].path.endsWith(paths[i]), qPrintable(tpls[i].path));
            QVERIFY(QDir::isAbsolutePath(tpls[i].path));
        }
        QVERIFY(e._parse_template_list(QString()).isEmpty());
    }

    // Walks through the whole order of choice on one engine: the Templates section before General,
    // a list before the single template key, and the requested template before the configured
    // default before the first one listed.
    void template_choice()
    {
        ExcelHandler& e = engine();
        const QString t = QDir(data_).filePath("templates");
        for (const char* f : {"甲.xlsx", "x.xlsx", "sub/x.xlsx"})
            vnk_test::write_file(QDir(t).filePath(QString::fromUtf8(f)), "x");
        // A missing file still takes its id: the existing one after it becomes "x_2".
        set("Templates", "contract_templates", "templates/missing/x.xlsx; 合同A::templates/甲.xlsx; templates/x.xlsx");
        set("Templates", "quote_templates", ";");
        set("General", "quote_templates", "templates/x.xlsx");
        const QList<QPair<QString, QString>> options = e.list_template_options("contract");
        // The built-in layout comes first, then the files that exist. The missing x.xlsx is left
        // out but has used up the id "x", so ids do not shift when a file disappears or returns.
        QCOMPARE(options, (QList<QPair<QString, QString>>{{"builtin", "内置默认"}, {"合同A", "合同A"}, {"x_2", "x"}}));
        // A list of separators only wins over the next key and lists nothing.
        QCOMPARE(e.list_template_options("quote").size(), 1);
        // A kind that is not known offers just the built-in layout.
        QCOMPARE(e.list_template_options("other").size(), 1);
        const QString a = QFileInfo(QDir(t).filePath("甲.xlsx")).canonicalFilePath();
        const QString x = QFileInfo(QDir(t).filePath("x.xlsx")).canonicalFilePath();
        // An empty path is the answer for the built-in layout.
        QCOMPARE(e._select_template_path("contract", QStringLiteral("builtin")), QString());
        QCOMPARE(e._select_template_path("contract", QStringLiteral("x_2")), x);
        // No listed template has the id "x", since the missing file holds it, so the match is made
        // on the display name of "x_2".
        QCOMPARE(e._select_template_path("contract", QStringLiteral("x")), x);   // by display name
        QCOMPARE(e._select_template_path("contract", std::nullopt), a);           // the first listed
        set("General", "contract_template_default", "x");
        QCOMPARE(e._select_template_path("contract", QStringLiteral("已删除")), x);   // unknown: the default
        set("Templates", "contract_template_default", "合同A");
        // Both default keys are set now, "x" in General and 合同A in Templates, and Templates wins.
        // An empty request is treated like no request.
        QCOMPARE(e._select_template_path("contract", QString()), a);
        QVERIFY(messages_.isEmpty());
        // An empty list falls to the General list, then to the single template of a new file.
        set("Templates", "contract_templates", "");
        set("General", "contract_templates", "");
        set("General", "contract_template", "templates/contract_template.xlsx");
        // The single template key is set but its file does not exist yet, so one option remains.
        // Once the file is written below, the same engine lists it without being rebuilt.
        QCOMPARE(e.list_template_options("contract").size(), 1);
        vnk_test::write_file(QDir(t).filePath("contract_template.xlsx"), "x");
        QCOMPARE(e.list_template_options("contract").value(1).first, QStringLiteral("contract_template"));
        QCOMPARE(e._select_template_path("contract", std::nullopt),
                 QFileInfo(QDir(t).filePath("contract_template.xlsx")).canonicalFilePath());
        for (const char* key : {"contract_template_default"}) {
            set("Templates", key, "");
            set("General", key, "");
        }
        // The General key contract_template stays set. With its file gone it adds no template, so
        // later tests are not affected.
        QFile::remove(QDir(t).filePath("contract_template.xlsx"));
    }

    void template_total_told_in_the_result()
    {
        // The road hands the template route's total check to the page with the result: a total
        // that disagrees with the page's is told, naming the cell; an agreeing one is not.
        ExcelHandler& e = engine();
        const QString t = QDir(data_).filePath("templates");
        write_template(QDir(t).filePath("核对模板.xlsx"), [](XlsxSheet& ws) { handler_fixture::marker_sheet(ws); });
        set("Templates", "contract_templates", "核对::templates/核对模板.xlsx");
        Contract c = handler_fixture::page_contract(3, false);
        c.template_id = QStringLiteral("核对");
        // Without the PDF step the result holds just the workbook and the warnings from filling
        // it.
        c.convert_to_pdf = false;
        GenerationResult agreed = generation_road::generate_contract_only(e, c);
        // The sheet's name tells the routes apart: the template keeps "Sheet1", while the built-in
        // contract sheet is called 购销合同.
        QCOMPARE(XlsxWorkbook::load(agreed.workbook).sheet(0).name(), QStringLiteral("Sheet1"));   // the template's
        QVERIFY2(agreed.warnings.isEmpty(), qPrintable(agreed.warnings.join('\n')));
        // Raising the page total by 1 and leaving the items alone makes the two totals disagree,
        // with the template still adding up to the old sum.
        c.grand_total += 1;   // a page total the template does not reach
        GenerationResult differs = generation_road::generate_contract_only(e, c);
        QCOMPARE(differs.warnings.size(), 1);
        QCOMPARE(differs.template_warnings, differs.warnings);
        QVERIFY2(differs.warnings[0].contains(QStringLiteral("工作表“Sheet1”的 G12 单元格")), qPrintable(differs.warnings[0]));
        // The built-in layout has nothing of the kind to tell.
        c.template_id = QStringLiteral("builtin");
        // The contract still carries the raised total, so the missing warning shows that the check
        // belongs to the template route.
        QVERIFY(generation_road::generate_contract_only(e, c).warnings.isEmpty());
        set("Templates", "contract_templates", "");
    }

    // A readable template is filled, an unreadable one falls back to the built-in layout with one
    // message, and a chosen built-in layout is not reported as a fallback. In the fallback cases
    // the user still gets a document.
    void routes()
    {
        ExcelHandler& e = engine();
        const QString t = QDir(data_).filePath("templates");
        write_template(QDir(t).filePath("好模板.xlsx"), [](XlsxSheet& ws) { handler_fixture::marker_sheet(ws); });
        vnk_test::write_file(QDir(t).filePath("坏模板.xlsx"), "not a workbook");
        set("Templates", "contract_templates", "好::templates/好模板.xlsx; 坏::templates/坏模板.xlsx");
        set("Templates", "quote_templates", "坏::templates/坏模板.xlsx");
        Contract c = contract(3);
        c.customer->name = QStringLiteral("模板路线客户");

        c.template_id = QStringLiteral("好");
        const excel_handler::Workbook good = e._generate_contract_file(c);
        const QString filled = good.path;
        QVERIFY(good.from_template);
        QVERIFY(good.fallback.isEmpty());
        // Generating registers the workbook by itself; the test makes no index call of its own.
        QCOMPARE(index_kind(data_, filled).toString(), QStringLiteral("contract"));
        XlsxWorkbook wb = XlsxWorkbook::load(filled);
        QCOMPARE(wb.sheet(0).value(1, 1).to_string(), QStringLiteral("合同"));   // the template, not the built-in sheet
        QCOMPARE(wb.sheet(0).name(), QStringLiteral("Sheet1"));

        c.template_id = QStringLiteral("坏");
        const excel_handler::Workbook bad = e._generate_contract_file(c);
        const QString fallback = bad.path;
        QVERIFY(!bad.from_template);
        QCOMPARE(XlsxWorkbook::load(fallback).sheet(0).name(), QStringLiteral("购销合同"));
        QCOMPARE(messages_.size(), 1);
        QVERIFY2(messages_[0].startsWith(QStringLiteral("使用合同模板生成失败，将回退到内置默认模板: 模板文件“坏模板.xlsx”无法读取：")),
                 qPrintable(messages_[0]));
        // A text file saved under a workbook's name is named as what it is.
        QVERIFY2(messages_[0].contains(QStringLiteral("这是文本文件，不是 Excel 表格")), qPrintable(messages_[0]));
        // The returned text must name the template that failed and say that the built-in format
        // was used, so the page can tell the user without reading the log.
        QVERIFY2(bad.fallback.contains(QStringLiteral("坏模板.xlsx")) && bad.fallback.contains(QStringLiteral("内置格式")),
                 qPrintable(bad.fallback));

        c.template_id = QStringLiteral("builtin");
        const excel_handler::Workbook built = e._generate_contract_file(c);
        QVERIFY(!built.from_template);
        QVERIFY(built.fallback.isEmpty());

        messages_.clear();
        // With no template requested, the first listed quote template is taken, which is the
        // broken one. The quote route must fall back just as the contract route does, under its
        // own wording.
        c.template_id.reset();
        const excel_handler::Workbook quote_book = e._generate_quote_file(c);
        const QString quote = quote_book.path;
        QVERIFY(!quote_book.from_template);
        QCOMPARE(XlsxWorkbook::load(quote).sheet(0).name(), QStringLiteral("产品报价单"));
        QCOMPARE(index_kind(data_, quote).toString(), QStringLiteral("quote"));
        QCOMPARE(messages_.size(), 1);
        QVERIFY(messages_[0].startsWith(QStringLiteral("使用报价模板生成失败，将回退到内置默认模板: ")));
        // The template files themselves are never written.
        QCOMPARE(vnk_test::read_file(QDir(t).filePath("坏模板.xlsx")), QByteArray("not a workbook"));
        set("Templates", "contract_templates", "");
        set("Templates", "quote_templates", "");
        set("General", "quote_templates", "");
    }

    // Exports the two built-in layouts as workbooks a user can turn into templates, and checks
    // that the export leaves no trace elsewhere: the output folder, the index and the other files
    // in the templates folder stay as they were.
    void reference_workbooks()
    {
        ExcelHandler& e = engine();
        const QString output = e.output_dir;
        const QString t = QDir(data_).filePath("templates");
        // An older contract reference is put in place first, so the export has to replace a file
        // and not just create one.
        vnk_test::write_file(QDir(t).filePath("合同模板参考.xlsx"), "old");
        const QString count = "SELECT COUNT(*) FROM documents";
        const int before = vnk_test::query_value(vnk_test::db_path_of(data_), count).toInt();
        const QStringList entries_before = entries(t);

        const auto [contract_ref, quote_ref] = e.export_builtin_default_templates();
        QCOMPARE(QFileInfo(contract_ref).canonicalFilePath(), QFileInfo(QDir(t).filePath("合同模板参考.xlsx")).canonicalFilePath());
        QCOMPARE(QFileInfo(quote_ref).fileName(), QStringLiteral("报价单模板参考.xlsx"));
        QVERIFY(QDir::isAbsolutePath(contract_ref) && QDir::isAbsolutePath(quote_ref));
        // The engine is shared and later documents go to output_dir, so the export must leave it
        // pointing where it did before.
        QCOMPARE(e.output_dir, output);
        // Every value the page fills stands as its placeholder: no sample value is left that a
        // template made from the workbook could print.
        XlsxWorkbook cw = XlsxWorkbook::load(contract_ref);
        QCOMPARE(cw.sheet(0).value(6, 6).to_string(), QStringLiteral("合同编号：{{合同编号完整}}"));
        QCOMPARE(cw.sheet(0).value(8, 2).to_string(), QStringLiteral("{{甲方名称}}"));
        XlsxWorkbook qw = XlsxWorkbook::load(quote_ref);
        QCOMPARE(qw.sheet(0).value(4, 6).to_string(), QStringLiteral("{{报价单编号}}"));
        QCOMPARE(qw.sheet(0).value(6, 2).to_string(), QStringLiteral("{{乙方电话}}"));
        // Both workbooks are searched cell by cell, and a failure names the cell and its text.
        for (XlsxWorkbook* wb : {&cw, &qw})
            wb->sheet(0).for_each_cell([&](int r, int c, const XlsxValue& v) {
                for (const char* sample : {"示例", "6222020202020202", "13800000000", "021-00000000", "2026年01月01日", "款到发货",
                                           "款到 14 天内", "SC-20260101", "XH-001", "30天", "销货方负责邮费"})
                    QVERIFY2(!v.to_string().contains(QString::fromUtf8(sample)),
                             qPrintable(QStringLiteral("%1: %2").arg(XlsxCellRef{r, c}.a1(), v.to_string())));
            });
        // Nothing indexed, no working or sample folder left behind.
        QCOMPARE(vnk_test::query_value(vnk_test::db_path_of(data_), count).toInt(), before);
        QStringList expected = entries_before;
        // The quote reference may be new, so it is added to the expected names; the contract
        // reference was already there when the list was taken.
        if (!expected.contains("报价单模板参考.xlsx"))
            expected << "报价单模板参考.xlsx";
        // QDir and QStringList order names differently, so both lists are sorted the same way
        // before they are compared.
        expected.sort();
        QStringList now = entries(t);
        now.sort();
        QCOMPARE(now, expected);
        QVERIFY(messages_.isEmpty());

        // A target that cannot be replaced: the call says so and the old file stays whole.
        const QByteArray old = vnk_test::read_file(quote_ref);
        {
            // The fault answers EBUSY just for renaming onto the quote reference; 0 lets other
            // file operations through. The guard is confined to this block, so the checks after it
            // run with normal file access.
            vnk_test::FaultGuard guard([](FileOp op, const QString& path) {
                return op == FileOp::Rename && path.endsWith(QStringLiteral("报价单模板参考.xlsx")) ? EBUSY : 0;
            });
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("reference workbook not replaced"));
            try {
                e.export_builtin_default_templates();
                QFAIL("a failed export reported success");
            } catch (const UserError& err) {
                QVERIFY2(err.message().contains(QStringLiteral("报价单模板参考.xlsx")), qPrintable(err.message()));
            }
        }
        // The old bytes must still be there, which requires the new workbook to be finished under
        // another name and moved into place last. The folder listing below shows that this working
        // file is cleared away after the failure too.
        QCOMPARE(vnk_test::read_file(quote_ref), old);
        QCOMPARE(e.output_dir, output);
        now = entries(t);
        now.sort();
        QCOMPARE(now, expected);
    }
};

VNK_TEST_MAIN(TestExcelHandler)
#include "tst_excel_handler.moc"
