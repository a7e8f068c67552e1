#pragma once
// The stock ledger of one product: its newest moves (at most 5000), newest first, each with what
// changed the stock, by how much, its document and the balance after it; and "调整库存", which
// sets the stock to a counted quantity and records the difference as one "adjust" move.
//
//   StockMovesDialog dialog(*excel_manager, fresh_product, this);
//   dialog.exec();
#include <QDialog>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "records/product.h"
#include "ui/kit/testable.h"
#include "ui/kit/worker_read.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;
class SQLiteManager;

namespace stock_moves {

// Label of each move kind; a kind missing here shows as its code.
inline const QHash<QString, QString> KIND_LABELS{
    {QStringLiteral("in"), QStringLiteral("入库")},
    {QStringLiteral("out"), QStringLiteral("出库")},
    {QStringLiteral("adjust"), QStringLiteral("调整")},
    {QStringLiteral("init"), QStringLiteral("期初")},
};
inline const QStringList HEADERS{QStringLiteral("时间"), QStringLiteral("类型"), QStringLiteral("数量"),
                                 QStringLiteral("结存"), QStringLiteral("关联单号"), QStringLiteral("备注")};
inline constexpr std::array<int, 6> WIDTHS{130, 60, 80, 80, 150, 200};

// The six cell texts of one move row as list_stock_moves returns it.
QStringList _cells(const QVariantMap& move);

}  // namespace stock_moves

struct StoreChange;

class StockMovesDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int MAX_ROWS = 5000;
    // The largest count, either way, the adjustment takes.
    static constexpr double COUNT_LIMIT = 1000000;

    // `manager` is the shared database manager (not owned); `product` the record whose ledger is
    // shown. The dialog reads that product afresh beside its moves, on a worker, so it opens at
    // once even while another program holds the database; "调整库存" waits for that read. A store
    // that cannot be read shows the failure in the hint.
    StockMovesDialog(SQLiteManager& manager, const Product& product, QWidget* parent = nullptr);
    StockMovesDialog(SQLiteManager* manager, const Product& product, QWidget* parent = nullptr)
        : StockMovesDialog(*manager, product, parent)
    {
    }
    // A read still waiting for the database is not waited for: it holds nothing of the dialog.
    ~StockMovesDialog() override;

    // Reads the product and its moves again on a worker and then refills the stock figure, the
    // table and the hint (the hint says they are being read meanwhile).
    void reload();
    // A read of the moves is in flight.
    bool loading() const { return _moves_read.running(); }
    // The last read found the product no longer stored (deleted elsewhere).
    bool product_gone() const { return _gone; }
    // The adjustment to a counted quantity (the "调整库存" button).
    void adjust();

    const Product& product() const { return _product; }

private:
    VNK_TESTABLE(StockMovesDialog);
    QLabel* heading = nullptr;   // the product's name as last read
    QLabel* stock_label = nullptr;
    QTableWidget* table = nullptr;
    QLabel* hint = nullptr;
    QPushButton* adjust_button = nullptr;

    void _build_ui();
    // The table's cells of the moves, row after row, made on the worker with their texts (an
    // item belongs to no thread until a table takes it; making thirty thousand of them held the
    // window's thread 15 ms, reading local time is the costly part of their texts). Those the
    // table has not taken go with the block.
    struct Cells {
        int rows = 0;
        int columns = 0;
        std::vector<QTableWidgetItem*> items;
        ~Cells();
    };
    // The product as stored (none when it has no id, or is gone), the moves' cells, whether more
    // were stored than are shown, and why they could not be read (for the user).
    struct Moves {
        std::optional<Product> product;
        bool gone = false;
        std::shared_ptr<Cells> cells = std::make_shared<Cells>();
        bool truncated = false;
        QString error;
    };
    static Moves _read_moves(const SQLiteManager& manager, std::optional<qint64> product_id);
    void _show_moves(Moves&& moves);
    void _show_stock();

    // A change of this product elsewhere (a bill, a purchase, another program) is read again.
    void _follow(const StoreChange& change);

    SQLiteManager& manager;
    Product _product;
    bool _gone = false;
    bool _reload_again = false;   // changed while a read was in flight
    WorkerRead<Moves> _moves_read{this};
};
