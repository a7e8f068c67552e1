#pragma once
#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QSet>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "text/search.h"
#include "ui/kit/testable.h"
#include "ui/lists/early_search.h"
#include "ui/lists/list_index.h"
#include "ui/lists/table_model.h"

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QVBoxLayout;
class SQLiteManager;

// The record list pages (customers, products, suppliers) are built on BaseCrudTab: a statistics
// bar, a toolbar with the search box, an optional province and city filter, a batch bar and the
// table. A page only declares its settings and fills the hooks:
//
//   class SupplierTab : public BaseCrudTab {
//       Q_OBJECT
//   public:
//       static inline const RecordSearch<Supplier> SEARCH{
//           .SEARCH_FIELDS = {&Supplier::name, &Supplier::contact, ...},
//           .PINYIN_FIELDS = {&Supplier::name, person_name(&Supplier::contact)}};
//       static CrudTabSettings settings()
//       {
//           CrudTabSettings s;
//           s.ITEM_LABEL = "供应商";
//           s.COLUMNS = {Column{.header = "", .role = ROLE_CHECK, .width = 44},
//                        Column{.header = "名称", .getter = by<Supplier>(&Supplier::name)}, ...};
//           s.REGION_FILTER = true;
//           s.REGION_TABLE = "suppliers";
//           s.RECORDS = RecordAccess::of(SEARCH);
//           return s;
//       }
//       explicit SupplierTab(QWidget* parent = nullptr) : BaseCrudTab(settings(), parent)
//       {
//           build();    // the hooks below are in force from here on
//           load();
//       }
//   protected:
//       void reload_items() override { load(); }
//       void add_item() override; ...
//   private:
//       void load()
//       {
//           items = make_rows(excel_manager->...);   // new record objects on every load
//           _set_search_result(items);                // or _do_search() to keep the search
//           start_search_warmup();
//       }
//   };
//
// The customer and supplier pages fill these hooks through PartyTab (party_tab.h), the page of a
// trading party.
//
// Records are shared and treated as immutable once shown: an edit replaces the record object
// in `items` (the search text cached on the old object would be wrong), then _do_search().

// ---- What a page searches in its records ------------------------------------------------

// The search fields of one record type, kept by the page class so that other pages search the
// same records the same way without a page (the contract page searches products and customers
// with the product and customer pages' fields).
template <class R>
struct RecordSearch {
    using Field = std::function<QString(const R&)>;
    // A field whose pinyin forms follow the plain text, and how it reads: a person's name (a
    // contact) reads its first character as a surname (曾 zeng, 单 shan). A plain field
    // converts from the field itself; person_name() marks a name.
    struct PinyinField {
        Field field;
        PinyinReading reading = PinyinReading::Text;

        template <class F>
            requires std::is_constructible_v<Field, F>
        PinyinField(F&& f, PinyinReading r = PinyinReading::Text)   // NOLINT: fields convert implicitly
            : field(std::forward<F>(f)), reading(r)
        {
        }
    };

    QList<Field> SEARCH_FIELDS;         // joined, in order, into the plain text
    QList<PinyinField> PINYIN_FIELDS;   // whose pinyin forms follow the plain text, in order

    // The fields' texts joined by single blanks, folded (search_fold); built on every call.
    QString plain_text_of(const R& record) const;
    // The plain text followed by the pinyin forms of the non-empty pinyin fields; built once
    // per record object and cached on it. Safe from several threads at once.
    SearchTextRef search_text_of(const R& record) const;
};

// A pinyin field that holds a person's name.
template <class R>
typename RecordSearch<R>::PinyinField person_name(QString R::*member)
{
    return {member, PinyinReading::PersonName};
}

// An empty search text (no record: matches nothing).
SearchTextRef empty_search_text();

// What the framework reads of a page's records, as functions over rows.
struct RecordAccess {
    std::function<QString(const RowObject&)> plain_text_of;
    std::function<SearchTextRef(const RowObject&)> search_text_of;
    // The region tags; without them the records have no region.
    std::function<QString(const RowObject&)> province;
    std::function<QString(const RowObject&)> city;
    // The stored id of a record, for finding it again in a new read; none without one.
    std::function<std::optional<qint64>(const RowObject&)> id_of;

    // Access to records of type R through `search`, which must live as long as the program
    // (a static of the page class). Records with `province` and `city` members get them as
    // their region tags.
    template <class R>
    static RecordAccess of(const RecordSearch<R>& search);
};

// The region filter's choices over a list of records: the provinces (by code point, then
// UNCLASSIFIED when a record has none) and the cities under each province choice ("" every
// province, UNCLASSIFIED the records without one), by code point.
struct RegionChoices {
    QStringList provinces;
    QHash<QString, QStringList> cities;

    // The choices of `rows` as `access` reads their regions (any thread).
    static RegionChoices of(const RowList& rows, const RecordAccess& access);
};

// The class-level settings of a list page.
struct CrudTabSettings {
    QString ITEM_LABEL = QStringLiteral("记录");   // the noun for one record in the page's texts
    QString EMPTY_HINT{};           // shown over the table when the page holds no records
    QString NO_MATCH_HINT{};        // shown when records exist but none is shown
    QString SEARCH_PLACEHOLDER{};
    QList<Column> COLUMNS{};
    int ROW_HEIGHT = 38;
    int THUMB_COLUMN = -1;          // the column painted by the thumbnail delegate; -1: none
    bool REGION_FILTER = false;     // the province and city filter row
    QString REGION_TABLE{};         // the database table the region recognition fills
    RecordAccess RECORDS{};         // search texts and region tags of the records
    int WARM_BATCH = 150;           // search texts prepared per warm-up step
    double HEAVY_SEARCH_SECONDS = 0.08;   // estimated cost above which a search leaves the GUI thread
    double COLD_ITEM_SECONDS = 0.00006;   // estimated cost of a record without a cached text
    int INDEX_BATCH = 8192;         // records added to the search index per step
    // From this many records the search texts and the index are made on a worker thread right
    // after a load (steps on the GUI thread would pause while the user types, and the first
    // keystrokes would then scan every record on the GUI thread); a search typed meanwhile runs
    // both stages on the search thread.
    int WORKER_INDEX_FROM = 20000;
};

// The error of a record hook that the page does not provide.
class NotImplementedError : public std::logic_error {
public:
    NotImplementedError() : std::logic_error("not implemented") {}
};

// The icon of a button: name, size in pixels and colour ("#RRGGBB"; empty: the theme's icon
// colour).
struct IconEntry {
    QString name;
    int size = 18;
    QString color{};
};

// ---- The search thread -------------------------------------------------------------------

// Matches the letter terms of one search against the candidates' search texts, building the
// texts not cached yet (and, when given them, the hard terms against the plain texts first: a
// long list whose index is still being made). A newer search interrupts it; it stops within 512
// candidates and then reports nothing.
class SearchThread : public QThread {
    Q_OBJECT
public:
    enum Outcome { Found = 0, OutOfMemory = 1, Failed = 2 };
    using TextOf = std::function<SearchTextRef(const RowObject&)>;
    using PlainOf = std::function<QString(const RowObject&)>;

    // With `hard` terms the thread first keeps the candidates whose plain text holds them.
    SearchThread(RowList candidates, QStringList soft, TextOf search_text_of, int version, QObject* parent = nullptr,
                 QStringList hard = {}, PlainOf plain_text_of = {});

    int version() const { return _version; }
    // Set when the filter ran out of memory (read after the thread ended).
    std::atomic<bool> memory_error{false};

signals:
    // At most once, at the end of a run that was not interrupted: the matching records (empty
    // unless `outcome` is Found).
    void done(int version, const RowList& result, int outcome);

protected:
    void run() override;

private:
    const RowList _candidates;
    const QStringList _soft;
    const TextOf _search_text_of;
    const int _version;
    const QStringList _hard;
    const PlainOf _plain_text_of;
};

// ---- The page ----------------------------------------------------------------------------

class BaseCrudTab : public QWidget {
    Q_OBJECT
public:
    // Takes the shared database manager; builds nothing yet: the derived page calls build() at
    // the end of its constructor, when its hooks are in force.
    explicit BaseCrudTab(CrudTabSettings settings, QWidget* parent = nullptr);
    // Interrupts every search thread still running and waits for it.
    ~BaseCrudTab() override;

    const CrudTabSettings& config() const { return _config; }
    // The thread of the newest search while the page waits for it; null once it is done (the
    // main window stops it before it closes).
    QThread* search_thread() const { return _search_thread; }
    // Sets the icons of every button of the page again (after a theme change).
    void refresh_icons();
    void clear_selection();

protected:
    VNK_TESTABLE(BaseCrudTab);
    // ---- state (read by the derived page) ----
    SQLiteManager* excel_manager = nullptr;
    RowList items;            // all records of the page, as loaded
    // The rows shown, in the order handed to the model, and what the current search matched
    // before the region filter. A search answered by the index leaves them selections of
    // `items` (positions, no copied references); a change makes them lists of their own.
    RowSelection filtered_items;
    RowSelection _search_result;

    QTimer* search_timer = nullptr;
    QLabel* _empty_hint = nullptr;
    CrudTableModel* model = nullptr;
    QTimer* _warm_timer = nullptr;
    int _warm_index = 0;
    bool _warm_disabled = false;
    int _search_version = 0;
    // The thread of the newest search while the page waits for it; null once it is done.
    QPointer<SearchThread> _search_thread;
    // The index over the records' search texts: built in steps once the warm-up is done, then
    // it answers searches without reading every record.
    ListIndex _index;
    QTimer* _index_timer = nullptr;
    bool _index_disabled = false;
    // The index being made on a worker (long lists), and whether a search waits for it.
    QFutureWatcher<std::shared_ptr<ListIndex>>* _index_build = nullptr;
    std::shared_ptr<std::atomic_bool> _index_build_cancel;
    bool _search_waits_for_index = false;
    QTimer* _release_timer = nullptr;
    // The index's answer for the box's text, made as soon as the key was shown and kept for
    // the typing's pause: for these terms over this list (a copy of `items`, so any change to
    // the page's list makes it another list, which is searched again).
    struct EarlyAnswer {
        QStringList terms;
        RowList items;
        RowSelection rows;
    };
    std::optional<EarlyAnswer> _early_answer;
    EarlySearch* _early = nullptr;

    QLineEdit* search_input = nullptr;
    CrudTableView* table = nullptr;
    QLabel* total_label = nullptr;
    QLabel* filtered_label = nullptr;
    QLabel* selected_label = nullptr;
    QComboBox* province_combo = nullptr;
    QComboBox* city_combo = nullptr;
    QLabel* region_hint = nullptr;
    QPushButton* region_backfill_button = nullptr;
    QPushButton* select_all_button = nullptr;
    QPushButton* batch_delete_button = nullptr;
    QPushButton* edit_button = nullptr;
    QPushButton* delete_button = nullptr;

    // Whether memory is short (the warm-up pauses then); by default the system's figure, read
    // at most five times a second. Tests replace it.
    std::function<bool()> memory_low;

    // ---- refresh ----
    // Shows filtered_items, then the counts and the empty-state hint.
    void update_table();
    // Before the page shows its records read again: the ticked records, the current one and the
    // one at the top of the table are remembered by id and put back when the new rows are shown
    // (the next update_table), so a read after a change elsewhere keeps the user's place.
    void keep_view();
    void _update_empty_hint();
    // The hint over an empty table: EMPTY_HINT without records, NO_MATCH_HINT when the search
    // shows none of them. A page that can say more (a read that failed) says it here.
    virtual QString empty_hint_text() const;
    // That hint after the page's read failed: the records are not gone, they could not be read.
    QString unread_hint_text(const QString& why) const;
    bool eventFilter(QObject* obj, QEvent* event) override;

    // ---- selection ----
    QList<int> get_selected_rows() const;
    // The checked records in row order; act on these, not on row numbers (sorting moves rows).
    RowList get_selected_objects() const;
    template <class R>
    QList<std::shared_ptr<R>> selected_records() const { return records_of<R>(get_selected_objects()); }
    // What an action on one record looks at (statistics, a ledger): the checked records in row
    // order, else the row the user highlighted, as the receivables page takes a selected row.
    RowList get_chosen_objects() const;
    template <class R>
    QList<std::shared_ptr<R>> chosen_records() const { return records_of<R>(get_chosen_objects()); }
    void update_stats();
    void on_select_all_clicked();
    void _sync_select_all_button();

    // ---- region filter ----
    // The region choices of a list read on a worker, made there too (a function any thread may
    // call, for as long as it likes); nothing without a region filter.
    std::function<RegionChoices(const RowList&)> region_chooser() const;
    // Hands over the choices `chooser` made of `rows`, for when the page shows those rows as
    // `items`: the filter then takes them instead of going through every record itself.
    void offer_region_choices(const RowList& rows, RegionChoices choices);
    QString _region_of(const RowObject& obj, const QString& name) const;
    bool _region_matches(const RowObject& obj) const;
    bool _region_matches_province(const RowObject& obj, const QString& province_filter) const;
    void _sync_region_options();
    void _reload_city_filter();
    // The one way from the search result to the rows shown.
    void apply_filters();
    void _update_region_hint();
    void backfill_regions();
    void _on_region_filter_changed(int index = 0);
    void _on_filter_changed(int index = 0);

    // A failed operation of the page: the blocking box "错误" with `prefix` (ending in "：") and
    // the error's message.
    void show_error(const QString& prefix, const std::exception& e);

    // Runs `work` (a write, or a read a click needs) on a worker, waited for a moment, then behind
    // a box over the topmost modal window (a form) or the page: another program holding the
    // database never freezes the window. The work's error is raised here.
    void _wait_for_store(const QString& title, const QString& label, const std::function<void()>& work);

    // ---- after a write ----
    // A write waits for the store off the window's thread, whose event loop meanwhile may land a
    // read of the list: these find the rows again by the records' ids, not by the row objects
    // the write began with.
    // Shows `stored` in place of `old_row`, or of the record listed under stored's id or
    // `old_id`; at the end of the list (under the search) when the list holds none of them.
    template <class R>
    void _put_stored(const std::shared_ptr<R>& stored, const RowObject& old_row = {}, std::optional<qint64> old_id = {});
    // Takes `rows`, and the records listed under `ids`, out of the list and the rows shown.
    template <class R>
    void _drop_stored(const RowList& rows, const QSet<qint64>& ids);

    // ---- search ----
    void on_search_text_changed();
    // Runs one search for the text in the box now (also after the page added or changed
    // records, so the list follows the search).
    void _do_search();
    // The index's answer for the box's text, kept in _early_answer (nothing when the index
    // cannot answer at once).
    void _answer_early();
    // Every search result ends here (also the whole list after a load).
    void _set_search_result(const RowSelection& rows);
    double _estimate_soft_cost(const RowList& candidates) const;
    void _start_search_thread(const RowList& candidates, const QStringList& soft, const QStringList& hard = {});
    void _cancel_search();
    void _on_search_done(int version, const RowList& result, int outcome);
    void _report_out_of_memory();
    // Interrupts every search thread of the page and waits up to `timeout_ms` for each (-1:
    // until it ends); true when none is left running. For the main window's close.
    bool stop_search_threads(int timeout_ms = 500);
    // Search threads made by this page that have not ended yet.
    int running_search_threads() const;

    // ---- search texts ----
    QString plain_text_of(const RowObject& obj) const;
    SearchTextRef search_text_of(const RowObject& obj) const;
    void start_search_warmup(bool reset = true);
    void _warm_batch();
    // Starts building the index over `items` unless one in force still covers them.
    void _start_index_build();
    // Makes the search texts and the index of `items` on a worker; the index takes over when it
    // lands, for the records it was made over.
    void _start_worker_index();
    void _worker_index_landed(QFutureWatcher<std::shared_ptr<ListIndex>>* watcher);
    // Forgets an index being made on a worker (it stops within a few thousand records).
    void _drop_worker_index(bool wait = false);
    // True when the search must wait for an index of a long list that a worker is making (one
    // is started when none covers the records).
    bool _waits_for_worker_index();
    void _index_step();
    // Searches over a long list free sizeable blocks by the thousand, and the heap keeps them;
    // once the searching pauses, its free pages go back to the system.
    void _release_idle_memory();
    // Starts (again) the pause after which _release_idle_memory runs.
    void _release_when_idle();
    static constexpr int RELEASE_FROM_ROWS = 50000;   // shorter lists leave too little to matter
    static constexpr int RELEASE_AFTER_MS = 2000;

signals:
    // One record of the page was added, changed or deleted (emitted by the derived page).
    void single_change_made();

protected:
    // Builds the whole page, once: statistics bar, toolbar, region row, batch bar, table.
    void build();
    void setup_ui();
    void setup_stats_area(QVBoxLayout* layout);
    void setup_toolbar(QVBoxLayout* layout);
    void setup_region_filter(QVBoxLayout* layout);
    void setup_batch_operations(QVBoxLayout* layout);
    void setup_table(QVBoxLayout* layout);

    void _on_view_hovered(const QModelIndex& index);
    void _on_view_double_clicked(const QModelIndex& index);

    // ---- hooks ----
    // Record hooks: throw NotImplementedError unless the page provides them.
    virtual void reload_items();
    virtual void add_item();
    virtual void edit_item();
    virtual void delete_item();
    virtual void import_items();
    virtual void export_items();
    // Optional hooks: do nothing by default.
    virtual void configure_columns(CrudTableView* table);
    virtual void extend_toolbar(QHBoxLayout* toolbar_layout);
    virtual void extend_batch_operations(QHBoxLayout* batch_layout);
    virtual std::pair<QPixmap, QString> thumb_for(const RowObject& obj);
    virtual void on_cell_hovered(const RowObject& obj, int column);
    virtual void on_table_double_clicked(int row, int column);
    // Icons of the page's own buttons, by button text; an entry replaces the base one of the
    // same text, a null entry leaves that button alone.
    virtual QHash<QString, std::optional<IconEntry>> extra_icon_entries() const;

private:
    QPushButton* make_button(const QString& text, const char* type, const IconEntry& icon);
    void apply_icon(QPushButton* button, const IconEntry& icon);

    struct KeptView {
        QList<std::pair<qint64, int>> ticked;   // id, row it was in
        std::optional<std::pair<qint64, int>> current;
        int current_column = 0;
        std::optional<std::pair<qint64, int>> top;
        int scroll = 0;
        int hscroll = 0;
    };
    void _restore_view(const KeptView& kept);
    std::optional<KeptView> _kept_view;

    CrudTabSettings _config;
    bool _built = false;
    // The records the region choices were last made from, and those choices.
    RowList _region_seen;
    RegionChoices _region_choices;
    // Choices made of a list read on a worker, for when the page shows it.
    std::optional<std::pair<RowList, RegionChoices>> _region_offered;
    QList<QPointer<SearchThread>> _threads;
};

// ---- templates ---------------------------------------------------------------------------

template <class R>
QString RecordSearch<R>::plain_text_of(const R& record) const
{
    QStringList texts;
    texts.reserve(SEARCH_FIELDS.size());
    for (const Field& f : SEARCH_FIELDS)
        texts.append(f(record));
    return plain_text(texts);
}

template <class R>
SearchTextRef RecordSearch<R>::search_text_of(const R& record) const
{
    return search_cache_of(record).get_or_build([&] {
        QStringList texts;
        QList<PinyinValue> pinyin;
        texts.reserve(SEARCH_FIELDS.size());
        for (const Field& f : SEARCH_FIELDS)
            texts.append(f(record));
        for (const PinyinField& f : PINYIN_FIELDS) {
            QString v = f.field(record);
            if (!v.isEmpty())
                pinyin.append({std::move(v), f.reading});
        }
        return build_search_text(texts, pinyin);
    });
}

template <class R>
RecordAccess RecordAccess::of(const RecordSearch<R>& search)
{
    RecordAccess a;
    const RecordSearch<R>* s = &search;
    a.plain_text_of = [s](const RowObject& row) {
        const R* r = row.as<R>();
        return r ? s->plain_text_of(*r) : QString();
    };
    a.search_text_of = [s](const RowObject& row) -> SearchTextRef {
        const R* r = row.as<R>();
        return r ? s->search_text_of(*r) : empty_search_text();
    };
    if constexpr (requires(const R& r) {
                      QString(r.province);
                      QString(r.city);
                  }) {
        a.province = [](const RowObject& row) {
            const R* r = row.as<R>();
            return r ? QString(r->province) : QString();
        };
        a.city = [](const RowObject& row) {
            const R* r = row.as<R>();
            return r ? QString(r->city) : QString();
        };
    }
    if constexpr (requires(const R& r) { std::optional<qint64>(r.id); }) {
        a.id_of = [](const RowObject& row) -> std::optional<qint64> {
            const R* r = row.as<R>();
            return r ? std::optional<qint64>(r->id) : std::nullopt;
        };
    }
    return a;
}

template <class R>
void BaseCrudTab::_put_stored(const std::shared_ptr<R>& stored, const RowObject& old_row, std::optional<qint64> old_id)
{
    const auto listed_id = [&](const R* r) {
        return r && r->id && ((stored->id && *r->id == *stored->id) || (old_id && *r->id == *old_id));
    };
    qsizetype at = -1;
    for (qsizetype i = 0; i < items.size() && at < 0; ++i) {
        const RowObject& row = items.at(i);
        if ((!old_row.isNull() && row.id() == old_row.id()) || listed_id(row.as<R>()))
            at = i;
    }
    const RowObject new_row(stored);
    keep_view();
    if (at < 0) {
        items.append(new_row);
        _do_search();
        start_search_warmup(false);
        return;
    }
    const RowObject replaced = items.at(at);
    items.replace(at, new_row);
    // The table shows the new values at once, also while a search of the new list runs.
    if (const qsizetype shown = filtered_items.indexOf(replaced); shown >= 0)
        filtered_items.replace(shown, new_row);
    _do_search();
}

template <class R>
void BaseCrudTab::_drop_stored(const RowList& rows, const QSet<qint64>& ids)
{
    QSet<const void*> gone;
    for (const RowObject& row : rows)
        gone.insert(row.id());
    const auto is_gone = [&](const RowObject& row) {
        if (gone.contains(row.id()))
            return true;
        const R* r = row.as<R>();
        return r && r->id && ids.contains(*r->id);
    };
    keep_view();
    items.removeIf(is_gone);
    filtered_items.removeIf(is_gone);
    _search_result.removeIf(is_gone);   // a change of the region filter must not bring them back
    update_table();
}
