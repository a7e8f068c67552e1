/*
 * Runs a list page: a toolbar, counts, batch buttons, an optional province and city filter and a
 * checkable table over one list of records. Rows flow from items through the text search into
 * _search_result, then through the region filter into filtered_items, and from there into the
 * table model. A search is answered from an index when one is ready, otherwise by scanning
 * records, here or on a SearchThread when the work looks long. Background steps prepare search
 * texts and the index: short lists in slices on the GUI thread, long ones on a worker. Late
 * results are recognised by a version number or by the watcher they came from, so superseded work
 * is dropped. build() has to run before the widgets exist, and the methods check for null because
 * some of them can be called earlier.
 */
#include "ui/lists/base_crud_tab.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <new>

#include "base/guard.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "platform/memory_guard.h"
#include "text/regions.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/kit/worker_read.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/toast.h"

Q_LOGGING_CATEGORY(lcBaseCrudTab, "base_crud_tab")

namespace {

const QString SEARCH_TOOLTIP = QStringLiteral("可以只输名称里的几段，不用连成一句：\n"
                                              "「1寸20米」和「1寸 20米」效果一样\n"
                                              "字母还能搜拼音首字母（yl → 压力表）");
const QString ALL_PROVINCES = QStringLiteral("全部省份");
const QString ALL_CITIES = QStringLiteral("全部城市");
// Both labels are also lookup keys: refresh_icons() finds a button by its text, and
// _sync_select_all_button() switches between the two.
const QString SELECT_ALL = QStringLiteral("全选");
const QString UNSELECT_ALL = QStringLiteral("取消全选");
const QString SEARCHING = QStringLiteral("搜索中…");

// The add button is a solid button of the brand colour: its plus takes the button's text colour
// (drawn in the brand colour itself it would vanish into the button).
IconEntry add_icon() { return {QStringLiteral("plus"), 18, theme_color("btn_primary_text")}; }

// Whether memory is short, from a reading at most 200 ms old. Reading the figure (a file read on
// Linux) costs more than the work of a warm-up step; a reading that recent brakes as well.
// GUI thread only.
bool memory_low_lately()
{
    static QElapsedTimer since;
    static bool low = false;
    if (!since.isValid() || since.elapsed() >= 200) {
        low = is_low();
        // The clock starts after the reading is taken. With a reading at 0 ms, a call at 150 ms
        // gets the stored answer and one at 200 ms reads afresh.
        since.start();
    }
    return low;
}

// The data of a combo's current item; no item counts as the empty choice.
QString choice_of(const QComboBox* combo)
{
    if (!combo || combo->currentIndex() < 0)
        return QString();
    return combo->currentData().toString();
}

QStringList sorted_by_code_point(const QSet<QString>& values)
{
    // A QSet has no stable order, so the values are sorted to give the combo the same order on
    // each run; combo_holds() compares position by position and relies on that.
    QStringList out(values.begin(), values.end());
    std::sort(out.begin(), out.end(),
              [](const QString& a, const QString& b) { return compare_code_points(a, b) < 0; });
    return out;
}

// Whether `combo` holds `first` (with empty data) and then exactly `values`.
bool combo_holds(const QComboBox* combo, const QString& first, const QStringList& values)
{
    // The leading entry shifts the values by one: two values need a count of 3, and value i stands
    // at item i + 1.
    if (combo->count() != values.size() + 1 || combo->itemText(0) != first)
        return false;
    for (qsizetype i = 0; i < values.size(); ++i)
        if (combo->itemData(int(i) + 1).toString() != values.at(i))
            return false;
    return true;
}

// Refills a combo (first item with empty data, then `values`) without signals and selects
// `keep`, or the first item when `keep` is gone. A combo that holds these already is left as
// it is (refilling hundreds of cities on every read of the list held the window).
void refill_combo(QComboBox* combo, const QString& first, const QStringList& values, const QString& keep)
{
    // Clearing, adding and selecting would each emit currentIndexChanged, which is wired to
    // apply_filters(). Without the blocker one refill would filter and redraw the table several
    // times, with half-filled choices.
    const QSignalBlocker block(combo);
    if (!combo_holds(combo, first, values)) {
        combo->clear();
        combo->addItem(first, QString());
        for (const QString& v : values)
            combo->addItem(v, v);
    }
    const int at = keep.isEmpty() ? 0 : combo->findData(keep);
    combo->setCurrentIndex(at < 0 ? 0 : at);
}

// A single-shot timer of `page` whose timeout runs one step of the page's background work.
QTimer* step_timer(BaseCrudTab* page, const char* name, void (BaseCrudTab::*step)())
{
    // The page is parent and receiver, so the timer ends with it. The lambda keeps the bare name
    // pointer, so a caller must pass text that lives as long as the timer, such as a string
    // literal.
    auto* timer = new QTimer(page);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, page, [page, name, step] { guarded(name, [&] { (page->*step)(); }); });
    return timer;
}

}  // namespace

SearchTextRef empty_search_text()
{
    // One shared object stands in for each record that has no search text; a function-local static
    // is created at the first call, and safely if threads race for it.
    static const SearchTextRef empty = SearchText::create(std::string_view(), 0, 0);
    return empty;
}

// ---- SearchThread ------------------------------------------------------------------------

SearchThread::SearchThread(RowList candidates, QStringList soft, TextOf search_text_of, int version,
                           QObject* parent, QStringList hard, PlainOf plain_text_of)
    : QThread(parent),
      _candidates(std::move(candidates)),
      _soft(std::move(soft)),
      _search_text_of(std::move(search_text_of)),
      _version(version),
      _hard(std::move(hard)),
      _plain_text_of(std::move(plain_text_of))
{
}

// Runs on the new thread and works only on the lists and functions handed to the constructor. It
// ends in one of two ways: silently when interrupted, or with a single done() that carries the
// version it was started with.
void SearchThread::run()
{
    RowList result;
    int outcome = Found;
    // An exception that left run() would end the program, so each kind is turned into an outcome
    // the page can act on.
    try {
        // The hard terms first when the page left them to this thread too.
        const RowList candidates = _hard.isEmpty() ? _candidates : hard_candidates(_candidates, _hard, _plain_text_of);
        if (isInterruptionRequested())
            return;
        std::optional<RowList> rows = soft_filter(candidates, _soft, _search_text_of,
                                                  [this] { return isInterruptionRequested(); });
        if (!rows)
            return;   // interrupted: a newer search has taken over
        result = std::move(*rows);
    } catch (const std::bad_alloc&) {
        memory_error = true;
        outcome = OutOfMemory;
    } catch (const std::exception& e) {
        qCWarning(lcBaseCrudTab) << "search failed:" << e.what();
        outcome = Failed;
    } catch (...) {
        qCWarning(lcBaseCrudTab) << "search failed";
        outcome = Failed;
    }
    // Checked again after the work, so a search that was superseded while it finished or failed
    // does not report either.
    if (isInterruptionRequested())
        return;
    emit done(_version, result, outcome);
}

// ---- construction ------------------------------------------------------------------------

BaseCrudTab::BaseCrudTab(CrudTabSettings settings, QWidget* parent)
    : QWidget(parent), _config(std::move(settings))
{
    // done() crosses threads through a queued connection, which can copy its arguments only if
    // their types are known to the meta-object system.
    qRegisterMetaType<RowObject>();
    qRegisterMetaType<RowList>();
    excel_manager = &get_shared_manager();
    // A replaceable check: the callers test that it is set before they call it, so an empty
    // function means that memory never holds the background work back.
    memory_low = memory_low_lately;
    // A page without search fields still searches (it matches nothing but empty queries).
    if (!_config.RECORDS.plain_text_of)
        _config.RECORDS.plain_text_of = [](const RowObject&) { return QString(); };
    if (!_config.RECORDS.search_text_of)
        _config.RECORDS.search_text_of = [](const RowObject&) { return empty_search_text(); };
}

BaseCrudTab::~BaseCrudTab()
{
    // Here the build is waited for, unlike on a new load: its worker calls the configured
    // search_text_of, which must not go on after the page is gone.
    _drop_worker_index(true);
    // A running QThread must never be destroyed: stop and join every one this page started
    // (each notices within 512 records) before the children are deleted.
    for (const QPointer<SearchThread>& t : std::as_const(_threads))
        if (t)
            t->requestInterruption();
    // Waiting comes in a second loop, after each thread has been told to stop. They wind down side
    // by side, so the wait is about that of the slowest one and not the sum of them.
    for (const QPointer<SearchThread>& t : std::as_const(_threads))
        if (t)
            t->wait();
}

// Creates the widgets once; later calls do nothing. It is apart from the constructor because
// setup_ui() calls hooks that derived pages override, and a call made while the base class is
// being constructed would not reach an override.
void BaseCrudTab::build()
{
    if (_built)
        return;
    // Set before the work, so a hook that calls build() again during setup returns at once instead
    // of making a second set of widgets.
    _built = true;
    setup_ui();
}

// The order of the calls is the order of the bars from top to bottom. The earlier bars are made
// while model and table are still null, which is why update_stats(), update_table() and the
// selection getters accept that.
void BaseCrudTab::setup_ui()
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(10);
    setup_stats_area(layout);
    setup_toolbar(layout);
    if (_config.REGION_FILTER)
        setup_region_filter(layout);
    setup_batch_operations(layout);
    setup_table(layout);
    setLayout(layout);
}

QPushButton* BaseCrudTab::make_button(const QString& text, const char* type, const IconEntry& icon)
{
    auto* b = new QPushButton(text);
    if (type)
        b->setProperty("type", QString::fromLatin1(type));
    apply_icon(b, icon);
    return b;
}

void BaseCrudTab::apply_icon(QPushButton* button, const IconEntry& icon)
{
    button->setIcon(make_icon(icon.name, icon.size, icon.color));
}

void BaseCrudTab::setup_toolbar(QVBoxLayout* layout)
{
    auto* toolbar_layout = new QHBoxLayout;
    search_input = new QLineEdit;
    search_input->setObjectName(QStringLiteral("search_input"));   // the window's Ctrl+F finds it by this name
    search_input->setPlaceholderText(_config.SEARCH_PLACEHOLDER);
    search_input->setToolTip(SEARCH_TOOLTIP);
    connect(search_input, &QLineEdit::textChanged, this,
            [this] { guarded("BaseCrudTab::on_search_text_changed", [this] { on_search_text_changed(); }); });
    // on_search_text_changed() tells this helper of each keystroke, and its callback lets the page
    // work out an answer before the typing pause is over. _do_search() decides whether that answer
    // is used.
    _early = new EarlySearch(search_input, [this] { guarded("BaseCrudTab::_answer_early", [this] { _answer_early(); }); });
    toolbar_layout->addWidget(search_input);

    auto* add = make_button(QStringLiteral("添加") + _config.ITEM_LABEL, "primary", add_icon());
    connect(add, &QPushButton::clicked, this, [this] { guarded("BaseCrudTab::add_item", [this] { add_item(); }); });
    toolbar_layout->addWidget(add);
    auto* imp = make_button(QStringLiteral("导入"), "info", {QStringLiteral("upload"), 18});
    connect(imp, &QPushButton::clicked, this,
            [this] { guarded("BaseCrudTab::import_items", [this] { import_items(); }); });
    toolbar_layout->addWidget(imp);
    auto* exp = make_button(QStringLiteral("导出"), "secondary", {QStringLiteral("download"), 18});
    connect(exp, &QPushButton::clicked, this,
            [this] { guarded("BaseCrudTab::export_items", [this] { export_items(); }); });
    toolbar_layout->addWidget(exp);

    // The hook gets the row after the standard buttons are in it, so widgets it simply adds stand
    // to their right.
    extend_toolbar(toolbar_layout);
    layout->addLayout(toolbar_layout);
}

void BaseCrudTab::setup_table(QVBoxLayout* layout)
{
    model = new CrudTableModel(_config.COLUMNS, this);
    // Ticks reach the counts and buttons through this signal, so code that changes a tick in the
    // model need not update them itself.
    connect(model, &CrudTableModel::checkedChanged, this, [this] { update_stats(); });

    table = new CrudTableView;
    table->setModel(model);
    QHeaderView* vh = table->verticalHeader();
    vh->setVisible(false);
    vh->setSectionResizeMode(QHeaderView::Fixed);
    vh->setDefaultSectionSize(_config.ROW_HEIGHT);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);

    configure_columns(table);

    // A view does not take ownership of its delegates; the table as parent is what deletes them.
    table->setItemDelegateForColumn(model->_check_column(), new CheckDelegate(table));
    const int thumb = _config.THUMB_COLUMN;
    // An index outside the columns, such as -1, leaves the page without thumbnails.
    if (thumb >= 0 && thumb < _config.COLUMNS.size()) {
        table->setItemDelegateForColumn(
            thumb, new ThumbDelegate([this](const RowObject& obj) { return thumb_for(obj); }, table));
    }
    // No column is sorted until the user clicks a header (no arrow over the check column).
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turning sorting on sorts at once by the column the header indicates, so the indicator has to
    // be set to -1 before this call.
    table->setSortingEnabled(true);
    connect(table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& i) {
        guarded("BaseCrudTab::on_table_double_clicked", [&] { _on_view_double_clicked(i); });
    });
    connect(table, &CrudTableView::hoveredIndexChanged, this, [this](const QModelIndex& i) {
        guarded("BaseCrudTab::on_cell_hovered", [&] { _on_view_hovered(i); });
    });
    layout->addWidget(table);

    // The hint lies over the viewport and belongs to no layout. That is why its geometry is set by
    // hand in _update_empty_hint() and followed on each resize by eventFilter(), for which the
    // filter is installed below.
    _empty_hint = new QLabel(_config.EMPTY_HINT, table->viewport());
    _empty_hint->setAlignment(Qt::AlignCenter);
    _empty_hint->setProperty("type", QStringLiteral("emptyText"));
    _empty_hint->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    _empty_hint->setWordWrap(true);
    _empty_hint->hide();
    table->viewport()->installEventFilter(this);
}

// ---- refresh and events ------------------------------------------------------------------

void BaseCrudTab::_on_view_hovered(const QModelIndex& index)
{
    // An invalid index means that no cell is under the pointer; the hook is told so with a null
    // record and column -1, so it can take back what it showed.
    if (!index.isValid()) {
        on_cell_hovered(RowObject(), -1);
        return;
    }
    on_cell_hovered(model->item_at(index.row()), index.column());
}

void BaseCrudTab::_on_view_double_clicked(const QModelIndex& index)
{
    if (index.isValid())
        on_table_double_clicked(index.row(), index.column());
}

void BaseCrudTab::update_table()
{
    if (!model)
        return;
    model->set_items(filtered_items);
    // The kept view is emptied before it is applied, so it serves one refill only and an ordinary
    // search later does not jump back to it. It has to follow set_items(), because the rows are
    // looked up in the new contents.
    if (_kept_view)
        _restore_view(*std::exchange(_kept_view, std::nullopt));
    update_stats();
    _update_empty_hint();
}

// Call it before the list is replaced: it notes ticks, current row, top row and scroll positions,
// and the next update_table() puts them back. Records are remembered by id together with their
// row, because the row alone may hold another record afterwards. Without id_of nothing is kept.
void BaseCrudTab::keep_view()
{
    const auto& id_of = _config.RECORDS.id_of;
    if (!model || !table || !id_of)
        return;
    KeptView kept;
    // Gives the id and row of a record, or nothing for a row below 0 (rowAt() answers -1 when no
    // row is there) and for a record without an id.
    const auto at = [&](int row) -> std::optional<std::pair<qint64, int>> {
        if (row < 0)
            return std::nullopt;
        const std::optional<qint64> id = id_of(model->item_at(row));
        return id ? std::optional<std::pair<qint64, int>>({*id, row}) : std::nullopt;
    };
    for (int row : model->checked_rows())
        if (const auto id = at(row))
            kept.ticked.append(*id);
    const QModelIndex current = table->currentIndex();
    if (current.isValid()) {
        kept.current = at(current.row());
        kept.current_column = current.column();
    }
    kept.top = at(table->rowAt(0));
    kept.scroll = table->verticalScrollBar()->value();
    kept.hscroll = table->horizontalScrollBar()->value();
    _kept_view = kept;
}

// Works in two stages: each record is tried at its old row, and only those that moved are searched
// for, together, in one walk of the list. Records that are gone from the rows lose their tick.
void BaseCrudTab::_restore_view(const KeptView& kept)
{
    const auto& id_of = _config.RECORDS.id_of;
    const int rows = model->rowCount();
    // Each record is looked for where it was first: a read after a change elsewhere mostly
    // leaves the rows where they were, and a long list is then not walked at all.
    QHash<qint64, int> wanted;
    // Example: for id 42 kept at row 7, a match at row 7 gives 7 at once. Otherwise 42 goes into
    // wanted with -1 and the walk below fills in its new row, or leaves -1 if it is not there.
    const auto found_at = [&](const std::pair<qint64, int>& place) -> int {
        if (place.second < rows && id_of(model->item_at(place.second)) == place.first)
            return place.second;
        wanted.insert(place.first, -1);
        return -1;
    };
    QList<int> ticked;
    for (const auto& place : kept.ticked)
        if (const int row = found_at(place); row >= 0)
            ticked << row;
    int current = kept.current ? found_at(*kept.current) : -1;
    int top = kept.top ? found_at(*kept.top) : -1;
    // Left out when each record was found in place. Otherwise a single walk serves the ticks, the
    // current row and the top row alike, however many of them moved.
    if (!wanted.isEmpty()) {
        for (int row = 0; row < rows; ++row)
            if (const std::optional<qint64> id = id_of(model->item_at(row)); id && wanted.contains(*id))
                wanted[*id] = row;
        for (const auto& place : kept.ticked)
            if (const int row = wanted.value(place.first, -1); row >= 0 && !ticked.contains(row))
                ticked << row;
        if (current < 0 && kept.current)
            current = wanted.value(kept.current->first, -1);
        if (top < 0 && kept.top)
            top = wanted.value(kept.top->first, -1);
    }
    for (int row : std::as_const(ticked))
        model->set_checked(row, true);
    // Done before the scrolling, since making a row current can itself scroll the view and would
    // undo the restored position.
    if (current >= 0)
        table->selectionModel()->setCurrentIndex(model->index(current, kept.current_column),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // The record that stood at the top is preferred to the raw scroll value: rows added or removed
    // above it would make the same value show other records. The value is the fallback when that
    // record is gone.
    if (top >= 0)
        table->scrollTo(model->index(top, 0), QAbstractItemView::PositionAtTop);
    else
        table->verticalScrollBar()->setValue(kept.scroll);
    table->horizontalScrollBar()->setValue(kept.hscroll);
}

void BaseCrudTab::_update_empty_hint()
{
    if (!_empty_hint)
        return;
    const bool empty = !model || model->rowCount() == 0;
    if (empty)
        _empty_hint->setText(empty_hint_text());
    _empty_hint->setGeometry(table->viewport()->rect());
    _empty_hint->setVisible(empty);
}

// Tells an empty list from one whose records the search or the region filter has left out.
QString BaseCrudTab::empty_hint_text() const { return items.isEmpty() ? _config.EMPTY_HINT : _config.NO_MATCH_HINT; }

QString BaseCrudTab::unread_hint_text(const QString& why) const
{
    return unread_text(_config.ITEM_LABEL, why);
}

bool BaseCrudTab::eventFilter(QObject* obj, QEvent* event)
{
    if (_empty_hint && table && obj == table->viewport() && event->type() == QEvent::Resize)
        _empty_hint->setGeometry(table->viewport()->rect());
    return QWidget::eventFilter(obj, event);
}

// Buttons are matched by their visible text, so a label changed where the button is made must be
// changed here too, or that button keeps its old icon. The colours are read anew from the theme on
// each call.
void BaseCrudTab::refresh_icons()
{
    const QString danger = theme_color("danger");
    QHash<QString, std::optional<IconEntry>> icon_entries{
        {QStringLiteral("添加") + _config.ITEM_LABEL, add_icon()},
        {QStringLiteral("导入"), IconEntry{QStringLiteral("upload"), 18}},
        {QStringLiteral("导出"), IconEntry{QStringLiteral("download"), 18}},
        {SELECT_ALL, IconEntry{QStringLiteral("square"), 16}},
        {UNSELECT_ALL, IconEntry{QStringLiteral("square-check"), 16}},
        {QStringLiteral("批量删除"), IconEntry{QStringLiteral("trash"), 18, danger}},
        {QStringLiteral("编辑"), IconEntry{QStringLiteral("pencil"), 18}},
        {QStringLiteral("删除"), IconEntry{QStringLiteral("trash"), 18, danger}},
        {QStringLiteral("地区识别"), IconEntry{QStringLiteral("refresh"), 18}},
    };
    // Inserted last, so a page's entry replaces the standard one with the same text. An entry
    // without a value leaves that button's icon alone.
    const auto extra = extra_icon_entries();
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        icon_entries.insert(it.key(), it.value());
    for (QPushButton* b : findChildren<QPushButton*>()) {
        const auto it = icon_entries.constFind(b->text());
        if (it == icon_entries.cend() || !it.value())
            continue;
        apply_icon(b, *it.value());
    }
}

// ---- default hooks -----------------------------------------------------------------------

void BaseCrudTab::reload_items() { throw NotImplementedError(); }
// A page that does not supply one of these throwing hooks fails when the hook is used. From
// configure_columns() on, the defaults do nothing or return empty values, so those are optional.
void BaseCrudTab::add_item() { throw NotImplementedError(); }
void BaseCrudTab::edit_item() { throw NotImplementedError(); }
void BaseCrudTab::delete_item() { throw NotImplementedError(); }
void BaseCrudTab::import_items() { throw NotImplementedError(); }
void BaseCrudTab::export_items() { throw NotImplementedError(); }
void BaseCrudTab::configure_columns(CrudTableView*) {}
void BaseCrudTab::extend_toolbar(QHBoxLayout*) {}
void BaseCrudTab::extend_batch_operations(QHBoxLayout*) {}
std::pair<QPixmap, QString> BaseCrudTab::thumb_for(const RowObject&) { return {QPixmap(), QString()}; }
void BaseCrudTab::on_cell_hovered(const RowObject&, int) {}
void BaseCrudTab::on_table_double_clicked(int, int) {}
QHash<QString, std::optional<IconEntry>> BaseCrudTab::extra_icon_entries() const { return {}; }

// ---- statistics bar, batch bar, selection ------------------------------------------------

void BaseCrudTab::setup_stats_area(QVBoxLayout* layout)
{
    auto* frame = new QFrame;
    frame->setProperty("type", QStringLiteral("stats"));
    auto* row = new QHBoxLayout(frame);
    // The frame's own padding is room enough around one line of counts: the height goes to the
    // table's rows.
    row->setContentsMargins(10, 0, 10, 0);
    total_label = new QLabel(QStringLiteral("总") + _config.ITEM_LABEL + QStringLiteral("数：0"));
    filtered_label = new QLabel(QStringLiteral("筛选结果：0"));
    selected_label = new QLabel(QStringLiteral("已选择：0"));
    for (QLabel* l : {total_label, filtered_label, selected_label}) {
        row->addWidget(l);
        row->addSpacing(20);
    }
    row->addStretch();
    layout->addWidget(frame);
}

void BaseCrudTab::setup_batch_operations(QVBoxLayout* layout)
{
    auto* batch_layout = new QHBoxLayout;
    const QString danger = theme_color("danger");

    select_all_button = make_button(SELECT_ALL, nullptr, {QStringLiteral("square"), 16});
    select_all_button->setCheckable(true);
    connect(select_all_button, &QPushButton::clicked, this,
            [this] { guarded("BaseCrudTab::on_select_all_clicked", [this] { on_select_all_clicked(); }); });
    batch_layout->addWidget(select_all_button);

    batch_delete_button = make_button(QStringLiteral("批量删除"), "danger-ghost", {QStringLiteral("trash"), 18, danger});
    edit_button = make_button(QStringLiteral("编辑"), "info", {QStringLiteral("pencil"), 18});
    delete_button = make_button(QStringLiteral("删除"), "danger-ghost", {QStringLiteral("trash"), 18, danger});
    // They start disabled because nothing is ticked yet; update_stats() enables them from the
    // number of ticks.
    for (QPushButton* b : {batch_delete_button, edit_button, delete_button}) {
        b->setEnabled(false);
        batch_layout->addWidget(b);
    }
    // Both delete buttons call the same hook, so delete_item() has to cope with one ticked record
    // as well as with many.
    connect(batch_delete_button, &QPushButton::clicked, this,
            [this] { guarded("BaseCrudTab::delete_item", [this] { delete_item(); }); });
    connect(edit_button, &QPushButton::clicked, this,
            [this] { guarded("BaseCrudTab::edit_item", [this] { edit_item(); }); });
    connect(delete_button, &QPushButton::clicked, this,
            [this] { guarded("BaseCrudTab::delete_item", [this] { delete_item(); }); });
    batch_layout->addStretch();
    extend_batch_operations(batch_layout);
    layout->addLayout(batch_layout);
}

QList<int> BaseCrudTab::get_selected_rows() const { return model ? model->checked_rows() : QList<int>(); }

RowList BaseCrudTab::get_selected_objects() const { return model ? model->checked_objects() : RowList(); }

// Ticked rows win. Only when none is ticked does a highlighted row count, and then just one record
// is returned, or an empty list when nothing is highlighted.
RowList BaseCrudTab::get_chosen_objects() const
{
    RowList chosen = get_selected_objects();
    if (!chosen.isEmpty() || !table || !table->selectionModel())
        return chosen;
    // The current row when it is highlighted, else the first highlighted one.
    QModelIndex picked = table->currentIndex();
    // A row can be current without being highlighted, for instance after the selection was
    // cleared; such a row must not count as the user's choice.
    if (!picked.isValid() || !table->selectionModel()->isSelected(picked)) {
        const QModelIndexList rows = table->selectionModel()->selectedRows();
        picked = rows.isEmpty() ? QModelIndex() : rows.first();
    }
    if (picked.isValid())
        if (const RowObject row = model->item_at(picked.row()); !row.isNull())
            chosen.append(row);
    return chosen;
}

void BaseCrudTab::clear_selection()
{
    if (model)
        model->clear_checks();
    if (table)
        table->clearSelection();
    update_stats();
}

void BaseCrudTab::update_stats()
{
    if (!total_label)
        return;
    const int selected = model ? model->checked_count() : 0;
    total_label->setText(QStringLiteral("总") + _config.ITEM_LABEL + QStringLiteral("数：")
                         + QString::number(items.size()));
    filtered_label->setText(QStringLiteral("筛选结果：") + QString::number(filtered_items.size()));
    selected_label->setText(QStringLiteral("已选择：") + QString::number(selected));
    // The three buttons are made together, so one null check covers them. With 0 ticks all are
    // off, with 1 all are on, and with 3 only editing is off.
    if (batch_delete_button) {
        batch_delete_button->setEnabled(selected > 0);
        edit_button->setEnabled(selected == 1);
        delete_button->setEnabled(selected >= 1);
    }
    _sync_select_all_button();
}

void BaseCrudTab::on_select_all_clicked()
{
    const int total = model ? model->rowCount() : 0;
    const int selected = model ? model->checked_count() : 0;
    // With 5 rows and 5 ticks the click unticks all; with 3 ticks of 5 it ticks the rest.
    const bool target = !(total > 0 && selected == total);
    if (model)
        model->set_all_checked(target);
    // A checkable button has already flipped its own state by the time clicked arrives. This sets
    // it by what the model really holds, for example back to unchecked on an empty table.
    _sync_select_all_button();
}

void BaseCrudTab::_sync_select_all_button()
{
    if (!select_all_button)
        return;
    const int selected = model ? model->checked_count() : 0;
    const int total = model ? model->rowCount() : 0;
    // An empty table has 0 of 0 rows ticked; the first condition keeps that from counting as all
    // selected.
    const bool all = selected > 0 && selected == total;
    select_all_button->setChecked(all);
    // The icon goes with the text: set again unchanged, it would lay the bar out anew on every
    // keystroke of a search.
    const QString text = all ? UNSELECT_ALL : SELECT_ALL;
    if (select_all_button->text() == text)
        return;
    select_all_button->setText(text);
    apply_icon(select_all_button, {all ? QStringLiteral("square-check") : QStringLiteral("square"), 16});
}

// ---- region filter -----------------------------------------------------------------------

void BaseCrudTab::setup_region_filter(QVBoxLayout* layout)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("省份")));
    province_combo = new QComboBox;
    province_combo->setMinimumWidth(120);
    row->addWidget(province_combo);
    row->addWidget(new QLabel(QStringLiteral("城市")));
    city_combo = new QComboBox;
    city_combo->setMinimumWidth(120);
    row->addWidget(city_combo);
    region_hint = new QLabel;
    region_hint->setProperty("type", QStringLiteral("muted"));
    row->addWidget(region_hint);
    row->addStretch();
    region_backfill_button = make_button(QStringLiteral("地区识别"), "secondary", {QStringLiteral("refresh"), 18});
    region_backfill_button->setToolTip(QStringLiteral("按地址给还没填省市的档案自动补上\n只填空缺的，已填的不会被改动"));
    row->addWidget(region_backfill_button);

    connect(province_combo, &QComboBox::currentIndexChanged, this, [this](int i) {
        guarded("BaseCrudTab::_on_region_filter_changed", [&] { _on_region_filter_changed(i); });
    });
    connect(city_combo, &QComboBox::currentIndexChanged, this,
            [this](int i) { guarded("BaseCrudTab::_on_filter_changed", [&] { _on_filter_changed(i); }); });
    connect(region_backfill_button, &QPushButton::clicked, this,
            [this] { guarded("BaseCrudTab::backfill_regions", [this] { backfill_regions(); }); });
    layout->addLayout(row);
    _sync_region_options();
}

// Goes through the rows once, strips the blanks around the names and sorts what it gathers by code
// point. If some record has no province, UNCLASSIFIED is appended after the sorting, so it stands
// last among the provinces. Without a province getter the choices stay empty.
RegionChoices RegionChoices::of(const RowList& rows, const RecordAccess& access)
{
    RegionChoices choices;
    if (!access.province)
        return choices;
    QSet<QString> provinces;
    QHash<QString, QSet<QString>> cities;
    QSet<QString>& every_city = cities[QString()];
    bool unclassified = false;
    for (const RowObject& obj : rows) {
        const QString p = strip_ws(access.province(obj));
        const QString c = access.city ? strip_ws(access.city(obj)) : QString();
        if (p.isEmpty())
            unclassified = true;
        else
            provinces.insert(p);
        if (c.isEmpty())
            continue;
        every_city.insert(c);
        // A city whose record names no province is filed under UNCLASSIFIED, the same word the
        // province combo carries as data, so choosing that entry finds these cities.
        cities[p.isEmpty() ? UNCLASSIFIED : p].insert(c);
    }
    choices.provinces = sorted_by_code_point(provinces);
    if (unclassified)
        choices.provinces.append(UNCLASSIFIED);
    for (auto it = cities.cbegin(); it != cities.cend(); ++it)
        choices.cities.insert(it.key(), sorted_by_code_point(it.value()));
    return choices;
}

std::function<RegionChoices(const RowList&)> BaseCrudTab::region_chooser() const
{
    if (!_config.REGION_FILTER)
        return {};
    // Captures a copy of the accessors and not the page, so the function can run on a worker along
    // with the read of the list and stays usable by itself.
    return [access = _config.RECORDS](const RowList& rows) { return RegionChoices::of(rows, access); };
}

void BaseCrudTab::offer_region_choices(const RowList& rows, RegionChoices choices)
{
    // Keeps the list beside its choices. They are used only if items later shares this very list,
    // so the page has to take over the same one and not a rebuilt copy.
    _region_offered.emplace(rows, std::move(choices));
}

QString BaseCrudTab::_region_of(const RowObject& obj, const QString& name) const
{
    const std::function<QString(const RowObject&)>* get = nullptr;
    if (name == QLatin1String("province"))
        get = &_config.RECORDS.province;
    else if (name == QLatin1String("city"))
        get = &_config.RECORDS.city;
    if (!get || !*get || !obj)
        return QString();
    return strip_ws((*get)(obj));
}

bool BaseCrudTab::_region_matches_province(const RowObject& obj, const QString& province_filter) const
{
    if (province_filter.isEmpty())
        return true;
    const QString p = _region_of(obj, QStringLiteral("province"));
    // UNCLASSIFIED is a choice and not a stored province: it matches the records whose province is
    // blank once stripped.
    if (province_filter == UNCLASSIFIED)
        return p.isEmpty();
    return p == province_filter;
}

bool BaseCrudTab::_region_matches(const RowObject& obj) const
{
    const QString P = choice_of(province_combo);
    const QString C = choice_of(city_combo);
    if (P.isEmpty() && C.isEmpty())
        return true;
    if (!_region_matches_province(obj, P))
        return false;
    return C.isEmpty() || _region_of(obj, QStringLiteral("city")) == C;
}

void BaseCrudTab::_sync_region_options()
{
    if (!_config.REGION_FILTER || !province_combo)
        return;
    // The choices come from the records alone: while `items` is the list they were made from
    // (shared, so any change of it is a new list), a keystroke's result leaves them as they are.
    const auto same = [](const RowList& a, const RowList& b) {
        // Compares the address and length of the shared storage instead of the records, which
        // costs the same for ten rows as for a million.
        return a.constData() == b.constData() && a.size() == b.size();
    };
    // An empty list is never skipped, so the first call, made during setup, still gives both
    // combos their leading entries.
    if (!items.isEmpty() && same(items, _region_seen))
        return;
    // A list read on a worker came with its choices; one the page changed itself (an add, an
    // edit, a delete) is gone through here.
    if (_region_offered && same(items, _region_offered->first))
        _region_choices = std::move(_region_offered->second);
    else
        _region_choices = RegionChoices::of(items, _config.RECORDS);
    _region_offered.reset();
    // Holding a share is what makes the address test sound: the storage cannot be freed and reused
    // for another list, and a change to items has to move to new storage first.
    _region_seen = items;
    // The current choice is read as an argument, before the combo is cleared. The cities follow
    // afterwards because they depend on the province that is selected by then.
    refill_combo(province_combo, ALL_PROVINCES, _region_choices.provinces, choice_of(province_combo));
    _reload_city_filter();
}

void BaseCrudTab::_reload_city_filter()
{
    if (!city_combo)
        return;
    refill_combo(city_combo, ALL_CITIES, _region_choices.cities.value(choice_of(province_combo)), choice_of(city_combo));
}

void BaseCrudTab::_on_region_filter_changed(int)
{
    // The city choice is brought in line with the new province first. That refill is silent, so
    // the rows are filtered once and not twice.
    _reload_city_filter();
    apply_filters();
}

void BaseCrudTab::_on_filter_changed(int) { apply_filters(); }

void BaseCrudTab::apply_filters()
{
    // Starts from the search result each time and not from filtered_items; otherwise rows hidden
    // by one province would not come back when another is chosen.
    RowSelection rows = _search_result;
    if (_config.REGION_FILTER && province_combo) {
        if (!choice_of(province_combo).isEmpty() || !choice_of(city_combo).isEmpty())
            rows = rows.filtered([this](const RowObject& obj) { return _region_matches(obj); });
        _update_region_hint();
    }
    filtered_items = std::move(rows);
    update_table();
}

void BaseCrudTab::_update_region_hint()
{
    if (!region_hint)
        return;
    if (choice_of(province_combo).isEmpty() && choice_of(city_combo).isEmpty()) {
        region_hint->setText(QString());
        return;
    }
    int n = 0;
    // Counts within the search result and not the whole list, so the number is about the rows the
    // region choice is applied to.
    for (const RowObject& obj : std::as_const(_search_result))
        n += _region_of(obj, QStringLiteral("province")).isEmpty();
    region_hint->setText(n > 0 ? QStringLiteral("另有 ") + QString::number(n) + QStringLiteral(" 个")
                                     + _config.ITEM_LABEL + QStringLiteral("没填省份，补录后才会出现在这里")
                               : QString());
}

void BaseCrudTab::show_error(const QString& prefix, const std::exception& e)
{
    show_message(this, QStringLiteral("错误"), prefix + user_error_text(e), {.icon = QStringLiteral("critical")});
}

void BaseCrudTab::_wait_for_store(const QString& title, const QString& label, const std::function<void()>& work)
{
    // The waiting box goes over the dialog on top, if one is open; placed over the page it would
    // belong to a window behind that dialog.
    QWidget* over = QApplication::activeModalWidget();
    work_apart::wait_briefly(over ? over : this, title, label, work);
}

// Counts the records first, asks the user with that number, then fills and reloads. Both store
// calls go through _wait_for_store(), and an error in either ends the flow with a message.
void BaseCrudTab::backfill_regions()
{
    const QString& table_name = _config.REGION_TABLE;
    if (table_name.isEmpty())
        return;
    int n = 0;
    const QString title = QStringLiteral("地区识别");
    try {
        _wait_for_store(title, QStringLiteral("正在统计待识别的档案…"),
                        [&] { n = int(excel_manager->count_missing_regions(table_name)); });
    } catch (const std::exception& e) {
        show_error(QStringLiteral("统计待识别档案时发生错误："), e);
        return;
    }
    const QString label = _config.ITEM_LABEL;
    if (n == 0) {
        show_toast(this, QStringLiteral("没有需要识别地区的") + label);
        return;
    }
    if (!confirm(this, title,
                 QStringLiteral("按地址为 ") + QString::number(n) + QStringLiteral(" 个") + label
                     + QStringLiteral("识别省份和城市？"),
                 {.informative = QStringLiteral("只填空缺的省市，已经填过的不会被改动。地址里没有省市线索的会跳过。")}))
        return;
    SQLiteManager::RegionFill done;
    try {
        _wait_for_store(title, QStringLiteral("正在识别地区…"),
                        [&] { done = excel_manager->backfill_missing_regions(table_name); });
    } catch (const std::exception& e) {
        show_error(QStringLiteral("识别地区时发生错误："), e);
        return;
    }
    // The store has changed, not the rows in memory, so the list is read again for the new regions
    // to show.
    reload_items();
    // The addresses that showed no region are counted too: those are left for the user.
    const int unread = done.examined - done.filled;
    // Example: 10 examined and 7 filled leaves 3 for the user to pick by hand, and the second
    // message names both numbers. With none filled, the larger of the unread count and the count
    // from before is shown.
    if (done.filled == 0)
        show_toast(this, QStringLiteral("这 %1 个%2的地址里看不出省市，请逐个手选").arg(std::max(unread, n)).arg(label));
    else if (unread > 0)
        show_toast(this, QStringLiteral("识别完成，更新 %1 个%2；另有 %3 个%2的地址里看不出省市，请逐个手选")
                             .arg(done.filled)
                             .arg(label)
                             .arg(unread));
    else
        show_toast(this, QStringLiteral("识别完成，更新 %1 个%2").arg(done.filled).arg(label));
}

// ---- search ------------------------------------------------------------------------------

void BaseCrudTab::on_search_text_changed()
{
    if (!search_timer) {
        search_timer = new QTimer(this);
        search_timer->setSingleShot(true);
        connect(search_timer, &QTimer::timeout, this,
                [this] { guarded("BaseCrudTab::_do_search", [this] { _do_search(); }); });
    } else {
        search_timer->stop();
    }
    // Each keystroke starts the pause again: keys at 0, 100 and 250 ms lead to one search at 550
    // ms.
    search_timer->start(300);
    // The stored answer belongs to the text before this keystroke.
    _early_answer.reset();
    if (_early)
        _early->key_typed();
    // _warm_batch() stops while the box holds text and does not restart itself. Emptying the box
    // is what takes the warm-up on from where it stopped.
    if (strip_ws(search_input->text()).isEmpty())
        start_search_warmup(false);
}

// Prepares an answer from the index while the typing pause still runs, without touching the table.
// When the index is not ready or does not cover the list it does nothing, and _do_search() does
// the whole work.
void BaseCrudTab::_answer_early()
{
    _early_answer.reset();
    const QStringList terms = split_terms(strip_ws(search_input->text()));
    if (terms.isEmpty() || !_index.ready() || !_index.covers(items))
        return;
    const auto [hard, soft] = split_hard_soft(terms);
    std::optional<RowSelection> rows;
    try {
        rows = _index.search_rows(items, hard, soft, _config.RECORDS.search_text_of);
    } catch (const std::bad_alloc&) {
        return;   // the pause's search says so
    }
    if (rows)
        _early_answer = EarlyAnswer{terms, items, std::move(*rows)};
}

// Tries the cheapest way first: the early answer, the whole list for an empty box, the index, and
// then a scan. Long lists still waiting for their index go to the search thread. A branch that
// settles the search here cancels the running one first, so an older result cannot land on top.
void BaseCrudTab::_do_search()
{
    _search_waits_for_index = false;
    const QStringList terms = split_terms(search_input ? strip_ws(search_input->text()) : QString());
    std::optional<EarlyAnswer> early = std::exchange(_early_answer, std::nullopt);
    // The early answer counts only for the same terms over the same list. The answer holds a share
    // of that list, so an equal address really means the same storage.
    if (early && early->terms == terms && early->items.constData() == items.constData()
        && early->items.size() == items.size() && _index.ready()) {
        _cancel_search();
        early->items = RowList();
        _set_search_result(early->rows);
        return;
    }
    early.reset();
    if (terms.isEmpty()) {
        _cancel_search();
        _set_search_result(items);
        return;
    }
    const auto [hard, soft] = split_hard_soft(terms);
    if (_waits_for_worker_index()) {
        // A long list's index is being made: the search runs again when it lands, and meanwhile
        // both stages run on the search thread (a scan of every record here would hold the
        // window); the texts either makes serve the other. The rows shown stay until then.
        _start_search_thread(items, soft, hard);
        _search_waits_for_index = true;
        return;
    }
    if (_index.ready()) {
        std::optional<RowSelection> rows;
        try {
            const auto search = [&] { return _index.search_rows(items, hard, soft, _config.RECORDS.search_text_of); };
            rows = _early ? _early->timed(search) : search();
        } catch (const std::bad_alloc&) {
            _cancel_search();
            _report_out_of_memory();
            return;
        }
        if (rows) {
            _cancel_search();
            _set_search_result(*rows);
            return;
        }
        // The list has moved too far from the index: search without it, and build a new one.
        if (!_index.covers(items))
            _start_index_build();
    }
    RowList candidates;
    try {
        // The hard terms need only the plain text, so they go first and leave fewer records for
        // the soft terms, whose search texts may still have to be made.
        candidates = hard_candidates(items, hard, _config.RECORDS.plain_text_of);
    } catch (const std::bad_alloc&) {
        _cancel_search();
        _report_out_of_memory();
        return;
    }
    if (soft.isEmpty()) {
        _cancel_search();
        _set_search_result(candidates);
        return;
    }
    // A cheap scan is finished here at once; one estimated above the page's limit goes to a thread
    // so the window keeps answering.
    if (_estimate_soft_cost(candidates) <= _config.HEAVY_SEARCH_SECONDS) {
        _cancel_search();
        std::optional<RowList> rows;
        try {
            rows = soft_filter(candidates, soft, _config.RECORDS.search_text_of);
        } catch (const std::bad_alloc&) {
            _report_out_of_memory();
            return;
        }
        _set_search_result(rows.value_or(RowList()));
        return;
    }
    // The hard terms are not passed on: the candidates have met them already, and the thread skips
    // that stage when its list of hard terms is empty.
    _start_search_thread(candidates, soft);
}

void BaseCrudTab::_set_search_result(const RowSelection& rows)
{
    _search_result = rows;
    // The choices are brought up to date before the filter runs, since a new list may have dropped
    // the province or city that was selected.
    if (_config.REGION_FILTER)
        _sync_region_options();
    apply_filters();
    if (items.size() >= RELEASE_FROM_ROWS)
        _release_when_idle();
}

void BaseCrudTab::_release_when_idle()
{
    if (!_release_timer)
        _release_timer = step_timer(this, "BaseCrudTab::_release_idle_memory", &BaseCrudTab::_release_idle_memory);
    // Starting a running timer begins its time again, so the release waits until results have
    // stopped coming for RELEASE_AFTER_MS.
    _release_timer->start(RELEASE_AFTER_MS);
}

void BaseCrudTab::_release_idle_memory()
{
    // While the warm-up or the index build runs, the end of the build gives the memory back.
    const bool busy = _search_thread || running_search_threads() > 0 || (_warm_timer && _warm_timer->isActive())
                      || (_index_timer && _index_timer->isActive()) || _index_build;
    if (busy)
        return;
    // Goes before the trim is asked for, so that the memory the index lets go of can be given back
    // with it.
    _index.release_spare();
    give_back_free_memory();
}

// Estimates the seconds a soft search would take from a sample of at most 100 records. Only
// records whose search text is not made yet count as a cost; if the sample holds none of those,
// the answer is 0.
double BaseCrudTab::_estimate_soft_cost(const RowList& candidates) const
{
    const qsizetype n = candidates.size();
    if (n == 0)
        return 0.0;
    // Example: 1000 candidates are sampled at every 10th. If 25 of the 100 have no text, a quarter
    // of the list, 250 records, is charged at COLD_ITEM_SECONDS each. Below 200 candidates the
    // step is 1.
    const qsizetype step = std::max<qsizetype>(1, n / 100);
    int sampled = 0, cold = 0;
    for (qsizetype i = 0; i < n && sampled < 100; i += step, ++sampled)
        cold += !search_cache_of(candidates[i]).has_text();
    if (cold == 0)
        return 0.0;
    return double(n) * (double(cold) / sampled) * _config.COLD_ITEM_SECONDS;
}

void BaseCrudTab::_start_search_thread(const RowList& candidates, const QStringList& soft, const QStringList& hard)
{
    // Has to come before the thread is made: it raises _search_version, and the thread must carry
    // the new number or its result would be thrown away.
    _cancel_search();
    auto* thread = new SearchThread(candidates, soft, _config.RECORDS.search_text_of, _search_version, this, hard,
                                    _config.RECORDS.plain_text_of);
    connect(thread, &SearchThread::done, this,
            [this](int version, const RowList& result, int outcome) {
                guarded("BaseCrudTab::_on_search_done", [&] { _on_search_done(version, result, outcome); });
            },
            Qt::QueuedConnection);
    // The thread deletes itself after it ends. Its QPointer in _threads then turns null, and the
    // next start sweeps such entries out.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    _threads.removeIf([](const QPointer<SearchThread>& t) { return t.isNull(); });
    _threads.append(thread);
    _search_thread = thread;
    // Stands in for the count until a result lands. A search that breaks off has to call
    // update_stats(), or this text would stay.
    if (filtered_label)
        filtered_label->setText(SEARCHING);
    thread->start();
}

// Does not wait for the thread. The raised version alone makes a late result ignored; the
// interruption only saves work. The thread stays listed in _threads, so the destructor and
// stop_search_threads() can still join it.
void BaseCrudTab::_cancel_search()
{
    ++_search_version;
    if (_search_thread && _search_thread->isRunning())
        _search_thread->requestInterruption();
    _search_thread = nullptr;
}

void BaseCrudTab::_on_search_done(int version, const RowList& result, int outcome)
{
    if (version != _search_version)
        return;   // a newer search exists: an old list must never come back
    _search_thread = nullptr;
    switch (outcome) {
    case SearchThread::Found:
        // The same rows as the index would give: its landing need not show them again (and
        // clear what the user picked among them meanwhile).
        _search_waits_for_index = false;
        _set_search_result(result);
        break;
    case SearchThread::OutOfMemory:
        _report_out_of_memory();
        break;
    default:
        // The search broke off: keep the rows shown and put the count back in place of
        // "searching".
        update_stats();
        break;
    }
}

void BaseCrudTab::_report_out_of_memory()
{
    // The rows are cleared before the message, so the table does not go on showing an earlier
    // search's rows under the new text.
    _set_search_result(RowList());
    show_message(this, QStringLiteral("内存不足"),
                 QStringLiteral("电脑可用内存不足，这次搜索没能完成。\n"
                                "请关闭其他程序（浏览器、微信等）后重试；\n"
                                "如果经常出现，建议先做一次数据备份。"),
                 {.icon = QStringLiteral("warning")});
}

bool BaseCrudTab::stop_search_threads(int timeout_ms)
{
    const bool had_current = bool(_search_thread);
    for (const QPointer<SearchThread>& t : std::as_const(_threads))
        if (t)
            t->requestInterruption();
    bool all_stopped = true;
    for (const QPointer<SearchThread>& t : std::as_const(_threads)) {
        if (!t)
            continue;
        // The limit holds for each thread and not for the total: three stuck threads at 1000 ms
        // can take 3 seconds. A negative value waits without limit. A thread that misses its time
        // stays in the list.
        if (!t->wait(timeout_ms < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeout_ms)))
            all_stopped = false;
    }
    _threads.removeIf([](const QPointer<SearchThread>& t) { return t.isNull(); });
    if (had_current) {
        // The interrupted search reports nothing: show the count of the rows still shown.
        _search_thread = nullptr;
        update_stats();
    }
    return all_stopped;
}

int BaseCrudTab::running_search_threads() const
{
    int n = 0;
    for (const QPointer<SearchThread>& t : _threads)
        n += t && t->isRunning();
    return n;
}

// ---- search texts and warm-up ------------------------------------------------------------

QString BaseCrudTab::plain_text_of(const RowObject& obj) const { return _config.RECORDS.plain_text_of(obj); }

SearchTextRef BaseCrudTab::search_text_of(const RowObject& obj) const
{
    return _config.RECORDS.search_text_of(obj);
}

// With reset, for a new list, the old index and its build are dropped and the warm-up starts over;
// without it, interrupted work goes on. Lists from WORKER_INDEX_FROM records up go straight to the
// worker build, shorter ones first have their texts made in batches and are then indexed.
void BaseCrudTab::start_search_warmup(bool reset)
{
    if (reset) {
        // New records: the index of the old ones only holds memory now.
        _index.clear();
        if (_index_timer)
            _index_timer->stop();
        _drop_worker_index();
    }
    if (_warm_disabled || items.isEmpty())
        return;
    if (items.size() >= _config.WORKER_INDEX_FROM) {
        _start_index_build();
        if (_search_waits_for_index && !_index_build)
            _do_search();   // no index comes: the waiting search runs without it
        return;
    }
    if (reset) {
        _warm_index = 0;
    } else if (_warm_index >= items.size()) {
        // The texts are all made, but the index may be unfinished or may no longer cover the list.
        _start_index_build();
        return;
    }
    if (!_warm_timer)
        _warm_timer = step_timer(this, "BaseCrudTab::_warm_batch", &BaseCrudTab::_warm_batch);
    _warm_timer->start(50);
}

// Makes the texts of one batch of records, then hands over to the next batch or to the index
// build. When it gives way to typing or to short memory it sets no timer, and a later
// start_search_warmup(false) resumes at _warm_index.
void BaseCrudTab::_warm_batch()
{
    if (_warm_index >= items.size())
        return;
    if (search_input && !strip_ws(search_input->text()).isEmpty())
        return;   // typing: the search has the GUI thread
    if (memory_low && memory_low())
        return;
    // Example: at 900 of 1000 records a batch of 200 ends at 1000. The lower limit of 1 keeps a
    // batch size of 0 from repeating the same step for ever.
    const qsizetype end = std::min<qsizetype>(items.size(), qsizetype(_warm_index) + std::max(1, _config.WARM_BATCH));
    try {
        // Read through a const list: `items` is shared with the table, and a non-const
        // operator[] would copy all of it (a million references at a time).
        const RowList& rows = items;
        // The returned text is not used here: the call is made so that the record has its text
        // ready when a search or the index asks for it.
        for (qsizetype i = _warm_index; i < end; ++i)
            search_text_of(rows[i]);
    } catch (const std::bad_alloc&) {
        _warm_disabled = true;
        return;
    }
    _warm_index = int(end);
    if (_warm_index < items.size() && _warm_timer)
        _warm_timer->start(0);
    else
        _start_index_build();
}

// More than a question: it starts the build when one is needed. It answers false when no build
// could start, for instance with memory short, and the search then goes on without an index
// instead of waiting for one.
bool BaseCrudTab::_waits_for_worker_index()
{
    if (items.size() < _config.WORKER_INDEX_FROM || _index_disabled || (_index.ready() && _index.covers(items)))
        return false;
    _start_index_build();
    return bool(_index_build);
}

// Safe to call again at any time: it returns when the index already covers the list or has been
// given up, and it does not start a second build beside a running one.
void BaseCrudTab::_start_index_build()
{
    if (_index_disabled || items.isEmpty())
        return;
    if (_index.ready() && _index.covers(items))
        return;
    if (items.size() >= _config.WORKER_INDEX_FROM) {
        // A build under way goes on over its own snapshot: the records added since are few.
        if (!_index_build && !(memory_low && memory_low()))
            _start_worker_index();
        return;
    }
    // A build under way goes on over its own snapshot: the records added since are few.
    if (!_index.building())
        _index.start(items);
    if (!_index_timer)
        _index_timer = step_timer(this, "BaseCrudTab::_index_step", &BaseCrudTab::_index_step);
    _index_timer->start(0);
}

void BaseCrudTab::_start_worker_index()
{
    // Shared with the worker, so the flag stays valid for it after the page has let go of its own
    // pointer.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    _index_build_cancel = cancel;
    auto* watcher = new QFutureWatcher<std::shared_ptr<ListIndex>>(this);
    _index_build = watcher;
    // Connected before the future is set, so that a build which ends at once is not missed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        guarded("BaseCrudTab::_worker_index_landed", [&] { _worker_index_landed(watcher); });
    });
    // The worker gets its own share of the list and a copy of the accessor, so the page may change
    // items meanwhile. Its result has three meanings: null for a cancelled build, a ready index
    // for success, and one that is not ready for a failure.
    watcher->setFuture(QtConcurrent::run([rows = items, text_of = _config.RECORDS.search_text_of,
                                          cancel]() -> std::shared_ptr<ListIndex> {
        try {
            auto index = std::make_shared<ListIndex>();
            index->start(rows);
            if (!index->build(text_of, *cancel))
                return nullptr;
            return index;
        } catch (const std::exception& e) {
            // Searching goes on without the index, as it did before it (memory ran out, or a
            // record's text could not be made).
            qCWarning(lcBaseCrudTab) << "search index left off:" << e.what();
            return std::make_shared<ListIndex>();   // not ready: made in vain
        }
    }));
}

void BaseCrudTab::_worker_index_landed(QFutureWatcher<std::shared_ptr<ListIndex>>* watcher)
{
    watcher->deleteLater();
    if (watcher != _index_build)
        return;   // dropped: a newer load made it worthless
    _index_build = nullptr;
    _index_build_cancel.reset();
    const std::shared_ptr<ListIndex> built = watcher->result();
    if (built && built->ready()) {
        _index = std::move(*built);
        // The build made the texts on its way, so the warm-up counts as done.
        _warm_index = int(items.size());
    } else if (built) {
        _index_disabled = true;   // it failed: searching goes on record by record
    }
    // Runs whether the build succeeded or not. After a failure _waits_for_worker_index() answers
    // false, so the search scans the records instead of waiting again.
    if (_search_waits_for_index)
        _do_search();
}

void BaseCrudTab::_drop_worker_index(bool wait)
{
    // Cleared first, so a landing that is already on its way finds another watcher and is ignored.
    QFutureWatcher<std::shared_ptr<ListIndex>>* watcher = std::exchange(_index_build, nullptr);
    if (!watcher)
        return;
    if (_index_build_cancel)
        _index_build_cancel->store(true);
    _index_build_cancel.reset();
    watcher->disconnect(this);
    if (wait)
        watcher->waitForFinished();
    // Its worker notices within one batch; the watcher goes once it has.
    connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    // A build that has already ended may have sent its signal before the connection above, and the
    // watcher would then stay until the page goes. Asking twice for the deletion does no harm.
    if (watcher->isFinished())
        watcher->deleteLater();
}

// Builds the index of a shorter list in slices of INDEX_BATCH on the GUI thread. The timer is set
// to 0 between slices, so keys and painting get their turn.
void BaseCrudTab::_index_step()
{
    if (!_index.building())
        return;
    if (memory_low && memory_low())
        return;   // goes on when the warm-up is resumed
    bool done = false;
    try {
        done = _index.step(_config.RECORDS.search_text_of, _config.INDEX_BATCH);
    } catch (const std::bad_alloc&) {
        // Searching goes on without the index, as it did before it.
        _index.clear();
        // The page then stops trying for good: start_search_warmup() clears the index for a new
        // list but does not lift this flag.
        _index_disabled = true;
        return;
    } catch (const std::exception& e) {
        // The index only speeds searching up: a record whose text cannot be built is no reason
        // to bother the user.
        qCWarning(lcBaseCrudTab) << "search index left off:" << e.what();
        _index.clear();
        _index_disabled = true;
        return;
    }
    if (!done && _index_timer)
        _index_timer->start(0);
    else if (done)
        _release_when_idle();   // the records' texts let go of, once the typing pauses
}
