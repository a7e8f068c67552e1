// The purchasing page's frame and its order editor: the lines, the settlement amount with what is
// paid at once, the automatic number, saving and emptying the form.
#include "ui/pages/purchases/purchase_tab.h"

#include <QUnhandledException>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "records/record_util.h"
#include "text/text_util.h"
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/kit/confirm.h"
#include "ui/lists/table_fit.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/fields/amount_limit.h"
#include "ui/widgets/fields/amount_spin_box.h"
#include "ui/widgets/fields/long_combo.h"
#include "ui/widgets/fields/record_text_edit.h"
#include "ui/widgets/fields/whole_rows_combo.h"
#include "ui/widgets/layout/split_or_tabs.h"
#include "ui/widgets/look/empty_hint.h"
#include "ui/widgets/look/status_note.h"
#include "ui/widgets/look/toast.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcPurchaseTab, "purchase_tab")

using namespace purchase_page;

namespace {

const QString DATE_FORMAT = QStringLiteral("yyyy-MM-dd");
const QString NO_SUPPLIER = QStringLiteral("（未指定供应商）");
const QString TEMPORARY_TIP = QStringLiteral("临时商品（档案里没有）");
const QString OWED_HINT = QStringLiteral("录结算金额后显示欠付");

// Each widget is made in the box it is laid out in: under the program's style sheet a widget
// moved into its place is restyled, with everything inside it.
QLabel* plain_label(const QString& text, QWidget* parent) { return new QLabel(text, parent); }

QPushButton* icon_button(QWidget* parent, const QString& text, const char* type, const QString& icon,
                         const QString& color = QString())
{
    QPushButton* b = typed_button(text, type, 0, 0, parent);
    b->setIcon(make_icon(icon, 18, color));
    return b;
}

QDoubleSpinBox* money_spin(QWidget* parent, double maximum, int min_width)
{
    auto* spin = new AmountSpinBox(parent);
    spin->setRange(0, maximum);
    spin->setSingleStep(100);
    spin->setMinimumHeight(32);
    spin->setMinimumWidth(min_width);
    return spin;
}

// On the filled "success" button the icon takes the button's own text colour: the theme's grey
// icon colour would all but vanish on it.
QIcon save_icon()
{
    return make_icon(QStringLiteral("device-floppy"), 18, theme_color(QStringLiteral("btn_primary_text")));
}

}  // namespace

PurchaseTab::PurchaseTab(QWidget* parent)
    : QWidget(parent), _settings(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID))
{
    manager = &get_shared_manager();
    service = std::make_unique<PurchaseService>(manager);
    setup_ui();
}

void PurchaseTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    guarded("PurchaseTab::_date_empty_editor_today", [this] { _date_empty_editor_today(); });
    // From the event loop: the main window refreshes a page it enters right after showing it,
    // and that refresh then stands for this one.
    if (!_read_once)
        QTimer::singleShot(0, this, [this] {
            if (!_read_once)
                guarded("PurchaseTab::refresh_data", [this] { refresh_data(); });
        });
}

// ---- frame ---------------------------------------------------------------------------------------

void PurchaseTab::setup_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    // The order's six lines above the history's five rows, in a splitter whose sizes the page
    // keeps; on a laptop's height the history has a tab of its own.
    // The panes are built inside the splitter they show in.
    panes = new SplitOrTabs(QStringLiteral("采购单"), QStringLiteral("采购记录"), this);
    layout->addWidget(panes, 1);
    panes->set_panes(_build_editor(panes->splitter()), _build_history(panes->splitter()));
    splitter = panes->splitter();
    splitter->setHandleWidth(4);
    splitter->setSizes({460, 300});
    panes->keep_sizes(&_settings, HISTORY_SPLIT_KEY);
    // One line across the page; a longer note ends in "…" with the whole text in its tooltip.
    status_label = new StatusNote(1, this);
    layout->addWidget(status_label);
}

void PurchaseTab::_flash(const QString& text, int ms)
{
    status_label->flash(text, ms);
}

void PurchaseTab::_flash_failure(const QString& text)
{
    status_label->fail(text);
}

void PurchaseTab::refresh_icons()
{
    const QString danger = theme_color(QStringLiteral("danger"));
    add_item_button->setIcon(make_icon(QStringLiteral("plus"), 18));
    edit_item_button->setIcon(make_icon(QStringLiteral("pencil"), 18));
    remove_item_button->setIcon(make_icon(QStringLiteral("trash"), 18, danger));
    amount_button->setIcon(make_icon(QStringLiteral("receipt")));
    save_button->setIcon(save_icon());
}

QGroupBox* PurchaseTab::_build_editor(QWidget* parent)
{
    auto* group = new QGroupBox(QStringLiteral("采购单"), parent);
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(8);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    supplier_combo = new WholeRowsComboBox(group);
    supplier_combo->setMinimumWidth(200);
    make_long_combo(supplier_combo);   // hundreds of suppliers in a large shop
    date_edit = new QDateEdit(group);
    date_edit->setCalendarPopup(true);
    date_edit->setDisplayFormat(DATE_FORMAT);
    date_edit->setMinimumWidth(120);
    date_edit->setDate(clock_today());
    number_edit = new QLineEdit(group);
    number_edit->setMinimumWidth(160);
    number_edit->setPlaceholderText(QStringLiteral("自动生成"));
    // The store refuses longer numbers; typing stops here first.
    keep_hidden_out(number_edit, MAX_DOCUMENT_NUMBER_CHARS);
    remark_edit = new QLineEdit(group);
    remark_edit->setPlaceholderText(QStringLiteral("整批货的说明（可选）"));
    head->addWidget(plain_label(QStringLiteral("供应商"), group));
    head->addWidget(supplier_combo);
    head->addWidget(plain_label(QStringLiteral("日期"), group));
    head->addWidget(date_edit);
    head->addWidget(plain_label(QStringLiteral("单号"), group));
    head->addWidget(number_edit);
    head->addWidget(plain_label(QStringLiteral("备注"), group));
    head->addWidget(remark_edit, 1);
    layout->addLayout(head);

    item_table = new QTableWidget(0, int(ITEM_HEADERS.size()), group);
    item_table->setHorizontalHeaderLabels(ITEM_HEADERS);
    item_table->verticalHeader()->setVisible(false);
    item_table->verticalHeader()->setDefaultSectionSize(34);
    item_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    item_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int i = 0; i < ITEM_WIDTHS.size(); ++i) {
        if (ITEM_WIDTHS[i] == 0) {
            item_table->horizontalHeader()->setSectionResizeMode(i, QHeaderView::Stretch);
        } else {
            item_table->horizontalHeader()->setSectionResizeMode(i, QHeaderView::Interactive);
            item_table->setColumnWidth(i, ITEM_WIDTHS[i]);
        }
    }
    item_table->horizontalHeaderItem(3)->setToolTip(QStringLiteral("采购数量，单位见左侧那列"));
    keep_min_rows(item_table, ITEM_MIN_ROWS);
    layout->addWidget(item_table, 1);
    new EmptyHint(item_table, [] { return QStringLiteral("还没有明细：点「添加明细」录入这次要进的货和数量"); });

    auto* item_bar = new QHBoxLayout;
    item_bar->setSpacing(8);
    add_item_button = icon_button(group, QStringLiteral("添加明细"), "info", QStringLiteral("plus"));
    edit_item_button = icon_button(group, QStringLiteral("修改"), "ghost", QStringLiteral("pencil"));
    remove_item_button = icon_button(group, QStringLiteral("删除行"), "danger-ghost", QStringLiteral("trash"),
                                     theme_color(QStringLiteral("danger")));
    item_bar->addWidget(add_item_button);
    item_bar->addWidget(edit_item_button);
    item_bar->addWidget(remove_item_button);
    item_bar->addStretch();
    item_bar->addWidget(plain_label(QStringLiteral("结算金额"), group));
    amount_spin = money_spin(group, MAX_AMOUNT, 170);
    amount_spin->setSpecialValueText(QStringLiteral("待录入"));
    // The amount counts once it is typed, not at every key: typing 50 must not pass through 5
    // and cut the paid amount down to it on the way.
    amount_spin->setKeyboardTracking(false);
    amount_spin->setToolTip(QStringLiteral("供应商结算金额（对方账单上的数）。没拿到账单可以先留空，\n"
                                           "之后在采购记录里点「录入金额」随时补。\n"
                                           "这个数只用于内部记账，不会印在发给供应商的采购单上。"));
    item_bar->addWidget(amount_spin);
    layout->addLayout(item_bar);

    auto* pay_bar = new QHBoxLayout;
    pay_bar->setSpacing(8);
    pay_bar->addWidget(plain_label(QStringLiteral("本次已付"), group));
    paid_spin = money_spin(group, MAX_AMOUNT, 150);
    paid_spin->setSuffix(QStringLiteral(" 元"));
    pay_bar->addWidget(paid_spin);
    unpaid_label = typed_label(OWED_HINT, "muted", group);
    pay_bar->addWidget(unpaid_label);
    pay_bar->addStretch();
    reset_button = typed_button(QStringLiteral("清空"), "secondary", 34, 0, group);
    save_button = typed_button(QStringLiteral("保存采购单"), "success", 34, 130, group);
    save_button->setIcon(save_icon());
    pay_bar->addWidget(reset_button);
    pay_bar->addWidget(save_button);
    layout->addLayout(pay_bar);

    // The date is set before its signal is connected: building calls no handler.
    connect(date_edit, &QDateEdit::dateChanged, this,
            [this] { guarded("PurchaseTab::_on_date_changed", [&] { _on_date_changed(); }); });
    connect(number_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        guarded("PurchaseTab::_on_number_edited", [&] { _on_number_edited(text); });
    });
    connect(item_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        guarded("PurchaseTab::_on_item_double_clicked", [&] { _on_item_double_clicked(row, column); });
    });
    connect(add_item_button, &QPushButton::clicked, this, [this] { guarded("PurchaseTab::add_item", [&] { add_item(); }); });
    connect(edit_item_button, &QPushButton::clicked, this,
            [this] { guarded("PurchaseTab::edit_item", [&] { edit_item(); }); });
    connect(remove_item_button, &QPushButton::clicked, this,
            [this] { guarded("PurchaseTab::remove_item", [&] { remove_item(); }); });
    connect(amount_spin, &QDoubleSpinBox::valueChanged, this,
            [this] { guarded("PurchaseTab::_on_amount_changed", [&] { _on_amount_changed(); }); });
    connect(paid_spin, &QDoubleSpinBox::valueChanged, this,
            [this] { guarded("PurchaseTab::_refresh_totals", [&] { _refresh_totals(); }); });
    connect(reset_button, &QPushButton::clicked, this,
            [this] { guarded("PurchaseTab::reset_purchase", [&] { reset_purchase(true); }); });
    connect(save_button, &QPushButton::clicked, this,
            [this] { guarded("PurchaseTab::save_purchase", [&] { save_purchase(); }); });

    _refresh_totals();
    return group;
}

// ---- the number ----------------------------------------------------------------------------------

QString PurchaseTab::_purchase_date() const { return date_edit->date().toString(DATE_FORMAT); }

void PurchaseTab::_on_date_changed()
{
    if (!_setting_date)
        _date_chosen = true;
    _refresh_auto_number();
}

void PurchaseTab::_date_today()
{
    _setting_date = true;
    const auto done = qScopeGuard([this] { _setting_date = false; });
    date_edit->setDate(clock_today());
    _date_chosen = false;
}

void PurchaseTab::_date_empty_editor_today()
{
    // The supplier does not count: emptying the editor after a save keeps the last one chosen.
    if (_date_chosen || _number_touched || date_edit->date() == clock_today() || editor_typed())
        return;
    _date_today();   // the number follows the date
}

void PurchaseTab::_on_number_edited(const QString&)
{
    _number_touched = !strip_ws(number_edit->text()).isEmpty();
}

void PurchaseTab::_refresh_auto_number()
{
    if (_number_touched && !strip_ws(number_edit->text()).isEmpty())
        return;
    // Read on a worker: meanwhile the placeholder "自动生成" shows, and a save asks the store for
    // a number itself. One read at a time: another follows it.
    number_edit->clear();
    if (_number_reader.running()) {
        _number_again = true;
        return;
    }
    const QString date = _purchase_date();
    const auto* numbers = service.get();
    _number_reader.start(
        [numbers, date] {
            try {
                return numbers->next_number(date);
            } catch (const std::exception& e) {
                qCWarning(lcPurchaseTab).noquote() << "no automatic number:" << error_message(e);
                return QString();
            }
        },
        [this, date](QString number) {
            if (std::exchange(_number_again, false))
                _refresh_auto_number();
            else if (!_number_touched && _purchase_date() == date && number_edit->text().isEmpty())
                number_edit->setText(number);
        });
}

// ---- lines ---------------------------------------------------------------------------------------

PurchaseTab::ItemLists PurchaseTab::_read_lists(SQLiteManager* store, bool catalogue)
{
    ItemLists lists;
    try {
        // The names bought before are read beside the catalogue, on a connection of their own.
        QFuture<QList<QVariantMap>> bought = QtConcurrent::run([store] { return store->purchase_product_names(); });
        try {
            if (catalogue)
                lists.catalogue = PurchaseItemLookup::of_products(store->load_products());
        } catch (...) {
            // The catalogue's failure is the one told: the names' own is let go with them.
            try {
                bought.waitForFinished();
            } catch (...) {
            }
            throw;
        }
        try {
            lists.bought = bought.result();
        } catch (const QUnhandledException& e) {
            // The store's own error, not the wrapper the future put around it.
            if (e.exception())
                std::rethrow_exception(e.exception());
            throw;
        }
    } catch (const std::exception& e) {
        lists.catalogue.reset();
        lists.bought.clear();
        lists.error = PurchaseService::failure_text(e);
        qCWarning(lcPurchaseTab).noquote() << "product lists not read:" << error_message(e);
    }
    return lists;
}

void PurchaseTab::_read_item_lists(bool catalogue)
{
    if (_lists_reader.running()) {
        _lists_queued = true;
        _queued_catalogue = _queued_catalogue || catalogue;
        return;
    }
    // Names bought before alone go with the catalogue last read; without one, both are read.
    const bool whole = catalogue || !_catalogue;
    ++_list_reads_started;
    SQLiteManager* store = manager;
    _lists_reader.start([store, whole] { return _read_lists(store, whole); },
                        [this](ItemLists lists) {
                            guarded("PurchaseTab::_lists_landed", [&] { _lists_landed(std::move(lists)); });
                        });
}

void PurchaseTab::_lists_landed(ItemLists&& lists)
{
    if (lists.error.isEmpty()) {
        if (lists.catalogue) {
            // The catalogue read before goes on a worker: freeing a large one takes a while.
            release_on_worker(std::exchange(_catalogue, std::move(lists.catalogue)));
        }
        _completions = std::move(lists.bought);
        _lists_read = true;
        _lists_failed = false;
    } else {
        _lists_failed = true;
    }
    if (_lists_queued) {
        // The store may have changed after this read began.
        _lists_queued = false;
        const bool catalogue = std::exchange(_queued_catalogue, false);
        _read_item_lists(catalogue || !lists.error.isEmpty());
    }
    if (_waiting_dialog && !_lists_reader.running()) {
        if (!lists.error.isEmpty())
            // The dialog goes on with the lists last read; the next one tries again.
            show_message(_waiting_dialog, QStringLiteral("错误"), QStringLiteral("加载基础数据失败：") + lists.error,
                         {.icon = QStringLiteral("critical")});
        _waiting_dialog->set_lists(_catalogue, _completions);
        if (!lists.error.isEmpty() && !_catalogue)
            _waiting_dialog->set_unread(lists.error);   // no catalogue was ever read to look in
    }
}

bool PurchaseTab::_item_lists_pending()
{
    if (std::exchange(_lists_due, false) || (!_lists_reader.running() && (!_lists_read || _lists_failed)))
        _read_item_lists(true);
    return _lists_reader.running();
}

std::optional<PurchaseItem> PurchaseTab::_ask_item(const std::optional<PurchaseItem>& item)
{
    // The dialog opens at once; while the lists it offers are read it says so and waits for
    // them, so it never offers what the store no longer holds.
    const bool pending = _item_lists_pending();
    PurchaseItemDialog dialog(pending ? nullptr : _catalogue, pending ? QList<QVariantMap>() : _completions, item, this);
    if (!dialog.run(pending, _waiting_dialog))
        return std::nullopt;
    return dialog.get_item();
}

void PurchaseTab::add_item()
{
    if (const std::optional<PurchaseItem> line = _ask_item(std::nullopt)) {
        items.append(*line);
        _fill_items();
    }
}

void PurchaseTab::edit_item()
{
    const int row = item_table->currentRow();
    if (row < 0 || row >= items.size()) {
        _flash(QStringLiteral("先选中一行明细"));
        return;
    }
    if (const std::optional<PurchaseItem> line = _ask_item(items.at(row))) {
        // The line may have gone meanwhile (the editor emptied by another action).
        if (row < items.size()) {
            items[row] = *line;
            _fill_items();
        }
    }
}

void PurchaseTab::_on_item_double_clicked(int row, int)
{
    if (row < 0 || row >= items.size())
        return;
    item_table->selectRow(row);
    edit_item();
}

void PurchaseTab::remove_item()
{
    const int row = item_table->currentRow();
    if (row < 0 || row >= items.size()) {
        _flash(QStringLiteral("先选中一行明细"));
        return;
    }
    items.removeAt(row);
    _fill_items();
}

void PurchaseTab::_fill_items()
{
    item_table->setRowCount(int(items.size()));
    for (int row = 0; row < items.size(); ++row) {
        const PurchaseItem& item = items.at(row);
        auto* name = new QTableWidgetItem(item.name);
        if (item.is_temporary())
            name->setToolTip(TEMPORARY_TIP);
        item_table->setItem(row, 0, name);
        item_table->setItem(row, 1, new QTableWidgetItem(item.model));
        item_table->setItem(row, 2, new QTableWidgetItem(item.unit));
        auto* quantity = new QTableWidgetItem(qty_text(item.quantity));
        quantity->setTextAlignment(ALIGN_RIGHT);
        item_table->setItem(row, 3, quantity);
    }
    _refresh_totals();
}

void PurchaseTab::_on_amount_changed()
{
    // A lowered amount lowers the paid value with it (and no amount means nothing paid); this is
    // part of the change, not a new one to react to.
    const double total = std::max(round2(amount_spin->value()), 0.0);
    if (paid_spin->value() > total) {
        const QSignalBlocker block(paid_spin);
        paid_spin->setValue(total);
    }
    _refresh_totals();
}

void PurchaseTab::_refresh_totals()
{
    const double total = round2(amount_spin->value());
    const bool entered = total > 0;
    paid_spin->setEnabled(entered);
    save_button->setEnabled(true);
    if (!entered) {
        unpaid_label->setText(OWED_HINT);
        set_style_type(unpaid_label, QStringLiteral("muted"));
        return;
    }
    // A paid amount typed above the amount stays as typed; the hint says the most, and the order
    // cannot be saved until the paid amount is within it.
    if (const std::optional<QString> over = amount_limit::over_text(paid_spin->value(), total, amount_limit::PAYMENT_HINT)) {
        unpaid_label->setText(*over);
        set_style_type(unpaid_label, QStringLiteral("danger"));
        save_button->setEnabled(false);
        return;
    }
    const double owed = Purchase::settlement(total, paid_spin->value()).unpaid;
    unpaid_label->setText(QStringLiteral("欠付 ") + _money(owed));
    set_style_type(unpaid_label, owed > 0 ? QStringLiteral("danger") : QStringLiteral("muted"));
}

// ---- saving --------------------------------------------------------------------------------------

void PurchaseTab::save_purchase()
{
    if (items.isEmpty()) {
        _flash(QStringLiteral("先添加采购明细"));
        return;
    }
    const QVariant supplier = supplier_combo->currentData();
    const double amount = round2(amount_spin->value());
    if (amount > 0) {
        if (const std::optional<QString> over = amount_limit::over_text(paid_spin->value(), amount, amount_limit::PAYMENT_HINT)) {
            _flash(QStringLiteral("本次已付超过结算金额：") + *over);
            return;
        }
    }
    Purchase purchase({
        // A typed number is stored as typed. The automatic one shown is only a preview: the store
        // draws the next free number of the order's date inside its write, so a preview that
        // another save took meanwhile never fails the save.
        .number = _number_touched ? clean_record_text(number_edit->text()) : QString(),
        .supplier_id = supplier.isValid() ? std::optional<qint64>(supplier.toLongLong()) : std::nullopt,
        .supplier_name = supplier.isValid() ? supplier_combo->currentText() : QString(),
        .purchase_date = _purchase_date(),
        .items = items,
        .paid = amount > 0 ? paid_spin->value() : 0.0,
        .remark = strip_ws(remark_edit->text()),
        .total_amount = amount > 0 ? QVariant(amount) : QVariant(),
    });
    const QString typed_number = purchase.number;
    try {
        // Another program holding the database: the save waits off the window's thread.
        work_apart::wait_briefly(this, QStringLiteral("保存采购单"), QStringLiteral("正在保存采购单…"),
                                 [&] { service->save(purchase); });
    } catch (const std::exception& e) {
        qCWarning(lcPurchaseTab).noquote() << "purchase not saved:" << error_message(e);
        show_message(this, QStringLiteral("保存失败"),
                     QStringLiteral("保存采购单时发生错误：\n") + PurchaseService::failure_text(e),
                     {.icon = QStringLiteral("critical")});
        return;
    }
    // The line dialog learns the names typed in this order.
    _read_item_lists(false);
    const QString saved = purchase.total_amount
                              ? purchase.number + QStringLiteral(" 已保存，结算金额 ") + _money(*purchase.total_amount)
                              : purchase.number + QStringLiteral(" 已保存（待录入结算金额，拿到对方账单后补录）");
    // The printed order carries another number than the one typed: said first, and longer.
    if (purchase.number_adjusted)
        show_toast(this, store_write::renumbered_note(typed_number, purchase.number) + QStringLiteral("；") + saved,
                   QStringLiteral("warning"), store_write::RENUMBERED_NOTE_MS);
    else
        show_toast(this, saved);
    emit purchase_updated();
    reset_purchase(false);
    _reread_history();
}

bool PurchaseTab::editor_typed() const
{
    return !items.isEmpty() || amount_spin->value() > 0 || !strip_ws(remark_edit->text()).isEmpty();
}

QString PurchaseTab::typed_summary() const
{
    QStringList parts;
    if (supplier_combo->currentData().isValid())
        parts << QStringLiteral("供应商「%1」").arg(supplier_combo->currentText());
    if (!items.isEmpty())
        parts << QStringLiteral("%1 项明细").arg(items.size());
    if (const double amount = round2(amount_spin->value()); amount > 0)
        parts << QStringLiteral("结算金额 ") + _money(amount);
    if (items.isEmpty() && amount_spin->value() <= 0)
        parts << QStringLiteral("备注「%1」").arg(strip_ws(remark_edit->text()));
    return parts.join(QStringLiteral("，"));
}

void PurchaseTab::reset_purchase(bool confirm_discard)
{
    if (confirm_discard && editor_typed()
        && !confirm(this, QStringLiteral("清空采购单"), QStringLiteral("当前录入的明细和金额会被清掉，且不能撤销。")))
        return;
    items.clear();
    _fill_items();
    amount_spin->setValue(0);
    paid_spin->setValue(0);
    remark_edit->clear();
    _number_touched = false;
    _refresh_auto_number();
    _date_today();
}
