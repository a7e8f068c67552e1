/*
 * Edits this machine's print preferences: the widgets are built in two groups, filled from
 * print_settings, and read back as one map by values(). That map serves twice, right after filling
 * to note what was shown and again on saving to find what the user changed. The builders must
 * therefore run before _load_values, which uses every input widget. Resetting changes the widgets
 * alone, so the defaults reach the store only through save().
 */
#include "ui/dialogs/settings/print_settings_dialog.h"
#include "ui/kit/form_guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPrinterInfo>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "base/guard.h"
#include "base/money.h"
#include "documents/print_settings.h"
#include "records/record_util.h"
#include "settings/app_settings.h"
#include "ui/widgets/look/toast.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcPrintSettingsDialog, "print_settings_dialog")

namespace {

// Where to add a printer, as the user's own system names it.
QString add_printer_hint()
{
#ifdef Q_OS_WIN
    return QStringLiteral("系统里没有检测到打印机，请先在 Windows 设置里添加");
#else
    return QStringLiteral("系统里没有检测到打印机，请先在系统设置的“打印机”里添加");
#endif
}

// Selects the entry carrying this data, or the first entry when none does. For the printer list
// the first entry is the system default, so the name of a printer that has been removed ends up
// there.
void select_data(QComboBox* combo, const QVariant& data)
{
    const int at = combo->findData(data);
    combo->setCurrentIndex(at >= 0 ? at : 0);
}

}  // namespace

QStringList available_printers()
{
    return QPrinterInfo::availablePrinterNames();
}

// _read looks up the stored value itself, under the section name, a slash and the key. The keys
// passed to it must therefore be the bare names that values() uses.
PrintSettingsDialog::PrintSettingsDialog(QWidget* parent)
    : QDialog(parent),
      _read([](const QString& key) { return app_settings()->value(print_settings::SECTION + QLatin1Char('/') + key); })
{
    setWindowTitle(QStringLiteral("打印设置"));
    setMinimumWidth(560);
    _build_ui();
    _load_values();
}

void PrintSettingsDialog::_build_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->setContentsMargins(18, 16, 18, 16);

    layout->addWidget(typed_label(QStringLiteral("打印设置"), "heading", this));
    QLabel* hint = typed_label(QStringLiteral("单据本身的纸张（A5 / A4）在生成时就定了，这里选的是送进打印机时用哪种纸。\n"
                                              "设置只影响本机，不随数据文件同步。"),
                               "muted", this);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addWidget(_build_basic_group());
    layout->addWidget(_build_quick_group());

    auto* buttons = new QHBoxLayout;
    auto* reset = new QPushButton(QStringLiteral("恢复默认"), this);
    reset->setProperty("type", "ghost");
    connect(reset, &QPushButton::clicked, this, [this] { guarded("PrintSettingsDialog::_reset", [this] { _reset(); }); });
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setMinimumHeight(32);
    cancel->setMinimumWidth(86);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* save_button = new QPushButton(QStringLiteral("保存"), this);
    save_button->setProperty("type", "primary");
    save_button->setMinimumHeight(32);
    save_button->setMinimumWidth(96);
    connect(save_button, &QPushButton::clicked, this, [this] { guarded("PrintSettingsDialog::save", [this] { save(); }); });
    buttons->addWidget(reset);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(save_button);
    // Enter is "保存", the form's main action, never "恢复默认" or "取消".
    cancel->setAutoDefault(false);
    save_button->setAutoDefault(false);
    reset->setAutoDefault(false);
    layout->addLayout(buttons);
    form_guard::watch(this, save_button, cancel);
}

QGroupBox* PrintSettingsDialog::_build_basic_group()
{
    // The group makes the widgets that _load_values, values() and _reset work on, and is handed
    // back for the caller to place in its layout.
    auto* group = new QGroupBox(QStringLiteral("打印机与纸张"), this);
    auto* grid = new QGridLayout(group);
    grid->setSpacing(10);
    grid->setColumnStretch(1, 1);

    printer_combo = new QComboBox(group);
    // The default entry carries an empty string as its data, which is what values() returns for
    // it. It must stay at index 0: select_data falls back to that index and _reset selects it
    // directly.
    printer_combo->addItem(QStringLiteral("系统默认打印机"), QString());
    const QStringList printers = available_printers();
    for (const QString& name : printers)
        printer_combo->addItem(name, name);
    printer_hint = typed_label(QString(), "muted", group);
    // Without printers the list still holds the default entry, so values() keeps working and gives
    // an empty printer name. Paper, copies and margin can still be set.
    if (printers.isEmpty()) {
        printer_combo->setEnabled(false);
        printer_combo->setToolTip(add_printer_hint());
        printer_hint->setText(QStringLiteral("没有检测到打印机"));
    }

    page_combo = new QComboBox(group);
    for (const auto& [key, label] : print_settings::PAGE_SIZES)
        page_combo->addItem(label, key);

    copies_spin = new QSpinBox(group);
    // The box clamps what it is given: a stored 0 shows as 1 and a stored 500 as 99.
    copies_spin->setRange(1, 99);
    copies_spin->setFixedWidth(90);

    margin_spin = new QDoubleSpinBox(group);
    // The margin is held between 0 and 30 mm and rounded to one decimal, so a stored 45 shows as
    // 30.0.
    margin_spin->setRange(0.0, 30.0);
    margin_spin->setSingleStep(1.0);
    margin_spin->setDecimals(1);
    margin_spin->setSuffix(QStringLiteral(" mm"));
    margin_spin->setFixedWidth(110);
    margin_spin->setToolTip(QStringLiteral("0 表示按 PDF 页面铺满；纸张比内容大又不居中时加一点边距"));

    grid->addWidget(new QLabel(QStringLiteral("打印机"), group), 0, 0);
    grid->addWidget(printer_combo, 0, 1);
    grid->addWidget(printer_hint, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("纸张"), group), 1, 0);
    grid->addWidget(page_combo, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("份数"), group), 2, 0);
    // Left-aligned, so their fixed widths do not hold the column narrow.
    grid->addWidget(copies_spin, 2, 1, Qt::AlignLeft);
    grid->addWidget(new QLabel(QStringLiteral("打印边距"), group), 3, 0);
    grid->addWidget(margin_spin, 3, 1, Qt::AlignLeft);
    return group;
}

QGroupBox* PrintSettingsDialog::_build_quick_group()
{
    auto* group = new QGroupBox(QStringLiteral("省事选项"), this);
    auto* box = new QVBoxLayout(group);
    box->setSpacing(6);
    // The text promises printing without a further question; the box here only records that choice
    // under skip_dialog.
    skip_box = new QCheckBox(QStringLiteral("打印时不再弹出系统打印对话框，直接出纸"), group);
    skip_box->setToolTip(QStringLiteral("批量打印对账时省事；打错了也没有取消的机会"));
    QLabel* note = typed_label(QStringLiteral("勾选后点打印会直接用上面的打印机、纸张与份数出纸，不再问你。\n"
                                              "打错纸或份数时无法当场取消，所以默认关闭——建议批量对账时再打开。"),
                               "muted", group);
    note->setWordWrap(true);
    box->addWidget(skip_box);
    box->addWidget(note);
    return group;
}

void PrintSettingsDialog::_load_values()
{
    // The stored values may be missing or of another type, so each is converted for its widget.
    // Missing copies count as 1.
    const QVariantMap stored = print_settings::load();
    select_data(printer_combo, value_text(stored.value(QStringLiteral("printer"))));
    select_data(page_combo, value_text(stored.value(QStringLiteral("page_size"))));
    copies_spin->setValue(stored.value(QStringLiteral("copies"), 1).toInt());
    margin_spin->setValue(to_num(stored.value(QStringLiteral("margin_mm"))));
    skip_box->setChecked(truthy(stored.value(QStringLiteral("skip_dialog"))));
    // What the widgets show (a printer no longer installed shows as the default).
    _read.clear();
    // Notes are taken from the widgets and not from the stored map, because a widget may have
    // altered the value. If 500 copies were stored, 99 is shown and 99 is noted, so saving without
    // touching the box does not look like an edit.
    const QVariantMap shown = values();
    for (auto it = shown.cbegin(); it != shown.cend(); ++it)
        _read.note(it.key(), it.value());
}

QVariantMap PrintSettingsDialog::values() const
{
    // An entry without data, or no selected entry at all, gives an empty text; a5 is returned
    // instead, so the map never holds an empty page size.
    QString page = page_combo->currentData().toString();
    if (page.isEmpty())
        page = QStringLiteral("a5");
    return {
        {QStringLiteral("printer"), printer_combo->currentIndex() >= 0 ? printer_combo->currentData().toString() : QString()},
        {QStringLiteral("page_size"), page},
        {QStringLiteral("copies"), copies_spin->value()},
        {QStringLiteral("margin_mm"), margin_spin->value()},
        {QStringLiteral("skip_dialog"), skip_box->isChecked()},
    };
}

// Leaves _read alone: save() still compares with what was shown at loading. If 3 copies were shown
// and the default is 1, the reset counts as a change made by the user; if 1 was shown already, it
// counts as untouched.
void PrintSettingsDialog::_reset()
{
    printer_combo->setCurrentIndex(0);
    // Goes through select_data, so a default that the list does not offer would select the first
    // paper.
    select_data(page_combo, print_settings::default_of(QStringLiteral("page_size")));
    copies_spin->setValue(print_settings::default_of(QStringLiteral("copies")).toInt());
    margin_spin->setValue(print_settings::default_of(QStringLiteral("margin_mm")).toDouble());
    skip_box->setChecked(print_settings::default_of(QStringLiteral("skip_dialog")).toBool());
    show_toast(this, QStringLiteral("已恢复默认值，点「保存」后生效"));
}

// Builds the map to store key by key from the widgets' present values, with _read deciding what
// goes in for each key. accept() comes last, so an exception on the way leaves the dialog open
// with its input.
void PrintSettingsDialog::save()
{
    const QVariantMap chosen = values();
    // A preference left as shown does not undo one another program stored meanwhile.
    QVariantMap written;
    for (auto it = chosen.cbegin(); it != chosen.cend(); ++it)
        _read.put(written, it.key(), it.value());
    // Must come before the toast, which loads the preferences again to describe them.
    print_settings::save(written);
    // The dialog closes at once: the confirmation stays on the window that opened it. It names
    // the preferences as stored now, another program's kept ones among them.
    show_toast(parentWidget() ? parentWidget() : this,
               QStringLiteral("打印设置已保存：") + print_settings::describe(print_settings::load()));
    accept();
}
