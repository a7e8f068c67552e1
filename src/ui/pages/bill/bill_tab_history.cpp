// The save road of the sales bill page and its history: saving with the three actions, putting
// hand-typed lines into the catalogue, the history list, settling, PDFs and the history actions.
#include <QComboBox>
#include <QDesktopServices>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QtConcurrent/QtConcurrentRun>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QLocale>
#include <QLoggingCategory>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSet>
#include <QTableWidget>
#include <QTimer>
#include <QUrl>

#include <set>
#include <vector>

#include "base/clock.h"
#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "pdf/steps/pdf_merge.h"
#include "platform/platform.h"
#include "platform/reveal.h"
#include "records/purchase.h"
#include "services/bills/bill_search.h"
#include "services/bills/bill_service.h"
#include "services/bills/output_folder.h"
#include "text/text_util.h"
#include "ui/dialogs/entry/bill_settle_dialog.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/confirm.h"
#include "ui/kit/page_keys.h"
#include "ui/kit/pdf_batch.h"
#include "ui/kit/pdf_print.h"
#include "ui/kit/seller_check.h"
#include "ui/kit/wait_cursor.h"
#include "ui/pages/bill/bill_tab.h"
#include "ui/widgets/look/empty_hint.h"

Q_DECLARE_LOGGING_CATEGORY(lcBillTab)

using namespace bill_page;

namespace bill_page {

std::pair<QString, int> saved_note(const Bill& bill, const QString& typed_number)
{
    if (bill.number_adjusted)
        return {store_write::renumbered_note(typed_number, bill.number) + QStringLiteral("  ¥") + grouped_money(bill.total_amount),
                store_write::RENUMBERED_NOTE_MS};
    QString text = QStringLiteral("已保存 %1  ¥%2").arg(bill.number, grouped_money(bill.total_amount));
    if (bill.unpaid > 0)
        text += QStringLiteral("  未结清 ¥") + grouped_money(bill.unpaid);
    return {text, 3200};
}

}  // namespace bill_page

namespace {

QString grouped_count(qint64 n) { return QLocale(QLocale::English).toString(n); }

// Whether the stored bill is still the one a history row showed. The id and number alone do not
// tell: a restore made by another program can bring back the same id and number with another
// customer and amount, and a payment made elsewhere changes what was received.
bool as_shown(const Bill& shown, const Bill& stored)
{
    return stored.number == shown.number && stored.customer_name == shown.customer_name
           && stored.bill_date == shown.bill_date && round2(stored.total_amount) == round2(shown.total_amount)
           && round2(stored.received) == round2(shown.received);
}

}  // namespace

// ---- the history model ---------------------------------------------------------------------

QVariant BillHistoryModel::data(const QModelIndex& index, int role) const
{
    if (index.isValid() && fill && role != OBJECT_ROLE)
        fill(index.row());
    return CrudTableModel::data(index, role);
}

// ---- saving ----------------------------------------------------------------------------------

void BillTab::save_bill(const QString& action)
{
    finish_build();
    // The print of a saved bill lets the window answer while the job is sent, with the bill
    // still in the editor: it is not saved a second time meanwhile.
    if (_saving) {
        _flash(QStringLiteral("正在保存上一张单据，请稍候"));
        return;
    }
    _saving = true;
    const auto saved = qScopeGuard([this] { _saving = false; });
    _settle_catalogue();
    Bill bill = _build_bill();
    if (bill.items.isEmpty()) {
        _flash(QStringLiteral("单据里还没有商品"));
        return;
    }
    if (bill.customer_name.isEmpty()) {
        _flash(QStringLiteral("请填写客户名称"));
        customer_input->setFocus();
        return;
    }
    // A PDF to print or open is a bill that leaves the shop: never under the sample company
    // without a question (nothing is saved then, the bill stays in the editor).
    if (action != QLatin1String("none") && !_seller_confirmed())
        return;
    const QString typed_number = bill.number;
    try {
        // On a worker: a database another program holds makes the save wait its busy time,
        // behind a box, with the window answering.
        BillService* bills = service.get();
        work_apart::wait_briefly(this, QStringLiteral("保存单据"), QStringLiteral("正在保存单据…"), [&] { bills->save(bill); });
    } catch (const UserError& e) {
        _flash(user_error_text(e));
        return;
    } catch (const std::exception& e) {
        qCWarning(lcBillTab, "单据保存失败: %s", qUtf8Printable(error_message(e)));
        show_message(this, QStringLiteral("保存失败"), QStringLiteral("单据没能保存：\n") + BillService::failure_text(e),
                     {.icon = QStringLiteral("critical")});
        return;
    }
    _index_put(bill);
    auto [note, duration] = saved_note(bill, typed_number);
    bool not_printed = false;
    if (action != QLatin1String("none")) {
        QString pdf;
        try {
            pdf = service->export_pdf(bill);
        } catch (const std::exception& e) {
            qCWarning(lcBillTab, "单据 PDF 生成失败: %s", qUtf8Printable(error_message(e)));
            show_message(this, QStringLiteral("单据已保存"),
                         QStringLiteral("单据已保存，但生成 PDF 失败：\n") + BillService::failure_text(e),
                         {.icon = QStringLiteral("warning")});
            _flash_failure(QStringLiteral("已保存 %1（PDF 生成失败）").arg(bill.number));
            _after_save(bill);
            return;
        }
        if (action == QLatin1String("print")) {
            const Result sent = pdf_print::print_pdf(pdf, this, QStringLiteral("打印 ") + bill.number);
            not_printed = !sent.ok && sent.message != pdf_print::CANCELLED;
            // A bill not printed says so first: the shop must not walk off without its paper.
            if (not_printed) {
                QString why = sent.message;
                if (why.startsWith(QStringLiteral("打印失败：")))
                    why.remove(0, 5);
                note = QStringLiteral("未打印：%1。%2").arg(why, note);
            }
            else if (!sent.ok)
                note += QStringLiteral("（") + sent.message + QStringLiteral("）");
        } else {
            pdf_print::open_pdf_or_tell(pdf, this);
        }
    }
    const QList<ContractItem> typed = _temporary_items(bill);
    // Saved but not printed: the note stays until the next one, so it is not missed.
    if (not_printed)
        _flash_failure(note);
    else if (bill.number_adjusted)
        status_label->flash_whole(note, duration);   // the number the printed bill carries, whole
    else
        _flash(note, duration);
    _after_save(bill);
    if (!typed.isEmpty())
        _offer_add_to_catalog(typed);
}

void BillTab::_after_save(const std::optional<Bill>& bill)
{
    if (bill)
        _insert_history_row(*bill);
    reset_bill();
}

// ---- hand-typed lines into the catalogue ------------------------------------------------------

QList<ContractItem> BillTab::_temporary_items(const Bill& bill)
{
    _settle_catalogue();
    if (_products.isEmpty())
        read_products_now();
    QSet<QString> known;   // the bill's own names already listed
    QList<ContractItem> out;
    for (const ContractItem& line : bill.items) {
        const QString key = normalize_product_key(line.name);
        if (key.isEmpty() || _product_keys.contains(key) || known.contains(key))
            continue;
        known.insert(key);
        out.append(line);
    }
    return out;
}

void BillTab::_offer_add_to_catalog(const QList<ContractItem>& lines)
{
    QStringList rows;
    for (qsizetype i = 0; i < std::min<qsizetype>(lines.size(), 10); ++i) {
        const ContractItem& line = lines[i];
        QString row = QStringLiteral("· ") + line.name;
        if (!line.model.isEmpty())
            row += QStringLiteral("（") + line.model + QStringLiteral("）");
        rows << row;
    }
    QString list = rows.join(QLatin1Char('\n'));
    if (lines.size() > 10)
        list += QStringLiteral("\n… 还有 %1 项").arg(lines.size() - 10);
    const QString text = QStringLiteral("这张单里有 %1 项商品在商品档案里找不到：\n\n").arg(lines.size()) + list;
    if (!confirm(this, QStringLiteral("有商品不在档案里"), text,
                 {.informative = QStringLiteral("加入后开单可以直接选，不用再手打。"),
                  .ok_text = QStringLiteral("加入档案"),
                  .cancel_text = QStringLiteral("先不了"),
                  .icon = QStringLiteral("question")}))
        return;
    const CatalogAdd done = _add_to_catalog(lines);
    const QString tip = QStringLiteral("建议到「商品管理」补充商家编码、成本和库存，后续算毛利和库存盘点会更准。");
    QString failed_list;
    for (const QString& name : done.failed)
        failed_list += QStringLiteral("\n· ") + name;
    if (done.added > 0) {
        QString text = QStringLiteral("已加入 %1 个商品").arg(done.added);
        if (done.skipped > 0)
            text += QStringLiteral("，%1 个因名称或编码重复已跳过").arg(done.skipped);
        if (!done.failed.isEmpty())
            text += QStringLiteral("\n\n以下 %1 个没能加入：").arg(done.failed.size()) + failed_list;
        show_message(this, QStringLiteral("已加入商品档案"), text,
                     {.informative = tip,
                      .icon = done.failed.isEmpty() ? QStringLiteral("information") : QStringLiteral("warning")});
    } else if (!done.failed.isEmpty()) {
        QString text = QStringLiteral("以下 %1 个商品没能加入商品档案：").arg(done.failed.size()) + failed_list;
        if (done.skipped > 0)
            text += QStringLiteral("\n\n另有 %1 个因名称或编码重复已跳过。").arg(done.skipped);
        show_message(this, QStringLiteral("加入失败"), text, {.icon = QStringLiteral("critical")});
    } else if (done.skipped > 0) {
        show_message(this, QStringLiteral("没有新增"), QStringLiteral("%1 个商品因名称或编码重复，已跳过。").arg(done.skipped));
    }
}

BillTab::CatalogAdd BillTab::_add_to_catalog(const QList<ContractItem>& lines)
{
    _settle_catalogue();
    // The catalogue's keys are the page's lookups; the lines' own keys are added beside them, so
    // a later line repeating an earlier accepted one is skipped as well.
    QSet<QString> names;
    QSet<QString> codes;
    CatalogAdd done;
    QList<Product> to_write;
    for (const ContractItem& line : lines) {
        const QString key = normalize_product_key(line.name);
        const QString code = strip_ws(line.model);
        const QString code_key = code.toLower();
        if (_product_keys.contains(key) || names.contains(key) ||
            (!code.isEmpty() && (_product_codes.contains(code_key) || codes.contains(code_key)))) {
            ++done.skipped;
            continue;
        }
        to_write.append(Product({.name = strip_ws(line.name), .model = code, .unit = line.unit, .price = line.price}));
        names.insert(key);
        if (!code.isEmpty())
            codes.insert(code_key);
    }
    if (to_write.isEmpty())
        return done;
    // Each product is its own transaction and every one is tried: one refusal (a code taken by
    // another page meanwhile) keeps neither the lines after it out nor what was written before.
    SQLiteManager* store = db;
    QStringList refused;   // the log's lines, written here
    work_apart::wait_briefly(this, QStringLiteral("加入商品档案"), QStringLiteral("正在加入商品档案…"), [&] {
        for (Product& p : to_write) {
            try {
                store->insert_product(p);
                ++done.added;
            } catch (const std::exception& e) {
                refused << QStringLiteral("%1: %2").arg(p.name, error_message(e));
                done.failed << (p.model.isEmpty() ? p.name : p.name + QStringLiteral("（") + p.model + QStringLiteral("）"));
            }
        }
    });
    for (const QString& why : std::as_const(refused))
        qCWarning(lcBillTab, "加入商品档案失败: %s", qUtf8Printable(why));
    if (done.added > 0) {
        read_products_now();
        emit single_change_made();
    }
    return done;
}

// ---- the history list ------------------------------------------------------------------------

bool BillTab::_search_index_ready() const { return _search_index && _search_index->ready(); }

void BillTab::_rebuild_search_index()
{
    _index_puts.clear();
    _index_removes.clear();
    if (_index_building) {
        // The running read may predate what is asked for now (a restore, another writer):
        // cancel it and read once more after it; many quick requests still make one more read.
        if (_index_cancel)
            _index_cancel->store(true);
        _index_queued = true;
        return;
    }
    _start_index_read();
}

void BillTab::_start_index_read()
{
    using Texts = std::optional<BillSearchIndex::Texts>;
    _index_building = true;
    _index_queued = false;
    ++_index_reads_started;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    _index_cancel = cancel;
    auto failed = std::make_shared<std::atomic_bool>(false);
    const QString file = db->db_file;
    auto* watcher = new QFutureWatcher<Texts>(this);
    _index_watcher = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, failed] {
        watcher->deleteLater();
        guarded("BillTab::_rebuild_search_index", [&] {
            if (_index_watcher == watcher)
                _index_watcher = nullptr;
            _index_building = false;
            if (_index_queued) {
                _start_index_read();
                return;
            }
            // Taken, not copied: the laid-out texts of a large shop are tens of megabytes.
            Texts texts = watcher->future().takeResult();
            if (!texts) {
                // Failed (logged by the worker): read again after a pause that grows with each
                // failure in a row; meanwhile the list says so. A cancelled read is not.
                if (failed->load())
                    _retry_index_read();
                return;
            }
            _index_failures = 0;
            _search_index->reset(std::move(*texts));
            ++_index_reads_applied;
            for (const Bill& b : std::as_const(_index_puts))
                _search_index->put(b);
            for (qint64 id : std::as_const(_index_removes))
                _search_index->remove(id);
            _index_puts.clear();
            _index_removes.clear();
            if (!strip_ws(search_input->text()).isEmpty())
                reload_history();
        });
    });
    watcher->setFuture(QtConcurrent::run([file, cancel, failed]() -> Texts {
        try {
            std::optional<std::vector<BillSearchIndex::Entry>> entries = BillSearchIndex::read_all(file, *cancel);
            if (!entries)
                return std::nullopt;
            return BillSearchIndex::prepare(std::move(*entries));
        } catch (const std::exception& e) {
            qCWarning(lcBillTab, "历史搜索索引读取失败: %s", qUtf8Printable(error_message(e)));
            failed->store(true);
            return std::nullopt;
        }
    }));
}

void BillTab::_retry_index_read()
{
    ++_index_failures;
    const int pause = int(std::min<qint64>(qint64(INDEX_RETRY_FIRST_MS) << std::min(_index_failures - 1, 16),
                                           INDEX_RETRY_MAX_MS));
    // A keyword typed meanwhile says the bills are being read again, not that none matched.
    if (!strip_ws(search_input->text()).isEmpty())
        reload_history();
    QTimer::singleShot(pause, this, [this] {
        guarded("BillTab::_retry_index_read", [&] {
            if (!_index_building && !_search_index_ready())
                _start_index_read();
        });
    });
}

void BillTab::stop_search_index()
{
    _index_queued = false;
    _index_failures = 0;
    if (_index_cancel)
        _index_cancel->store(true);
    if (_index_watcher) {
        _index_watcher->disconnect(this);
        _index_watcher->waitForFinished();
        _index_watcher->deleteLater();
        _index_watcher = nullptr;
    }
    _index_building = false;
}

void BillTab::_forget_read_lately()
{
    if (!_read_lately.isEmpty())
        release_on_worker(std::exchange(_read_lately, {}));
}

void BillTab::_index_put(const Bill& bill)
{
    _forget_read_lately();
    _search_again = _search_again || _history_read.running();   // what it found may leave this bill out
    if (_index_building)
        _index_puts.append(bill);
    if (_search_index->ready())
        _search_index->put(bill);
}

void BillTab::_index_remove(qint64 id)
{
    _forget_read_lately();
    _search_again = _search_again || _history_read.running();
    if (_index_building)
        _index_removes.append(id);
    if (_search_index->ready())
        _search_index->remove(id);
}

std::pair<QString, QString> BillTab::_history_range() const
{
    const QString range = range_combo->currentText();
    if (range == QStringLiteral("今天"))
        return {BillService::today(), BillService::today()};
    if (range == QStringLiteral("本月"))
        return BillService::month_range();
    return {QString(), QString()};
}

QString BillTab::_history_key() const
{
    return strip_ws(search_input->text()) + QChar(0x1f) + range_combo->currentText() + QChar(0x1f) +
           QString::number(_page_size());
}

void BillTab::reload_history(bool summary, bool wait)
{
    finish_build();
    // The reads below wait for the store on a worker, and timers run meanwhile: a reload asked
    // then comes after this one.
    if (_history_reading) {
        _history_again = true;
        _history_again_summary = _history_again_summary || summary;
        return;
    }
    // The search texts being read anew (a refresh, a restore) for the very words and range on
    // screen: the bills listed stay until the texts are there, and the list is made again then;
    // emptied now, it would say that nothing matches while the bills are still there.
    if (!_search_index_ready() && _index_building && !strip_ws(search_input->text()).isEmpty() &&
        _history_key() == _listed_key) {
        _history_waits_for_texts = true;
        return;
    }
    // A search's read still on its way is overtaken by this list: it is waited for (a free
    // store answers it within a moment) and its rows let go of.
    if (_history_read.running()) {
        const QScopedValueRollback reading(_history_reading, true);
        work_apart::wait_until(this, QStringLiteral("历史单据"), QStringLiteral("正在读取历史单据…"),
                               [this] { return _history_read.ready(); });
        _history_read.drop();
        _search_again = false;
    }
    HistoryFound found;
    found.summary = summary;
    found.key = _history_key();
    const auto [start, end] = _history_range();
    const QString keyword = strip_ws(search_input->text());
    const int limit = _page_size();
    const bool ready = _search_index_ready();
    const bool some_range = range_combo->currentText() != QStringLiteral("全部");
    if (ready)
        _find_in_memory(found);
    // A keyword before the texts are read lists nothing for now: the list is made again when
    // they arrive (after a failed read it stays empty until the next refresh).
    const bool listed = !ready && keyword.isEmpty();
    // Found in memory with no bill to show and no summary asked for: nothing to read.
    if (ready && found.ids.isEmpty() && !summary) {
        _show_history(std::move(found));
        return;
    }
    SQLiteManager* store = db;
    const BillService* bills = service.get();
    // What the store gives for the list (on any thread).
    const auto read = [store, bills, listed, start, end, limit, some_range, summary](HistoryFound& found) {
        if (listed) {
            found.ids = BillSearchIndex::recent_ids(*store, start, end, limit + 1);
            found.total = found.ids.size();
            if (found.ids.size() > limit) {
                found.ids.resize(limit);
                found.total = bills->count_bills(start, end, QString());
            }
        }
        found.shown_first = BillSearchIndex::load_by_ids(*store, found.ids.mid(0, HISTORY_CHUNK));   // the rows a fresh list shows first
        if (listed && found.ids.isEmpty() && some_range)
            found.elsewhere = !BillSearchIndex::recent_ids(*store, QString(), QString(), 1).isEmpty();
        if (summary) {
            found.today = bills->today_summary();
            found.month = bills->month_summary();
        }
    };
    if (!wait) {
        // Until it lands a reload asked for comes after it, as after a read waited for.
        _history_reading = true;
        _listing_read.start(
            [read, found = std::move(found)]() mutable {
                try {
                    read(found);
                } catch (const std::exception& e) {
                    found.failure = _history_failed(e);
                }
                return found;
            },
            [this](HistoryFound landed) {
                _history_reading = false;
                guarded("BillTab::reload_history", [&] { _show_history(std::move(landed)); });
            });
        _history_hint->refresh();   // an empty list says it is being read
        return;
    }
    {
        const QScopedValueRollback reading(_history_reading, true);
        try {
            work_apart::wait_briefly(this, QStringLiteral("历史单据"), QStringLiteral("正在读取历史单据…"),
                                     [&] { read(found); });
        } catch (const std::exception& e) {
            found.failure = _history_failed(e);
        }
    }
    _show_history(std::move(found));
}

void BillTab::_search_history()
{
    finish_build();
    if (_history_reading) {
        _history_again = true;
        return;
    }
    if (!_search_index_ready()) {
        reload_history(false);
        return;
    }
    if (_history_read.running()) {
        _search_again = true;   // searched again with the newest words once this read lands
        return;
    }
    // The texts in memory find the bills at once; the fields of the rows shown first are read
    // on a worker, and the list shows what it showed until they land, so a keystroke never
    // waits on the store.
    HistoryFound found;
    found.key = _history_key();
    _find_in_memory(found);
    const QList<qint64> first = found.ids.mid(0, HISTORY_CHUNK);
    if (first.isEmpty()) {
        _show_history(std::move(found));   // no bill to read: shown at once
        return;
    }
    if (std::all_of(first.cbegin(), first.cend(), [this](qint64 id) { return _read_lately.contains(id); })) {
        // Every row shown first was read since the bills last changed: shown at once.
        found.shown_first.reserve(first.size());
        for (qint64 id : first)
            found.shown_first.append(_read_lately.value(id));
        _show_history(std::move(found));
        return;
    }
    SQLiteManager* store = db;
    _history_read.start(
        [store, first, found = std::move(found)]() mutable {
            try {
                found.shown_first = BillSearchIndex::load_by_ids(*store, first);
            } catch (const std::exception& e) {
                found.failure = _history_failed(e);
            }
            return found;
        },
        [this](HistoryFound landed) {
            guarded("BillTab::_search_history", [&] {
                if (std::exchange(_search_again, false)) {
                    release_on_worker(std::move(landed));
                    _search_history();
                    return;
                }
                _show_history(std::move(landed));
            });
        });
}

void BillTab::_find_in_memory(HistoryFound& found) const
{
    // The texts in memory find the bills; their fields are read as rows are shown.
    const auto [start, end] = _history_range();
    const QString keyword = strip_ws(search_input->text());
    if (BillSearchIndex::matches_every_bill(keyword)) {
        // Every bill of the range: counted, and only the page's first listed (over 300,000 bills
        // a list of them all took longer than a keystroke may).
        std::tie(found.total, found.ids) = _search_index->dated(start, end, _page_size());
        return;
    }
    const QList<qint64> all = _search_index->find(start, end, keyword);
    found.total = all.size();
    found.ids = all.mid(0, _page_size());
}

QString BillTab::_history_failed(const std::exception& e)
{
    // A failed read is an empty list, never a count of bills that cannot be shown.
    qCWarning(lcBillTab, "历史单据读取失败: %s", qUtf8Printable(error_message(e)));
    return user_error_text(e);
}

void BillTab::_show_history(HistoryFound found)
{
    const bool summary = found.summary;
    const bool ready = _search_index_ready();
    const bool some_range = range_combo->currentText() != QStringLiteral("全部");
    const QString failure = found.failure;
    if (!failure.isEmpty()) {
        found.ids.clear();
        found.total = 0;
        found.shown_first.clear();
    }
    _history_total = found.total;
    // The place in the list is kept over a new list: the bills chosen, the current one and the
    // one at the top, by id (a change elsewhere lists them again).
    const auto id_at = [this](int row) -> std::optional<qint64> {
        const Bill* b = row >= 0 ? history_model->item_at(row).as<Bill>() : nullptr;
        return b ? b->id : std::nullopt;
    };
    QSet<qint64> chosen;
    for (const QModelIndex& i : history_table->selectionModel()->selectedRows())
        if (const auto id = id_at(i.row()))
            chosen.insert(*id);
    const std::optional<qint64> current = id_at(history_table->currentIndex().row());
    const std::optional<qint64> top = id_at(history_table->rowAt(0));
    // The bills listed before go on a worker once the table lets go of them: freeing thousands
    // of them took a keystroke's time.
    QList<std::shared_ptr<Bill>> before = std::exchange(_history, {});
    _history.reserve(found.ids.size());
    _history_bare.clear();
    _history_bare.reserve(found.ids.size());
    _history_unread.clear();
    // Copies of one bare bill (a bill made anew normalises and works out its figures, which for
    // thousands of rows took a keystroke's time), in one block: freed with the list, thousands
    // of blocks of their own left the heap to be sorted at the window's next allocation.
    static const Bill blank;
    const auto block = std::make_shared<std::vector<Bill>>(size_t(found.ids.size()), blank);
    for (qsizetype i = 0; i < found.ids.size(); ++i) {
        std::shared_ptr<Bill> bare(block, &(*block)[size_t(i)]);
        bare->id = found.ids[i];
        _history_bare.insert(bare.get());
        _history.append(std::move(bare));
    }
    _put_read_rows(_history.mid(0, HISTORY_CHUNK), RowsRead{std::move(found.shown_first), true});
    {
        struct Lower {
            bool& flag;
            ~Lower() { flag = false; }
        } lower{_loading};
        _loading = true;
        history_model->set_items(rows_of(_history));
        if (!chosen.isEmpty() || current || top) {
            QItemSelection kept;
            int current_row = -1, top_row = -1;
            for (qsizetype r = 0; r < _history.size(); ++r) {
                const std::optional<qint64> id = _history[r]->id;
                if (!id)
                    continue;
                if (chosen.contains(*id))
                    kept.select(history_model->index(int(r), 0), history_model->index(int(r), history_model->columnCount() - 1));
                if (id == current)
                    current_row = int(r);
                if (id == top)
                    top_row = int(r);
            }
            if (current_row >= 0)
                history_table->selectionModel()->setCurrentIndex(history_model->index(current_row, 0),
                                                                 QItemSelectionModel::NoUpdate);
            history_table->selectionModel()->select(kept, QItemSelectionModel::ClearAndSelect);
            if (top_row >= 0)
                history_table->scrollTo(history_model->index(top_row, 0), QAbstractItemView::PositionAtTop);
        }
    }
    release_on_worker(std::move(before));
    _history_failure = failure;
    _listed_key = failure.isEmpty() ? found.key : QString();
    _history_waits_for_texts = false;
    _update_history_notice();
    // "刷新" waited for this list: its count now. Not for a list that could not be made.
    if (std::exchange(_tell_refreshed, false) && failure.isEmpty() &&
        (ready || strip_ws(search_input->text()).isEmpty()))
        _flash(QStringLiteral("已刷新，共 %1 张单据").arg(_history.size()));
    if (summary)
        _show_summary(found.today, found.month, failure.isEmpty());
    bool elsewhere = found.elsewhere;
    if (ready && _history.isEmpty() && some_range) {
        // Whether other days hold any: without a keyword a count, never a list of every bill.
        const QString keyword = strip_ws(search_input->text());
        elsewhere = BillSearchIndex::matches_every_bill(keyword) ? _search_index->dated(QString(), QString(), 0).first > 0
                                                                 : !_search_index->find(QString(), QString(), keyword).isEmpty();
    }
    if (elsewhere)
        _flash(QStringLiteral("「%1」没有单据，切到「全部」可以看历史").arg(range_combo->currentText()), 4000);
    if (_history_again) {
        _history_again = false;
        reload_history(std::exchange(_history_again_summary, false));
    } else if (!failure.isEmpty() && isVisible() && offer_retry_read(this, PAGE_TITLES.value(PageKey::BILL), failure)) {
        // What else the page could not read meanwhile is read again with it.
        _refresh_auto_number();
        load_products();
        reload_history(summary);
    }
}

QList<std::shared_ptr<Bill>> BillTab::_bare_rows_around(int row) const
{
    // The rows around the one asked for, so a scroll reads one batch rather than one bill a row.
    QList<std::shared_ptr<Bill>> rows;
    const int first = std::max(0, row - HISTORY_CHUNK / 4);
    for (int r = first; r < std::min(first + HISTORY_CHUNK, int(_history.size())); ++r)
        if (const std::shared_ptr<Bill>& bare = _history[r]; _history_bare.contains(bare.get()) && bare->id)
            rows.append(bare);
    return rows;
}

void BillTab::_fill_history_rows(int row) const
{
    if (row < 0 || row >= _history.size())
        return;
    const Bill* b = _history[row].get();
    if (!_history_bare.contains(b) || _history_unread.contains(b))
        return;
    if (_rows_read.running()) {
        _rows_wanted = row;   // read next, if it is still blank then
        return;
    }
    // On a worker, so a scroll never waits on the store: the rows show once read.
    const QList<std::shared_ptr<Bill>> rows = _bare_rows_around(row);
    QList<qint64> ids;
    for (const auto& bare : rows)
        ids.append(*bare->id);
    SQLiteManager* store = db;
    _rows_read.start(
        [store, ids]() -> RowsRead {
            try {
                return {BillSearchIndex::load_by_ids(*store, ids), true};
            } catch (const std::exception& e) {
                qCWarning(lcBillTab, "历史单据读取失败: %s", qUtf8Printable(error_message(e)));
                return {};
            }
        },
        [this, rows](RowsRead read) {
            guarded("BillTab::_fill_history_rows", [&] {
                _put_read_rows(rows, std::move(read));
                if (history_model->rowCount() > 0)
                    emit history_model->dataChanged(history_model->index(0, 0),
                                                    history_model->index(history_model->rowCount() - 1,
                                                                         history_model->columnCount() - 1));
                if (const int wanted = std::exchange(_rows_wanted, -1); wanted >= 0)
                    _fill_history_rows(wanted);
            });
        });
}

void BillTab::_fill_history_now(int row) const
{
    if (row < 0 || row >= _history.size() || !_history_bare.contains(_history[row].get()))
        return;
    const QList<std::shared_ptr<Bill>> rows = _bare_rows_around(row);
    QList<qint64> ids;
    for (const auto& bare : rows)
        ids.append(*bare->id);
    RowsRead read;
    SQLiteManager* store = db;
    try {
        work_apart::wait_briefly(const_cast<BillTab*>(this), QStringLiteral("历史单据"), QStringLiteral("正在读取历史单据…"),
                                 [&] { read.bills = BillSearchIndex::load_by_ids(*store, ids); });
        read.read = true;
    } catch (const std::exception& e) {
        qCWarning(lcBillTab, "历史单据读取失败: %s", qUtf8Printable(error_message(e)));
    }
    _put_read_rows(rows, std::move(read));
}

void BillTab::_put_read_rows(const QList<std::shared_ptr<Bill>>& rows, RowsRead read) const
{
    QHash<qint64, Bill*> wanted;
    for (const auto& b : rows)   // rows of a list replaced meanwhile are no longer bare
        if (_history_bare.contains(b.get()))
            wanted.insert(*b->id, b.get());
    if (!read.read) {
        // The rows stay blank rather than asking the store again at every repaint; a selection
        // of them, or the next list, asks again.
        for (Bill* b : std::as_const(wanted))
            _history_unread.insert(b);
        return;
    }
    QSet<qint64> gone;
    for (auto it = wanted.cbegin(); it != wanted.cend(); ++it)
        gone.insert(it.key());
    if (_read_lately.size() + read.bills.size() > READ_LATELY_MAX)
        release_on_worker(std::exchange(_read_lately, {}));
    for (Bill& stored : read.bills)
        if (Bill* b = wanted.value(*stored.id)) {
            gone.remove(*stored.id);
            _read_lately.insert(*stored.id, stored);
            *b = std::move(stored);
        }
    for (Bill* b : std::as_const(wanted)) {
        _history_bare.remove(b);
        _history_unread.remove(b);
    }
    // A bill no longer stored (deleted by another program, a restore) is no row of the list: its
    // row and its search text go, the next turn (this may run while the table paints).
    if (!gone.isEmpty()) {
        BillTab* self = const_cast<BillTab*>(this);
        QMetaObject::invokeMethod(
            self, [self, gone] { guarded("BillTab::_drop_gone_bills", [&] { self->_drop_gone_bills(gone); }); },
            Qt::QueuedConnection);
    }
}

void BillTab::_drop_gone_bills(const QSet<qint64>& ids)
{
    finish_build();
    qCInfo(lcBillTab, "历史列表里有 %lld 张单据已不在库里，已移出列表", qint64(ids.size()));
    for (qint64 id : ids)
        _index_remove(id);
    for (qsizetype i = _history.size() - 1; i >= 0; --i) {
        const std::shared_ptr<Bill>& bill = _history.at(i);
        if (!bill->id || !ids.contains(*bill->id))
            continue;
        history_model->remove_item(RowObject(bill));
        _history_bare.remove(bill.get());
        _history_unread.remove(bill.get());
        _history.removeAt(i);
        if (_history_total && *_history_total > 0)
            --*_history_total;
    }
    _update_history_notice();
}

void BillTab::_update_history_notice()
{
    const qint64 shown = _history.size();
    const qint64 total = _history_total.value_or(shown);
    if (total <= shown) {
        _show_history_notice(QString(), false);
        return;
    }
    _show_history_notice(QStringLiteral("共 %1 张单据，这里显示最近 %2 张（更早的还在库里：缩小日期范围、用搜索，或点「显示更多」）")
                             .arg(grouped_count(total), grouped_count(shown)),
                         true);
}

void BillTab::_show_history_notice(const QString& text, bool more)
{
    history_notice->setText(text);
    history_notice->setVisible(!text.isEmpty());
    more_button->setVisible(more);
}

void BillTab::load_more_history()
{
    _history_page = _page_size() + HISTORY_PAGE;
    reload_history();
}

void BillTab::_on_range_changed()
{
    _reset_history_page();
    reload_history();
}

void BillTab::_on_history_search()
{
    _reset_history_page();
    if (!_search_timer) {
        _search_timer = new QTimer(this);
        _search_timer->setSingleShot(true);
        _search_timer->setInterval(280);
        connect(_search_timer, &QTimer::timeout, this,
                [this] { guarded("BillTab::_search_history", [&] { _search_history(); }); });
    }
    _search_timer->start();
}

void BillTab::_refresh_summary()
{
    QVariantMap today;
    QVariantMap month;
    bool read = true;
    BillService* bills = service.get();
    try {
        work_apart::wait_briefly(this, QStringLiteral("历史单据"), QStringLiteral("正在读取今日和本月的合计…"), [&] {
            today = bills->today_summary();
            month = bills->month_summary();
        });
    } catch (const std::exception& e) {
        qCWarning(lcBillTab, "汇总读取失败: %s", qUtf8Printable(error_message(e)));
        read = false;
    }
    _show_summary(today, month, read);
}

void BillTab::_show_summary(const QVariantMap& today, const QVariantMap& month, bool read)
{
    if (!read) {
        summary_label->setText(QString());
        return;
    }
    const QString sep = QStringLiteral("\u3000·\u3000");
    summary_label->setText(QStringLiteral("今日 %1 单 %2").arg(today.value(QStringLiteral("count")).toLongLong())
                                   .arg(_short_money(today.value(QStringLiteral("total")))) +
                           sep +
                           QStringLiteral("本月 %1 单 %2").arg(month.value(QStringLiteral("count")).toLongLong())
                               .arg(_short_money(month.value(QStringLiteral("total")))) +
                           sep + QStringLiteral("未收 ") + _short_money(month.value(QStringLiteral("unpaid"))));
}

void BillTab::_insert_history_row(const Bill& bill)
{
    finish_build();
    const auto [start, end] = _history_range();
    if (!start.isEmpty() && !(bill.bill_date >= start && bill.bill_date <= end))
        return;
    const QString keyword = strip_ws(search_input->text());
    if (!keyword.isEmpty()) {
        // The rule of the search itself, over this one bill.
        BillSearchIndex one;
        one.reset(std::vector<BillSearchIndex::Entry>{});
        one.put(bill);
        if (one.find(QString(), QString(), keyword).isEmpty())
            return;
    }
    auto record = std::make_shared<Bill>(bill);
    _history.prepend(record);
    const int row = history_model->prepend_item(RowObject(record));
    const int limit = _page_size();
    while (_history.size() > limit) {
        const std::shared_ptr<Bill> last = _history.takeLast();
        _history_bare.remove(last.get());
        history_model->remove_item(RowObject(last));
    }
    _history_total = _history_total.value_or(_history.size() - 1) + 1;
    _update_history_notice();
    history_table->selectRow(row);
    _refresh_summary();
}

// ---- selection and settling ---------------------------------------------------------------------

std::shared_ptr<Bill> BillTab::_selected_bill() const
{
    const int row = history_table->currentIndex().row();
    if (row < 0)
        return nullptr;
    _fill_history_now(row);
    return history_model->item_at(row).shared<Bill>();
}

QList<std::shared_ptr<Bill>> BillTab::_selected_bills() const
{
    std::set<int> rows;
    for (const QModelIndex& i : history_table->selectionModel()->selectedRows())
        rows.insert(i.row());
    QList<std::shared_ptr<Bill>> out;
    for (int r : rows) {
        _fill_history_now(r);
        if (auto b = history_model->item_at(r).shared<Bill>())
            out.append(b);
    }
    return out;
}

void BillTab::_select_bill_id(qint64 bill_id)
{
    for (qsizetype i = 0; i < _history.size(); ++i) {
        if (_history[i]->id == bill_id) {
            history_table->selectRow(int(i));
            history_table->scrollTo(history_model->index(int(i), 0));
            return;
        }
    }
}

BillTab::StoredRead BillTab::_read_stored(const BillService& service, const Bill& row)
{
    StoredRead read;
    try {
        if (row.id)
            read.bill = service.get(*row.id);
    } catch (const std::exception& e) {
        qCWarning(lcBillTab, "单据读取失败: %s", qUtf8Printable(error_message(e)));
        read.failed = true;
        read.bill.reset();
        return read;
    }
    if (read.bill && !as_shown(row, *read.bill))
        read.bill.reset();
    return read;
}

std::optional<Bill> BillTab::_stored_bill(const Bill& row)
{
    StoredRead read;
    const BillService* bills = service.get();
    work_apart::wait_briefly(this, QStringLiteral("历史单据"), QStringLiteral("正在读取这张单据…"),
                             [&] { read = _read_stored(*bills, row); });
    return _told_unless_stored(row, std::move(read));
}

std::optional<Bill> BillTab::_told_unless_stored(const Bill& row, StoredRead read)
{
    if (read.failed) {
        show_message(this, QStringLiteral("读取失败"), QStringLiteral("没能读取这张单据，请稍后再试。"),
                     {.icon = QStringLiteral("warning")});
        return std::nullopt;
    }
    if (read.bill)
        return std::move(read.bill);
    qCInfo(lcBillTab, "历史行 %s 已不是库里的单据，重新读取列表", qUtf8Printable(row.number));
    show_message(this, QStringLiteral("单据已变化"),
                 QStringLiteral("单据 %1 已被删除或已有变动（例如别处登记了收款，或刚恢复过备份），列表已重新读取，请核对后重新选择。")
                     .arg(row.number),
                 {.icon = QStringLiteral("warning")});
    reload_history();
    return std::nullopt;
}

void BillTab::settle_selected()
{
    const std::shared_ptr<Bill> row = _selected_bill();
    if (!row) {
        _flash(QStringLiteral("先选中一张历史单据"));
        return;
    }
    std::optional<Bill> stored = _stored_bill(*row);
    if (!stored)
        return;
    Bill bill = std::move(*stored);
    bill.items.clear();   // a row lists figures only
    // The write is checked against the bill as the dialog showed it: a payment registered
    // meanwhile elsewhere (the receivables page, another computer on the folder) is never
    // overwritten. The dialog stays open with what was typed until the store has taken the
    // payment.
    bool reread = false;   // the list behind the dialog was read again after a refusal
    const std::optional<BillSettleDialog::Payment> payment = BillSettleDialog::settle(
        *db, bill, this,
        [&] {
            reload_history();
            _select_bill_id(*bill.id);
            reread = true;
        },
        QStringLiteral("这张单据可能已被删除，刷新后再试。"));
    if (!payment)
        return;
    const double received = payment->received;
    const QString method = payment->method;
    // The row takes what the store has just written, by the same rule.
    bill.settle(received, method);
    if (bill.unpaid <= 0)
        _flash(QStringLiteral("%1 已结清  ¥%2").arg(bill.number, grouped_money(bill.received)));
    else
        _flash(QStringLiteral("%1 已收款 ¥%2，未结清 ¥%3")
                   .arg(bill.number, grouped_money(bill.received), grouped_money(bill.unpaid)));
    if (reread) {
        // The row shown now is another record than the one the dialog was opened from.
        reload_history();
        _select_bill_id(*bill.id);
        return;
    }
    *row = std::move(bill);
    history_model->refresh_row(history_model->row_of(RowObject(row)));
    _select_bill_id(*row->id);
    _refresh_summary();
}

// ---- PDFs ------------------------------------------------------------------------------------------

bool BillTab::_seller_confirmed()
{
    std::optional<Company> seller;
    const BillService* bills = service.get();
    work_apart::wait_briefly(this, QStringLiteral("单据"), QStringLiteral("正在读取公司信息…"),
                             [&] { seller = bills->default_company(); });
    _show_seller(seller);
    return seller_confirmed(this, seller, QStringLiteral("销售单"));
}

void BillTab::_start_seller_read()
{
    const BillService* bills = service.get();
    _seller_read.start([bills] { return bills->default_company(); },
                       [this](std::optional<Company> seller) {
                           guarded("BillTab::_show_seller", [&] { _show_seller(seller); });
                       });
}

void BillTab::_show_seller(const std::optional<Company>& seller)
{
    // Which company heads the bill is in sight before it is printed.
    _bill_card->setTitle(QStringLiteral("单据内容 · 抬头：") + seller_caption(seller));
}

std::optional<QString> BillTab::_bill_pdf(const Bill& bill)
{
    // Always the bill as stored now, with all its lines.
    const std::optional<Bill> stored = _stored_bill(bill);
    if (!stored)
        return std::nullopt;
    try {
        return service->export_pdf(*stored);
    } catch (const std::exception& e) {
        qCWarning(lcBillTab, "单据 PDF 生成失败: %s", qUtf8Printable(error_message(e)));
        show_message(this, QStringLiteral("生成失败"), QStringLiteral("生成 PDF 失败：\n") + BillService::failure_text(e),
                     {.icon = QStringLiteral("warning")});
        return std::nullopt;
    }
}

QString BillTab::_merged_folder(bool permanent) const
{
    return output_folder::merge_folder(service->output_dir(), permanent, MERGED_TEMP_FOLDER);
}

std::optional<BillTab::MergedPdf> BillTab::_merged_pdf(const QList<std::shared_ptr<Bill>>& bills, bool permanent)
{
    if (bills.isEmpty() || !_seller_confirmed())
        return std::nullopt;
    if (bills.size() == 1) {
        const std::optional<QString> pdf = _bill_pdf(*bills.first());
        if (!pdf)
            return std::nullopt;
        return MergedPdf{*pdf, bills, {}};
    }
    // The worker reads copies: the rows may change on this thread while it runs.
    QList<Bill> rows;
    for (const std::shared_ptr<Bill>& b : bills)
        rows.append(*b);
    const BillService& bill_service = *service;
    std::optional<int> unread;   // the row that is no longer the bill as stored
    StoredRead unread_read;
    const QString stamp = clock_now().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const pdf_batch::Batch batch = pdf_batch::make_and_merge(
        this, QStringLiteral("单据"), int(rows.size()),
        [&](int i) -> pdf_batch::Part {
            // Always the bill as stored now, with all its lines.
            StoredRead read = _read_stored(bill_service, rows[i]);
            if (!read.bill) {
                unread = i;
                unread_read = std::move(read);
                return {.made = std::nullopt, .stop = true};
            }
            const Bill& full = *read.bill;
            try {
                return {pdf_batch::Made{bill_service.export_pdf(full), full.number + QLatin1Char(' ') + full.display_customer()}};
            } catch (const std::exception& e) {
                qCWarning(lcBillTab, "合并时单据 %s 生成失败: %s", qUtf8Printable(full.number), qUtf8Printable(error_message(e)));
                return {};
            }
        },
        [&](int used) {
            // Named by the bills the file holds, once the merge knows them.
            const QString folder = _merged_folder(permanent);
            if (folder.isEmpty())
                throw UserError(QStringLiteral("没能建立存放合并文件的文件夹"));
            return pdf_merge::unused_path(QDir(folder).filePath(QStringLiteral("合并_%1_%2张.pdf").arg(stamp).arg(used)));
        });
    if (const QString note = pdf_batch::stopped_note(batch); !note.isEmpty()) {
        _flash(note);
        return std::nullopt;
    }
    if (batch.stopped) {
        _told_unless_stored(rows[*unread], std::move(unread_read));
        return std::nullopt;
    }
    if (!batch.failure.isEmpty()) {
        qCWarning(lcBillTab, "PDF 合并失败: %s", qUtf8Printable(batch.failure_log));
        show_message(this, QStringLiteral("合并失败"), QStringLiteral("PDF 没能合并：\n") + batch.failure,
                     {.icon = QStringLiteral("warning")});
        return std::nullopt;
    }
    if (batch.in_file.isEmpty()) {
        show_message(this, QStringLiteral("生成失败"), QStringLiteral("选中的单据都没能生成 PDF。"), {.icon = QStringLiteral("warning")});
        return std::nullopt;
    }
    // A file the merge could not read drops out as well: the note counts only what is in.
    MergedPdf out{batch.path, {}, {}};
    for (int i : batch.in_file)
        out.merged << bills[i];
    for (const QList<int>& left_out : {batch.not_made, batch.not_read})
        for (int i : left_out)
            out.skipped << rows[i].number;
    return out;
}

// ---- history actions --------------------------------------------------------------------------------

QString BillTab::_selection_label(const QList<std::shared_ptr<Bill>>& bills)
{
    return bills.size() == 1 ? bills.first()->number : QStringLiteral("%1 张单据").arg(bills.size());
}

std::optional<BillTab::MergedPdf> BillTab::_selection_pdf()
{
    const QList<std::shared_ptr<Bill>> bills = _selected_bills();
    if (bills.isEmpty()) {
        _flash(QStringLiteral("先选中一张历史单据"));
        return std::nullopt;
    }
    return _merged_pdf(bills);
}

void BillTab::print_selected()
{
    const std::optional<MergedPdf> pdf = _selection_pdf();
    if (!pdf)
        return;
    const QString label = _selection_label(pdf->merged);
    const Result sent = pdf_print::print_pdf(pdf->path, this, QStringLiteral("打印 ") + label);
    const QString note = (sent.ok ? label + QStringLiteral(" 已发送到打印机") : label + QStringLiteral("：") + sent.message)
                         + pdf_merge::skipped_note(pdf->skipped);
    if (!sent.ok && sent.message != pdf_print::CANCELLED)
        _flash_failure(note);
    else
        _flash(note);
}

void BillTab::merge_selected()
{
    const QList<std::shared_ptr<Bill>> bills = _selected_bills();
    if (bills.isEmpty()) {
        _flash(QStringLiteral("先在历史里选中单据（按住 Ctrl / Shift 可多选）"));
        return;
    }
    if (bills.size() == 1) {
        _flash(QStringLiteral("只选了 1 张：单张直接点「打开 PDF」就行"));
        return;
    }
    const std::optional<MergedPdf> pdf = _merged_pdf(bills, true);
    if (!pdf)
        return;
    double total = 0;
    for (const auto& b : pdf->merged)
        total += b->total_amount;
    _flash(QStringLiteral("已合并 %1 张（合计 ¥%2）：%3")
               .arg(pdf->merged.size())
               .arg(grouped_money(round2(total)), QFileInfo(pdf->path).fileName())
           + pdf_merge::skipped_note(pdf->skipped));
    pdf_print::open_pdf_or_tell(pdf->path, this);
}

void BillTab::copy_selected_file()
{
    const std::optional<MergedPdf> pdf = _selection_pdf();
    if (!pdf)
        return;
    if (copy_files_to_clipboard(this, {pdf->path}))
        _flash(_selection_label(pdf->merged) + QStringLiteral(" 的 PDF 已复制，到微信窗口右键粘贴发送")
               + pdf_merge::skipped_note(pdf->skipped));
}

void BillTab::open_selected_pdf()
{
    const std::optional<MergedPdf> pdf = _selection_pdf();
    if (!pdf)
        return;
    _flash(QStringLiteral("已生成 ") + _selection_label(pdf->merged) + QStringLiteral(" 的 PDF") + pdf_merge::skipped_note(pdf->skipped));
    pdf_print::open_pdf_or_tell(pdf->path, this);
}

void BillTab::reveal_selected_file()
{
    const QList<std::shared_ptr<Bill>> bills = _selected_bills();
    if (bills.isEmpty()) {
        _flash(QStringLiteral("先选中一张历史单据"));
        return;
    }
    if (!_seller_confirmed())
        return;
    const std::optional<QString> pdf = _bill_pdf(*bills.first());
    if (!pdf)
        return;
    reveal_in_explorer(*pdf, this, [this](const Result& r) {
        if (!r.ok)
            show_message(this, QStringLiteral("跳转到文件"), r.message, {.icon = QStringLiteral("warning")});
    });
}

void BillTab::delete_selected()
{
    const std::shared_ptr<Bill> bill = _selected_bill();
    if (!bill) {
        _flash(QStringLiteral("先选中一张历史单据"));
        return;
    }
    const std::optional<Bill> stored = _stored_bill(*bill);
    if (!stored)
        return;
    *bill = *stored;
    bill->items.clear();
    const QString question = QStringLiteral("确定删除 %1（%2 ¥%3）？")
                                 .arg(bill->number, bill->display_customer(), grouped_money(bill->total_amount));
    if (!confirm(this, QStringLiteral("删除单据"), question,
                 {.informative = QStringLiteral("删除后无法恢复，已生成的 PDF 文件仍保留在文件夹里。")}))
        return;
    if (bill->id) {
        // Checked in the write against the bill the question named: a payment or a restore
        // while it was asked keeps the bill.
        const Bill asked = *bill;
        bool deleted = false;
        try {
            BillService* bills = service.get();
            const qint64 id = *bill->id;
            work_apart::wait_briefly(this, QStringLiteral("删除单据"), QStringLiteral("正在删除单据…"), [&] {
                deleted = bills->delete_bill(id, [&](const QVariantMap& row) { return as_shown(asked, Bill::from_record(row, false)); });
            });
        } catch (const UserError& refused) {
            qCInfo(lcBillTab, "单据 %s 未删除: %s", qUtf8Printable(asked.number), qUtf8Printable(refused.message()));
            _told_unless_stored(asked, StoredRead{});
            return;
        } catch (const std::exception& e) {
            qCWarning(lcBillTab, "单据 %s 删除失败: %s", qUtf8Printable(asked.number), qUtf8Printable(error_message(e)));
            show_message(this, QStringLiteral("删除失败"), BillService::failure_text(e), {.icon = QStringLiteral("warning")});
            reload_history();
            return;
        }
        if (!deleted) {
            _told_unless_stored(asked, StoredRead{});
            return;
        }
        _index_remove(*bill->id);
    }
    history_model->remove_item(RowObject(bill));
    if (_history.removeOne(bill))
        _history_total = std::max<qint64>(_history_total.value_or(_history.size() + 1) - 1, 0);
    _update_history_notice();
    _refresh_summary();
    _flash(QStringLiteral("已删除 ") + bill->number);
}

void BillTab::open_bill_folder() { open_or_tell(this, service->output_dir(), QStringLiteral("打开文件夹")); }

void BillTab::_show_history_menu(const QPoint& pos)
{
    const QModelIndex index = history_table->indexAt(pos);
    if (!index.isValid())
        return;
    if (!history_table->selectionModel()->isRowSelected(index.row(), QModelIndex()))
        history_table->selectRow(index.row());
    const int n = int(_selected_bills().size());
    if (n == 0)
        return;
    QMenu menu(this);
    QAction* copy = menu.addAction(n == 1 ? QStringLiteral("复制文件") : QStringLiteral("复制这 %1 个文件").arg(n));
    QAction* reveal = menu.addAction(n == 1 ? QStringLiteral("跳转到文件") : QStringLiteral("跳转到文件（第一张）"));
    _last_menu_texts = {copy->text(), reveal->text()};
    connect(copy, &QAction::triggered, this, [this] { guarded("BillTab::copy_selected_file", [&] { copy_selected_file(); }); });
    connect(reveal, &QAction::triggered, this,
            [this] { guarded("BillTab::reveal_selected_file", [&] { reveal_selected_file(); }); });
    menu.exec(history_table->viewport()->mapToGlobal(pos));
}
