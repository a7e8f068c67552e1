#pragma once
// The batch stock take: every product in one table with an editable counted quantity that
// starts at the system stock; the difference shows as soon as a count is typed, and saving
// records one "adjust" move per product whose count really differs, all in one transaction.
// A printable count sheet can be exported to count with pen and paper first.
//
//   StockTakeDialog dialog(*excel_manager, this);
//   if (dialog.exec() == QDialog::Accepted) load_products();
#include <QDialog>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "records/product.h"
#include "ui/kit/testable.h"
#include "ui/kit/worker_read.h"
#include "ui/pages/products/stock_take_model.h"
#include "ui/pages/products/stock_text.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QTimer;
class SQLiteManager;

namespace stock_take {

class StockTakeModel;

inline const QStringList HEADERS{QStringLiteral("规格名称"), QStringLiteral("商家编码"), QStringLiteral("单位"),
                                 QStringLiteral("系统库存"), QStringLiteral("实际库存"), QStringLiteral("差异")};
// Initial column widths in pixels; 0 marks the column that stretches.
inline constexpr std::array<int, 6> WIDTHS{0, 140, 60, 100, 110, 90};
inline constexpr int EDITABLE_COLUMN = 4;
inline constexpr int DIFF_COLUMN = 5;
inline constexpr Qt::Alignment ALIGN_RIGHT = Qt::AlignRight | Qt::AlignVCenter;
inline const QString COUNT_TIP = QStringLiteral("改成实物盘出来的数量；没差异就留原样");
inline const QString NUMBERS_ONLY_TIP = QStringLiteral("这里只能填数字");
inline const QString THREE_DECIMALS_TIP = QStringLiteral("库存最多三位小数，请改成三位小数以内");
// Every move of one save carries this followed by the local date of the save.
inline const QString REMARK_PREFIX = QStringLiteral("批量盘点 ");

// One table row: its place in the product list, the product, the system stock and the counted
// quantity (none when the count cell holds no number).
struct RowRecord {
    int row = 0;
    const Product* product = nullptr;
    double system = 0.0;
    std::optional<double> counted;
};
// A product whose count differs from its system stock, and the count.
struct Difference {
    int row = 0;
    const Product* product = nullptr;
    double counted = 0.0;
};

}  // namespace stock_take

class StockTakeDialog : public QDialog {
    Q_OBJECT
public:
    // `manager` is the shared database manager (not owned). The products are read on a worker
    // while the dialog says so; a store that cannot be read leaves the table empty and says so
    // under it.
    explicit StockTakeDialog(SQLiteManager& manager, QWidget* parent = nullptr);
    explicit StockTakeDialog(SQLiteManager* manager, QWidget* parent = nullptr)
        : StockTakeDialog(*manager, parent)
    {
    }
    ~StockTakeDialog() override;

    // Reads all products again on a worker and then rebuilds every row, putting back the counts
    // typed for these product ids (other typed counts are dropped, and so is one whose id another
    // product stands under now: stock::same_product); a store that cannot be read leaves the
    // table as it was and says so.
    void reload(const QHash<qint64, QString>& typed = {});
    // The counts typed so far, by product id: every count cell whose text is not the system
    // stock's.
    QHash<qint64, QString> typed_counts() const;
    // A read of the products is in flight (searching, saving and the export wait for it).
    bool loading() const { return _reader.running(); }
    // The ids of the products whose count the last save stored.
    const QList<qint64>& saved_ids() const { return _saved_ids; }
    // Every row in product order, hidden ones included.
    QList<stock_take::RowRecord> _row_products() const;
    // The rows whose count differs from the system stock, in row order.
    QList<stock_take::Difference> differences() const;
    // A count was written into the count cell of product row `row`.
    void _on_item_changed(int row);
    // Shows the rows that match the search text (and that differ, when the box is ticked).
    void _apply_filter();
    // The summary line under the table and whether "保存盘点" can be pressed.
    void _refresh_summary();
    // Records the differences after one confirmation.
    void save();
    // Writes the count sheet workbook to a file the user picks.
    void export_sheet();

    // Whether product row `row` is hidden by the filter.
    bool _row_hidden(int row) const;
    // The typed text of a count cell, as the table shows it (for a look from outside).
    QString count_text(int row) const;

    QList<Product> products;   // the products of the last reload; table row i shows entry i

private:
    VNK_TESTABLE(StockTakeDialog);
    QLineEdit* search_input = nullptr;
    QCheckBox* only_diff_box = nullptr;
    QTableView* table = nullptr;
    stock_take::StockTakeModel* model = nullptr;
    QLabel* summary_label = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* save_button = nullptr;

    void _build_ui();
    // Puts typed counts back into the rows of these product ids (after a reload).
    void _restore_counts(const QHash<qint64, QString>& typed);

    // The products of one read and their lines, made on the worker; why it failed (for the user).
    struct Loaded {
        QList<Product> products;
        std::vector<stock_take::CountLine> lines;
        QString error;
    };
    static Loaded _read(const SQLiteManager& manager);
    void _loaded(Loaded&& loaded, const QHash<qint64, QString>& typed);
    void _enable_controls();
    // The products changed in the store (a sale or a purchase of another program, a restore):
    // the table is read again, the system stocks and the untouched counts follow the store, and
    // every count typed so far (also while the read ran) is put back on its product.
    void _follow();
    // A count is being typed or a save is under way: a change is read after it.
    bool _follow_waits() const;
    std::optional<qint64> _current_product_id() const;
    void _select_product(std::optional<qint64> id);

    SQLiteManager& manager;
    bool _loading = false;
    bool _saving = false;
    bool _follow_again = false;   // a change came while a read ran: read once more after it
    QTimer* _follow_retry = nullptr;
    QSet<int> _touched;   // the rows a count was written into since the rows were read
    QList<qint64> _saved_ids;
    // The results of the keywords typed so far (each holding the one before it), while the
    // search alone decides: typing on narrows the last result, deleting goes back to an earlier one.
    std::vector<std::pair<QString, std::vector<int>>> _typed_results;
    WorkerRead<Loaded> _reader{this};   // last: its worker is waited for before the rest goes
};
