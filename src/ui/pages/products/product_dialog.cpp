/*
 * Edits one product, or collects a new one, and closes once the result is stored. The constructor
 * builds the boxes, then fills them and takes a snapshot in _opened; values() reads the form back
 * and changed_fields() compares the two. Number boxes go through FigureLimit objects in _limits,
 * which decide whether saving is possible. The picture is tracked apart from the other fields, by
 * _picked and _cleared. accept() checks the form and passes the dialog to _store, where an
 * exception keeps it open with its entries.
 */
#include "ui/pages/products/product_dialog.h"
#include "ui/kit/form_guard.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "base/errors.h"
#include "base/guard.h"
#include "base/image_guard.h"
#include "base/money.h"
#include "base/prompt.h"
#include "products/image_utils.h"
#include "products/product_images.h"
#include "services/bills/bill_service.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/kit/file_filters.h"
#include "ui/kit/stored_units.h"
#include "ui/theme/icons.h"
#include "ui/widgets/fields/amount_limit.h"
#include "ui/widgets/fields/amount_spin_box.h"
#include "ui/widgets/fields/quantity_spin_box.h"

Q_LOGGING_CATEGORY(lcProductDialog, "product_dialog")

namespace {

constexpr int PREVIEW_PX = 120;
const QString PICTURE_FILTER = QStringLiteral("图片 (*.jpg *.jpeg *.png *.webp *.bmp);;") + file_filters::ALL_FILES;

QDoubleSpinBox* money_box()
{
    auto* box = new AmountSpinBox;
    box->setGroupSeparatorShown(false);
    box->setButtonSymbols(QAbstractSpinBox::NoButtons);
    return box;
}

}  // namespace

// The keys go into changed_keys together with the to_dict() snapshots, so they must be spelled as
// to_dict() spells them. changed_fields also adds "image" by hand.
const EditConflict::Labels ProductDialog::FIELD_LABELS = {
    {QStringLiteral("name"), QStringLiteral("规格名称")},   {QStringLiteral("model"), QStringLiteral("商家编码")},
    {QStringLiteral("unit"), QStringLiteral("单位")},       {QStringLiteral("price"), QStringLiteral("批发价")},
    {QStringLiteral("cost_price"), QStringLiteral("成本")}, {QStringLiteral("stock"), QStringLiteral("库存")},
    {QStringLiteral("weight"), QStringLiteral("重量")},     {QStringLiteral("image"), QStringLiteral("图片")}};

// A null product means a new one. Otherwise the product is copied by _fill, so the pointer need
// not outlive this call. The boxes and limits have to exist before the end of the constructor,
// where _fill or values() uses them all.
ProductDialog::ProductDialog(const Product* product, const QStringList& units, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(product ? QStringLiteral("商品编辑") : QStringLiteral("新增商品"));
    setMinimumWidth(440);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;

    name_edit = new QLineEdit;
    name_edit->setPlaceholderText(QStringLiteral("如：不锈钢花洒 1.5米"));
    form->addRow(QStringLiteral("规格名称"), name_edit);

    model_edit = new QLineEdit;
    model_edit->setPlaceholderText(QStringLiteral("选填，导入 ERP 表格时按它对应商品"));
    auto* code_row = new QHBoxLayout;
    code_row->addWidget(model_edit, 1);
    // An existing product starts with its code read-only behind the unlock button. A new one has
    // no such button and its code can be typed at once.
    if (product) {
        lock_button = new QPushButton(QStringLiteral("解锁"));
        lock_button->setToolTip(QStringLiteral("商家编码是导入时对应商品的依据，确认要改再解锁"));
        connect(lock_button, &QPushButton::clicked, this,
                [this] { guarded("ProductDialog::toggle_code_lock", [this] { toggle_code_lock(); }); });
        code_row->addWidget(lock_button);
        model_edit->setReadOnly(true);
    }
    form->addRow(QStringLiteral("商家编码"), code_row);

    unit_combo = new QComboBox;
    // Being editable matters for stored units too: setCurrentText then shows a unit that is not in
    // the list. In a fixed list it would be ignored, and values() would return whatever unit stood
    // there.
    unit_combo->setEditable(true);
    add_units(units);
    form->addRow(QStringLiteral("单位"), unit_combo);

    // The stored figures are shown as they are, beyond the limits too, and kept while untouched;
    // a typed one beyond them is named under its box and "保存" waits.
    using Limit = amount_limit::FigureLimit;
    // Builds a limit around a box, adds its row and registers it in _limits. A number box added
    // without this helper would be checked neither by _refresh_save nor by accept. The dialog is
    // the parent and deletes the limits.
    const auto add_limited = [&](const QString& label, QDoubleSpinBox* box, double least, double most,
                                 const QString& noun, Limit::Kind kind) {
        auto* limit = new Limit(box, least, most, noun, kind, this);
        connect(limit, &Limit::changed, this, [this] { _refresh_save(); });
        form->addRow(label, limit->box_with_hint());
        _limits.append(limit);
        return limit;
    };
    price_spin = money_box();
    _price = add_limited(QStringLiteral("批发价(元)"), price_spin, 0, MAX_PRICE, QStringLiteral("批发价"), Limit::Kind::Money);
    cost_spin = money_box();
    _cost = add_limited(QStringLiteral("成本(元)"), cost_spin, 0, MAX_PRICE, QStringLiteral("成本"), Limit::Kind::Money);
    stock_spin = new QuantitySpinBox;
    stock_spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // Stock is the one figure allowed below zero, down to -MAX_STOCK; prices and weight start at
    // 0.
    _stock = add_limited(QStringLiteral("库存"), stock_spin, -MAX_STOCK, MAX_STOCK, QStringLiteral("库存"),
                         Limit::Kind::Quantity);
    weight_spin = new QDoubleSpinBox;
    // The default of a QDoubleSpinBox is two decimals, which would turn a typed 0.236 kg into
    // 0.24.
    weight_spin->setDecimals(3);
    weight_spin->setButtonSymbols(QAbstractSpinBox::NoButtons);
    _weight = add_limited(QStringLiteral("重量(kg)"), weight_spin, 0, MAX_WEIGHT, QStringLiteral("重量"),
                          Limit::Kind::Quantity);

    picture_label = new QLabel(QStringLiteral("无图片"));
    picture_label->setFixedSize(PREVIEW_PX, PREVIEW_PX);
    picture_label->setAlignment(Qt::AlignCenter);
    picture_label->setFrameShape(QFrame::StyledPanel);
    picture_button = new QPushButton(QStringLiteral("选择图片"));
    clear_picture_button = new QPushButton(QStringLiteral("清除图片"));
    connect(picture_button, &QPushButton::clicked, this,
            [this] { guarded("ProductDialog::choose_picture", [this] { choose_picture(); }); });
    connect(clear_picture_button, &QPushButton::clicked, this,
            [this] { guarded("ProductDialog::clear_picture", [this] { clear_picture(); }); });
    auto* picture_buttons = new QVBoxLayout;
    picture_buttons->addWidget(picture_button);
    picture_buttons->addWidget(clear_picture_button);
    picture_buttons->addStretch(1);
    auto* picture_row = new QHBoxLayout;
    picture_row->addWidget(picture_label);
    picture_row->addLayout(picture_buttons);
    picture_row->addStretch(1);
    form->addRow(QStringLiteral("图片"), picture_row);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("取消"));
    save_button = new QPushButton(QStringLiteral("保存"));
    save_button->setProperty("type", QStringLiteral("primary"));
    save_button->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button, &QPushButton::clicked, this, [this] { guarded("ProductDialog::accept", [this] { accept(); }); });
    buttons->addWidget(cancel);
    buttons->addWidget(save_button);
    layout->addLayout(buttons);
    form_guard::watch(this, save_button, cancel);

    if (product) {
        _fill(*product);
    } else {
        unit_combo->setCurrentText(QStringLiteral("个"));
        // Taken after the default unit is set, so that unit does not count as something the user
        // entered.
        _opened = values().to_dict();
    }
}

// Overwrites the whole form, including a picked or cleared picture, and restarts change tracking.
// The snapshot must come last, when the boxes already show the new product.
void ProductDialog::_fill(const Product& product)
{
    // The full copy is the base for values(), which keeps the product's other fields as they were.
    _product = product;
    _original_image = product_images::main_image(product);
    _picked.clear();
    _cleared = false;
    name_edit->setText(product.name);
    model_edit->setText(product.model);
    unit_combo->setCurrentText(product.unit);
    _price->give(to_num(product.price));
    _cost->give(to_num(product.cost_price));
    _stock->give(product.stock);
    _weight->give(product.weight);
    if (!_original_image.isEmpty()) {
        // Prefers the small thumbnail and falls back to the full picture when no thumbnail file
        // exists.
        const QString thumb = image_utils::get_product_thumb_path(_original_image);
        _show_picture(QFileInfo::exists(thumb) ? thumb : image_utils::get_product_image_path(_original_image));
    } else {
        _show_picture(QString());
    }
    // Taken from values() rather than from the product, so both sides of a later comparison went
    // through the same trimming and rounding. A stored name with a trailing space, for instance,
    // does not show up as an edit.
    _opened = values().to_dict();
}

// Unsaved entries are lost. The window title and the lock state of the code stay as they are.
void ProductDialog::refill(const Product& product) { _fill(product); }

QSet<QString> ProductDialog::changed_fields() const
{
    QSet<QString> fields = EditConflict::changed_keys(_opened, values().to_dict(), FIELD_LABELS);
    // values() does not carry a picked file, so comparing snapshots would miss it; the two picture
    // flags fill that gap. The set absorbs the duplicate when clearing has already changed the
    // image field.
    if (!_picked.isEmpty() || _cleared)
        fields.insert(QStringLiteral("image"));
    return fields;
}

void ProductDialog::add_units(const QStringList& units)
{
    QStringList choices = unit_choices(units);
    // No catch-all entry is needed, since any other unit can be typed straight into the box.
    choices.removeAll(QStringLiteral("其他"));
    offer_words(unit_combo, choices);
}

void ProductDialog::_show_picture(const QString& path)
{
    // An empty path skips loading and gives an empty result, which takes the same branch as an
    // unreadable file; the text then tells the two apart.
    const image_guard::Decoded decoded = path.isEmpty() ? image_guard::Decoded{} : image_guard::load_image(path);
    if (!decoded.ok()) {
        // The order matters: a QLabel holds either a pixmap or a text, and setting the pixmap
        // second would wipe the message.
        picture_label->setPixmap(QPixmap());
        picture_label->setText(path.isEmpty() ? QStringLiteral("无图片") : QStringLiteral("图片读不了"));
        return;
    }
    // Fits the picture into 116 by 116, four pixels less than the label, leaving room for the
    // frame. An 800 by 400 picture becomes 116 by 58.
    picture_label->setPixmap(QPixmap::fromImage(
        decoded.image.scaled(PREVIEW_PX - 4, PREVIEW_PX - 4, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

Product ProductDialog::values() const
{
    // Starts from the product given to _fill, or from an empty one, and replaces what the form
    // edits. A newly picked picture is not included: its path stays in _picked, and code that
    // stores the product has to take it from the dialog.
    Product p = _product.value_or(Product());
    p.name = strip_ws(name_edit->text());
    p.model = strip_ws(model_edit->text());
    p.unit = strip_ws(unit_combo->currentText());
    p.price = fmt(round2(_price->value()));
    p.cost_price = fmt(round2(_cost->value()));
    p.stock = _stock->value();
    p.weight = _weight->value();
    if (_cleared) {
        p.image.clear();
        p.image_src.clear();
    }
    return p;
}

void ProductDialog::_refresh_save()
{
    // The limits are connected before the save button is created, so a change signalled during
    // construction can arrive while there is no button. An empty name does not disable the button;
    // accept() reports that.
    if (save_button)
        save_button->setEnabled(std::all_of(_limits.cbegin(), _limits.cend(),
                                            [](const amount_limit::FigureLimit* l) { return l->acceptable(); }));
}

// Checks in order the figures, the name and then the storing. Each early return leaves the dialog
// open with its entries.
void ProductDialog::accept()
{
    // Enter reaches here without the button.
    if (!std::all_of(_limits.cbegin(), _limits.cend(), [](const amount_limit::FigureLimit* l) { return l->acceptable(); }))
        return;
    if (strip_ws(name_edit->text()).isEmpty()) {
        show_message(this, QStringLiteral("提示"), QStringLiteral("请输入规格名称"), {.icon = QStringLiteral("warning")});
        name_edit->setFocus();
        return;
    }
    // Without a store the dialog simply closes as accepted, and the caller can read values()
    // itself.
    if (_store) {
        try {
            _store(*this);
        } catch (const FormKept&) {
            return;
        } catch (const Refusal& refused) {
            show_message(this, refused.title(), refused.message(), {.icon = QStringLiteral("warning")});
            return;
        } catch (const std::exception& e) {
            // The log gets the error's own message, while the user sees the prefix from set_store
            // followed by the text BillService makes of it.
            qCInfo(lcProductDialog).noquote() << "product not stored:" << error_message(e);
            show_message(this, QStringLiteral("错误"), _failure_prefix + BillService::failure_text(e),
                         {.icon = QStringLiteral("critical")});
            return;
        }
    }
    // The qualified name is needed: a plain accept() would call this method again without end.
    QDialog::accept();
}

// The store reports failure by throwing; a normal return counts as saved and closes the dialog.
// The prefix is used for unexpected errors, not for a Refusal, which brings its own title and
// message.
void ProductDialog::set_store(Store store, const QString& failure_prefix)
{
    _store = std::move(store);
    _failure_prefix = failure_prefix;
}

void ProductDialog::choose_picture()
{
    const QString path = prompt().open_file(this, QStringLiteral("选择商品图片"), QString(), PICTURE_FILTER);
    if (path.isEmpty())
        return;
    // Decoded before it is accepted, so an unreadable file never replaces the current picture or
    // an earlier pick.
    const image_guard::Decoded decoded = image_guard::load_image(path);
    if (!decoded.ok()) {
        show_message(this, QStringLiteral("无法使用这张图片"),
                     decoded.error.isEmpty() ? QStringLiteral("无法读取图片，请确认是有效的图片文件") : decoded.error,
                     {.icon = QStringLiteral("warning")});
        return;
    }
    _picked = path;
    // _picked and _cleared exclude each other. Picking after clearing must take the clearing back,
    // or values() would still empty the image fields.
    _cleared = false;
    _show_picture(path);
}

// Changes the form alone and deletes no file. From here on values() returns empty image fields,
// until another picture is picked or the form is refilled.
void ProductDialog::clear_picture()
{
    _picked.clear();
    _cleared = true;
    _show_picture(QString());
}

void ProductDialog::toggle_code_lock()
{
    if (!lock_button)
        return;
    // Holds the state before the click. The button names the next action: a click on a locked code
    // makes it editable, changes the button to "锁定" and moves the focus there. Locking again keeps
    // what was typed.
    const bool locked = model_edit->isReadOnly();
    model_edit->setReadOnly(!locked);
    lock_button->setText(locked ? QStringLiteral("锁定") : QStringLiteral("解锁"));
    if (locked)
        model_edit->setFocus();
}
