#include "ui/dialogs/company/company_info_dialog.h"
#include "ui/lists/table_model.h"

#include <QComboBox>
#include <QFileInfo>
#include <algorithm>
#include <QFont>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "base/guard.h"
#include "base/prompt.h"
#include "base/work_apart.h"
#include "database/store/db_users.h"
#include "records/sample_rows.h"
#include "settings/config_manager.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/kit/edit_conflict.h"
#include "ui/lists/table_fit.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/fields/record_text_edit.h"
#include "ui/widgets/layout/flow_layout.h"
#include "ui/widgets/layout/screen_room.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcCompanyInfoDialog, "company_info_dialog")

namespace {

constexpr int COLUMN_NAME = 0;
constexpr int COLUMN_DEFAULT = 3;

void warn(QWidget* parent, const QString& title, const QString& text)
{
    show_message(parent, title, text, {.icon = QStringLiteral("warning")});
}

// What a refused save of the list tells: while a restore waits to be settled the store takes no
// writes, and the user reads why and what to do instead of a bare failure.
QString not_saved_text(const ConfigManager& config, const QString& failed)
{
    const QString refusal = store_write_block(QFileInfo(config.config_dir()).absolutePath());
    return refusal.isEmpty() ? failed : failed + QLatin1Char('\n') + refusal;
}

const QString COMPANIES_TITLE = QStringLiteral("配置乙方公司");

// The fields of the form, for a save that meets a change made elsewhere meanwhile.
const EditConflict::Labels COMPANY_LABELS = {
    {QStringLiteral("name"), QStringLiteral("公司名称")},       {QStringLiteral("contact"), QStringLiteral("联系人")},
    {QStringLiteral("phone"), QStringLiteral("电话")},          {QStringLiteral("address"), QStringLiteral("地址")},
    {QStringLiteral("bank_name"), QStringLiteral("开户银行")},   {QStringLiteral("bank_account"), QStringLiteral("银行账号")},
    {QStringLiteral("tax_id"), QStringLiteral("税号")},         {QStringLiteral("seal_image"), QStringLiteral("印章")},
    {QStringLiteral("logo_path"), QStringLiteral("LOGO")},      {QStringLiteral("brand_color"), QStringLiteral("品牌色")}};

// The companies are in the store: read and written on a worker, waited for a moment, then behind
// a box, so that another program holding the database never freezes the window.
std::optional<QList<Company>> read_apart(QWidget* over, ConfigManager& config)
{
    std::optional<QList<Company>> companies;
    work_apart::wait_briefly(over, COMPANIES_TITLE, QStringLiteral("正在读取公司信息…"),
                             [&] { companies = config.read_companies(); });
    return companies;
}

bool save_apart(QWidget* over, ConfigManager& config, QList<Company>& companies)
{
    bool saved = false;
    work_apart::wait_briefly(over, COMPANIES_TITLE, QStringLiteral("正在保存公司信息…"),
                             [&] { saved = config.save_companies(companies); });
    return saved;
}

void inform(QWidget* parent, const QString& text)
{
    show_message(parent, QStringLiteral("成功"), text);
}

// What a seal entry of a picture not in its folder says after the file name.
const QString MISSING_PICTURE_MARK = QStringLiteral("（") + CompanyInfoDialog::MISSING_PICTURE + QStringLiteral("）");

QString default_taken_text(const QString& name)
{
    return QStringLiteral("「%1」已设为默认公司：单据、合同、报价单和对账单的抬头从此用它，不再用示例公司。").arg(name);
}

QLineEdit* form_edit(const QString& placeholder, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumHeight(30);
    return edit;
}

// The stored record with the id of `wanted`; nullptr when it is gone.
Company* find_by_id(QList<Company>& companies, const Company& wanted)
{
    if (!wanted.id)
        return nullptr;
    for (Company& c : companies)
        if (c.id == wanted.id)
            return &c;
    return nullptr;
}

// A frameless vertical scroller that asks for the width of what it holds, so the splitter never
// makes the form narrower than its rows.
class FormScroll : public QScrollArea {
public:
    FormScroll()
    {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        // The group's own background shows through.
        setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget, QScrollArea > QWidget > QWidget "
                                     "{ background: transparent; }"));
    }
    QSize minimumSizeHint() const override
    {
        const int inner = widget() ? widget()->minimumSizeHint().width() : 0;
        return {inner + verticalScrollBar()->sizeHint().width(), 200};
    }
    QSize sizeHint() const override
    {
        const QSize inner = widget() ? widget()->sizeHint() : QSize();
        return {inner.width() + verticalScrollBar()->sizeHint().width(), inner.height()};
    }
};

}  // namespace

CompanyInfoDialog::CompanyInfoDialog(ConfigManager& config_manager, QWidget* parent)
    : QDialog(parent), config_manager(config_manager)
{
    setWindowTitle(QStringLiteral("配置乙方公司"));
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    setup_ui();
    if (const QScreen* s = screen())
        size_for_screen(s->availableGeometry());
    update_seal_combo();
    load_companies();
}

QSize CompanyInfoDialog::opening_size(const QRect& available)
{
    // Room for the window's frame beside the dialog, and for its title bar above it: the
    // buttons at the bottom stay on a laptop's screen.
    const int width = std::max(MIN_WIDTH, std::min(OPEN_WIDTH, available.width() - 40));
    return {width, screen_room::within({width, MIN_HEIGHT}, available).height()};
}

void CompanyInfoDialog::size_for_screen(const QRect& available)
{
    // A 1366 x 768 laptop screen is shorter than the minimum: the window is never made taller
    // than the screen, or its bottom buttons would be out of reach.
    setMinimumHeight(screen_room::within({MIN_WIDTH, MIN_HEIGHT}, available).height());
    const QSize size = opening_size(available);
    resize(size);
    // Halves at the minimum width; of what a wider window adds the list takes three fifths.
    const int added = std::max(size.width() - MIN_WIDTH, 0);
    splitter->setSizes({450 + added * 3 / 5, 450 + added - added * 3 / 5});
}

bool CompanyInfoDialog::is_brand_color(const QString& value)
{
    if (value.size() != 7 || value.front() != u'#')
        return false;
    for (int i = 1; i < 7; ++i) {
        const char16_t c = value.at(i).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f')))
            return false;
    }
    return true;
}

void CompanyInfoDialog::_on_click(QPushButton* button, const char* where, void (CompanyInfoDialog::*op)())
{
    connect(button, &QPushButton::clicked, this, [this, where, op] { guarded(where, [&] { (this->*op)(); }); });
}

// ---- layout --------------------------------------------------------------------------------------

void CompanyInfoDialog::setup_ui()
{
    // Every widget is made in the widget it is laid out in: under the program's style sheet a
    // part built apart and then moved in is restyled whole at each move.
    auto* root = new QVBoxLayout(this);
    root->setSpacing(15);
    root->addWidget(typed_label(QStringLiteral("乙方公司信息管理"), "heading", this));
    root->addWidget(wrapped_label(
        QStringLiteral("在此管理乙方公司信息，可以添加、编辑、删除公司，并设置默认公司。双击表格可以直接编辑公司信息。"), "muted",
        this));

    splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setHandleWidth(6);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(_build_left_panel(splitter));
    splitter->addWidget(_build_right_panel(splitter));
    splitter->setSizes({450, 450});
    root->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    bottom->addStretch();
    cancel_button = typed_button(QStringLiteral("取消"), "secondary", 44, 120, this);
    ok_button = typed_button(QStringLiteral("确定"), "success", 44, 120, this);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok_button, &QPushButton::clicked, this, &QDialog::accept);
    // Enter in a field is "确定" (which stores a changed form), never the first button of the
    // list ("添加公司" would empty the form).
    ok_button->setDefault(true);
    bottom->addWidget(cancel_button);
    bottom->addWidget(ok_button);
    root->addLayout(bottom);
}

QWidget* CompanyInfoDialog::_build_left_panel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    auto* box = new QVBoxLayout(panel);
    box->setContentsMargins(0, 0, 10, 0);
    box->setSpacing(15);
    // The list takes the height the pasting box leaves, so more than a row or two show.
    box->addWidget(_build_company_list_group(panel), 1);
    box->addWidget(_build_text_import_group(panel));
    return panel;
}

QGroupBox* CompanyInfoDialog::_build_company_list_group(QWidget* parent)
{
    auto* group = new QGroupBox(QStringLiteral("乙方公司列表"), parent);
    auto* box = new QVBoxLayout(group);
    box->setSpacing(10);

    company_table = new QTableWidget(0, 4, group);
    // The default company's green mark stays on its selected row.
    company_table->setItemDelegate(new CellDelegate(company_table));
    company_table->setHorizontalHeaderLabels(
        {QStringLiteral("公司名称"), QStringLiteral("联系人"), QStringLiteral("电话"), QStringLiteral("默认")});
    company_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    company_table->setSelectionMode(QAbstractItemView::SingleSelection);
    company_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    company_table->setAlternatingRowColors(true);
    company_table->verticalHeader()->hide();   // row numbers would take the name column's room
    QHeaderView* header = company_table->horizontalHeader();
    // The name alone takes what the fixed columns leave: a stretched "默认" column would halve it.
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column : {1, 2, 3})
        header->setSectionResizeMode(column, QHeaderView::Fixed);
    company_table->setColumnWidth(1, 100);
    company_table->setColumnWidth(2, 120);
    company_table->setColumnWidth(3, 60);
    connect(company_table, &QTableWidget::itemDoubleClicked, this,
            [this] { guarded("CompanyInfoDialog::edit_company", [&] { edit_company(); }); });
    keep_min_rows(company_table, LIST_MIN_ROWS);
    box->addWidget(company_table, 1);

    // One row where the group is wide enough, else as many rows as needed: the list keeps the
    // height the buttons would take on a laptop's screen.
    auto* button_box = keep_height_for_width(new QWidget(group));
    auto* buttons = new FlowLayout(button_box, 0, 10, 10);
    add_button = typed_button(QStringLiteral("添加公司"), "primary", 0, 0, button_box);
    // Drawn in the primary button's text colour: in the primary colour it vanishes on the button.
    add_button->setIcon(make_icon(QStringLiteral("plus"), 18, theme_color(QStringLiteral("btn_primary_text"))));
    edit_button = typed_button(QStringLiteral("编辑公司"), "info", 0, 0, button_box);
    edit_button->setIcon(make_icon(QStringLiteral("pencil"), 18));
    delete_button = typed_button(QStringLiteral("删除公司"), "danger-ghost", 0, 0, button_box);
    delete_button->setIcon(make_icon(QStringLiteral("trash"), 18, theme_color(QStringLiteral("danger"))));
    default_button = typed_button(QStringLiteral("设为默认"), "secondary", 0, 0, button_box);
    default_button->setIcon(make_icon(QStringLiteral("star"), 18));
    _on_click(add_button, "CompanyInfoDialog::add_company", &CompanyInfoDialog::add_company);
    _on_click(edit_button, "CompanyInfoDialog::edit_company", &CompanyInfoDialog::edit_company);
    _on_click(delete_button, "CompanyInfoDialog::delete_company", &CompanyInfoDialog::delete_company);
    _on_click(default_button, "CompanyInfoDialog::set_default_company", &CompanyInfoDialog::set_default_company);
    for (QPushButton* b : {add_button, edit_button, delete_button, default_button})
        buttons->addWidget(b);
    box->addWidget(button_box);
    return group;
}

QGroupBox* CompanyInfoDialog::_build_text_import_group(QWidget* parent)
{
    auto* group = new QGroupBox(QStringLiteral("从文本解析添加新公司"), parent);
    auto* box = new QVBoxLayout(group);
    box->setSpacing(10);
    box->addWidget(wrapped_label(QStringList{
                                     QStringLiteral("提示：粘贴包含公司信息的文本，如开票信息、名片等。系统支持多种格式，包括："),
                                     QStringLiteral("1. 带有明确标签的文本，如\"公司名称：XXX公司\""),
                                     QStringLiteral("2. 包含税号、银行账号、电话号码等特征信息的文本"),
                                     QStringLiteral("3. 带有地址特征（省/市/区/路）的文本"),
                                 }.join(u'\n'),
                                 "muted", group));
    text_import = new QTextEdit(group);
    text_import->setAcceptRichText(false);
    text_import->setPlaceholderText(QStringLiteral("粘贴包含公司信息的文本，系统将自动解析..."));
    // Three lines at the least (a pasted card scrolls): on a laptop's screen the list keeps
    // its rows.
    text_import->setMinimumHeight(text_import->fontMetrics().lineSpacing() * 3 + 24);
    text_import->setMaximumHeight(180);   // the rest of the height goes to the company list
    box->addWidget(text_import);
    parse_button = typed_button(QStringLiteral("解析并添加"), "info", 36, 0, group);
    _on_click(parse_button, "CompanyInfoDialog::parse_text", &CompanyInfoDialog::parse_text);
    box->addWidget(parse_button);
    return group;
}

QWidget* CompanyInfoDialog::_build_right_panel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    auto* box = new QVBoxLayout(panel);
    box->setContentsMargins(10, 0, 0, 0);
    box->setSpacing(15);
    box->addWidget(_build_company_form_group(panel));
    return panel;
}

QGroupBox* CompanyInfoDialog::_build_company_form_group(QWidget* parent)
{
    auto* group = new QGroupBox(QStringLiteral("公司信息编辑"), parent);
    auto* box = new QVBoxLayout(group);
    box->setSpacing(10);
    box->addWidget(wrapped_label(QStringLiteral("在此编辑公司信息，点击\"保存当前公司\"按钮保存更改。"), "muted", group));
    // On a screen too short for all rows (a 768-pixel laptop) the rows scroll instead of being
    // squeezed over each other; the save buttons below them stay in view.
    auto* fields = new QWidget;
    _build_company_fields(fields);
    auto* scroll = new FormScroll;
    scroll->setWidget(fields);
    box->addWidget(scroll, 1);
    save_button = typed_button(QStringLiteral("保存当前公司"), "success", 40, 0, group);
    _on_click(save_button, "CompanyInfoDialog::save_company", &CompanyInfoDialog::save_company);
    box->addWidget(save_button);
    clear_button = new QPushButton(QStringLiteral("清空表单"), group);
    clear_button->setMinimumHeight(36);
    _on_click(clear_button, "CompanyInfoDialog::clear_form", &CompanyInfoDialog::clear_form);
    box->addWidget(clear_button);
    return group;
}

void CompanyInfoDialog::_build_company_fields(QWidget* fields)
{
    auto* form = new QFormLayout(fields);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    company_name = form_edit(QStringLiteral("请输入公司名称（必填）"), fields);
    keep_hidden_out(company_name);
    contact_person = form_edit(QStringLiteral("请输入联系人姓名"), fields);
    phone = form_edit(QStringLiteral("请输入联系电话"), fields);
    address = form_edit(QStringLiteral("请输入公司地址"), fields);
    bank_name = form_edit(QStringLiteral("请输入开户银行名称"), fields);
    bank_account = form_edit(QStringLiteral("请输入银行账号"), fields);
    tax_id = form_edit(QStringLiteral("请输入税号"), fields);
    form->addRow(QStringLiteral("公司名称:"), company_name);
    form->addRow(QStringLiteral("联系人:"), contact_person);
    form->addRow(QStringLiteral("电话:"), phone);
    form->addRow(QStringLiteral("地址:"), address);
    form->addRow(QStringLiteral("开户银行:"), bank_name);
    form->addRow(QStringLiteral("银行账号:"), bank_account);
    form->addRow(QStringLiteral("税号:"), tax_id);
    form->addRow(QStringLiteral("印章:"), _build_seal_block(fields));
    form->addRow(QStringLiteral("公司 LOGO:"), _build_logo_row(fields));
    form->addRow(QStringLiteral("品牌色:"), _build_brand_color_row(fields));
}

QWidget* CompanyInfoDialog::_build_seal_block(QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* box = new QVBoxLayout(block);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(2);
    seal_layout = new QHBoxLayout;
    seal_combo = new QComboBox(block);
    seal_combo->setMinimumHeight(30);
    seal_combo->setMinimumWidth(150);
    // Long seal file names must not widen the window.
    seal_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    seal_combo->setMinimumContentsLength(12);
    seal_preview = typed_label(QString(), "preview", block);
    seal_preview->setFixedSize(60, 60);
    seal_preview->setAlignment(Qt::AlignCenter);
    seal_upload_btn = new QPushButton(QStringLiteral("上传印章"), block);
    seal_upload_btn->setMinimumHeight(30);
    seal_upload_btn->setToolTip(QStringLiteral("上传 PNG 透明印章，自动规整为 300×300"));
    _on_click(seal_upload_btn, "CompanyInfoDialog::upload_seal", &CompanyInfoDialog::upload_seal);
    seal_layout->addWidget(seal_combo);
    seal_layout->addWidget(seal_preview);
    seal_layout->addWidget(seal_upload_btn);
    box->addLayout(seal_layout);
    box->addWidget(typed_label(QStringLiteral("白底图可自动去底 · 300×300 · 文件大小不限"), "muted", block));
    return block;
}

// ---- the list and the form -----------------------------------------------------------------------

std::optional<QList<Company>> CompanyInfoDialog::_read_list()
{
    std::optional<QList<Company>> companies = read_apart(this, config_manager);
    if (!companies)
        warn(this, QStringLiteral("错误"), QStringLiteral("公司信息读取失败，本次没有做任何修改，请稍后重试。"));
    return companies;
}

void CompanyInfoDialog::_warn_gone(const QString& name)
{
    show_message(this, QStringLiteral("警告"), QStringLiteral("公司「") + name + QStringLiteral("」已不在公司列表中（可能已被删除）。"),
                 {.icon = QStringLiteral("warning")});
}

void CompanyInfoDialog::load_companies()
{
    company_table->setRowCount(0);
    const std::optional<QList<Company>> companies = read_apart(this, config_manager);
    if (!companies)
        warn(this, QStringLiteral("错误"), QStringLiteral("公司信息读取失败，列表暂时无法显示，请稍后重试。"));
    for (const Company& company : companies.value_or(QList<Company>{})) {
        const int row = company_table->rowCount();
        company_table->insertRow(row);
        auto* name = new QTableWidgetItem(company.name);
        name->setData(Qt::UserRole, QVariant::fromValue(company));
        company_table->setItem(row, COLUMN_NAME, name);
        company_table->setItem(row, 1, new QTableWidgetItem(company.contact));
        company_table->setItem(row, 2, new QTableWidgetItem(company.phone));
        auto* flag = new QTableWidgetItem(company.is_default ? QStringLiteral("✓") : QString());
        flag->setTextAlignment(Qt::AlignCenter);
        if (company.is_default) {
            flag->setForeground(QColor(theme_color(QStringLiteral("success"))));
            QFont bold = company_table->font();
            bold.setBold(true);
            flag->setFont(bold);
        }
        company_table->setItem(row, COLUMN_DEFAULT, flag);
    }
    clear_form();
}

void CompanyInfoDialog::clear_form()
{
    for (QLineEdit* edit : {company_name, contact_person, phone, address, bank_name, bank_account, tax_id})
        edit->clear();
    text_import->clear();
    seal_combo->setCurrentIndex(0);
    logo_edit->clear();
    update_logo_preview();
    _set_brand_color(QString());
    current_company.reset();
    _opened_form.clear();
    update_seal_preview();
    _mark_form_shown();
}

std::optional<Company> CompanyInfoDialog::_selected_record(bool& has_row)
{
    const QList<QTableWidgetItem*> selected = company_table->selectedItems();
    has_row = !selected.isEmpty();
    if (!has_row) {
        warn(this, QStringLiteral("警告"), QStringLiteral("请先选择一个公司！"));
        return std::nullopt;
    }
    const QTableWidgetItem* name = company_table->item(selected.first()->row(), COLUMN_NAME);
    if (!name || !name->data(Qt::UserRole).canConvert<Company>())
        return std::nullopt;
    return name->data(Qt::UserRole).value<Company>();
}

void CompanyInfoDialog::add_company()
{
    if (_may_replace_form())
        clear_form();
}

bool CompanyInfoDialog::_select_company(const std::optional<qint64>& id)
{
    for (int row = 0; id && row < company_table->rowCount(); ++row) {
        const QTableWidgetItem* name = company_table->item(row, COLUMN_NAME);
        if (name && name->data(Qt::UserRole).canConvert<Company>() && name->data(Qt::UserRole).value<Company>().id == id) {
            company_table->selectRow(row);
            return true;
        }
    }
    return false;
}

void CompanyInfoDialog::edit_company()
{
    bool has_row = false;
    std::optional<Company> record = _selected_record(has_row);
    if (!has_row)
        return;
    if (record && form_edited()) {
        // Another company (or this one afresh) would take the form: what was typed is stored or
        // left only as the user says. A save read the list again, so the company is taken as
        // stored now.
        const QString name = record->name;
        const std::optional<qint64> id = record->id;
        if (!_may_replace_form())
            return;
        if (!_select_company(id)) {
            _warn_gone(name);
            return;
        }
        record = _selected_record(has_row);
    }
    current_company = record;
    if (!record)
        return;
    _show_company(*record);
}

void CompanyInfoDialog::_show_company(const Company& record)
{
    company_name->setText(record.name);
    contact_person->setText(record.contact);
    phone->setText(record.phone);
    address->setText(record.address);
    bank_name->setText(record.bank_name);
    bank_account->setText(record.bank_account);
    tax_id->setText(record.tax_id);
    int seal = record.seal_image.isEmpty() ? 0 : seal_combo->findData(record.seal_image);
    if (seal < 0) {
        // The picture is not in the seals folder (it may come back with a restore or a copied
        // folder): the company keeps its seal, and the form says the picture is missing.
        seal_combo->addItem(record.seal_image + MISSING_PICTURE_MARK, record.seal_image);
        seal = seal_combo->count() - 1;
    }
    seal_combo->setCurrentIndex(seal);
    logo_edit->setText(record.logo_path);
    update_logo_preview();
    _set_brand_color(record.brand_color);
    _mark_form_shown();
    // A save writes what differs from the record shown, and nothing else.
    _opened_form = record.to_dict();
}

Company CompanyInfoDialog::_collect_form() const
{
    Company c;
    c.name = clean_record_text(company_name->text());
    c.contact = contact_person->text();
    c.phone = phone->text();
    c.address = address->text();
    c.bank_name = bank_name->text();
    c.bank_account = bank_account->text();
    // An id typed in full width (a Chinese input method's default) is the same id.
    c.tax_id = half_width(tax_id->text());
    c.seal_image = seal_combo->currentData().toString();
    c.logo_path = logo_edit->text().trimmed();
    c.brand_color = _brand_color;
    return c;
}

void CompanyInfoDialog::save_company()
{
    if (!_name_given(company_name->text()))
        return;
    Company values = _collect_form();
    bool took_default = false;
    std::optional<QList<Company>> companies;
    if (current_company) {
        const QSet<QString> fields = EditConflict::changed_keys(_opened_form, values.to_dict(), COMPANY_LABELS);
        // The list is read again after each question, so what was stored while it was open (a
        // restore, another program's change to this company or any other) is kept or asked
        // about in turn, never written over with a list read before it. `agreed`: the company
        // as stored when the user chose to keep the changes typed here.
        std::optional<Company> agreed;
        Company* stored = nullptr;
        for (;;) {
            companies = _read_list();
            if (!companies)
                return;
            stored = find_by_id(*companies, *current_company);
            if (!stored) {
                // Saving the list unchanged would drop the edits and still say "saved"; the form
                // is kept and becomes a new company, so a second save adds it.
                const QString name = current_company->name;
                current_company.reset();
                show_message(this, QStringLiteral("警告"),
                             QStringLiteral("公司「") + name + QStringLiteral("」已不在公司列表中（可能已被删除），修改没有保存。"),
                             {.informative = QStringLiteral("表单内容已保留；再次点击\"保存当前公司\"会把它作为新公司添加。"),
                              .icon = QStringLiteral("warning")});
                return;
            }
            // Only the fields the user changed, over the company as stored now; a company changed
            // elsewhere since the form was filled is asked about first, and again when it changed
            // once more while the question was open (unless back to what the form was filled with).
            const auto unchanged_from = [&](const Company& seen) {
                return EditConflict::changed_keys(seen.to_dict(), stored->to_dict(), COMPANY_LABELS).isEmpty();
            };
            if (unchanged_from(*current_company) || (agreed && unchanged_from(*agreed)))
                break;
            switch (EditConflict::ask(this, QStringLiteral("公司"), current_company->name,
                                      EditConflict::differences(current_company->to_dict(), stored->to_dict(), COMPANY_LABELS),
                                      EditConflict::labels_of(fields, COMPANY_LABELS))) {
            case EditConflict::Choice::KeepMine:
                agreed = *stored;
                continue;
            case EditConflict::Choice::StartAgain:
                current_company = *stored;
                _show_company(*stored);
                return;
            case EditConflict::Choice::Back:
                return;
            }
        }
        QVariantMap merged = stored->to_dict();
        const QVariantMap typed = values.to_dict();
        for (const QString& key : fields)
            merged.insert(key, typed.value(key));
        Company written = Company::from_dict(merged);
        written.id = stored->id;
        *stored = written;
    } else {
        companies = _read_list();
        if (!companies)
            return;
        took_default = _take_default_from_sample(*companies, values);
        companies->append(values);
    }
    if (!save_apart(this, config_manager, *companies)) {
        warn(this, QStringLiteral("错误"), not_saved_text(config_manager, QStringLiteral("保存公司信息失败！")));
        return;
    }
    load_companies();
    clear_form();
    show_message(this, QStringLiteral("成功"), QStringLiteral("公司信息保存成功！"),
                 {.informative = took_default ? default_taken_text(values.name) : QString()});
}

void CompanyInfoDialog::delete_company()
{
    bool has_row = false;
    const std::optional<Company> record = _selected_record(has_row);
    if (!record)
        return;
    // Changes typed for another company are asked about first: the list is read again after.
    const bool form_about_it = current_company && current_company->id == record->id;
    if (!form_about_it && !_may_replace_form())
        return;
    if (!confirm(this, QStringLiteral("删除公司"), QStringLiteral("确定要删除公司「") + record->name + QStringLiteral("」吗？"),
                 {.informative = QStringLiteral("公司资料会被移除，印章和 LOGO 图片仍留在数据文件夹中；已生成的报价单、合同、单据文件不受影响。")}))
        return;
    std::optional<QList<Company>> companies = _read_list();
    if (!companies)
        return;
    const Company* now = find_by_id(*companies, *record);
    if (!now) {
        _warn_gone(record->name);
        load_companies();
        return;
    }
    // Ids come again after a restore: one made while the question was open may have put another
    // company under the id the question named.
    if (now->name != record->name) {
        qCInfo(lcCompanyInfoDialog) << "company not deleted: another one is stored under its id now";
        show_message(this, QStringLiteral("公司已变化"),
                     QStringLiteral("公司「%1」在确认删除后已有变动，没有删除，请核对后再操作。").arg(record->name),
                     {.icon = QStringLiteral("warning")});
        load_companies();
        return;
    }
    const bool was_default = now->is_default;
    companies->removeIf([&](const Company& c) { return c.id == record->id; });
    if (was_default && !companies->isEmpty())
        companies->first().is_default = true;
    if (!save_apart(this, config_manager, *companies)) {
        warn(this, QStringLiteral("错误"), not_saved_text(config_manager, QStringLiteral("删除公司失败！")));
        return;
    }
    load_companies();
    clear_form();
    inform(this, QStringLiteral("公司已删除！"));
}

void CompanyInfoDialog::set_default_company()
{
    bool has_row = false;
    const std::optional<Company> record = _selected_record(has_row);
    if (!record)
        return;
    // The reload after the change empties the form: typed changes are asked about first.
    if (!_may_replace_form())
        return;
    std::optional<QList<Company>> companies = _read_list();
    if (!companies)
        return;
    if (!find_by_id(*companies, *record)) {
        // Storing the list now would leave no company default.
        _warn_gone(record->name);
        load_companies();
        return;
    }
    for (Company& c : *companies)
        c.is_default = c.id == record->id;
    if (!save_apart(this, config_manager, *companies)) {
        warn(this, QStringLiteral("错误"), not_saved_text(config_manager, QStringLiteral("设置默认公司失败！")));
        return;
    }
    load_companies();
    inform(this, QStringLiteral("已将 '") + record->name + QStringLiteral("' 设置为默认公司！"));
}

void CompanyInfoDialog::parse_text()
{
    const QString text = text_import->toPlainText();
    if (text.isEmpty()) {
        warn(this, QStringLiteral("警告"), QStringLiteral("请输入要解析的文本！"));
        return;
    }
    const std::optional<QVariantMap> parsed = config_manager.parse_company_info(text);
    if (!parsed) {
        warn(this, QStringLiteral("警告"), QStringLiteral("无法从文本中解析出公司信息！"));
        return;
    }
    const auto field = [&](const char* key) { return parsed->value(QLatin1String(key)).toString(); };
    const QString name = clean_record_text(field("name"));
    if (!_name_given(name, QStringLiteral("粘贴的文本里没有找到公司名称：在文本里加一行「公司名称：……」再解析，"
                                          "或在右侧表单里填写后点「保存当前公司」。")))
        return;
    // The reload after adding empties the form: typed changes are asked about before the list
    // is read.
    if (!_may_replace_form())
        return;
    std::optional<QList<Company>> companies = _read_list();
    if (!companies)
        return;
    // Pasted text carries no id: a stored company of the same name is the one it describes.
    const auto named = [&name](QList<Company>& list) -> Company* {
        for (Company& c : list)
            if (clean_record_text(c.name) == name)
                return &c;
        return nullptr;
    };
    Company* stored = named(*companies);
    QString done;
    bool took_default = false;
    if (stored) {
        if (!confirm(this, QStringLiteral("公司已存在"),
                     QStringLiteral("公司「") + name + QStringLiteral("」已存在，是否用导入的内容更新？"),
                     {.ok_text = QStringLiteral("更新"), .icon = QStringLiteral("question")}))
            return;
        // Read again after the question: what was stored while it was open (a restore, another
        // program's change) is kept, and the pasted fields go over the company as stored now.
        companies = _read_list();
        if (!companies)
            return;
        stored = named(*companies);
        if (!stored) {
            // The list shows the store; the text stays, to be added as a new company.
            _warn_gone(name);
            load_companies();
            text_import->setPlainText(text);
            return;
        }
        const std::pair<const char*, QString Company::*> fields[] = {
            {"contact", &Company::contact},     {"phone", &Company::phone},
            {"address", &Company::address},     {"bank_name", &Company::bank_name},
            {"bank_account", &Company::bank_account}, {"tax_id", &Company::tax_id},
        };
        for (const auto& [key, member] : fields)
            if (!field(key).isEmpty())
                (*stored).*member = member == &Company::tax_id ? half_width(field(key)) : field(key);
        done = QStringLiteral("公司信息已成功更新！");
    } else {
        Company added;
        added.name = name;
        added.contact = field("contact");
        added.phone = field("phone");
        added.address = field("address");
        added.bank_name = field("bank_name");
        added.bank_account = field("bank_account");
        added.tax_id = half_width(field("tax_id"));
        added.is_default = companies->isEmpty();
        took_default = _take_default_from_sample(*companies, added);
        companies->append(added);
        done = QStringLiteral("公司信息已成功添加！");
    }
    if (!save_apart(this, config_manager, *companies)) {
        warn(this, QStringLiteral("错误"), not_saved_text(config_manager, QStringLiteral("保存公司信息失败！")));
        return;
    }
    load_companies();
    text_import->clear();
    show_message(this, QStringLiteral("成功"), done, {.informative = took_default ? default_taken_text(name) : QString()});
}

bool CompanyInfoDialog::_name_given(const QString& name, const QString& informative)
{
    // The name as documents print it: blanks or invisible characters alone are no name.
    if (!clean_record_text(name).isEmpty())
        return true;
    show_message(this, QStringLiteral("警告"), QStringLiteral("公司名称不能为空！"),
                 {.informative = informative, .icon = QStringLiteral("warning")});
    return false;
}

bool CompanyInfoDialog::_take_default_from_sample(QList<Company>& companies, Company& added)
{
    const bool only_sample = !companies.isEmpty()
                             && std::all_of(companies.cbegin(), companies.cend(),
                                            [](const Company& c) { return sample_rows::is_untouched(c); });
    if (!only_sample)
        return false;
    for (Company& c : companies)
        c.is_default = false;
    added.is_default = true;
    return true;
}

// ---- closing -------------------------------------------------------------------------------------

QStringList CompanyInfoDialog::_form_state() const
{
    QStringList state;
    for (const QLineEdit* edit : {company_name, contact_person, phone, address, bank_name, bank_account, tax_id, logo_edit})
        state << edit->text();
    state << seal_combo->currentData().toString() << _brand_color;
    return state;
}

void CompanyInfoDialog::_mark_form_shown() { _shown_form = _form_state(); }

bool CompanyInfoDialog::form_edited() const { return _form_state() != _shown_form; }

bool CompanyInfoDialog::text_pending() const { return !strip_ws(text_import->toPlainText()).isEmpty(); }

bool CompanyInfoDialog::_save_form()
{
    save_company();
    // A stored form is emptied; one that was refused or not stored keeps what was typed.
    return !form_edited();
}

bool CompanyInfoDialog::_may_replace_form()
{
    if (!form_edited())
        return true;
    const QString what = current_company ? QStringLiteral("公司「%1」的修改还没有保存。").arg(current_company->name)
                                         : QStringLiteral("表单里填的新公司还没有保存。");
    const int choice = prompt().choose(this, Prompt::Icon::Warning, COMPANIES_TITLE, what + QStringLiteral("要保存吗？"),
                                       {QStringLiteral("保存"), QStringLiteral("不保存"), QStringLiteral("返回")}, 0, 2);
    if (choice == 2)
        return false;
    return choice == 1 || _save_form();
}

bool CompanyInfoDialog::_may_close(bool ok)
{
    if (ok ? form_edited() && !_save_form() : !_may_replace_form())
        return false;
    if (text_pending()) {
        const int choice = prompt().choose(this, Prompt::Icon::Warning, COMPANIES_TITLE,
                                           QStringLiteral("粘贴的公司文本还没有解析添加，要现在添加吗？"),
                                           {QStringLiteral("解析并添加"), QStringLiteral("不添加"), QStringLiteral("返回")}, 0, 2);
        if (choice == 2)
            return false;
        if (choice == 0) {
            parse_text();
            // Added, the box is emptied; a refusal keeps the text and the dialog open.
            if (text_pending())
                return false;
        }
    }
    return true;
}

void CompanyInfoDialog::accept()
{
    bool close = false;
    guarded("CompanyInfoDialog::accept", [&] { close = _may_close(true); });
    if (close)
        QDialog::accept();
}

void CompanyInfoDialog::reject()
{
    bool close = false;
    guarded("CompanyInfoDialog::reject", [&] { close = _may_close(false); });
    if (close)
        QDialog::reject();
}
