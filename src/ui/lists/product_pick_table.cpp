#include "ui/lists/product_pick_table.h"

#include <QApplication>
#include <QColor>
#include <QEvent>
#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QtNumeric>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/money.h"
#include "settings/app_settings.h"
#include "text/text_util.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/empty_hint.h"

namespace pick_table {

namespace {

// Restores the header's signal blocking and clears the flag however the width change ends.
// With its signals blocked the header no longer tells the view of the new widths: the view is
// told here, or its cells stay at the old column positions until something repaints them.
class ApplyingScope {
public:
    ApplyingScope(QTableView* view, bool& applying)
        : view_(view), applying_(applying), was_blocked_(view->horizontalHeader()->blockSignals(true))
    {
        applying_ = true;
    }
    ~ApplyingScope()
    {
        applying_ = false;
        view_->horizontalHeader()->blockSignals(was_blocked_);
        QMetaObject::invokeMethod(view_, "updateGeometries");
        view_->viewport()->update();
    }
    ApplyingScope(const ApplyingScope&) = delete;
    ApplyingScope& operator=(const ApplyingScope&) = delete;

private:
    QTableView* view_;
    bool& applying_;
    bool was_blocked_;
};

// True for a character whose advance within a code is its own advance: Latin without combining
// marks, CJK and full-width forms. Anything else (marks, surrogates, scripts that join) makes
// the whole code shaped exactly.
bool measured_alone(char16_t c)
{
    return (c >= 0x20 && c < 0x300) || (c >= 0x3000 && c < 0xA000) || (c >= 0xFF00 && c < 0xFFF0);
}

// The widest advance among `codes`. Shaping a code exactly costs some 2 µs, a whole catalogue a
// good part of a page's first showing; but a code's advance never passes the sum of its
// characters' own advances by more than rounding and a stray kerning pair, so only codes whose
// sum (plus that margin) reaches the widest shaped so far are shaped, the largest sums first.
int measure_widest(const QFont& font, const PickColumnWidths::CodeSource& codes)
{
    const QFontMetrics metrics(font);
    const QFontMetricsF glyphs(font);
    QHash<char16_t, qreal> advance_of;
    struct Candidate {
        qreal bound;
        QString code;
    };
    std::vector<Candidate> candidates;
    int widest = 0;
    codes([&](const QString& code) {
        qreal sum = 0;
        for (const QChar ch : code) {
            const char16_t c = ch.unicode();
            if (!measured_alone(c)) {
                widest = std::max(widest, metrics.horizontalAdvance(code));
                return;
            }
            auto it = advance_of.constFind(c);
            if (it == advance_of.constEnd())
                it = advance_of.insert(c, glyphs.horizontalAdvance(ch));
            sum += *it;
        }
        if (!code.isEmpty())
            candidates.push_back({sum + 2 + qreal(code.size()) / 8, code});
    });
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.bound > b.bound; });
    for (const Candidate& c : candidates) {
        if (c.bound < widest)
            break;
        widest = std::max(widest, metrics.horizontalAdvance(c.code));
    }
    return widest;
}

// A figure `width` pixels wide in `room`: whole, or "…".
QString figure_in(const QString& text, int width, int room) { return width <= room ? text : QStringLiteral("…"); }

// Draws a figure whole or not at all: one too wide for its column (narrowed by the user, or given
// way on a narrow panel) shows "…" with the whole figure in its tooltip, never a cut "123456…"
// that reads as another number.
class FigureDelegate : public CellDelegate {
public:
    using CellDelegate::CellDelegate;

protected:
    QString shown_text(const QString& text, const QFontMetrics& metrics, int room) const override
    {
        // Every paint asks, a screen of figures at a time: each figure is measured once in its font.
        if (metrics != _metrics || _widths.size() >= 4096) {
            _metrics = metrics;
            _widths.clear();
        }
        auto it = _widths.constFind(text);
        if (it == _widths.cend())
            it = _widths.insert(text, metrics.horizontalAdvance(text));
        return figure_in(text, *it, room);
    }

private:
    mutable QFontMetrics _metrics{QFont()};
    mutable QHash<QString, int> _widths;
};

int column_count(const QTableView* view)
{
    return view->model() ? view->model()->columnCount() : 0;
}

// A figure beyond what the money rule holds (a catalogue price of 1e30) is shown as its number:
// a cell is never where such a value raises.
QString money_cell(double v)
{
    try {
        return fmt(v);
    } catch (const InvalidOperation&) {
        return number_text(v);
    }
}

}  // namespace

QString cost_text(const Product& product)
{
    const double cost = to_num(product.cost_price);
    return cost > 0 ? money_cell(cost) : QStringLiteral("—");
}

QString price_text(const Product& product) { return money_cell(to_num(product.price)); }

QString fitted_figure(const QString& text, const QFontMetrics& metrics, int room)
{
    return figure_in(text, metrics.horizontalAdvance(text), room);
}

namespace {

// The widest figure a column of these values shows: the figures of the largest value and of the
// smallest negative one (two decimals each, so the most digits). `shown` gives a value's text.
template <class Shown>
int widest_figure(const QFontMetrics& metrics, double largest, double lowest, Shown&& shown)
{
    int widest = 0;
    for (const double v : {largest, lowest})
        if (std::isfinite(v))
            widest = std::max(widest, metrics.horizontalAdvance(shown(v)));
    return widest;
}

template <class ForEach>
CatalogueWidths measure_products(const QFont& font, qsizetype count, ForEach&& for_each)
{
    CatalogueWidths w;
    w.font = font.key();
    double price_hi = -qInf(), price_lo = qInf(), cost_hi = -qInf();
    w.code = measure_widest(font, [&](const PickColumnWidths::CodeVisitor& visit) {
        for_each([&](const Product& p) {
            visit(p.model);
            const double price = to_num(p.price);
            price_hi = std::max(price_hi, price);
            price_lo = std::min(price_lo, price);
            cost_hi = std::max(cost_hi, to_num(p.cost_price));
        });
    });
    const QFontMetrics metrics(font);
    if (count > 0) {
        w.price = widest_figure(metrics, price_hi, std::min(price_lo, 0.0), [](double v) { return money_cell(v); });
        w.cost = std::max(metrics.horizontalAdvance(QStringLiteral("—")),
                          widest_figure(metrics, cost_hi, qInf(), [](double v) { return money_cell(v); }));
    }
    return w;
}

}  // namespace

CatalogueWidths measure_catalogue(const QFont& font, const QList<Product>& products)
{
    return measure_products(font, products.size(), [&](const auto& visit) {
        for (const Product& p : products)
            visit(p);
    });
}

CatalogueWidths measure_catalogue(const QFont& font, const RowList& products)
{
    return measure_products(font, products.size(), [&](const auto& visit) {
        for (const RowObject& row : products)
            if (const Product* p = row.as<Product>())
                visit(*p);
    });
}

QList<Column> product_pick_columns()
{
    auto price_of = [](const Product& p) { return to_num(p.price); };
    auto cost_of = [](const Product& p) { return to_num(p.cost_price); };
    return {
        Column{.header = QStringLiteral("商家编码"), .getter = by<Product>(&Product::model),
               .width = PRODUCT_FIXED_WIDTHS[0], .align = ALIGN_LEFT, .tooltip = by<Product>(&Product::model)},
        Column{.header = QStringLiteral("规格名称"), .getter = by<Product>(&Product::name), .align = ALIGN_LEFT,
               .tooltip = by<Product>(&Product::name)},
        Column{.header = QStringLiteral("单位"), .getter = by<Product>(&Product::unit),
               .width = PRODUCT_FIXED_WIDTHS[1], .align = ALIGN_CENTER},
        // A figure too wide for a column the user narrowed is cut with "…": the whole figure
        // stays in its tooltip.
        Column{.header = QStringLiteral("批发价(元)"), .getter = by<Product>(&price_text),
               .width = PRODUCT_FIXED_WIDTHS[2], .align = ALIGN_RIGHT, .sort_key = by<Product>(price_of),
               .tooltip = by<Product>(&price_text)},
        Column{.header = QStringLiteral("成本(元)"), .getter = by<Product>(&cost_text),
               .width = PRODUCT_FIXED_WIDTHS[3], .align = ALIGN_RIGHT, .sort_key = by<Product>(cost_of),
               .tooltip = by<Product>(&cost_text),
               .foreground = [](const RowObject&) {
                   return QVariant(QColor(theme_color(QStringLiteral("on_surface_secondary"))));
               },
               .header_tooltip = COST_TOOLTIP},
    };
}

// ---- PickColumnWidths --------------------------------------------------------------------

PickColumnWidths::PickColumnWidths(QTableView* view) : QObject(view), _view(view), _timer(new QTimer(this))
{
    // The widths the view was given before this keeper listens are the automatic ones.
    for (int c = 0; c < column_count(view); ++c)
        _automatic.append(view->columnWidth(c));
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &PickColumnWidths::_settle);
    connect(view->horizontalHeader(), &QHeaderView::sectionResized, this, &PickColumnWidths::_on_section_resized);
    view->viewport()->installEventFilter(this);
}

void PickColumnWidths::set_width(int column, int width)
{
    ApplyingScope scope(_view, _applying);
    _view->setColumnWidth(column, std::max(1, width));
}

void PickColumnWidths::set_widths(const QList<int>& widths)
{
    ApplyingScope scope(_view, _applying);
    for (qsizetype i = 0; i < widths.size(); ++i)
        _view->setColumnWidth(int(i), widths[i]);
}

bool PickColumnWidths::restore()
{
    const QString stored = pick_settings()->value(COLUMN_WIDTHS_KEY).toString();
    QList<int> widths;
    for (const QString& raw : stored.split(QLatin1Char(','))) {
        const QString piece = strip_ws(raw);
        if (piece.isEmpty())
            continue;
        const auto width = integer_value(piece);
        if (!width)
            return false;
        widths.append(int(std::clamp<qint64>(*width, -1, 1'000'000)));
    }
    if (widths.isEmpty() || widths.size() != column_count(_view) || *std::min_element(widths.begin(), widths.end()) <= 0)
        return false;
    // A stored width wider than the screen (edited by hand, or from a larger screen) would push
    // every other column out of reach.
    if (const QScreen* screen = _view->screen()) {
        const int widest = std::max(1, screen->availableGeometry().width());
        for (int& w : widths)
            w = std::min(w, widest);
    }
    set_widths(widths);
    _tuned = true;
    return true;
}

void PickColumnWidths::set_automatic_width(int column, int width)
{
    if (column >= 0 && column < _automatic.size() && column != NAME_COLUMN)
        _automatic[column] = std::max(1, width);
}

void PickColumnWidths::set_catalogue(const CatalogueWidths& widths)
{
    _figure[0] = std::max(0, widths.price);
    _figure[1] = std::max(0, widths.cost);
    // The code measured with the catalogue is the one its column needs; the cache of
    // widest_code() keeps its own answer.
    _code_fit = {widths.font, -1, 0, widths.code};
}

int PickColumnWidths::_header_width(int column) const
{
    const QHeaderView* header = _view->horizontalHeader();
    QStyleOptionHeader option;
    option.initFrom(header);
    option.section = column;
    option.text = _view->model()->headerData(column, Qt::Horizontal).toString();
    option.fontMetrics = header->fontMetrics();
    // The style's answer, or the text and its room, whichever is wider (a style sheet's padding
    // is not always in the style's answer).
    return std::max(header->style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize(), header).width(),
                    header->fontMetrics().horizontalAdvance(option.text) + CELL_ROOM);
}

int PickColumnWidths::_content_width(int column) const
{
    int cell = 0;
    if (column == 0)
        cell = _code_fit.widest + CELL_TEXT_PADDING - CELL_ROOM;
    else if (column == 3 || column == 4)
        cell = _figure[column - 3];
    return std::max(_least_width(column), cell + CELL_ROOM);
}

int PickColumnWidths::_least_width(int column) const
{
    const int head = _header_width(column);
    const QFontMetrics metrics(_view->font());
    // What the cells hold at their widest: a code as fitted, a price up to 9999.99, a unit of
    // two characters. A wider figure in a column that gave way shows "…" and its tooltip.
    int cell = 0;
    if (column == 0)
        cell = _code_fit.widest;
    else if (column == 2)
        cell = metrics.horizontalAdvance(QStringLiteral("公斤"));
    else
        cell = metrics.horizontalAdvance(QStringLiteral("9999.99"));
    return std::max(head, cell + CELL_ROOM);
}

void PickColumnWidths::refit_name()
{
    if (_tuned)
        return;
    const int n = column_count(_view);
    if (n <= NAME_COLUMN || _automatic.size() != n)
        return;
    QList<int> widths = _automatic;
    const int room = _view->viewport()->width() - 2;
    const auto name_width = [&] {
        int others = 0;
        for (int c = 0; c < n; ++c)
            if (c != NAME_COLUMN)
                others += widths[c];
        return room - others;
    };
    const int wanted = QFontMetrics(_view->font()).horizontalAdvance(QString(NAME_ROOM_CHARS, QChar(0x4E2D))) + CELL_ROOM;
    int short_of = wanted - name_width();
    for (int c : {4, 3, 0, 2}) {
        if (short_of <= 0 || c >= n)
            break;
        const int give = std::min(short_of, widths[c] - std::min(widths[c], _least_width(c)));
        widths[c] -= give;
        short_of -= give;
    }
    widths[NAME_COLUMN] = std::max(name_width(), NAME_MIN_WIDTH);
    QList<int> now;
    for (int c = 0; c < n; ++c)
        now.append(_view->columnWidth(c));
    if (now != widths)
        set_widths(widths);
}

void PickColumnWidths::reset()
{
    pick_settings()->remove(COLUMN_WIDTHS_KEY);
    _tuned = false;
    const int fixed_columns[] = {0, 2, 3, 4};
    for (int i = 0; i < 4; ++i) {
        set_automatic_width(fixed_columns[i], PRODUCT_FIXED_WIDTHS[i]);
        set_width(fixed_columns[i], PRODUCT_FIXED_WIDTHS[i]);
    }
    refit_name();
}

QMenu* PickColumnWidths::_build_menu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    connect(menu->addAction(QStringLiteral("恢复默认列宽")), &QAction::triggered, this, &PickColumnWidths::reset);
    return menu;
}

void PickColumnWidths::attach_menu(QTableView* view)
{
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
        QMenu* menu = _build_menu(view);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(view->viewport()->mapToGlobal(pos));
    });
}

bool PickColumnWidths::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _view->viewport() && event->type() == QEvent::Resize && !_tuned)
        refit_name();
    return false;
}

int PickColumnWidths::widest_code(qsizetype count, const CodeSource& codes)
{
    size_t fingerprint = size_t(count);
    codes([&](const QString& code) { fingerprint = (fingerprint * 1099511628211ULL) ^ qHash(code); });
    const QString font = _view->font().key();
    if (_code_fit.count != count || _code_fit.fingerprint != fingerprint || _code_fit.font != font) {
        // The bill and contract pages fit the same catalogue: the last answer serves both.
        static CodeFit last;
        if (last.count == count && last.fingerprint == fingerprint && last.font == font)
            _code_fit = last;
        else
            _code_fit = last = {font, count, fingerprint, measure_widest(_view->font(), codes)};
    }
    return _code_fit.widest;
}

void PickColumnWidths::_on_section_resized(int index, int, int)
{
    if (_applying)
        return;
    _tuned = true;
    _dragged = index;
    _timer->start(SAVE_DELAY_MS);
}

void PickColumnWidths::_settle()
{
    const int n = column_count(_view);
    if (n > NAME_COLUMN) {
        QList<int> widths;
        int total = 0;
        for (int c = 0; c < n; ++c) {
            widths.append(_view->columnWidth(c));
            total += widths.back();
        }
        int excess = total - _view->viewport()->width();
        const int dragged = std::clamp(_dragged, 0, n - 1);
        // A column gives way down to `floor`, never below the width it has.
        const auto give = [&](int c, int floor) {
            const int given = std::clamp(excess, 0, widths[c] - std::min(widths[c], floor));
            widths[c] -= given;
            excess -= given;
        };
        // First down to what their texts need (a figure whole), the right of the divider before the
        // left; then down to what their headers need (a figure that no longer fits shows "…").
        for (const bool whole : {true, false}) {
            const auto floor = [&](int c) {
                return c == NAME_COLUMN ? NAME_MIN_WIDTH : whole ? _content_width(c) : _least_width(c);
            };
            for (int c = dragged + 1; c < n && excess > 0; ++c)
                give(c, floor(c));
            for (int c = dragged - 1; c >= 0 && excess > 0; --c)
                give(c, floor(c));
        }
        if (excess > 0)
            give(dragged, dragged == NAME_COLUMN ? NAME_MIN_WIDTH : _least_width(dragged));
        QList<int> now;
        for (int c = 0; c < n; ++c)
            now.append(_view->columnWidth(c));
        if (widths != now)
            set_widths(widths);
    }
    QStringList widths;
    for (int c = 0; c < n; ++c)
        widths.append(QString::number(_view->columnWidth(c)));
    pick_settings()->setValue(COLUMN_WIDTHS_KEY, widths.join(QLatin1Char(',')));
}

// ---- The table ---------------------------------------------------------------------------

PickTable build_pick_table(QWidget* parent)
{
    auto* model = new CrudTableModel(product_pick_columns(), parent);
    auto* view = new CrudTableView(parent);
    if (!parent)
        model->setParent(view);
    view->setModel(model);

    QHeaderView* rows = view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(ROW_HEIGHT);

    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setWordWrap(false);
    view->setAlternatingRowColors(true);

    QHeaderView* header = view->horizontalHeader();
    header->setStretchLastSection(false);
    header->setMinimumHeight(HEADER_HEIGHT);
    // The preset widths go in before the width keeper listens, so they never count as a drag.
    apply_column_sizes(view, product_pick_columns());
    auto* figures = new FigureDelegate(view);
    view->setItemDelegateForColumn(3, figures);
    view->setItemDelegateForColumn(4, figures);

    auto* widths = new PickColumnWidths(view);
    if (!widths->restore())
        widths->refit_name();
    widths->attach_menu(view);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return {view, model};
}

PickColumnWidths* column_widths_of(const QTableView* view)
{
    return view ? view->findChild<PickColumnWidths*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

namespace {

// Column 0 at `widest` plus its padding (within the bounds), then the name takes the rest.
int apply_code_fit(QTableView* view, PickColumnWidths* widths, int widest)
{
    const int target = std::min(std::max(widest + CELL_TEXT_PADDING, CODE_MIN_WIDTH), CODE_MAX_WIDTH);
    if (!widths) {
        view->setColumnWidth(0, target);
        return target;
    }
    widths->set_automatic_width(0, target);
    if (view->columnWidth(0) != target)
        widths->set_width(0, target);
    widths->refit_name();
    return view->columnWidth(0);
}

int fit_code_column_of(QTableView* view, qsizetype count, const PickColumnWidths::CodeSource& codes)
{
    PickColumnWidths* widths = column_widths_of(view);
    if (widths && widths->tuned())
        return view->columnWidth(0);
    return apply_code_fit(view, widths, widths ? widths->widest_code(count, codes) : measure_widest(view->font(), codes));
}

template <class Products>
int fit_to_catalogue_of(QTableView* view, CatalogueWidths measured, const Products& products)
{
    if (measured.font != view->font().key())
        measured = measure_catalogue(view->font(), products);
    PickColumnWidths* widths = column_widths_of(view);
    if (widths) {
        widths->set_catalogue(measured);
        if (widths->tuned())
            return view->columnWidth(0);
        // Wide enough for the widest figures: a price is never cut while the name takes the rest.
        widths->set_automatic_width(3, std::max(PRODUCT_FIXED_WIDTHS[2], measured.price + CELL_ROOM));
        widths->set_automatic_width(4, std::max(PRODUCT_FIXED_WIDTHS[3], measured.cost + CELL_ROOM));
    }
    return apply_code_fit(view, widths, measured.code);
}

}  // namespace

int fit_to_catalogue(QTableView* view, const CatalogueWidths& widths, const RowList& products)
{
    return fit_to_catalogue_of(view, widths, products);
}

int fit_to_catalogue(QTableView* view, const CatalogueWidths& widths, const QList<Product>& products)
{
    return fit_to_catalogue_of(view, widths, products);
}

int fit_code_column(QTableView* view, const QStringList& codes)
{
    return fit_code_column_of(view, codes.size(), [&](const PickColumnWidths::CodeVisitor& visit) {
        for (const QString& code : codes)
            visit(code);
    });
}

int fit_code_column(QTableView* view, const QList<Product>& products)
{
    return fit_code_column_of(view, products.size(), [&](const PickColumnWidths::CodeVisitor& visit) {
        for (const Product& p : products)
            visit(p.model);
    });
}

int fit_code_column(QTableView* view, const RowList& products)
{
    return fit_code_column_of(view, products.size(), [&](const PickColumnWidths::CodeVisitor& visit) {
        for (const RowObject& row : products)
            if (const Product* p = row.as<Product>())
                visit(p->model);
    });
}

int panel_min_width(int avail)
{
    return avail < NARROW_SCREEN_WIDTH ? NARROW_PANEL_MIN_WIDTH : PANEL_MIN_WIDTH;
}

std::pair<int, int> panel_split_widths(int avail, int right_need)
{
    return panel_split_widths(avail, right_need, panel_min_width(std::max(avail, 2)));
}

std::pair<int, int> panel_split_widths(int avail, int right_need, int min_left)
{
    avail = std::max(avail, 2);
    min_left = std::min(std::max(min_left, 1), avail - 1);
    const int left = std::min(std::max(min_left, std::min(PANEL_WIDTH, avail - right_need)), avail - 1);
    const int right = std::max(avail - left, 1);
    return {left, right};
}

std::unique_ptr<QSettings> pick_settings()
{
    return native_settings();
}

EmptyHint* attach_empty_hint(QTableView* view, const QLineEdit* search, std::function<bool()> reading,
                             std::function<QString()> failure)
{
    // The search box is a sibling of the view and may go first when the page is taken down.
    return new EmptyHint(view, [search = QPointer<const QLineEdit>(search), reading = std::move(reading),
                                failure = std::move(failure)] {
        if (reading && reading())
            return LIBRARY_READING;
        if (const QString why = failure ? failure() : QString(); !why.isEmpty())
            return why;
        return !search || strip_ws(search->text()).isEmpty() ? LIBRARY_EMPTY : LIBRARY_NOTHING_FOUND;
    });
}

}  // namespace pick_table
