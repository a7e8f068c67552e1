#pragma once
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "records/product.h"
#include "ui/lists/table_model.h"

class EmptyHint;
class QEvent;
class QFont;
class QFontMetrics;
class QLineEdit;
class QMenu;
class QTableView;
class QTimer;
class TestProductPickTable;

// The product library table on the left of the contract page and of the sales bill page: five
// columns (merchant code, name 规格名称, unit, wholesale price, cost), fixed 34-pixel rows, the code
// column fitted to the codes in use, and the column widths the user dragged remembered for both
// pages under one setting. One definition serves both pages, so a product looks the same on
// either; each page keeps its own search, buttons and double-click action.
//
//   const pick_table::PickTable pick = pick_table::build_pick_table();
//   connect(pick.view, &QTableView::doubleClicked, this, &BillTab::add_selected_product);
//   pick_table::fit_code_column(pick.view, all_products);   // on every full reload
//   pick.model->set_items(rows_of(filtered_products));
//
// Everything runs on the GUI thread.
namespace pick_table {

// Widths and heights in pixels.
inline const QList<int> PRODUCT_FIXED_WIDTHS = {144, 52, 88, 80};   // columns 0, 2, 3, 4
inline constexpr int CELL_TEXT_PADDING = 36;   // added to the widest code when fitting column 0
inline constexpr int CODE_MIN_WIDTH = 112;
inline constexpr int CODE_MAX_WIDTH = 204;
inline constexpr int PANEL_WIDTH = 680;             // the product panel on a wide window
inline constexpr int PANEL_MIN_WIDTH = 520;         // its lower bound from 1400 available on
inline constexpr int NARROW_PANEL_MIN_WIDTH = 430;  // below 1400; also the group box minimum
inline constexpr int NARROW_SCREEN_WIDTH = 1400;
inline constexpr int PANEL_MARGINS = 8;    // the pages' product panel layout
inline constexpr int PANEL_SPACING = 6;
inline constexpr int SEARCH_HEIGHT = 30;   // minimum height of the panel's search field
inline constexpr int HEADER_HEIGHT = 32;
inline constexpr int ROW_HEIGHT = 34;
inline const QString COST_TOOLTIP = QStringLiteral("进货成本，只在本机显示给你自己看\n不会出现在销售单、报价单和合同上");
inline constexpr int NAME_COLUMN = 1;       // takes the width the other columns leave
inline constexpr int NAME_MIN_WIDTH = 90;   // narrowest width a refit or a trim gives it
// Characters of a name the automatic widths keep in view before the other columns keep their
// preset widths: on a narrow panel those give way down to what their headers and texts need.
inline constexpr int NAME_ROOM_CHARS = 10;
// Room beside a header's or a cell's text (the style's padding on both sides and the item's
// focus margins) when a column gives way.
inline constexpr int CELL_ROOM = 34;
inline const QString COLUMN_WIDTHS_KEY = QStringLiteral("product_pick/column_widths");

// The five columns over Product rows, a new list on every call. Price and cost cells show two
// decimals; a price that is no number shows "0.00", a cost of 0 or less or no number "—". The
// cost column is drawn in the theme's secondary text colour, looked up at every paint.
QList<Column> product_pick_columns();
// The cost cell's text: two decimals for a cost above 0, else "—".
QString cost_text(const Product& product);
// The price cell's text: two decimals ("0.00" for a price that is no number).
QString price_text(const Product& product);
// What a figure cell draws in `room` pixels: the figure whole when it fits, else "…" (its
// tooltip holds the figure): a figure is never cut into what reads as another number.
QString fitted_figure(const QString& text, const QFontMetrics& metrics, int room);

// What the automatic widths take from a whole catalogue: the advances of its widest merchant
// code and of its widest price and cost figures, in one font. Measuring passes over every
// product, so a page measures on the worker that reads the catalogue; any thread may measure.
struct CatalogueWidths {
    QString font;   // QFont::key() of the font measured in; empty: nothing measured
    int code = 0;
    int price = 0;
    int cost = 0;
};
CatalogueWidths measure_catalogue(const QFont& font, const QList<Product>& products);
CatalogueWidths measure_catalogue(const QFont& font, const RowList& products);

// The remembered column widths of one pick table: a QObject child of the view, so it goes with
// the view.
//
// While automatic, the name column takes what the other four leave (at least NAME_MIN_WIDTH), at
// every viewport resize, and the price and cost columns are as wide as the catalogue's widest
// figure while the name keeps its room (else a figure that does not fit shows "…"). Once the user drags any divider the widths are the user's: each drag is settled
// 150 ms after its last movement and saved; from then on no reload, resize or restart changes
// them, until "恢复默认列宽" in the table's context menu. The settle keeps the dragged column as
// dragged: what the columns overflow the viewport by comes from the columns right of the dragged
// divider, nearest first, then from those left of it, each first down to what its texts need (a
// figure whole), then down to what its header needs (a figure that no longer fits shows "…"); the
// name down to NAME_MIN_WIDTH. Only what no other column can give is taken back from the dragged
// one, so no column hangs over the edge with its figures cut. Every width this object sets goes through set_width/set_widths, with the header's
// signals blocked, so a programmatic change is never taken for a drag, however late Qt reports
// it; the view is then told to lay its cells out again at once.
class PickColumnWidths : public QObject {
    Q_OBJECT
public:
    static constexpr int SAVE_DELAY_MS = 150;

    explicit PickColumnWidths(QTableView* view);

    // True while the user's widths are in force.
    bool tuned() const { return _tuned; }
    // Applies the stored widths; false (and nothing changed) when none are stored or the value
    // is unusable: not a comma-separated list of whole numbers (blanks and empty pieces are
    // skipped), another count than the model's columns, or a width of 0 or less. A width is
    // never restored wider than the available width of the view's screen.
    bool restore();
    // While automatic, gives the name column the rest of the viewport (2 pixels less, at least
    // NAME_MIN_WIDTH); when that leaves it less than NAME_ROOM_CHARS characters, the cost, price,
    // code and unit columns (in this order) first give way from their automatic widths down to
    // what their header and texts need. Does nothing while tuned.
    void refit_name();
    // The automatic width of a column other than the name (its preset, or the fitted code).
    void set_automatic_width(int column, int width);
    // The measure of the catalogue shown: after a drag the other columns give way down to its
    // widest code and figures before they give more.
    void set_catalogue(const CatalogueWidths& widths);
    // Forgets the stored widths: columns 0, 2, 3, 4 back to PRODUCT_FIXED_WIDTHS, then a refit.
    void reset();
    // Programmatic width changes (a width below 1 becomes 1 in set_width).
    void set_width(int column, int width);
    void set_widths(const QList<int>& widths);
    // Gives `view` the context menu with "恢复默认列宽".
    void attach_menu(QTableView* view);

    bool eventFilter(QObject* watched, QEvent* event) override;

    // The largest advance among `codes` in the view's font. Measuring is the costly part of a
    // fit (some 2 µs a code), and the contract page fits on every keystroke of its search: the
    // last answer is kept with the font and a fingerprint of the codes it was measured for, and
    // the last one of all views too, as both pages fit the same catalogue.
    using CodeVisitor = std::function<void(const QString&)>;
    using CodeSource = std::function<void(const CodeVisitor&)>;   // calls the visitor for each code
    int widest_code(qsizetype count, const CodeSource& codes);

    QTableView* view() const { return _view; }

private slots:
    void _on_section_resized(int index, int old_size, int new_size);
    void _settle();

private:
    friend class ::TestProductPickTable;
    // The context menu shown at a right-click (its one action resets); owned by the caller.
    QMenu* _build_menu(QWidget* parent);

    // The narrowest a column other than the name gets when it gives way to the name.
    int _least_width(int column) const;
    // What a column's header needs.
    int _header_width(int column) const;
    // What a column other than the name needs to show its texts whole: the widest code, the
    // widest price or cost figure of the catalogue (at least its least width).
    int _content_width(int column) const;

    QTableView* _view;
    bool _applying = false;
    bool _tuned = false;
    QList<int> _automatic;   // per column; the name column's entry is unused
    int _dragged = -1;         // the section whose right divider the user moved last
    int _figure[2] = {0, 0};   // widest price and cost figure of the catalogue
    QTimer* _timer;
    struct CodeFit {
        QString font;
        qsizetype count = -1;
        size_t fingerprint = 0;
        int widest = 0;
    } _code_fit;
};

// The view and model of one pick table.
struct PickTable {
    CrudTableView* view = nullptr;
    CrudTableModel* model = nullptr;
};

// A view and model over the five columns, no rows yet: whole-row selection, read only, no row
// header, fixed rows of ROW_HEIGHT, a header at least HEADER_HEIGHT high, alternating colours, no
// word wrap, no horizontal scroll bar, no header sorting; the stored widths restored (else the
// name column fitted) and the reset menu attached. Without a parent the model is owned by the
// view, so both go with the view once a layout adopts it.
PickTable build_pick_table(QWidget* parent = nullptr);
// The hint over the library when it shows no product: "正在读取商品库…" while `reading` says the
// catalogue is being read, else that nothing matched what `search` holds, else that the library
// holds no product yet. It follows the view's model; a page calls refresh() on it when a read
// begins, which changes no row.
// `failure`: why the library could not be read (empty: it was), said instead of "no products".
EmptyHint* attach_empty_hint(QTableView* view, const QLineEdit* search, std::function<bool()> reading,
                             std::function<QString()> failure = {});
inline const QString LIBRARY_READING = QStringLiteral("正在读取商品库…");
inline const QString LIBRARY_NOTHING_FOUND = QStringLiteral("没有匹配的商品，换个关键词或清空搜索试试");
inline const QString LIBRARY_EMPTY = QStringLiteral("商品库里还没有商品：点下面的「新增商品」建一个");
// The width keeper of a view made by build_pick_table; nullptr for any other view.
PickColumnWidths* column_widths_of(const QTableView* view);

// Fits the code column to the widest merchant code of `products` (the whole library, never a
// search result, so it does not move while the user types): that advance in the view's font
// plus CELL_TEXT_PADDING, held to CODE_MIN_WIDTH..CODE_MAX_WIDTH, then the name column takes the
// rest. Changes nothing once the user has tuned the widths. Returns column 0's width. A view
// without a width keeper gets its column 0 set directly.
int fit_code_column(QTableView* view, const QStringList& codes);
int fit_code_column(QTableView* view, const QList<Product>& products);
int fit_code_column(QTableView* view, const RowList& products);
// The same fit from a measure of the whole catalogue taken beforehand (on the worker that read
// it), and the price and cost columns widened to its widest figures; `products` is measured
// again only when the view's font is not the one measured in. Returns column 0's width.
int fit_to_catalogue(QTableView* view, const CatalogueWidths& widths, const RowList& products);
int fit_to_catalogue(QTableView* view, const CatalogueWidths& widths, const QList<Product>& products);

// The product panel's lower bound: NARROW_PANEL_MIN_WIDTH below NARROW_SCREEN_WIDTH of available
// width, else PANEL_MIN_WIDTH.
int panel_min_width(int avail);
// (panel, form) for a splitter of `avail` pixels whose form needs `right_need`: the form is served
// first, the panel gets the rest within min_left (default panel_min_width) .. PANEL_WIDTH; both
// sides keep at least 1.
std::pair<int, int> panel_split_widths(int avail, int right_need);
std::pair<int, int> panel_split_widths(int avail, int right_need, int min_left);

// The store of the remembered widths: the native per-machine settings of the application.
std::unique_ptr<QSettings> pick_settings();

}  // namespace pick_table
