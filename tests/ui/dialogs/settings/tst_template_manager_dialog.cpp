// The template manager driven as a user drives it, over a real data folder: importing (names and
// file names made unique and safe for the stored list, hostile workbooks refused), the default,
// deleting (a file goes only when it lies inside templates/ and no other entry names it), the
// reference workbooks, and the contract page showing what was imported.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QtTest>

#include <cerrno>
#include <memory>

#include "platform/file_layer.h"
#include "services/documents/document_service.h"
#include "settings/config_manager.h"
#include "support/db_fixture.h"
#include "support/scripted_prompt.h"
#include "support/test_env.h"
#include "support_ui/page_probes.h"
#include "support_ui/ui_test_util.h"
#include "support_ui/widget_test_main.h"
#include "ui/dialogs/settings/template_manager_dialog.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/shell/shell_services.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/icons.h"
#include "ui/theme/theme_manager.h"
#include "xlsx/xlsx_workbook.h"

namespace {

const QString SECTION = QStringLiteral("Templates");

// A small real workbook at `path`.
void write_workbook(const QString& path, const QString& title = QStringLiteral("购销合同"))
{
    XlsxWorkbook wb;
    wb.sheet(0).set_value(1, 1, XlsxValue::text(title));
    wb.save(path);
}

QByteArray bytes_of(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A zip named .xlsx whose one part inflates a thousandfold: what a zip bomb looks like.
void write_bomb(const QString& path)
{
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.writestr('[Content_Types].xml', '<Types/>')\n"
        "    z.writestr('xl/worksheets/sheet1.xml', b'\\0' * (4 << 20))\n");
    QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path}), 0);
}

void write_text(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QStringList files_in(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

}  // namespace

class TestTemplateManagerDialog : public QObject {
    Q_OBJECT
    vnk_test::OpenedPaths opened;
    QString data;        // the data folder
    QString templates;   // its templates folder
    QString outside;     // a folder the user picks files from
    std::unique_ptr<ConfigManager> config;
    std::unique_ptr<ScriptedPrompt> prompt;

    QString setting(const QString& key) const { return config->get_setting(SECTION, key).toString(); }
    void store(const QString& key, const QString& value) { QVERIFY(config->set_setting(SECTION, key, value)); }

    QStringList combo_items(const TemplateManagerDialog& d) const
    {
        QStringList out;
        for (int i = 0; i < d.template_combo->count(); ++i)
            out << d.template_combo->itemText(i) + QLatin1Char('|') + d.template_combo->itemData(i).toString();
        return out;
    }
    // The last box shown, as "title|text".
    QString last_box() const
    {
        return prompt->asked().isEmpty() ? QString()
                                         : prompt->asked().last().title + QLatin1Char('|') + prompt->asked().last().text;
    }
    void select(TemplateManagerDialog& d, const QString& id)
    {
        const int at = d.template_combo->findData(id);
        QVERIFY2(at >= 0, qPrintable(id));
        d.template_combo->setCurrentIndex(at);
    }
    // Presses "导入模板": the file dialog answers `file`; the name dialog (when it comes) gets
    // `name` typed over its text, the default box ticked on request, then "确定" or "取消".
    void import(TemplateManagerDialog& d, const QString& file, const QString& name, bool make_default = false,
                bool accept = true)
    {
        prompt->answer(file);
        vnk_test::on_dialog<TemplateNameDialog>([=](TemplateNameDialog* ask) {
            ask->name_edit->selectAll();
            QTest::keyClick(ask->name_edit, Qt::Key_Delete);
            vnk_test::type_text(ask->name_edit, name);
            if (make_default)
                QTest::keyClick(ask->set_default_checkbox, Qt::Key_Space);
            QTest::mouseClick(vnk_test::button_with_text(ask, accept ? QStringLiteral("确定") : QStringLiteral("取消")),
                              Qt::LeftButton);
        });
        QTest::mouseClick(d.import_btn, Qt::LeftButton);
    }

private slots:
    void initTestCase() { vnk_test::use_built_resources(); }
    void init()
    {
        data = vnk_test::make_data_folder();
        templates = data + QStringLiteral("/templates");
        QDir().mkpath(templates);
        outside = vnk_test::make_temp_dir(QStringLiteral("picked"));
        config = std::make_unique<ConfigManager>();
        prompt = std::make_unique<ScriptedPrompt>();
        opened.paths.clear();
    }
    void cleanup()
    {
        QCOMPARE(prompt->unexpected, 0);
        prompt.reset();
        config.reset();
        set_file_fault_hook({});
    }

    // Opening shows the built-in layout alone and current; each type lists its own templates
    // whose files exist, and a click on the type already chosen reads the list again.
    void lists_by_type()
    {
        write_workbook(templates + "/甲.xlsx");
        write_workbook(templates + "/报价.xlsx");
        store("contract_templates", "甲::templates/甲.xlsx; 已删::templates/不在了.xlsx");
        store("quote_templates", "报价单A::templates/报价.xlsx");
        store("contract_template_default", "甲");

        TemplateManagerDialog d(*config);
        QCOMPARE(d.windowTitle(), QStringLiteral("合同/报价模板"));
        QVERIFY(d.doc_type_contract->isChecked());
        QCOMPARE(d._doc_type(), qMakePair(0, QStringLiteral("contract")));
        QCOMPARE(combo_items(d), QStringList({"内置默认|builtin", "甲|甲"}));
        QCOMPARE(d.template_combo->currentIndex(), 0);   // the default is never preselected
        QVERIFY(!d.delete_btn->isEnabled());
        select(d, "甲");
        QVERIFY(d.delete_btn->isEnabled());

        QTest::mouseClick(d.doc_type_quote, Qt::LeftButton);
        QCOMPARE(d._doc_type(), qMakePair(1, QStringLiteral("quote")));
        QCOMPARE(combo_items(d), QStringList({"内置默认|builtin", "报价单A|报价单A"}));
        QVERIFY(!d.delete_btn->isEnabled());

        write_workbook(templates + "/乙.xlsx");
        store("quote_templates", "报价单A::templates/报价.xlsx; 乙::templates/乙.xlsx");
        QTest::mouseClick(d.doc_type_quote, Qt::LeftButton);
        QCOMPARE(combo_items(d), QStringList({"内置默认|builtin", "报价单A|报价单A", "乙|乙"}));
    }

    // What an import stores: the name and the file unique, the list separators gone from both,
    // the copy byte for byte, the new entry listed and current, the success box naming both.
    void import_names_data()
    {
        QTest::addColumn<QStringList>("in_templates");   // files already in templates/
        QTest::addColumn<QString>("contract_list");      // the stored contract list before
        QTest::addColumn<QString>("quote_list");
        QTest::addColumn<QString>("file");               // the picked file's name
        QTest::addColumn<bool>("pick_from_templates");   // picked inside templates/ itself
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("name");               // stored display name
        QTest::addColumn<QString>("dest");               // stored file name

        QTest::newRow("free") << QStringList() << "" << "" << "报价模板.xlsx" << false << "报价模板" << "报价模板" << "报价模板.xlsx";
        QTest::newRow("third file name") << QStringList{"报价模板.xlsx", "报价模板_2.xlsx"} << "" << ""
                                         << "报价模板.xlsx" << false << "报价模板" << "报价模板" << "报价模板_3.xlsx";
        QTest::newRow("picked inside templates") << QStringList{"合同.xlsx"} << "" << "" << "合同.xlsx" << true << "合同"
                                                 << "合同" << "合同_2.xlsx";
        QTest::newRow("capital extension kept") << QStringList{"合同.XLSX"} << "" << "" << "合同.XLSX" << false << "大写"
                                                << "大写" << "合同_2.XLSX";
        QTest::newRow("built-in name") << QStringList() << "" << "" << "a.xlsx" << false << "内置默认" << "内置默认_2" << "a.xlsx";
        QTest::newRow("built-in id") << QStringList() << "" << "" << "a.xlsx" << false << "builtin" << "builtin_2" << "a.xlsx";
        QTest::newRow("taken twice") << QStringList{"x.xlsx", "y.xlsx"} << "报价::templates/x.xlsx; 报价_2::templates/y.xlsx"
                                     << "" << "z.xlsx" << false << "报价" << "报价_3" << "z.xlsx";
        QTest::newRow("other type does not count") << QStringList{"x.xlsx"} << "" << "报价::templates/x.xlsx" << "z.xlsx"
                                                   << false << "报价" << "报价" << "z.xlsx";
        QTest::newRow("blanks trimmed") << QStringList() << "" << "" << "a.xlsx" << false << "  报价单 A  " << "报价单 A"
                                        << "a.xlsx";
        QTest::newRow("separators replaced") << QStringList() << "" << "" << "合同,v2;a=b|c%d.xlsx" << false
                                             << "甲::乙,丙;丁=戊|己" << "甲__乙_丙_丁_戊_己" << "合同_v2_a_b_c_d.xlsx";
    }
    void import_names()
    {
        QFETCH(QStringList, in_templates);
        QFETCH(QString, contract_list);
        QFETCH(QString, quote_list);
        QFETCH(QString, file);
        QFETCH(bool, pick_from_templates);
        QFETCH(QString, typed);
        QFETCH(QString, name);
        QFETCH(QString, dest);

        for (const QString& f : in_templates)
            write_workbook(templates + QLatin1Char('/') + f, QStringLiteral("旧的"));
        if (!contract_list.isEmpty())
            store("contract_templates", contract_list);
        if (!quote_list.isEmpty())
            store("quote_templates", quote_list);
        const QString picked = (pick_from_templates ? templates : outside) + QLatin1Char('/') + file;
        if (!pick_from_templates)
            write_workbook(picked, QStringLiteral("新的"));
        const QByteArray original = bytes_of(picked);

        TemplateManagerDialog d(*config);
        import(d, picked, typed);

        QCOMPARE(last_box(), QStringLiteral("导入成功|模板已导入：%1\n文件：%2").arg(name, dest));
        const QString entry = name + "::templates/" + dest;
        QVERIFY2(setting("contract_templates").endsWith(entry), qPrintable(setting("contract_templates")));
        QCOMPARE(bytes_of(templates + QLatin1Char('/') + dest), original);
        QCOMPARE(bytes_of(picked), original);   // the picked file itself stays as it was
        QCOMPARE(d.template_combo->currentData().toString(), name);
        QCOMPARE(d.template_combo->currentText(), name);
        QVERIFY(d.delete_btn->isEnabled());
        QCOMPARE(setting("contract_template_default"), QString());
        QCOMPARE(setting("quote_templates"), quote_list);
    }

    // Imports that store nothing: the wrong kind of file, a blank name, a hostile workbook, a
    // failed copy, or the user backing out of one of the two questions.
    void import_refused_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("content");   // "workbook", "bomb" or "text"
        QTest::addColumn<QString>("typed");     // empty: the name dialog must not come
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("copy_fails");
        QTest::addColumn<QString>("box");       // the last box, "" for none

        QTest::newRow("xls") << "旧表.xls" << "text" << "" << true << false << "导入失败|请选择 .xlsx 格式的模板文件";
        QTest::newRow("no extension") << "合同" << "workbook" << "" << true << false << "导入失败|请选择 .xlsx 格式的模板文件";
        QTest::newRow("blank name") << "合同.xlsx" << "workbook" << "   " << true << false << "导入失败|模板名称不能为空";
        QTest::newRow("name dialog cancelled") << "合同.xlsx" << "workbook" << "合同" << false << false << "";
        QTest::newRow("zip bomb") << "合同.xlsx" << "bomb" << "" << true << false
                                  << "导入失败|无法使用该模板文件：工作簿过大或结构异常，已拒绝读取（部件解压后的大小异常）";
        QTest::newRow("not a workbook") << "合同.xlsx" << "text" << "" << true << false << "导入失败|无法使用该模板文件：";
        QTest::newRow("copy fails") << "合同.xlsx" << "workbook" << "合同" << true << true
                                    << "导入失败|复制模板文件失败：磁盘空间不足：";
    }
    void import_refused()
    {
        QFETCH(QString, file);
        QFETCH(QString, content);
        QFETCH(QString, typed);
        QFETCH(bool, accept);
        QFETCH(bool, copy_fails);
        QFETCH(QString, box);

        const QString picked = outside + QLatin1Char('/') + file;
        if (content == QLatin1String("workbook"))
            write_workbook(picked);
        else if (content == QLatin1String("bomb"))
            write_bomb(picked);
        else
            write_text(picked, "not a workbook");
        if (copy_fails)
            set_file_fault_hook([](FileOp op, const QString&) { return op == FileOp::Copy ? ENOSPC : 0; });

        TemplateManagerDialog d(*config);
        vnk_test::ExpectedWarnings expected;   // the refusal is logged with its technical detail
        if (typed.isEmpty()) {
            prompt->answer(picked);
            QTest::mouseClick(d.import_btn, Qt::LeftButton);
            QVERIFY(!QApplication::activeModalWidget());
        } else {
            import(d, picked, typed, false, accept);
        }

        const QString shown = box.isEmpty() || !prompt->asked().last().kind.startsWith("message") ? QString() : last_box();
        if (box.isEmpty())
            QCOMPARE(prompt->asked().size(), 1);   // only the file dialog
        else
            QVERIFY2(shown.startsWith(box), qPrintable(shown));
        QCOMPARE(setting("contract_templates"), QString());
        QCOMPARE(files_in(templates), QStringList());
        QCOMPARE(combo_items(d), QStringList({"内置默认|builtin"}));
    }

    void import_file_dialog_cancelled()
    {
        TemplateManagerDialog d(*config);
        prompt->answer(QVariant());
        QTest::mouseClick(d.import_btn, Qt::LeftButton);
        QCOMPARE(prompt->asked().size(), 1);
        QCOMPARE(prompt->asked().first().kind, QStringLiteral("open_file"));
        QCOMPARE(prompt->asked().first().title, QStringLiteral("选择模板文件"));
        QCOMPARE(prompt->asked().first().filter, QStringLiteral("Excel 模板 (*.xlsx)"));
        QCOMPARE(setting("contract_templates"), QString());
    }

    // An import with the default box ticked makes it the default and current; the contract page
    // then offers it under the name the user typed.
    void import_as_default_reaches_the_contract_page()
    {
        const QString picked = outside + "/客户专用报价.xlsx";
        write_workbook(picked);
        {
            TemplateManagerDialog d(*config);
            QTest::mouseClick(d.doc_type_quote, Qt::LeftButton);
            import(d, picked, QStringLiteral("华东客户报价单"), true);
            QCOMPARE(setting("quote_template_default"), QStringLiteral("华东客户报价单"));
            QCOMPARE(setting("quote_templates"), QStringLiteral("华东客户报价单::templates/客户专用报价.xlsx"));
            QCOMPARE(d.template_combo->currentData().toString(), QStringLiteral("华东客户报价单"));
        }
        ContractTab page;
        vnk_test::probe(page).doc_type_group()->button(DocumentService::DOC_TYPE_QUOTE)->click();
        page.refresh_template_options();
        QStringList shown;
        for (int i = 0; i < vnk_test::probe(page).template_combo()->count(); ++i)
            shown << vnk_test::probe(page).template_combo()->itemText(i);
        QCOMPARE(shown, QStringList({"内置默认", "华东客户报价单"}));
    }

    void set_default()
    {
        write_workbook(templates + "/甲.xlsx");
        store("contract_templates", "甲::templates/甲.xlsx");
        TemplateManagerDialog d(*config);

        QTest::mouseClick(d.set_default_btn, Qt::LeftButton);
        QCOMPARE(last_box(), QStringLiteral("设置失败|请选择一个非“内置默认”的模板"));
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Warning);
        QCOMPARE(setting("contract_template_default"), QString());

        select(d, "甲");
        QTest::mouseClick(d.set_default_btn, Qt::LeftButton);
        QCOMPARE(last_box(), QStringLiteral("成功|已设置为默认模板"));
        QCOMPARE(setting("contract_template_default"), QStringLiteral("甲"));
        QCOMPARE(d.template_combo->currentIndex(), 0);
        QCOMPARE(setting("quote_template_default"), QString());
    }

    // Deleting removes the entry; the file goes only when it lies inside templates/ (links and
    // ".." resolved) and no entry left in either list names it.
    void delete_template_data()
    {
        QTest::addColumn<QString>("stored_path");   // "<templates>", "<outside>": absolute folders
        QTest::addColumn<QString>("file");          // where the file really lies ("" as stored)
        QTest::addColumn<QString>("link_to");       // make `file` a link to this file
        QTest::addColumn<QString>("other_contract");  // another contract entry
        QTest::addColumn<QString>("quote_list");
        QTest::addColumn<bool>("was_default");
        QTest::addColumn<bool>("file_goes");

        QTest::newRow("inside") << "templates/甲.xlsx" << "" << "" << "" << "" << false << true;
        QTest::newRow("inside, the default") << "templates/甲.xlsx" << "" << "" << "" << "" << true << true;
        QTest::newRow("inside, absolute") << "<templates>/甲.xlsx" << "" << "" << "" << "" << false << true;
        QTest::newRow("inside a subfolder") << "templates/客户/甲.xlsx" << "" << "" << "" << "" << false << true;
        QTest::newRow("shared in the list") << "templates/甲.xlsx" << "" << "" << "乙::templates/甲.xlsx" << "" << false << false;
        QTest::newRow("shared by a quotation") << "templates/甲.xlsx" << "" << "" << "" << "报::<templates>/甲.xlsx" << false
                                               << false;
        QTest::newRow("absolute outside") << "<outside>/甲.xlsx" << "" << "" << "" << "" << false << false;
        QTest::newRow("relative outside") << "data/甲.xlsx" << "" << "" << "" << "" << false << false;
        QTest::newRow("dot-dot out of templates") << "templates/../甲.xlsx" << "" << "" << "" << "" << false << false;
        QTest::newRow("link to outside") << "templates/甲.xlsx" << "" << "<outside>/真.xlsx" << "" << "" << false << false;
        QTest::newRow("link to inside") << "templates/甲.xlsx" << "" << "<templates>/真.xlsx" << "" << "" << false << false;
        QTest::newRow("folder linked to outside") << "templates/外/甲.xlsx" << "<outside>/甲.xlsx" << "" << "" << "" << false
                                                  << false;
    }
    void delete_template()
    {
        QFETCH(QString, stored_path);
        QFETCH(QString, file);
        QFETCH(QString, link_to);
        QFETCH(QString, other_contract);
        QFETCH(QString, quote_list);
        QFETCH(bool, was_default);
        QFETCH(bool, file_goes);

        auto expand = [&](QString s) {
            return s.replace("<templates>", templates).replace("<outside>", outside);
        };
        stored_path = expand(stored_path);
        const QString at = QDir::isAbsolutePath(stored_path) ? stored_path : data + QLatin1Char('/') + stored_path;
        const QString real = file.isEmpty() ? at : expand(file);
        QDir().mkpath(QFileInfo(real).absolutePath());
        if (!file.isEmpty())   // a folder of templates/ that is a link to the outside folder
            QVERIFY(QFile::link(QFileInfo(real).absolutePath(), QFileInfo(at).absolutePath()));
        if (link_to.isEmpty()) {
            write_workbook(real);
        } else {
            write_workbook(expand(link_to));
            QVERIFY(QFile::link(expand(link_to), at));
        }
        store("contract_templates", "甲::" + stored_path + (other_contract.isEmpty() ? "" : "; " + other_contract));
        if (!quote_list.isEmpty())
            store("quote_templates", expand(quote_list));
        store("contract_template_default", was_default ? "甲" : "别的");

        TemplateManagerDialog d(*config);
        select(d, "甲");
        prompt->answer(true);
        QTest::mouseClick(d.delete_btn, Qt::LeftButton);

        const ScriptedPrompt::Asked& asked = prompt->asked().first();
        QCOMPARE(asked.kind, QStringLiteral("confirm"));
        QCOMPARE(asked.title, QStringLiteral("删除模板"));
        QVERIFY(asked.text.startsWith(QStringLiteral("确定删除模板「甲」吗？")));
        QCOMPARE(last_box(), QStringLiteral("删除成功|模板已删除"));
        QVERIFY(!setting("contract_templates").contains("甲::"));
        QCOMPARE(setting("contract_template_default"), was_default ? QString() : QStringLiteral("别的"));
        QCOMPARE(QFileInfo::exists(at) || QFileInfo(at).isSymLink(), !file_goes);
        if (!link_to.isEmpty())
            QVERIFY(QFileInfo::exists(expand(link_to)));
        if (!file.isEmpty())
            QVERIFY(QFileInfo::exists(real));
        QCOMPARE(d.template_combo->findData("甲"), -1);
    }

    // Deleting what cannot or need not be deleted: a question answered no, an entry stored as a
    // bare path (its id is no stored name), a file that vanished after the list was read.
    void delete_edges()
    {
        write_workbook(templates + "/甲.xlsx");
        write_workbook(templates + "/裸.xlsx");
        write_workbook(templates + "/走.xlsx");
        store("contract_templates", "甲::templates/甲.xlsx; templates/裸.xlsx; 走::templates/走.xlsx");
        TemplateManagerDialog d(*config);
        QCOMPARE(combo_items(d), QStringList({"内置默认|builtin", "甲|甲", "裸|裸", "走|走"}));

        select(d, "甲");
        prompt->answer(false);
        QTest::mouseClick(d.delete_btn, Qt::LeftButton);
        QCOMPARE(prompt->asked().size(), 1);
        QVERIFY(setting("contract_templates").contains("甲::"));
        QVERIFY(QFileInfo::exists(templates + "/甲.xlsx"));

        select(d, "裸");
        prompt->answer(true);
        QTest::mouseClick(d.delete_btn, Qt::LeftButton);
        QCOMPARE(last_box(), QStringLiteral("删除失败|未找到该模板或写入配置失败"));
        QVERIFY(QFileInfo::exists(templates + "/裸.xlsx"));

        select(d, "走");
        QVERIFY(QFile::remove(templates + "/走.xlsx"));
        prompt->answer(true);
        QTest::mouseClick(d.delete_btn, Qt::LeftButton);
        QCOMPARE(last_box(), QStringLiteral("删除成功|模板已删除"));
        QCOMPARE(setting("contract_templates"), QStringLiteral("甲::templates/甲.xlsx; templates/裸.xlsx"));
    }

    // The reference workbooks land in templates/ as readable workbooks, are not listed, and the
    // folder is opened; "打开模板目录" opens it too, creating it first.
    void reference_workbooks_and_folder()
    {
        TemplateManagerDialog d(*config);
        QTest::mouseClick(d.export_btn, Qt::LeftButton);
        const QString contract = templates + "/合同模板参考.xlsx";
        const QString quote = templates + "/报价单模板参考.xlsx";
        QCOMPARE(last_box(), QStringLiteral("导出成功|已导出内置默认版式到 templates 目录：\n- 合同：%1\n- 报价：%2")
                                 .arg(contract, quote));
        for (const QString& path : {contract, quote})
            QVERIFY(XlsxWorkbook::load(path).sheet_count() >= 1);
        QCOMPARE(opened.paths, QStringList({templates}));
        QCOMPARE(setting("contract_templates"), QString());
        QTest::mouseClick(d.doc_type_quote, Qt::LeftButton);
        QCOMPARE(combo_items(d), QStringList({"内置默认|builtin"}));

        QVERIFY(QDir(templates).removeRecursively());
        QTest::mouseClick(d.open_folder_btn, Qt::LeftButton);
        QCOMPARE(opened.paths, QStringList({templates, templates}));
        QVERIFY(QFileInfo(templates).isDir());
    }

    void reference_workbooks_fail()
    {
        TemplateManagerDialog d(*config);
        set_file_fault_hook([this](FileOp op, const QString& path) {
            return op == FileOp::MakeDir && path.startsWith(templates) ? ENOSPC : 0;
        });
        vnk_test::ExpectedWarnings expected;
        QTest::mouseClick(d.export_btn, Qt::LeftButton);
        QVERIFY2(last_box().startsWith(QStringLiteral("导出失败|导出内置默认模板时出错：")), qPrintable(last_box()));
        QCOMPARE(prompt->asked().last().icon, Prompt::Icon::Warning);
        QVERIFY(opened.paths.isEmpty());
    }

    // The window's entry runs the manager over the window's settings.
    void window_runs_the_manager()
    {
        write_workbook(templates + "/甲.xlsx");
        store("contract_templates", "甲::templates/甲.xlsx");
        QStringList seen;
        vnk_test::on_dialog<TemplateManagerDialog>([&seen](TemplateManagerDialog* d) {
            for (int i = 0; i < d->template_combo->count(); ++i)
                seen << d->template_combo->itemText(i);
            d->close();
        });
        default_shell_services().template_dialog(*config, nullptr);
        QCOMPARE(seen, QStringList({"内置默认", "甲"}));
    }

    // The dialog and its name question in each theme, as build/ui-gallery keeps them: no text
    // cut off, nothing the style sheet cannot read.
    void looks_data() { vnk_test::theme_rows(); }
    void looks()
    {
        QFETCH(QString, theme);
        font_manager::init_fonts();
        ThemeManager themes(qApp, 10);
        themes.apply_theme(theme);
        clear_icon_cache();
        vnk_test::WarningCatcher warnings;
        write_workbook(templates + "/华东.xlsx");
        store("contract_templates", "华东客户购销合同（含运费条款）::templates/华东.xlsx");

        TemplateManagerDialog d(*config);
        select(d, "华东客户购销合同（含运费条款）");
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        QVERIFY(vnk_test::save_gallery(&d, "template-manager-" + theme));
        QCOMPARE(vnk_test::cut_off_texts(&d), QStringList());

        TemplateNameDialog ask(QStringLiteral("客户专用报价"), &d);
        ask.show();
        QVERIFY(QTest::qWaitForWindowExposed(&ask));
        QVERIFY(vnk_test::save_gallery(&ask, "template-name-" + theme));
        QCOMPARE(vnk_test::cut_off_texts(&ask), QStringList());
        // The offscreen platform cannot size a child window for its contents; anything else counts.
        const QStringList said = warnings.messages().filter(QRegularExpression(QStringLiteral("^(?!.*propagateSizeHints)")));
        QVERIFY2(said.isEmpty(), qPrintable(said.join(" | ")));
    }
};

VNK_WIDGET_TEST_MAIN(TestTemplateManagerDialog)
#include "tst_template_manager_dialog.moc"
