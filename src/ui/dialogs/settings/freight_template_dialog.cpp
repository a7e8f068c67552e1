/*
 * Shows the five figures of the freight rule in spin boxes and writes them back through
 * ConfigManager. The constructor builds the boxes first and then fills them, since load_settings
 * works on the _limits list that setup_ui creates. SHIPPING_KEYS, the rows in setup_ui and the
 * figures in load_settings are joined by index alone, so a change of order in one must be made in
 * all three. _read keeps what was shown at loading, and saving passes the boxes' present values
 * through it to decide what goes into the map to be stored.
 */
#include "ui/dialogs/settings/freight_template_dialog.h"
#include "ui/kit/form_guard.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "base/guard.h"
#include "settings/config_manager.h"
#include "ui/kit/confirm.h"
#include "ui/widgets/fields/amount_limit.h"
#include "ui/widgets/fields/amount_spin_box.h"

namespace {

// The rule's keys in the settings file, in the order of the boxes.
const QStringList SHIPPING_KEYS{QStringLiteral("first_weight"), QStringLiteral("first_fee"),
                                QStringLiteral("additional_weight"), QStringLiteral("additional_fee"),
                                QStringLiteral("free_shipping_threshold")};

// Sets no range here: setup_ui hands the box to a FigureLimit with its least and most figure. Two
// decimals make 0.01 the smallest amount that can be typed, which is also the least allowed
// additional weight.
QDoubleSpinBox* make_box(double step, const QString& suffix)
{
    auto* box = new AmountSpinBox;
    box->setDecimals(2);
    box->setSingleStep(step);
    box->setSuffix(suffix);
    box->setMinimumHeight(30);
    return box;
}

}  // namespace

// The lambda names the member through this->, because the bare name would mean the constructor's
// parameter, which is not captured. config_manager is declared before _read in the class, so the
// reference is bound before _read is built.
FreightTemplateDialog::FreightTemplateDialog(ConfigManager& config_manager, QWidget* parent)
    : QDialog(parent),
      config_manager(config_manager),
      _read([this](const QString& key) { return this->config_manager.get_setting(QStringLiteral("Shipping"), key); })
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
    first_weight = make_box(0.5, QStringLiteral(" kg"));
    first_fee = make_box(1, QStringLiteral(" 元"));
    additional_weight = make_box(0.5, QStringLiteral(" kg"));
    additional_fee = make_box(1, QStringLiteral(" 元"));
    free_shipping_threshold = make_box(100, QStringLiteral(" 元"));
    // The stored rule is shown as it is, outside the ranges too, and kept while untouched; a figure
    // typed outside them is named under its box and "保存" waits.
    using Limit = amount_limit::FigureLimit;
    // The row order fixes the index of each limit in _limits, and load_settings and save_settings
    // use that index to find the figure and its key. Index 2, for example, is the additional
    // weight in the rows, in the keys and in the figures.
    const struct {
        const char* label;
        QDoubleSpinBox* box;
        double least, most;
        const char* noun;
        Limit::Kind kind;
    } rows[] = {
        {"首重:", first_weight, 0, 99999, "首重", Limit::Kind::Quantity},
        {"首重费用:", first_fee, 0, 999999, "首重费用", Limit::Kind::Money},
        // A unit of 0 would make the step count infinite.
        {"续重单位:", additional_weight, 0.01, 99999, "续重单位", Limit::Kind::Quantity},
        {"续重费用:", additional_fee, 0, 999999, "续重费用", Limit::Kind::Money},
        {"免运费门槛:", free_shipping_threshold, 0, 99999999, "免运费门槛", Limit::Kind::Money},
    };
    // The form gets the limit's own widget, which holds the box together with the place for its
    // hint, so the box must not be added to the form a second time.
    for (const auto& row : rows) {
        auto* limit = new Limit(row.box, row.least, row.most, QString::fromUtf8(row.noun), row.kind, this);
        _limits.append(limit);
        form->addRow(QString::fromUtf8(row.label), limit->box_with_hint());
    }
    auto* note = new QLabel(QStringLiteral("订单商品金额达到该值自动包邮；0 表示不启用"));
    note->setProperty("type", "muted");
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
    // A change in one box asks all five limits again, because the button depends on the whole
    // form. With 0 typed as the additional weight, below its least of 0.01, correcting another box
    // does not enable the button.
    for (amount_limit::FigureLimit* limit : std::as_const(_limits))
        connect(limit, &amount_limit::FigureLimit::changed, save, [this, save] {
            save->setEnabled(std::all_of(_limits.cbegin(), _limits.cend(),
                                         [](const amount_limit::FigureLimit* l) { return l->acceptable(); }));
        });
    connect(save, &QPushButton::clicked, this,
            [this] { guarded("FreightTemplateDialog::save_settings", [this] { save_settings(); }); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    layout->addLayout(buttons);
    form_guard::watch(this, save, cancel);
}

void FreightTemplateDialog::load_settings()
{
    const ShippingSettings rule = config_manager.get_shipping_settings();
    // In the order of SHIPPING_KEYS and _limits; the loop below pairs the three by index.
    const double figures[] = {rule.first_weight, rule.first_fee, rule.additional_weight, rule.additional_fee,
                              rule.free_shipping_threshold};
    // Forgets the notes of an earlier load, so that a reload compares only with the figures shown
    // now.
    _read.clear();
    for (qsizetype i = 0; i < _limits.size(); ++i) {
        _limits[i]->give(figures[i]);
        _read.note(SHIPPING_KEYS.at(i), figures[i]);
    }
}

void FreightTemplateDialog::save_settings()
{
    // save_settings is public and can be called without the button, so the check that greys the
    // button is made here again.
    if (!std::all_of(_limits.cbegin(), _limits.cend(), [](const amount_limit::FigureLimit* l) { return l->acceptable(); }))
        return;
    // A figure left as shown does not undo one another program stored meanwhile.
    QVariantMap values;
    // Each present figure goes through _read with its key. If the first fee was shown as 8 and is
    // still 8, it counts as untouched; if it is now 10, it is the user's new figure.
    for (qsizetype i = 0; i < SHIPPING_KEYS.size(); ++i)
        _read.put(values, SHIPPING_KEYS.at(i), _limits[i]->value());
    // Only a successful write closes the dialog. After a failure the typed figures stay in the
    // boxes and the user can try again.
    if (config_manager.save_shipping_settings(values)) {
        show_message(this, QStringLiteral("成功"), QStringLiteral("运费设置已保存"));
        accept();
    } else {
        show_message(this, QStringLiteral("错误"), QStringLiteral("保存运费设置失败"), {.icon = QStringLiteral("warning")});
    }
}
