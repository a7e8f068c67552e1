#pragma once
#include <QDialog>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "ui/kit/testable.h"

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;
class QuantitySpinBox;
namespace amount_limit {
class FigureLimit;
}

// The one editor of a document line on the contract page and the sales bill page: the unit, the
// wholesale price and the quantity of one line, with the line amount recomputed at every change.
// The name (规格名称) and merchant code are shown but cannot change: together they identify the catalogue
// product that stock moves find again (changing them is the product page's work).
//
//   ItemEditDialog dialog(line.name, line.model, line.unit, line.price, line.quantity, this, units);
//   if (dialog.exec() == QDialog::Accepted) {
//       const ItemEditDialog::Values v = dialog.values();   // an empty unit: keep the line's own
//   }
//
// Quantities follow the one rule of the line tables: three decimals, shown in quantity text; a
// quantity the user did not touch comes back exactly as the line held it. Prices are money:
// values() gives round2 of the box. A line's price or quantity is shown as it is, above the
// limits too, and comes back unchanged while untouched; a typed one above them is named by a red
// hint under its box and "保存" waits. The dialog stores nothing.
class ItemEditDialog : public QDialog {
    Q_OBJECT
public:
    // The largest quantity and price that can be typed; a line that already holds more keeps it.
    static constexpr double MAX_QUANTITY = 99999;
    static constexpr double MAX_PRICE = 9999999.99;

    struct Values {
        QString unit;      // trimmed; may be empty or a word outside the list
        double price = 0;  // round2 of the price box
        double quantity = 1;
    };

    // `price` and `quantity` may be numbers or numeric texts: a price that is no number, not
    // finite or negative starts at 0.00, a quantity that is no number, not finite, zero or
    // negative at 1. `units` are the registered unit words (the caller passes an empty list when
    // reading them failed).
    ItemEditDialog(const QString& name, const QString& model, const QString& unit, const QVariant& price,
                   const QVariant& quantity, QWidget* parent = nullptr, const QStringList& units = {});

    Values values() const;
    // Offers the registered unit words too (read while the dialog is already open): those the
    // list lacks are added at its end; what the unit box shows or holds typed stays.
    void add_units(const QStringList& units);
    // Closes with Accepted only while both figures may be saved.
    void accept() override;

private:
    VNK_TESTABLE(ItemEditDialog);
    QComboBox* unit_combo = nullptr;
    QDoubleSpinBox* price_spin = nullptr;
    QuantitySpinBox* quantity_spin = nullptr;
    QLabel* amount_label = nullptr;
    QPushButton* save_button = nullptr;

    // The unit list: the line's own unit (trimmed) first when it is not already offered, then
    // unit_choices(units).
    static QStringList _unit_candidates(const QString& unit, const QStringList& units);
    void _refresh_amount();

    amount_limit::FigureLimit* _price = nullptr;
    // The quantity values() returns: the line's own while the box shows it untouched.
    amount_limit::FigureLimit* _quantity_limit = nullptr;
};
