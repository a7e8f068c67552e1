#pragma once
// The form of one product: name (规格名称), merchant code, unit, wholesale and cost price, stock,
// weight and picture. The form stores nothing: the page reads values() after "保存" and writes.
//
//   ProductDialog dialog(&product, units, this);   // nullptr: a new product
//   if (dialog.exec() == QDialog::Accepted) store(dialog.values(), dialog.picked_picture());
//
// Editing a product, its merchant code is locked behind a button: the code is the key an ERP
// import matches products by, so changing it is a deliberate step. Stock is shown and typed in
// the quantity text; prices are money (round2).
#include <QDialog>
#include <optional>

#include "models/product.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QuantitySpinBox;

class ProductDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr double MAX_PRICE = 9999999.99;
    static constexpr double MAX_STOCK = 99999999;
    static constexpr double MAX_WEIGHT = 99999;

    ProductDialog(const Product* product, const QStringList& units, QWidget* parent = nullptr);

    // The product the form describes: the edited record's id, sort order, picture link and
    // download state kept; `image` is the picture shown when the form opened unless the user
    // cleared it (a newly picked file is in picked_picture()).
    Product values() const;
    // The file the user picked this time; empty when none.
    const QString& picked_picture() const { return _picked; }
    // The picture the product had when the form opened.
    const QString& original_image() const { return _original_image; }
    bool picture_cleared() const { return _cleared; }

    // Refuses an empty name (a warning, the form stays open).
    void accept() override;
    // Picks a picture through the prompt; a file that is no picture is refused with a warning.
    void choose_picture();
    void clear_picture();
    // Unlocks or locks the merchant code (editing only).
    void toggle_code_lock();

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

private:
    void _show_picture(const QString& path);

    std::optional<Product> _product;
    QString _original_image;
    QString _picked;
    bool _cleared = false;
};
