// The purchasing page's history ("采购记录"): the page-wide reload, the searchable table of
// saved orders, the selection the file and money actions act on, and the settlement amount with
// the payments registered against it.
#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "records/record_util.h"
#include "text/search.h"
#include "text/text_util.h"
#include "ui/dialogs/entry/amount_dialog.h"
#include "ui/kit/confirm.h"
#include "ui/kit/page_keys.h"
#include "ui/lists/table_fit.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/toast.h"
#include "ui/widgets/fields/long_combo.h"
#include "ui/widgets/look/empty_hint.h"
#include "ui/widgets/look/status_note.h"
#include "ui/widgets/look/typed_widgets.h"

using namespace purchase_page;

namespace {

const QString DASH = QStringLiteral("—");

// A missing total is kept apart from a total of zero: an empty total_amount shows the "待录入" text,
// while a stored 0 is formatted as money like any other figure.
QString amount_cell(const PurchaseRow& r) { return r.total_amount ? _money(*r.total_amount) : QStringLiteral("待录入"); }

// Paid and owed mean something only once the supplier's amount is there.
Column::Fn settled_text(double PurchaseRow::*field)
{
    // The member pointer is captured by value, so one function serves both the paid and the owed
    // column. The field itself is not read while total_amount is empty.
    return by<PurchaseRow>([field](const PurchaseRow& r) { return r.total_amount ? _money(r.*field) : DASH; });
}

// Looked up at paint time, so the colours follow a theme change.
QVariant amount_color(const PurchaseRow& r)
{
    // An empty variant gives the cell no colour of its own; only an order still waiting for its
    // amount is marked.
    return r.total_amount ? QVariant() : QVariant(QColor(theme_color(QStringLiteral("warning"))));
}

QVariant status_color(const PurchaseRow& r)
{
    if (r.status == Purchase::STATUS_UNSETTLED)
        return QColor(theme_color(QStringLiteral("danger")));
    if (r.status == Purchase::STATUS_PENDING)
        return QColor(theme_color(QStringLiteral("warning")));
    return {};
}

QString supplier_or_dash(const PurchaseRow& r) { return r.supplier_name.isEmpty() ? DASH : r.supplier_name; }

// The text as the history search compares it, the bill history's rule: lower case, full-width
// forms (what an input method types) as ASCII.
QString history_folded(QString text) { return search_fold(std::move(text)); }

}  // namespace

namespace purchase_page {

QString _money(const QVariant& value) { return page_money(value); }

QList<Column> _history_columns()
{
    // The order counts: _build_history names the three money columns by position (3, 4 and 5) when
    // it fits their widths, so a column added or moved before them means changing that list too.
    return {
        Column{.header = QStringLiteral("日期"), .getter = by<PurchaseRow>(&PurchaseRow::purchase_date), .width = 100},
        Column{.header = QStringLiteral("单号"), .getter = by<PurchaseRow>(&PurchaseRow::number), .width = 140},
        Column{.header = QStringLiteral("供应商"),
               .getter = by<PurchaseRow>(&PurchaseRow::supplier_name),
               .resize = QHeaderView::Stretch},
        Column{.header = QStringLiteral("金额"),
               .getter = by<PurchaseRow>(amount_cell),
               .width = 100,
               .align = ALIGN_RIGHT,
               .foreground = by<PurchaseRow>(amount_color),
               .header_tooltip = QStringLiteral("供应商结算金额，可以随时补录")},
        Column{.header = QStringLiteral("已付"), .getter = settled_text(&PurchaseRow::paid), .width = 100, .align = ALIGN_RIGHT},
        Column{.header = QStringLiteral("欠付"), .getter = settled_text(&PurchaseRow::unpaid), .width = 100, .align = ALIGN_RIGHT},
        Column{.header = QStringLiteral("状态"),
               .getter = by<PurchaseRow>(&PurchaseRow::status),
               .width = 80,
               .align = ALIGN_CENTER,
               .foreground = by<PurchaseRow>(status_color)},
    };
}

}  // namespace purchase_page

// ---- building ------------------------------------------------------------------------------------

QGroupBox* PurchaseTab::_build_history(QWidget* parent)
{
    auto* group = new QGroupBox(QStringLiteral("采购记录"), parent);
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(8);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    search_input = new QLineEdit(group);
    search_input->setObjectName(QStringLiteral("search_input"));   // the window's Ctrl+F finds it by this name
    search_input->setPlaceholderText(QStringLiteral("搜索单号 / 供应商 / 备注"));
    // Connected before history_model and history_table exist. The search text must not be set
    // until both are made, because _filter_history ends by filling the model.
    connect(search_input, &QLineEdit::textChanged, this,
            [this] { guarded("PurchaseTab::_filter_history", [&] { _filter_history(); }); });
    bar->addWidget(search_input, 1);

    // One entry for each button in the bar: "where" is the name passed to guarded() for the click,
    // and "keep" is the member that receives the button's pointer, null when the page needs no
    // hold on it.
    struct HistoryButton {
        QString text;
        const char* type;
        QString icon;
        QString tip;
        const char* where;
        void (PurchaseTab::*slot)();
        QPushButton** keep;
    };
    const HistoryButton buttons[] = {
        {QStringLiteral("刷新"), "secondary", QStringLiteral("refresh"), QString(), "PurchaseTab::reload_history",
         &PurchaseTab::reload_history, nullptr},
        {QStringLiteral("复制文件"), "ghost", QStringLiteral("copy"),
         QStringLiteral("生成采购单 PDF 并放进剪贴板：到微信窗口右键粘贴，直接发文件给供货商\n选中多张时复制的是合并后的一个文件"),
         "PurchaseTab::copy_selected_file", &PurchaseTab::copy_selected_file, nullptr},
        {QStringLiteral("合并出单"), "ghost", QStringLiteral("files"),
         QStringLiteral("把选中的多张采购单合成一个 PDF 存进归档目录，对账、留存只用一个文件"), "PurchaseTab::merge_selected",
         &PurchaseTab::merge_selected, &merge_button},
        {QStringLiteral("录入金额"), "ghost", QStringLiteral("receipt"),
         QStringLiteral("供应商发来结账单/合同时，把结算金额录进这张单；之前留空的金额也可以在这里改"),
         "PurchaseTab::set_amount_selected", &PurchaseTab::set_amount_selected, &amount_button},
        {QStringLiteral("登记付款"), "ghost", QStringLiteral("wallet"), QStringLiteral("供应商来收钱了：选中采购单登记本次付款"),
         "PurchaseTab::settle_selected", &PurchaseTab::settle_selected, nullptr},
    };
    for (const HistoryButton& button : buttons) {
        QPushButton* b = typed_button(button.text, button.type, 0, 0, group);
        b->setIcon(make_icon(button.icon));
        if (!button.tip.isEmpty())
            b->setToolTip(button.tip);
        // Copied out of the entry because the click handler outlives this local array; capturing
        // the entry by reference would leave it dangling. The name is a string literal, which
        // lives as long as the program.
        const auto slot = button.slot;
        const char* where = button.where;
        connect(b, &QPushButton::clicked, this, [this, slot, where] { guarded(where, [&] { (this->*slot)(); }); });
        if (button.keep)
            *button.keep = b;
        bar->addWidget(b);
    }
    layout->addLayout(bar);

    // The model belongs to the page and the table to the group box: setModel does not take
    // ownership, so the model needs this parent to be freed.
    history_model = new CrudTableModel(_history_columns(), this);
    history_table = new CrudTableView(group);
    history_table->setModel(history_model);
    history_table->verticalHeader()->setVisible(false);
    history_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    history_table->verticalHeader()->setDefaultSectionSize(34);
    history_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    history_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    history_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    history_table->setWordWrap(false);
    connect(history_table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        guarded("PurchaseTab::_on_history_double_clicked",
                [&] { _on_history_double_clicked(index.row(), index.column()); });
    });
    keep_min_rows(history_table, HISTORY_MIN_ROWS);
    const QList<Column> columns = _history_columns();
    for (int i = 0; i < columns.size(); ++i) {
        history_table->horizontalHeader()->setSectionResizeMode(i, columns[i].resize);
        if (columns[i].width != 0 && columns[i].resize != QHeaderView::Stretch)
            history_table->setColumnWidth(i, columns[i].width);
    }
    // The largest amount an order takes is shown whole; the supplier column takes what is left.
    fit_columns_to_figure(history_table, {3, 4, 5}, _money(MAX_AMOUNT));
    layout->addWidget(history_table, 1);
    // The order of the tests decides the text. Reading comes before failure, so a retry shows that
    // it is running although _history_failure still holds the last message until the new read
    // lands.
    _history_hint = new EmptyHint(history_table, [this] {
        if (_all_history.isEmpty() && _history_reader.running())
            return QStringLiteral("正在读取采购记录…");
        // A history the store could not give says so, never that the shop has no order yet.
        if (_all_history.isEmpty() && !_history_failure.isEmpty())
            return QStringLiteral("采购记录没能读出来：%1（点「刷新」再读一次）").arg(_history_failure);
        // Once orders are loaded, an empty table can only be the search's doing, so this text
        // speaks of the keyword and not of missing orders.
        return _all_history.isEmpty() ? QStringLiteral("还没有采购单。录好明细点「保存采购单」，记录就出现在这里")
                                      : QStringLiteral("没有匹配的采购单，换个关键词或清空搜索试试");
    });
    return group;
}

// ---- loading -------------------------------------------------------------------------------------

void PurchaseTab::refresh_data()
{
    _read_once = true;
    // The lists the line dialog offers are read too (the store may have changed while the page
    // was away), once the entry's own read below has landed: the two would only slow each other.
    _lists_due = true;
    _refresh_auto_number();
    // _lists_due has to be set before this call, since _history_landed takes it. A landing with a
    // failure returns before taking it, so the flag stays up for the next read that succeeds.
    _read_history(true);
}

// Static, with the store handed in, because it is the job given to _history_reader and must not
// touch the page's widgets or lists. The two reads fail separately: without suppliers the orders
// are still returned, and the other way round, each failure travelling back as text in the result.
PurchaseTab::HistoryRead PurchaseTab::_read_history_rows(SQLiteManager* store, bool suppliers)
{
    HistoryRead read;
    // read.suppliers stays unset both when suppliers were not asked for and when reading them
    // failed; in either case _history_landed leaves the supplier box as it is.
    if (suppliers) {
        try {
            read.suppliers = store->load_suppliers();
        } catch (const std::exception& e) {
            qCWarning(lcPurchaseTab).noquote() << "base data not read:" << error_message(e);
            read.suppliers_error = PurchaseService::failure_text(e);
        }
    }
    try {
        const QList<PurchaseRow> rows = store->list_purchase_rows();
        read.rows.reserve(rows.size());
        read.keys.reserve(rows.size());
        read.key_hashes.reserve(size_t(rows.size()));
        // rows, texts, keys and key_hashes run in parallel: entry i of each describes the same
        // order, and _filter_history relies on it. Each pass must therefore append to all four.
        for (const PurchaseRow& r : rows) {
            // The line breaks keep a keyword from matching across two fields. Number "A1" and
            // supplier "2B" joined directly would hold "12", which neither of them contains.
            read.texts.append(
                history_folded(r.number + QLatin1Char('\n') + r.supplier_name + QLatin1Char('\n') + r.remark).toStdString());
            // Made here once: folding 15,000 numbers at every keystroke held the window.
            read.keys.append(document_number_key(r.number));
            // Must be the same qHash call, without a seed, as the one _filter_history makes for
            // the typed number; otherwise equal keys would not meet.
            read.key_hashes.push_back(qHash(read.keys.last()));
            read.rows.append(std::make_shared<PurchaseRow>(r));
        }
    } catch (const std::exception& e) {
        qCWarning(lcPurchaseTab).noquote() << "history not read:" << error_message(e);
        // The exception may come halfway through a pass, leaving the lists at different lengths.
        // All four are emptied together so that no index points at the wrong order.
        read.rows.clear();
        read.texts.clear();
        read.keys.clear();
        read.key_hashes.clear();
        read.history_error = PurchaseService::failure_text(e);
    }
    return read;
}

void PurchaseTab::_read_history(bool suppliers, bool keep_selection)
{
    // Requests that fall together keep the selection only if all of them want it. After a reload
    // that drops it, a later request with keep_selection true finds _keep_selection false while
    // the read is running, and it stays false. With no read running, the request's own wish counts
    // alone.
    _keep_selection = keep_selection && (_keep_selection || !_history_reader.running());
    if (_history_reader.running()) {
        // The store may change after the read in flight began: read again once it lands.
        _history_queued = true;
        // However many requests arrive during one read, a single further read follows. It includes
        // the suppliers if at least one of the requests asked for them.
        _queued_suppliers = _queued_suppliers || suppliers;
        return;
    }
    // A local copy of the pointer, so that the job captures only what it needs and not the page.
    SQLiteManager* store = manager;
    _history_reader.start([store, suppliers] { return _read_history_rows(store, suppliers); },
                          [this](HistoryRead read) {
                              guarded("PurchaseTab::_history_landed", [&] { _history_landed(std::move(read)); });
                          });
    if (_history_hint)
        _history_hint->refresh();   // an empty history says it is being read
}

void PurchaseTab::_history_landed(HistoryRead&& read)
{
    // Taken first, because the _read_history call just below writes _keep_selection again. Passing
    // it on also carries a dropped selection over to the queued read.
    const bool keep = _keep_selection;
    if (std::exchange(_history_queued, false))
        _read_history(std::exchange(_queued_suppliers, false), keep);
    if (read.suppliers)
        _show_suppliers(*read.suppliers);
    // Set before the table is filled, so the text of an empty table can name this read's failure.
    // A failed read brings no rows, so the orders listed before disappear as well; a successful
    // one clears the message.
    _history_failure = read.history_error;
    // The old rows are held here while _filter_history replaces what the table shows; otherwise
    // the last references could go on this thread, in the middle of the refill.
    QList<std::shared_ptr<PurchaseRow>> shown = std::exchange(_all_history, std::move(read.rows));
    _history_texts = std::move(read.texts);
    _history_keys = std::move(read.keys);
    _history_key_hashes = std::move(read.key_hashes);
    _filter_history(keep);
    // The orders shown before go on a worker once the table has let go of them: freeing 15,000
    // of them takes a while.
    release_on_worker(std::move(shown));
    if (!read.history_error.isEmpty())
        _flash(QStringLiteral("读取采购记录失败：") + read.history_error);
    // When both reads failed, the box gives the suppliers' message; the history's failure has
    // already been flashed above. A hidden page opens no box.
    const QString failure = read.suppliers_error.isEmpty() ? read.history_error : read.suppliers_error;
    if (!failure.isEmpty()) {
        // One box for the entry's reads, with a retry of them all.
        if (isVisible() && offer_retry_read(this, PAGE_TITLES.value(PageKey::PURCHASE), failure))
            refresh_data();
        return;
    }
    if (std::exchange(_lists_due, false))
        _read_item_lists(true);
}

void PurchaseTab::_show_suppliers(const QList<Supplier>& suppliers)
{
    // Noted before the refill replaces the entries. An invalid value stands for the first entry,
    // no supplier, which leads to index 0 below and no warning. A valid id that is no longer
    // listed gives -1: index 0 is shown and the toast names the supplier that was lost.
    const QVariant chosen = supplier_combo->currentData();
    QList<std::pair<QString, QVariant>> entries{{QStringLiteral("（未指定供应商）"), QVariant()}};
    entries.reserve(suppliers.size() + 1);
    for (const Supplier& s : suppliers)
        entries.append({s.name, s.id ? QVariant(*s.id) : QVariant()});
    const QString chosen_name = supplier_combo->currentText();
    fill_long_combo(supplier_combo, entries);
    // Putting the choice back is not a choice by the user, so the box's own signals are held for
    // the rest of this method.
    const QSignalBlocker block(supplier_combo);
    const int at = chosen.isValid() ? supplier_combo->findData(chosen) : 0;
    supplier_combo->setCurrentIndex(std::max(at, 0));
    // The supplier chosen for the order being entered is gone from the store (deleted on its
    // page, by another program, or not in a restored database): the order would be saved under
    // no supplier without a word.
    if (at < 0)
        show_toast(this,
                   QStringLiteral("供应商「%1」已不在（可能已被删除），这张采购单改成了未指定供应商，请重新选择").arg(chosen_name),
                   QStringLiteral("warning"), 6000);
}

void PurchaseTab::reload_history()
{
    // The orders chosen are let go of at once: the list is about to be replaced.
    history_table->clearSelection();
    // Clearing the selection leaves the current index where it was, and _selected_record goes by
    // the current index. Without this line the amount and payment actions would still have an
    // order to act on.
    history_table->setCurrentIndex(QModelIndex());
    _read_history(false, false);
}

// Has to be called before _selected_record or _selected_records: a read that lands replaces the
// listed rows, and records fetched earlier would show the order as it was before.
void PurchaseTab::_settle_history()
{
    // An action on the orders chosen acts on them as stored: a read the last action started is
    // waited for (the orders stay chosen across it).
    _history_reader.settle_answering(QStringLiteral("采购管理"), QStringLiteral("正在读取采购记录…"));
}

void PurchaseTab::_filter_history(bool keep_selection)
{
    // The search field may not have been built yet; the filter then behaves as if nothing were
    // typed and lists every order.
    const QString typed = search_input ? strip_ws(search_input->text()) : QString();
    const QString keyword = history_folded(typed);
    if (keyword.isEmpty()) {
        history = _all_history;
    } else {
        // The order whose number is the keyword, as the store compares numbers (typed without
        // its leading zeros, full-width, in another case), comes first, also where its text does
        // not hold the keyword: an action on the first row acts on the order that was typed.
        const QString key = document_number_key(typed);
        history.clear();
        std::vector<size_t> numbered;   // ascending
        // An order without a number may have an empty key as well, so an empty key from the
        // keyword must not be compared, or such orders would be put first.
        if (!key.isEmpty()) {
            // The hashes are compared first because that is cheap over a long list; the key itself
            // is compared only on a hit, which rules out two different numbers sharing a hash.
            const size_t hash = qHash(key);
            for (size_t i = 0; i < _history_key_hashes.size(); ++i)
                if (_history_key_hashes[i] == hash && _history_keys.at(qsizetype(i)) == key)
                    numbered.push_back(i);
        }
        for (size_t i : numbered)
            history.append(_all_history.at(qsizetype(i)));
        // Orders already placed by number are skipped, so none is listed twice. Suppose "7" is
        // typed, order 0 is "A7" and order 1 is "0007": numbered holds 1, the search finds 0 and
        // 1, and the list becomes 1, 0. The binary search needs numbered to be ascending, as the
        // loop above builds it.
        _history_texts.for_each_holding(keyword.toStdString(), 0, _history_texts.size(), [&](size_t i) {
            if (!std::binary_search(numbered.begin(), numbered.end(), i))
                history.append(_all_history.at(qsizetype(i)));
        });
    }
    _fill_history(keep_selection);
}

void PurchaseTab::_fill_history(bool keep_selection)
{
    // The choice must be read before set_items, while the table still shows the old rows. It is
    // remembered by id, since a reload brings new row objects and a filter moves them to other
    // positions.
    QSet<qint64> chosen;
    std::optional<qint64> current;
    if (keep_selection) {
        for (const auto& r : _selected_records())
            chosen.insert(r->id);
        if (const auto r = _selected_record())
            current = r->id;
    }
    history_model->set_items(rows_of(history));
    // With no row selected, the current index is not put back either.
    if (chosen.isEmpty())
        return;
    // Collected into one selection and applied once at the end, so the table reports one change
    // and not one for each row. A chosen order that the filter now hides simply drops out.
    QItemSelection again;
    for (int row = 0; row < history.size(); ++row) {
        const qint64 id = history.at(row)->id;
        // NoUpdate moves the current index without altering the selection, which is rebuilt
        // separately below.
        if (current && id == *current)
            history_table->selectionModel()->setCurrentIndex(history_model->index(row, 0), QItemSelectionModel::NoUpdate);
        if (chosen.contains(id))
            again.select(history_model->index(row, 0), history_model->index(row, history_model->columnCount() - 1));
    }
    history_table->selectionModel()->select(again, QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

std::shared_ptr<PurchaseRow> PurchaseTab::_selected_record() const
{
    // This goes by the current row, not the selection: with several orders selected, the amount
    // and payment actions concern the one that was last made current.
    const int row = history_table->currentIndex().row();
    if (row < 0)
        return nullptr;
    return history_model->item_at(row).shared<PurchaseRow>();
}

QList<std::shared_ptr<PurchaseRow>> PurchaseTab::_selected_records() const
{
    QSet<int> rows;
    for (const QModelIndex& index : history_table->selectionModel()->selectedRows())
        rows.insert(index.row());
    // The selection model gives no promise about order, and neither does the set. Sorting by row
    // makes the orders of a merged PDF follow the table from top to bottom, whatever order they
    // were clicked in.
    QList<int> sorted(rows.begin(), rows.end());
    std::sort(sorted.begin(), sorted.end());
    QList<std::shared_ptr<PurchaseRow>> out;
    for (int row : sorted)
        if (auto r = history_model->item_at(row).shared<PurchaseRow>())
            out.append(r);
    return out;
}

void PurchaseTab::_on_history_double_clicked(int row, int)
{
    if (history_reading()) {
        // The row clicked is found again among the orders as stored.
        const std::shared_ptr<PurchaseRow> clicked = history_model->item_at(row).shared<PurchaseRow>();
        _settle_history();
        // Stays -1 if the order was deleted or no longer passes the filter; the empty record found
        // for it below then ends the double click without acting on a neighbouring row.
        row = -1;
        for (int r = 0; clicked && r < history.size(); ++r)
            if (history.at(r)->id == clicked->id)
                row = r;
    }
    const std::shared_ptr<PurchaseRow> record = history_model->item_at(row).shared<PurchaseRow>();
    if (!record)
        return;
    // The two actions take no record but look it up through _selected_record, so the row has to be
    // made current before either is called.
    history_table->selectRow(row);
    if (!record->total_amount)
        set_amount_selected();
    else
        settle_selected();
}

// ---- settlement ----------------------------------------------------------------------------------

std::optional<double> PurchaseTab::_ask_amount(const QString& title, const QString& label, double value,
                                               std::optional<double> most,
                                               const std::function<bool(QWidget* box, double)>& store)
{
    // Both the settlement amount and the payment are asked for here. The store callback gets the
    // box, as parent for its waits and messages, and answers whether the entry is finished; "most"
    // is the upper limit, absent for a settlement amount.
    return AmountDialog::ask(this, title, label, value, most, amount_limit::PAYMENT_HINT, store);
}

void PurchaseTab::set_amount_selected()
{
    _settle_history();
    const std::shared_ptr<PurchaseRow> record = _selected_record();
    if (!record) {
        _flash(QStringLiteral("先在采购记录里选中一张单"));
        return;
    }
    // A copy: the reload after a failure replaces the listed records.
    const PurchaseRow r = *record;
    QStringList lines{r.number, QStringLiteral("供应商：") + supplier_or_dash(r)};
    double initial = 0;
    if (!r.total_amount) {
        lines << QString() << QStringLiteral("按对方结账单/合同上的金额填：");
    } else {
        initial = *r.total_amount;
        lines << QStringLiteral("当前结算金额 ") + _money(*r.total_amount) + QStringLiteral("，已付 ") + _money(r.paid)
              << QString() << QStringLiteral("新的结算金额：");
    }
    const std::optional<double> value = _ask_amount(
        QStringLiteral("结算金额"), lines.join(QLatin1Char('\n')), initial, std::nullopt, [&](QWidget* box, double amount) {
            // Zero or less ends the entry without touching the store; the check after the box then
            // returns before any message claims that an amount was recorded.
            if (amount <= 0)
                return true;   // nothing to enter
            try {
                bool stored = false;
                work_apart::wait_briefly(box, QStringLiteral("结算金额"), QStringLiteral("正在保存结算金额…"),
                                         [&] { stored = service->set_amount(r, amount); });
                if (stored)
                    return true;
                show_message(box, QStringLiteral("录入失败"), QStringLiteral("这张单可能已被删除，结算金额没有记下。"),
                             {.icon = QStringLiteral("warning")});
            } catch (const Refusal& refused) {
                // A refusal brings its own title and message and is logged as information only.
                // Other exceptions are logged as warnings and shown under a general title.
                qCInfo(lcPurchaseTab).noquote() << "amount refused:" << refused.message();
                show_message(box, refused.title(), refused.message(), {.icon = QStringLiteral("warning")});
            } catch (const std::exception& e) {
                qCWarning(lcPurchaseTab).noquote() << "amount not stored:" << error_message(e);
                show_message(box, QStringLiteral("保存失败"), QStringLiteral("保存失败：") + PurchaseService::failure_text(e),
                             {.icon = QStringLiteral("critical")});
            }
            // Reached after each outcome but success: the order is gone, refused or not stored.
            // The list may be out of date, so it is read again, while r stays the copy this box
            // was opened with, also for another try.
            _reread_history();
            return false;
        });
    if (!value || *value <= 0)
        return;
    _flash(r.number + QStringLiteral(" 结算金额已记为 ") + _money(round2(*value)) + QStringLiteral("，可点「登记付款」记已付"));
    _reread_history();
}

void PurchaseTab::settle_selected()
{
    _settle_history();
    const std::shared_ptr<PurchaseRow> record = _selected_record();
    if (!record) {
        _flash(QStringLiteral("先在采购记录里选中一张单"));
        return;
    }
    // A copy: the reload below replaces the listed records.
    const PurchaseRow r = *record;
    // Without a settlement amount the owed figure means nothing, so the click leads to entering
    // the amount first. No payment is registered on this path; it takes another click.
    if (!r.total_amount) {
        _flash(r.number + QStringLiteral(" 还没录结算金额，先录金额再登记付款"));
        set_amount_selected();
        return;
    }
    // Rounded before the test so that a remainder of floating-point arithmetic does not count as
    // debt: 0.004 becomes 0 and the order is reported as paid off.
    const double owed = round2(r.unpaid);
    if (owed <= 0) {
        _flash(r.number + QStringLiteral(" 已付清"));
        return;
    }
    const QString label = QStringList{r.number, QStringLiteral("供应商：") + supplier_or_dash(r),
                                      QStringLiteral("还欠 ") + _money(owed), QString(), QStringLiteral("本次付款：")}
                              .join(QLatin1Char('\n'));
    // owed is passed twice, as the proposed amount and as the upper limit. With 300 owed, the box
    // starts at 300 and a smaller figure registers a part payment.
    const std::optional<double> payment = _ask_amount(QStringLiteral("登记付款"), label, owed, owed, [&](QWidget* box, double now) {
        if (now <= 0)
            return true;   // nothing to register
        try {
            bool stored = false;
            work_apart::wait_briefly(box, QStringLiteral("登记付款"), QStringLiteral("正在登记付款…"),
                                     [&] { stored = service->settle(r, now); });
            if (stored)
                return true;
            show_message(box, QStringLiteral("登记失败"), QStringLiteral("这张单可能已被删除，这次付款没有登记。"),
                         {.icon = QStringLiteral("warning")});
        } catch (const std::exception& e) {
            // Only the log level depends on the kind of exception: a UserError is an expected
            // refusal, anything else a fault worth a warning. The user gets the same box for both.
            if (dynamic_cast<const UserError*>(&e))
                qCInfo(lcPurchaseTab).noquote() << "payment refused:" << error_message(e);
            else
                qCWarning(lcPurchaseTab).noquote() << "payment not stored:" << error_message(e);
            show_message(box, QStringLiteral("登记失败"), PurchaseService::failure_text(e), {.icon = QStringLiteral("warning")});
        }
        // The list behind the box shows what is stored now.
        _reread_history();
        return false;
    });
    if (!payment || *payment <= 0)
        return;
    // The message is worked out from the copy and the payment, without waiting for the list to be
    // read again. With 300 owed and 100 paid now, it reports 200 still owed; at zero or less it
    // says the order is paid off.
    const Purchase::Settlement settled = PurchaseService::after_payment(r, *payment);
    if (settled.unpaid <= 0)
        _flash(r.number + QStringLiteral(" 已付清"));
    else
        _flash(r.number + QStringLiteral(" 本次付款 ") + _money(round2(*payment)) + QStringLiteral("，还欠 ")
               + _money(settled.unpaid));
    _reread_history();
}
