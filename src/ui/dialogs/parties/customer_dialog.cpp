/*
 * Lets a customer record be typed in or filled from pasted text. The constructor copies the
 * record, builds the fields and only then shows the record in them. Parsed text goes key by key
 * through input_for into the same fields, so pasted and typed data are read back in one way by
 * get_customer_data. hand_over emits that result as a signal, and storing it is left to the
 * receiver.
 */
#include "ui/dialogs/parties/customer_dialog.h"
#include "ui/kit/form_guard.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/guard.h"
#include "text/text_parser.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/widgets/fields/limited_line_edit.h"
#include "ui/widgets/fields/region_fields.h"

namespace {

// The customer form's own wording and error text, handed to the shared party form. validate_entry
// is a name given as text, so renaming the method does not change it.
PartyFormTraits form_traits()
{
    // The party form's limits, as typed or parsed.
    return {.name_placeholder = QStringLiteral("请输入公司名称（必填）"),
            .address_placeholder = QStringLiteral("如 浙江省杭州市西湖区文三路100号"),
            .validate_entry = "CustomerDialog::validate_input",
            .failure_prefix = QStringLiteral("保存客户信息时发生错误："),
            .failure_text = [](const std::exception& e) { return user_error_text(e); }};
}

}  // namespace

// The record is copied, so the caller's pointer is not needed after construction. setup_ui must
// run before show_party, which writes into the fields it creates.
CustomerDialog::CustomerDialog(const Customer* customer, QWidget* parent) : PartyForm(form_traits(), parent)
{
    if (customer)
        _customer = *customer;
    setup_ui();
    if (_customer)
        show_party(*_customer);
}

void CustomerDialog::setup_ui()
{
    setWindowTitle(QStringLiteral("客户信息"));
    setMinimumWidth(400);
    auto* layout = new QVBoxLayout;

    auto* paste = new QVBoxLayout;
    paste->addWidget(new QLabel(QStringLiteral("粘贴文本进行解析：")));
    parse_text = new QPlainTextEdit;
    parse_text->setPlaceholderText(QStringLiteral("在此粘贴包含客户信息的文本，系统将自动解析相关字段"));
    parse_text->setMaximumHeight(100);
    paste->addWidget(parse_text);
    parse_button = new QPushButton(QStringLiteral("解析文本"));
    parse_button->setProperty("type", QStringLiteral("info"));
    connect(parse_button, &QPushButton::clicked, this,
            [this] { guarded("CustomerDialog::parse_text_content", [this] { parse_text_content(); }); });
    paste->addWidget(parse_button);
    layout->addLayout(paste);

    // Must come before the rows below, which place the created inputs in the layout.
    create_fields();
    // One column of fields behind right-aligned labels, as the supplier form has them: every
    // field starts at the same place, whatever the length of its label.
    auto* form = new QFormLayout;
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    form->addRow(QStringLiteral("公司名称："), name_input);
    form->addRow(QStringLiteral("联系人："), contact_input);
    form->addRow(QStringLiteral("电话："), phone_input);
    form->addRow(QStringLiteral("地址："), address_input);
    form->addRow(QStringLiteral("地区："), region_fields);
    form->addRow(QStringLiteral("开户银行："), bank_name_input);
    form->addRow(QStringLiteral("银行账号："), bank_account_input);
    form->addRow(QStringLiteral("税号："), tax_id_input);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    save_button = new QPushButton(QStringLiteral("保存"));
    save_button->setProperty("type", QStringLiteral("success"));
    connect(save_button, &QPushButton::clicked, this, [this] { guarded("CustomerDialog::accept", [this] { accept(); }); });
    buttons->addWidget(save_button);
    cancel_button = new QPushButton(QStringLiteral("取消"));
    cancel_button->setProperty("type", QStringLiteral("secondary"));
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);

    setLayout(layout);
    validate_input();
    // Comes after both buttons have been created, since it is given their pointers.
    form_guard::watch(this, save_button, cancel_button);
}

// The keys are those of the parser's result. The region is not among them, as it is no single line
// edit; an unknown key gives null, which callers must check.
QLineEdit* CustomerDialog::input_for(const QString& key) const
{
    const QList<std::pair<QString, QLineEdit*>> inputs = {
        {QStringLiteral("name"), name_input},           {QStringLiteral("contact"), contact_input},
        {QStringLiteral("phone"), phone_input},         {QStringLiteral("address"), address_input},
        {QStringLiteral("bank_name"), bank_name_input}, {QStringLiteral("bank_account"), bank_account_input},
        {QStringLiteral("tax_id"), tax_id_input},
    };
    for (const auto& [k, edit] : inputs)
        if (k == key)
            return edit;
    return nullptr;
}

Customer CustomerDialog::get_customer_data() { return read_party<Customer>(); }

// The record is built afresh from the fields and carries no id, even when editing. A receiver that
// updates an existing customer has to know which one it opened the form with.
void CustomerDialog::hand_over() { emit customer_saved(get_customer_data()); }

// Both warnings return before anything is written, so a failed attempt leaves the form and the
// pasted text as they were.
void CustomerDialog::parse_text_content()
{
    const QString text = parse_text->toPlainText();
    // Only truly empty text stops here; text made of blanks goes on to the parser.
    if (text.isEmpty()) {
        show_message(this, QStringLiteral("警告"), QStringLiteral("请先粘贴需要解析的文本内容"),
                     {.icon = QStringLiteral("warning")});
        return;
    }
    const std::optional<QVariantMap> info = TextParser::parse_customer_info(text);
    if (!info || info->isEmpty()) {
        show_message(this, QStringLiteral("警告"), QStringLiteral("未能从文本中解析出有效的客户信息"),
                     {.icon = QStringLiteral("warning")});
        return;
    }
    // With only a phone number found, the other keys yield empty strings and are skipped, so a
    // name already typed stays while the phone is replaced.
    for (const QString& key : TextParser::field_keys()) {
        QLineEdit* edit = input_for(key);
        // Pasted text is set, not typed: the name loses its hidden characters here.
        const QString value = edit == name_input ? clean_record_text(info->value(key).toString())
                                                 : info->value(key).toString();
        // An empty value covers a key the parser did not find as well as a name with nothing left
        // after cleaning. The null test must stay ahead of show_limited, for a key that has no
        // line edit.
        if (value.isEmpty() || !edit)
            continue;
        show_limited(edit, value);
        // Setting the text is not leaving the field: apply the new address to the region here.
        if (edit == address_input)
            region_fields->apply_from_address(false);
    }
    // Run once after the loop, so that the check sees all new values together and not a
    // half-filled form.
    validate_input();
    // Emptied only now that the values are in the fields; until then the pasted text is still
    // there for another try.
    parse_text->clear();
    show_message(this, QStringLiteral("成功"), QStringLiteral("文本解析完成，请检查解析结果并补充完善"));
}
