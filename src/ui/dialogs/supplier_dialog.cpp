/*
 * Turns a supplier record into an editable form and the form back into a record. The constructor
 * copies the record it is given, builds the widgets, fills them and sets the save button's state;
 * from then on the copy in _supplier decides whether this is an edit or a new entry. Saving runs
 * from the button through accept() to get_supplier_data(), and the result goes out with the
 * supplier_saved signal. Cancelling emits nothing.
 */
#include "ui/dialogs/supplier_dialog.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/bill_service.h"
#include "ui/confirm.h"
#include "ui/widgets/limited_line_edit.h"
#include "ui/widgets/record_text_edit.h"
#include "ui/widgets/region_fields.h"
#include "ui/widgets/typed_widgets.h"
#include "utils/errors.h"
#include "utils/guard.h"
#include "utils/text/text_util.h"

Q_LOGGING_CATEGORY(lcSupplierDialog, "supplier_dialog")

namespace {
constexpr int FIELD_MIN_HEIGHT = 30;
}  // namespace

// The order matters: _build_ui() reads _supplier to choose its heading, and _load_data() and
// _validate() dereference widgets that _build_ui() creates. The last call is needed for a new
// entry, where no text is loaded and so no textChanged arrives: the save button would keep the
// state it was built with over an empty name.
SupplierDialog::SupplierDialog(const Supplier* supplier, QWidget* parent) : QDialog(parent)
{
    if (supplier)
        _supplier = *supplier;
    setWindowTitle(QStringLiteral("供应商信息"));
    setMinimumWidth(460);
    _build_ui();
    _load_data();
    _validate();
}

void SupplierDialog::_build_ui()
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(14);
    layout->addWidget(typed_label(_supplier ? QStringLiteral("供应商信息") : QStringLiteral("新增供应商"), "heading"));

    auto* group = new QGroupBox(QStringLiteral("基本信息"));
    auto* form = new QFormLayout(group);
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    const auto line_edit = [](int limit, const QString& placeholder = QString()) {
        QLineEdit* edit = limited_line_edit(limit);
        edit->setMinimumHeight(FIELD_MIN_HEIGHT);
        if (!placeholder.isEmpty())
            edit->setPlaceholderText(placeholder);
        return edit;
    };
    name_input = line_edit(NAME_LIMIT, QStringLiteral("供货商名称（必填）"));
    keep_hidden_out(name_input);
    contact_input = line_edit(CONTACT_LIMIT);
    phone_input = line_edit(PHONE_LIMIT);
    address_input = line_edit(ADDRESS_LIMIT, QStringLiteral("如 广东省佛山市南海区大沥镇广佛路88号"));
    bank_name_input = line_edit(BANK_NAME_LIMIT);
    bank_account_input = line_edit(BANK_ACCOUNT_LIMIT);
    tax_id_input = line_edit(TAX_ID_LIMIT);
    remark_input = new QPlainTextEdit;
    remark_input->setMaximumHeight(REMARK_MAX_HEIGHT);
    remark_input->setPlaceholderText(QStringLiteral("账期、结算方式等（只有自己看得到）"));

    // textChanged, unlike textEdited, also fires when code sets the text, so the save button
    // follows a loaded name as well as a typed one.
    connect(name_input, &QLineEdit::textChanged, this,
            [this] { guarded("SupplierDialog::_validate", [this] { _validate(); }); });

    // Compact first (combos at 26), then as high as the line edits, then bound to the address.
    region_fields = new RegionFields;
    region_fields->set_compact();
    region_fields->set_field_height(address_input->sizeHint().height());
    region_fields->bind_address(address_input);

    form->addRow(QStringLiteral("供应商名称:"), name_input);
    form->addRow(QStringLiteral("联系人:"), contact_input);
    form->addRow(QStringLiteral("电话:"), phone_input);
    form->addRow(QStringLiteral("地址:"), address_input);
    form->addRow(QStringLiteral("地区:"), region_fields);
    form->addRow(QStringLiteral("开户银行:"), bank_name_input);
    form->addRow(QStringLiteral("银行账号:"), bank_account_input);
    form->addRow(QStringLiteral("税号:"), tax_id_input);
    form->addRow(QStringLiteral("备注:"), remark_input);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    save_button = typed_button(QStringLiteral("保存"), "success", 36, 100);
    connect(save_button, &QPushButton::clicked, this, [this] { guarded("SupplierDialog::accept", [this] { accept(); }); });
    buttons->addWidget(save_button);
    cancel_button = typed_button(QStringLiteral("取消"), "secondary", 36, 100);
    connect(cancel_button, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_button);
    layout->addLayout(buttons);
    // Installing the layout makes the dialog the parent of the group box and buttons created above
    // without one, so the dialog deletes them.
    setLayout(layout);
}

void SupplierDialog::_load_data()
{
    if (!_supplier)
        return;
    const Supplier& s = *_supplier;
    show_stored(name_input, s.name);
    show_stored(contact_input, s.contact);
    show_stored(phone_input, s.phone);
    show_stored(address_input, s.address);
    show_stored(bank_name_input, s.bank_name);
    show_stored(bank_account_input, s.bank_account);
    show_stored(tax_id_input, s.tax_id);
    remark_input->setPlainText(s.remark);
    // After the address: the pair takes the address shown now as already applied, so saving
    // without touching the address keeps the stored province and city.
    region_fields->set_region(s.province, s.city);
}

// Not a plain read: applying the address can change the province and city held by the form. That
// has to happen before the record is built, because province() and city() are copied into it.
Supplier SupplierDialog::get_supplier_data()
{
    // An address typed and saved at once has not been applied on leaving the field.
    region_fields->apply_from_address(false);
    // The name passes through the same clean_record_text as in _validate(), so the text handed
    // over is the one the save button was judged by.
    Supplier s{.name = clean_record_text(name_input->text()),
               .contact = strip_ws(contact_input->text()),
               .phone = strip_ws(phone_input->text()),
               .address = strip_ws(address_input->text()),
               .bank_name = strip_ws(bank_name_input->text()),
               .bank_account = strip_ws(bank_account_input->text()),
               .tax_id = strip_ws(tax_id_input->text()),
               .remark = strip_ws(remark_input->toPlainText()),
               .province = region_fields->province(),
               .city = region_fields->city()};
    // Carries the identity over, so the receiver can tell a changed record from a new one.
    if (_supplier)
        s.id = _supplier->id;
    // Comes last because it works on the address, province and city already placed in the record.
    s.ensure_region();
    return s;
}

bool SupplierDialog::_validate()
{
    const bool ok = !clean_record_text(name_input->text()).isEmpty();
    save_button->setEnabled(ok);
    return ok;
}

// The record is complete before anything is emitted, so a failure while building it sends nothing.
// A directly connected slot runs inside the emit, while the form is still open. The closing call
// is qualified because a plain accept() would enter this override again.
void SupplierDialog::accept()
{
    try {
        const Supplier record = get_supplier_data();
        emit supplier_saved(record);
        QDialog::accept();
    } catch (const std::exception& e) {
        qCInfo(lcSupplierDialog).noquote() << "supplier not saved:" << error_message(e);
        show_message(this, QStringLiteral("错误"), QStringLiteral("保存供应商信息时发生错误：") + BillService::failure_text(e),
                     {.icon = QStringLiteral("critical")});
    }
}
