#pragma once
// The count table of the stock take: one row per product of the dialog's list, of which only
// the rows passing the dialog's filter are shown. Only the count column can be edited; the
// dialog decides what an edit means (colours, difference text) through count_edited. Rows are
// addressed by their place in the product list ("row"); the view's rows are the shown ones.
#include <QAbstractTableModel>
#include <QColor>
#include <QList>
#include <QString>
#include <cmath>
#include <optional>
#include <vector>

#include "records/product.h"
#include "ui/pages/products/stock_text.h"

namespace stock_take {

// One product's line of the count table.
struct CountLine {
    double system = 0.0;               // the product's stock as read
    QString count_text;                // what the count cell holds
    std::optional<double> counted;     // count_text read as a number; none when it is not one
    double change = 0.0;               // counted − system as the ledger records it (with a count)
    QString diff_text = QStringLiteral("0");
    QColor count_color;                // invalid: the table's normal colour
    QColor diff_color;
    bool count_invalid = false;        // the count cell carries the "numbers only" tooltip
    bool count_too_precise = false;    // ... or the "three decimals" one: a count with a fourth
    QString haystack;                  // lower-cased "name model", what the search looks in

    bool differs() const { return counted && std::fabs(change) >= stock::SAME_STOCK; }
};

class StockTakeModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit StockTakeModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // Replaces every line; `products` (kept by the caller, unchanged while the model shows it)
    // is row i's record. All rows are shown. Returns the lines shown before.
    std::vector<CountLine> set_lines(const QList<Product>* products, std::vector<CountLine> lines);
    // Shows exactly these rows, in this order.
    void set_shown(std::vector<int> rows);

    int line_count() const { return static_cast<int>(_lines.size()); }
    const CountLine& line(int row) const { return _lines[static_cast<size_t>(row)]; }
    CountLine& line(int row) { return _lines[static_cast<size_t>(row)]; }
    const Product& product(int row) const { return _products->at(row); }
    const std::vector<int>& shown() const { return _shown; }
    bool is_shown(int row) const;
    // The product row of a view row, and the view row of a product row (-1 when hidden).
    int row_of(int view_row) const { return _shown[static_cast<size_t>(view_row)]; }
    int view_row(int row) const;
    // Redraws the shown cells of a product row after the dialog changed its line.
    void line_changed(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

signals:
    // The user wrote into the count cell of product row `row`.
    void count_edited(int row);

private:
    const QList<Product>* _products = nullptr;
    std::vector<CountLine> _lines;
    std::vector<int> _shown;
    std::vector<int> _view_of;   // product row → view row, -1 when hidden
};

}  // namespace stock_take
