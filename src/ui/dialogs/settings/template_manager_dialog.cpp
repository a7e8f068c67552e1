/*
 * Manages the workbook templates for contracts and quotations: listing, importing, choosing a
 * default, deleting, and exporting the built-in layouts. The checked type button decides which
 * list every list action works on, and the combo box carries the template id as data behind the
 * name shown. Entries live in the settings through ConfigManager while the files lie in the
 * templates folder, so import copies the file before it adds the entry, and deletion removes the
 * entry before it considers the file. After a change the list is read again from DocumentService.
 * The buttons run through guarded, which is where exceptions not caught in the methods end up.
 */
#include "ui/dialogs/settings/template_manager_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QUrl>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/guard.h"
#include "base/prompt.h"
#include "documents/excel_handler.h"
#include "documents/template_files.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "services/documents/document_service.h"
#include "settings/config_manager.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcTemplateManagerDialog, "template_manager_dialog")

namespace {

const QString TEMPLATES_SECTION = QStringLiteral("Templates");
// The id of the built-in entry in the combo box. It has no file of its own, so it can be neither
// deleted nor set as default here.
const QString BUILTIN_ID = QStringLiteral("builtin");
const QString WRITE_FAILED = QStringLiteral("写入配置失败，请检查 settings.ini 是否可写");

// Each document type has its own default key. Whatever is not "contract" gets the quotation's key,
// which matches the two names _doc_type returns.
QString default_key_of(const QString& doc_type)
{
    return doc_type == QLatin1String("contract") ? QStringLiteral("contract_template_default")
                                                 : QStringLiteral("quote_template_default");
}

// The data folder's templates folder, created when missing, as an absolute path.
QString templates_dir()
{
    // The absolute path keeps the result independent of the current directory. make_dirs may
    // throw, in which case the caller gets no path at all.
    const QString dir = QDir(ensure_writable_layout()).absoluteFilePath(template_files::TEMPLATES_FOLDER);
    make_dirs(dir);
    return dir;
}

void warn(QWidget* parent, const QString& title, const QString& text)
{
    show_message(parent, title, text, {.icon = QStringLiteral("warning")});
}

// The chosen file's name without its last extension, and that extension as written.
QPair<QString, QString> split_extension(const QString& file_name)
{
    // The last dot counts: "a.b.xlsx" gives "a.b" and ".xlsx".
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    // No dot gives -1 and a leading dot gives 0. In both cases the whole name is the base, so
    // ".xlsx" has no extension and import_template refuses it.
    if (dot <= 0)
        return {file_name, QString()};
    return {file_name.left(dot), file_name.mid(dot)};
}

}  // namespace

// ------------------------------------------------------------------------------- name dialog

TemplateNameDialog::TemplateNameDialog(const QString& name, QWidget* parent) : QDialog(parent)
{
    // Asks for the display name, starting from the one passed in, and whether the template becomes
    // the default. It checks nothing itself: after exec() the caller reads name_edit and
    // set_default_checkbox and judges the name.
    setWindowTitle(QStringLiteral("导入模板"));
    setMinimumWidth(420);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    name_edit = new QLineEdit(name, this);
    form->addRow(QStringLiteral("模板显示名称:"), name_edit);
    set_default_checkbox = new QCheckBox(QStringLiteral("导入后设为默认模板"), this);
    form->addRow(QString(), set_default_checkbox);
    layout->addLayout(form);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

// --------------------------------------------------------------------------- manager dialog

TemplateManagerDialog::TemplateManagerDialog(ConfigManager& config_manager, QWidget* parent)
    : QDialog(parent), config_manager(config_manager), document_service(std::make_unique<DocumentService>())
{
    setWindowTitle(QStringLiteral("合同/报价模板"));
    setMinimumSize(720, 420);
    // The list can be filled only once the combo box, the type buttons and the delete button
    // exist.
    setup_ui();
    refresh_templates();
}

// Defined here, where DocumentService is a complete type, as deleting document_service requires.
TemplateManagerDialog::~TemplateManagerDialog() = default;

void TemplateManagerDialog::setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->addWidget(typed_label(QStringLiteral("合同/报价模板"), "heading", this));
    header->addStretch();
    layout->addLayout(header);

    auto* group = new QGroupBox(QStringLiteral("模板列表"), this);
    group->setProperty("card", QStringLiteral("true"));
    auto* rows = new QVBoxLayout(group);
    rows->setSpacing(10);

    auto* type_row = new QHBoxLayout;
    type_row->addWidget(new QLabel(QStringLiteral("类型："), group));
    doc_type_contract = new QRadioButton(QStringLiteral("合同"), group);
    doc_type_quote = new QRadioButton(QStringLiteral("报价单"), group);
    doc_type_group = new QButtonGroup(this);
    doc_type_group->setExclusive(true);
    // The buttons' ids are DocumentService's own type constants, so _doc_type can pass the checked
    // id straight on to list_templates.
    doc_type_group->addButton(doc_type_contract, DocumentService::DOC_TYPE_CONTRACT);
    doc_type_group->addButton(doc_type_quote, DocumentService::DOC_TYPE_QUOTE);
    // One type must be checked before the first refresh, as the list is read for the checked type.
    // The exclusive group then keeps exactly one checked.
    doc_type_contract->setChecked(true);
    type_row->addWidget(doc_type_contract);
    type_row->addWidget(doc_type_quote);
    type_row->addStretch();
    rows->addLayout(type_row);

    auto* list_row = new QHBoxLayout;
    list_row->addWidget(new QLabel(QStringLiteral("当前模板："), group));
    template_combo = new QComboBox(group);
    template_combo->setMinimumWidth(320);
    list_row->addWidget(template_combo);
    set_default_btn = typed_button(QStringLiteral("设为默认"), "secondary");
    list_row->addWidget(set_default_btn);
    list_row->addStretch();
    rows->addLayout(list_row);

    auto* action_row = new QHBoxLayout;
    import_btn = typed_button(QStringLiteral("导入模板"), "primary");
    delete_btn = typed_button(QStringLiteral("删除"), "danger");
    export_btn = typed_button(QStringLiteral("导出内置默认"), "secondary");
    open_folder_btn = typed_button(QStringLiteral("打开模板目录"), "secondary");
    for (QPushButton* b : {import_btn, delete_btn, export_btn, open_folder_btn})
        action_row->addWidget(b);
    action_row->addStretch();
    rows->addLayout(action_row);

    layout->addWidget(group);
    layout->addStretch();

    // Connects a button to a method through guarded. The lambda copies the name and the method
    // pointer, which is enough because the names passed are string literals and live as long as
    // the program.
    auto wire = [this](QPushButton* button, const char* where, void (TemplateManagerDialog::*slot)()) {
        connect(button, &QPushButton::clicked, this, [this, where, slot] { guarded(where, [&] { (this->*slot)(); }); });
    };
    wire(set_default_btn, "TemplateManagerDialog::set_selected_as_default", &TemplateManagerDialog::set_selected_as_default);
    wire(import_btn, "TemplateManagerDialog::import_template", &TemplateManagerDialog::import_template);
    wire(delete_btn, "TemplateManagerDialog::delete_selected_template", &TemplateManagerDialog::delete_selected_template);
    wire(export_btn, "TemplateManagerDialog::export_builtin_templates", &TemplateManagerDialog::export_builtin_templates);
    wire(open_folder_btn, "TemplateManagerDialog::open_templates_folder", &TemplateManagerDialog::open_templates_folder);
    // idClicked comes from clicks and not from setChecked, so the initial choice above starts no
    // refresh.
    connect(doc_type_group, &QButtonGroup::idClicked, this,
            [this] { guarded("TemplateManagerDialog::refresh_templates", [this] { refresh_templates(); }); });
    // Keeps the delete button in step with the selection. refresh_templates blocks this signal and
    // makes the call itself.
    connect(template_combo, &QComboBox::currentIndexChanged, this,
            [this] { guarded("TemplateManagerDialog::_update_delete_state", [this] { _update_delete_state(); }); });
}

// Gives the type in both forms used here: the number for DocumentService, the word for
// ConfigManager and the setting keys.
QPair<int, QString> TemplateManagerDialog::_doc_type() const
{
    const int id = doc_type_group->checkedId();
    return {id, id == DocumentService::DOC_TYPE_CONTRACT ? QStringLiteral("contract") : QStringLiteral("quote")};
}

void TemplateManagerDialog::refresh_templates()
{
    const QList<QPair<QString, QString>> entries = document_service->list_templates(_doc_type().first);
    {
        // Clearing and refilling moves the current index, from -1 to 0 with the first entry for
        // example, and would call _update_delete_state on a half-filled list. The block ends with
        // this scope, and the state is then set once. The selection falls back to the first entry,
        // so a caller that wants another must select it afterwards.
        const QSignalBlocker block(template_combo);
        template_combo->clear();
        for (const auto& [id, name] : entries)
            template_combo->addItem(name, id);
    }
    _update_delete_state();
}

void TemplateManagerDialog::_update_delete_state()
{
    // An empty list has no current data and gives an empty id, which disables the button just as
    // the built-in entry does.
    const QString id = template_combo->currentData().toString();
    delete_btn->setEnabled(!id.isEmpty() && id != BUILTIN_ID);
}

void TemplateManagerDialog::set_selected_as_default()
{
    const QString doc_type = _doc_type().second;
    const QString id = template_combo->currentData().toString();
    // This button stays enabled for every entry, unlike the delete button, so the unsuitable
    // choice is answered with a message.
    if (id.isEmpty() || id == BUILTIN_ID) {
        warn(this, QStringLiteral("设置失败"), QStringLiteral("请选择一个非“内置默认”的模板"));
        return;
    }
    // Stores the id, not the name shown, under the key of the checked type.
    if (!config_manager.set_setting(TEMPLATES_SECTION, default_key_of(doc_type), id)) {
        warn(this, QStringLiteral("设置失败"), WRITE_FAILED);
        return;
    }
    show_message(this, QStringLiteral("成功"), QStringLiteral("已设置为默认模板"));
    refresh_templates();
}

void TemplateManagerDialog::import_template()
{
    // The type is read once at the start, so the name check, the new entry and the default all
    // refer to the same list.
    const auto [doc_type_id, doc_type] = _doc_type();
    // Creates the folder if need be; it is both where the file dialog starts and where the copy
    // goes.
    const QString folder = templates_dir();
    const QString chosen =
        prompt().open_file(this, QStringLiteral("选择模板文件"), folder, QStringLiteral("Excel 模板 (*.xlsx)"));
    // An empty path means the user cancelled, so nothing is said.
    if (chosen.isEmpty())
        return;
    const QString chosen_name = QFileInfo(chosen).fileName();
    const auto [chosen_base, chosen_ext] = split_extension(chosen_name);
    // Compared in lower case, so "Form.XLSX" passes. The file dialog's filter alone does not
    // settle which name comes back.
    if (chosen_ext.toLower() != QLatin1String(".xlsx")) {
        warn(this, QStringLiteral("导入失败"), QStringLiteral("请选择 .xlsx 格式的模板文件"));
        return;
    }
    // The file comes from outside: it must pass the workbook engine's limits before the contract
    // page can ever offer it.
    try {
        template_files::check_workbook(chosen);
    } catch (const std::exception& e) {
        qCWarning(lcTemplateManagerDialog) << "template refused:" << chosen << error_message(e);
        warn(this, QStringLiteral("导入失败"), QStringLiteral("无法使用该模板文件：") + user_error_text(e));
        return;
    }

    // Proposes the file's name without its extension: "Form.xlsx" is offered as "Form".
    TemplateNameDialog name_dialog(chosen_base, this);
    if (name_dialog.exec() != QDialog::Accepted)
        return;
    const QString typed = strip_ws(name_dialog.name_edit->text());
    // Tested after stripping, so a name made only of spaces is refused too.
    if (typed.isEmpty()) {
        warn(this, QStringLiteral("导入失败"), QStringLiteral("模板名称不能为空"));
        return;
    }
    const QString display_name = template_files::clean_name(typed);

    // Taken from the list of the chosen type alone; the other type's names do not count as
    // duplicates. Both ids and names are collected because the new name will serve as the id as
    // well.
    QSet<QString> existing_ids;
    QSet<QString> existing_names;
    for (const auto& [id, name] : document_service->list_templates(doc_type_id)) {
        existing_ids.insert(id);
        existing_names.insert(name);
    }
    const QString unique_name = template_files::unique_name(display_name, existing_ids, existing_names);

    // The copy keeps the chosen file's own name in cleaned form, not the display name, and a name
    // still free in the folder is asked for so that no existing template is overwritten.
    const QString dest_name = template_files::free_file_name(folder, template_files::clean_name(chosen_name));
    try {
        // Copied before the entry is added, so a failed copy leaves the settings as they were and
        // no entry names a file that never arrived.
        copy_file_with_metadata(chosen, QDir(folder).filePath(dest_name));
    } catch (const std::exception& e) {
        qCWarning(lcTemplateManagerDialog) << "template copy failed:" << chosen << e.what();
        show_message(this, QStringLiteral("导入失败"), QStringLiteral("复制模板文件失败：") + user_error_text(e),
                     {.icon = QStringLiteral("warning")});
        return;
    }
    // The path is stored relative to the data folder, with a forward slash on every platform, so
    // the entry does not depend on where that folder lies.
    if (!config_manager.add_template(doc_type, unique_name, template_files::TEMPLATES_FOLDER + QLatin1Char('/') + dest_name)) {
        warn(this, QStringLiteral("导入失败"), WRITE_FAILED);
        return;
    }
    if (name_dialog.set_default_checkbox->isChecked())
        config_manager.set_setting(TEMPLATES_SECTION, default_key_of(doc_type), unique_name);

    // The refresh selects the first entry, so the new template is looked up by its id and selected
    // afterwards. If it is not in the list, the first entry stays selected.
    refresh_templates();
    if (const int at = template_combo->findData(unique_name); at >= 0)
        template_combo->setCurrentIndex(at);
    show_message(this, QStringLiteral("导入成功"),
                 QStringLiteral("模板已导入：") + unique_name + QStringLiteral("\n文件：") + dest_name);
}

// Looks through both lists, because a contract and a quotation entry may share one file. Paths are
// compared after resolving against the data folder, so that a relative and an absolute spelling of
// the same file can match.
bool TemplateManagerDialog::_file_still_listed(const QString& base_dir, const QString& file) const
{
    for (const char* key : {"contract_templates", "quote_templates"}) {
        const QString value = config_manager.get_setting(TEMPLATES_SECTION, QString::fromLatin1(key)).toString();
        for (const TemplateEntry& entry : parse_template_list(value))
            if (template_files::resolved_file(base_dir, entry.path) == file)
                return true;
    }
    return false;
}

void TemplateManagerDialog::delete_selected_template()
{
    const QString doc_type = _doc_type().second;
    const QString id = template_combo->currentData().toString();
    // The button is already disabled in these cases; the check covers any other way of calling the
    // method.
    if (id.isEmpty() || id == BUILTIN_ID)
        return;
    if (!confirm(this, QStringLiteral("删除模板"),
                 QStringLiteral("确定删除模板「") + template_combo->currentText() + QStringLiteral("」吗？"),
                 {.informative = QStringLiteral("将从系统列表移除；若模板文件位于 templates 目录且未被其他模板引用，会同时删除该文件。")}))
        return;
    // The entry goes first. An empty result means it was not found or the settings could not be
    // written, and then the file is left alone.
    const std::optional<RemovedTemplate> removed = config_manager.remove_template(doc_type, id);
    if (!removed) {
        warn(this, QStringLiteral("删除失败"), QStringLiteral("未找到该模板或写入配置失败"));
        return;
    }
    const QString base_dir = ensure_writable_layout();
    // Gives a path only for a file that may be deleted; otherwise it is empty and only the entry
    // goes. _file_still_listed reads the settings after the removal, so the entry just removed no
    // longer counts as a reference.
    const std::optional<QString> doomed = template_files::deletable_file(base_dir, strip_ws(removed->path));
    // The file stays when any entry left in either list still names it.
    if (doomed && !removed->still_referenced && !_file_still_listed(base_dir, *doomed)) {
        // A file that cannot be deleted is only logged: the entry is already gone, so the template
        // has left the list and the removal counts as done.
        try {
            remove_file(*doomed);
        } catch (const std::exception& e) {
            qCWarning(lcTemplateManagerDialog) << "template file not deleted:" << *doomed << e.what();
        }
    }
    refresh_templates();
    show_message(this, QStringLiteral("删除成功"), QStringLiteral("模板已删除"));
}

void TemplateManagerDialog::export_builtin_templates()
{
    try {
        // Both workbooks are written in one call, and the two results are named in the message
        // before the folder is opened to show them.
        const auto [contract, quote] = document_service->export_builtin_default_templates();
        show_message(this, QStringLiteral("导出成功"),
                     QStringLiteral("已导出内置默认版式到 templates 目录：\n- 合同：") + contract
                         + QStringLiteral("\n- 报价：") + quote);
        open_templates_folder();
    } catch (const std::exception& e) {
        qCWarning(lcTemplateManagerDialog) << "reference workbooks not written:" << e.what();
        show_message(this, QStringLiteral("导出失败"), QStringLiteral("导出内置默认模板时出错：") + user_error_text(e),
                     {.icon = QStringLiteral("warning")});
    }
}

void TemplateManagerDialog::open_templates_folder()
{
    // templates_dir creates the folder when it is missing, so there is one to open even before the
    // first import.
    open_or_tell(this, templates_dir(), QStringLiteral("打开文件夹"));
}
