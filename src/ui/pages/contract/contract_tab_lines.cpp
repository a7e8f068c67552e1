// The lines table of the contract page (adding, merging, in-cell editing with repair, the line
// dialog, removing, reading back) and the totals under it (fee item, freight, grand total).
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QStatusBar>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/errors.h"
#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "settings/config_manager.h"
#include "text/text_util.h"
#include "ui/dialogs/entry/item_edit_dialog.h"
#include "ui/kit/confirm.h"
#include "ui/kit/stored_units.h"
#include "ui/lists/table_model.h"
#include "ui/pages/contract/contract_tab.h"
#include "ui/theme/anim.h"
#include "ui/widgets/fields/amount_limit.h"
#include "ui/widgets/fields/amount_spin_box.h"
#include "ui/widgets/layout/flow_layout.h"
#include "ui/widgets/look/toast.h"

// Keeps a contract's product lines in a table widget and works out what they add up to. The cells
// are the data: price, quantity and amount are read back from their text, and a product's unit
// weight sits under Qt::UserRole in column 0. Adding, in-cell editing, the line dialog, removing
// and clearing lead to calculate_total, which sums the amounts, adds fee and freight, and updates
// the labels and stored totals. Repairs and computed amounts are written with the table's signals
// blocked, so they do not start update_item_amount again. Flags record whether the freight was
// typed by hand and whether free shipping was set automatically or turned off by the user.
Q_DECLARE_LOGGING_CATEGORY(lcContractTab)

namespace {

const QString WARNING_TITLE = QStringLiteral("警告");
const QString NOT_POSITIVE_PRICE = QStringLiteral("批发价必须大于0");
const QString NOT_POSITIVE_QTY = QStringLiteral("数量必须大于0");

// A cell value that does not read as the number it must be.
class ValueError : public std::runtime_error {
public:
    // The text travels as UTF-8 inside the exception. update_item_amount looks for fixed phrases
    // in it to decide whether the user sees it.
    explicit ValueError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

constexpr Qt::Alignment NUMBER_ALIGN = Qt::AlignRight | Qt::AlignVCenter;

// The alignment of each column of a contract line that has one.
std::optional<Qt::Alignment> column_align(int column)
{
    // Column 2 holds the unit, the only centred column. Columns that give no alignment here are
    // left as they are by _align_item_cells.
    if (column == 2)
        return Qt::AlignCenter;
    if (column == ITEM_COL_QTY || column == ITEM_COL_PRICE || column == ITEM_COL_AMOUNT)
        return NUMBER_ALIGN;
    return std::nullopt;
}

// A decimal number typed in a cell, read as everywhere (blanks around it, any Unicode digits,
// commas as the boxes read them); none for anything else, infinities and NaN included.
std::optional<double> number_of(const QString& text)
{
    return typed_number(text);
}

// The largest price and quantity a line takes: the line dialog's limits, which keep every amount
// of a document well inside what the money rule and the printed columns hold.
constexpr double MAX_LINE_PRICE = ItemEditDialog::MAX_PRICE;
constexpr double MAX_LINE_QTY = ContractTab::ITEM_MAX_QTY;

// Why a typed price or quantity cannot stand as typed, in the user's words; none when it can.
// An exponent is refused although it reads as a number: "1e3" would stay on screen and print
// as 1000.
std::optional<QString> typed_number_problem(const QString& text, double max, const QString& what)
{
    // Unclear commas are tested before the missing number, so that such a text gets its own
    // explanation and not the general one for input that is no number.
    bool commas_unclear = false;
    const std::optional<double> v = typed_number(text, &commas_unclear);
    if (commas_unclear)
        return QStringLiteral("「%1」看不出是多少：逗号只能当小数点（12,5）或千位分隔（1,200）").arg(text);
    if (!v)
        return std::nullopt;   // not a number at all: the usual repair
    if (text.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return QStringLiteral("%1请直接输入数字，不支持科学计数法（如 1e3）").arg(what);
    // Only the upper limit is checked here. Zero and negative figures pass, and update_item_amount
    // turns them down after rounding. The noun also picks the format of the limit: three-decimal
    // quantity form for 数量, money form for anything else.
    if (*v > max)
        return QStringLiteral("%1不能超过 %2").arg(what, what == QStringLiteral("数量") ? qty_text(max) : fmt(max));
    return std::nullopt;
}

// A quantity as the lines hold it: the number at three decimals.
std::optional<double> quantity_of(const QString& text)
{
    const std::optional<double> v = number_of(text);
    if (!v)
        return std::nullopt;
    // Rounding comes before any test of the sign, so 0.0004 becomes 0 and is then refused as not
    // positive.
    return round_qty(*v);
}

// Puts a whole quantity into the variant as an integer and any other as a double: 3.0 becomes the
// integer 3, while 2.5 stays 2.5. Below 1e15 a double holds whole numbers exactly, so the
// conversion loses nothing. A NaN fails the first comparison and is returned as a double.
QVariant quantity_value(double q)
{
    if (q == std::trunc(q) && std::fabs(q) < 1e15)
        return QVariant::fromValue(static_cast<qint64>(q));
    return q;
}

// Makes a cell the user cannot type in. Name, model, unit and amount use it; price and quantity
// cells are plain items and stay editable.
QTableWidgetItem* fixed_cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Blocks the table's signals for a scope and puts back the state it found, not simply "unblocked",
// so a block inside another does not end the outer one early. Only the table's own signals stop:
// its model still tells the view about changes, so the cells are repainted. The table must outlive
// the guard.
struct TableSignalBlock {
    QTableWidget* t;
    bool was;
    explicit TableSignalBlock(QTableWidget* table) : t(table), was(table->blockSignals(true)) {}
    ~TableSignalBlock() { t->blockSignals(was); }
};

}  // namespace

// ---------------------------------------------------------------------------------- adding

void ContractTab::add_selected_to_contract()
{
    // Every selected product, in the order the list shows them.
    std::vector<int> rows;
    // The selection lists cells, not rows, so a product selected across several columns appears
    // several times. Sorting and removing duplicates adds each product once; without it, one
    // selected row would raise its quantity once per column.
    for (const QModelIndex& index : product_table->selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    if (rows.empty()) {
        // With nothing selected, the invalid index makes add_to_contract show its "choose a
        // product first" message, so the text is kept in one place.
        add_to_contract(QModelIndex());
        return;
    }
    // View rows are used directly as product_model rows, so the two must number their rows alike.
    for (int row : rows)
        add_to_contract(product_model->index(row, 0));
}

// Adds one product as a new line of quantity 1, or raises the quantity of the line that already
// has the same name and model. An invalid index means the first selected product. A blank price,
// one beyond the line limit or one that does not read as a number leaves no line behind.
void ContractTab::add_to_contract(const QModelIndex& index)
{
    int row = -1;
    if (index.isValid()) {
        row = index.row();
    } else {
        const QModelIndexList selected = product_table->selectionModel()->selectedIndexes();
        if (selected.isEmpty()) {
            show_message(this, WARNING_TITLE, QStringLiteral("请先选择一个商品！"), {.icon = QStringLiteral("warning")});
            return;
        }
        row = selected.first().row();
    }
    const RowObject obj = product_model->item_at(row);
    const Product* product = obj.as<Product>();
    if (!product) {
        show_message(this, WARNING_TITLE, QStringLiteral("请先选择一个商品！"), {.icon = QStringLiteral("warning")});
        return;
    }
    const QString price_raw = strip_ws(product->price);
    if (price_raw.isEmpty()) {
        show_message(this, WARNING_TITLE, QStringLiteral("商品价格不能为空！请先设置商品价格。"),
                     {.icon = QStringLiteral("warning")});
        return;
    }
    const double price_value = to_num(price_raw);
    // The limit is checked before the search for an equal line, so a product with such a price
    // does not raise an existing line either. A price that is not finite passes here and is left
    // to the number check on price_text below.
    if (std::isfinite(price_value) && std::fabs(price_value) > MAX_LINE_PRICE) {
        show_message(this, WARNING_TITLE,
                     QStringLiteral("「%1」的价格 %2 超出可用范围（最高 %3），请先在商品资料中改正。")
                         .arg(product->name, price_raw, fmt(MAX_LINE_PRICE)),
                     {.icon = QStringLiteral("warning")});
        return;
    }
    const QString price_text = fmt(price_value);
    // A weight that is not finite would spoil the weight sum, and with it the freight of the whole
    // contract, so it counts as 0.
    const double weight = std::isfinite(product->weight) ? product->weight : 0.0;

    const int same = _find_same_item_row(product->name, product->model);
    if (same >= 0) {
        const std::optional<double> before = quantity_of(_item_cell_text(same, ITEM_COL_QTY));
        const std::optional<double> now = _increase_item_quantity(same);
        if (!now) {
            show_toast(this,
                       QStringLiteral("「%1」数量已达上限 %2").arg(product->name, qty_text(ITEM_MAX_QTY)),
                       QStringLiteral("warning"));
        } else {
            // The old quantity is shown as the cell had it. When the cell was unreadable or not
            // positive, the message uses the new quantity less one: an unreadable cell counts as 1
            // and is reported as 1 → 2.
            const double old = (before && *before > 0) ? *before : *now - 1;
            _show_status(QStringLiteral("「%1」已在合同中，数量 %2 → %3").arg(product->name, qty_text(old), qty_text(*now)));
        }
        return;
    }

    QTableWidget* t = contract_items_table;
    const int r = t->rowCount();
    t->insertRow(r);
    auto* name_cell = fixed_cell(product->name);
    // The unit weight has no column of its own. calculate_total and collect_items_from_table read
    // it back from this role, so a name cell made without it counts as weight 0.
    name_cell->setData(Qt::UserRole, weight);
    t->setItem(r, 0, name_cell);
    t->setItem(r, 1, fixed_cell(product->model));
    t->setItem(r, 2, fixed_cell(product->unit));
    // Price goes in before quantity. At this point update_item_amount finds no quantity cell and
    // returns; placing the quantity then completes the pair and runs the check once.
    t->setItem(r, ITEM_COL_PRICE, new QTableWidgetItem(price_text));
    auto* qty_cell = new QTableWidgetItem(QStringLiteral("1"));
    qty_cell->setTextAlignment(NUMBER_ALIGN);
    t->setItem(r, ITEM_COL_QTY, qty_cell);
    const std::optional<double> price = number_of(price_text);
    if (!price) {
        show_message(this, WARNING_TITLE, QStringLiteral("商品价格格式不正确：'%1'，请输入有效的数字。").arg(price_text),
                     {.icon = QStringLiteral("warning")});
        // The half-built line is taken out again, and the totals are recalculated because the row
        // had already been inserted.
        TableSignalBlock block(t);
        t->removeRow(r);
        calculate_total();
        return;
    }
    // The quantity placed above may have been repaired (a price of 0): the line's amount is
    // what its cells say.
    const double qty = quantity_of(_item_cell_text(r, ITEM_COL_QTY)).value_or(1.0);
    {
        TableSignalBlock block(t);
        t->setItem(r, ITEM_COL_AMOUNT, fixed_cell(fmt(round2(*price * qty))));
    }
    calculate_total();
}

// Finds the first line with the same name and model, blanks around both ignored. A blank name
// matches nothing, while two blank models count as equal. Price and unit play no part, so a line
// whose price was edited is still found.
int ContractTab::_find_same_item_row(const QString& name, const QString& model) const
{
    const QString n = strip_ws(name);
    const QString m = strip_ws(model);
    if (n.isEmpty())
        return -1;
    const QTableWidget* t = contract_items_table;
    for (int r = 0; r < t->rowCount(); ++r) {
        const QTableWidgetItem* c0 = t->item(r, 0);
        if (!c0 || strip_ws(c0->text()) != n)
            continue;
        if (_item_cell_text(r, 1) == m)
            return r;
    }
    return -1;
}

// Raises a line's quantity by one and returns the new figure, or none when that would pass
// ITEM_MAX_QTY, leaving an existing cell untouched. Fractions are kept: 2.5 becomes 3.5. A missing
// cell is first made with 1, so it ends at 2.
std::optional<double> ContractTab::_increase_item_quantity(int row)
{
    QTableWidget* t = contract_items_table;
    if (!t->item(row, ITEM_COL_QTY)) {
        auto* cell = new QTableWidgetItem(QStringLiteral("1"));
        cell->setTextAlignment(NUMBER_ALIGN);
        t->setItem(row, ITEM_COL_QTY, cell);
    }
    QTableWidgetItem* cell = t->item(row, ITEM_COL_QTY);
    const std::optional<double> read = quantity_of(cell->text());
    const double current = read.value_or(1.0);
    if (current + 1 > ITEM_MAX_QTY)
        return std::nullopt;
    const double next = current + 1;
    cell->setText(qty_text(next));   // runs the amount update like a typed quantity
    t->scrollToItem(cell);
    return next;
}

// Shows a passing message in the status bar of the window that holds this page. Nothing is shown
// when the page is itself the top window or when that window has no status bar as a direct child.
void ContractTab::_show_status(const QString& text, int duration_ms)
{
    QWidget* top = window();
    if (!top || top == this)
        return;
    if (auto* bar = top->findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly))
        bar->showMessage(text, duration_ms);
}

// ---------------------------------------------------------------------------------- cell edits

void ContractTab::_set_amount_cell(int row, double amount)
{
    QTableWidget* t = contract_items_table;
    TableSignalBlock block(t);
    // An existing cell is reused and only its text changes; a missing one is made read-only, as in
    // a newly added line.
    if (QTableWidgetItem* cell = t->item(row, ITEM_COL_AMOUNT))
        cell->setText(fmt(amount));
    else
        t->setItem(row, ITEM_COL_AMOUNT, fixed_cell(fmt(amount)));
}

// Runs on a change in a price or quantity cell. A good figure is rewritten in its standard form
// and the amount recomputed: price 12.5 with quantity 3 gives 37.5. A bad one is explained to the
// user and then repaired from the line's last amount, which is still in its cell because it is
// written only after all checks pass. Changes in other columns, and lines that lack either cell,
// are ignored.
void ContractTab::update_item_amount(QTableWidgetItem* item)
{
    if (!item)
        return;
    const int column = item->column();
    if (column != ITEM_COL_QTY && column != ITEM_COL_PRICE)
        return;
    QTableWidget* t = contract_items_table;
    const int row = item->row();
    if (row < 0 || row >= t->rowCount())
        return;
    QTableWidgetItem* price_cell = t->item(row, ITEM_COL_PRICE);
    QTableWidgetItem* qty_cell = t->item(row, ITEM_COL_QTY);
    if (!price_cell || !qty_cell)
        return;
    try {
        const QString edited = strip_ws(item->text());
        // Format and limit are checked only for the cell just edited. The other cell of the pair
        // still has to read as a number above zero further down.
        if (const auto problem = column == ITEM_COL_PRICE ? typed_number_problem(edited, MAX_LINE_PRICE, QStringLiteral("批发价"))
                                                           : typed_number_problem(edited, MAX_LINE_QTY, QStringLiteral("数量")))
            throw ValueError(*problem);
        const std::optional<double> typed_price = number_of(price_cell->text());
        if (!typed_price)
            throw ValueError(QStringLiteral("invalid price"));
        // Checked as the line keeps it, in cents: 0.004 is a price of 0.00.
        const std::optional<double> price = round2(*typed_price);
        // Both figures must be positive, whichever one was edited, so typing a good quantity
        // beside a zero price is refused too.
        if (*price <= 0)
            throw ValueError(NOT_POSITIVE_PRICE);
        const std::optional<double> qty = quantity_of(qty_cell->text());
        if (!qty)
            throw ValueError(QStringLiteral("invalid quantity"));
        if (*qty <= 0)
            throw ValueError(NOT_POSITIVE_QTY);
        // The cell shows what the documents print: the price in cents, the quantity in its one form.
        _reset_item_cell_value(row, column, column == ITEM_COL_PRICE ? fmt(*price) : qty_text(*qty));
        _set_amount_cell(row, round2(*price * *qty));
        calculate_total();
    } catch (const ValueError& e) {
        const QString reason = error_message(e);
        // The reason is shown only if it contains one of these phrases; other reasons get the
        // general text. Rewording NOT_POSITIVE_PRICE, NOT_POSITIVE_QTY or the messages of
        // typed_number_problem means changing the phrases here as well.
        const bool told = reason.contains(QStringLiteral("必须大于0")) || reason.contains(QStringLiteral("不能超过")) ||
                          reason.contains(QStringLiteral("科学计数法")) || reason.contains(QStringLiteral("逗号"));
        show_message(this, WARNING_TITLE, told ? reason : QStringLiteral("请输入有效的数值！"),
                     {.icon = QStringLiteral("warning")});
        const std::optional<double> amount = number_of(_item_cell_text(row, ITEM_COL_AMOUNT));
        if (column == ITEM_COL_PRICE) {
            QString repaired = QStringLiteral("1.00");
            const std::optional<double> qty = quantity_of(_item_cell_text(row, ITEM_COL_QTY));
            // The price is worked back from the old amount: 37.5 over a quantity of 3 gives 12.5
            // again. The floor of 0.01 keeps a zero amount from producing a price that would be
            // refused at the next edit. Without a usable amount or quantity the price becomes
            // 1.00.
            if (amount && t->item(row, ITEM_COL_AMOUNT) && qty && *qty > 0)
                repaired = fmt(std::max(*amount / *qty, 0.01));
            _reset_item_cell_value(row, column, repaired);
        } else {
            QString repaired = QStringLiteral("1");
            const std::optional<double> price = number_of(_item_cell_text(row, ITEM_COL_PRICE));
            // The price is tested in cents before dividing, which keeps out zero and figures such
            // as 0.004. An amount of 37.5 at 12.5 restores 3; a result that rounds to 0 at three
            // decimals becomes 1.
            if (amount && t->item(row, ITEM_COL_AMOUNT) && price && round2(*price) > 0) {
                const double q = round_qty(*amount / *price);
                repaired = qty_text(q > 0 ? q : 1.0);
            }
            _reset_item_cell_value(row, column, repaired);
        }
        // The repaired line's amount is its price times its quantity again, as in the workbook.
        const std::optional<double> price = number_of(_item_cell_text(row, ITEM_COL_PRICE));
        const std::optional<double> qty = quantity_of(_item_cell_text(row, ITEM_COL_QTY));
        if (price && qty)
            _set_amount_cell(row, round2(*price * *qty));
        // This handler has to follow the one above: ValueError is also a std::exception, and here
        // it would lose its specific message and the repair from the amount.
        calculate_total();
    } catch (const std::exception& e) {
        show_message(this, WARNING_TITLE, QStringLiteral("更新金额时出错: ") + user_error_text(e),
                     {.icon = QStringLiteral("warning")});
        _reset_item_cell_value(row, column, column == ITEM_COL_PRICE ? QStringLiteral("1.00") : QStringLiteral("1"));
        calculate_total();
    }
}

// Writes a price or quantity without starting update_item_amount, which would otherwise call
// itself through its own correction. A missing cell is created as an editable one.
void ContractTab::_reset_item_cell_value(int row, int column, const QString& text)
{
    QTableWidget* t = contract_items_table;
    TableSignalBlock block(t);
    if (QTableWidgetItem* cell = t->item(row, column))
        cell->setText(text);
    else
        t->setItem(row, column, new QTableWidgetItem(text));
}

// Gives cells the alignment of their column. Setting an alignment counts as an item change in Qt,
// so without the block each price or quantity cell touched here would run update_item_amount.
// Cells already aligned are skipped.
void ContractTab::_align_item_cells()
{
    QTableWidget* t = contract_items_table;
    TableSignalBlock block(t);
    for (int r = 0; r < t->rowCount(); ++r)
        for (int c = 0; c < t->columnCount(); ++c)
            if (const auto align = column_align(c))
                if (QTableWidgetItem* cell = t->item(r, c); cell && cell->textAlignment() != int(*align))
                    cell->setTextAlignment(*align);
}

// ---------------------------------------------------------------------------------- line dialog

void ContractTab::edit_contract_item()
{
    const QModelIndexList selected = contract_items_table->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        show_message(this, WARNING_TITLE, QStringLiteral("请先选择一个商品！"), {.icon = QStringLiteral("warning")});
        return;
    }
    _edit_contract_item_row(selected.first().row());
}

void ContractTab::on_contract_item_double_clicked(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    // The first three columns (name, model, unit) are read-only and open the dialog. A double
    // click further right does nothing here, which leaves price and quantity to in-cell editing.
    if (index.column() <= 2)
        _edit_contract_item_row(index.row());
}

// Opens the line dialog on one row and, if it is accepted, writes back unit, price, quantity and
// amount. Name and model are handed to the dialog but not written back. An unreadable quantity is
// offered as 1; a row without a name cell is ignored.
void ContractTab::_edit_contract_item_row(int row)
{
    QTableWidget* t = contract_items_table;
    const QTableWidgetItem* name_cell = t->item(row, 0);
    if (!name_cell)
        return;
    const auto text_of = [t, row](int c) { return t->item(row, c) ? t->item(row, c)->text() : QString(); };
    const QVariant price = t->item(row, ITEM_COL_PRICE) ? to_num(text_of(ITEM_COL_PRICE)) : 0.0;
    const QVariant quantity = t->item(row, ITEM_COL_QTY) ? quantity_of(text_of(ITEM_COL_QTY)).value_or(1.0) : 1.0;
    // The registered units are read while the dialog is already up.
    ItemEditDialog dialog(name_cell->text(), text_of(1), text_of(2), price, quantity, this);
    if (exec_reading_units(dialog, *excel_manager, [&dialog](const QStringList& units) { dialog.add_units(units); })
        != QDialog::Accepted)
        return;
    const ItemEditDialog::Values v = dialog.values();
    {
        // Price and quantity are written one after the other. Unblocked, the first write would
        // check and price the line with one new and one old figure, so the amount is set directly
        // from the dialog's pair.
        TableSignalBlock block(t);
        // An empty unit from the dialog leaves the old one standing.
        if (!v.unit.isEmpty() && t->item(row, 2))
            t->item(row, 2)->setText(v.unit);
        if (QTableWidgetItem* c = t->item(row, ITEM_COL_PRICE))
            c->setText(fmt(v.price));
        if (QTableWidgetItem* c = t->item(row, ITEM_COL_QTY))
            c->setText(qty_text(v.quantity));
        if (QTableWidgetItem* c = t->item(row, ITEM_COL_AMOUNT))
            c->setText(fmt(round2(v.price * v.quantity)));
    }
    calculate_total();
}

// ---------------------------------------------------------------------------------- remove, clear, read

void ContractTab::remove_contract_item()
{
    const QModelIndexList selected = contract_items_table->selectionModel()->selectedIndexes();
    if (selected.isEmpty()) {
        show_message(this, WARNING_TITLE, QStringLiteral("请先选择一个商品！"), {.icon = QStringLiteral("warning")});
        return;
    }
    {
        TableSignalBlock block(contract_items_table);
        // Only the row of the first selected cell is removed. The totals follow once the signals
        // are back on.
        contract_items_table->removeRow(selected.first().row());
    }
    calculate_total();
}

void ContractTab::clear_contract_items()
{
    {
        TableSignalBlock block(contract_items_table);
        contract_items_table->setRowCount(0);
    }
    calculate_total();
}

// Gives a cell's text without surrounding blanks. A missing cell and a blank one both give an
// empty string, so callers that must tell them apart check the item itself.
QString ContractTab::_item_cell_text(int row, int column) const
{
    const QTableWidgetItem* cell = contract_items_table->item(row, column);
    return cell ? strip_ws(cell->text()) : QString();
}

// Reads the lines back as contract items and returns them with one message per line whose figures
// do not read. Such a line is left out while the others are still collected, so a caller has to
// look at the messages before taking the list as complete. Lines without a name are skipped with
// no message.
std::pair<QList<ContractItem>, QStringList> ContractTab::collect_items_from_table() const
{
    QList<ContractItem> items;
    QStringList row_errors;
    const QTableWidget* t = contract_items_table;
    for (int r = 0; r < t->rowCount(); ++r) {
        const QString name = _item_cell_text(r, 0);
        if (name.isEmpty())
            continue;
        bool ok = false;
        // A non-empty name proves that this cell exists, so it can be used unchecked. A missing or
        // non-numeric weight becomes 0.
        double weight = t->item(r, 0)->data(Qt::UserRole).toDouble(&ok);
        if (!ok || !std::isfinite(weight))
            weight = 0.0;
        const std::optional<double> price = number_of(_item_cell_text(r, ITEM_COL_PRICE));
        const std::optional<double> qty = quantity_of(_item_cell_text(r, ITEM_COL_QTY));
        const std::optional<double> amount = number_of(_item_cell_text(r, ITEM_COL_AMOUNT));
        if (!price || !qty || !amount) {
            // The row number counts from 1 and includes skipped lines, so it matches the position
            // in the table.
            row_errors << QStringLiteral("第 %1 行：批发价/数量/小计必须是数字").arg(r + 1);
            continue;
        }
        ContractItem item;
        item.name = name;
        item.model = _item_cell_text(r, 1);
        item.unit = _item_cell_text(r, 2);
        item.price = *price;
        item.quantity = quantity_value(*qty);
        // The amount is taken from its cell and not multiplied out again, so the item carries the
        // figure the user saw.
        item.amount = *amount;
        item.weight = weight;
        items.append(item);
    }
    return {items, row_errors};
}

// ---------------------------------------------------------------------------------- fee and freight rows

QWidget* ContractTab::_build_service_fee_widget(QWidget* parent)
{
    // The row wraps by groups (a label stays with its field) so that a large fee amount moves to
    // a line of its own on a narrow screen instead of being cut at the page's edge.
    auto* w = _service_fee_widget = new QWidget(parent);
    auto* row = new FlowLayout(w, 0, 12, 6);
    wrap_within_page(w);
    // Each group is made first and its parts inside it (see setup_ui).
    QWidget* groups[4];
    for (QWidget*& g : groups) {
        g = new QWidget(w);
        auto* box = new QHBoxLayout(g);
        box->setSpacing(6);
        box->setContentsMargins(0, 0, 0, 0);
    }
    const auto put = [](QWidget* g, std::initializer_list<QWidget*> parts) {
        for (QWidget* part : parts)
            g->layout()->addWidget(part);
        return g;
    };
    _service_fee_enabled = new QCheckBox(QStringLiteral("启用"), groups[0]);
    // Each control gets its starting value before its signal is connected. The other way round,
    // setting it would run calculate_total while some of the controls and labels it reads are not
    // yet built.
    service_fee_enabled()->setChecked(true);
    connect(service_fee_enabled(), &QCheckBox::stateChanged, this, [this] { calculate_total(); });
    _service_fee_type = new QComboBox(groups[0]);
    service_fee_type()->addItems(FEE_TYPES);
    service_fee_type()->setFixedHeight(FORM_CTRL_HEIGHT);
    service_fee_type()->setMinimumWidth(130);   // the names are up to five characters
    // The longest name shows whole, also when the row is at its narrowest.
    service_fee_type()->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    service_fee_type()->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(service_fee_type(), &QComboBox::currentTextChanged, this, [this] { calculate_total(); });
    // Makes one amount box with its limit checker, stores the box in the member passed as spin and
    // returns the checker's hint label for the caller to place beside it. The member has to be set
    // before the connect that follows each call.
    const auto fee_spin = [this](QWidget* g, double max, double step, double value, const QString& suffix,
                                 const QString& noun, QDoubleSpinBox*& spin) {
        auto* s = new AmountSpinBox(g);
        s->setDecimals(2);
        s->setSingleStep(step);
        s->setSuffix(suffix);
        // Qt shows this text in place of the number while the box is at its minimum.
        // _refresh_fee_hint_style marks the same state for the style sheet.
        s->setSpecialValueText(FEE_EMPTY_HINT);
        s->setFixedHeight(FORM_CTRL_HEIGHT);
        s->setMinimumWidth(130);
        auto* limit = new amount_limit::FigureLimit(s, 0, max, noun, amount_limit::FigureLimit::Kind::Money, this);
        _amount_limits.append(limit);
        s->setValue(value);
        spin = s;
        return limit->hint();
    };
    QLabel* rate_hint = fee_spin(groups[1], 999.99, 0.5, 10, QStringLiteral(" %"), QStringLiteral("费率"), _service_fee_rate);
    connect(service_fee_rate(), &QDoubleSpinBox::valueChanged, this, [this] { calculate_total(); });
    QLabel* min_hint = fee_spin(groups[2], 9999999.99, 10, 50, QStringLiteral(" 元"), QStringLiteral("最低收费"), _min_service_fee);
    connect(min_service_fee(), &QDoubleSpinBox::valueChanged, this, [this] { calculate_total(); });
    _service_fee_row_amount = new QLabel(QStringLiteral("0.00 元"), groups[3]);
    service_fee_row_amount()->setProperty("type", QStringLiteral("subheading"));
    service_fee_row_amount()->setToolTip(QStringLiteral("由「费率 × 商品总金额」与「最低收费」取大值算得"));
    service_fee_row_amount()->setMinimumWidth(76);
    row->addWidget(put(groups[0], {service_fee_enabled(), service_fee_type()}));
    row->addWidget(put(groups[1], {new QLabel(QStringLiteral("费率："), groups[1]), service_fee_rate(), rate_hint}));
    row->addWidget(put(groups[2], {new QLabel(QStringLiteral("最低："), groups[2]), min_service_fee(), min_hint}));
    row->addWidget(put(groups[3], {new QLabel(QStringLiteral("费用金额："), groups[3]), service_fee_row_amount()}));
    return w;
}

QWidget* ContractTab::_build_freight_widget(QWidget* parent)
{
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setSpacing(8);
    row->setContentsMargins(0, 0, 0, 0);
    _free_shipping_check = new QCheckBox(QStringLiteral("包邮"), w);
    connect(free_shipping_check(), &QCheckBox::stateChanged, this, [this] { on_free_shipping_changed(); });
    _freight_input = new AmountSpinBox(w);
    freight_input()->setDecimals(2);
    freight_input()->setSingleStep(10);
    freight_input()->setValue(0);
    freight_input()->setSuffix(QStringLiteral(" 元"));
    freight_input()->setFixedHeight(FORM_CTRL_HEIGHT);
    freight_input()->setMinimumWidth(150);
    freight_input()->setToolTip(QStringList{QStringLiteral("按「商品重量 × 数量」套用运费设置自动带出，可手动改成任意金额；"),
                                          QStringLiteral("勾选「包邮」后计 0 元并置灰不可输入。"),
                                          QStringLiteral("费用项的金额不在这里，见上方「费用金额」。")}
                                  .join(QLatin1Char('\n')));
    _freight_limit = new amount_limit::FigureLimit(freight_input(), 0, 9999999.99, QStringLiteral("运费"),
                                                   amount_limit::FigureLimit::Kind::Money, this);
    _amount_limits.append(_freight_limit);
    // The rule's freight is given (shown as it is, whatever its size), a typed one is checked.
    connect(_freight_limit, &amount_limit::FigureLimit::changed, this, [this] { on_freight_manual_changed(); });
    _freight_estimate_label = new QLabel(w);
    freight_estimate_label()->setProperty("type", QStringLiteral("muted"));
    row->addWidget(free_shipping_check());
    row->addWidget(freight_input());
    row->addWidget(_freight_limit->hint());
    row->addWidget(freight_estimate_label());
    row->addStretch();
    return w;
}

// Sets the freight from code rather than from the user. While _syncing_freight is up,
// on_freight_manual_changed does not mark the freight as typed, so later estimates can still
// replace it. Negative, infinite and NaN values become 0. The local guard lowers the flag even if
// giving the value throws.
void ContractTab::_set_freight_value(double value)
{
    _form();
    _syncing_freight = true;
    struct Reset {
        bool& f;
        ~Reset() { f = false; }
    } reset{_syncing_freight};
    _freight_limit->give(std::max(std::isfinite(value) ? value : 0.0, 0.0));
}

// Ticks free shipping from code, remembering the present freight for when it is unticked, then
// locks the box at 0. If it is already ticked nothing happens; otherwise the remembered freight
// would be overwritten with 0.
void ContractTab::_apply_free_shipping(bool automatic)
{
    if (free_shipping_check()->isChecked())
        return;
    _freight_before_free = freight_input()->value();
    _free_shipping_auto = automatic;
    {
        // calculate_total calls this method, and an unblocked tick would run
        // on_free_shipping_changed and so calculate_total again in the middle of its own work.
        const bool was = free_shipping_check()->blockSignals(true);
        free_shipping_check()->setChecked(true);
        free_shipping_check()->blockSignals(was);
    }
    freight_input()->setEnabled(false);
    _set_freight_value(0.0);
}

void ContractTab::on_free_shipping_changed()
{
    if (free_shipping_check()->isChecked()) {
        // The freight has to be saved before it is set to 0, as unticking puts it back.
        _freight_before_free = freight_input()->value();
        freight_input()->setEnabled(false);
        _set_freight_value(0.0);
    } else {
        // Unticking an automatic free shipping is taken as the user's decision. With a threshold
        // of 500 and a subtotal of 600, the suppressed flag stops the recalculation below from
        // ticking it again at once.
        if (_free_shipping_auto) {
            _free_shipping_suppressed = true;
            _free_shipping_auto = false;
        }
        freight_input()->setEnabled(true);
        // The restored figure lasts only if the freight was typed by hand; otherwise
        // calculate_total replaces it with the current estimate.
        _set_freight_value(_freight_before_free);
    }
    calculate_total();
}

void ContractTab::on_freight_manual_changed()
{
    // Once set, this flag makes calculate_total keep the typed freight and show the estimate only
    // as a note beside it.
    if (!_syncing_freight)
        _freight_manual = true;
    calculate_total();
}

void ContractTab::_refresh_fee_hint_style()
{
    for (QDoubleSpinBox* box : {service_fee_rate(), min_service_fee()}) {
        if (!box)
            continue;
        const bool empty = box->value() <= box->minimum();
        // The first pass has to set the property even when it is false, hence the isValid test: an
        // unset property also converts to false. After that, an unchanged state skips the
        // restyling.
        if (box->property("emptyHint").isValid() && box->property("emptyHint").toBool() == empty)
            continue;
        box->setProperty("emptyHint", empty);
        // A style sheet rule that depends on a property is not evaluated again when the property
        // changes, so the box is unpolished and polished.
        box->style()->unpolish(box);
        box->style()->polish(box);
    }
}

// ---------------------------------------------------------------------------------- totals

void ContractTab::calculate_total()
{
    QTableWidget* t = contract_items_table;
    items_count_label->setText(QStringLiteral("(%1件商品)").arg(t->rowCount()));

    double subtotal = 0.0;
    for (int r = 0; r < t->rowCount(); ++r) {
        // Each line has its own try, so one that fails is logged and the rest still count.
        try {
            if (!t->item(r, ITEM_COL_AMOUNT)) {
                if (!t->item(r, ITEM_COL_PRICE) || !t->item(r, ITEM_COL_QTY))
                    continue;
                const std::optional<double> price = number_of(t->item(r, ITEM_COL_PRICE)->text());
                const std::optional<double> qty = quantity_of(t->item(r, ITEM_COL_QTY)->text());
                if (!price || !qty)
                    continue;
                const double amount = round2(*price * *qty);
                // A line without an amount cell gets one here. An existing amount is added as it
                // stands, without being checked against price times quantity.
                _set_amount_cell(r, amount);
                subtotal = round2(subtotal + amount);
            } else {
                const std::optional<double> amount = number_of(t->item(r, ITEM_COL_AMOUNT)->text());
                if (!amount)
                    continue;
                // Rounding after each addition keeps the subtotal on whole cents, so small binary
                // errors do not build up over many lines.
                subtotal = round2(subtotal + *amount);
            }
        } catch (const std::exception& e) {
            qCCritical(lcContractTab, "计算总金额时出错: %s", qUtf8Printable(error_message(e)));
        }
    }
    total_amount_label->setText(fmt(subtotal, QStringLiteral(" 元")));

    double fee = 0.0;
    double freight = 0.0;
    _amount_calc_error.reset();
    try {
        const QString fee_name = service_fee_type()->currentText().isEmpty() ? DEFAULT_FEE_TYPE
                                                                           : service_fee_type()->currentText();
        if (service_fee_enabled()->isChecked()) {
            const double rate = service_fee_rate()->value() / 100.0;
            const double minimum = min_service_fee()->value();
            // The larger of rate and minimum applies. At 10 % with a minimum of 50, a subtotal of
            // 300 gives a fee of 50 and one of 800 gives 80. With no lines the minimum still
            // stands.
            fee = round2(std::max(subtotal * rate, minimum));
        }
        service_fee_name_label->setText(fee_name + QStringLiteral("："));
        service_fee_label->setText(fmt(fee, QStringLiteral(" 元")));
        if (service_fee_row_amount())
            service_fee_row_amount()->setText(fmt(fee, QStringLiteral(" 元")));

        double weight = 0.0;
        for (int r = 0; r < t->rowCount(); ++r) {
            const QTableWidgetItem* c0 = t->item(r, 0);
            const QTableWidgetItem* cq = t->item(r, ITEM_COL_QTY);
            if (!c0 || !cq)
                continue;
            bool ok = false;
            double unit_weight = c0->data(Qt::UserRole).toDouble(&ok);
            if (!ok || !std::isfinite(unit_weight))
                unit_weight = 0.0;
            // Lines add unit weight times quantity: 1.5 × 2 and 0.5 × 4 make 5. An unreadable
            // quantity adds nothing.
            weight += unit_weight * quantity_of(cq->text()).value_or(0.0);
        }
        const double estimate = config_manager->calculate_freight(weight);
        bool free = free_shipping_check()->isChecked();
        if (!_freight_manual && !free) {
            // A freight the user saw change under the lines is said, with what it was.
            const double before = freight_input()->value();
            _set_freight_value(estimate);
            // The box is read back, so both sides of the comparison are figures as the box holds
            // them. If 12 becomes 18, the note names 12 as the old freight; a recalculation that
            // leaves 18 in place keeps that note, and a change to 20 would name 18.
            if (before > 0 && freight_input()->value() != before)
                _freight_reestimated_from = before;
        }
        double threshold = 0.0;
        // Settings that cannot be read only switch off the automatic free shipping. Without this
        // inner try, the failure would end the whole freight calculation.
        try {
            threshold = config_manager->get_shipping_settings().free_shipping_threshold;
        } catch (const std::exception&) {
            threshold = 0.0;
        }
        // The threshold must be above 0, since otherwise an empty contract with a subtotal of 0
        // would already reach it.
        if (!free && !_free_shipping_suppressed && threshold > 0 && subtotal >= threshold) {
            _apply_free_shipping(true);
            free = true;
        }
        freight = free ? 0.0 : round2(freight_input()->value());
        // The note about a new estimate makes sense only while the estimate is in use, so free
        // shipping or a typed freight drops it for good.
        if (free || _freight_manual)
            _freight_reestimated_from.reset();
        if (free)
            freight_estimate_label()->clear();
        else if (_freight_manual)
            freight_estimate_label()->setText(QStringLiteral("模板预估 ") + fmt(estimate, QStringLiteral(" 元")));
        else if (_freight_reestimated_from)
            freight_estimate_label()->setText(
                QStringLiteral("已按重量重新估算（原 %1）").arg(fmt(*_freight_reestimated_from, QStringLiteral(" 元"))));
        else if (estimate > 0)
            freight_estimate_label()->setText(QStringLiteral("按重量估算"));
        else
            freight_estimate_label()->clear();
        freight_label->setText(free ? QStringLiteral("包邮") : fmt(freight, QStringLiteral(" 元")));
        // Stored at the end of the try, so after a failure these two members keep the values of
        // the last successful run.
        _freight_value = freight;
        _free_shipping = free;
        contract_amount_label->setText(fmt(round2(subtotal + fee + freight), QStringLiteral(" 元")));
    } catch (const std::exception& e) {
        qCCritical(lcContractTab, "计算服务费/运费时出错: %s", qUtf8Printable(error_message(e)));
        _amount_calc_error = user_error_text(e);
        try {
            contract_amount_label->setText(fmt(round2(subtotal + fee + freight), QStringLiteral(" 元")));
        } catch (const std::exception&) {
            contract_amount_label->setText(QStringLiteral("— 元"));
        }
    }
    _refresh_fee_hint_style();
    // A block of the amount bar is as wide as its texts now need: its flow layout asks again.
    for (QLabel* value : {total_amount_label, service_fee_label, freight_label, contract_amount_label})
        value->parentWidget()->updateGeometry();
    // Kept to tell whether the grand total really changed, so that recalculations with the same
    // result do not flash the label.
    const double previous = _grand_total;
    _total_amount = subtotal;
    _service_fee = fee;
    try {
        _grand_total = round2(subtotal + fee + freight);
    } catch (const std::exception& e) {
        // An earlier fee or freight error is the more precise one and is not overwritten.
        // _grand_total keeps its old value if the rounding throws.
        if (!_amount_calc_error)
            _amount_calc_error = user_error_text(e);
    }
    if (previous != _grand_total)
        flash(contract_amount_label);
    // Done last so that cells created or replaced on the way here, such as the price cell of a new
    // line, also get their alignment.
    _align_item_cells();
}
