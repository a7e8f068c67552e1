#include "ui/pages/bill/bill_tab.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QLoggingCategory>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QShowEvent>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/guard.h"
#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "platform/runtime_paths.h"
#include "services/bills/bill_search.h"
#include "services/bills/bill_service.h"
#include "text/text_util.h"
#include "ui/kit/next_turn.h"
#include "ui/kit/store_follow.h"
#include "ui/lists/product_pick_table.h"
#include "ui/lists/table_fit.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/fields/record_text_edit.h"
#include "ui/widgets/fields/whole_rows_combo.h"
#include "ui/widgets/layout/split_or_tabs.h"
#include "ui/widgets/look/empty_hint.h"
#include "ui/widgets/look/status_note.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcBillTab, "bill_tab")

namespace bill_page {

QString grouped_money(double value)
{
    // money_text is "¥" + grouped fmt; the history and notes want the figure without the sign.
    return money_text(value).mid(1);
}

QString _short_money(const QVariant& value)
{
    const double v = std::isfinite(to_num(value)) ? to_num(value) : 0.0;
    // Sums of stored totals can lie beyond what cents are kept for: whole units, grouped.
    if (std::abs(v) >= 1e25)
        return QStringLiteral("¥") + QLocale(QLocale::English).toString(v, 'f', 0);
    const QString text = money_text(v);
    return text.endsWith(QLatin1String(".00")) ? text.chopped(3) : text;
}

std::optional<double> cell_number(const QString& text)
{
    const std::optional<double> v = typed_number(text);
    if (!v || std::abs(*v) > MAX_CELL_VALUE)
        return std::nullopt;
    return v;
}

QList<Column> history_columns()
{
    auto status_color = [](const RowObject& row) -> QVariant {
        const Bill* b = row.as<Bill>();
        if (b && b->status == Bill::STATUS_UNSETTLED)
            return QColor(UNSETTLED_COLOR);
        return QVariant();
    };
    return {
        Column{.header = QStringLiteral("日期"), .getter = by<Bill>(&Bill::bill_date), .width = 106},
        Column{.header = QStringLiteral("单号"), .getter = by<Bill>(&Bill::number), .width = 140},
        Column{.header = QStringLiteral("客户"),
               .getter = by<Bill>([](const Bill& b) { return b.display_customer(); }),
               .resize = QHeaderView::Stretch},
        Column{.header = QStringLiteral("金额"),
               .getter = by<Bill>([](const Bill& b) { return grouped_money(b.total_amount); }),
               .width = 110,
               .align = ALIGN_RIGHT,
               .sort_key = by<Bill>(&Bill::total_amount)},
        Column{.header = QStringLiteral("方式"),
               .getter = by<Bill>([](const Bill& b) {
                   return b.pay_method.isEmpty() ? QStringLiteral("—") : b.pay_method;
               }),
               .width = 80},
        Column{.header = QStringLiteral("状态"), .getter = by<Bill>(&Bill::status), .width = 84, .foreground = status_color},
    };
}

}  // namespace bill_page

using namespace bill_page;

namespace {
const QString SETTLE_HINT = QStringLiteral("保存后记为「未结清」，收款请在下表点「登记收款」");
const QString SETTLE_HINT_TABBED = QStringLiteral("保存后记为「未结清」，收款请在「历史单据」里点「登记收款」");
}  // namespace

// ---- ElidedLabel ----------------------------------------------------------------------------

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent), _full(text) {}

void ElidedLabel::setText(const QString& text)
{
    _full = text;
    setToolTip(text);
    _apply();
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    _apply();
}

void ElidedLabel::_apply()
{
    if (_applying)
        return;
    _applying = true;
    const int w = std::max(0, width());
    // Cut between words: a figure is shown whole or not at all.
    const QString shown = w > 0 ? status_text::fitted(_full, fontMetrics(), w, 1) : QString();
    if (shown != text())
        QLabel::setText(shown);
    _applying = false;
}

// ---- construction -------------------------------------------------------------------------

BillTab::BillTab(QWidget* parent, Build build) : QWidget(parent)
{
    db = &get_shared_manager();
    service = std::make_unique<BillService>(db);
    _search_index = std::make_unique<BillSearchIndex>();
    settings = std::make_unique<QSettings>(QString::fromLatin1(APP_ORG), QString::fromLatin1(APP_ID));
    setup_ui();
    if (build == Build::in_turns) {
        // The page is not painted half-built: the screen keeps what it showed until the
        // history is in too, the next turn (see finish_build).
        setUpdatesEnabled(false);
        after_this_paint(this, [this] { guarded("BillTab::finish_build", [&] { finish_build(); }); });
    } else {
        finish_build();
    }
    reset_bill();
    _follower = new StoreFollower(
        this, StoreKind::Bills | StoreKind::Products | StoreKind::Companies,
        [this](const StoreChange& change) { _follow(change); },
        {.busy = [this] { return _saving || _history_reading; }});
}

void BillTab::_follow(const StoreChange& change)
{
    if (!_loaded_once)
        return;   // the first showing reads everything
    finish_build();
    if (change.touches(StoreKind::Bills) || change.outside || !change.bill_ids)
        _forget_read_lately();
    if (change.touches(StoreKind::Products))
        load_products();
    // The heading named above the editor is the company the bills are printed under now.
    if (change.touches(StoreKind::Companies))
        _start_seller_read();
    if (change.outside || !change.bill_ids) {
        _reread_history();
        _refresh_auto_number();
    } else if (!change.bill_ids->isEmpty()) {
        _read_changed_bills(*change.bill_ids);
    } else if (change.touches(StoreKind::Bills)) {
        reload_history();
    }
}

void BillTab::_read_changed_bills(const QSet<qint64>& ids)
{
    if (_changed_bills.running()) {
        _changed_bill_ids.unite(ids);
        return;
    }
    const QList<qint64> asked(ids.cbegin(), ids.cend());
    SQLiteManager* store = db;
    _changed_bills.start(
        [store, asked]() -> std::optional<QList<Bill>> {
            try {
                return BillSearchIndex::load_by_ids(*store, asked);
            } catch (const std::exception& e) {
                qCWarning(lcBillTab, "新增或删除的单据读取失败: %s", qUtf8Printable(error_message(e)));
                return std::nullopt;
            }
        },
        [this, asked](std::optional<QList<Bill>> read) {
            guarded("BillTab::_follow", [&] {
                if (!read) {
                    _changed_bill_ids.clear();
                    _reread_history();   // the texts may lack them: all read again
                    return;
                }
                const QList<Bill>& bills = *read;
                // A bill stored is put into the search texts (again, for one this page saved
                // itself); one no longer stored goes.
                QSet<qint64> gone(asked.cbegin(), asked.cend());
                for (const Bill& b : std::as_const(bills)) {
                    gone.remove(*b.id);
                    _index_put(b);
                }
                for (qint64 id : std::as_const(gone))
                    _index_remove(id);
                if (!_changed_bill_ids.isEmpty()) {
                    _read_changed_bills(std::exchange(_changed_bill_ids, {}));
                    return;
                }
                reload_history();
            });
        });
}

BillTab::~BillTab()
{
    stop_search_index();
    _listing_read.drop();   // it reads through the service, which goes before it
    _catalogue_queued = false;
    _catalogue_read.drop();
}

namespace {

QGroupBox* card(const QString& title, int spacing)
{
    auto* box = new QGroupBox(title);
    box->setProperty("card", "true");
    auto* lay = new QVBoxLayout(box);
    lay->setSpacing(spacing);
    lay->setContentsMargins(8, 8, 8, 8);
    return box;
}

}  // namespace

void BillTab::setup_ui()
{
    auto* root = new QVBoxLayout(this);
    // Margins and spacing kept small: a laptop's height holds the editor's six lines only so.
    root->setContentsMargins(6, 6, 6, 6);
    root->setSpacing(8);
    // Each part goes into its place before it is filled: a part built apart and then moved in is
    // restyled whole at every move, which made building the page take a while.
    auto* editor = new QWidget;
    QGroupBox* history = card(QStringLiteral("历史单据"), 6);
    // At a laptop's height the editor's six lines and the history's five rows do not fit one
    // above the other: the history then has a tab of its own.
    panes = new SplitOrTabs(editor, QStringLiteral("开单"), history, QStringLiteral("历史单据"), this);
    root->addWidget(panes);
    _build_editor(editor);
    // The history's insides are built by finish_build, in their card.
    _history_card = history;
    history_split = panes->splitter();
    history_split->setChildrenCollapsible(false);
    history_split->setHandleWidth(6);
    history_split->setStretchFactor(0, 5);
    history_split->setStretchFactor(1, 4);
    // "下表" is right only while the history is under the editor.
    connect(panes, &SplitOrTabs::tabbed_changed, this, [this](bool tabbed) {
        settle_hint->setText(tabbed ? SETTLE_HINT_TABBED : SETTLE_HINT);
    });
    // The history's tab chosen before the history is built gets it built at once.
    // (Not while the panes move into the tabs: the tabs are hidden until they are in.)
    connect(panes->tabs(), &QTabWidget::currentChanged, this, [this] {
        if (_history_card && panes->tabs()->isVisible() && panes->tabs()->currentWidget() == _history_card)
            guarded("BillTab::finish_build", [&] { finish_build(); });
    });
}

void BillTab::finish_build()
{
    QGroupBox* history = std::exchange(_history_card, nullptr);
    if (!history)
        return;
    _build_history(history);
    // In a card on screen the new parts are shown (and styled) now, not in the round of the
    // page's paint, as their layout would: a shortcut's focus finds them shown.
    if (history->isVisible())
        for (QWidget* part : history->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (!part->isWindow() && !(part->isHidden() && part->testAttribute(Qt::WA_WState_ExplicitShowHide)))
                part->show();
    _set_up_history_split();
    _mirror_note();
    // On screen, the panes choose between the splitter and tabs again with the history's room
    // known, and the editor's share of the height is set once that choice is made.
    for (int pass = 0; pass < 8 && isVisible(); ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (std::exchange(_history_size_due, false))
        _size_history_once();
    if (!updatesEnabled())
        setUpdatesEnabled(true);
}

void BillTab::_set_up_history_split()
{
    // Set with the history in it: the sizes weigh both panes' needs.
    history_split->setSizes({455, 370});
    connect(history_split, &QSplitter::splitterMoved, this,
            [this] { guarded("BillTab::_on_history_moved", [&] { _on_history_moved(); }); });
}

void BillTab::_build_editor(QWidget* area)
{
    auto* lay = new QHBoxLayout(area);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(8);
    split = new QSplitter(Qt::Horizontal, area);
    lay->addWidget(split);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(6);
    _build_product_panel();
    _build_bill_panel();
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({pick_table::PANEL_WIDTH, 685});
    split->installEventFilter(this);
    connect(split, &QSplitter::splitterMoved, this,
            [this] { guarded("BillTab::_on_split_moved", [&] { _on_split_moved(); }); });
}

namespace {

// Each widget is made with the card it is laid out in (see typed_button).
QPushButton* make_button(QWidget* parent, const QString& text, const char* type, int min_height, const QString& icon = {},
                         const QString& tooltip = {})
{
    QPushButton* b = typed_button(text, type, min_height, 0, parent);
    if (!icon.isEmpty())
        b->setIcon(make_icon(icon));
    if (!tooltip.isEmpty())
        b->setToolTip(tooltip);
    return b;
}

QLabel* muted(QWidget* parent, const QString& text) { return typed_label(text, "muted", parent); }

}  // namespace

QGroupBox* BillTab::_build_product_panel()
{
    QGroupBox* box = card(QStringLiteral("商品库"), pick_table::PANEL_SPACING);
    split->addWidget(box);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    box->setMinimumWidth(pick_table::NARROW_PANEL_MIN_WIDTH);
    auto* lay = static_cast<QVBoxLayout*>(box->layout());
    lay->setContentsMargins(pick_table::PANEL_MARGINS, pick_table::PANEL_MARGINS, pick_table::PANEL_MARGINS,
                            pick_table::PANEL_MARGINS);

    product_search = new QLineEdit(box);
    product_search->setObjectName(QStringLiteral("product_search"));
    product_search->setPlaceholderText(QStringLiteral("输入规格名称搜索，双击加入单据"));
    product_search->setMinimumHeight(pick_table::SEARCH_HEIGHT);
    connect(product_search, &QLineEdit::textChanged, this,
            [this] { guarded("BillTab::filter_products", [&] { filter_products(); }); });
    lay->addWidget(product_search);

    const pick_table::PickTable pick = pick_table::build_pick_table(box);
    product_table = pick.view;
    product_model = pick.model;
    _library_hint = pick_table::attach_empty_hint(
        product_table, product_search, [this] { return _catalogue_read.running(); },
        [this] { return _catalogue_failure; });
    connect(product_table, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        guarded("BillTab::add_selected_product", [&] { add_selected_product(index); });
    });
    lay->addWidget(product_table, 1);

    auto* row = new QHBoxLayout;
    row->setSpacing(pick_table::PANEL_SPACING);
    row->setContentsMargins(0, 0, 0, 0);
    auto* add_new = make_button(box, QStringLiteral("新增商品"), "secondary", 32, QStringLiteral("plus"),
                                QStringLiteral("档案里没有的商品，先建到商品库，建好后双击加入单据"));
    auto* edit = make_button(box, QStringLiteral("商品编辑"), "secondary", 32, QStringLiteral("pencil"),
                             QStringLiteral("改选中商品的规格、单位、价格；改完商品库立刻刷新"));
    auto* pick_one = make_button(box, QStringLiteral("加入单据"), "info", 32, QStringLiteral("file-plus"));
    connect(add_new, &QPushButton::clicked, this,
            [this] { guarded("BillTab::request_new_product", [&] { request_new_product(); }); });
    connect(edit, &QPushButton::clicked, this,
            [this] { guarded("BillTab::request_edit_product", [&] { request_edit_product(); }); });
    connect(pick_one, &QPushButton::clicked, this,
            [this] { guarded("BillTab::add_selected_product", [&] { add_selected_product(); }); });
    for (QPushButton* b : {add_new, edit, pick_one})
        row->addWidget(b, 1);
    lay->addLayout(row);
    return box;
}

// ---- BillHeaderFields -------------------------------------------------------------------------

BillHeaderFields::BillHeaderFields(QWidget* parent) : QWidget(parent)
{
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    for (QHBoxLayout*& row : _rows) {
        row = new QHBoxLayout;
        row->setSpacing(6);
        rows->addLayout(row);
    }
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void BillHeaderFields::set_fields(const QList<Field>& fields)
{
    _fields = fields;
    _arrange(false);
}

int BillHeaderFields::need(const QWidget* w) { return std::max(w->minimumSizeHint().width(), w->minimumWidth()); }

int BillHeaderFields::_row_width(std::initializer_list<int> fields) const
{
    int width = 0;
    if (_fields.size() < 5)
        return width;   // asked before its fields are in
    for (int i : fields)
        width += need(_fields[i].label) + need(_fields[i].field) + 2 * _rows[0]->spacing();
    return width;
}

int BillHeaderFields::one_row_width() const
{
    return _row_width({0, 1, 2, 3, 4}) + 6;   // and the gap before the customer
}

QSize BillHeaderFields::minimumSizeHint() const
{
    return {std::max(_row_width({0, 1, 4}), _row_width({2, 3})), QWidget::minimumSizeHint().height()};
}

void BillHeaderFields::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    guarded("BillHeaderFields::resizeEvent", [&] { _arrange(width() < one_row_width()); });
}

void BillHeaderFields::_arrange(bool two)
{
    if (_fields.size() < 5 || (two == _two && _rows[0]->count() > 0))
        return;
    _two = two;
    for (QHBoxLayout* row : _rows)
        while (QLayoutItem* item = row->takeAt(0))
            delete item;   // the widgets stay; only their places go
    const auto put = [](QHBoxLayout* row, const Field& f) {
        row->addWidget(f.label);
        row->addWidget(f.field, f.stretch);
    };
    if (!two) {
        put(_rows[0], _fields[0]);
        put(_rows[0], _fields[1]);
        _rows[0]->addSpacing(6);
        for (int i : {2, 3, 4})
            put(_rows[0], _fields[i]);
    } else {
        for (int i : {0, 1, 4})
            put(_rows[0], _fields[i]);
        _rows[0]->addStretch(1);
        for (int i : {2, 3})
            put(_rows[1], _fields[i]);
    }
    updateGeometry();
}

QGroupBox* BillTab::_build_bill_panel()
{
    QGroupBox* box = card(QStringLiteral("单据内容"), 4);
    _bill_card = box;
    split->addWidget(box);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* lay = static_cast<QVBoxLayout*>(box->layout());

    // The fields are made inside the widget that lays them out (see typed_button).
    header_fields = new BillHeaderFields(box);
    QWidget* fields = header_fields;
    number_input = new QLineEdit(fields);
    // Room for a full automatic number, no more: the customer field needs the width.
    number_input->setMinimumWidth(number_input->fontMetrics().horizontalAdvance(QStringLiteral("KD20261114-0001")) + 28);
    number_input->setMinimumHeight(30);
    number_input->setPlaceholderText(QStringLiteral("留空自动生成"));
    // The service refuses longer numbers; typing stops here first.
    keep_hidden_out(number_input, BillService::MAX_NUMBER_CHARS);
    date_input = new QDateEdit(fields);
    date_input->setCalendarPopup(true);
    date_input->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    date_input->setMinimumHeight(30);
    // Room for the whole date beside the calendar button.
    date_input->setMinimumWidth(date_input->fontMetrics().horizontalAdvance(QStringLiteral("2026-11-14")) + 64);
    // The required mark takes its colour from the style sheet, so it follows a theme change.
    auto* customer_label = new QWidget(fields);
    auto* customer_label_row = new QHBoxLayout(customer_label);
    customer_label_row->setContentsMargins(0, 0, 0, 0);
    customer_label_row->setSpacing(3);
    customer_label_row->addWidget(new QLabel(QStringLiteral("客户"), customer_label));
    customer_label_row->addWidget(typed_label(QStringLiteral("*"), "danger", customer_label));
    customer_input = new QLineEdit(fields);
    customer_input->setMinimumHeight(30);
    // A shop's name is read whole on a laptop screen, not its first three characters.
    customer_input->setMinimumWidth(customer_input->fontMetrics().horizontalAdvance(QStringLiteral("城东五金建材批发店")) + 28);
    customer_input->setPlaceholderText(QStringLiteral("必填"));
    customer_input->setToolTip(QStringLiteral("客户名称必填：单据和 PDF 上会印这一栏"));
    keep_hidden_out(customer_input);
    phone_input = new QLineEdit(fields);
    phone_input->setFixedWidth(118);
    phone_input->setMinimumHeight(30);
    pay_combo = new WholeRowsComboBox(fields);
    pay_combo->addItems(PAY_METHODS);
    pay_combo->setMinimumHeight(30);
    pay_combo->setMinimumWidth(88);
    header_fields->set_fields({{new QLabel(QStringLiteral("单号"), fields), number_input, 0},
                               {new QLabel(QStringLiteral("日期"), fields), date_input, 0},
                               {customer_label, customer_input, 1},
                               {new QLabel(QStringLiteral("电话"), fields), phone_input, 0},
                               {new QLabel(QStringLiteral("收款"), fields), pay_combo, 0}});
    lay->addWidget(header_fields);

    items_table = new QTableWidget(0, int(ITEM_HEADERS.size()), box);
    items_table->setHorizontalHeaderLabels(ITEM_HEADERS);
    items_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    items_table->verticalHeader()->setVisible(false);
    items_table->setAlternatingRowColors(true);
    items_table->setItemDelegate(new FlatEditDelegate(items_table));
    QHeaderView* hh = items_table->horizontalHeader();
    hh->setStretchLastSection(false);
    for (int c = 0; c < ITEM_WIDTHS.size(); ++c) {
        if (ITEM_WIDTHS[c] == 0) {
            hh->setSectionResizeMode(c, QHeaderView::Stretch);
        } else if (c >= COL_QTY) {
            // Figures are never cut to "…": their columns grow with the widest one.
            hh->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        } else {
            hh->setSectionResizeMode(c, QHeaderView::Interactive);
            items_table->setColumnWidth(c, ITEM_WIDTHS[c]);
        }
    }
    // At least six lines in view on the smallest screen; the history below gives way first.
    keep_min_rows(items_table, ITEM_MIN_ROWS);
    lay->addWidget(items_table, 1);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(6);
    auto* manual = make_button(box, QStringLiteral("手动输入"), "info", 30, QStringLiteral("keyboard"),
                               QStringLiteral("档案里没有的商品（临时调货）在这里直接输入"));
    auto* remove = make_button(box, QStringLiteral("删除选中行"), "ghost", 30, QStringLiteral("trash"));
    auto* batch = make_button(box, QStringLiteral("批量改价"), "ghost", 30, QStringLiteral("adjustments"),
                              QStringLiteral("选中多行（Ctrl / Shift）后统一改批发价"));
    // The hints wrap onto a second line on a narrow editor rather than end in "…".
    item_hint = muted(box, QStringLiteral("双击左侧商品加入；双击名称/编码/单位列可改单位、数量、批发价"));
    item_hint->setWordWrap(true);
    item_hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    tools->addWidget(manual);
    tools->addWidget(remove);
    tools->addWidget(batch);
    tools->addWidget(item_hint, 1);
    lay->addLayout(tools);

    auto* totals = new QHBoxLayout;
    totals->setSpacing(10);
    total_label = new QLabel(QStringLiteral("合计 ¥0.00"), box);
    total_label->setProperty("type", "title");
    totals->addWidget(total_label);
    totals->addSpacing(8);
    // On a narrow editor the hint wraps rather than pushing the total or the remark field out.
    settle_hint = muted(box, SETTLE_HINT);
    settle_hint->setWordWrap(true);
    settle_hint->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    totals->addWidget(settle_hint, 3);
    totals->addSpacing(8);
    totals->addWidget(new QLabel(QStringLiteral("备注"), box));
    remark_input = new QLineEdit(box);
    remark_input->setMinimumHeight(30);
    remark_input->setPlaceholderText(QStringLiteral("可选"));
    totals->addWidget(remark_input, 2);
    lay->addLayout(totals);

    // A note too long for the room beside the buttons that must be read whole (a bill not
    // printed) takes a row of its own above them, the editor's whole width.
    _whole_note_row = new QHBoxLayout;
    lay->addLayout(_whole_note_row);
    auto* actions = new QHBoxLayout;
    _actions_row = actions;
    actions->setSpacing(8);
    // A note wraps beside the buttons in the two lines their height holds, and never moves them
    // or widens the editor while it shows.
    status_label = new StatusNote(2, box);
    actions->addWidget(status_label, 1);
    connect(status_label, &StatusNote::changed, this, [this] { guarded("BillTab::_place_note", [&] { _place_note(); }); });
    auto* restart = make_button(box, QStringLiteral("清空重开"), "secondary", 36);
    restart->setMinimumWidth(88);
    auto* save_only = make_button(box, QStringLiteral("仅保存"), "secondary", 36, {},
                                  QStringLiteral("只存进历史，不生成 PDF"));
    save_only->setMinimumWidth(84);
    auto* preview = make_button(box, QStringLiteral("预览 PDF"), "secondary", 36, {},
                                QStringLiteral("存单并打开 PDF，方便发微信给客户"));
    preview->setIcon(make_icon(QStringLiteral("file-text"), 16, theme_color(QStringLiteral("on_surface"))));
    preview->setMinimumWidth(96);
    auto* print = make_button(box, QStringLiteral("保存并打印"), "primary", 36, {},
                              QStringLiteral("存单后直接调打印机打小票（不再跳阅读器）"));
    print->setIcon(make_icon(QStringLiteral("printer"), 18, QStringLiteral("#FFFFFF")));
    print->setMinimumWidth(124);
    for (QPushButton* b : {restart, save_only, preview, print})
        actions->addWidget(b);
    lay->addLayout(actions);

    connect(number_input, &QLineEdit::textEdited, this,
            [this] { guarded("BillTab::_on_number_edited", [&] { _on_number_edited(); }); });
    connect(date_input, &QDateEdit::dateChanged, this,
            [this] { guarded("BillTab::_on_date_changed", [&] { _on_date_changed(); }); });
    connect(pay_combo, &QComboBox::currentTextChanged, this,
            [this] { guarded("BillTab::_on_pay_method_changed", [&] { _on_pay_method_changed(); }); });
    connect(items_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        guarded("BillTab::_on_item_changed", [&] { _on_item_changed(item); });
    });
    connect(items_table, &QTableWidget::doubleClicked, this, [this](const QModelIndex& index) {
        guarded("BillTab::_on_items_double_clicked", [&] { _on_items_double_clicked(index); });
    });
    connect(manual, &QPushButton::clicked, this, [this] { guarded("BillTab::add_manual_item", [&] { add_manual_item(); }); });
    connect(remove, &QPushButton::clicked, this,
            [this] { guarded("BillTab::remove_selected_item", [&] { remove_selected_item(); }); });
    connect(batch, &QPushButton::clicked, this,
            [this] { guarded("BillTab::batch_change_price", [&] { batch_change_price(); }); });
    connect(restart, &QPushButton::clicked, this, [this] { guarded("BillTab::reset_bill", [&] { reset_bill(); }); });
    const std::pair<QPushButton*, QString> saves[] = {
        {save_only, QStringLiteral("none")}, {preview, QStringLiteral("open")}, {print, QStringLiteral("print")}};
    for (const auto& [button, action] : saves)
        connect(button, &QPushButton::clicked, this,
                [this, action] { guarded("BillTab::save_bill", [&] { save_bill(action); }); });
    return box;
}

void BillTab::_build_history(QGroupBox* box)
{
    auto* lay = static_cast<QVBoxLayout*>(box->layout());

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    search_input = new QLineEdit(box);
    search_input->setObjectName(QStringLiteral("search_input"));   // the window's Ctrl+F finds it by this name
    search_input->setPlaceholderText(QStringLiteral("搜索客户 / 单号 / 商品 / 备注"));
    search_input->setToolTip(QStringLiteral("关键词可以拆开：几个词都出现在同一张单里就算命中"));
    search_input->setMinimumHeight(28);
    search_input->setMinimumWidth(220);
    top->addWidget(search_input, 1);
    range_combo = new WholeRowsComboBox(box);
    range_combo->addItems({QStringLiteral("今天"), QStringLiteral("本月"), QStringLiteral("全部")});
    range_combo->setMinimumHeight(28);
    range_combo->setMinimumWidth(80);
    top->addWidget(range_combo);
    struct Tool {
        const char* text;
        const char* icon;
        const char* tooltip;
        void (BillTab::*slot)();
        const char* where;
    };
    const Tool tools[] = {
        {"刷新", "refresh", "重新读一遍商品库和历史单据（F5 同样有效）", &BillTab::refresh_manually, "BillTab::refresh_manually"},
        {"登记收款", "wallet", "客户来付款了：选中单据登记收款，未收金额归零自动转「已结清」", &BillTab::settle_selected,
         "BillTab::settle_selected"},
        {"打印选中", "printer", "按当前数据重新出一份并直接打印", &BillTab::print_selected, "BillTab::print_selected"},
        {"复制文件", "copy", "生成 PDF 并放进剪贴板：到微信窗口右键粘贴，直接发文件给客户", &BillTab::copy_selected_file,
         "BillTab::copy_selected_file"},
        {"打开 PDF", "file-text", "按当前数据重新出一份 PDF 并用默认程序打开（发微信用）", &BillTab::open_selected_pdf,
         "BillTab::open_selected_pdf"},
        {"合并出单", "files", "把选中的多张单据合成一个 PDF 存进归档目录，发客户、月底存档只用一个文件",
         &BillTab::merge_selected, "BillTab::merge_selected"},
        {"删除选中", "trash", "", &BillTab::delete_selected, "BillTab::delete_selected"},
        {"单据文件夹", "folder", "打开 PDF 存放目录", &BillTab::open_bill_folder, "BillTab::open_bill_folder"},
    };
    for (const Tool& t : tools) {
        auto* b = make_button(box, QString::fromUtf8(t.text), "ghost", 28, QString::fromUtf8(t.icon),
                              QString::fromUtf8(t.tooltip));
        const auto slot = t.slot;
        const char* where = t.where;
        connect(b, &QPushButton::clicked, this, [this, slot, where] { guarded(where, [&] { (this->*slot)(); }); });
        top->addWidget(b);
    }
    lay->addLayout(top);

    summary_label = new ElidedLabel(QString(), box);
    summary_label->setProperty("type", "muted");
    summary_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    summary_label->setMinimumWidth(0);
    history_status = muted(box, QString());
    history_status->hide();
    connect(status_label, &StatusNote::changed, this, [this] { guarded("BillTab::_mirror_note", [&] { _mirror_note(); }); });
    auto* summary_row = new QHBoxLayout;
    summary_row->setSpacing(12);
    summary_row->addWidget(summary_label, 1);
    summary_row->addWidget(history_status);
    lay->addLayout(summary_row);

    auto* notice_row = new QHBoxLayout;
    notice_row->setSpacing(6);
    history_notice = muted(box, QString());
    history_notice->setWordWrap(true);
    notice_row->addWidget(history_notice, 1);
    more_button = make_button(box, QStringLiteral("显示更多"), "ghost", 26, {},
                              QStringLiteral("往前再取一批更早的单据"));
    notice_row->addWidget(more_button);
    lay->addLayout(notice_row);
    _show_history_notice(QString(), false);

    history_model = new BillHistoryModel(history_columns(), this);
    history_model->fill = [this](int row) { _fill_history_rows(row); };
    history_table = new CrudTableView(box);
    history_table->setModel(history_model);
    history_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    history_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    history_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    history_table->verticalHeader()->setVisible(false);
    history_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    history_table->verticalHeader()->setDefaultSectionSize(34);
    history_table->setAlternatingRowColors(true);
    history_table->setWordWrap(false);
    history_table->setContextMenuPolicy(Qt::CustomContextMenu);
    history_table->horizontalHeader()->setStretchLastSection(false);
    history_table->setSortingEnabled(false);
    // Five bills in view whatever the screen: on a short one the history has a tab of its own.
    keep_min_rows(history_table, HISTORY_MIN_ROWS);
    apply_column_sizes(history_table, history_columns());
    // A bill of billions is shown whole; the customer column takes what is left.
    fit_columns_to_figure(history_table, {3}, grouped_money(LARGEST_SHOWN_TOTAL));
    lay->addWidget(history_table, 1);
    _history_hint = new EmptyHint(history_table, [this] { return _empty_history_text(); });

    connect(search_input, &QLineEdit::textChanged, this,
            [this] { guarded("BillTab::_on_history_search", [&] { _on_history_search(); }); });
    connect(range_combo, &QComboBox::currentTextChanged, this,
            [this] { guarded("BillTab::_on_range_changed", [&] { _on_range_changed(); }); });
    connect(more_button, &QPushButton::clicked, this,
            [this] { guarded("BillTab::load_more_history", [&] { load_more_history(); }); });
    connect(history_table, &QTableView::doubleClicked, this,
            [this] { guarded("BillTab::print_selected", [&] { print_selected(); }); });
    connect(history_table, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { guarded("BillTab::_show_history_menu", [&] { _show_history_menu(pos); }); });
}

// ---- splits -------------------------------------------------------------------------------

void BillTab::_on_split_moved()
{
    _split_user_tuned = true;
    _save_split(SPLIT_KEY, split);
}

void BillTab::_on_history_moved()
{
    _history_tuned = true;
    _save_split(HISTORY_SPLIT_KEY, history_split);
}

void BillTab::_save_split(const QString& key, QSplitter* splitter)
{
    settings->setValue(key, split_sizes::to_text(splitter->sizes()));
}

bool BillTab::_restore_split(const QString& key, QSplitter* splitter)
{
    const QVariant raw = settings->value(key, QString());
    const std::optional<QList<int>> sizes =
        split_sizes::from_text(raw.isNull() ? QString() : raw.toString(), splitter->count());
    if (!sizes)
        return false;
    splitter->setSizes(*sizes);
    return true;
}

void BillTab::_size_split_once()
{
    if (_split_user_tuned || !split || split->width() <= 0)
        return;
    // The history's share waits for the history (its needs are not known before).
    if (_history_card)
        _history_size_due = true;
    else
        _size_history_once();
    if (_restore_split(SPLIT_KEY, split)) {
        _split_user_tuned = true;
        return;
    }
    const int avail = std::max(split->width() - split->handleWidth(), 1);
    // The editor needs the width of its header on two rows; on one row when the library keeps
    // its wide-screen room beside that.
    int right_need = split->widget(1)->minimumSizeHint().width();
    const int one_row = right_need + header_fields->one_row_width() - header_fields->minimumSizeHint().width();
    if (avail - one_row >= pick_table::PANEL_MIN_WIDTH)
        right_need = std::max(right_need, one_row);
    const auto [left, right] = pick_table::panel_split_widths(avail, right_need);
    if (split->sizes() != QList<int>{left, right})
        split->setSizes({left, right});
}

void BillTab::_size_history_once()
{
    // While the history is a tab of its own the splitter holds nothing.
    if (!history_split || history_split->count() != 2 || history_split->height() <= 0 || _history_tuned)
        return;
    if (_restore_split(HISTORY_SPLIT_KEY, history_split)) {
        _history_tuned = true;
        return;
    }
    // The editor gets what it needs to show its lines; the history the rest.
    const int avail = history_split->height() - history_split->handleWidth();
    const int editor = history_split->widget(0)->minimumSizeHint().height();
    const int history = history_split->widget(1)->minimumSizeHint().height();
    if (avail >= editor + history && editor * 9 > avail * 5)
        history_split->setSizes({editor, avail - editor});
}

void BillTab::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    guarded("BillTab::showEvent", [&] {
        _size_split_once();
        _date_empty_editor_today();
        if (_loaded_once)
            return;
        _loaded_once = true;
        // The page is painted first: its reads come in the turn after its first paint.
        _first_read_due = true;
    });
}

void BillTab::paintEvent(QPaintEvent* event)
{
    QWidget::paintEvent(event);
    if (std::exchange(_first_read_due, false))
        after_this_paint(this, [this] { guarded("BillTab::refresh_data", [&] { _first_read(); }); });
}

void BillTab::_first_read()
{
    finish_build();
    // The main window asks for the catalogue at every entry: a read it began stands.
    if (!_catalogue_read.running())
        load_products();
    _reread_history(false);
    _start_seller_read();
}

void BillTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    guarded("BillTab::resizeEvent", [&] { _size_split_once(); });
}

bool BillTab::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == split && event->type() == QEvent::Resize)
        guarded("BillTab::_size_split_once", [&] { _size_split_once(); });
    return QWidget::eventFilter(watched, event);
}

// ---- refresh ------------------------------------------------------------------------------

void BillTab::refresh_data()
{
    finish_build();
    load_products();
    _reread_history();
    _start_seller_read();
}

void BillTab::_reread_history(bool wait)
{
    finish_build();
    // The texts in memory may describe another database (a restore reuses ids): they are not
    // used again until they are read anew. Their read starts first, so that a list of the words
    // in the search box waits for them with the bills it shows (see reload_history).
    _search_index->clear();
    _forget_read_lately();
    _rebuild_search_index();
    reload_history(true, wait);
}

void BillTab::refresh_manually()
{
    refresh_data();
    // With words in the search box the new list comes with the search texts: counted then.
    if (_history_waits_for_texts)
        _tell_refreshed = true;
    else
        _flash(QStringLiteral("已刷新，共 %1 张单据").arg(_history.size()));
}

QString BillTab::_empty_history_text() const
{
    if (!strip_ws(search_input->text()).isEmpty())
        return _search_index_ready()  ? QStringLiteral("没有匹配的单据，换个关键词或清空搜索试试")
               : _index_failures > 0 ? QStringLiteral("单据没能读出来（数据库可能正被其他程序占用），稍后会自动再读…")
                                     : QStringLiteral("正在读取单据…");
    if (_listing_read.running())
        return QStringLiteral("正在读取历史单据…");
    // Bills the store could not give are not bills the shop does not have.
    if (!_history_failure.isEmpty())
        return QStringLiteral("单据没能读出来：%1（点「刷新」再读一次）").arg(_history_failure);
    const QString range = range_combo->currentText();
    if (range != QStringLiteral("全部"))
        return QStringLiteral("「%1」还没有单据，切到「全部」可以看历史").arg(range);
    return QStringLiteral("还没有单据。开好单点「仅保存」或「保存并打印」，单据就出现在这里");
}

void BillTab::_flash(const QString& text, int ms)
{
    status_label->flash(text, ms);
}

void BillTab::_flash_failure(const QString& text)
{
    status_label->fail(text);
}

void BillTab::_place_note()
{
    const bool own_row = status_label->whole() && !status_label->full_text().isEmpty();
    const bool in_own_row = _whole_note_row->indexOf(status_label) >= 0;
    if (own_row == in_own_row)
        return;
    if (own_row) {
        _actions_row->removeWidget(status_label);
        _actions_row->insertStretch(0, 1);
        _whole_note_row->addWidget(status_label, 1);
    } else {
        _whole_note_row->removeWidget(status_label);
        delete _actions_row->takeAt(0);   // the stretch that stood in for it
        _actions_row->insertWidget(0, status_label, 1);
    }
}

void BillTab::_mirror_note()
{
    // The history as a tab of its own hides the editor's status line: the note goes where the
    // user is looking.
    if (!history_status)
        return;   // the history is not built yet: finish_build mirrors the note then
    const QString text = status_label->full_text();
    const bool on_history = panes && !panes->pane_shown(status_label);
    history_status->setText(on_history ? text : QString());
    history_status->setToolTip(on_history ? text : QString());
    set_style_type(history_status, QString::fromLatin1(status_label->failing() ? "noteDanger" : "muted"));
    history_status->setVisible(on_history && !text.isEmpty());
}
