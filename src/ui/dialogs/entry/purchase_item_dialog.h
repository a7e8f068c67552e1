#pragma once
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "records/product.h"
#include "records/purchase.h"

class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStringListModel;
class QuantitySpinBox;
namespace amount_limit {
class FigureLimit;
}

// What a line dialog knows of the catalogue's names: each trimmed name (otherwise exact) with its
// product, and the names in code-point order for the completion list. Made once per catalogue
// read, on any thread, and shared by every dialog opened until the next read: a dialog over a
// large catalogue then only adds the few names bought before.
class PurchaseItemLookup {
public:
    // What the lookup knows of one name.
    struct Entry {
        std::optional<qint64> product_id{};   // none: a temporary item
        QString model{};
        QString unit{};
        // The reference selling price (used in context "bill") as its source holds it: text or
        // a number, read only when it is picked.
        QVariant price_value{};
        double price() const;
    };

    // The catalogue's products by name; of two products with one name the later one counts.
    static std::shared_ptr<const PurchaseItemLookup> of_products(const QList<Product>& products);

    const Entry* find(const QString& trimmed_name) const;
    // Every name, ascending by code point.
    const QStringList& names() const { return _names; }

private:
    QHash<QString, Entry> _entries;
    QStringList _names;
};

// The dialog in which one hand-typed document line is entered or edited: a purchase order line
// (context "purchase": goods, merchant code, unit and quantity, no price) or a sales bill line
// typed by hand (context "bill", and any other context: with a wholesale price and the amount).
// The name is completed from the catalogue and from earlier purchase lines; a name that the
// lookup knows with a product id links the line to that product, any other name makes a
// temporary item recorded under its name alone.
//
//   PurchaseItemDialog dialog(products, {}, std::nullopt, this, PurchaseItemDialog::CONTEXT_BILL);
//   if (dialog.exec() == QDialog::Accepted)
//       const PurchaseItem line = dialog.get_item();
//
// "确定" is enabled exactly while the trimmed name is not empty and the figures may be saved.
// Quantities follow the line tables' rule (three decimals, quantity text); a quantity the user did
// not touch comes back as the edited line held it. A price or quantity given (the edited line's,
// the catalogue's price) shows as it is, above MAX_VALUE too; a typed one above it is named by a
// red hint and "确定" waits. The dialog stores nothing.
class PurchaseItemDialog : public QDialog {
    Q_OBJECT
public:
    static inline const QString CONTEXT_PURCHASE = QStringLiteral("purchase");
    static inline const QString CONTEXT_BILL = QStringLiteral("bill");
    static constexpr double MAX_VALUE = 9999999.99;
    static constexpr int COMPLETER_ROWS = 12;

    using Entry = PurchaseItemLookup::Entry;

    // `history`: records of SQLiteManager::purchase_product_names ("product_name",
    // "product_id", "model", "unit", "price"); `item`: the line to edit, none for a new one.
    PurchaseItemDialog(const QList<Product>& products, const QList<QVariantMap>& history,
                       const std::optional<PurchaseItem>& item = std::nullopt, QWidget* parent = nullptr,
                       const QString& context = CONTEXT_PURCHASE);
    // The same over a catalogue lookup made beforehand (none: an empty catalogue).
    PurchaseItemDialog(std::shared_ptr<const PurchaseItemLookup> catalogue, const QList<QVariantMap>& history,
                       const std::optional<PurchaseItem>& item = std::nullopt, QWidget* parent = nullptr,
                       const QString& context = CONTEXT_PURCHASE);

    // A dialog opened while the names are still being read says so, and "确定" waits for them: a
    // name typed meanwhile is looked up in them once they are in (set_lists).
    void set_loading();
    bool loading() const { return _loading; }
    // Runs the dialog; while `pending` it waits for its names and `waiting` points at it until it
    // closes, so the read that lands can hand them over. True when accepted.
    bool run(bool pending, QPointer<PurchaseItemDialog>& waiting);
    // The names the dialog offers, read after it opened (the same as the constructor's).
    void set_lists(std::shared_ptr<const PurchaseItemLookup> catalogue, const QList<QVariantMap>& history);
    // The catalogue could not be read (`why`, in Chinese): a name the lists lack is then not
    // called a temporary item, since the catalogue may well hold it.
    void set_unread(const QString& why);

    // The line as entered: trimmed texts, the price (0 in context "purchase"), the quantity, the
    // product id of the lookup entry of the trimmed name, and the edited line's id.
    PurchaseItem get_item() const;
    // Closes as accepted only while the name is not blank; otherwise stays open silently.
    void accept() override;

    bool is_bill() const { return _context != CONTEXT_PURCHASE; }
    // The entry of a trimmed name: the catalogue's, else the history's; nullptr for neither.
    const Entry* entry(const QString& trimmed_name) const;
    // The completion list: every name the dialog knows, ascending by code point.
    QStringList completion_names() const { return _names; }

    QLineEdit* name_input = nullptr;
    QLineEdit* model_input = nullptr;
    QLineEdit* unit_input = nullptr;
    QDoubleSpinBox* price_spin = nullptr;   // context "bill" only
    QuantitySpinBox* quantity_spin = nullptr;
    QLabel* amount_label = nullptr;         // context "bill" only
    QLabel* link_label = nullptr;
    QPushButton* save_button = nullptr;

private:
    // A completion was chosen: fills merchant code and unit when the entry has them, and in a
    // bill the price when the entry's is above 0; the quantity is never touched.
    void _on_name_picked(const QString& name);
    // The history's names the catalogue does not hold, and every name in completion order.
    void _build_lookup(const QList<QVariantMap>& history);
    void _build_ui();
    void _load_data(const PurchaseItem& item);
    void _on_name_changed(const QString& name);
    void _refresh_link_hint(const QString& name);
    void _refresh_amount();
    void _validate();
    double _quantity() const;

    std::optional<PurchaseItem> _item;
    QString _context;
    std::shared_ptr<const PurchaseItemLookup> _catalogue;
    QHash<QString, Entry> _history;
    QStringList _names;
    // The price (context "bill" only) and the quantity: a figure given is shown and kept as it
    // is, a typed one keeps within MAX_VALUE.
    amount_limit::FigureLimit* _price = nullptr;
    amount_limit::FigureLimit* _quantity_limit = nullptr;
    bool _loading = false;
    QString _unread_why;   // why the catalogue could not be read; empty while it was
    QStringListModel* _completion_model = nullptr;
};
