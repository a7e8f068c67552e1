/*
 * Edits the five numbers of the freight rule in spin boxes and hands them back to ConfigManager as
 * one map. The constructor must call setup_ui before load_settings, because loading writes through
 * the box pointers that setup_ui assigns. From then on the boxes hold the working copy: the stored
 * rule is touched only by save_settings, and cancel closes the dialog without writing. No freight
 * is calculated here; the ranges of the boxes are the only check made on the numbers.
 */
#include "ui/dialogs/freight_template_dialog.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/confirm.h"
#include "ui/widgets/amount_spin_box.h"
#include "utils/guard.h"
#include "utils/settings/config_manager.h"

namespace {

// Decimals are set before the range because QDoubleSpinBox rounds its bounds to the current number
// of decimals: with one decimal, a minimum of 0.01 would become 0. The box has no parent yet;
// adding it to the form gives it one.
QDoubleSpinBox* make_box(double minimum, double maximum, double step, const QString& suffix)
{
    auto* box = new AmountSpinBox;
    box->setDecimals(2);
    box->setRange(minimum, maximum);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    box->setMinimumHeight(30);
    return box;
}

}  // namespace

FreightTemplateDialog::FreightTemplateDialog(ConfigManager& config_manager, QWidget* parent)
    : QDialog(parent), config_manager(config_manager)
{
    setWindowTitle(QStringLiteral("运费设置"));
    setMinimumWidth(520);
    setup_ui();
    load_settings();
}

void FreightTemplateDialog::setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);

    auto* heading = new QLabel(QStringLiteral("运费设置"));
    heading->setProperty("type", "heading");
    layout->addWidget(heading);

    auto* explain = new QLabel(QStringLiteral("生成报价单/合同时，按「商品重量 × 数量」合计总重量后套用本设置算出建议运费，\n"
                                              "作为合同生成页运费框的默认值；该值可随时手动改成任意金额。\n"
                                              "勾选「包邮」后运费计 0 元且输入框置灰不可输入。"));
    explain->setProperty("type", "muted");
    explain->setWordWrap(true);
    layout->addWidget(explain);

    auto* group = new QGroupBox(QStringLiteral("计费规则"));
    auto* form = new QFormLayout(group);
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    first_weight = make_box(0, 99999, 0.5, QStringLiteral(" kg"));
    first_fee = make_box(0, 999999, 1, QStringLiteral(" 元"));
    // A unit of 0 would make the step count infinite.
    additional_weight = make_box(0.01, 99999, 0.5, QStringLiteral(" kg"));
    additional_fee = make_box(0, 999999, 1, QStringLiteral(" 元"));
    free_shipping_threshold = make_box(0, 99999999, 100, QStringLiteral(" 元"));
    form->addRow(QStringLiteral("首重:"), first_weight);
    form->addRow(QStringLiteral("首重费用:"), first_fee);
    form->addRow(QStringLiteral("续重单位:"), additional_weight);
    form->addRow(QStringLiteral("续重费用:"), additional_fee);
    form->addRow(QStringLiteral("免运费门槛:"), free_shipping_threshold);
    auto* note = new QLabel(QStringLiteral("订单商品金额达到该值自动包邮；0 表示不启用"));
    note->setProperty("type", "muted");
    // The empty label keeps the note in the field column, directly under the threshold box it
    // explains.
    form->addRow(QString(), note);
    layout->addWidget(group);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("保存"));
    save->setProperty("type", "primary");
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    cancel->setProperty("type", "secondary");
    for (QPushButton* b : {save, cancel}) {
        b->setMinimumHeight(36);
        b->setMinimumWidth(100);
        buttons->addWidget(b);
    }
    // Save is not wired to accept: save_settings closes the dialog itself, and only after the
    // values were stored.
    connect(save, &QPushButton::clicked, this,
            [this] { guarded("FreightTemplateDialog::save_settings", [this] { save_settings(); }); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(buttons);
}

void FreightTemplateDialog::load_settings()
{
    // setValue clamps to the range of each box and rounds to two decimals, so the dialog can show
    // something other than what was stored. A stored additional weight of 0 appears as 0.01, and
    // the next save writes 0.01 back.
    const ShippingSettings rule = config_manager.get_shipping_settings();
    first_weight->setValue(rule.first_weight);
    first_fee->setValue(rule.first_fee);
    additional_weight->setValue(rule.additional_weight);
    additional_fee->setValue(rule.additional_fee);
    free_shipping_threshold->setValue(rule.free_shipping_threshold);
}

void FreightTemplateDialog::save_settings()
{
    const QVariantMap values{
        {QStringLiteral("first_weight"), first_weight->value()},
        {QStringLiteral("first_fee"), first_fee->value()},
        {QStringLiteral("additional_weight"), additional_weight->value()},
        {QStringLiteral("additional_fee"), additional_fee->value()},
        {QStringLiteral("free_shipping_threshold"), free_shipping_threshold->value()},
    };
    // An accepted result therefore means the rule was stored. After a failure the boxes keep what
    // was typed, so the user can try again or cancel.
    if (config_manager.save_shipping_settings(values)) {
        show_message(this, QStringLiteral("成功"), QStringLiteral("运费设置已保存"));
        accept();
    } else {
        show_message(this, QStringLiteral("错误"), QStringLiteral("保存运费设置失败"), {.icon = QStringLiteral("warning")});
    }
}
