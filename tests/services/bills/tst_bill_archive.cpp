#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QtTest>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <unistd.h>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "pdf/steps/pdf_info.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/bills/archive_numbers.h"
#include "services/bills/bill_service.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/pdf_readback.h"
#include "support/test_env.h"
#include "support/trade_fixture.h"

namespace {

Bill archived_bill(const QString& number, const QString& customer = QStringLiteral("五金店"),
                   const QString& date = QStringLiteral("2026-11-14"))
{
    Bill bill = vnk_test::bill(date, customer, {vnk_test::line(QStringLiteral("扳手"), {}, 12.5, 2)});
    bill.number = number;
    bill.customer_name = customer;   // as stored, not trimmed by the constructor
    return bill;
}

// Every file below `root`, relative to it.
QStringList files_below(const QString& root)
{
    QStringList out;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A file name as a disk that ignores letter case and composition compares it (the shops'
// Windows disks ignore case, macOS disks both).
QString disk_key(const QString& name)
{
    return name.normalized(QString::NormalizationForm_D).toCaseFolded();
}

void set_modified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(when, QFileDevice::FileModificationTime));
}

}  // namespace

class TestBillArchive : public QObject {
    Q_OBJECT

    std::unique_ptr<SQLiteManager> db_;
    std::unique_ptr<ConfigManager> config_;
    std::unique_ptr<BillService> service_;
    const QDateTime now_{QDate(2026, 11, 14), QTime(9, 30)};

    QString archive() const { return service_->output_dir(); }
    QString fallback() const { return BillService::fallback_dir(); }

private slots:
    void initTestCase() { set_resource_base_dir_for_tests(vnk_test::bin_dir()); }
    void cleanupTestCase() { set_resource_base_dir_for_tests(std::nullopt); }
    void init()
    {
        set_clock_for_tests(now_);
        db_ = vnk_test::make_empty_store();
        set_company_store([this] { return db_->load_companies(); },
                          [this](QList<Company>& c) { return db_->save_companies(c); });
        config_ = std::make_unique<ConfigManager>();
        service_ = std::make_unique<BillService>(db_.get(), config_.get());
        // Each test starts with an empty private fallback folder.
        for (const QString& name : QDir(fallback()).entryList(QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(fallback() + QLatin1Char('/') + name);
    }
    void cleanup()
    {
        service_.reset();
        config_.reset();
        db_.reset();
        set_clock_for_tests({});
    }

    void names_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("customer");
        QTest::addColumn<QString>("date");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("legacy");
        QTest::newRow("number and customer") << "KD20261114-001" << "五金店" << "2026-11-14"
                                             << "KD20261114-001_五金店.pdf" << "20261114_KD20261114-001_五金店.pdf";
        QTest::newRow("no customer") << "KD20261114-001" << "" << "2026-11-14" << "KD20261114-001_散客.pdf"
                                     << "20261114_KD20261114-001_散客.pdf";
        QTest::newRow("customer of blanks and reserved characters") << "KD1" << " /:*?\"<>| " << "2026-11-14"
                                                                    << "KD1_散客.pdf" << "20261114_KD1_散客.pdf";
        QTest::newRow("customer cut to 12 characters") << "KD1" << " 王<五>金|店铺 有限公司总店第一分店 " << "2026-11-14"
                                                       << "KD1_王五金店铺 有限公司总店.pdf"
                                                       << "20261114_KD1_王五金店铺 有限公司总店.pdf";
        QTest::newRow("number of blanks") << "   " << "五金店" << "2026-11-14" << "未编号_20261114~*_五金店.pdf"
                                          << "20261114_   _五金店.pdf";
        QTest::newRow("no number, no date") << "" << "五金店" << "" << "未编号_20261114_五金店.pdf"
                                            << "20261114_未编号_五金店.pdf";
        QTest::newRow("number with blanks around") << " KD7 " << "五金店" << "2026-11-14" << "KD7~*_五金店.pdf"
                                                   << "20261114_ KD7 _五金店.pdf";
        // Numbers are typed by hand: they never leave the folder nor name a device.
        QTest::newRow("climbing up") << "../../x" << "五金店" << "2026-11-14" << "x~*_五金店.pdf"
                                     << "20261114_....x_五金店.pdf";
        QTest::newRow("backslashes") << "..\\..\\x" << "五金店" << "2026-11-14" << "x~*_五金店.pdf"
                                     << "20261114_....x_五金店.pdf";
        QTest::newRow("absolute") << "/etc/passwd" << "五金店" << "2026-11-14" << "etcpasswd~*_五金店.pdf"
                                  << "20261114_etcpasswd_五金店.pdf";
        QTest::newRow("dots only") << ".." << "五金店" << "2026-11-14" << "未编号_20261114~*_五金店.pdf"
                                   << "20261114_.._五金店.pdf";
        QTest::newRow("device") << "CON" << "五金店" << "2026-11-14" << "_CON~*_五金店.pdf"
                                << "20261114_CON_五金店.pdf";
        QTest::newRow("device with extension") << "lpt1.x" << "五金店" << "2026-11-14" << "_lpt1.x~*_五金店.pdf"
                                               << "20261114_lpt1.x_五金店.pdf";
        QTest::newRow("not a device") << "CONTRACT" << "五金店" << "2026-11-14" << "CONTRACT_五金店.pdf"
                                      << "20261114_CONTRACT_五金店.pdf";
        QTest::newRow("control characters") << "KD\t1\n" << "五\x01金店" << "2026-11-14" << "KD1~*_五金店.pdf"
                                            << "20261114_KD1_五金店.pdf";
        QTest::newRow("hidden customer") << "KD1" << "..店" << "2026-11-14" << "KD1_店.pdf" << "20261114_KD1_店.pdf";
        QTest::newRow("direction marks") << "KD\u202E1\u200E" << "五\u2067金店\uFEFF" << "2026-11-14" << "KD1~*_五金店.pdf"
                                         << "20261114_KD\u202E1\u200E_五金店.pdf";
        QTest::newRow("number cut to 120 bytes") << QString(300, QChar(0x5355)) << "五金店" << "2026-11-14"
                                                 << QString(40, QChar(0x5355)) + "~*_五金店.pdf"
                                                 << "20261114_" + QString(300, QChar(0x5355)) + "_五金店.pdf";
    }
    void names()
    {
        QFETCH(QString, number);
        QFETCH(QString, customer);
        QFETCH(QString, date);
        QFETCH(QString, name);
        QFETCH(QString, legacy);
        const Bill bill = archived_bill(number, customer, date);
        // "~*" stands for the tag of a number the cleaning changed: "~" and 8 hex digits.
        const QString got = BillService::_archive_name(bill);
        const QRegularExpression wanted(QLatin1Char('^')
                                        + QRegularExpression::escape(name).replace(QStringLiteral("\\~\\*"),
                                                                                   QStringLiteral("~[0-9a-f]{8}"))
                                        + QLatin1Char('$'));
        QVERIFY2(wanted.match(got).hasMatch(), qPrintable(got + QStringLiteral(" vs ") + name));
        QVERIFY(got.toUtf8().size() <= 255);
        QCOMPARE(BillService::_legacy_archive_name(bill), legacy);
    }

    // Numbers are unique in the store; their files must be as well, however alike the cleaning
    // makes them, and each must be writable.
    void alike_numbers_keep_their_own_files_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("tab") << "a\tb" << "ab";
        QTest::newRow("device") << "CON" << "_CON";
        QTest::newRow("separators") << "x/1" << "x1";
        QTest::newRow("blanks around") << " KD7 " << "KD7";
        QTest::newRow("direction mark") << "KD\u202E7" << "KD7";
        QTest::newRow("both cleaned") << "a\tb" << "a\nb";
        QTest::newRow("long numbers alike in their first 40") << QString(300, QChar(0x5355)) + "1"
                                                              << QString(300, QChar(0x5355)) + "2";
    }
    void alike_numbers_keep_their_own_files()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const Bill a = archived_bill(first);
        const Bill b = archived_bill(second);
        QVERIFY(BillService::_archive_name(a) != BillService::_archive_name(b));
        const QString pa = service_->export_pdf(a);
        const QString pb = service_->export_pdf(b);
        QCOMPARE(QFileInfo(pa).absolutePath(), archive());
        QCOMPARE(QFileInfo(pb).absolutePath(), archive());
        QVERIFY(pa != pb);
        QCOMPARE(QDir(archive()).entryList(QDir::Files).size(), 2);
        // The same bill again goes to its own file, not a third one.
        QCOMPARE(service_->export_pdf(a), pa);
        QCOMPARE(QDir(archive()).entryList(QDir::Files).size(), 2);
    }

    // Two numbers that differ only in letter case or composition would share one file on such a
    // disk (a merge of both would print one bill twice): their names differ there too. Numbers
    // as the program draws them keep their bare names, so files already archived stay found.
    void numbers_alike_but_for_case_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("lower-case prefix") << "kd20261114-001" << "KD20261114-001";
        QTest::newRow("mixed case both") << "Kd7" << "kD7";
        QTest::newRow("full-width letters") << QStringLiteral("ｋｄ７") << QStringLiteral("ＫＤ７");
        QTest::newRow("accented letter") << QStringLiteral("é-1") << QStringLiteral("É-1");
        QTest::newRow("composed and decomposed") << QStringLiteral("\u00C9-1") << QStringLiteral("E\u0301-1");
    }
    void numbers_alike_but_for_case()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const Bill a = archived_bill(first);
        const Bill b = archived_bill(second);
        QVERIFY2(disk_key(BillService::_archive_name(a)) != disk_key(BillService::_archive_name(b)),
                 qPrintable(BillService::_archive_name(a) + QStringLiteral(" / ") + BillService::_archive_name(b)));
        const QString pa = service_->export_pdf(a);
        const QString pb = service_->export_pdf(b);
        QSet<QString> keys;
        for (const QString& name : QDir(archive()).entryList(QDir::Files))
            keys.insert(disk_key(name));
        QCOMPARE(keys.size(), 2);
        QVERIFY(keys.contains(disk_key(QFileInfo(pa).fileName())));
        QVERIFY(keys.contains(disk_key(QFileInfo(pb).fileName())));
        // A number written in upper case and composed form keeps its bare name.
        QCOMPARE(BillService::_archive_name(archived_bill(QStringLiteral("KD20261114-001"))),
                 QStringLiteral("KD20261114-001_五金店.pdf"));
    }

    // A "_" in a number and one in a customer name never make two sales share a file name.
    void underscores_never_join_two_names_data()
    {
        QTest::addColumn<QString>("first_number");
        QTest::addColumn<QString>("first_customer");
        QTest::addColumn<QString>("second_number");
        QTest::addColumn<QString>("second_customer");
        QTest::newRow("number and customer cut elsewhere") << "KD1_A" << "B" << "KD1" << "A_B";
        QTest::newRow("three pieces") << "X_Y_Z" << "C" << "X" << "Y_Z_C";
        QTest::newRow("a dash where the other has _") << "KD-1" << "A_B" << "KD_1" << "A_B";
    }
    void underscores_never_join_two_names()
    {
        QFETCH(QString, first_number);
        QFETCH(QString, first_customer);
        QFETCH(QString, second_number);
        QFETCH(QString, second_customer);
        const Bill a = archived_bill(first_number, first_customer);
        const Bill b = archived_bill(second_number, second_customer);
        QVERIFY2(BillService::_archive_name(a) != BillService::_archive_name(b), qPrintable(BillService::_archive_name(a)));
        const QString pa = service_->export_pdf(a);
        const QString pb = service_->export_pdf(b);
        QVERIFY(pa != pb);
        QCOMPARE(QDir(archive()).entryList(QDir::Files).size(), 2);
        QVERIFY(vnk_test::pdf_text(pa).contains(first_number));
        QVERIFY(vnk_test::pdf_text(pb).contains(second_number));
    }

    // The newest bill deleted, the next one saved: both sales keep their own number and file,
    // and the deleted sale's file is left exactly as it was.
    void a_deleted_sale_keeps_its_number_and_file()
    {
        Bill first = vnk_test::bill(QStringLiteral("2026-11-14"), QStringLiteral("五金店"),
                                    {vnk_test::line(QStringLiteral("扳手"), {}, 12.5, 2)}, service_->next_number());
        service_->save(first);
        Bill second = vnk_test::bill(QStringLiteral("2026-11-14"), QStringLiteral("五金店"),
                                     {vnk_test::line(QStringLiteral("扳手"), {}, 12.5, 2)}, service_->next_number());
        service_->save(second);
        QCOMPARE(second.number, QStringLiteral("KD20261114-002"));
        const QString kept = service_->export_pdf(*service_->get(*second.id));
        const QByteArray before = vnk_test::read_file(kept);
        QVERIFY(service_->delete_bill(*second.id));

        // What the page offers after "清空重开", and what a save under that number stores.
        const QString offered = service_->next_number();
        QCOMPARE(offered, QStringLiteral("KD20261114-003"));
        Bill next = vnk_test::bill(QStringLiteral("2026-11-14"), QStringLiteral("五金店"),
                                   {vnk_test::line(QStringLiteral("螺丝刀"), {}, 8, 1)}, offered);
        service_->save(next);
        QCOMPARE(next.number, offered);
        QVERIFY(!next.number_adjusted);
        const QString written = service_->export_pdf(*service_->get(*next.id));
        QVERIFY(written != kept);
        QCOMPARE(vnk_test::read_file(kept), before);
        QVERIFY(vnk_test::pdf_text(kept).contains(QStringLiteral("扳手")));
        QVERIFY(vnk_test::pdf_text(written).contains(QStringLiteral("螺丝刀")));
        // The deleted sale's number typed again is numbered anew, its file left alone.
        Bill typed = vnk_test::bill(QStringLiteral("2026-11-14"), QStringLiteral("五金店"),
                                    {vnk_test::line(QStringLiteral("锤子"), {}, 20, 1)}, QStringLiteral("kd20261114-0002"));
        service_->save(typed);
        QVERIFY(typed.number_adjusted);
        QCOMPARE(typed.number, QStringLiteral("KD20261114-004"));
        service_->export_pdf(*service_->get(*typed.id));
        QCOMPARE(vnk_test::read_file(kept), before);
    }

    // A file in the archive whose bill the database does not know (deleted by an older release,
    // or newer than a restored database) keeps its number, also when the file came after the
    // folder was first read.
    void a_file_in_the_archive_keeps_its_number_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("after_first_read");
        QTest::addColumn<QString>("next");
        QTest::newRow("a bill's file") << "KD20261114-002_老王.pdf" << false << "KD20261114-003";
        QTest::newRow("brought back by a restore") << "KD20261114-002_老王.pdf" << true << "KD20261114-003";
        QTest::newRow("lower case, tagged") << "kd20261114-2~0badf00d_老王.pdf" << true << "KD20261114-003";
        QTest::newRow("older naming") << "20261114_KD20261114-002_老王.pdf" << false << "KD20261114-003";
        QTest::newRow("a customer with _") << "KD20261114-002_老_王.pdf" << false << "KD20261114-003";
        QTest::newRow("not a PDF") << "KD20261114-002_老王.txt" << false << "KD20261114-002";
    }
    void a_file_in_the_archive_keeps_its_number()
    {
        QFETCH(QString, file);
        QFETCH(bool, after_first_read);
        QFETCH(QString, next);
        Bill first = archived_bill(QString());
        service_->save(first);
        QCOMPARE(first.number, QStringLiteral("KD20261114-001"));
        const QString path = archive() + QLatin1Char('/') + file;
        if (after_first_read) {
            service_->next_number();
            archive_numbers::wait_for_reads();
        }
        vnk_test::write_file(path, QByteArrayLiteral("%PDF-1.4 an earlier sale"));
        // The file system keeps times in ticks: the folder changes later than it was read.
        const std::filesystem::path folder(archive().toStdU16String());
        std::filesystem::last_write_time(folder, std::filesystem::last_write_time(folder) + std::chrono::seconds(2));
        const QByteArray before = vnk_test::read_file(path);
        // A save reads the folder as it is now, before it checks a typed number or draws one.
        Bill typed = archived_bill(QStringLiteral("KD20261114-002"));
        service_->save(typed);
        QCOMPARE(typed.number, next);
        QCOMPARE(typed.number_adjusted, next != QStringLiteral("KD20261114-002"));
        service_->export_pdf(typed);
        QCOMPARE(vnk_test::read_file(path), before);
        Bill drawn = archived_bill(QString());
        service_->save(drawn);
        QCOMPARE(drawn.number, next == QStringLiteral("KD20261114-002") ? QStringLiteral("KD20261114-003")
                                                                         : QStringLiteral("KD20261114-004"));
        // The preview, once the folder has been read, passes over the same numbers.
        archive_numbers::wait_for_reads();
        QCOMPARE(service_->next_number(), next == QStringLiteral("KD20261114-002") ? QStringLiteral("KD20261114-004")
                                                                                    : QStringLiteral("KD20261114-005"));
    }

    void archive_folder()
    {
        const QString base = QFileInfo(db_->base_dir).canonicalFilePath();
        QCOMPARE(archive(), base + QStringLiteral("/output/单据"));
        QVERIFY(config_->set_setting(QStringLiteral("General"), QStringLiteral("output_dir"), QString()));
        QCOMPARE(archive(), base + QStringLiteral("/output/单据"));
        QVERIFY(config_->set_setting(QStringLiteral("General"), QStringLiteral("output_dir"), QStringLiteral("docs")));
        QCOMPARE(archive(), base + QStringLiteral("/docs/单据"));
        const QString elsewhere = vnk_test::make_temp_dir(QStringLiteral("out"));
        QVERIFY(config_->set_setting(QStringLiteral("General"), QStringLiteral("output_dir"), elsewhere));
        QCOMPARE(archive(), QFileInfo(elsewhere).canonicalFilePath() + QStringLiteral("/单据"));
        QVERIFY(QFileInfo(archive()).isDir());
    }

    // One file per bill, written again on each export; the default company heads it.
    void export_writes_one_file_per_bill()
    {
        vnk_test::add_company(*db_, QStringLiteral("鑫达五金"), 1);
        const Bill bill = archived_bill(QStringLiteral("KD20261114-001"));
        const QString first = service_->export_pdf(bill);
        QCOMPARE(first, archive() + QStringLiteral("/KD20261114-001_五金店.pdf"));
        QVERIFY(QFileInfo(first).isAbsolute());
        QCOMPARE(pdf_info::author_of(first), QStringLiteral("鑫达五金"));
        QCOMPARE(service_->export_pdf(bill), first);
        QCOMPARE(QDir(archive()).entryList(QDir::Files), QStringList{QStringLiteral("KD20261114-001_五金店.pdf")});
        Company other;
        other.name = QStringLiteral("另一家");
        service_->export_pdf(bill, other);
        QCOMPARE(pdf_info::author_of(first), QStringLiteral("另一家"));
    }

    // Hostile numbers: every file the export writes or moves stays inside the archive folder.
    void hostile_numbers_stay_inside()
    {
        const QString root = db_->base_dir;
        const QString victim = QDir(archive()).filePath(QStringLiteral("../../x_五金店.pdf"));
        vnk_test::write_file(victim, "victim");
        const QStringList before = files_below(root);
        for (const QString& number : {QStringLiteral("../../x"), QStringLiteral("CON"), QStringLiteral("..\\..\\x"),
                                      QStringLiteral("/tmp/x")}) {
            const QString written = service_->export_pdf(archived_bill(number));
            QCOMPARE(QFileInfo(written).absolutePath(), archive());
        }
        QCOMPARE(vnk_test::read_file(victim), QByteArray("victim"));
        QStringList added = files_below(root);
        for (const QString& kept : before)
            added.removeAll(kept);
        for (const QString& file : added) {
            // The database and the logs change beside the export; they are not its files.
            if (file.startsWith(QStringLiteral("data/")) || file.startsWith(QStringLiteral("logs/")))
                continue;
            QVERIFY2(file.startsWith(QStringLiteral("output/单据/")) && file.count(QLatin1Char('/')) == 2, qPrintable(file));
        }
        QCOMPARE(added.filter(QStringLiteral("output/")).size(), 4);   // one file per number
    }

    // Temporaries that killed exports left anywhere in the archive folder go once per run, on
    // the first use of the folder, whichever bill is exported; a temporary of this run that may
    // still be written stays, and later exports do not look again.
    void leftovers_are_swept_once_per_folder()
    {
        const QString out = vnk_test::make_temp_dir(QStringLiteral("sweep"));
        const QString folder = out + QStringLiteral("/单据");
        QVERIFY(QDir().mkpath(folder));
        const QDateTime hour_ago = QDateTime::currentDateTime().addSecs(-3600);
        const QStringList old_ones{QStringLiteral(".Ab3dE9.KD20261101-007_西街超市.pdf.tmp"),
                                   QStringLiteral("KD20261101-008_西街超市.pdf.tmp")};
        for (const QString& name : old_ones) {
            vnk_test::write_file(folder + QLatin1Char('/') + name, "half a PDF");
            set_modified(folder + QLatin1Char('/') + name, hour_ago);
        }
        const QString fresh = folder + QStringLiteral("/.Zz9yX8.KD20261114-002_五金店.pdf.tmp");
        vnk_test::write_file(fresh, "being written");
        const QString kept = folder + QStringLiteral("/notes.txt");
        vnk_test::write_file(kept, "the user's");
        set_modified(kept, hour_ago);

        QVERIFY(config_->set_setting(QStringLiteral("General"), QStringLiteral("output_dir"), out));
        service_->export_pdf(archived_bill(QStringLiteral("KD20261114-001")));
        BillService::_wait_for_sweeps();
        QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        left.sort();
        QCOMPARE(left, (QStringList{QStringLiteral(".Zz9yX8.KD20261114-002_五金店.pdf.tmp"),
                                    QStringLiteral("KD20261114-001_五金店.pdf"), QStringLiteral("notes.txt")}));

        // Planted after the sweep: the exports of this run leave it alone.
        vnk_test::write_file(folder + QLatin1Char('/') + old_ones.first(), "half a PDF");
        set_modified(folder + QLatin1Char('/') + old_ones.first(), hour_ago);
        service_->export_pdf(archived_bill(QStringLiteral("KD20261114-003")));
        BillService::_wait_for_sweeps();
        QVERIFY(QFileInfo::exists(folder + QLatin1Char('/') + old_ones.first()));
    }

    void legacy_files_are_renamed()
    {
        const Bill bill = archived_bill(QStringLiteral("KD20261114-001"));
        const QString old_path = archive() + QStringLiteral("/20261114_KD20261114-001_五金店.pdf");
        const QString new_path = archive() + QStringLiteral("/KD20261114-001_五金店.pdf");
        vnk_test::write_file(old_path, "old copy");
        QCOMPARE(service_->export_pdf(bill), new_path);
        QVERIFY(!QFile::exists(old_path));
        QVERIFY(vnk_test::read_file(new_path).startsWith("%PDF"));

        // Both names present: the old file is left alone, the new one overwritten.
        vnk_test::write_file(old_path, "old copy");
        vnk_test::write_file(new_path, "new copy");
        service_->export_pdf(bill);
        QCOMPARE(vnk_test::read_file(old_path), QByteArray("old copy"));
        QVERIFY(vnk_test::read_file(new_path).startsWith("%PDF"));

        // A link under the old name is not moved: only plain files inside the folder are.
        QFile::remove(old_path);
        QFile::remove(new_path);
        const QString outside = vnk_test::make_temp_dir(QStringLiteral("outside")) + QStringLiteral("/secret.pdf");
        vnk_test::write_file(outside, "secret");
        QVERIFY(QFile::link(outside, old_path));
        service_->export_pdf(bill);
        QVERIFY(QFileInfo(old_path).isSymLink());
        QCOMPARE(vnk_test::read_file(outside), QByteArray("secret"));
        QVERIFY(vnk_test::read_file(new_path).startsWith("%PDF"));
    }

    // An archive file that cannot be replaced stays as it was; the PDF goes to the first
    // fallback name that can be written, then "_2", "_3" ...; with all 21 refused the last
    // error is raised.
    void locked_files_fall_back()
    {
        const Bill bill = archived_bill(QStringLiteral("KD20261114-001"));
        const QString archived = service_->export_pdf(bill);
        const QByteArray before = vnk_test::read_file(archived);
        QStringList locked{archived};
        vnk_test::FaultGuard fault([&](FileOp op, const QString& path) {
            return op == FileOp::Rename && locked.contains(path) ? EACCES : 0;
        });
        const QString dir = fallback();
        QString expected = dir + QStringLiteral("/KD20261114-001_五金店.pdf");
        for (int n = 1; n <= 20; ++n) {
            if (n > 1)
                expected = dir + QStringLiteral("/KD20261114-001_五金店_%1.pdf").arg(n);
            const QString written = service_->export_pdf(bill);
            QCOMPARE(written, expected);
            QVERIFY(vnk_test::read_file(written).startsWith("%PDF"));
            locked << written;
        }
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^no place could take the PDF")));
        try {
            service_->export_pdf(bill);
            QFAIL("all places were refused");
        } catch (const FileError& e) {
            QCOMPARE(e.error_number(), EACCES);
            QCOMPARE(e.path(), dir + QStringLiteral("/KD20261114-001_五金店_20.pdf"));
        }
        QCOMPARE(vnk_test::read_file(archived), before);
        QVERIFY(QDir(archive()).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
        QVERIFY(QDir(dir).entryList({QStringLiteral("*.tmp")}, QDir::Files).isEmpty());
    }

    // The private folder is made only for an export that needs a copy: an archive that takes
    // every file leaves nothing in the temporary folder.
    void fallback_folder_only_when_needed()
    {
        const bool had_tmpdir = qEnvironmentVariableIsSet("TMPDIR");
        const QByteArray tmpdir = qgetenv("TMPDIR");
        const auto restore = qScopeGuard([&] {
            if (had_tmpdir)
                qputenv("TMPDIR", tmpdir);
            else
                qunsetenv("TMPDIR");
        });
        qputenv("TMPDIR", vnk_test::make_temp_dir(QStringLiteral("tmp")).toUtf8());
        const QString temp = QDir::tempPath();
        const Bill bill = archived_bill(QStringLiteral("KD20261114-001"));
        const QString archived = service_->export_pdf(bill);
        QCOMPARE(QFileInfo(archived).absolutePath(), archive());
        QCOMPARE(service_->export_pdf(archived_bill(QStringLiteral("KD20261114-002"))),
                 archive() + QStringLiteral("/KD20261114-002_五金店.pdf"));
        QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        vnk_test::FaultGuard held([&](FileOp op, const QString& path) {
            return op == FileOp::Rename && path == archived ? EACCES : 0;
        });
        const QString copy = service_->export_pdf(bill);
        QCOMPARE(QFileInfo(copy).absolutePath(), fallback());
        QVERIFY(fallback().startsWith(temp + QLatin1Char('/')));
        QVERIFY(vnk_test::read_file(copy).startsWith("%PDF"));
    }

    // The fallback folder is the user's own, and keeps copies for a day.
    void fallback_folder()
    {
        const QString dir = fallback();
        QVERIFY(dir.startsWith(QDir::tempPath()));
        QCOMPARE(QFileInfo(dir).ownerId(), ::geteuid());
        QCOMPARE(QFile::permissions(dir) & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther),
                 QFileDevice::Permissions());

        const auto put = [&](const QString& name, qint64 age_s) {
            const QString path = dir + QLatin1Char('/') + name;
            vnk_test::write_file(path, "x");
            set_modified(path, now_.addSecs(-age_s));
            return path;
        };
        const QString old_pdf = put(QStringLiteral("old.pdf"), 86401);
        const QString young_pdf = put(QStringLiteral("young.pdf"), 86399);
        const QString old_text = put(QStringLiteral("old.txt"), 90000);
        const QString old_upper = put(QStringLiteral("OLD.PDF"), 90000);
        QVERIFY(QDir(dir).mkpath(QStringLiteral("sub")));
        const QString nested = put(QStringLiteral("sub/old.pdf"), 90000);
        const QString target = vnk_test::make_temp_dir(QStringLiteral("target")) + QStringLiteral("/kept.pdf");
        vnk_test::write_file(target, "kept");
        set_modified(target, now_.addSecs(-90000));
        QVERIFY(QFile::link(target, dir + QStringLiteral("/link.pdf")));

        // An export that needs a copy (its archive file is held open) clears the folder.
        const QString archived = archive() + QStringLiteral("/KD1_五金店.pdf");
        vnk_test::FaultGuard held([&](FileOp op, const QString& path) {
            return op == FileOp::Rename && path == archived ? EACCES : 0;
        });
        const QString written = service_->export_pdf(archived_bill(QStringLiteral("KD1")));
        QCOMPARE(QFileInfo(written).absolutePath(), dir);
        QVERIFY(!QFile::exists(old_pdf));
        QVERIFY(QFile::exists(young_pdf));
        QVERIFY(QFile::exists(old_text));
        QVERIFY(QFile::exists(old_upper));
        QVERIFY(QFile::exists(nested));
        QVERIFY(QFileInfo(dir + QStringLiteral("/link.pdf")).isSymLink());
        QCOMPARE(vnk_test::read_file(target), QByteArray("kept"));

        const QStringList paths = service_->_fallback_paths(archived_bill(QStringLiteral("KD1")));
        QCOMPARE(paths.size(), 20);
        QCOMPARE(paths.first(), dir + QStringLiteral("/KD1_五金店.pdf"));
        QCOMPARE(paths.at(1), dir + QStringLiteral("/KD1_五金店_2.pdf"));
        QCOMPARE(paths.last(), dir + QStringLiteral("/KD1_五金店_20.pdf"));
        // A customer name with placeholders of its own is taken as text.
        QCOMPARE(service_->_fallback_paths(archived_bill(QStringLiteral("KD1"), QStringLiteral("%2店%1"))).at(2),
                 dir + QStringLiteral("/KD1_%2店%1_3.pdf"));
    }
};

VNK_TEST_MAIN(TestBillArchive)
#include "tst_bill_archive.moc"
