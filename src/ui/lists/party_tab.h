#pragma once
// The list page of one kind of trading party, customers or suppliers (records/party.h): the list
// framework's search (pinyin of name and contact included) and province and city filter over
// the party's columns, the party's form for adding and editing, deletion, and the store behind
// every change. A page names its store functions, its form, its texts and its columns; what it
// has beyond them (the customers' statistics, import and export) it adds itself.
//
//   class SupplierTab : public PartyTab<Supplier, SupplierDialog> {
//       Q_OBJECT
//   public:
//       explicit SupplierTab(QWidget* parent = nullptr) : PartyTab(page(), settings(), parent) { build(); }
//   signals:
//       void supplier_updated();
//   protected:
//       void announce_change() override { emit single_change_made(); emit supplier_updated(); }
//       void _add_from_form(const Supplier& s) override;   // what the form's "保存" does when adding
//   };
//
// Every change goes to the store first, on a worker (the window keeps painting while another
// program holds the database); the page's lists follow only once the store has taken it, found
// again by id (a read of the list may land meanwhile), and after a failed write the page reads
// the store again on a worker, so it never shows unsaved values as saved. The store allows repeated names; an edit that gives a party the name (trimmed,
// compared exactly) of another one in the list is refused. The records are read when the page
// is first shown or first asked for them.
#include <QHash>
#include <QLoggingCategory>
#include <QSet>
#include <QShowEvent>
#include <QString>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "base/errors.h"
#include "base/guard.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "text/text_util.h"
#include "ui/kit/confirm.h"
#include "ui/kit/edit_conflict.h"
#include "ui/kit/store_follow.h"
#include "ui/kit/worker_read.h"
#include "ui/lists/base_crud_tab.h"
#include "ui/lists/table_fit.h"
#include "ui/widgets/look/toast.h"

// The texts of a party page's changes. party_texts() makes them from the party's noun.
struct PartyTexts {
    QString load_failed;     // the box of a failed load
    QString save_failed;     // the box of a failed add
    QString added;           // the toast of an add
    QString duplicate;       // the refusal of a taken name; %1: the name
    QString gone;            // an edit of a record no longer in the list
    QString updated;         // the toast of an edit
    QString update_failed;   // the box of a failed edit
    QString delete_title;
    QString delete_one;      // %1: the name
    QString delete_many;     // %1: the count
    QString delete_note;     // the smaller second text of the question; "" for none
    QString deleted;         // the toast of a deletion; %1: the count
    QString delete_failed;   // the box of a failed deletion
    // The box of a deletion refused because a ticked record changed after the question (a
    // restore put another record under its id, say): its title, and its text for one record
    // (%1: the name) and for many (%1: the count).
    QString delete_changed_title;
    QString delete_changed_one;
    QString delete_changed_many;
    // The box of a write that waits for the store (another program holds the database).
    QString save_title;
    QString saving;
    QString deleting;
    QString delete_checking;   // while what the delete question adds is read
};

// The texts for the party `noun` ("客户", "供应商"): "加载客户数据时发生错误：", "保存客户时发生错误：",
// "客户添加成功", "已存在同名客户「%1」，请修改后再保存。", "这个客户已不在列表里，请刷新后再修改",
// "更新客户信息时发生错误：", "删除客户", "确定要删除客户「%1」吗？", "确定要删除选中的 %1 个客户吗？",
// "删除客户时发生错误：", with the edit's and the deletion's toasts as given and no note; the box of a
// write that waits: "保存客户", "正在保存客户…", "正在删除客户…", "正在查看要删除的客户…"; the refused
// deletion: "客户已变化", "客户「%1」在确认删除后已有变动，没有删除，请核对后再操作。",
// "勾选的 %1 个客户中有的在确认删除后已有变动，都没有删除，请核对后再操作。".
PartyTexts party_texts(const QString& noun, const QString& updated, const QString& deleted);

// What a party page is made of beyond the list framework's settings.
template <class R, class Form>
struct PartyPage {
    // The store's functions for the records.
    QList<R> (SQLiteManager::*load)() const = nullptr;
    qint64 (SQLiteManager::*insert)(R&) = nullptr;
    // Deletes the ids; with the check, none when a row is not the one the user ticked (Refusal).
    int (SQLiteManager::*remove)(const QVariantList&, const std::function<bool(const QVariantMap&)>&) = nullptr;
    // The form's signal that hands over the record (Form(const R* record, QWidget* parent)).
    void (Form::*saved)(const R&) = nullptr;
    PartyTexts texts{};
    // Columns that grow to their longest text after each load (numbers read digit by digit).
    QList<int> FIT_COLUMNS{};
    // A load shows every record, whatever the search box holds, until the next search; else the
    // search in the box is run again over what was read.
    bool SHOW_ALL_ON_LOAD = false;
    // The page's log and what it says when reading or showing the store again after a failed
    // write fails too.
    const QLoggingCategory& (*log)() = nullptr;
    const char* reread_failed = "";
    const char* reshow_failed = "";
    // The entry point of the first show, as the crash log names it.
    const char* show_entry = "";
    // What the delete question adds about the records to delete (their unpaid bills, say); ""
    // for nothing. Errors are the page's to log.
    QString (*delete_warning)(const SQLiteManager& store, const QList<R>& records) = nullptr;
    // The kinds of records the page shows: a change of them elsewhere is read again.
    StoreKinds kinds{};
    // The store's edit of one record against the record the form was built from (see
    // SQLiteManager::edit_customer), the form's record as it reads its fields now, and the labels
    // of the fields the form shows, by dict key, for the question when the record changed
    // elsewhere meanwhile.
    SQLiteManager::Edit<R> (SQLiteManager::*edit)(const R&, const R&, const QSet<QString>&, bool) = nullptr;
    R (Form::*read_form)() = nullptr;
    EditConflict::Labels labels{};
};

// A column of a party's text field, the text also as tooltip (an empty field has none).
template <class R>
Column party_text_column(const QString& header, QString R::*field, int width)
{
    return Column{.header = header, .getter = by<R>(field), .width = width, .tooltip = by<R>(field)};
}

// The columns every party page shows: the tick, `name_header`, contact, phone, address, bank,
// account and tax id (`tax_id_width` wide), then `more`.
template <class R>
QList<Column> party_columns(const QString& name_header, int tax_id_width, const QList<Column>& more = {})
{
    QList<Column> columns = {
        Column{.header = QStringLiteral("选择"), .role = ROLE_CHECK, .width = 56, .resize = QHeaderView::Fixed},
        Column{.header = name_header, .getter = by<R>(&R::name), .resize = QHeaderView::Stretch},
        Column{.header = QStringLiteral("联系人"), .getter = by<R>(&R::contact), .width = 90},
        Column{.header = QStringLiteral("电话"), .getter = by<R>(&R::phone), .width = 120},
        Column{.header = QStringLiteral("地址"),
               .getter = by<R>(&R::address),
               .resize = QHeaderView::Stretch,
               .tooltip = by<R>(&R::address)},
        party_text_column<R>(QStringLiteral("开户银行"), &R::bank_name, 160),
        party_text_column<R>(QStringLiteral("银行账号"), &R::bank_account, 170),
        party_text_column<R>(QStringLiteral("税号"), &R::tax_id, tax_id_width),
    };
    columns += more;
    return columns;
}

// The labels of a party's fields for the question of an edit that met a change elsewhere:
// `name_label`, contact, phone, address, bank, account, tax id, then `more`, then the region.
inline EditConflict::Labels party_labels(const QString& name_label, const EditConflict::Labels& more = {})
{
    EditConflict::Labels labels = {
        {QStringLiteral("name"), name_label},           {QStringLiteral("contact"), QStringLiteral("联系人")},
        {QStringLiteral("phone"), QStringLiteral("电话")}, {QStringLiteral("address"), QStringLiteral("地址")},
        {QStringLiteral("bank_name"), QStringLiteral("开户银行")}, {QStringLiteral("bank_account"), QStringLiteral("银行账号")},
        {QStringLiteral("tax_id"), QStringLiteral("税号")}};
    labels += more;
    labels += {{QStringLiteral("province"), QStringLiteral("省份")}, {QStringLiteral("city"), QStringLiteral("城市")}};
    return labels;
}

// The search of every party page: name, contact, phone, province, city, address, bank, account
// and tax id, then `more`; the pinyin forms of the name and of the contact (read as a person's
// name).
template <class R>
RecordSearch<R> party_search(const QList<typename RecordSearch<R>::Field>& more = {})
{
    RecordSearch<R> search{
        .SEARCH_FIELDS = {&R::name, &R::contact, &R::phone, &R::province, &R::city, &R::address, &R::bank_name,
                          &R::bank_account, &R::tax_id},
        .PINYIN_FIELDS = {&R::name, person_name(&R::contact)}};
    search.SEARCH_FIELDS += more;
    return search;
}

// The list framework's settings of a party page. `noun` ("客户", "供应商") names one record in the
// framework's texts and in "没有匹配的客户，换个关键词或清空搜索条件试试" (nothing matches);
// `empty_hint` shows over an empty list and `placeholder` in the search box. Rows of 38 px, not
// less: the style sheet's 8 px above and below each cell and its bottom border take their share,
// and a lower row would clip the check box. The province and city filter over `region_table`;
// `columns`; the records searched as `search` says (a static of the page class).
template <class R>
CrudTabSettings party_settings(const QString& noun, const QString& empty_hint, const QString& placeholder,
                               const QString& region_table, QList<Column> columns, const RecordSearch<R>& search)
{
    CrudTabSettings s;
    s.ITEM_LABEL = noun;
    s.EMPTY_HINT = empty_hint;
    s.NO_MATCH_HINT = QStringLiteral("没有匹配的%1，换个关键词或清空搜索条件试试").arg(noun);
    s.SEARCH_PLACEHOLDER = placeholder;
    s.ROW_HEIGHT = 38;
    s.REGION_FILTER = true;
    s.REGION_TABLE = region_table;
    s.COLUMNS = std::move(columns);
    s.RECORDS = RecordAccess::of(search);
    return s;
}

template <class R, class Form>
class PartyTab : public BaseCrudTab {
public:
    using Page = PartyPage<R, Form>;

    // Reads every record from the store and shows them under the region filter and (unless the
    // page shows all on a load) the current search text. A failure shows texts.load_failed and
    // the error, and keeps what was shown.
    void load_records();
    // The page's records (the record objects it holds, in its order), read first when the page
    // has not read them yet (waiting for a read in flight). Treat them as read-only: an edit goes
    // through the page.
    QList<std::shared_ptr<R>> records();
    // Whether the records are in (read, or their read failed and is due again) without waiting.
    bool records_read() const { return !_load_due && !_reading.running(); }
    bool reading() const { return _reading.running(); }
    // Starts reading the records on a worker unless they are read or being read; the page shows
    // them once they are in and then says so (announce_read). The list says it is being read.
    void read_in_background();
    // After a change elsewhere (another page, a restore, another program): the records read
    // again on a worker, shown under the search in the box with the ticks, the current row and
    // the place in the list kept, then announced as a read (announce_read). A read under way may
    // predate the change: another follows it. Nothing before the first read.
    void reread_in_background();
    StoreFollower* store_follower() const { return _follower; }

    // ---- the handlers of the form (public for the tests that drive them) ----
    // Stores `edited` in place of `old_record` (the record object the form was opened for):
    // refused with "无法保存" when another record has the same trimmed name. A record whose row
    // has gone from the store is stored again as a new row. A refusal or failure is told in a box.
    void _on_edited(const std::shared_ptr<R>& old_record, const R& edited);
    // The same for the form: the refusal (a Refusal) or the failure (after the page shows the
    // store again) passes on, so the form stays open with what was typed and says why. Only the
    // fields `edited` changes of `old_record` are written, onto the row as stored now; a row
    // changed since (another page, a restore, another program) is asked about first.
    void _store_edit(const std::shared_ptr<R>& old_record, const R& edited);
    // Opens the form on `clicked` as stored (a read of a change in flight lands first); what it
    // hands over is stored as _on_edited says.
    void _edit_object(const std::shared_ptr<R>& clicked);
    // The refusal text for `record`'s name, or "" when no other record (leaving out `exclude`)
    // has it. An empty name is never a duplicate.
    QString _find_duplicate(const R& record, const R* exclude = nullptr) const;

protected:
    // Builds nothing yet: the page calls build() at the end of its constructor.
    PartyTab(Page page, CrudTabSettings settings, QWidget* parent)
        : BaseCrudTab(std::move(settings), parent), _page(std::move(page))
    {
        _follower = new StoreFollower(this, _page.kinds, [this](const StoreChange&) { reread_in_background(); });
    }

    // Says that a stored add, edit or delete happened: single_change_made and the page's own
    // signal, in the page's order.
    virtual void announce_change() = 0;
    // What the form's "保存" does with a new record.
    virtual void _add_from_form(const R& record) = 0;
    // The records read in the background are shown (other pages wait for this to fill theirs).
    virtual void announce_read() {}
    QString empty_hint_text() const override;

    void showEvent(QShowEvent* event) override;
    void reload_items() override { load_records(); }
    void add_item() override;
    void edit_item() override;
    void delete_item() override;
    void configure_columns(CrudTableView* view) override { apply_column_sizes(view, config().COLUMNS); }
    void on_table_double_clicked(int row, int column) override;

    // The name that decides duplicates: as it is stored, without hidden characters and white
    // space (full-width space included) at its ends.
    static QString name_key(const R& record) { return clean_record_text(record.name); }

    // Reads the records when they have not been read yet: a change is checked against them.
    void _load_if_due();
    // Loads the store's records into the page; false (the failure reported as `report` says: the
    // box, else the log) when the store could not be read. `search`: the search in the box runs
    // again over what was read; else every record is shown.
    bool _load(bool report, bool search = true);
    // Shows `rows` (the store's records, see _load).
    void _show_records(RowList&& rows, bool search);
    // After a failed write: the page reads the store again on a worker and shows it once it is
    // in (a failure of that is logged).
    void _reload_after_failure();
    // Waits, behind a box the user can cancel, for the records a write checks against: a read
    // in flight, or one started now when they were never read. False when cancelled or when
    // they could not be read (the read's own box said why).
    bool _await_records();
    // Why a write did not wait for records it could not get.
    QString _unread_text() const
    {
        return QStringLiteral("已有的%1还没读出来，这次没有保存，请稍后再试。").arg(config().ITEM_LABEL);
    }
    // Stores a copy of `record` as a new row (without its id) and shows it as the page's add
    // does: at the end of the list under the search and region filter, the toast texts.added,
    // announce_change. Returns the stored record with its new id, as the page holds it. A
    // failure passes on; the caller has the page read the store again.
    std::shared_ptr<R> _store_new(const R& record);
    // A new record from a form: with `refuse_duplicates` a name another record has is refused
    // (a Refusal "无法添加"); otherwise stored by _store_new. The refusal or the failure passes on,
    // a failure once the page reads the store again (on a worker), so the form stays open and
    // says why. Records not read yet are waited for behind a box first.
    std::shared_ptr<R> _take_new(const R& record, bool refuse_duplicates);
    // The same told in a box (texts.save_failed and the error for a failure); null when nothing
    // was stored.
    std::shared_ptr<R> _add_told(const R& record, bool refuse_duplicates);
    // Shows the records added to the store at the end of the list (the store's list, read on a
    // worker, when the page's may lack stored records); a record the list already holds (read
    // again while the store took it) is shown in place of that row, never twice.
    void _append_stored(const QList<std::shared_ptr<R>>& added);

    const Page& party() const { return _page; }

private:
    // The list's row of `record`: its own, else (the list was read again) the row of its id; a
    // null row when the list holds neither.
    RowObject _listed_row(const std::shared_ptr<R>& record) const;
    // A form's edit: `seen` the record the form was built from, `fields` the dict keys the user
    // changed in it. When the row changed meanwhile the user is asked over `over`: their fields
    // over the new row, the form filled again from it (`refill`; none: back to the form), or back.
    // FormKept passes on when nothing was stored by the user's choice.
    void _store_changes(const std::shared_ptr<R>& old_record, const R& edited, const R& seen, const QSet<QString>& fields,
                        QWidget* over, const std::function<void(const R&)>& refill);
    // Opens the form on `record` (null: an empty one) and hands what it saves to `take`.
    void _open_form(const R* record, const std::function<void(const R&)>& take);

    const Page _page;
    // The last load failed: the list may lack stored records.
    bool _items_stale = false;
    std::optional<QString> _read_error;   // why the last read on a worker failed (in Chinese)
    // Nothing has been read yet (the page was built but neither shown nor asked).
    bool _load_due = true;
    // A read on a worker: the records, or why they could not be read.
    struct Read {
        RowList rows;
        std::optional<RegionChoices> regions;   // of `rows`, made on the worker too
        std::optional<QString> error;
    };
    // The read after a failed write: quiet (logged), under the search in the box.
    bool _quiet_read = false;
    // The read after a change elsewhere: quiet too, and announced; another one after it.
    bool _rereading = false;
    bool _reread_after = false;
    bool _shown_once = false;   // the store's records were shown at least once
    StoreFollower* _follower = nullptr;
    WorkerRead<Read> _reading{this};
};

// ---- templates ---------------------------------------------------------------------------

template <class R, class Form>
void PartyTab<R, Form>::showEvent(QShowEvent* event)
{
    BaseCrudTab::showEvent(event);
    // Inside the window the first showing reads on a worker; a page on its own reads first.
    if (parentWidget())
        guarded(_page.show_entry, [&] { read_in_background(); });
    else
        guarded(_page.show_entry, [&] { _load_if_due(); });
}

template <class R, class Form>
void PartyTab<R, Form>::_load_if_due()
{
    _reading.settle_answering(config().ITEM_LABEL + QStringLiteral("管理"), QStringLiteral("正在读取%1…").arg(config().ITEM_LABEL));
    if (_load_due)
        load_records();
}

template <class R, class Form>
void PartyTab<R, Form>::read_in_background()
{
    if (!_load_due || _reading.running())
        return;
    SQLiteManager* store = excel_manager;
    const auto load = _page.load;
    _reading.start(
        [store, load, choose = region_chooser()] {
            Read read;
            try {
                read.rows = make_rows((store->*load)());
                if (choose) {
                    try {
                        read.regions = choose(read.rows);
                    } catch (const std::bad_alloc&) {
                        // The page makes them itself as it shows the rows.
                    }
                }
            } catch (const std::exception& e) {
                read.rows.clear();
                // The user reads it in Chinese; the library's own text goes to the log.
                read.error = user_error_text(e);
            }
            return read;
        },
        [this](Read read) {
            guarded(_page.show_entry, [&] {
                if (!_load_due)
                    return;   // read meanwhile by a flow that could not wait
                _load_due = false;
                const bool quiet = std::exchange(_quiet_read, false);
                if (read.error) {
                    _items_stale = true;
                    _read_error = read.error;
                    // The next showing reads again (the box below offers it at once).
                    _load_due = true;
                    update_table();
                    if (quiet)
                        qCWarning(_page.log).noquote() << _page.reread_failed << *read.error;
                    else if (offer_retry_read(this, config().ITEM_LABEL + QStringLiteral("管理"), *read.error))
                        read_in_background();
                    return;
                }
                if (read.regions)
                    offer_region_choices(read.rows, std::move(*read.regions));
                _show_records(std::move(read.rows), quiet || !_page.SHOW_ALL_ON_LOAD);
                // A read again after a failed write shows what the others were told of already;
                // one after a change elsewhere is news to them.
                if (!quiet || std::exchange(_rereading, false))
                    announce_read();
                if (std::exchange(_reread_after, false))
                    reread_in_background();
            });
        });
    _update_empty_hint();   // an empty list says it is being read; the rows shown stay as they are
}

template <class R, class Form>
void PartyTab<R, Form>::reread_in_background()
{
    if (_reading.running()) {
        _reread_after = true;
        return;
    }
    if (!_shown_once)
        return;   // the first read, still to come, reads everything
    _follower->clear_due();
    _load_due = true;
    _quiet_read = true;
    _rereading = true;
    read_in_background();
}

template <class R, class Form>
QString PartyTab<R, Form>::empty_hint_text() const
{
    if (items.isEmpty() && _reading.running())
        return QStringLiteral("正在读取%1…").arg(config().ITEM_LABEL);
    if (items.isEmpty() && _read_error)
        return unread_hint_text(*_read_error);
    return BaseCrudTab::empty_hint_text();
}

template <class R, class Form>
QList<std::shared_ptr<R>> PartyTab<R, Form>::records()
{
    _load_if_due();
    return records_of<R>(items);
}

// ---- loading ---------------------------------------------------------------------------------

template <class R, class Form>
bool PartyTab<R, Form>::_load(bool report, bool search)
{
    _load_due = false;
    // A read on a worker still in flight is older than this one: its result is not shown.
    _reading.forget();
    QList<R> read;
    try {
        read = (excel_manager->*_page.load)();
    } catch (const std::exception& e) {
        _items_stale = true;
        if (report)
            show_error(_page.texts.load_failed, e);
        else
            qCWarning(_page.log).noquote() << _page.reread_failed << error_message(e);
        return false;
    }
    _show_records(make_rows(read), search);
    return true;
}

template <class R, class Form>
void PartyTab<R, Form>::_show_records(RowList&& rows, bool search)
{
    _items_stale = false;
    _read_error.reset();
    _shown_once = true;
    keep_view();
    RowList shown = std::exchange(items, std::move(rows));
    // The search box may hold text: the table and an export then show what it says.
    if (search)
        _do_search();
    else
        _set_search_result(items);
    if (!_page.FIT_COLUMNS.isEmpty())
        fit_columns_to_text(table, CELL_EXTRA, _page.FIT_COLUMNS);
    start_search_warmup();
    // The records shown before go on a worker once the table has let go of them: freeing 20,000
    // of them takes a while.
    release_on_worker(std::move(shown));
}

template <class R, class Form>
void PartyTab<R, Form>::load_records()
{
    try {
        _load(true, !_page.SHOW_ALL_ON_LOAD);
    } catch (const std::exception& e) {
        show_error(_page.texts.load_failed, e);
    }
}

template <class R, class Form>
void PartyTab<R, Form>::_reload_after_failure()
{
    try {
        // The store may still be held: the window does not wait for it a second time.
        _reading.forget();
        _load_due = true;
        _quiet_read = true;
        read_in_background();
    } catch (const std::exception& e) {
        qCWarning(_page.log).noquote() << _page.reshow_failed << error_message(e);
    }
}

template <class R, class Form>
bool PartyTab<R, Form>::_await_records()
{
    if (!_reading.running() && _load_due) {
        _quiet_read = true;   // the write says why it did not go on
        read_in_background();
    }
    if (!_reading.settle_answering(config().ITEM_LABEL + QStringLiteral("管理"),
                                   QStringLiteral("正在读取%1…").arg(config().ITEM_LABEL)))
        return false;
    return !_load_due;
}

template <class R, class Form>
void PartyTab<R, Form>::_append_stored(const QList<std::shared_ptr<R>>& added)
{
    if (_items_stale || _load_due) {
        // The list lacks what the store holds: show the store, read on a worker (it has just
        // taken a write, so it answers at once).
        _reading.forget();
        try {
            QList<R> read;
            const SQLiteManager* store = excel_manager;
            const auto load = _page.load;
            _wait_for_store(config().ITEM_LABEL + QStringLiteral("管理"),
                            QStringLiteral("正在读取%1…").arg(config().ITEM_LABEL), [&] { read = (store->*load)(); });
            _load_due = false;
            _show_records(make_rows(read), true);
        } catch (const std::exception& e) {
            qCWarning(_page.log).noquote() << _page.reread_failed << error_message(e);
            _reload_after_failure();
        }
        return;
    }
    if (added.size() == 1) {
        _put_stored(added.first());
        return;
    }
    // Many at once (an import): one pass over the list for those it holds already.
    QHash<qint64, std::shared_ptr<R>> by_id;
    for (const auto& record : added)
        if (record->id)
            by_id.insert(*record->id, record);
    for (qsizetype i = 0; i < items.size() && !by_id.isEmpty(); ++i)
        if (const R* listed = items.at(i).template as<R>(); listed && listed->id)
            if (const auto found = by_id.constFind(*listed->id); found != by_id.cend()) {
                items.replace(i, RowObject(*found));
                by_id.erase(found);
            }
    for (const auto& record : added)
        if (!record->id || by_id.contains(*record->id))
            items.append(RowObject(record));
    _do_search();
    start_search_warmup(false);
}

template <class R, class Form>
QString PartyTab<R, Form>::_find_duplicate(const R& record, const R* exclude) const
{
    const QString key = name_key(record);
    if (key.isEmpty())
        return {};
    for (const RowObject& row : items) {
        const R* other = row.as<R>();
        if (!other || other == exclude)
            continue;
        if (name_key(*other) == key)
            return _page.texts.duplicate.arg(key);
    }
    return {};
}

// ---- add and edit ----------------------------------------------------------------------------

template <class R, class Form>
void PartyTab<R, Form>::_open_form(const R* record, const std::function<void(const R&)>& take)
{
    Form dialog(record, this);
    connect(&dialog, _page.saved, this, take);
    dialog.exec();
}

template <class R, class Form>
void PartyTab<R, Form>::add_item()
{
    _open_form(nullptr, [this](const R& record) { _add_from_form(record); });
}

template <class R, class Form>
void PartyTab<R, Form>::edit_item()
{
    const QList<std::shared_ptr<R>> ticked = selected_records<R>();
    if (!ticked.isEmpty())
        _edit_object(ticked.first());
}

template <class R, class Form>
void PartyTab<R, Form>::on_table_double_clicked(int row, int)
{
    if (const std::shared_ptr<R> record = model->item_at(row).template shared<R>())
        _edit_object(record);
}

template <class R, class Form>
void PartyTab<R, Form>::_edit_object(const std::shared_ptr<R>& clicked)
{
    // A change the page has heard of and not shown yet (its read in flight) is read first: the
    // form starts from the record as stored, and its save does not ask about a change made
    // "elsewhere" that the list only had not shown yet.
    std::shared_ptr<R> record = clicked;
    _follower->read_due_now();
    if (_reading.running()) {
        const QString title = config().ITEM_LABEL + QStringLiteral("管理");
        const QString label = QStringLiteral("正在读取%1…").arg(config().ITEM_LABEL);
        // A read landing starts the next one for what came meanwhile: a few rounds at most.
        for (int round = 0; round < 4 && _reading.running(); ++round)
            if (!_reading.settle_answering(title, label))
                return;
        record = _listed_row(clicked).template shared<R>();
        if (!record) {
            show_message(this, QStringLiteral("无法编辑"), _page.texts.gone, {.icon = QStringLiteral("warning")});
            return;
        }
    }
    Form dialog(record.get(), this);
    // What the form shows as it opens, and the record behind it: a save writes only the fields
    // the user changed from these.
    R seen = *record;
    R opened = (dialog.*_page.read_form)();
    connect(&dialog, _page.saved, this, [&](const R& edited) {
        const QSet<QString> fields = EditConflict::changed_keys(opened.to_dict(), edited.to_dict(), _page.labels);
        _store_changes(record, edited, seen, fields, &dialog, [&](const R& now) {
            dialog.show_record(now);
            seen = now;
            opened = (dialog.*_page.read_form)();
        });
    });
    dialog.exec();
}

template <class R, class Form>
std::shared_ptr<R> PartyTab<R, Form>::_store_new(const R& record)
{
    auto stored = std::make_shared<R>(record);
    stored->id.reset();
    SQLiteManager* store = excel_manager;
    const auto insert = _page.insert;
    _wait_for_store(_page.texts.save_title, _page.texts.saving, [&] { (store->*insert)(*stored); });
    _append_stored({stored});
    show_toast(this, _page.texts.added);
    announce_change();
    return stored;
}

template <class R, class Form>
std::shared_ptr<R> PartyTab<R, Form>::_take_new(const R& record, bool refuse_duplicates)
{
    if (!_await_records())
        throw UserError(_unread_text());
    if (refuse_duplicates) {
        const QString duplicate = _find_duplicate(record);
        if (!duplicate.isEmpty())
            throw Refusal(QStringLiteral("无法添加"), duplicate);
    }
    try {
        return _store_new(record);
    } catch (...) {
        _reload_after_failure();
        throw;
    }
}

template <class R, class Form>
std::shared_ptr<R> PartyTab<R, Form>::_add_told(const R& record, bool refuse_duplicates)
{
    try {
        return _take_new(record, refuse_duplicates);
    } catch (const Refusal& refused) {
        show_message(this, refused.title(), refused.message(), {.icon = QStringLiteral("warning")});
    } catch (const std::exception& e) {
        show_error(_page.texts.save_failed, e);
    }
    return nullptr;
}

template <class R, class Form>
void PartyTab<R, Form>::_on_edited(const std::shared_ptr<R>& old_record, const R& edited)
{
    try {
        _store_edit(old_record, edited);
    } catch (const FormKept&) {
    } catch (const Refusal& refused) {
        show_message(this, refused.title(), refused.message(), {.icon = QStringLiteral("warning")});
    } catch (const std::exception& e) {
        show_error(_page.texts.update_failed, e);
    }
}

template <class R, class Form>
RowObject PartyTab<R, Form>::_listed_row(const std::shared_ptr<R>& record) const
{
    const RowObject same(record);
    if (items.contains(same))
        return same;
    // The list was read again while the form was open (after a failed save, say): the record's
    // row is the one of its id now.
    if (record && record->id)
        for (const RowObject& row : items)
            if (const R* listed = row.as<R>(); listed && listed->id == record->id)
                return row;
    return RowObject();
}

template <class R, class Form>
void PartyTab<R, Form>::_store_edit(const std::shared_ptr<R>& old_record, const R& edited)
{
    // Without the form: every field that differs from the record is the user's.
    _store_changes(old_record, edited, *old_record,
                   EditConflict::changed_keys(old_record->to_dict(), edited.to_dict(), _page.labels), this, {});
}

template <class R, class Form>
void PartyTab<R, Form>::_store_changes(const std::shared_ptr<R>& old_record, const R& edited, const R& seen,
                                       const QSet<QString>& fields, QWidget* over,
                                       const std::function<void(const R&)>& refill)
{
    if (!_await_records())
        throw UserError(_unread_text());
    const RowObject old_row = _listed_row(old_record);
    const QString duplicate = _find_duplicate(edited, old_row.isNull() ? old_record.get() : old_row.template as<R>());
    if (!duplicate.isEmpty())
        throw Refusal(QStringLiteral("无法保存"), duplicate);
    try {
        if (old_row.isNull())
            throw UserError(_page.texts.gone);
        R from = seen;
        from.id = old_record->id;
        const std::optional<qint64> old_id = old_record->id;
        SQLiteManager* store = excel_manager;
        const Page& page = _page;
        SQLiteManager::Edit<R> done;
        bool over_newer = false;
        for (;;) {
            _wait_for_store(_page.texts.save_title, _page.texts.saving,
                            [&] { done = (store->*page.edit)(from, edited, fields, over_newer); });
            if (done.outcome != SQLiteManager::EditOutcome::Changed)
                break;
            const EditConflict::Choice choice = EditConflict::ask(
                over, config().ITEM_LABEL, seen.name, EditConflict::differences(seen.to_dict(), done.now.to_dict(), _page.labels),
                EditConflict::labels_of(fields, _page.labels));
            if (choice == EditConflict::Choice::KeepMine) {
                over_newer = true;
                continue;
            }
            if (choice == EditConflict::Choice::StartAgain && refill)
                refill(done.now);
            throw FormKept();
        }
        auto stored = std::make_shared<R>(done.now);
        if (done.outcome == SQLiteManager::EditOutcome::Gone) {
            // A row deleted meanwhile (elsewhere) is stored again as a new one.
            *stored = edited;
            stored->id.reset();
            _wait_for_store(_page.texts.save_title, _page.texts.saving, [&] { (store->*page.insert)(*stored); });
        }
        _put_stored(stored, old_row, old_id);
        show_toast(this, _page.texts.updated);
        announce_change();
    } catch (const FormKept&) {
        throw;
    } catch (...) {
        _reload_after_failure();
        throw;
    }
}

// ---- delete ----------------------------------------------------------------------------------

template <class R, class Form>
void PartyTab<R, Form>::delete_item()
{
    const RowList ticked = get_selected_objects();
    if (ticked.isEmpty())
        return;
    const PartyTexts& texts = _page.texts;
    const QString question = ticked.size() == 1 ? texts.delete_one.arg(ticked.first().template as<R>()->name)
                                                : texts.delete_many.arg(ticked.size());
    QString note = texts.delete_note;
    if (_page.delete_warning) {
        QList<R> doomed;
        for (const RowObject& row : ticked)
            if (const R* record = row.as<R>())
                doomed.append(*record);
        try {
            QString warning;
            const SQLiteManager* store = excel_manager;
            const auto warn = _page.delete_warning;
            _wait_for_store(texts.delete_title, texts.delete_checking,
                                     [&] { warning = warn(*store, doomed); });
            if (!warning.isEmpty())
                note = note.isEmpty() ? warning : warning + QLatin1Char('\n') + note;
        } catch (const std::exception& e) {
            // The question is asked all the same, without what could not be read.
            qCWarning(_page.log).noquote() << "what the records to delete still hold was not read:" << error_message(e);
        }
    }
    if (!confirm(this, texts.delete_title, question, {.informative = note}))
        return;
    try {
        QVariantList ids;
        QSet<qint64> gone;
        QHash<qint64, QString> asked;   // the names the question was about, by id
        for (const RowObject& row : ticked)
            if (const R* record = row.as<R>(); record && record->id) {
                ids.append(*record->id);
                gone.insert(*record->id);
                asked.insert(*record->id, record->name);
            }
        // Checked in the write: ids come again after a restore, and one made while the question
        // was open may have put another record under a ticked id.
        const auto as_seen = [&asked](const QVariantMap& now) {
            return now.value(QStringLiteral("name")).toString() == asked.value(now.value(QStringLiteral("id")).toLongLong());
        };
        SQLiteManager* store = excel_manager;
        const auto remove = _page.remove;
        _wait_for_store(texts.delete_title, texts.deleting, [&] { (store->*remove)(ids, as_seen); });
        _drop_stored<R>(ticked, gone);
        show_toast(this, texts.deleted.arg(ticked.size()));
        announce_change();
    } catch (const Refusal& refused) {
        qCInfo(_page.log).noquote() << "nothing deleted:" << refused.message();
        show_message(this, texts.delete_changed_title,
                     ticked.size() == 1 ? texts.delete_changed_one.arg(ticked.first().template as<R>()->name)
                                        : texts.delete_changed_many.arg(ticked.size()),
                     {.icon = QStringLiteral("warning")});
        _reload_after_failure();
    } catch (const std::exception& e) {
        show_error(texts.delete_failed, e);
    }
}
