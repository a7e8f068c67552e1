// The seller company dialog over a real data folder and database: the list operations as the
// user drives them (clicks, double-clicks, typing), the questions through the scripted prompt,
// the stored rows read back, the logo and seal files read back from their folders.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScreen>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QScopeGuard>
#include <QtTest>

#include <optional>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "records/sample_rows.h"
#include "services/backup/backup_service.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/file_helpers.h"
#include "support/hostile_texts.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/held_write.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "text/text_parser.h"
#include "text/text_util.h"
#include "ui/dialogs/company/company_info_dialog.h"
#include "ui/dialogs/company/seal_upload_dialog.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/theme/theme_manager.h"

namespace {

// File names of logos and seals carry this moment: 14 November 2026, 09:30:05 becomes
// logo_20261114093005.png. A test that needs another name moves the clock on by a second.
const QDateTime NOW(QDate(2026, 11, 14), QTime(9, 30, 5));

// Tests look at the rows through this manager and not through the dialog, so they see what was
// really stored and not the dialog's own copy of the list.
SQLiteManager& store() { return get_shared_manager(); }

QList<Company> stored() { return store().load_companies(); }

// Replaces every stored company by `companies` (in order: ids ascending).
QList<Company> seed(QList<Company> companies)
{
    // The list is read back after storing, so callers get the ids the database gave and compare
    // later results with rows in their stored form. An empty list clears the table.
    store().save_companies(companies);
    return stored();
}

// The contact is made from the name, 甲 giving 甲联系人, while the phone is the same for all. Two
// companies of one name are therefore equal in all but their id and, perhaps, the default flag,
// which is what the tests on equal names need.
Company company(const QString& name, bool is_default = false)
{
    Company c;
    c.name = name;
    c.contact = name + QStringLiteral("联系人");
    c.phone = QStringLiteral("0571-8888");
    c.is_default = is_default;
    return c;
}

// Picture files for the logo rules.
QString picture(const QString& name, QSize size, const char* format = nullptr, bool noise = false)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(QColor("#1F6FE5"));
    // A plain fill compresses to very little. Random pixels hardly compress at all, so 700 x 700
    // of them, about 1.47 million bytes at three bytes a pixel, stay above the 1 MiB limit as a
    // PNG.
    if (noise) {
        QRandomGenerator random(7);   // fixed seed: the same file on every run
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                img.setPixel(x, y, random.generate());
    }
    const QString path = vnk_test::make_temp_dir("pic") + u'/' + name;
    // With a null format Qt picks one by the file name's suffix. A picture that could not be
    // written would give the logo rows a wrong reason to pass or fail, so the whole run stops
    // instead.
    if (!img.save(path, format))
        qFatal("fixture picture not written");
    return path;
}

void wipe_folder(const QString& dir)
{
    // removeRecursively() leaves a path alone that is a file and not a folder, so remove() follows
    // it: the logo failure test puts a plain file where the logos folder belongs.
    QDir(dir).removeRecursively();
    QFile::remove(dir);
}

// A store whose reads fail while `failing` is set; writes go to the real database.
struct FlakyRead {
    // Off at first, so a test chooses the moment from which reads fail; it may be switched on and
    // off while the dialog is open.
    bool failing = false;
    FlakyRead()
    {
        // The reader keeps this object's address, so the object must stay where it is for as long
        // as it is installed. Only reading is made to fail; a write that came through after a
        // failed read would really change the database and be seen by the test.
        set_company_store(
            [this] {
                if (failing)
                    throw std::runtime_error("database is locked");
                return get_shared_manager().load_companies();
            },
            [](QList<Company>& companies) { return get_shared_manager().save_companies(companies); });
    }
    // Runs as well when a failed check leaves the test early, so the next test does not read
    // through an object that is gone.
    ~FlakyRead() { install_company_store(); }
};

}  // namespace

// One dialog at a time lives in `dialog`, and the helpers act on that one. The data folder and the
// config are made once for the whole run; the prompt, the clock, the stored companies and the
// picture folders start anew for each test and each data row. Tests seed the companies first, then
// open the dialog.
class TestCompanyInfoDialog : public QObject {
    Q_OBJECT
    ScriptedPrompt* prompt = nullptr;
    // The dialog is built on a reference to this object, so it has to outlive each dialog:
    // cleanup() drops the dialog after a test, cleanupTestCase() drops the config at the very end.
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<CompanyInfoDialog> dialog;

    // Shows whatever is stored at the time of the call, so seeding comes before it. The reference
    // is good until cleanup() resets the dialog.
    CompanyInfoDialog& open()
    {
        dialog = std::make_unique<CompanyInfoDialog>(*config);
        dialog->show();
        return *dialog;
    }

    // In coordinates of the viewport, which start below the header. That is why the clicks go to
    // the viewport and not to the table itself.
    QRect cell(int row, int column) const
    {
        return dialog->company_table->visualItemRect(dialog->company_table->item(row, column));
    }
    void click_row(int row, int column = 0)
    {
        QTest::mouseClick(dialog->company_table->viewport(), Qt::LeftButton, {}, cell(row, column).center());
    }
    void double_click_row(int row, int column)
    {
        // A user's double click begins with a single one, so the row is already selected when the
        // double click arrives.
        click_row(row, column);
        QTest::mouseDClick(dialog->company_table->viewport(), Qt::LeftButton, {}, cell(row, column).center());
    }
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    void retype(QLineEdit* edit, const QString& text)
    {
        // Emptied by a key press and not by clear(): QLineEdit sends textEdited only for changes
        // made by the user, and the tests have to go that way.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        vnk_test::type_text(edit, text);
    }
    QStringList table_names() const
    {
        // The rows as the user sees them. Compared with stored(), they show whether the dialog
        // refreshed its table after a change.
        QStringList names;
        for (int r = 0; r < dialog->company_table->rowCount(); ++r)
            names << dialog->company_table->item(r, 0)->text();
        return names;
    }
    // Empty when nothing was asked, so a box that failed to come shows as a failed comparison
    // instead of an access past the end of the list.
    QString last_text() const { return prompt->asked().isEmpty() ? QString() : prompt->asked().last().text; }
    QString last_title() const { return prompt->asked().isEmpty() ? QString() : prompt->asked().last().title; }

private slots:
    void initTestCase()
    {
        vnk_test::use_built_resources();
        vnk_test::make_data_folder();
        store();   // installs the company store
        install_contact_parser();
        // Several tests measure widths, heights and colours, which depend on the style sheet.
        // gallery() replaces it and sets this same one again when it is done.
        qApp->setStyleSheet(get_global_qss("light", 10));
        // Made here and not as a plain member, which would be built together with the test object,
        // before the data folder exists.
        config = std::make_unique<ConfigManager>();
    }
    void init()
    {
        // New for each test, so asked() starts empty and asked()[0] is the first box of that test.
        prompt = new ScriptedPrompt;
        set_clock_for_tests(NOW);
        seed({});
        // Both picture folders go, since tests compare the full list of files in them and names
        // made from the stopped clock would otherwise be taken already.
        wipe_folder(get_writable_base_dir() + "/seals");
        wipe_folder(get_writable_base_dir() + "/logos");
    }
    void cleanup()
    {
        // The dialog goes while the prompt still exists, so a box raised on its way out is counted
        // by the check that follows.
        dialog.reset();
        QCOMPARE(prompt->unexpected, 0);
        delete prompt;
        set_clock_for_tests({});
        // One test creates this trigger, and IF EXISTS lets the line run after all the others.
        // Left in place it would abort updates of companies in the tests that follow.
        vnk_test::run_sql(store().db_file, "DROP TRIGGER IF EXISTS no_write");
    }
    void cleanupTestCase() { config.reset(); }

    // ---- layout ----

    void window_and_table()
    {
        seed({company("甲公司", true), company("乙公司")});
        CompanyInfoDialog& d = open();
        QCOMPARE(d.windowTitle(), QString("配置乙方公司"));
        // 900 x 780, never taller than the screen with its title bar; the content fits into that
        // width.
        const int screen_height = d.screen()->availableGeometry().height() - 40;
        // With 700 px of usable height the expected minimum is 900 x 660; from 820 px upwards the
        // full 780 applies.
        QCOMPARE(d.minimumSize(), QSize(900, std::min(780, screen_height)));
        QVERIFY2(d.layout()->minimumSize().width() <= 900, qPrintable(QString::number(d.layout()->minimumSize().width())));
        // Far below the minimum on purpose: Qt must stop at the minimum size instead of taking 200
        // x 200.
        d.resize(200, 200);
        QVERIFY(d.width() >= 900 && d.height() >= std::min(780, screen_height));
        const QList<int> halves = d.splitter->sizes();
        QCOMPARE(halves.size(), 2);
        // One pixel of difference is allowed because an odd length cannot be halved: 881 splits
        // into 441 and 440.
        QVERIFY2(qAbs(halves[0] - halves[1]) <= 1, qPrintable(QString("%1 / %2").arg(halves[0]).arg(halves[1])));
        QVERIFY(vnk_test::label_with_text(
            &d, "在此管理乙方公司信息，可以添加、编辑、删除公司，并设置默认公司。双击表格可以直接编辑公司信息。"));
        QCOMPARE(d.company_table->columnCount(), 4);
        QStringList headers;
        for (int c = 0; c < 4; ++c)
            headers << d.company_table->horizontalHeaderItem(c)->text();
        QCOMPARE(headers, (QStringList{"公司名称", "联系人", "电话", "默认"}));
        QCOMPARE(table_names(), (QStringList{"甲公司", "乙公司"}));
        // Exactly the default row shows the mark, bold, in the theme's success colour.
        QCOMPARE(d.company_table->item(0, 3)->text(), QString("✓"));
        QVERIFY(d.company_table->item(0, 3)->font().bold());
        QCOMPARE(d.company_table->item(0, 3)->foreground().color(), QColor(theme_color("success")));
        QCOMPARE(d.company_table->item(1, 3)->text(), QString());
        QCOMPARE(d.company_table->item(1, 3)->textAlignment(), int(Qt::AlignCenter));
        // The form opens empty, for a new company, with "no seal" shown.
        QVERIFY(!d.current_company);
        QCOMPARE(d.seal_combo->currentText(), QString("无印章"));
        QCOMPARE(d.seal_preview->text(), QString("无印章"));
        QCOMPARE(d.brand_color_btn->text(), QString("默认（黑）"));
    }

    void opening_size_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QSize>("size");
        // The title bar above the dialog stays on the screen too (40 px kept for the frame).
        QTest::newRow("1366 x 768 laptop") << QRect(0, 0, 1366, 728) << QSize(1120, 688);
        // The wanted size is 1120 x 780, cut to 40 px less than what is available: 1280 x 680
        // gives 1120 x 640, and a width of 1024 gives 984. The minimum width wins over that, so
        // 800 - 40 = 760 becomes 900, while the height follows the screen down to 560 - 40 = 520.
        QTest::newRow("1280 x 720 laptop") << QRect(0, 0, 1280, 680) << QSize(1120, 640);
        QTest::newRow("1920 x 1080") << QRect(0, 0, 1920, 1040) << QSize(1120, 780);
        QTest::newRow("1024 x 768") << QRect(0, 0, 1024, 728) << QSize(984, 688);
        QTest::newRow("narrower than the minimum") << QRect(0, 0, 800, 560) << QSize(900, 520);
    }
    void opening_size()
    {
        QFETCH(QRect, available);
        QFETCH(QSize, size);
        // Works on a rectangle alone, so screens that are not attached to the machine can be tried
        // without showing a window.
        QCOMPARE(CompanyInfoDialog::opening_size(available), size);
    }

    // At the size it opens at on a laptop's and on a large screen, the list shows at least
    // three companies with their names whole.
    void list_room_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::newRow("1366 x 768") << QRect(0, 0, 1366, 728);
        QTest::newRow("1280 x 720") << QRect(0, 0, 1280, 680);
        QTest::newRow("1920 x 1080") << QRect(0, 0, 1920, 1040);
    }
    void list_room()
    {
        QFETCH(QRect, available);
        // Two of the names are twelve characters long, the kind that would be cut first if the
        // name column were too narrow.
        const QStringList names{"温州瓯海精工阀门有限公司", "杭州华丰机电设备有限公司", "示例公司名称", "宁波永立五金"};
        seed({company(names[0], true), company(names[1]), company(names[2]), company(names[3])});
        // Built by hand because open() shows the dialog at once, and here the size for the given
        // screen has to be set before it is shown.
        dialog = std::make_unique<CompanyInfoDialog>(*config);
        CompanyInfoDialog& d = *dialog;
        d.size_for_screen(available);   // as it is sized on that screen
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QCOMPARE(d.size(), CompanyInfoDialog::opening_size(available));
        QVERIFY(vnk_test::save_gallery(&d, QStringLiteral("company-dialog-%1").arg(available.width())));
        QTableWidget* table = d.company_table;
        const int row = table->rowHeight(0);
        // The viewport leaves out the header, so its height is room for rows alone. The number of
        // rows comes from the dialog's own constant, and a change there moves this check along
        // with it.
        QVERIFY2(table->viewport()->height() >= CompanyInfoDialog::LIST_MIN_ROWS * row,
                 qPrintable(QString("%1 px for rows of %2").arg(table->viewport()->height()).arg(row)));
        // The bare text width is not enough, as a cell keeps margins around its text; 24 px more
        // are asked for so that no name ends in dots.
        for (const QString& name : names)
            QVERIFY2(table->columnWidth(0) >= table->fontMetrics().horizontalAdvance(name) + 24,
                     qPrintable(QString("%1: %2 px").arg(name).arg(table->columnWidth(0))));
        QVERIFY(vnk_test::cut_off_texts(&d).isEmpty());
    }

    // ---- adding and editing ----

    void save_new_company_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("logo");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("stored_logo");
        QTest::newRow("plain") << "鑫达五金" << "" << true << "";
        // The name is stored as documents print it: blanks around it go, and blanks alone are none.
        QTest::newRow("blanks around the name go, the logo is trimmed")
            << " 鑫达 " << "  logo_1.png \t" << true << "logo_1.png";
        // Blanks count as no name at all, so this row must be refused in the same way as the empty
        // one.
        QTest::newRow("a name of blanks") << "   " << "" << false << "";
        QTest::newRow("no name") << "" << "" << false << "";
    }
    void save_new_company()
    {
        QFETCH(QString, name);
        QFETCH(QString, logo);
        QFETCH(bool, saved);
        QFETCH(QString, stored_logo);
        seed({company("老公司", true)});
        CompanyInfoDialog& d = open();
        vnk_test::type_text(d.company_name, name);
        vnk_test::type_text(d.tax_id, "91330100MA27XY1234");
        // Set directly and not typed, because one row holds a tab, and a tab key pressed in a line
        // edit moves the focus instead of entering a character.
        d.logo_edit->setText(logo);
        click(d.save_button);
        const QList<Company> after = stored();
        // In the refused case the tax id must still be in the form: the user should only have to
        // add the name and press save again.
        if (!saved) {
            QCOMPARE(last_title(), QString("警告"));
            QCOMPARE(last_text(), QString("公司名称不能为空！"));
            QCOMPARE(after.size(), 1);
            QCOMPARE(d.tax_id->text(), QString("91330100MA27XY1234"));   // the form keeps its values
            return;
        }
        QCOMPARE(last_title(), QString("成功"));
        QCOMPARE(last_text(), QString("公司信息保存成功！"));
        QCOMPARE(after.size(), 2);
        // The expected name comes from the same cleaning the records use: 鑫达 typed with a blank on
        // either side is stored without them.
        QCOMPARE(after[1].name, clean_record_text(name));
        QCOMPARE(after[1].tax_id, QString("91330100MA27XY1234"));
        QCOMPARE(after[1].logo_path, stored_logo);
        // Beside a company that is the default already, a new one leaves the mark where it is.
        QVERIFY(!after[1].is_default);
        QVERIFY(after[0].is_default);
        // The form is empty and bound to no record after a save, so a further save adds a company
        // and does not overwrite the one just stored.
        QCOMPARE(d.company_name->text(), QString());
        QVERIFY(!d.current_company);
    }

    // A name pasted with what cannot be seen (a direction override shows it reversed in the list
    // and on every document): the field never takes it and the company is stored as it reads.
    void hostile_names_data() { vnk_test::hostile_text_rows(QStringLiteral("鑫达五金")); }
    void hostile_names()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        CompanyInfoDialog& d = open();
        vnk_test::paste_text(d.company_name, typed);
        // Two stages are checked apart: the field itself drops hidden characters as the text is
        // pasted, and below the stored row and the table are compared with the name the row
        // expects.
        QCOMPARE(d.company_name->text(), without_hidden(typed));
        click(d.save_button);
        QCOMPARE(last_text(), QString("公司信息保存成功！"));
        // The leading colons are needed because the fetched column of the same name hides the
        // function in here.
        const QList<Company> after = ::stored();
        QCOMPARE(after.size(), 1);
        QCOMPARE(after[0].name, stored);
        QCOMPARE(table_names(), QStringList{stored});
    }

    // Pasted text naming a company stored by an older release with a hidden character finds that
    // company, and a name in the text with a direction override is taken as it reads.
    void parsed_name_matches_whatever_hides_in_it()
    {
        const QList<Company> before = seed({company("甲公司", true)});
        // Written by SQL and not through the dialog, so that the zero-width space really is in the
        // row whatever cleaning a normal save applies. No WHERE is needed with a single company
        // stored.
        store().with_conn([&](Connection& c) {
            c.execute(QStringLiteral("UPDATE companies SET name = ?"), {QStringLiteral("甲公司\u200B")});
        });
        CompanyInfoDialog& d = open();
        // The name in the text begins with a right-to-left override and the stored one ends in a
        // zero-width space. Both read 甲公司, and that is what has to match.
        d.text_import->setPlainText(QStringLiteral("公司名称：\u202E甲公司\n电话：13900000000"));
        prompt->answer(true);
        click(d.parse_button);
        QCOMPARE(prompt->asked()[0].text, QString("公司「甲公司」已存在，是否用导入的内容更新？"));
        QCOMPARE(stored().size(), 1);
        QCOMPARE(stored()[0].phone, QString("13900000000"));
        // The same id shows that the stored record was updated and not replaced by a new one; the
        // name loses its hidden character along the way.
        QCOMPARE(stored()[0].id, before[0].id);
        QCOMPARE(stored()[0].name, QString("甲公司"));
    }

    // In an empty list the form leaves the new company without the default mark, while pasted text
    // gives it to the first company, as parse_text() checks. Where only the untouched sample is
    // stored, both roads set the default.
    void first_company_from_the_form_is_not_default()
    {
        CompanyInfoDialog& d = open();
        vnk_test::type_text(d.company_name, "第一家");
        click(d.save_button);
        QCOMPARE(stored().size(), 1);
        QVERIFY(!stored()[0].is_default);
    }

    // Renaming keeps the record (id, default flag); a second company of the same name is
    // another record and stays as it was, whichever row of the two is edited.
    void edit_by_id_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::newRow("first of two equal names, by the name cell") << 0 << 0;
        QTest::newRow("second of two equal names, by the phone cell") << 1 << 2;
    }
    void edit_by_id()
    {
        QFETCH(int, row);
        QFETCH(int, column);
        Company first = company("同名公司", true);
        first.seal_image = "old.png";
        // The first two share name, contact and phone, and only their ids tell them apart. A
        // dialog that looked the record up by its name would change the wrong one in the second
        // row of data.
        const QList<Company> before = seed({first, company("同名公司"), company("别家")});
        CompanyInfoDialog& d = open();
        // A single click selects; the form stays empty.
        click_row(row, column);
        QCOMPARE(d.company_name->text(), QString());
        double_click_row(row, column);
        QVERIFY(d.current_company);
        QCOMPARE(d.current_company->id, before[row].id);
        QCOMPARE(d.company_name->text(), QString("同名公司"));
        QCOMPARE(d.contact_person->text(), before[row].contact);
        retype(d.company_name, "新名字");
        retype(d.phone, "13800000000");
        click(d.save_button);
        QCOMPARE(last_text(), QString("公司信息保存成功！"));
        const QList<Company> after = stored();
        QCOMPARE(after.size(), 3);
        // All three rows are gone through, and only at i == row may the new name and phone appear.
        // A write to the wrong twin, or a changed id or default flag, shows up here.
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(after[i].id, before[i].id);
            QCOMPARE(after[i].is_default, before[i].is_default);
            QCOMPARE(after[i].name, i == row ? QString("新名字") : before[i].name);
            QCOMPARE(after[i].phone, i == row ? QString("13800000000") : before[i].phone);
        }
        // The seal the edited record had is not in the folder: the record keeps it all the same
        // (the picture may come back with a restore).
        QCOMPARE(after[row].seal_image, before[row].seal_image);
        QCOMPARE(table_names()[row], QString("新名字"));
        QVERIFY(!d.current_company);
    }

    void edit_needs_a_row_and_add_stores_nothing()
    {
        const QList<Company> before = seed({company("甲"), company("乙")});
        CompanyInfoDialog& d = open();
        // Leaves 乙 in the form with a phone half typed. The form counts as changed from here on,
        // which is why the add button asks later.
        double_click_row(1, 1);
        retype(d.phone, "改了一半");
        // The selected row and the company being edited are two separate things: the edit button
        // refuses for want of a row, while the form still belongs to 乙.
        d.company_table->clearSelection();
        click(d.edit_button);
        QCOMPARE(last_text(), QString("请先选择一个公司！"));
        QCOMPARE(d.phone->text(), QString("改了一半"));   // the edit in progress is untouched
        QCOMPARE(d.current_company->id, before[1].id);
        prompt->answer(1);   // 添加公司 over the edit asks first; "不保存" leaves it
        click(d.add_button);
        QCOMPARE(prompt->asked().last().kind, QString("choose"));
        // Add only gives an empty form without a record; nothing reaches the store until save is
        // pressed.
        QVERIFY(!d.current_company);
        QCOMPARE(d.company_name->text(), QString());
        QCOMPARE(stored(), before);
        // Closing over a typed form asks; "不保存" leaves it unsaved.
        vnk_test::type_text(d.company_name, "没保存");
        prompt->answer(1);
        click(d.cancel_button);
        QCOMPARE(prompt->asked().last().kind, QString("choose"));
        // Choosing not to save lets the dialog close, but as a cancelled one.
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QCOMPARE(stored(), before);
    }

    // The record being edited was deleted meanwhile: saying "saved" would drop the edits.
    void edit_of_a_deleted_company()
    {
        const QList<Company> before = seed({company("甲"), company("乙"), company("丙")});
        CompanyInfoDialog& d = open();
        double_click_row(1, 0);
        retype(d.phone, "123");
        // Stored without telling the dialog: its table still shows 乙 and the form still holds that
        // company's id.
        QList<Company> rest{before[0], before[2]};
        store().save_companies(rest);   // another window deleted it
        click(d.save_button);
        QCOMPARE(last_title(), QString("警告"));
        QVERIFY2(last_text().startsWith("公司「乙」已不在公司列表中"), qPrintable(last_text()));
        QCOMPARE(stored(), rest);
        QCOMPARE(d.phone->text(), QString("123"));
        // The form keeps its text but loses its record. If it went on holding the old id, each
        // further save would be refused in the same way.
        QVERIFY(!d.current_company);
        // Saving again adds what the form holds.
        click(d.save_button);
        QCOMPARE(last_text(), QString("公司信息保存成功！"));
        QCOMPARE(stored().size(), 3);
        // The company comes back as a new row at the end and not in its old place between the
        // other two.
        QCOMPARE(stored()[2].phone, QString("123"));
    }

    // ---- delete and default ----

    void delete_company_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("default_row");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<int>("left_default");   // index into `left`; -1: no default
        QTest::newRow("the default, others remain: the lowest id becomes default")
            << QStringList{"甲", "乙", "丙"} << 1 << 1 << QStringList{"甲", "丙"} << 0;
        // 丙 is the default at row 2. With 甲 gone it moves up to row 1, and that is the index
        // expected in what is left.
        QTest::newRow("not the default") << QStringList{"甲", "乙", "丙"} << 2 << 0 << QStringList{"乙", "丙"} << 1;
        QTest::newRow("the only company") << QStringList{"甲"} << 0 << 0 << QStringList{} << -1;
        // Either twin could go and the names left would look the same, so the id check in the test
        // decides whether the clicked one went.
        QTest::newRow("one of two equal names") << QStringList{"同名", "同名", "丙"} << 2 << 1
                                                << QStringList{"同名", "丙"} << 1;
    }
    void delete_company()
    {
        QFETCH(QStringList, names);
        QFETCH(int, default_row);
        QFETCH(int, row);
        QFETCH(QStringList, left);
        QFETCH(int, left_default);
        QList<Company> seeded;
        for (int i = 0; i < names.size(); ++i)
            seeded << company(names[i], i == default_row);
        const QList<Company> before = seed(seeded);
        CompanyInfoDialog& d = open();
        click_row(row);
        // Refused first: nothing changes.
        prompt->answer(false);
        click(d.delete_button);
        QCOMPARE(prompt->asked().last().kind, QString("confirm"));
        QCOMPARE(last_title(), QString("删除公司"));
        QVERIFY(last_text().startsWith("确定要删除公司「" + names[row] + "」吗？"));
        QCOMPARE(prompt->asked().last().buttons, (QStringList{"确认", "取消"}));
        QCOMPARE(stored(), before);
        prompt->answer(true);
        click(d.delete_button);
        QCOMPARE(last_text(), QString("公司已删除！"));
        const QList<Company> after = stored();
        QStringList after_names;
        for (const Company& c : after) {
            after_names << c.name;
            QVERIFY(c.id != before[row].id);
        }
        QCOMPARE(after_names, left);
        // When the only company was deleted the list is empty and the loop checks nothing, which
        // is what the -1 in that row stands for.
        for (int i = 0; i < after.size(); ++i)
            QCOMPARE(after[i].is_default, i == left_default);
        QCOMPARE(table_names(), left);
    }

    // Ids come again after a restore: a snapshot taken before a company was added, put back while
    // its deletion is asked about, and another program adding a company then, puts that one under
    // the id the question named. It stays, the user is warned and the list shows the store;
    // asked again about it, the delete goes through.
    void delete_meets_another_company_under_the_id()
    {
        seed({company("甲", true), company("乙")});
        const QString backups = vnk_test::make_temp_dir("company-backups");
        // Taken while 甲 and 乙 are the only companies. Putting it back removes 丙 and with it the
        // trace that its id was ever used, so the next company added can get the same number.
        const std::optional<QString> snap = BackupService().create_snapshot(backups);
        QVERIFY(snap);
        wait_for_snapshot_checks();
        const qint64 asked_id = seed(stored() << company("丙")).last().id.value();
        CompanyInfoDialog& d = open();
        QCOMPARE(table_names(), (QStringList{"甲", "乙", "丙"}));
        // 丙 is the third row, the company stored after the snapshot.
        click_row(2);
        std::optional<qint64> other_id;
        // Runs while the question is open, after the dialog has settled on the company to delete
        // and before it hears the answer. This is the moment in which another program can change
        // the data.
        prompt->before_answer = [&](const ScriptedPrompt::Asked& asked) {
            // The restore belongs to the delete question alone; a message box that comes later
            // must not set it off again.
            if (asked.kind != "confirm")
                return;
            SnapshotItem item;
            item.path = *snap;
            BackupService().restore(item, {false, backups});
            other_id = seed(stored() << company("丁")).last().id;
        };
        prompt->answer(true);
        click(d.delete_button);
        prompt->before_answer = {};
        // The test says something only if 丁 really got the id that 丙 had. Otherwise the delete
        // would simply find nothing, which is a different case.
        QCOMPARE(other_id, asked_id);
        QStringList names;
        for (const Company& c : stored())
            names << c.name;
        // 丁 must still be there: comparing ids alone would have deleted it in place of 丙.
        QCOMPARE(names, (QStringList{"甲", "乙", "丁"}));
        QCOMPARE(last_title(), QString("公司已变化"));
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Warning);
        QCOMPARE(last_text(), QString("公司「丙」在确认删除后已有变动，没有删除，请核对后再操作。"));
        QCOMPARE(table_names(), names);

        click_row(2);
        prompt->answer(true);
        click(d.delete_button);
        // The question is the last box but one, since the success message came after it. Its first
        // ten characters run up to the closing bracket behind the name, so they show that the
        // question now names 丁.
        QCOMPARE(prompt->asked().at(prompt->asked().size() - 2).text.left(10), QString("确定要删除公司「丁」"));
        QCOMPARE(last_text(), QString("公司已删除！"));
        names.clear();
        for (const Company& c : stored())
            names << c.name;
        QCOMPARE(names, (QStringList{"甲", "乙"}));
        QCOMPARE(table_names(), names);
    }

    // The companies are stored as one list. Another program changes them while one company is
    // edited here, before the save or while the "changed elsewhere" question about that company
    // is open, or a restore puts an older list back meanwhile: the save writes the fields typed
    // here over the company as stored after the answer, and every other change stays.
    void edit_keeps_what_was_stored_elsewhere_data()
    {
        QTest::addColumn<QString>("elsewhere");   // what is done to the companies elsewhere
        QTest::addColumn<bool>("asked");          // the edited one was changed elsewhere too
        // Four kinds of change at two moments give eight rows. Where the edited company itself is
        // untouched elsewhere, the save goes through without a question.
        for (const bool asked : {false, true}) {
            const QString when = asked ? QStringLiteral(", while asked") : QStringLiteral(", before the save");
            QTest::newRow(qPrintable("another one edited" + when)) << "edited" << asked;
            QTest::newRow(qPrintable("another one added" + when)) << "added" << asked;
            QTest::newRow(qPrintable("another one deleted" + when)) << "deleted" << asked;
            QTest::newRow(qPrintable("another one made default" + when)) << "default" << asked;
        }
        // Only tried while the question is open, as the restore has to undo the very change that
        // made the dialog ask.
        QTest::newRow("a restore, while asked") << "restore" << true;
    }
    void edit_keeps_what_was_stored_elsewhere()
    {
        QFETCH(QString, elsewhere);
        QFETCH(bool, asked);
        seed({company("甲", true), company("乙")});
        const QString backups = vnk_test::make_temp_dir("company-backups");
        std::optional<QString> snap;
        // Taken before 丙 is added and before the contact of 甲 is changed further down, so the
        // restore takes both of these back.
        if (elsewhere == "restore") {
            snap = BackupService().create_snapshot(backups);
            QVERIFY(snap);
            wait_for_snapshot_checks();
            seed(stored() << company("丙"));   // not in the snapshot: gone with the restore
        }
        CompanyInfoDialog& d = open();
        double_click_row(0, 0);
        QCOMPARE(d.company_name->text(), QString("甲"));
        retype(d.phone, "13800000000");
        // Through the store itself, as another program on the same data folder does.
        const auto change_elsewhere = [&] {
            if (elsewhere == "restore") {
                SnapshotItem item;
                item.path = *snap;
                BackupService().restore(item, {false, backups});
                return;
            }
            // Read at this moment and not reused from earlier, so the change is added to whatever
            // is stored by now.
            QList<Company> now = stored();
            if (elsewhere == "edited")
                now[1].address = "别处改的地址";
            else if (elsewhere == "added")
                now << company("丁");
            else if (elsewhere == "deleted")
                now.removeAt(1);
            else
                for (Company& c : now)
                    c.is_default = c.name == "乙";
            seed(now);
        };
        QList<Company> expected;
        // The contact of 甲 is changed after the form was filled, and that is what makes the save
        // ask. The second change follows from inside the question, so it is newer than anything
        // the dialog has read before asking.
        if (asked) {
            QList<Company> now = stored();
            now[0].contact = "别处改的联系人";
            seed(now);
            prompt->before_answer = [&](const ScriptedPrompt::Asked& q) {
                if (q.kind != "choose")
                    return;
                change_elsewhere();
                // Read after the change from elsewhere and before the dialog stores anything, so
                // it lacks nothing but the phone typed here.
                expected = stored();
            };
            prompt->answer(0);   // keep the changes typed here
        } else {
            change_elsewhere();
            // Without a question the change is complete before the click, and the save has to
            // notice it by reading the list again.
            expected = stored();
        }
        click(d.save_button);
        prompt->before_answer = {};
        QCOMPARE(last_text(), QString("公司信息保存成功！"));
        QStringList titles;
        for (const ScriptedPrompt::Asked& q : prompt->asked())
            titles << q.title;
        // Asked once: a restore that put the company back as the form was filled asks nothing more.
        QCOMPARE(titles, asked ? (QStringList{"公司已被改过", "成功"}) : (QStringList{"成功"}));
        // Makes sure that the phone below is put into the right company before the lists are
        // compared.
        QCOMPARE(expected.first().name, QString("甲"));
        expected.first().phone = "13800000000";
        // The whole list is compared. In the asked rows without a restore, 甲 must carry both the
        // contact changed elsewhere and the phone typed here, so storing the complete form over
        // the row would fail.
        QCOMPARE(stored(), expected);
        QStringList names;
        for (const Company& c : expected)
            names << c.name;
        QCOMPARE(table_names(), names);
    }

    // The pasted text names a stored company; while the update is asked about, another program
    // changes the companies or a restore puts an older list back. The pasted fields go over the
    // company as stored after the answer; nothing else stored meanwhile is undone.
    void pasted_update_keeps_what_was_stored_while_asked_data()
    {
        QTest::addColumn<QString>("elsewhere");
        QTest::newRow("this one edited") << "this edited";
        QTest::newRow("another one edited") << "edited";
        QTest::newRow("another one added") << "added";
        QTest::newRow("another one deleted") << "deleted";
        QTest::newRow("a restore") << "restore";
        QTest::newRow("this one deleted") << "this deleted";
    }
    void pasted_update_keeps_what_was_stored_while_asked()
    {
        QFETCH(QString, elsewhere);
        seed({company("甲公司", true), company("乙")});
        const QString backups = vnk_test::make_temp_dir("company-backups");
        std::optional<QString> snap;
        if (elsewhere == "restore") {
            snap = BackupService().create_snapshot(backups);
            QVERIFY(snap);
            wait_for_snapshot_checks();
            seed(stored() << company("丙"));   // not in the snapshot: gone with the restore
        }
        CompanyInfoDialog& d = open();
        d.text_import->setPlainText("公司名称：甲公司\n电话：13900000000");
        QList<Company> expected;
        // The text has been parsed and matched with 甲公司 by the time the question is open, so a
        // change made in here is one the dialog cannot have seen yet.
        prompt->before_answer = [&](const ScriptedPrompt::Asked& q) {
            if (q.kind != "confirm")
                return;
            // 丙 was stored after the snapshot, so it is gone once this is done; an update that
            // stored the list read before the question would bring it back.
            if (elsewhere == "restore") {
                SnapshotItem item;
                item.path = *snap;
                BackupService().restore(item, {false, backups});
            } else {
                // Row 0 is 甲公司, the company the text names, and row 1 is 乙. The last branch stands
                // for "deleted" and removes 乙.
                QList<Company> now = stored();
                if (elsewhere == "this edited")
                    now[0].address = "别处改的地址";
                else if (elsewhere == "this deleted")
                    now.removeAt(0);
                else if (elsewhere == "edited")
                    now[1].address = "别处改的地址";
                else if (elsewhere == "added")
                    now << company("丁");
                else
                    now.removeAt(1);
                seed(now);
            }
            expected = stored();
        };
        prompt->answer(true);
        click(d.parse_button);
        prompt->before_answer = {};
        // The one case in which the update has no target left. It must not quietly turn into an
        // added company, as the user agreed to an update only.
        if (elsewhere == "this deleted") {
            // Gone while asked: nothing stored, the text kept to be added as a new company.
            QCOMPARE(last_text(), QString("公司「甲公司」已不在公司列表中（可能已被删除）。"));
            QCOMPARE(stored(), expected);
            QCOMPARE(d.text_import->toPlainText(), QString("公司名称：甲公司\n电话：13900000000"));
            return;
        }
        QCOMPARE(last_text(), QString("公司信息已成功更新！"));
        QCOMPARE(expected.first().name, QString("甲公司"));
        // The text holds a name and a phone, and the name is the same as before, so the phone is
        // the one field that may differ.
        expected.first().phone = "13900000000";
        QCOMPARE(stored(), expected);
    }

    // Another program keeps the database to itself while a company is saved, deleted or made
    // the default: the list is read and stored off the window's thread, whose event loop goes
    // on, and the change goes in once the database is free.
    void changes_while_the_database_is_held_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("save") << "save";
        QTest::newRow("delete") << "delete";
        QTest::newRow("set default") << "default";
    }
    void changes_while_the_database_is_held()
    {
        QFETCH(QString, change);
        seed({company("甲", true), company("乙")});
        CompanyInfoDialog& d = open();
        // Started right before the click in each branch. Typing and selecting a row are done while
        // the database is free, so only the operation under test meets the lock.
        std::optional<vnk_test::HeldWrite> held;
        QStringList expected{"甲", "乙"};
        if (change == "save") {
            vnk_test::type_text(d.company_name, "丙");
            held.emplace(store().db_file);
            click(d.save_button);
            expected << "丙";
        } else {
            click_row(1, 1);
            if (change == "delete") {
                prompt->answer(true);
                held.emplace(store().db_file);
                click(d.delete_button);
                // Row 1 was clicked, so 乙 goes and the default stays with 甲.
                expected = QStringList{"甲"};
            } else {
                held.emplace(store().db_file);
                click(d.default_button);
            }
        }
        held->returned();
        // served() must be true: the event loop ran while the database was held. The list checked
        // next names store work done on the window's own thread, and it has to be empty.
        QVERIFY2(held->served(), "the window's event loop waited for the store");
        QVERIFY2(held->on_window_thread().isEmpty(), qPrintable(held->on_window_thread().join('\n')));
        QCOMPARE(last_title(), QString("成功"));
        QStringList names;
        for (const Company& c : stored())
            names << c.name;
        // The stored rows and the table must agree, so the table was filled again after the
        // delayed write and not before it.
        QCOMPARE(names, expected);
        QCOMPARE(table_names(), expected);
        if (change == "default")
            QVERIFY(stored().at(1).is_default && !stored().at(0).is_default);
    }

    void set_default_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<int>("row");
        QTest::newRow("unique names") << QStringList{"甲", "乙", "丙"} << 2;
        QTest::newRow("one of two equal names") << QStringList{"同名", "同名"} << 1;
    }
    void set_default()
    {
        QFETCH(QStringList, names);
        QFETCH(int, row);
        QList<Company> seeded;
        // The first company starts as the default and the rows choose index 2 or 1, so each of
        // them moves the mark and never confirms it where it was.
        for (int i = 0; i < names.size(); ++i)
            seeded << company(names[i], i == 0);
        seed(seeded);
        CompanyInfoDialog& d = open();
        // Without a selected row the button refuses, even though a default exists and the table
        // has rows.
        click(d.default_button);
        QCOMPARE(last_text(), QString("请先选择一个公司！"));
        click_row(row, 1);
        click(d.default_button);
        QCOMPARE(last_title(), QString("成功"));
        QCOMPARE(last_text(), "已将 '" + names[row] + "' 设置为默认公司！");
        const QList<Company> after = stored();
        // Each mark adds 1 through the bool, so a mark left behind on the old default gives 2. The
        // stored flags are compared one by one beside it.
        int marks = 0;
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i].is_default, i == row);
            marks += d.company_table->item(i, 3)->text() == "✓";
        }
        QCOMPARE(marks, 1);
        QCOMPARE(d.company_table->item(row, 3)->text(), QString("✓"));
        QVERIFY(d.company_table->item(row, 3)->font().bold());
    }

    // ---- pasted text ----

    void parse_text_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("answer");   // the "already there" question; null: not asked
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("text_kept");
        const QString full = "公司名称：杭州鑫达五金有限公司\n税号：91330100MA27XY1234\n电话：0571-86001234";
        const QString phone_only = "公司名称：甲公司\n电话：13900000000";
        QTest::newRow("empty") << QStringList{} << "" << QVariant() << "请输入要解析的文本！" << 0 << true;
        // Blanks get past the check for an empty field and fail only in the parsing, hence a
        // message other than the one for no text.
        QTest::newRow("blanks only") << QStringList{} << "   " << QVariant() << "无法从文本中解析出公司信息！" << 0 << true;
        // Text pasted into an empty list gives the first company the default mark; the form does
        // not do so, see first_company_from_the_form_is_not_default().
        QTest::newRow("the first company, made default")
            << QStringList{} << full << QVariant() << "公司信息已成功添加！" << 1 << false;
        QTest::newRow("another company") << QStringList{"甲公司"} << full << QVariant() << "公司信息已成功添加！" << 2
                                         << false;
        QTest::newRow("a stored name, updated") << QStringList{"甲公司"} << phone_only << QVariant(true)
                                                << "公司信息已成功更新！" << 1 << false;
        QTest::newRow("a stored name, refused") << QStringList{"甲公司"} << phone_only << QVariant(false) << "" << 1
                                                << true;
    }
    void parse_text()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, text);
        QFETCH(QVariant, answer);
        QFETCH(QString, message);
        QFETCH(int, count);
        QFETCH(bool, text_kept);
        QList<Company> seeded;
        // Seal, logo and colour are things the pasted text does not hold. An update that replaced
        // the whole record would lose them, and the comparison with the old record further down
        // would show it.
        for (const QString& name : existing) {
            Company c = company(name, true);
            c.seal_image = "s.png";
            c.logo_path = "logo_1.png";
            c.brand_color = "#FF0000";
            c.tax_id = "OLD";
            seeded << c;
        }
        const QList<Company> before = seed(seeded);
        CompanyInfoDialog& d = open();
        d.text_import->setPlainText(text);
        // A null variant means that no question is expected. true and false are both valid
        // answers, so isValid() has to decide and not the value itself.
        if (answer.isValid())
            prompt->answer(answer);
        click(d.parse_button);
        if (answer.isValid()) {
            const ScriptedPrompt::Asked& q = prompt->asked()[0];
            QCOMPARE(q.title, QString("公司已存在"));
            QCOMPARE(q.text, QString("公司「甲公司」已存在，是否用导入的内容更新？"));
            QCOMPARE(q.buttons, (QStringList{"更新", "取消"}));
            QCOMPARE(q.icon, Prompt::Icon::Question);
        }
        if (!message.isEmpty())
            QCOMPARE(last_text(), message);
        const QList<Company> after = stored();
        QCOMPARE(after.size(), count);
        // The text goes once it has been used and stays when it was refused or could not be read,
        // so nothing the user pasted is lost by a "no".
        QCOMPARE(d.text_import->toPlainText(), text_kept ? text : QString());
        // This singles out the row that starts from nothing; the rows with a stored 甲公司 also end
        // with one company but must keep its name.
        if (count == 1 && existing.isEmpty()) {
            QCOMPARE(after[0].name, QString("杭州鑫达五金有限公司"));
            QCOMPARE(after[0].tax_id, QString("91330100MA27XY1234"));
            QVERIFY(after[0].is_default);
        }
        if (count == 2)
            QVERIFY(!after[1].is_default);
        if (answer == QVariant(true)) {
            // Only what the text holds changes; seal, logo, colour, default and id stay.
            Company expected = before[0];
            expected.phone = "13900000000";
            QCOMPARE(after[0], expected);
        }
        if (answer == QVariant(false))
            QCOMPARE(after, before);
    }

    // Pasted text without a company name is refused by the form's own rule: nothing stored,
    // the text kept for the user to complete.
    void pasted_text_without_a_name_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("phone and bank") << "电话：13900001111\n开户行：工商银行";
        // A zero-width space and an ideographic space: there is a name line in the text, yet
        // nothing is left of the name once both are removed.
        QTest::newRow("a name of invisible characters") << "公司名称：\u200B\u3000\n电话：13900001111";
    }
    void pasted_text_without_a_name()
    {
        QFETCH(QString, text);
        const QList<Company> before = seed({company("甲公司", true)});
        CompanyInfoDialog& d = open();
        d.text_import->setPlainText(text);
        click(d.parse_button);
        QCOMPARE(last_title(), QString("警告"));
        // Only the start is compared, since the message may go on after it, unlike the one in
        // save_new_company().
        QVERIFY2(last_text().startsWith("公司名称不能为空！"), qPrintable(last_text()));
        QCOMPARE(stored(), before);
        QCOMPARE(d.text_import->toPlainText(), text);
    }

    // While only the untouched sample company is stored, the shop's first own company becomes
    // the default (and the user is told); beside a company of the shop's own, or a sample the
    // user already changed, a new company is not made default.
    void first_own_company_takes_the_default_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<QString>("existing");   // "sample", "changed sample", "sample and own"
        QTest::addColumn<bool>("takes");
        // The same three situations are tried by form and by pasted text, because both roads have
        // to follow one rule about the default.
        for (const QString road : {"form", "pasted text"}) {
            QTest::newRow(qPrintable(road + ", only the sample")) << road << "sample" << true;
            QTest::newRow(qPrintable(road + ", the sample changed")) << road << "changed sample" << false;
            QTest::newRow(qPrintable(road + ", beside an own company")) << road << "sample and own" << false;
        }
    }
    void first_own_company_takes_the_default()
    {
        QFETCH(QString, road);
        QFETCH(QString, existing);
        QFETCH(bool, takes);
        Company sample = sample_rows::company();
        // One differing field is enough: the company then counts as the shop's own and keeps the
        // default.
        if (existing == "changed sample")
            sample.phone = "0571-1";
        QList<Company> companies{sample};
        if (existing == "sample and own")
            companies << company("老店");
        seed(companies);
        CompanyInfoDialog& d = open();
        if (road == "form") {
            vnk_test::type_text(d.company_name, "鑫达五金");
            click(d.save_button);
        } else {
            d.text_import->setPlainText("公司名称：鑫达五金\n电话：0571-86001234");
            click(d.parse_button);
        }
        QCOMPARE(last_title(), QString("成功"));
        const QList<Company> after = stored();
        QCOMPARE(after.last().name, QString("鑫达五金"));
        // The first and the last company always hold opposite flags here: either the mark moves
        // from the sample to 鑫达五金 or it stays where it was.
        QCOMPARE(after.last().is_default, takes);
        QCOMPARE(after.first().is_default, !takes);
        // The config is asked too, as it is where a default company is looked up outside this
        // dialog; it must give the new one without being built again.
        QCOMPARE(config->get_default_company()->name, takes ? QString("鑫达五金") : sample.name);
        QCOMPARE(prompt->asked().last().text.contains("已设为默认公司"), takes);
        // The new company is the last row of the table, so its mark is looked for at index size -
        // 1.
        QCOMPARE(d.company_table->item(int(after.size()) - 1, 3)->text(), takes ? QString("✓") : QString());
    }

    // Closing the dialog never drops what was typed: "确定" and Enter store a changed form (and
    // stay open when it cannot be stored); Esc, "取消" and the window's close button ask; an
    // unchanged form closes without a word. Nor does another company opened, a new one started
    // or a default set over a changed form: the question comes then, and 确定 closes after it.
    void closing_with_a_typed_form_data()
    {
        // "new", "edited", "shown", "untouched", "no name", "pasted"; then perhaps ", then " and
        // "another opened", "add" (添加公司) or "set default" (of another company)
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("how");       // "ok", "enter", "esc", "cancel", "close"
        QTest::addColumn<QVariant>("answer");   // the question's button; null: no question
        QTest::addColumn<bool>("closed");
        // The stored phone of the company the form is about afterwards ("丙公司" typed or pasted,
        // "乙公司" edited or shown); "" when that company is not stored.
        QTest::addColumn<QString>("phone");
        const QString typed = "13900001111";
        const QString kept = "0571-8888";
        // With 确定 or Enter a changed form is simply stored, so no question is expected; the other
        // ways of closing have to ask.
        QTest::newRow("new company + 确定") << "new" << "ok" << QVariant() << true << typed;
        QTest::newRow("new company + Enter") << "new" << "enter" << QVariant() << true << typed;
        // 0, 1 and 2 are positions of the question's buttons from left to right: 保存, 不保存, 返回. For
        // pasted text the first two read 解析并添加 and 不添加.
        QTest::newRow("new company + Esc, 保存") << "new" << "esc" << QVariant(0) << true << typed;
        QTest::newRow("new company + Esc, 不保存") << "new" << "esc" << QVariant(1) << true << "";
        QTest::newRow("new company + Esc, 返回") << "new" << "esc" << QVariant(2) << false << "";
        QTest::newRow("new company + 取消, 保存") << "new" << "cancel" << QVariant(0) << true << typed;
        QTest::newRow("new company + 取消, 返回") << "new" << "cancel" << QVariant(2) << false << "";
        QTest::newRow("new company + close button, 不保存") << "new" << "close" << QVariant(1) << true << "";
        QTest::newRow("edited company + 确定") << "edited" << "ok" << QVariant() << true << typed;
        QTest::newRow("edited company + 取消, 保存") << "edited" << "cancel" << QVariant(0) << true << typed;
        QTest::newRow("edited company + Esc, 不保存") << "edited" << "esc" << QVariant(1) << true << kept;
        QTest::newRow("company shown unchanged + 确定") << "shown" << "ok" << QVariant() << true << kept;
        QTest::newRow("company shown unchanged + Esc") << "shown" << "esc" << QVariant() << true << kept;
        QTest::newRow("untouched form + 确定") << "untouched" << "ok" << QVariant() << true << kept;
        QTest::newRow("untouched form + 取消") << "untouched" << "cancel" << QVariant() << true << kept;
        // The refusal is a message and not a question, so the answer is null although the dialog
        // stays open.
        QTest::newRow("no name + 确定: refused, stays open") << "no name" << "ok" << QVariant() << false << "";
        QTest::newRow("pasted text + 确定, 解析并添加") << "pasted" << "ok" << QVariant(0) << true << typed;
        QTest::newRow("pasted text + Esc, 不添加") << "pasted" << "esc" << QVariant(1) << true << "";
        QTest::newRow("pasted text + 确定, 返回") << "pasted" << "ok" << QVariant(2) << false << "";
        // The question comes at the double click on the other company and not at 确定. After it the
        // form shows 甲公司 unchanged, and 确定 closes without asking again.
        QTest::newRow("edited company, another opened: 保存; 确定") << "edited, then another opened" << "ok" << QVariant(0)
                                                                   << true << typed;
        QTest::newRow("edited company, another opened: 不保存; 确定") << "edited, then another opened" << "ok" << QVariant(1)
                                                                     << true << kept;
        // 返回 leaves the edit of 乙公司 in the form, and the 确定 that follows stores it. That is why
        // the typed phone is expected although the first answer saved nothing.
        QTest::newRow("edited company, another opened: 返回; 确定") << "edited, then another opened" << "ok" << QVariant(2)
                                                                   << true << typed;
        QTest::newRow("new company, another opened: 保存; 确定") << "new, then another opened" << "ok" << QVariant(0) << true
                                                                << typed;
        // Not saving drops 丙公司 and leaves an empty form, which counts as unchanged, so 确定 closes
        // with nothing stored.
        QTest::newRow("new company, 添加公司: 不保存; 确定") << "new, then add" << "ok" << QVariant(1) << true << "";
        QTest::newRow("edited company, another set as default: 保存; 确定") << "edited, then set default" << "ok"
                                                                           << QVariant(0) << true << typed;
    }
    void closing_with_a_typed_form()
    {
        QFETCH(QString, form);
        QFETCH(QString, how);
        QFETCH(QVariant, answer);
        QFETCH(bool, closed);
        QFETCH(QString, phone);
        seed({company("甲公司", true), company("乙公司")});
        CompanyInfoDialog& d = open();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QString typed = "13900001111";
        // "edited, then another opened" splits into "edited" and "another opened"; without a
        // second part this is empty. It has to be taken before the next line cuts `form` down.
        const QString then = form.section(", then ", 1);
        form = form.section(", then ", 0, 0);
        // One answer at most is queued. A second question would find none waiting, and the count
        // of questions below would show it as well.
        if (answer.isValid())
            prompt->answer(answer);
        if (form == "new") {
            vnk_test::type_text(d.company_name, "丙公司");
            vnk_test::type_text(d.phone, typed);
        } else if (form == "edited" || form == "shown") {
            double_click_row(1, 0);
            if (form == "edited")
                retype(d.phone, typed);
        } else if (form == "no name") {
            vnk_test::type_text(d.phone, typed);
        } else if (form == "pasted") {
            // The text is put in but the parse button is not pressed; closing has to notice text
            // that is still waiting.
            d.text_import->setPlainText("公司名称：丙公司\n电话：" + typed);
        }
        if (then == "another opened") {
            double_click_row(0, 0);
        } else if (then == "add") {
            click(d.add_button);
        } else if (then == "set default") {
            // A single click selects 甲公司 without loading it, so the form still holds the unsaved
            // edit of the other company when the button is pressed.
            click_row(0);
            click(d.default_button);
        }
        // Without a second step the typed forms count as changed; pasted text does not, being
        // tracked by text_pending(). After a second step only 返回, answer 2, leaves a changed form,
        // as 保存 has stored it and 不保存 has dropped it.
        QCOMPARE(d.form_edited(), then.isEmpty() ? form == "new" || form == "edited" || form == "no name" : answer == QVariant(2));
        QCOMPARE(d.text_pending(), form == "pasted");
        if (then == "another opened" && answer != QVariant(2))
            QCOMPARE(d.company_name->text(), QString("甲公司"));   // the company opened, as stored
        // Return and Escape are sent to the phone field, where a user's cursor would be, and have
        // to reach the dialog from there.
        if (how == "ok")
            click(d.ok_button);
        else if (how == "enter")
            QTest::keyClick(d.phone, Qt::Key_Return);
        else if (how == "esc")
            QTest::keyClick(d.phone, Qt::Key_Escape);
        else if (how == "cancel")
            click(d.cancel_button);
        else
            d.close();
        // Messages of success or refusal pass through the prompt too, so the questions with a
        // choice are picked out before they are counted.
        QList<ScriptedPrompt::Asked> questions;
        for (const ScriptedPrompt::Asked& a : prompt->asked())
            if (a.kind == "choose")
                questions << a;
        QCOMPARE(questions.size(), answer.isValid() ? 1 : 0);
        if (answer.isValid()) {
            QCOMPARE(questions[0].title, QString("配置乙方公司"));
            QCOMPARE(questions[0].buttons.size(), 3);
            QCOMPARE(questions[0].buttons.last(), QString("返回"));
        }
        QCOMPARE(d.isVisible(), !closed);
        // Only 确定 and Enter accept. Saving from the question after Esc or 取消 does store the
        // company, yet the dialog still ends as rejected.
        if (closed)
            QCOMPARE(d.result(), int(how == "ok" || how == "enter" ? QDialog::Accepted : QDialog::Rejected));
        // An untouched form is about no company; 乙公司 is looked up all the same, to show that its
        // phone was left alone.
        const QString about = form == "edited" || form == "shown" || form == "untouched" ? "乙公司" : "丙公司";
        QString stored_phone;
        int count = 0;
        for (const Company& c : stored()) {
            ++count;
            if (c.name == about)
                stored_phone = c.phone;
        }
        QCOMPARE(stored_phone, phone);
        // Two companies are seeded, and the third exists exactly when 丙公司 was stored, which a
        // phone expected for it stands for.
        QCOMPARE(count, about == "丙公司" && !phone.isEmpty() ? 3 : 2);
        if (form == "no name")
            QVERIFY2(last_text().startsWith("公司名称不能为空！"), qPrintable(last_text()));
        if (!closed && form != "pasted")
            QCOMPARE(d.phone->text(), typed);   // what was typed is still there
        if (!closed && form == "pasted")
            QVERIFY(d.text_pending());
    }

    // A company whose seal or logo picture is not in its folder keeps both when edited and saved
    // (a restore or a copied folder brings the pictures back), and the form says they are missing.
    void missing_pictures_are_kept()
    {
        // Both names are stored without any file being written, as after a data folder was copied
        // without its pictures.
        Company c = company("章丢了", true);
        c.seal_image = "gone_seal.png";
        c.logo_path = "logo_20260101090000.png";
        seed({c});
        CompanyInfoDialog& d = open();
        double_click_row(0, 0);
        QCOMPARE(d.seal_combo->currentText(), QString("gone_seal.png（图片缺失）"));
        QCOMPARE(d.seal_preview->text(), QString("图片缺失"));
        QCOMPARE(d.logo_preview->text(), QString("图片缺失"));
        QVERIFY(!d.seal_preview->toolTip().isEmpty() && !d.logo_preview->toolTip().isEmpty());
        // An unrelated field is changed, so that the save really writes the record and has a
        // chance to lose the two names.
        retype(d.phone, "13900001111");
        click(d.save_button);
        QCOMPARE(last_text(), QString("公司信息保存成功！"));
        QCOMPARE(stored()[0].seal_image, QString("gone_seal.png"));
        QCOMPARE(stored()[0].logo_path, QString("logo_20260101090000.png"));
        QCOMPARE(stored()[0].phone, QString("13900001111"));
        // The picture back in its folder shows again.
        QImage seal(90, 90, QImage::Format_ARGB32);
        seal.fill(Qt::red);
        QVERIFY(seal.save(get_seals_dir() + "/gone_seal.png", "PNG"));
        // The file was put there behind the dialog's back, so the combo box has to read the folder
        // again before the entry can lose its note.
        d.update_seal_combo();
        // The save above emptied the form, so the company has to be opened anew to choose its seal
        // and show the picture.
        double_click_row(0, 0);
        QCOMPARE(d.seal_combo->currentText(), QString("gone_seal.png"));
        QVERIFY(!d.seal_preview->pixmap().isNull());
    }

    // ---- failures of the store ----

    // A list that could not be read is never stored back: every operation that changes the
    // list stops, and every stored company stays.
    void failed_read_stores_nothing_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("save new") << "save";
        QTest::newRow("save edit") << "edit";
        QTest::newRow("delete") << "delete";
        QTest::newRow("set default") << "default";
        QTest::newRow("parse") << "parse";
    }
    void failed_read_stores_nothing()
    {
        QFETCH(QString, operation);
        const QList<Company> before = seed({company("甲", true), company("乙"), company("丙")});
        // Opened while reading still works, so the table has rows to click and the failure meets
        // the operation alone.
        CompanyInfoDialog& d = open();
        FlakyRead flaky;
        vnk_test::LogCapture log;
        flaky.failing = true;
        if (operation == "edit") {
            double_click_row(1, 0);
            retype(d.phone, "1");
        } else if (operation == "save") {
            vnk_test::type_text(d.company_name, "新公司");
        } else if (operation == "parse") {
            d.text_import->setPlainText("公司名称：丁公司\n电话：13900000000");
        } else {
            click_row(1);
        }
        // Deleting is the one operation here that asks before it touches the store; the others go
        // straight to the read that fails.
        if (operation == "delete")
            prompt->answer(true);
        QPushButton* button = operation == "delete"    ? d.delete_button
                              : operation == "default" ? d.default_button
                              : operation == "parse"   ? d.parse_button
                                                       : d.save_button;
        click(button);
        QCOMPARE(last_title(), QString("错误"));
        QCOMPARE(last_text(), QString("公司信息读取失败，本次没有做任何修改，请稍后重试。"));
        // The box gives only a general reason, while the log names the failed read for whoever
        // looks into it.
        QVERIFY(log.has(QtCriticalMsg, "读取公司信息出错"));
        flaky.failing = false;
        QCOMPARE(stored(), before);
        // The failed read must not empty the table either: the rows shown before stay.
        QCOMPARE(table_names(), (QStringList{"甲", "乙", "丙"}));
    }

    // The dialog opened while the list could not be read: an error, not an empty list; a
    // company added afterwards joins the stored ones.
    void opened_without_the_list()
    {
        const QList<Company> before = seed({company("甲", true), company("乙")});
        FlakyRead flaky;
        vnk_test::LogCapture log;
        flaky.failing = true;
        CompanyInfoDialog& d = open();
        QCOMPARE(last_title(), QString("错误"));
        QCOMPARE(last_text(), QString("公司信息读取失败，列表暂时无法显示，请稍后重试。"));
        QCOMPARE(d.company_table->rowCount(), 0);
        vnk_test::type_text(d.company_name, "新公司");
        click(d.save_button);
        QCOMPARE(stored(), before);   // still failing: nothing stored
        flaky.failing = false;
        // The same button again with nothing retyped: the refused save must have left the name in
        // the form.
        click(d.save_button);
        QCOMPARE(last_text(), QString("公司信息保存成功！"));
        const QList<Company> after = stored();
        // The dialog has not been able to show the two stored companies until now, and storing
        // what it had would have deleted them. It has to read the list as part of saving.
        QCOMPARE(after.size(), 3);
        QCOMPARE(after.mid(0, 2), before);
        QCOMPARE(table_names(), (QStringList{"甲", "乙", "新公司"}));
    }

    void failed_store_keeps_the_form()
    {
        const QList<Company> before = seed({company("甲", true), company("乙")});
        CompanyInfoDialog& d = open();
        // The counterpart of FlakyRead: reading works, and SQLite itself aborts any update of a
        // company. The saving code runs down to the database and has to cope with a write that
        // fails there.
        vnk_test::run_sql(store().db_file, "CREATE TRIGGER no_write BEFORE UPDATE ON companies "
                                           "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
        vnk_test::LogCapture log;
        double_click_row(1, 0);
        retype(d.phone, "999");
        click(d.save_button);
        QCOMPARE(last_text(), QString("保存公司信息失败！"));
        QCOMPARE(d.phone->text(), QString("999"));
        // Still bound to 乙, so pressing save again would update that company and not add a second
        // one.
        QCOMPARE(d.current_company->id, before[1].id);
        click_row(1);
        prompt->answer(1);   // the form not stored, as asked first
        click(d.default_button);
        QCOMPARE(last_text(), QString("设置默认公司失败！"));
        // Neither the edit nor the move of the default may leave a part behind, such as the old
        // default cleared and no new one set.
        QCOMPARE(stored(), before);
        QVERIFY(log.has(QtCriticalMsg, "保存公司信息出错"));
    }

    // ---- logo ----

    void logo_rules_data()
    {
        QTest::addColumn<QString>("file");   // "" : the file dialog is cancelled
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<QString>("name");
        QTest::newRow("cancelled") << "" << "" << "";
        // 500 x 500 is the smallest size taken, and 499 below is just under it. The pictures lie
        // in temporary folders, since the logos folder is wiped before each row.
        QTest::newRow("png") << picture("logo.png", {500, 500}) << "" << "logo_20261114093005.png";
        // The suffix is stored in lower case, so Logo.JPG ends up as .jpg.
        QTest::newRow("upper-case extension") << picture("Logo.JPG", {600, 600}, "jpg") << ""
                                              << "logo_20261114093005.jpg";
        // This picture and the two after it break one rule each: 499 x 499 is square, 600 x 500
        // meets the minimum, and the noisy one has a fitting size but too many bytes. The message
        // then shows which rule stopped it.
        QTest::newRow("too small") << picture("s.png", {499, 499}) << "图片尺寸不能小于 500x500（当前 499x499）" << "";
        QTest::newRow("not square") << picture("w.png", {600, 500}) << "图片必须为正方形（当前 600x500）" << "";
        QTest::newRow("over 1 MiB") << picture("big.png", {700, 700}, nullptr, true) << "图片大小不能超过 1MB" << "";
    }
    void logo_rules()
    {
        QFETCH(QString, file);
        QFETCH(QString, refusal);
        QFETCH(QString, name);
        CompanyInfoDialog& d = open();
        d.logo_edit->setText("logo_old.png");
        // A null variant is how the scripted prompt plays a cancelled file dialog.
        prompt->answer(file.isEmpty() ? QVariant() : QVariant(file));
        click(d.logo_btn);
        QCOMPARE(prompt->asked()[0].title, QString("选择公司 LOGO"));
        QCOMPARE(prompt->asked()[0].filter, QString("图片文件 (*.png *.jpg *.jpeg)"));
        const QDir logos(get_writable_base_dir() + "/logos");
        // An empty name covers the cancelled and the refused rows: in both the field keeps the old
        // logo and no file appears in the folder. They differ only in whether a message follows.
        if (name.isEmpty()) {
            QCOMPARE(d.logo_edit->text(), QString("logo_old.png"));
            QVERIFY(logos.entryList(QDir::Files).isEmpty());
            if (!refusal.isEmpty()) {
                QCOMPARE(last_title(), QString("无法使用这张图片"));
                QCOMPARE(last_text(), refusal);
            } else {
                QCOMPARE(prompt->asked().size(), 1);
            }
            return;
        }
        QCOMPARE(prompt->asked().size(), 1);   // no success message
        QCOMPARE(d.logo_edit->text(), name);
        QCOMPARE(logos.entryList(QDir::Files), QStringList{name});
        QCOMPARE(vnk_test::read_file(logos.filePath(name)), vnk_test::read_file(file));   // a byte-for-byte copy
        QVERIFY(!d.logo_preview->pixmap().isNull());
        // The preview is scaled down, as the source pictures are at least 500 px wide.
        QVERIFY(d.logo_preview->pixmap().width() <= 56);
        // The company takes the name when it is saved.
        vnk_test::type_text(d.company_name, "有标志的公司");
        click(d.save_button);
        // Choosing a picture only copies the file and fills the field; no company refers to it
        // until this save.
        QCOMPARE(stored()[0].logo_path, name);
    }

    void logo_same_second_and_failures()
    {
        CompanyInfoDialog& d = open();
        const QString first = picture("a.png", {500, 500});
        // Another colour and another size than the first picture, so reading both stored files
        // shows whether one has replaced the other.
        QImage red(520, 520, QImage::Format_RGB32);
        red.fill(Qt::red);
        const QString second = vnk_test::make_temp_dir("pic") + "/b.png";
        red.save(second);
        prompt->answer(first);
        click(d.logo_btn);
        prompt->answer(second);
        click(d.logo_btn);
        // Two uploads in one second: the later one takes a name of its own, the first file stays.
        const QString first_logo = get_writable_base_dir() + "/logos/logo_20261114093005.png";
        const QString stored_logo = get_writable_base_dir() + "/logos/logo_20261114093005_2.png";
        QCOMPARE(vnk_test::read_file(first_logo), vnk_test::read_file(first));
        QCOMPARE(vnk_test::read_file(stored_logo), vnk_test::read_file(second));
        QCOMPARE(d.logo_edit->text(), QString("logo_20261114093005_2.png"));
        // A file where the logos folder must be: told, and the field keeps its name.
        wipe_folder(get_writable_base_dir() + "/logos");
        // With a plain file in its place the folder cannot be made. That fails for root as well,
        // whom folder permissions would not stop.
        QFile blocker(get_writable_base_dir() + "/logos");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        vnk_test::LogCapture log;
        // A second later, so the wanted name is a new one and the failure comes from the blocked
        // folder alone.
        set_clock_for_tests(NOW.addSecs(1));
        prompt->answer(first);
        click(d.logo_btn);
        QCOMPARE(last_title(), QString("保存失败"));
        QVERIFY2(last_text().startsWith("LOGO 没能保存："), qPrintable(last_text()));
        QCOMPARE(d.logo_edit->text(), QString("logo_20261114093005_2.png"));
        // The preview of a logo whose folder cannot be reached is empty, without a message.
        d.update_logo_preview();
        QVERIFY(d.logo_preview->pixmap().isNull());
        // Takes the blocking file away, so that the logos folder can be made again.
        wipe_folder(get_writable_base_dir() + "/logos");
    }

    // ---- brand colour ----

    void brand_color()
    {
        CompanyInfoDialog& d = open();
        prompt->answer(QVariant());   // cancelled
        click(d.brand_color_btn);
        QCOMPARE(prompt->asked()[0].title, QString("选择单据品牌色"));
        // QColor::name() writes lower case, and that is the form in which the start colour is
        // handed over. The dialog itself holds a chosen colour in upper case, hence the two
        // spellings in this test.
        QCOMPARE(prompt->asked()[0].text, QString("#1f6fe5"));   // the start colour
        // Cancelling leaves the colour empty, which stands for the default and not for black as a
        // chosen colour.
        QCOMPARE(d.brand_color(), QString());
        prompt->answer(QColor(Qt::red));
        click(d.brand_color_btn);
        QCOMPARE(d.brand_color(), QString("#FF0000"));
        QCOMPARE(d.brand_color_btn->text(), QString("#FF0000"));
        QCOMPARE(d.brand_color_btn->styleSheet(), QString("QPushButton { background: #FF0000; color: #FFFFFF; }"));
        prompt->answer(QColor(Qt::red));
        click(d.brand_color_btn);
        QCOMPARE(prompt->asked().last().text, QString("#ff0000"));   // starts from the colour held
        vnk_test::type_text(d.company_name, "红色公司");
        click(d.save_button);
        QCOMPARE(stored()[0].brand_color, QString("#FF0000"));
        // The edit button with a selected row is the other way into the form, beside the double
        // click.
        click_row(0);
        click(d.edit_button);
        QCOMPARE(d.brand_color_btn->text(), QString("#FF0000"));
        // Reset goes back to the empty value, and the button must lose its style as well, or it
        // would go on showing the old red.
        click(d.brand_reset_btn);
        QCOMPARE(d.brand_color(), QString());
        QCOMPARE(d.brand_color_btn->text(), QString("默认（黑）"));
        QCOMPARE(d.brand_color_btn->styleSheet(), QString());
        click(d.save_button);
        // The empty colour has to be stored over the old one; a save that skipped empty fields
        // would keep the red.
        QCOMPARE(stored()[0].brand_color, QString());
    }

    // A stored colour is shown as stored; only "#RRGGBB" reaches the style sheet.
    void stored_brand_color_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("style");
        QTest::newRow("upper case") << "#1F6FE5" << "QPushButton { background: #1F6FE5; color: #FFFFFF; }";
        QTest::newRow("lower case") << "#1f6fe5" << "QPushButton { background: #1f6fe5; color: #FFFFFF; }";
        // A closing brace inside the value would end the button's rule and begin another, so such
        // a value must leave the style empty.
        QTest::newRow("style sheet text") << "red; } QWidget { background-image: url(/etc/passwd)" << "";
        QTest::newRow("colour name") << "red" << "";
        QTest::newRow("short form") << "#F00" << "";
        // Qt would read eight digits as a colour with alpha, but the form taken here has exactly
        // six.
        QTest::newRow("with alpha") << "#FF0000FF" << "";
    }
    void stored_brand_color()
    {
        QFETCH(QString, value);
        QFETCH(QString, style);
        Company c = company("有色公司");
        c.brand_color = value;
        seed({c});
        CompanyInfoDialog& d = open();
        double_click_row(0, 0);
        QCOMPARE(d.brand_color_btn->text(), value);
        QCOMPARE(d.brand_color_btn->styleSheet(), style);
        // A value unfit for the style is still held as it was, so opening and saving a company
        // does not change its colour unasked.
        QCOMPARE(d.brand_color(), value);
    }

    // ---- seals ----

    void seal_list_and_preview()
    {
        const QString seals = get_seals_dir();
        QImage seal(120, 80, QImage::Format_ARGB32);
        seal.fill(Qt::red);
        // All four hold PNG data whatever their names say: the list goes by the suffix, in upper,
        // lower or mixed case.
        for (const char* name : {"A.png", "SEAL.PNG", "c.jpeg", "d.JpG"})
            QVERIFY(seal.save(seals + "/" + name, "PNG"));
        QVERIFY(seal.save(seals + "/e.bmp", "BMP"));
        // Listed all the same, because the list does not look into the files; that the picture
        // cannot be read shows only when it is chosen.
        QFile broken(seals + "/broken.png");
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a picture");
        broken.close();
        // A folder with a picture's name must not be offered, and neither must the .bmp file
        // above.
        QVERIFY(QDir().mkpath(seals + "/folder.png"));
        Company c = company("有章公司");
        c.seal_image = "SEAL.PNG";
        Company gone = company("章丢了");
        gone.seal_image = "missing.png";
        seed({c, gone});
        CompanyInfoDialog& d = open();
        QStringList items;
        for (int i = 0; i < d.seal_combo->count(); ++i)
            items << d.seal_combo->itemText(i);
        QCOMPARE(items.first(), QString("无印章"));
        QCOMPARE(d.seal_combo->itemData(0).toString(), QString());
        // The first entry is "no seal", whose data is empty. The others are sorted here, so the
        // test does not depend on the order in which the folder is read; this sort puts upper case
        // before lower case.
        items.removeFirst();
        items.sort();
        QCOMPARE(items, (QStringList{"A.png", "SEAL.PNG", "broken.png", "c.jpeg", "d.JpG"}));
        // Editing selects the company's seal and shows it, scaled into 60 x 60.
        double_click_row(0, 0);
        QCOMPARE(d.seal_combo->currentData().toString(), QString("SEAL.PNG"));
        // 120 x 80 halves to 60 x 40: the longer side fills the frame and the proportions stay.
        QCOMPARE(d.seal_preview->pixmap().size(), QSize(60, 40));
        // A seal not in the folder is kept (it may come back with a restore) and said missing.
        double_click_row(1, 0);
        QCOMPARE(d.seal_combo->currentData().toString(), QString("missing.png"));
        QCOMPARE(d.seal_combo->currentText(), QString("missing.png（图片缺失）"));
        QCOMPARE(d.seal_preview->text(), QString("图片缺失"));
        // Adding the missing seal to the list is the dialog's own doing and must not count as an
        // edit, or closing would ask about a form nobody touched.
        QVERIFY(!d.form_edited());
        // A file that cannot be decoded: neither picture nor text.
        vnk_test::LogCapture log;
        d.seal_combo->setCurrentIndex(d.seal_combo->findData("broken.png"));
        QVERIFY(d.seal_preview->pixmap().isNull());
        QCOMPARE(d.seal_preview->text(), QString());
        QVERIFY(log.has(QtWarningMsg, "broken.png"));
        click(d.save_button);
        // The choice is stored by file name even though no preview could be shown.
        QCOMPARE(stored()[1].seal_image, QString("broken.png"));
    }

    void upload_seal_data()
    {
        QTest::addColumn<QString>("tax_id");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("file");
        // The file is named after the tax id, with the blank and the hyphen each turned into an
        // underscore.
        QTest::newRow("tax id with blanks and hyphens") << "AB 12-34" << true << "AB_12_34.png";
        // Blanks alone give no usable name, so the stopped clock supplies it, as it does for
        // logos.
        QTest::newRow("blank tax id") << "  " << true << "seal_20261114093005.png";
        QTest::newRow("cancelled") << "AB1234" << false << "";
    }
    void upload_seal()
    {
        QFETCH(QString, tax_id);
        QFETCH(bool, accept);
        QFETCH(QString, file);
        CompanyInfoDialog& d = open();
        vnk_test::type_text(d.tax_id, tax_id);
        const QString source = vnk_test::write_seal_picture();
        // The checks inside the handler count only if it ran; without this flag an upload dialog
        // that never opened would be noticed late or not at all.
        bool seen = false;
        // Set up before the click, since the click leads into the upload dialog and the handler
        // has to be waiting when it appears.
        vnk_test::on_dialog<SealUploadDialog>([&](SealUploadDialog* upload) {
            seen = true;
            upload->load_image(source);
            QTest::mouseClick(accept ? vnk_test::probe(upload).save_btn : vnk_test::probe(upload).cancel_btn, Qt::LeftButton);
        });
        click(d.seal_upload_btn);
        QVERIFY(seen);
        const QStringList files = QDir(get_seals_dir()).entryList(QDir::Files);
        if (!accept) {
            QVERIFY(files.isEmpty());
            // Cancelled: the combo box stays at "no seal", the first entry.
            QCOMPARE(d.seal_combo->currentIndex(), 0);
            return;
        }
        QCOMPARE(files, QStringList{file});
        const QImage written(get_seals_dir() + "/" + file);
        // The seal is written as 300 x 300 with an alpha channel, so it can lie over the text of a
        // document.
        QCOMPARE(written.size(), QSize(300, 300));
        QVERIFY(written.hasAlphaChannel());
        // The new file is in the list and selected without the user choosing it; the save below
        // then stores it with the company.
        QCOMPARE(d.seal_combo->currentData().toString(), file);
        QVERIFY(!d.seal_preview->pixmap().isNull());
        QVERIFY(prompt->asked().isEmpty());   // no success message
        vnk_test::type_text(d.company_name, "盖章公司");
        click(d.save_button);
        QCOMPARE(stored()[0].seal_image, file);
    }

    // Two companies whose tax ids are typed in full width (a Chinese input method's default)
    // each keep their own seal: the ids are read in half width, and no upload replaces a file.
    void companies_keep_their_own_seals_data()
    {
        QTest::addColumn<QString>("first_tax_id");
        QTest::addColumn<QString>("second_tax_id");
        QTest::addColumn<QString>("first_file");
        QTest::addColumn<QString>("second_file");
        QTest::newRow("full-width ids") << "９１３１００００ＭＡ１" << "９１３３０１００ＭＡ２" << "91310000MA1.png"
                                        << "91330100MA2.png";
        // Slash and colon both become underscores, so 91/31:00 and 91:31/00 meet in 91_31_00 and
        // the second seal has to take _2.
        QTest::newRow("ids that clean alike") << "91/31:00" << "91:31/00" << "91_31_00.png" << "91_31_00_2.png";
        // Once brought to half width both ids read 9131AB, so even the same id does not let a
        // second upload replace the first file.
        QTest::newRow("one id in two widths") << "９１３１ＡＢ" << "9131AB" << "9131AB.png" << "9131AB_2.png";
    }
    void companies_keep_their_own_seals()
    {
        QFETCH(QString, first_tax_id);
        QFETCH(QString, second_tax_id);
        QFETCH(QString, first_file);
        QFETCH(QString, second_file);
        CompanyInfoDialog& d = open();
        // One complete company: a seal in its own colour, name and tax id typed, the seal
        // uploaded, the company saved. The save empties the form, so the second call starts from a
        // blank one.
        const auto add = [&](const QString& name, const QString& tax_id, Qt::GlobalColor colour) {
            QImage picture(400, 400, QImage::Format_ARGB32);
            picture.fill(Qt::white);
            QPainter p(&picture);
            p.setBrush(colour);
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRect(40, 40, 320, 320));
            // The painter has to let go of the image before it is saved.
            p.end();
            const QString source = vnk_test::make_temp_dir("seal") + "/seal.png";
            QVERIFY(picture.save(source));
            vnk_test::type_text(d.company_name, name);
            vnk_test::type_text(d.tax_id, tax_id);
            vnk_test::on_dialog<SealUploadDialog>([&](SealUploadDialog* upload) {
                upload->load_image(source);
                QTest::mouseClick(vnk_test::probe(upload).save_btn, Qt::LeftButton);
            });
            click(d.seal_upload_btn);
            prompt->answer(true);
            click(d.save_button);
        };
        add("甲公司", first_tax_id, Qt::red);
        // Read between the two companies, so the comparison at the end shows whether the second
        // upload touched this file.
        const QByteArray first_seal = vnk_test::read_file(get_seals_dir() + "/" + first_file);
        add("乙公司", second_tax_id, Qt::blue);
        const QList<Company> after = stored();
        QCOMPARE(after.size(), 2);
        QCOMPARE(after[0].seal_image, first_file);
        QCOMPARE(after[1].seal_image, second_file);
        QCOMPARE(after[0].tax_id, half_width(first_tax_id));
        QCOMPARE(vnk_test::read_file(get_seals_dir() + "/" + first_file), first_seal);
        // The circles differ in colour, so equal files would mean that the second company got the
        // first one's seal.
        QVERIFY(first_seal != vnk_test::read_file(get_seals_dir() + "/" + second_file));
    }

    void upload_seal_that_cannot_be_written()
    {
        CompanyInfoDialog& d = open();
        vnk_test::type_text(d.tax_id, "T1");
        d.update_seal_combo();
        // Counted after the list was refreshed, so that a further entry could only come from the
        // failed upload.
        const int entries = d.seal_combo->count();
        const QString source = vnk_test::write_seal_picture();
        // Used twice with the same tax id: first with the disk refusing the file, then with the
        // name taken by a folder.
        const auto upload = [&] {
            vnk_test::on_dialog<SealUploadDialog>([&](SealUploadDialog* dialog) {
                dialog->load_image(source);
                QTest::mouseClick(vnk_test::probe(dialog).save_btn, Qt::LeftButton);
            });
            click(d.seal_upload_btn);
        };
        // The disk refuses the file (root ignores permissions: the file layer refuses it).
        set_file_fault_hook([](FileOp op, const QString& path) { return op == FileOp::Rename && path.contains("/seals/") ? EACCES : 0; });
        // Covers a check that fails and leaves the test early. In the normal course the hook is
        // already off by then, and taking it off twice does no harm.
        const auto unhook = qScopeGuard([] { set_file_fault_hook({}); });
        {
            vnk_test::LogCapture log;
            upload();
        }
        QCOMPARE(last_title(), QString("错误"));
        QCOMPARE(last_text(), "印章保存失败：\n" + get_seals_dir() + "/T1.png");
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Critical);
        // No entry for a file that does not exist, and the choice is still "no seal", so a save
        // now would not store a name without a picture.
        QCOMPARE(d.seal_combo->count(), entries);
        QCOMPARE(d.seal_combo->currentIndex(), 0);
        set_file_fault_hook({});
        // A folder standing at the wanted name is passed over, never written into.
        QVERIFY(QDir().mkpath(get_seals_dir() + "/T1.png/inside"));
        upload();
        QCOMPARE(d.seal_combo->currentData().toString(), QString("T1_2.png"));
        QVERIFY(QFileInfo(get_seals_dir() + "/T1.png/inside").isDir());
    }

    // ---- the look ----

    void gallery_data() { vnk_test::theme_rows(); }
    void gallery()
    {
        QFETCH(QString, theme);
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        // Icons drawn under the theme before would keep its colours, so they have to be made anew
        // for this one.
        clear_icon_cache();
        // Begins after the theme is in place, so the messages caught come from building and
        // showing the dialog.
        vnk_test::WarningCatcher warnings;
        Company a = company("杭州鑫达五金机电有限公司", true);
        a.brand_color = "#1F6FE5";
        seed({a, company("宁波恒通建材商行"), company("义乌小商品贸易部")});
        CompanyInfoDialog& d = open();
        // 900 x 780 is the smallest size where the screen allows it, the one at which texts are
        // cut off first; the larger one shows how the room is shared out.
        for (const QSize size : {QSize(900, 780), QSize(1500, 1000)}) {
            d.resize(size);
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            // Fills the form so that the picture shows it in use. The second time round the form
            // is unchanged, so opening the company again asks nothing.
            double_click_row(0, 0);
            // Lets pending layout and paint events run before the dialog is drawn into the gallery
            // and its texts are measured.
            QCoreApplication::processEvents();
            const QString name = QStringLiteral("company-dialog-%1-%2").arg(theme).arg(size.width());
            QVERIFY(vnk_test::save_gallery(&d, name));
            const QStringList cut = vnk_test::cut_off_texts(&d);
            QVERIFY2(cut.isEmpty(), qPrintable(name + ": " + cut.join(" | ")));
        }
        QVERIFY2(warnings.messages().isEmpty(), qPrintable(warnings.messages().join('\n')));
        // The style belongs to the application and outlives this test and its theme manager, so
        // the look of initTestCase() is put back for whatever runs next.
        themes.apply_theme("light");
        qApp->setStyleSheet(get_global_qss("light", 10));
    }
};

VNK_WIDGET_TEST_MAIN(TestCompanyInfoDialog)
#include "tst_company_info_dialog.moc"
