/*
 * Collects one hand-typed line for a purchase order or a bill and links it to a catalogue product
 * through its name alone. PurchaseItemLookup turns the product list into a hash plus a sorted name
 * list; the dialog adds the history names the catalogue lacks and feeds the merged list to the
 * completer. Edits to the name or the figures lead to _validate, the one place that switches the
 * confirm button, and get_item looks the final name up once more. Lists that arrive late come in
 * through set_lists while the dialog is already running.
 */
#include "ui/dialogs/entry/purchase_item_dialog.h"
#include "ui/kit/form_guard.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

#include "base/money.h"
#include "text/text_util.h"
#include "ui/lists/table_model.h"
#include "ui/widgets/fields/amount_limit.h"
#include "ui/widgets/fields/amount_spin_box.h"
#include "ui/widgets/fields/quantity_spin_box.h"
#include "ui/widgets/layout/wrapped_height.h"
#include "ui/widgets/look/typed_widgets.h"

namespace {

QLineEdit* line_edit()
{
    auto* edit = new QLineEdit;
    edit->setMinimumHeight(30);
    return edit;
}

QString text_of(const QVariant& value)
{
    return value.isValid() && !value.isNull() ? value.toString() : QString();
}

// The sorts and the merge below must all use this same order; a merge over lists sorted
// differently would not give a sorted completion list.
bool by_code_point(const QString& a, const QString& b) { return compare_code_points(a, b) < 0; }

}  // namespace

// Splits the work in two: a pool thread sorts the names while the calling thread fills the hash.
// The worker captures its own copy of the name list, so the two share no data that either one
// changes.
std::shared_ptr<const PurchaseItemLookup> PurchaseItemLookup::of_products(const QList<Product>& products)
{
    auto lookup = std::make_shared<PurchaseItemLookup>();
    QStringList names;
    names.reserve(products.size());
    for (const Product& p : products)
        names.append(strip_ws(p.name));
    // The completion order is sorted beside the filling of the lookup.
    QFuture<QStringList> sorted = QtConcurrent::run([names] {
        QStringList out = names;
        out.removeAll(QString());
        std::sort(out.begin(), out.end(), by_code_point);
        // std::unique drops only neighbouring duplicates, so it relies on the sort just before: B,
        // A, B is sorted to A, B, B and then cut to A, B.
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    });
    lookup->_entries.reserve(products.size());
    for (qsizetype i = 0; i < products.size(); ++i) {
        const Product& p = products.at(i);
        // QHash::insert replaces an existing value, which is what makes the later of two equal
        // names win. Blank names are skipped here just as the worker removes them, so hash and
        // list hold the same names.
        if (!names.at(i).isEmpty())
            lookup->_entries.insert(names.at(i), Entry{p.id, p.model, p.unit, p.price});
    }
    // Blocks until the sort is done, so the lookup is complete before it is handed out as const
    // and shared.
    lookup->_names = sorted.result();
    return lookup;
}

double PurchaseItemLookup::Entry::price() const { return to_num(price_value); }

// The pointer leads into the hash and is good only while the lookup lives; a caller has to hold
// the shared_ptr for as long as it uses the entry.
const PurchaseItemLookup::Entry* PurchaseItemLookup::find(const QString& trimmed_name) const
{
    const auto it = _entries.constFind(trimmed_name);
    return it == _entries.constEnd() ? nullptr : &*it;
}

PurchaseItemDialog::PurchaseItemDialog(const QList<Product>& products, const QList<QVariantMap>& history,
                                       const std::optional<PurchaseItem>& item, QWidget* parent,
                                       const QString& context)
    : PurchaseItemDialog(PurchaseItemLookup::of_products(products), history, item, parent, context)
{
}

// The order of the steps matters: _build_ui seeds the completion model from the names
// _build_lookup collected, and _load_data needs the widgets. _refresh_amount and _validate then
// set the opening state, also for a new line where nothing was loaded.
PurchaseItemDialog::PurchaseItemDialog(std::shared_ptr<const PurchaseItemLookup> catalogue,
                                       const QList<QVariantMap>& history, const std::optional<PurchaseItem>& item,
                                       QWidget* parent, const QString& context)
    : QDialog(parent), _item(item), _context(context), _catalogue(std::move(catalogue))
{
    setWindowTitle(is_bill() ? QStringLiteral("手动输入商品") : QStringLiteral("采购明细"));
    setMinimumWidth(440);
    _build_lookup(history);
    _build_ui();
    if (_item)
        _load_data(*_item);
    _refresh_amount();
    _validate();
    keep_wrapped_height(this);
}

void PurchaseItemDialog::set_loading()
{
    _loading = true;
    link_label->setText(QStringLiteral("正在读取商品库…"));
    _validate();
}

bool PurchaseItemDialog::run(bool pending, QPointer<PurchaseItemDialog>& waiting)
{
    if (pending) {
        set_loading();
        // Must be set before exec(), whose nested event loop is where a finished read can reach
        // this dialog through the pointer.
        waiting = this;
    }
    const bool accepted = exec() == QDialog::Accepted;
    // Cleared on accept and cancel alike, so a read that ends later does not hand its lists to a
    // dialog that has already closed.
    waiting = nullptr;
    return accepted;
}

void PurchaseItemDialog::set_lists(std::shared_ptr<const PurchaseItemLookup> catalogue, const QList<QVariantMap>& history)
{
    // The new catalogue has to be in place before _build_lookup, which filters the history against
    // it. Both containers are emptied first because _build_lookup only adds to _history and merges
    // onto the end of _names.
    _catalogue = std::move(catalogue);
    _unread_why.clear();
    _history.clear();
    _names.clear();
    _build_lookup(history);
    _completion_model->setStringList(_names);
    // Comes before the hint is refreshed, since _refresh_link_hint returns at once while loading
    // and the reading message would stay.
    _loading = false;
    _refresh_link_hint(name_input->text());
    _validate();
}

// Call it after set_lists: that method clears the reason, and until it has ended the loading state
// the hint does not change. The confirm button is left alone, so a line can still be saved as a
// temporary item.
void PurchaseItemDialog::set_unread(const QString& why)
{
    _unread_why = why;
    _refresh_link_hint(name_input->text());
}

void PurchaseItemDialog::_build_lookup(const QList<QVariantMap>& history)
{
    for (const QVariantMap& record : history) {
        const QString name = strip_ws(text_of(record.value(QStringLiteral("product_name"))));
        // The catalogue wins over the history: its merchant codes and units are the maintained ones.
        if (name.isEmpty() || (_catalogue && _catalogue->find(name)))
            continue;
        Entry e;
        const QVariant id = record.value(QStringLiteral("product_id"));
        if (id.isValid() && !id.isNull()) {
            bool ok = false;
            const qint64 v = id.toLongLong(&ok);
            // An id that does not convert leaves the entry without one: the text 12 links to
            // product 12, while abc gives a name that is completed but counts as a temporary item.
            if (ok)
                e.product_id = v;
        }
        e.model = text_of(record.value(QStringLiteral("model")));
        e.unit = text_of(record.value(QStringLiteral("unit")));
        e.price_value = record.value(QStringLiteral("price"));
        // Of several records with one name the last in the list replaces the earlier ones.
        _history.insert(name, e);
    }
    QStringList bought = _history.keys();
    std::sort(bought.begin(), bought.end(), by_code_point);
    const QStringList none;
    const QStringList& known = _catalogue ? _catalogue->names() : none;
    _names.reserve(known.size() + bought.size());
    // Both inputs are sorted, and they share no name because catalogue names were skipped above,
    // so the result needs no second pass for duplicates: A, C merged with B gives A, B, C.
    std::merge(known.begin(), known.end(), bought.begin(), bought.end(), std::back_inserter(_names), by_code_point);
}

// The returned pointer must not be kept across set_lists, which may release the catalogue and
// empties the history.
const PurchaseItemDialog::Entry* PurchaseItemDialog::entry(const QString& trimmed_name) const
{
    if (_catalogue)
        if (const Entry* e = _catalogue->find(trimmed_name))
            return e;
    const auto it = _history.constFind(trimmed_name);
    return it == _history.constEnd() ? nullptr : &*it;
}

void PurchaseItemDialog::_build_ui()
{
    auto* root = new QVBoxLayout(this);
    root->setSpacing(12);

    QString heading = QStringLiteral("修改明细");
    if (!_item)
        heading = is_bill() ? QStringLiteral("手动输入商品") : QStringLiteral("添加采购明细");
    root->addWidget(typed_label(heading, "heading"));
    // The bill page hands no purchase history over: its hint promises the archive only.
    root->addWidget(wrapped_label(
        is_bill()
            ? QStringLiteral("输入商品名会联想商品档案；档案里没有的（调货品）直接打完名字即可，会记成临时商品。")
            : QStringLiteral("输入商品名会联想档案与历史采购记录；档案里没有的（调货品）直接打完名字即可，会记成临时商品。"),
        "muted"));

    auto* form = new QFormLayout;
    form->setSpacing(10);
    form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);

    name_input = line_edit();
    name_input->setPlaceholderText(QStringLiteral("规格名称（必填）"));
    // Kept as a member so set_lists can exchange the names in place, with the completer and its
    // connections untouched.
    _completion_model = new QStringListModel(_names, this);
    auto* completer = new QCompleter(_completion_model, this);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setFilterMode(Qt::MatchContains);
    completer->setMaxVisibleItems(COMPLETER_ROWS);
    name_input->setCompleter(completer);
    // Only a picked completion fills the other fields. Typing the same name in full refreshes the
    // hint and the button but overwrites nothing, and the line is still linked, because get_item
    // goes by the name.
    connect(completer, qOverload<const QString&>(&QCompleter::activated), this, &PurchaseItemDialog::_on_name_picked);
    connect(name_input, &QLineEdit::textChanged, this, &PurchaseItemDialog::_on_name_changed);

    model_input = line_edit();
    unit_input = line_edit();
    form->addRow(QStringLiteral("规格名称:"), name_input);
    form->addRow(QStringLiteral("商家编码:"), model_input);
    form->addRow(QStringLiteral("单位:"), unit_input);

    // In a purchase order price_spin, _price and amount_label all stay null, so code that uses
    // them tests for that first.
    if (is_bill()) {
        price_spin = new AmountSpinBox;
        price_spin->setSingleStep(1);
        price_spin->setSuffix(QStringLiteral(" 元"));
        price_spin->setValue(0);
        price_spin->setMinimumHeight(30);
        // A figure given (a line's, the catalogue's) is shown as it is; a typed one keeps within.
        _price = new amount_limit::FigureLimit(price_spin, 0.0, MAX_VALUE, QStringLiteral("批发价"),
                                               amount_limit::FigureLimit::Kind::Money, this);
        connect(_price, &amount_limit::FigureLimit::changed, this, [this] {
            _refresh_amount();
            _validate();
        });
        form->addRow(QStringLiteral("批发价:"), _price->box_with_hint());
    }

    quantity_spin = new QuantitySpinBox;
    quantity_spin->setSingleStep(1);
    quantity_spin->setValue(1);
    quantity_spin->setMinimumHeight(30);
    _quantity_limit = new amount_limit::FigureLimit(quantity_spin, std::pow(10.0, -QuantitySpinBox::DECIMALS), MAX_VALUE,
                                                    QStringLiteral("数量"), amount_limit::FigureLimit::Kind::Quantity, this);
    connect(_quantity_limit, &amount_limit::FigureLimit::changed, this, [this] {
        _refresh_amount();
        _validate();
    });
    form->addRow(QStringLiteral("数量:"), _quantity_limit->box_with_hint());

    if (is_bill()) {
        amount_label = typed_label(money_text(0), "title");
        form->addRow(QStringLiteral("金额:"), amount_label);
    }
    root->addLayout(form);

    link_label = wrapped_label(QString(), "muted");
    root->addWidget(link_label);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch();
    save_button = typed_button(QStringLiteral("确定"), "success", 36, 96);
    QPushButton* cancel = typed_button(QStringLiteral("取消"), "secondary", 36, 96);
    buttons->addWidget(save_button);
    buttons->addWidget(cancel);
    connect(save_button, &QPushButton::clicked, this, &PurchaseItemDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    root->addLayout(buttons);
    form_guard::watch(this, save_button, cancel);
}

void PurchaseItemDialog::_load_data(const PurchaseItem& item)
{
    name_input->setText(item.name);
    model_input->setText(item.model);
    unit_input->setText(item.unit);
    // A negative or non-finite price opens as 0, and 12.345 is cut to two decimals. It goes
    // through the limit rather than the spin box so that a figure above MAX_VALUE is still shown.
    if (_price)
        _price->give(round2(std::isfinite(item.price) ? std::max(item.price, 0.0) : 0.0));
    const double q = item.quantity;
    _quantity_limit->give(std::isfinite(q) && q > 0 ? q : 1.0);
    _refresh_link_hint(item.name);
}

void PurchaseItemDialog::_on_name_picked(const QString& name)
{
    const Entry* it = entry(strip_ws(name));
    if (!it)
        return;
    // An empty code or unit in the entry leaves the field as it is, so text the user typed
    // beforehand is not wiped.
    if (!it->model.isEmpty())
        model_input->setText(it->model);
    if (!it->unit.isEmpty())
        unit_input->setText(it->unit);
    if (price_spin) {
        const double price = it->price();
        // A price of 0 or less counts as not known and keeps the figure already in the box.
        if (price > 0)
            _price->give(round2(price));
    }
    _refresh_link_hint(name);
}

void PurchaseItemDialog::_on_name_changed(const QString& name)
{
    _refresh_link_hint(name);
    _validate();
}

// The cases are tried in order: still loading, blank name, linked, catalogue unread, temporary. A
// history name with a product id counts as linked even when the catalogue could not be read; one
// without an id is described like an unknown name.
void PurchaseItemDialog::_refresh_link_hint(const QString& name)
{
    if (_loading)
        return;   // says the names are being read until they are in
    const QString key = strip_ws(name);
    if (key.isEmpty()) {
        link_label->clear();
        return;
    }
    const Entry* e = entry(key);
    const bool linked = e && e->product_id.has_value();
    if (linked)
        link_label->setText(is_bill() ? QStringLiteral("✓ 已关联商品档案，批发价按档案里的售价带出，可以改")
                                      : QStringLiteral("✓ 已关联商品档案，数量会记入该商品库存"));
    else if (!_unread_why.isEmpty())
        link_label->setText(QStringLiteral("商品库没能读出来：%1。认不出这一项是不是档案里的商品，现在保存就按临时商品记%2")
                                .arg(_unread_why, is_bill() ? QString() : QStringLiteral("，数量不记入库存")));
    else
        link_label->setText(is_bill() ? QStringLiteral("临时商品：档案里没有这一项。单据保存后会问你要不要加入商品档案")
                                      : QStringLiteral("临时商品：档案里没有这一项，只记在采购单里，不影响商品档案"));
}

double PurchaseItemDialog::_quantity() const { return _quantity_limit->value(); }

void PurchaseItemDialog::_refresh_amount()
{
    // The label is created after both limits in _build_ui, so once it exists _quantity() can be
    // called; a change signalled earlier is ignored here.
    if (amount_label && _price)
        amount_label->setText(money_text(round2(_price->value() * _quantity())));
}

void PurchaseItemDialog::_validate()
{
    // The limits are connected before the button is created, so a signal during _build_ui may
    // arrive without one; the constructor validates again at the end.
    if (!save_button)
        return;
    // Before the names are in, the line could not be linked to its product.
    save_button->setEnabled(!_loading && !strip_ws(name_input->text()).isEmpty() && (!_price || _price->acceptable())
                            && _quantity_limit->acceptable());
}

void PurchaseItemDialog::accept()
{
    // Accepting can be triggered by other means than a click on the button, so the state is worked
    // out afresh from the fields before it is trusted.
    _validate();
    if (save_button->isEnabled())
        QDialog::accept();
}

PurchaseItem PurchaseItemDialog::get_item() const
{
    const QString name = strip_ws(name_input->text());
    // The link follows the name as it stands now, not the completion once picked nor the edited
    // line's earlier product id: changing a picked name to one no list holds gives a line without
    // a product.
    const Entry* e = entry(name);
    return PurchaseItem({.name = name,
                         .model = strip_ws(model_input->text()),
                         .unit = strip_ws(unit_input->text()),
                         .price = _price ? round2(_price->value()) : 0.0,
                         .quantity = _quantity(),
                         .product_id = e ? e->product_id : std::nullopt,
                         .id = _item ? _item->id : std::nullopt});
}
