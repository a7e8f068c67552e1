/*
 * Builds the form for a new or a stored supplier and passes the result on by signal. The
 * constructor copies a given record before building, since the heading depends on it, then fills
 * the fields and checks the name. A click on the save button runs accept, which calls hand_over
 * here; that reads the fields into a Supplier and emits supplier_saved.
 */
#include "ui/dialogs/parties/supplier_dialog.h"
#include "ui/kit/confirm.h"
#include "ui/kit/form_guard.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/errors.h"
#include "base/guard.h"
#include "services/bills/bill_service.h"
#include "text/text_util.h"
#include "ui/widgets/fields/region_fields.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcSupplierDialog, "supplier_dialog")

namespace {

// Limits not named here keep their defaults, such as 100 for the name. Designated initializers
// must follow the order in which the members are declared.
PartyFormTraits form_traits()
{
    // Phone numbers and tax ids of suppliers run longer.
    return {.limits = {.phone = 30, .tax_id = 30},
            .name_placeholder = QStringLiteral("供货商名称（必填）"),
            .address_placeholder = QStringLiteral("如 广东省佛山市南海区大沥镇广佛路88号"),
            .field_min_height = 30,
            .validate_entry = "SupplierDialog::validate_input",
            .failure_prefix = QStringLiteral("保存供应商信息时发生错误："),
            // The technical text goes to the log; the box says what happened in Chinese.
            .failure_text = [](const std::exception& e) { return user_error_text(e); }};
}

}  // namespace

SupplierDialog::SupplierDialog(const Supplier* supplier, QWidget* parent) : PartyForm(form_traits(), parent)
{
    if (supplier)
        _supplier = *supplier;
    setWindowTitle(QStringLiteral("供应商信息"));
    setMinimumWidth(460);
    _build_ui();
    if (_supplier) {
        // The fields exist only after _build_ui, so the record is shown here. The remark is not
        // one of the shared fields and is set separately.
        show_party(*_supplier);
        remark_input->setPlainText(_supplier->remark);
    }
    // Needed for a new supplier: its name has not changed yet, so no signal has run the check, and
    // this call is what disables the save button while the name is empty.
    validate_input();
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

    // The rows below take the widgets this makes, so it has to come before them.
    create_fields();
    remark_input = new QPlainTextEdit;
    remark_input->setMaximumHeight(REMARK_MAX_HEIGHT);
    remark_input->setPlaceholderText(QStringLiteral("账期、结算方式等（只有自己看得到）"));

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
    setLayout(layout);
    // Called once both buttons exist, as it is given their pointers.
    form_guard::watch(this, save_button, cancel_button);
}

Supplier SupplierDialog::get_supplier_data()
{
    Supplier s = read_party<Supplier>();
    s.remark = strip_ws(remark_input->toPlainText());
    // The fields do not hold the id, so it is carried over from the stored record. For a new
    // supplier it stays as read_party leaves it.
    if (_supplier)
        s.id = _supplier->id;
    return s;
}

void SupplierDialog::hand_over() { emit supplier_saved(get_supplier_data()); }
