#pragma once
// The form of one product: name (规格名称), merchant code, unit, wholesale and cost price, stock,
// weight and picture. The form stores nothing itself: "保存" hands it to the page's store step,
// and the form closes only once that step took it.
//
//   ProductDialog dialog(&product, units, this);   // nullptr: a new product
//   dialog.add_units(stored_units);                 // later, once they are read
//   dialog.set_store([&](ProductDialog& d) { store(d.values(), d.picked_picture()); },
//                    QStringLiteral("保存商品时发生错误："));
//   dialog.exec();
//
// Editing a product, its merchant code is locked behind a button: the code is the key an ERP
// import matches products by, so changing it is a deliberate step. Stock is shown and typed in
// the quantity text; prices are money (round2). A stored figure beyond a box's limit is shown and
// kept as it is while untouched; a typed one beyond it is named under the box and "保存" waits.
#include <QDialog>
#include <QSet>
#include <functional>
#include <optional>

#include "records/product.h"
#include "ui/kit/edit_conflict.h"
#include "ui/kit/testable.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QuantitySpinBox;
namespace amount_limit {
class FigureLimit;
}

class ProductDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr double MAX_PRICE = 9999999.99;
    static constexpr double MAX_STOCK = 99999999;
    static constexpr double MAX_WEIGHT = 99999;

    ProductDialog(const Product* product, const QStringList& units, QWidget* parent = nullptr);

    // Offers the stored units too (read while the form is already open): those the list lacks
    // are added at its end; what the unit box shows or holds typed stays.
    void add_units(const QStringList& units);

    // The product the form describes: the edited record's id, sort order, picture link and
    // download state kept; `image` is the picture shown when the form opened unless the user
    // cleared it (a newly picked file is in picked_picture()).
    Product values() const;
    // The fields the form shows, as the product's dict keys with their labels.
    static const EditConflict::Labels FIELD_LABELS;
    // The stored record the form was built from (none for a new product); the one it was filled
    // from again after refill().
    const std::optional<Product>& seen() const { return _product; }
    // The fields the user changed since the form was filled (dict keys; "image" when a picture
    // was picked or cleared): what a save writes, and nothing else.
    QSet<QString> changed_fields() const;
    // Fills the form again from the product as stored now; what the user changed is dropped.
    void refill(const Product& product);
    // The file the user picked this time; empty when none.
    const QString& picked_picture() const { return _picked; }
    // The picture the product had when the form opened.
    const QString& original_image() const { return _original_image; }
    bool picture_cleared() const { return _cleared; }

    // What "保存" hands the form to. It stores the product or throws: a Refusal is shown as a
    // warning under its title, FormKept keeps the form open without a word (the user answered a
    // question), any other error shows as `failure_prefix` and its Chinese text; the form then
    // stays open with everything typed, and nothing picked is kept.
    using Store = std::function<void(ProductDialog&)>;
    void set_store(Store store, const QString& failure_prefix);

    // Refuses an empty name (a warning, the form stays open); then the store step, and the form
    // closes with Accepted once it returned.
    void accept() override;
    // Picks a picture through the prompt; a file that is no picture is refused with a warning.
    void choose_picture();
    void clear_picture();
    // Unlocks or locks the merchant code (editing only).
    void toggle_code_lock();

private:
    VNK_TESTABLE(ProductDialog);
    QLineEdit* name_edit = nullptr;
    QLineEdit* model_edit = nullptr;
    QPushButton* lock_button = nullptr;
    QComboBox* unit_combo = nullptr;
    QDoubleSpinBox* price_spin = nullptr;
    QDoubleSpinBox* cost_spin = nullptr;
    QuantitySpinBox* stock_spin = nullptr;
    QDoubleSpinBox* weight_spin = nullptr;
    QLabel* picture_label = nullptr;
    QPushButton* picture_button = nullptr;
    QPushButton* clear_picture_button = nullptr;
    QPushButton* save_button = nullptr;

    // Shows the stored product in the fields and takes them as the form's starting point.
    void _fill(const Product& product);
    void _show_picture(const QString& path);
    // "保存" is enabled while every figure may be saved.
    void _refresh_save();

    std::optional<Product> _product;
    amount_limit::FigureLimit* _price = nullptr;
    amount_limit::FigureLimit* _cost = nullptr;
    amount_limit::FigureLimit* _stock = nullptr;
    amount_limit::FigureLimit* _weight = nullptr;
    QList<amount_limit::FigureLimit*> _limits;
    Store _store;
    QString _failure_prefix;
    QString _original_image;
    QString _picked;
    bool _cleared = false;
    QVariantMap _opened;   // values() as the form was filled
};
