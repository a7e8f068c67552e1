/*
 * Runs ConfigManager against a temporary data folder and checks both the values it returns and the
 * exact bytes it leaves in settings.ini. init() points VNK_HOME at the new folder before a test
 * constructs its manager, and cleanup() takes the process-wide hooks out again. Backups, the
 * company database and the contact parser are stood in for by callbacks, so a test can count calls
 * or make them throw. Disk errors come from FaultGuard, whose callback returns an errno value to
 * fail a file operation or 0 to let it through.
 */
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <thread>

#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "settings/config_manager.h"
#include "support/file_helpers.h"
#include "support/test_env.h"
#include "text/text_util.h"

using vnk_test::FaultGuard;
using vnk_test::read_file;
using vnk_test::write_file;

namespace {
// Compared byte for byte, so key order, the blanks around "=" and the closing blank line all
// count. There is no backup, Shipping or Templates section here: the defaults for those come from
// the code, not from the file.
const QByteArray NEW_FILE = "[General]\n"
                            "contract_template = templates/contract_template.xlsx\n"
                            "quote_template = templates/quote_template.xlsx\n"
                            "output_dir = output\n"
                            "\n";

// The freight rule as "first_weight first_fee additional_weight additional_fee threshold".
QString rule_text(const ShippingSettings& s)
{
    QStringList parts;
    // The order of this list is the order of the numbers in the expected strings: the default rule
    // reads "1.0 15.0 1.0 5.0 0.0".
    for (double v : {s.first_weight, s.first_fee, s.additional_weight, s.additional_fee, s.free_shipping_threshold})
        parts << number_text(v);
    return parts.join(' ');
}

// The id stays unset, which is how FakeStore recognises a record that needs a new one when it is
// saved.
Company company(const QString& name, bool is_default = false)
{
    Company c;
    c.name = name;
    c.is_default = is_default;
    return c;
}

// A company store kept in memory, counting what it was asked.
struct FakeStore {
    QList<Company> rows;
    qint64 next_id = 1;
    int saves = 0;
    bool fail = false;

    // Both callbacks capture this, so the FakeStore must stay alive and in place for as long as a
    // manager may call them. cleanup() replaces them with empty ones after the test.
    void install()
    {
        set_company_store(
            [this] {
                if (fail)
                    throw std::runtime_error("database is locked");
                return rows;
            },
            [this](QList<Company>& companies) {
                // Throws before anything is touched, so a failed save leaves rows, ids and the
                // saves count as they were.
                if (fail)
                    throw std::runtime_error("database is locked");
                ++saves;
                // Ids go into the caller's own list, which arrives by reference, and only to
                // records without one. Saving the same list twice therefore keeps its ids. The
                // copy into rows comes after this loop so that the stored records carry the ids
                // too.
                for (Company& c : companies)
                    if (!c.id)
                        c.id = next_id++;
                rows = companies;
                return true;
            });
    }
};
}  // namespace

class TestConfigManager : public QObject {
    Q_OBJECT
    QString home;
    QString ini;
    int snapshots = 0;
    // Extra action for one test, run inside the snapshot hook: it can look at the file at that
    // moment or throw.
    std::function<void()> on_snapshot;

    void store(const QByteArray& text) { write_file(ini, text); }

private slots:
    // Qt Test runs init() and cleanup() around each test function and, for a function with a _data
    // table, around each row. Every row thus starts with a new folder and a snapshot count of 0.
    void init()
    {
        home = vnk_test::make_temp_dir("data");
        ini = home + "/config/settings.ini";
        qputenv("VNK_HOME", home.toUtf8());
        snapshots = 0;
        // A test's action may capture its local variables by reference, so it must not survive
        // into the next test.
        on_snapshot = {};
        set_snapshot_hook([this] {
            // Counted before the action runs, so a snapshot that throws is still counted.
            ++snapshots;
            if (on_snapshot)
                on_snapshot();
        });
    }

    void cleanup()
    {
        set_snapshot_hook({});
        set_company_store({}, {});
        set_contact_parser({});
        set_file_fault_hook({});
        qunsetenv("VNK_HOME");
        reset_runtime_paths_for_tests();
    }

    // --- the file ----------------------------------------------------------------------------

    void new_data_folder_gets_defaults()
    {
        ConfigManager cfg;
        QCOMPARE(cfg.config_dir(), home + "/config");
        QCOMPARE(cfg.settings_file(), ini);
        QCOMPARE(cfg.company_file(), home + "/config/company.json");
        QCOMPARE(read_file(ini), NEW_FILE);
        // company.json has a path but is not created along with the settings file.
        QVERIFY(!QFile::exists(cfg.company_file()));
        QVERIFY(!QFile::exists(ini + ".tmp"));

        QCOMPARE(rule_text(cfg.get_shipping_settings()), QString("1.0 15.0 1.0 5.0 0.0"));
        const BackupSettings b = cfg.get_backup_settings();
        QCOMPARE(b.dir, QString());
        QVERIFY(b.enabled);
        QCOMPARE(b.keep, 30);
        QVERIFY(!b.prompted);
        QVERIFY(b.include_output);
        QVERIFY(b.include_images);
        QCOMPARE(cfg.get_setting("General", "output_dir").toString(), QString("output"));
        // A missing key gives back the caller's fallback with its type kept, here the integer 7,
        // and a null QVariant when no fallback was passed.
        QCOMPARE(cfg.get_setting("General", "nope", 7), QVariant(7));
        QVERIFY(cfg.get_setting("General", "nope").isNull());
    }

    void existing_file_is_never_replaced()
    {
        // A file of zero bytes counts as existing: the constructor leaves it empty instead of
        // filling in the defaults.
        store("");
        ConfigManager a;
        QCOMPARE(read_file(ini), QByteArray());
        store("[General]\noutput_dir = D:/单据\n");
        ConfigManager b;
        QCOMPARE(b.get_setting("General", "output_dir").toString(), QString("D:/单据"));
        // Keys missing from an existing file are not completed from the new-file text, so the
        // caller's "none" comes back and not templates/contract_template.xlsx.
        QCOMPARE(b.get_setting("General", "contract_template", "none").toString(), QString("none"));
    }

    // The four text rows all contain a readable keep = 7, yet the test expects the default. One
    // defect anywhere makes the whole file unreadable; the good lines before it are not used.
    // "keep" and "Keep" collide because key names ignore case.
    void unreadable_file_data()
    {
        QTest::addColumn<QByteArray>("content");   // "<dir>": a folder stands in the file's place
        QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf[backup]\nkeep = 7\n");
        QTest::newRow("repeated key") << QByteArray("[backup]\nkeep = 7\nKeep = 8\n");
        QTest::newRow("repeated section") << QByteArray("[backup]\nkeep = 7\n[backup]\n");
        QTest::newRow("not UTF-8") << QByteArray("[backup]\nkeep = 7\ndir = \xb1\xb8\xb7\xdd\n");
        QTest::newRow("cannot be opened") << QByteArray("<dir>");
    }

    void unreadable_file()
    {
        QFETCH(QByteArray, content);
        if (content == "<dir>")
            QDir().mkpath(ini);
        else
            store(content);
        ConfigManager cfg;
        QCOMPARE(cfg.get_setting("backup", "keep", "default").toString(), QString("default"));
        QCOMPARE(cfg.get_backup_settings().keep, 30);
        // The expected message has to be announced before the call that logs it.
        vnk_test::ignore_critical(QRegularExpression("^保存设置出错: "));
        QVERIFY(!cfg.set_setting("backup", "keep", "9"));
        vnk_test::ignore_critical(QRegularExpression("^添加模板出错: "));
        QVERIFY(!cfg.add_template("contract", "A", "templates/a.xlsx"));
        // never replaced by a file holding only the new value
        if (content == "<dir>")
            QVERIFY(QFileInfo(ini).isDir());
        else
            QCOMPARE(read_file(ini), content);
        QVERIFY(!QFile::exists(ini + ".tmp"));
    }

    // A percent sign is an escape in stored values: "50%%" reads as "50%", while a lone "%" makes
    // the value unreadable and the fallback is returned. Key names ignore case, so KEEPME finds
    // KeepMe, but section names do not, so "Backup" misses [backup].
    void values_and_percent_signs()
    {
        store("[backup]\nkeep = 50%\nKeepMe = 5\n[S]\nrate = 50%%\n");
        ConfigManager cfg;
        QCOMPARE(cfg.get_setting("backup", "keep", "d").toString(), QString("d"));
        QCOMPARE(cfg.get_backup_settings().keep, 30);
        QCOMPARE(cfg.get_setting("S", "rate").toString(), QString("50%"));
        QCOMPARE(cfg.get_setting("backup", "KEEPME").toString(), QString("5"));
        QCOMPARE(cfg.get_setting("Backup", "keepme", "none").toString(), QString("none"));

        const QByteArray before = read_file(ini);
        vnk_test::ignore_critical(QRegularExpression("^保存设置出错: "));
        QVERIFY(!cfg.set_setting("S", "rate", "80%"));
        QCOMPARE(read_file(ini), before);
        // set_setting() takes the text in its stored, escaped form and does not double the sign
        // itself. A caller who wants 80% must pass "80%%"; a plain "80%" is refused and the file
        // stays untouched.
        QVERIFY(cfg.set_setting("S", "rate", "80%%"));
        QCOMPARE(cfg.get_setting("S", "rate").toString(), QString("80%"));
        QVERIFY(cfg.set_setting("New", "Key", "v"));
        // The new section goes at the end of the file, and its key is written in lower case
        // although "Key" was passed.
        QVERIFY(read_file(ini).endsWith("[New]\nkey = v\n\n"));
        // DEFAULT is no section that can be added
        vnk_test::ignore_critical(QRegularExpression("^保存设置出错: "));
        QVERIFY(!cfg.set_setting("DEFAULT", "k", "v"));
    }

    void writes_are_atomic_and_flushed_data()
    {
        QTest::addColumn<int>("op");
        QTest::newRow("disk full") << int(FileOp::Write);
        QTest::newRow("flush refused") << int(FileOp::Sync);
        QTest::newRow("rename refused") << int(FileOp::Rename);
    }

    // Saving writes a .tmp file, flushes it and renames it over the old one. A failure at any of
    // the three steps must leave the old file byte for byte, remove the .tmp file and make
    // set_setting() return false.
    void writes_are_atomic_and_flushed()
    {
        QFETCH(int, op);
        ConfigManager cfg;
        QVERIFY(cfg.set_setting("backup", "keep", "12"));
        const QByteArray before = read_file(ini);
        {
            // Only the operation named by the row fails; the others return 0 and proceed. The
            // guard's own scope ends the fault before the checks below read the file.
            FaultGuard g([op](FileOp o, const QString&) { return int(o) == op ? ENOSPC : 0; });
            vnk_test::ignore_critical(QRegularExpression("^保存设置出错: "));
            QVERIFY(!cfg.set_setting("backup", "keep", "13"));
        }
        QCOMPARE(read_file(ini), before);
        QVERIFY(!QFile::exists(ini + ".tmp"));
        // the change made in memory is dropped with the failure
        QCOMPARE(cfg.get_backup_settings().keep, 12);
    }

    // Two managers share one file and each keeps what it has read, so a must notice every write
    // made by b. Rapid writes can share a timestamp, and D:/b0 to D:/b9 have equal length, so
    // neither time nor size alone would show the change.
    void another_writer_is_seen_at_once()
    {
        ConfigManager a;
        ConfigManager b;
        QCOMPARE(a.get_setting("backup", "dir", "").toString(), QString());
        for (int i = 0; i < 20; ++i) {
            const QString v = QString("D:/b%1").arg(i);
            QVERIFY(b.set_setting("backup", "dir", v));
            QCOMPARE(a.get_setting("backup", "dir").toString(), v);   // same clock tick or not
        }
        // an outside program replacing the file with the same size
        store("[backup]\ndir = D:/x1\n");
        QCOMPARE(a.get_setting("backup", "dir").toString(), QString("D:/x1"));
        store("[backup]\ndir = D:/x2\n");
        QCOMPARE(a.get_setting("backup", "dir").toString(), QString("D:/x2"));
        // With the file gone, the value read earlier must not be served from memory: the fallback
        // comes back.
        QFile::remove(ini);
        QCOMPARE(a.get_setting("backup", "dir", "gone").toString(), QString("gone"));
    }

    void cache_read_from_threads_while_writing()
    {
        ConfigManager cfg;
        // The two values differ in both character and length, so a mix of them, or one cut short,
        // equals neither and is counted as bad.
        const QString one = QString("甲").repeated(500);
        const QString two = QString("乙").repeated(700);
        QVERIFY(cfg.set_setting("General", "output_dir", one));
        std::atomic<bool> stop{false};
        std::atomic<int> bad{0};
        std::atomic<int> reads{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 4; ++t) {
            // Readers only count what they see; the verdict is given on the test's own thread
            // after they have been joined.
            readers.emplace_back([&] {
                while (!stop) {
                    const QString v = cfg.get_setting("General", "output_dir").toString();
                    if (v != one && v != two)
                        ++bad;
                    // No Shipping section is ever written here, so the fee must stay at its
                    // default of 15. Any other number would mean a reader saw a half-loaded state.
                    if (cfg.get_shipping_settings().first_fee != 15.0)
                        ++bad;
                    ++reads;
                }
            });
        }
        for (int i = 0; i < 150; ++i)
            QVERIFY(cfg.set_setting("General", "output_dir", i % 2 ? one : two));
        stop = true;
        for (std::thread& t : readers)
            t.join();
        QCOMPARE(bad.load(), 0);
        // Without this, zero bad reads would also pass if no reader had got round to reading.
        QVERIFY(reads.load() > 0);
    }

    // --- backup options ----------------------------------------------------------------------

    void backup_keep_data()
    {
        QTest::addColumn<QString>("stored");   // "<none>": key missing
        QTest::addColumn<int>("keep_default");
        QTest::addColumn<int>("want");
        QTest::newRow("missing") << "<none>" << 30 << 30;
        QTest::newRow("zero reads as one") << "0" << 30 << 1;
        QTest::newRow("above the limit") << "5000" << 30 << 999;
        QTest::newRow("negative") << "-3" << 30 << 1;
        QTest::newRow("blanks and sign") << " +7 " << 30 << 7;
        // The default is 12 here so that the fallback can be told from a "30.0" that was read as
        // 30.
        QTest::newRow("fraction is not whole") << "30.0" << 12 << 12;
        QTest::newRow("words") << "abc" << 30 << 30;
        QTest::newRow("empty") << "" << 30 << 30;
        QTest::newRow("huge") << "99999999999999999999999" << 30 << 999;
        QTest::newRow("full-width digits") << "１５" << 30 << 15;
        QTest::newRow("default is held too") << "<none>" << 0 << 1;
        QTest::newRow("large default held") << "<none>" << 5000 << 999;
    }

    void backup_keep()
    {
        QFETCH(QString, stored);
        QFETCH(int, keep_default);
        QFETCH(int, want);
        ConfigManager cfg;
        if (stored != "<none>")
            QVERIFY(cfg.set_setting("backup", "keep", stored));
        QCOMPARE(cfg.get_backup_settings(keep_default).keep, want);
    }

    // The switches lean in opposite directions. "enabled" is on unless the text is one of the
    // listed words for off, whatever its case or blanks, so even empty text leaves it on.
    // "prompted" is on only for "1", so "true" and "yes" count as off.
    void backup_flags_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("on");
        QTest::newRow("enabled empty is on") << "enabled" << "" << true;
        QTest::newRow("enabled OFF with blanks") << "enabled" << "  OFF " << false;
        QTest::newRow("enabled No") << "enabled" << "No" << false;
        QTest::newRow("enabled false") << "enabled" << "false" << false;
        QTest::newRow("enabled 0") << "enabled" << "0" << false;
        QTest::newRow("enabled anything else") << "enabled" << "maybe" << true;
        QTest::newRow("include_output off") << "include_output" << "off" << false;
        QTest::newRow("include_images 0") << "include_images" << "0" << false;
        QTest::newRow("prompted 1 with blanks") << "prompted" << " 1 " << true;
        QTest::newRow("prompted true is off") << "prompted" << "true" << false;
        QTest::newRow("prompted yes is off") << "prompted" << "yes" << false;
    }

    void backup_flags()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(bool, on);
        ConfigManager cfg;
        QVERIFY(cfg.set_setting("backup", key, stored));
        const BackupSettings b = cfg.get_backup_settings();
        const bool value = key == "enabled" ? b.enabled
                           : key == "prompted" ? b.prompted
                           : key == "include_output" ? b.include_output
                                                     : b.include_images;
        QCOMPARE(value, on);
    }

    void save_backup_settings()
    {
        ConfigManager cfg;
        {
            // an empty mapping writes nothing (any write would fail here)
            FaultGuard g([](FileOp, const QString&) { return EIO; });
            QVERIFY(cfg.save_backup_settings({}));
        }
        // Blanks around dir are trimmed, the number 12.9 is cut to 12, switches are stored as 1 or
        // 0, and a key that is no backup option is skipped without failing the save.
        QVERIFY(cfg.save_backup_settings({{"dir", " D:/备份 "}, {"keep", 12.9}, {"include_images", false},
                                          {"prompted", true}, {"other", "ignored"}}));
        // Only the keys passed are written, so the values of the first save stay, and enabled
        // lands at the end of the section because it was added last.
        QVERIFY(cfg.save_backup_settings({{"enabled", false}}));
        QVERIFY(read_file(ini).endsWith("[backup]\ndir = D:/备份\nkeep = 12\nprompted = 1\ninclude_images = 0\nenabled = 0\n\n"));
        BackupSettings b = cfg.get_backup_settings();
        QCOMPARE(b.dir, QString("D:/备份"));
        QCOMPARE(b.keep, 12);
        QVERIFY(!b.enabled && b.prompted && b.include_output && !b.include_images);
        // A null dir is stored as empty text, which clears the folder.
        QVERIFY(cfg.save_backup_settings({{"keep", 0}, {"dir", QVariant()}}));
        b = cfg.get_backup_settings();
        QCOMPARE(b.keep, 1);   // stored 0 reads back as 1
        QCOMPARE(b.dir, QString());
        // a keep that is no whole number: keys before it stay written, the rest are not
        vnk_test::ignore_critical(QRegularExpression("^保存备份设置出错: "));
        // The number 12.9 was accepted above, but the text "30.0" is not. The save stops there
        // with dir already written, keep still at its old value and prompted still true.
        QVERIFY(!cfg.save_backup_settings({{"dir", "E:/x"}, {"keep", "30.0"}, {"prompted", false}}));
        b = cfg.get_backup_settings();
        QCOMPARE(b.dir, QString("E:/x"));
        QCOMPARE(b.keep, 1);
        QVERIFY(b.prompted);
        // Saving backup options takes no snapshot, not even when the save succeeds.
        QCOMPARE(snapshots, 0);
    }

    // --- freight -----------------------------------------------------------------------------

    void freight_data()
    {
        QTest::addColumn<QString>("rule");       // "first_weight,first_fee,additional_weight,additional_fee" or ""
        QTest::addColumn<QVariant>("weight");
        QTest::addColumn<double>("fee");
        QTest::newRow("half a kilo") << "" << QVariant(0.5) << 15.0;
        QTest::newRow("exactly the first weight") << "" << QVariant(1.0) << 15.0;
        QTest::newRow("one started step") << "" << QVariant(1.2) << 20.0;
        QTest::newRow("two kilos") << "" << QVariant(2.0) << 20.0;
        QTest::newRow("three and a half") << "" << QVariant(3.5) << 30.0;
        QTest::newRow("text") << "" << QVariant("2.5") << 25.0;
        QTest::newRow("text with blanks") << "" << QVariant(" 2.5 ") << 25.0;
        QTest::newRow("integer") << "" << QVariant(3) << 25.0;
        QTest::newRow("zero") << "" << QVariant(0) << 0.0;
        QTest::newRow("negative") << "" << QVariant(-2) << 0.0;
        QTest::newRow("none") << "" << QVariant() << 0.0;
        QTest::newRow("false") << "" << QVariant(false) << 0.0;
        QTest::newRow("empty text") << "" << QVariant("") << 0.0;
        QTest::newRow("not a number") << "" << QVariant("abc") << 0.0;
        QTest::newRow("first fee 0 switches off") << "1.0,0,1.0,5.0" << QVariant(7.0) << 0.0;
        // A step size of 0 cannot be divided by, so the extra weight is not charged and the first
        // fee stands alone.
        QTest::newRow("additional weight 0") << "1.0,15.0,0,5.0" << QVariant(9.0) << 15.0;
        QTest::newRow("first weight 0") << "0,15.0,1.0,5.0" << QVariant(9.0) << 15.0;
        // In floating point (1.3 - 1.0) / 0.1 comes out slightly above 3, so it rounds up to 4
        // steps: 15 + 4 * 5 = 35. A tolerance added to the rounding would change this to 30.
        QTest::newRow("no tolerance on steps") << "1.0,15.0,0.1,5.0" << QVariant(1.3) << 35.0;
        QTest::newRow("first fee rounded to cents") << "1.0,10.005,1.0,0.333" << QVariant(0.5) << 10.01;
        // Only the total is rounded: 10.005 + 3 * 0.333 = 11.004, which gives 11.00. Rounding the
        // first fee beforehand would give 10.01 + 0.999 = 11.009 and so 11.01.
        QTest::newRow("sum rounded to cents") << "1.0,10.005,1.0,0.333" << QVariant(4.0) << 11.0;
        QTest::newRow("unreadable rule values use defaults") << "x,y,z,w" << QVariant(3.5) << 30.0;
    }

    void freight()
    {
        QFETCH(QString, rule);
        QFETCH(QVariant, weight);
        QFETCH(double, fee);
        ConfigManager cfg;
        if (!rule.isEmpty()) {
            const QStringList v = rule.split(',');
            QVERIFY(cfg.save_shipping_settings({{"first_weight", v[0]}, {"first_fee", v[1]},
                                                {"additional_weight", v[2]}, {"additional_fee", v[3]}}));
        }
        // Exact comparison of doubles works because the fee comes back rounded to cents.
        QCOMPARE(cfg.calculate_freight(weight), fee);
    }

    void freight_not_finite_raises()
    {
        ConfigManager cfg;
        // "inf" and "NaN" parse as numbers, so they do not take the path that turns unreadable
        // text into 0; they raise instead.
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, cfg.calculate_freight(QVariant("inf")));
        QVERIFY_THROWS_EXCEPTION(std::overflow_error, cfg.calculate_freight(QVariant("NaN")));
        QVERIFY(cfg.save_shipping_settings({{"additional_fee", "5"}, {"first_weight", "-inf"}}));
        QCOMPARE(cfg.calculate_freight(3.0), 15.0);   // first weight below 0: the first fee
        QVERIFY(cfg.save_shipping_settings({{"first_weight", "1"}, {"additional_weight", "Infinity"}}));
        QCOMPARE(cfg.get_shipping_settings().additional_weight, std::numeric_limits<double>::infinity());
        QCOMPARE(cfg.calculate_freight(3.0), 15.0);   // no step fits an infinite step size
        // The step size goes back to 1 first, so the 0 below can only come from the first fee.
        QVERIFY(cfg.save_shipping_settings({{"additional_weight", "1"}, {"first_fee", "nan"}}));
        QCOMPARE(cfg.calculate_freight(3.0), 0.0);    // not a number rounds to no money
    }

    void shipping_saved_as_text()
    {
        ConfigManager cfg;
        // Keys are written in the manager's own order, not the one given here. Numbers become text
        // as their type spells them, 20.0 as "20.0" and 6 as "6", and unknown keys are dropped.
        QVERIFY(cfg.save_shipping_settings({{"additional_fee", 6}, {"first_fee", 20.0}, {"first_weight", 2.5},
                                            {"free_shipping_threshold", "500"}, {"unknown", 1}}));
        QVERIFY(read_file(ini).endsWith("[Shipping]\nfirst_weight = 2.5\nfirst_fee = 20.0\nadditional_fee = 6\n"
                                       "free_shipping_threshold = 500\n\n"));
        QCOMPARE(rule_text(cfg.get_shipping_settings()), QString("2.5 20.0 1.0 6.0 500.0"));
        // One snapshot covers the whole save, not one for each of the four keys written.
        QCOMPARE(snapshots, 1);
        // one key that cannot be written does not stop the others
        vnk_test::ignore_critical(QRegularExpression("^保存设置出错: "));
        // The lone "%" makes first_fee unwritable. Unlike save_backup_settings(), this save
        // carries on with the remaining keys and still reports false at the end.
        QVERIFY(!cfg.save_shipping_settings({{"first_fee", "9%"}, {"additional_fee", "7"}}));
        QCOMPARE(cfg.get_shipping_settings().first_fee, 20.0);
        QCOMPARE(cfg.get_shipping_settings().additional_fee, 7.0);
    }

    // --- templates ---------------------------------------------------------------------------

    void template_list_reading_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("entries");   // "name|path" each; "|path" unnamed
        QTest::newRow("empty") << "" << QStringList{};
        QTest::newRow("two") << "A::templates/a.xlsx; B::templates/b.xlsx" << QStringList{"A|templates/a.xlsx", "B|templates/b.xlsx"};
        QTest::newRow("comma and blanks") << " A::x.xlsx ,B=y.xlsx|z;;" << QStringList{"A|x.xlsx", "B|y.xlsx|z"};
        QTest::newRow("pipe") << "C | c.xlsx" << QStringList{"C|c.xlsx"};
        QTest::newRow("no separator") << "templates/plain.xlsx" << QStringList{"|templates/plain.xlsx"};
        QTest::newRow("empty name") << "::x.xlsx" << QStringList{"|::x.xlsx"};
        QTest::newRow("empty path") << "A::" << QStringList{"|A::"};
        QTest::newRow("later separator not tried") << "=a::b" << QStringList{"=a|b"};
    }

    void template_list_reading()
    {
        QFETCH(QString, value);
        QFETCH(QStringList, entries);
        QStringList got;
        for (const TemplateEntry& e : parse_template_list(value))
            got << e.name + "|" + e.path;
        QCOMPARE(got, entries);
    }

    void add_templates()
    {
        ConfigManager cfg;
        // An unknown type, an empty name or an empty path is refused before a snapshot is taken,
        // which the count of 0 confirms.
        QVERIFY(!cfg.add_template("invoice", "A", "a.xlsx"));
        QVERIFY(!cfg.add_template("contract", "", "a.xlsx"));
        QVERIFY(!cfg.add_template("contract", "A", ""));
        QCOMPARE(snapshots, 0);
        QVERIFY(cfg.add_template("  Contract ", "A", "templates/a.xlsx"));
        QCOMPARE(cfg.get_setting("Templates", "contract_templates").toString(), QString("A::templates/a.xlsx"));
        QVERIFY(cfg.add_template("contract", "B", "templates/b.xlsx"));
        // Adding the same pair again is not filtered out; the list then holds it twice.
        QVERIFY(cfg.add_template("contract", "B", "templates/b.xlsx"));
        QCOMPARE(cfg.get_setting("Templates", "contract_templates").toString(),
                 QString("A::templates/a.xlsx; B::templates/b.xlsx; B::templates/b.xlsx"));
        QVERIFY(cfg.add_template("QUOTE", "报价 标准", "templates/报价.xlsx"));
        QCOMPARE(cfg.get_setting("Templates", "quote_templates").toString(), QString("报价 标准::templates/报价.xlsx"));
        QCOMPARE(snapshots, 4);
        // a name with a list separator comes back as two entries; one with "::" is cut there
        QVERIFY(cfg.add_template("quote", "x;y", "q.xlsx"));
        QVERIFY(cfg.add_template("quote", "m::n", "r.xlsx"));
        QStringList names;
        for (const TemplateEntry& e : parse_template_list(cfg.get_setting("Templates", "quote_templates").toString()))
            names << e.name + "|" + e.path;
        QCOMPARE(names, (QStringList{"报价 标准|templates/报价.xlsx", "|x", "y|q.xlsx", "m|n::r.xlsx"}));
    }

    void snapshot_holds_the_file_before_the_change()
    {
        ConfigManager cfg;
        QByteArray seen;
        // The action reads the file while the snapshot hook is running, so seen shows what a
        // backup made at that moment would contain.
        on_snapshot = [&] { seen = read_file(ini); };
        QVERIFY(cfg.add_template("contract", "A", "a.xlsx"));
        QCOMPARE(seen, NEW_FILE);
        QVERIFY(cfg.remove_template("contract", "A"));
        QVERIFY(seen.contains("A::a.xlsx"));
        QVERIFY(!read_file(ini).contains("A::a.xlsx"));
    }

    void remove_templates_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("default_id");
        QTest::addColumn<QString>("remove");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("removed");       // "name|path|still"
        QTest::addColumn<QString>("default_after");

        // The surviving entry keeps its own spelling, "B=y.xlsx|z", and is not rewritten with
        // "::". The default named the removed template, so it is cleared.
        QTest::newRow("first of two, mixed separators") << "A::x.xlsx, B=y.xlsx|z" << "A" << "A" << true << "B=y.xlsx|z" << "A|x.xlsx|0" << "";
        QTest::newRow("default naming another stays") << "A::x.xlsx; B::y.xlsx" << "B" << " A " << true << "B::y.xlsx" << "A|x.xlsx|0" << "B";
        // Both entries named A go, and the path reported is that of the last one. C still uses
        // 2.xlsx, so the result is flagged as still referenced.
        QTest::newRow("name twice, path still used") << "A::1.xlsx; C::2.xlsx; A::2.xlsx" << "" << "A" << true << "C::2.xlsx" << "A|2.xlsx|1" << "";
        QTest::newRow("path used by an unnamed entry") << "A::p.xlsx; p.xlsx" << "" << "A" << true << "p.xlsx" << "A|p.xlsx|1" << "";
        QTest::newRow("last one") << "A::x.xlsx" << "A" << "A" << true << "" << "A|x.xlsx|0" << "";
        QTest::newRow("case counts") << "A::x.xlsx" << "" << "a" << false << "A::x.xlsx" << "" << "";
        QTest::newRow("unnamed cannot be removed") << "plain.xlsx" << "" << "plain.xlsx" << false << "plain.xlsx" << "" << "";
        QTest::newRow("empty name cannot be removed") << "::x.xlsx" << "" << "::x.xlsx" << false << "::x.xlsx" << "" << "";
        // "builtin" is a reserved id: it cannot be removed even when the list has an entry of that
        // name.
        QTest::newRow("builtin") << "builtin::x.xlsx" << "" << "builtin" << false << "builtin::x.xlsx" << "" << "";
        QTest::newRow("empty id") << "A::x.xlsx" << "" << "  " << false << "A::x.xlsx" << "" << "";
    }

    void remove_templates()
    {
        QFETCH(QString, list);
        QFETCH(QString, default_id);
        QFETCH(QString, remove);
        QFETCH(bool, ok);
        QFETCH(QString, kept);
        QFETCH(QString, removed);
        QFETCH(QString, default_after);
        ConfigManager cfg;
        QVERIFY(cfg.set_setting("Templates", "quote_templates", list));
        QVERIFY(cfg.set_setting("Templates", "quote_template_default", default_id));
        const QByteArray before = read_file(ini);
        const std::optional<RemovedTemplate> r = cfg.remove_template("quote", remove);
        QCOMPARE(r.has_value(), ok);
        QCOMPARE(cfg.get_setting("Templates", "quote_templates").toString(), kept);
        QCOMPARE(cfg.get_setting("Templates", "quote_template_default").toString(), default_after);
        if (r)
            QCOMPARE(QString("%1|%2|%3").arg(r->name, r->path).arg(int(r->still_referenced)), removed);
        else
            QCOMPARE(read_file(ini), before);
        // A refused removal takes no snapshot and, as checked above, leaves the file unchanged.
        QCOMPARE(snapshots, ok ? 1 : 0);
    }

    void remove_without_section_or_wrong_type()
    {
        // A new settings file has no Templates section, so removing from it must find nothing and
        // must not write the file.
        ConfigManager cfg;
        QVERIFY(!cfg.remove_template("quote", "A"));
        QVERIFY(!cfg.remove_template("bill", "A"));
        QCOMPARE(read_file(ini), NEW_FILE);
    }

    // --- snapshots, companies, parsing -------------------------------------------------------

    void snapshots_follow_the_backup_switch()
    {
        FakeStore store;
        store.install();
        ConfigManager cfg;
        QVERIFY(cfg.save_backup_settings({{"enabled", false}}));
        QList<Company> list{company("甲公司")};
        QVERIFY(cfg.save_companies(list));
        QVERIFY(cfg.save_shipping_settings({{"first_fee", 10}}));
        QVERIFY(cfg.add_template("quote", "A", "a.xlsx"));
        QVERIFY(cfg.remove_template("quote", "A"));
        QCOMPARE(snapshots, 0);

        QVERIFY(cfg.save_backup_settings({{"enabled", true}}));
        // A snapshot that throws is reduced to a logged warning, and the save it preceded still
        // goes through.
        on_snapshot = [] { throw std::runtime_error("backup folder is full"); };
        QTest::ignoreMessage(QtWarningMsg, "配置备份失败（不影响保存）：backup folder is full");
        QVERIFY(cfg.add_template("quote", "B", "b.xlsx"));
        QTest::ignoreMessage(QtWarningMsg, "配置备份失败（不影响保存）：backup folder is full");
        QVERIFY(cfg.save_companies(list));
        QCOMPARE(snapshots, 2);
        // One save with backups off and one after the failed snapshot: both reached the store.
        QCOMPARE(store.saves, 2);
        QCOMPARE(cfg.get_setting("Templates", "quote_templates").toString(), QString("B::b.xlsx"));

        // without a backup service the change goes through and a line is logged
        set_snapshot_hook({});
        QVERIFY(cfg.add_template("quote", "C", "c.xlsx"));
    }

    void companies()
    {
        ConfigManager cfg;
        // no company store yet: nothing to read, and saving says so
        vnk_test::ignore_critical(QRegularExpression("^读取公司信息出错: "));
        QVERIFY(cfg.get_companies().isEmpty());
        QList<Company> list{company("甲"), company("乙", true)};
        vnk_test::ignore_critical(QRegularExpression("^保存公司信息出错: "));
        QVERIFY(!cfg.save_companies(list));
        QCOMPARE(snapshots, 1);   // taken before the store was asked

        FakeStore store;
        store.install();
        // With no companies stored there is no default, and that is not an error.
        QCOMPARE(cfg.get_default_company(), std::nullopt);
        QVERIFY(cfg.save_companies(list));
        QCOMPARE(list[0].id, std::optional<qint64>(1));   // ids appear in the caller's records
        QCOMPARE(list[1].id, std::optional<qint64>(2));
        QCOMPARE(cfg.get_companies().size(), 2);
        QCOMPARE(cfg.get_default_company()->name, QString("乙"));
        store.rows[1].is_default = false;
        // When no record is marked as default, the first one is used.
        QCOMPARE(cfg.get_default_company()->name, QString("甲"));

        // An empty list and a list that could not be read are told apart.
        QCOMPARE(cfg.read_companies()->size(), 2);
        store.rows.clear();
        // An empty store gives an optional that holds an empty list, while a failed read gives
        // nullopt. Callers must not treat the second as "no companies".
        QCOMPARE(cfg.read_companies(), std::optional<QList<Company>>(QList<Company>{}));
        store.rows = list;
        store.fail = true;
        vnk_test::ignore_critical("读取公司信息出错: database is locked");
        QCOMPARE(cfg.read_companies(), std::nullopt);
        vnk_test::ignore_critical("读取公司信息出错: database is locked");
        // get_default_company() has no separate failure result: a store that cannot be read looks
        // the same as an empty one, apart from the logged message.
        QCOMPARE(cfg.get_default_company(), std::nullopt);
        vnk_test::ignore_critical("保存公司信息出错: database is locked");
        QVERIFY(!cfg.save_companies(list));
    }

    void parse_company_text()
    {
        ConfigManager cfg;
        QCOMPARE(cfg.parse_company_info("甲公司 电话 123"), std::nullopt);   // no parser yet
        // The parser supplies seven fields and the manager adds is_default and seal_image, which
        // makes the nine checked below. A nullopt from the parser is passed on as it is.
        set_contact_parser([](const QString& text) -> std::optional<QVariantMap> {
            if (text.trimmed().isEmpty())
                return std::nullopt;
            if (text == "boom")
                throw std::runtime_error("parser failed");
            return QVariantMap{{"name", "甲公司"}, {"contact", ""}, {"phone", "123"}, {"address", ""},
                               {"bank_name", ""}, {"bank_account", ""}, {"tax_id", ""}};
        });
        QCOMPARE(cfg.parse_company_info(""), std::nullopt);
        const QVariantMap m = cfg.parse_company_info("甲公司 电话 123").value();
        QCOMPARE(m.size(), 9);
        QCOMPARE(m.value("name").toString(), QString("甲公司"));
        QCOMPARE(m.value("is_default"), QVariant(false));
        QCOMPARE(m.value("seal_image"), QVariant(QString()));
        // An exception from the parser reaches the caller, unlike company store errors, which are
        // logged and turned into a return value.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, cfg.parse_company_info("boom"));
    }

    void unusable_data_folder_raises()
    {
        const QString blocked = vnk_test::make_temp_dir("blocked") + "/file";
        write_file(blocked, "x");
        // The parent of the requested folder is an ordinary file, so the folder cannot be created
        // and the constructor must throw. The variable is replaced after init() has set it and
        // before the manager is built.
        qputenv("VNK_HOME", (blocked + "/VNKData").toUtf8());
        QVERIFY_THROWS_EXCEPTION(DataDirError, ConfigManager());
    }
};

VNK_TEST_MAIN(TestConfigManager)
#include "tst_config_manager.moc"
