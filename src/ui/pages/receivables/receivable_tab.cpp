// The receivables page: layout, cards and theme; loading, filtering and figures; the table, its
// views and the drill-down. Payments, statements and the ledger are in receivable_tab_actions.cpp,
// the column sets in receivable_columns.cpp.
#include "ui/kit/confirm.h"
#include "ui/kit/page_keys.h"
#include "ui/kit/worker_read.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/receivables/statement_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <QTimer>
#include <QSet>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>
#include <utility>

#include "base/errors.h"
#include "base/guard.h"
#include "base/money.h"
#include "database/store/sqlite_manager.h"
#include "database/store/store_changes.h"
#include "records/record_util.h"
#include "text/text_util.h"
#include "ui/lists/table_fit.h"
#include "ui/theme/icons.h"
#include "ui/theme/styles.h"
#include "ui/widgets/look/metric_card.h"
#include "ui/widgets/look/status_note.h"
#include "ui/widgets/look/typed_widgets.h"

Q_LOGGING_CATEGORY(lcReceivableTab, "receivable_tab")

using namespace receivables;
using receivable_stats::GroupRow;
using receivable_stats::ReceivableRow;
using receivable_stats::RowPtr;
using receivable_stats::Rows;

// ---- the worker that reads the bills ----------------------------------------------------------

// Takes the fingerprint and, unless the page's rows still match it, reads every unpaid bill and
// prepares the rows (their search text included) and what the page shows for the view and
// filters in force when the read began, all off the GUI thread. A read that is sure to happen
// (the first, or a forced one) sums the fingerprint beside it. When nobody has committed since
// the last fingerprint was summed, it still holds and is not summed again.
class ReceivableLoader : public QThread {
public:
    struct Result {
        bool read = false;   // false: the fingerprint matched, the page keeps its rows
        std::optional<ReceivableTab::Fingerprint> fingerprint;
        std::optional<quint64> mark;   // the store's mark, taken before the fingerprint's sums
        Rows rows;
        std::shared_ptr<const ReceivableTab::RowTexts> texts;   // the rows' search texts
        QSet<QString> provinces;   // the province texts of the rows, as stored
        std::optional<ReceivableTab::Fill> fill;
        QString error;       // the read failed
        std::optional<QList<Company>> companies;   // the company filter's entries, read with the rows
        int data_changes = 0;
        bool force = false;
    };

    ReceivableLoader(const SQLiteManager& manager, std::optional<ReceivableTab::Fingerprint> known,
                     std::optional<quint64> known_mark, bool has_rows, bool force, int data_changes, QString view,
                     ReceivableTab::FilterSignature filters, std::exception_ptr held, QObject* parent)
        : QThread(parent), manager_(manager), known_(known), known_mark_(known_mark), has_rows_(has_rows),
          view_(std::move(view)), filters_(std::move(filters)), held_(std::move(held))
    {
        result.force = force;
        result.data_changes = data_changes;
    }

    Result result;

protected:
    void run() override
    {
        // The page's read gives way to the window's thread, as the shared workers do (the
        // threads it starts inherit the weight).
        lower_current_thread_priority();
        guarded("ReceivableLoader::run", [this] {
            // Met by the look before loading: not waited for again.
            std::exception_ptr held = held_;
            // Before any sum is read: a commit after it moves the mark.
            result.mark = ReceivableTab::_store_mark(manager_, true);
            if (!held && !result.force && has_rows_) {
                // Summing every bill again would only take a processor from the window while
                // it shows the page: the sums cannot have moved when nobody has committed.
                if (known_ && known_mark_ && result.mark == known_mark_) {
                    result.fingerprint = known_;
                    return;
                }
                result.fingerprint = ReceivableTab::_data_fingerprint(manager_, {}, &held);
                if (result.fingerprint && result.fingerprint == known_)
                    return;
            }
            result.read = true;
            try {
                // Held by another program: the page says so after one wait, not after one wait
                // for each read that follows.
                if (held)
                    std::rethrow_exception(held);
                read();
            } catch (const std::exception& e) {
                result.rows.clear();
                result.texts.reset();
                result.provinces.clear();
                result.fill.reset();
                result.error = user_error_text(e);
                qCWarning(lcReceivableTab) << "receivables not read:" << result.error;
            }
        });
    }

private:
    void read()
    {
        if (!result.fingerprint) {
            // The fingerprint is summed on a thread of its own while the bills are read. It is
            // taken as of a moment no later than the read's, so a change made between the two
            // only makes the next entry read again.
            QSemaphore taken;
            std::exception_ptr held;
            std::thread summing([this, &taken, &held] {
                bool told = false;
                const auto tell = [&] {
                    if (!told)
                        taken.release();
                    told = true;
                };
                std::exception_ptr mine;
                result.fingerprint = ReceivableTab::_data_fingerprint(manager_, tell, &mine);
                if (!told)
                    held = mine;   // told before the rows' read starts, never written after
                tell();
            });
            const auto join = qScopeGuard([&] { summing.join(); });
            taken.acquire();
            if (held)
                std::rethrow_exception(held);
            read_rows();
        } else {
            read_rows();
        }
    }

    void read_rows()
    {
        try {
            result.companies = manager_.load_companies();
        } catch (const SqlError& e) {
            if (e.busy())
                throw;   // the bills would wait in vain for the same program
            qCWarning(lcReceivableTab) << "seller companies not read:" << e.what();
        } catch (const std::exception& e) {
            qCWarning(lcReceivableTab) << "seller companies not read:" << e.what();
        }
        result.rows = receivable_stats::read_rows(manager_, ReceivableFilter{});
        // Each row's search text on its own, spread over the cores; the first view needs them
        // only when it searches, so it is worked out meanwhile.
        QFuture<void> texts = QtConcurrent::map(result.rows, [](const RowPtr& r) {
            r->search_text = search_text_of(*r);
            r->number_key = document_number_key(r->number);
        });
        const auto wait = qScopeGuard([&] { texts.waitForFinished(); });
        // Rows share their province texts (a few dozen): each shared text is looked at once.
        QSet<const QChar*> seen;
        for (const RowPtr& r : result.rows)
            if (!seen.contains(r->province.constData())) {
                seen.insert(r->province.constData());
                result.provinces.insert(r->province);
            }
        // A search needs the texts before its fill; the first view of no search is worked out
        // while they are made.
        if (!filters_.search.isEmpty()) {
            texts.waitForFinished();
            result.texts = ReceivableTab::_texts_of(result.rows);
        }
        if (!isInterruptionRequested())
            result.fill = ReceivableTab::_work_out_fill(result.rows, view_, filters_, 0, result.texts.get());
        if (!result.texts) {
            texts.waitForFinished();
            result.texts = ReceivableTab::_texts_of(result.rows);
        }
    }

    // The lower-cased text a search looks in: the names, number, remark, region and company,
    // one space between them.
    static QString search_text_of(const ReceivableRow& r)
    {
        const QString* parts[] = {&r.customer_name, &r.bill_customer_name, &r.number, &r.remark,
                                  &r.province,      &r.city,               &r.company_name};
        auto size = static_cast<qsizetype>(std::size(parts)) - 1;
        for (const QString* part : parts)
            size += part->size();
        QString text;
        text.reserve(size);
        for (const QString* part : parts) {
            if (part != parts[0])
                text += QLatin1Char(' ');
            text += *part;
        }
        return std::move(text).toLower();
    }

    const SQLiteManager& manager_;
    std::optional<ReceivableTab::Fingerprint> known_;
    std::optional<quint64> known_mark_;
    bool has_rows_ = false;
    QString view_;
    ReceivableTab::FilterSignature filters_;
    std::exception_ptr held_;
};

// ---- construction ------------------------------------------------------------------------------

namespace {

// Connects a signal to a page handler that must never let an error escape into Qt.
template <class Sender, class Signal, class Handler>
void connect_guarded(ReceivableTab* page, Sender* sender, Signal signal, const char* where, Handler handler)
{
    QObject::connect(sender, signal, page, [where, handler] { guarded(where, handler); });
}

// Search terms: the text without the white space at its ends, lower-cased, split at runs of any
// white space (the ideographic space included).
QStringList search_terms(const QString& text)
{
    QStringList terms;
    QString current;
    for (char32_t c : to_u32(strip_ws(text).toLower())) {
        if (is_white_space(c)) {
            if (!current.isEmpty())
                terms << current;
            current.clear();
        } else {
            current += QString::fromUcs4(&c, 1);
        }
    }
    if (!current.isEmpty())
        terms << current;
    return terms;
}

}  // namespace

ReceivableTab::ReceivableTab(QWidget* parent)
    : QWidget(parent), manager(get_shared_manager()), view(VIEWS.first().key)
{
    setup_ui();
}

ReceivableTab::~ReceivableTab()
{
    // A read cannot be cut short; it ends in well under a second.
    if (_loader) {
        _loader->requestInterruption();
        _loader->wait();
    }
}

bool ReceivableTab::is_loading() const { return !_loader.isNull() || _entry_look; }

void ReceivableTab::setup_ui()
{
    // Every widget is made in the page: under the program's style sheet a widget moved into
    // its place is restyled, with everything inside it.
    auto* layout = new QVBoxLayout(this);
    // Tight enough that a laptop screen of 768 lines still shows six bills below the bars.
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(6);
    layout->addLayout(_build_cards());
    layout->addWidget(_build_buckets_bar());
    layout->addLayout(_build_filter_bar());
    layout->addLayout(_build_view_bar());
    layout->addWidget(_build_table(), 1);
}

QHBoxLayout* ReceivableTab::_build_cards()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    const QString accent = QStringLiteral("#4D73CC");
    card_total = new MetricCard(QStringLiteral("未结清总额"), QStringLiteral("¥0.00"), accent, {}, QStringLiteral("wallet"), this);
    card_customers = new MetricCard(QStringLiteral("欠款客户"), QStringLiteral("0 家"), accent, {}, QStringLiteral("users"), this);
    card_overdue =
        new MetricCard(QStringLiteral("逾期 30 天以上"), QStringLiteral("0 笔"), accent, {}, QStringLiteral("alert-triangle"), this);
    card_oldest = new MetricCard(QStringLiteral("最久欠款"), QStringLiteral("0 天"), accent, {}, QStringLiteral("clock"), this);
    for (MetricCard* card : {card_total, card_customers, card_overdue, card_oldest}) {
        // A label over one figure: less room above and below it than the cards of the start
        // page have, so the bills keep their rows.
        QMargins margins = card->layout()->contentsMargins();
        margins.setTop(10);
        margins.setBottom(10);
        card->layout()->setContentsMargins(margins);
        row->addWidget(card);
    }
    return row;
}

QFrame* ReceivableTab::_build_buckets_bar()
{
    auto* frame = new QFrame(this);
    frame->setProperty("type", QStringLiteral("stats"));
    auto* row = new QHBoxLayout(frame);
    // The frame's own padding is room enough around one line of figures.
    row->setContentsMargins(14, 0, 14, 0);
    row->setSpacing(24);
    bucket_labels.clear();
    for (const QString& label : receivable_stats::bucket_labels()) {
        QLabel* text = typed_label(QString(), "muted", frame);
        row->addWidget(text);
        bucket_labels.append({label, text});
    }
    row->addStretch();
    return frame;
}

QHBoxLayout* ReceivableTab::_build_filter_bar()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);

    row->addWidget(new QLabel(QStringLiteral("乙方公司"), this));
    company_combo = new QComboBox(this);
    company_combo->setMinimumWidth(190);
    connect_guarded(this, company_combo, &QComboBox::currentIndexChanged, "ReceivableTab::_on_filter_changed",
                    [this] { _on_filter_changed(); });
    row->addWidget(company_combo);

    row->addWidget(new QLabel(QStringLiteral("省份"), this));
    province_combo = new QComboBox(this);
    province_combo->setMinimumWidth(110);
    connect_guarded(this, province_combo, &QComboBox::currentIndexChanged, "ReceivableTab::_on_filter_changed",
                    [this] { _on_filter_changed(); });
    row->addWidget(province_combo);

    row->addWidget(new QLabel(QStringLiteral("账龄"), this));
    age_combo = new QComboBox(this);
    for (const AgeFilter& f : AGE_FILTERS)
        age_combo->addItem(f.label, f.min_days);
    connect_guarded(this, age_combo, &QComboBox::currentIndexChanged, "ReceivableTab::_on_filter_changed",
                    [this] { _on_filter_changed(); });
    row->addWidget(age_combo);

    search_input = new QLineEdit(this);
    search_input->setObjectName(QStringLiteral("search_input"));   // the window's Ctrl+F finds it by this name
    search_input->setPlaceholderText(QStringLiteral("搜索客户 / 单号 / 备注"));
    search_input->setMinimumWidth(200);
    connect_guarded(this, search_input, &QLineEdit::textChanged, "ReceivableTab::_on_search_changed",
                    [this] { _on_search_changed(); });
    _early = new EarlySearch(search_input, [this] { guarded("ReceivableTab::_fill_early", [&] { _fill_early(); }); });
    row->addWidget(search_input, 1);

    drill_chip = new QPushButton(this);
    drill_chip->setObjectName(QStringLiteral("drill_chip"));
    drill_chip->setProperty("type", QStringLiteral("secondary"));
    drill_chip->setToolTip(QStringLiteral("点一下取消这个条件，显示全部符合筛选的单据"));
    drill_chip->hide();
    connect_guarded(this, drill_chip, &QPushButton::clicked, "ReceivableTab::_clear_drill", [this] {
        _clear_drill();
        _apply_and_fill();
    });
    row->addWidget(drill_chip);

    refresh_button = new QPushButton(QStringLiteral("刷新"), this);
    refresh_button->setProperty("type", QStringLiteral("secondary"));
    refresh_button->setToolTip(QStringLiteral("重新读取欠款数据（切到本页时会自动刷新）"));
    connect_guarded(this, refresh_button, &QPushButton::clicked, "ReceivableTab::refresh", [this] { refresh(true); });
    row->addWidget(refresh_button);
    return row;
}

QHBoxLayout* ReceivableTab::_build_view_bar()
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("视图"), this));
    view_combo = new QComboBox(this);
    for (const ViewEntry& v : VIEWS)
        view_combo->addItem(v.label, v.key);
    connect_guarded(this, view_combo, &QComboBox::currentIndexChanged, "ReceivableTab::_on_view_changed",
                    [this] { _on_view_changed(); });
    row->addWidget(view_combo);
    row->addWidget(typed_label(QStringLiteral("双击汇总行可下钻到明细"), "muted", this));
    // What the buttons beside it did, or why they could not, stands next to them and takes no
    // row of its own from the table.
    row->addWidget(_build_status_label(), 1);

    statement_button = new QPushButton(QStringLiteral("生成对账单"), this);
    statement_button->setProperty("type", QStringLiteral("info"));
    statement_button->setToolTip(QStringLiteral("按客户汇总未付款项：可存 PDF 并一键打开，也可复制 PDF 文件直接发微信"));
    connect_guarded(this, statement_button, &QPushButton::clicked, "ReceivableTab::generate_statement",
                    [this] { generate_statement(); });
    row->addWidget(statement_button);

    export_button = new QPushButton(QStringLiteral("导出台账"), this);
    export_button->setToolTip(QStringLiteral("把当前筛选出的未付单据导成 Excel，交给会计对账"));
    connect_guarded(this, export_button, &QPushButton::clicked, "ReceivableTab::export_ledger", [this] { export_ledger(); });
    row->addWidget(export_button);

    settle_button = new QPushButton(QStringLiteral("登记收款"), this);
    settle_button->setProperty("type", QStringLiteral("success"));
    settle_button->setToolTip(QStringLiteral("客户来付款了：选中一张单登记本次收款，欠款归零自动转「已结清」"));
    connect_guarded(this, settle_button, &QPushButton::clicked, "ReceivableTab::settle_selected",
                    [this] { settle_selected(); });
    row->addWidget(settle_button);
    _set_button_icons();
    return row;
}

StatusNote* ReceivableTab::_build_status_label()
{
    // A long message wraps within the row's two lines and never widens the page or moves the
    // buttons beside it.
    status_label = new StatusNote(2, this);
    status_label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return status_label;
}

void ReceivableTab::_set_button_icons()
{
    refresh_button->setIcon(make_icon(QStringLiteral("refresh"), 18));
    // On the solid green of the payment button an icon in the secondary text colour all but
    // disappears: it takes the button's own text colour.
    settle_button->setIcon(make_icon(QStringLiteral("wallet"), 18, theme_color(QStringLiteral("btn_primary_text"))));
    statement_button->setIcon(make_icon(QStringLiteral("file-invoice"), 18));
    export_button->setIcon(make_icon(QStringLiteral("file-spreadsheet"), 18));
}

void ReceivableTab::_flash(const QString& text, int ms)
{
    status_label->flash(text, ms);
}

void ReceivableTab::_flash_failure(const QString& text)
{
    status_label->fail(text);
}

void ReceivableTab::apply_card_theme(const QString& /*_theme*/)
{
    apply_card_accents({{card_total, "metric_orange"},
                        {card_customers, "metric_blue"},
                        {card_overdue, "danger"},
                        {card_oldest, "metric_violet"}});
}

void ReceivableTab::refresh_icons()
{
    _set_button_icons();
    apply_card_theme();
    // The cells look their colours up as they are painted: the rows shown stay as they are
    // (grouping every unpaid bill again held the theme switch).
    table->viewport()->update();
}

// ---- loading -----------------------------------------------------------------------------------

std::optional<ReceivableTab::Fingerprint> ReceivableTab::_data_fingerprint(const SQLiteManager& manager,
                                                                            const std::function<void()>& on_snapshot,
                                                                            std::exception_ptr* held)
{
    try {
        return manager.with_conn([&](Connection& c) -> std::optional<Fingerprint> {
            if (on_snapshot) {
                // The sums are those of the moment the transaction first reads.
                c.exec(QStringLiteral("BEGIN"));
                c.scalar(QStringLiteral("SELECT 1 FROM bills LIMIT 1"));
                on_snapshot();
            }
            Statement st =
                c.prepare(QStringLiteral("SELECT COUNT(*), IFNULL(SUM(unpaid), 0), IFNULL(SUM(received), 0) FROM bills"));
            if (!st.step())
                return std::nullopt;
            const auto real = [&](int col) {
                const QVariant v = st.value(col);
                return v.isNull() ? 0.0 : round2(v.toDouble());
            };
            return Fingerprint{st.value(0).isNull() ? 0 : st.value(0).toLongLong(), real(1), real(2)};
        });
    } catch (const SqlError& e) {
        if (held && e.busy())
            *held = std::current_exception();
        return std::nullopt;
    } catch (const std::exception&) {
        // Without a fingerprint every entry of the page reads the bills again.
        return std::nullopt;
    }
}

std::optional<quint64> ReceivableTab::_store_mark(const SQLiteManager& manager, bool look)
{
    try {
        StoreChanges& changes = manager.changes();
        // Unfollowed, the store looks at no commit: nothing tells that none came.
        if (!changes.followed() || (look && !changes.look_outside()))
            return std::nullopt;
        const quint64 noted = changes.noted_count();
        return changes.followed() ? std::optional<quint64>(noted) : std::nullopt;
    } catch (const std::exception& e) {
        qCWarning(lcReceivableTab) << "the store's changes not looked at:" << e.what();
        return std::nullopt;
    }
}

void ReceivableTab::refresh(bool force)
{
    if (is_loading()) {
        // The read under way may have begun before the change this refresh is for.
        _reload_pending = true;
        _pending_force = _pending_force || force;
        return;
    }
    _start_load(force);
}

void ReceivableTab::_start_load(bool force, bool looked, std::exception_ptr held)
{
    if (!force && !looked && !rows.isEmpty() && _fingerprint && _fingerprint_mark) {
        _look_before_loading();
        return;
    }
    auto* loader = new ReceivableLoader(manager, _fingerprint, _fingerprint_mark, !rows.isEmpty(), force, _data_changes,
                                        view, _filter_signature(), std::move(held), this);
    _loader = loader;
    if (!_loaded_once || _unread())
        _show_loading();
    connect(loader, &QThread::finished, this,
            [this] { guarded("ReceivableTab::_on_load_finished", [this] { _on_load_finished(); }); });
    loader->start();
}

void ReceivableTab::_look_before_loading()
{
    // A look on one of the shared workers, which live as long as the program at a lower weight:
    // a thread of its own would first set itself up at the window's weight, which the window
    // felt as it showed the page.
    auto* watcher = new QFutureWatcher<EntryLook>(this);
    _entry_look = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, known = *_fingerprint_mark, changes = _data_changes] {
                guarded("ReceivableTab::_look_before_loading", [&] {
                    watcher->deleteLater();
                    if (watcher != _entry_look)
                        return;
                    _entry_look = nullptr;
                    const EntryLook look = watcher->result();
                    if (look.mark != known || look.held || changes != _data_changes) {
                        // Something was committed: the loader sums the bills and reads them if
                        // the sums moved (a payment here meanwhile reads them again in any case).
                        // Begun now, it serves a refresh asked for meanwhile as well.
                        const bool force = changes != _data_changes || _pending_force;
                        _reload_pending = false;
                        _pending_force = false;
                        _start_load(force, true, look.held);
                        return;
                    }
                    // The rows shown still match the store.
                    _apply_and_fill();
                    _refresh_done(false, QString());
                });
            });
    watcher->setFuture(QtConcurrent::run([&store = manager, known = *_fingerprint_mark] { return _look_at_store(store, known); }));
}

ReceivableTab::EntryLook ReceivableTab::_look_at_store(const SQLiteManager& manager, quint64 known)
{
    EntryLook look;
    look.mark = _store_mark(manager, true);
    if (look.mark != known)
        return look;
    // Nobody has committed; another program may still hold the database, which the page tells as
    // a summing of the bills would have met it.
    try {
        manager.with_conn([](Connection& c) { c.scalar(QStringLiteral("SELECT 1 FROM bills LIMIT 1")); });
    } catch (const SqlError& e) {
        if (e.busy())
            look.held = std::current_exception();
        else
            look.mark.reset();
    } catch (const std::exception&) {
        look.mark.reset();   // the loader meets it as it would have
    }
    return look;
}

void ReceivableTab::_on_load_finished()
{
    ReceivableLoader* loader = _loader.data();
    _loader = nullptr;
    if (!loader)
        return;
    ReceivableLoader::Result result = std::move(loader->result);
    loader->deleteLater();

    if (result.data_changes != _data_changes) {
        // A payment was made here while the read ran: what it read may predate the payment.
        release_on_worker(std::move(result.rows));
        _start_load(true);
        return;
    }
    Rows previous;
    // Kept or summed anew, the fingerprint holds from before this mark on.
    _fingerprint_mark = result.mark;
    if (result.read) {
        _loaded_once = true;
        _fingerprint = result.fingerprint;
        _fill_key.reset();
        previous = std::move(rows);
        rows = std::move(result.rows);
        _row_texts = std::move(result.texts);
        ++_rows_serial;
        if (result.fill)
            result.fill->rows_serial = _rows_serial;
        _stored_provinces = std::move(result.provinces);
        _read_failure = result.error;
        if (_statement && result.error.isEmpty())
            _statement->set_rows(rows);
        if (_unread())
            _flash_failure(_failure_note());
        _sync_filter_options(result.companies);
    }
    // The fill worked out with the read is shown when the view and filters are still those it
    // was made for (a choice made meanwhile, or a province gone from the list, is worked out here).
    if (result.fill && result.fill->view == view && result.fill->filters == _filter_signature() &&
        result.fill->rows_serial == _rows_serial)
        _show_fill(std::move(*result.fill));
    else
        _apply_and_fill();
    // Only `previous` holds the rows read before now: the filtered list and the table hold the new.
    // Freeing a hundred thousand rows made on other threads would hold the window for a quarter of
    // a second; and a read leaves the heap hundreds of megabytes it no longer uses, given back
    // once the user pauses (see give_back_free_memory).
    release_on_worker(std::make_pair(result.fill ? std::move(result.fill->table_rows) : RowList(), std::move(previous)),
                      result.read);
    _refresh_done(result.read, result.error);
}

void ReceivableTab::_refresh_done(bool read, const QString& error)
{
    if (_reload_pending) {
        const bool force = _pending_force;
        _reload_pending = false;
        _pending_force = false;
        _start_load(force);
        return;
    }
    if (read && !error.isEmpty() && isVisible() && offer_retry_read(this, PAGE_TITLES.value(PageKey::RECEIVABLE), error)) {
        refresh(true);
        return;
    }
    emit data_loaded();
    if (_after_load && _loaded_once) {
        // After the signal, and outside this handler: the action may open a dialog.
        const auto action = std::exchange(_after_load, nullptr);
        QTimer::singleShot(0, this, [this, action] { guarded("ReceivableTab::_after_load", [&] { (this->*action)(); }); });
    }
}

bool ReceivableTab::_tell_unread()
{
    if (!_unread())
        return false;
    _flash_failure(_failure_note());
    return true;
}

void ReceivableTab::_when_loaded(void (ReceivableTab::*action)())
{
    _after_load = action;
    _flash(QStringLiteral("正在读取欠款数据，读完后接着做…"));
}

void ReceivableTab::_show_loading()
{
    for (MetricCard* card : {card_total, card_customers, card_overdue, card_oldest})
        card->set_value(LOADING_TEXT);
    for (const auto& [label, widget] : bucket_labels) {
        widget->setText(label);
        set_style_type(widget, QStringLiteral("muted"));
    }
    model->set_items({});
    _update_empty_hint();
}

void ReceivableTab::_sync_filter_options(const std::optional<QList<Company>>& companies)
{
    _syncing_filters = true;
    try {
        _sync_company_options(companies);
        _sync_province_options();
    } catch (...) {
        _syncing_filters = false;
        throw;
    }
    _syncing_filters = false;
}

namespace {
// Rebuilds a list with its signals blocked, keeping the entry whose data was current.
void rebuild_combo(QComboBox* combo, const QList<std::pair<QString, QVariant>>& entries)
{
    const QVariant current = combo->currentData();
    const QSignalBlocker block(combo);
    combo->clear();
    for (const auto& [text, data] : entries)
        combo->addItem(text, data);
    const int keep = combo->findData(current);
    combo->setCurrentIndex(keep >= 0 ? keep : 0);
}
}  // namespace

void ReceivableTab::_sync_company_options(const std::optional<QList<Company>>& companies)
{
    QList<std::pair<QString, QVariant>> entries{{QStringLiteral("全部公司"), QVariant()}};
    for (const Company& c : companies.value_or(QList<Company>{})) {
        const qint64 id = c.id.value_or(0);
        entries.append({c.name.isEmpty() ? QStringLiteral("公司 %1").arg(id) : c.name, QVariant(id)});
    }
    rebuild_combo(company_combo, entries);
}

void ReceivableTab::_sync_province_options()
{
    // From all loaded bills, not the filtered ones: choosing one province must leave the others
    // in the list. Provinces are listed trimmed, as the filter compares them.
    // The distinct stored texts (a few dozen among many thousand rows) were gathered with the
    // read, off the GUI thread; each is trimmed here.
    QSet<QString> seen;
    bool unclassified = false;
    for (const QString& text : _stored_provinces) {
        const QString p = strip_ws(text);
        if (p.isEmpty())
            unclassified = true;
        else
            seen.insert(p);
    }
    QStringList provinces(seen.begin(), seen.end());
    std::sort(provinces.begin(), provinces.end(),
              [](const QString& a, const QString& b) { return compare_code_points(a, b) < 0; });
    QList<std::pair<QString, QVariant>> entries{{QStringLiteral("全部省份"), QString()}};
    for (const QString& p : provinces)
        entries.append({p, p});
    if (unclassified)
        entries.append({UNCLASSIFIED, UNCLASSIFIED});
    rebuild_combo(province_combo, entries);
}

// ---- filtering and figures -----------------------------------------------------------------------

ReceivableTab::FilterSignature ReceivableTab::_filter_signature() const
{
    return {company_combo->currentData(), province_combo->currentData().toString(),
            age_combo->currentData().toInt(), strip_ws(search_input->text()).toLower(), _drill};
}

Rows ReceivableTab::_filter_rows() const { return _filter_rows(rows, _filter_signature(), _row_texts.get()); }

std::shared_ptr<const ReceivableTab::RowTexts> ReceivableTab::_texts_of(const Rows& rows)
{
    auto out = std::make_shared<RowTexts>();
    size_t bytes = 0;
    for (const RowPtr& r : rows)
        bytes += size_t(r->search_text.size()) * 3;
    out->texts.reserve(size_t(rows.size()), bytes);
    out->key_hashes.reserve(size_t(rows.size()));
    for (const RowPtr& r : rows) {
        out->texts.append(r->search_text.toStdString());
        out->key_hashes.push_back(qHash(r->number_key));
    }
    return out;
}

Rows ReceivableTab::_filter_rows(const Rows& rows, const FilterSignature& filters, const RowTexts* texts)
{
    const QVariant& company = filters.company;
    const bool by_company = company.isValid() && !company.isNull();
    const qint64 company_id = company.toLongLong();
    const QString& province = filters.province;
    const int min_days = filters.min_days;
    const QStringList terms = search_terms(filters.search);
    // A word that is a bill's number by the key numbers are compared by (typed full width, its
    // leading zeros left out) finds that bill, as the bill history's search does.
    QStringList term_keys;
    for (const QString& term : terms)
        term_keys << document_number_key(term);
    const std::optional<Drill>& drill = filters.drill;
    if (!by_company && province.isEmpty() && min_days == 0 && terms.isEmpty() && !drill)
        return rows;   // shared, not copied

    // With the texts of these rows, only the bills holding the first word (or whose number is
    // it) are looked at; each row's own text otherwise.
    const bool scanned = texts && !terms.isEmpty() && texts->key_hashes.size() == size_t(rows.size());
    std::vector<size_t> looked_at;
    if (scanned) {
        texts->texts.for_each_holding(terms.first().toStdString(), 0, texts->texts.size(),
                                      [&](size_t i) { looked_at.push_back(i); });
        if (const QString& key = term_keys.first(); !key.isEmpty()) {
            const size_t hash = qHash(key);
            const size_t found = looked_at.size();
            for (size_t i = 0; i < texts->key_hashes.size(); ++i)
                if (texts->key_hashes[i] == hash && rows.at(qsizetype(i))->number_key == key)
                    looked_at.push_back(i);
            std::inplace_merge(looked_at.begin(), looked_at.begin() + qsizetype(found), looked_at.end());
            looked_at.erase(std::unique(looked_at.begin(), looked_at.end()), looked_at.end());
        }
    }
    Rows out;
    const qsizetype looked = scanned ? qsizetype(looked_at.size()) : rows.size();
    for (qsizetype at = 0; at < looked; ++at) {
        const RowPtr& p = scanned ? rows.at(qsizetype(looked_at[size_t(at)])) : rows.at(at);
        const ReceivableRow& r = *p;
        if (by_company && (!r.company_id || *r.company_id != company_id))
            continue;
        if (!province.isEmpty()) {
            // Provinces are compared trimmed; most need no trimming.
            const bool match = province == UNCLASSIFIED ? (r.province.isEmpty() || is_blank(r.province))
                                                        : (r.province == province || strip_ws(r.province) == province);
            if (!match)
                continue;
        }
        if (min_days != 0 && r.days < min_days)
            continue;
        bool found = true;
        for (qsizetype t = 0; t < terms.size(); ++t)
            if (!r.search_text.contains(terms[t]) && (r.number_key.isEmpty() || r.number_key != term_keys[t])) {
                found = false;
                break;
            }
        if (!found)
            continue;
        if (drill && receivable_stats::group_identity(r, drill->by).key != drill->key)
            continue;
        out.append(p);
    }
    return out;
}

ReceivableTab::Fill ReceivableTab::_work_out_fill(const Rows& rows, const QString& view, const FilterSignature& filters,
                                                  int rows_serial, const RowTexts* texts)
{
    Fill fill;
    fill.view = view;
    fill.filters = filters;
    fill.rows_serial = rows_serial;
    fill.filtered = _filter_rows(rows, filters, texts);
    fill.summary = receivable_stats::summarize(fill.filtered);
    // The card counts what its title says, by the rule of the age filter of the same title.
    const int overdue_days = AGE_FILTERS[1].min_days;
    fill.overdue = std::count_if(fill.filtered.cbegin(), fill.filtered.cend(),
                                 [&](const RowPtr& r) { return r->days >= overdue_days; });
    fill.table_rows = _table_rows(fill.filtered, view);
    return fill;
}

void ReceivableTab::_apply_and_fill(bool now)
{
    if (_syncing_filters)
        return;
    FillKey key{view, _filter_signature(), _rows_serial};
    std::optional<Fill> early = std::exchange(_early_fill, std::nullopt);
    const auto let_go = qScopeGuard([&] {
        if (early)
            release_on_worker(std::move(early->table_rows));
    });
    if (_fill_key && *_fill_key == key)
        return;
    _fill_key = key;
    _drop_fill(false);   // a fill for other filters or rows is never shown
    for (const Fill& shown : std::as_const(_shown_fills)) {
        if (shown.view == key.view && shown.filters == key.filters && shown.rows_serial == key.rows_serial) {
            _show_fill(shown);
            return;
        }
    }
    if (early && early->view == key.view && early->filters == key.filters && early->rows_serial == key.rows_serial) {
        _show_fill(*std::exchange(early, std::nullopt));
        return;
    }
    if (!now && _early_watcher && _early_key == key) {
        _fill_watcher = std::exchange(_early_watcher, nullptr);   // worked out already: shown when it lands
        return;
    }
    if (now || rows.size() < _worker_fill_from) {
        filtered = _early ? _early->timed([&] { return _filter_rows(); }) : _filter_rows();
        _update_stats();
        _fill_table();
        return;
    }
    // Filtering, summing and grouping many bills would hold the window: worked out on a worker
    // from the rows as they are now (a payment replaces its row instead of changing it).
    _fill_watcher = _fill_on_worker(key);
}

QFutureWatcher<ReceivableTab::Fill>* ReceivableTab::_fill_on_worker(const FillKey& key)
{
    auto* watcher = new QFutureWatcher<Fill>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        guarded("ReceivableTab::_show_fill", [&] {
            watcher->deleteLater();
            _fill_landed(watcher);
        });
    });
    watcher->setFuture(QtConcurrent::run(
        [rows = rows, texts = _row_texts, view = key.view, filters = key.filters, serial = key.rows_serial] {
            return _work_out_fill(rows, view, filters, serial, texts.get());
        }));
    return watcher;
}

void ReceivableTab::_fill_landed(QFutureWatcher<Fill>* watcher)
{
    // Taken, not copied: rows the future kept a share of would be copied whole here at their
    // first change.
    Fill fill = watcher->future().takeResult();
    if (watcher == _early_running)
        _early_running = nullptr;
    if (watcher == _early_watcher) {
        _early_watcher = nullptr;
        _early_fill = std::move(fill);   // for the pause
        return;
    }
    if (watcher != _fill_watcher) {
        release_on_worker(std::move(fill.table_rows));
        return;
    }
    _fill_watcher = nullptr;
    if (fill.view == view && fill.rows_serial == _rows_serial) {
        _show_fill(std::move(fill));   // also when a change is pending: it follows
        return;
    }
    // Worked out from rows that have changed since: never thrown away unseen, but worked out
    // again from the rows as they are.
    release_on_worker(std::move(fill.table_rows));
    _fill_key.reset();
    _apply_and_fill();
}

void ReceivableTab::_drop_fill(bool wait)
{
    QFutureWatcher<Fill>* watcher = std::exchange(_fill_watcher, nullptr);
    if (!watcher)
        return;
    watcher->disconnect(this);
    if (wait)
        watcher->waitForFinished();
    // It ends on its own; its rows go off the GUI thread.
    connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher] {
        if (watcher->future().resultCount() > 0)
            release_on_worker(watcher->result().table_rows);
        watcher->deleteLater();
    });
    if (watcher->isFinished())
        watcher->deleteLater();
}

void ReceivableTab::_settle_fill()
{
    if (QFutureWatcher<Fill>* watcher = _fill_watcher) {
        watcher->waitForFinished();
        // Its result is shown now; the queued signal then finds it taken.
        watcher->disconnect(this);
        watcher->deleteLater();
        _fill_watcher = nullptr;
        Fill fill = watcher->future().takeResult();
        if (fill.view == view && fill.rows_serial == _rows_serial) {
            _show_fill(std::move(fill));
            return;
        }
        release_on_worker(std::move(fill.table_rows));
        _fill_key.reset();
        _apply_and_fill(true);
    }
}

void ReceivableTab::_remember_fill(const Fill& fill)
{
    // Fills of other rows or views are never shown again; what they alone hold goes off the
    // GUI thread, as every list of rows does.
    QList<Fill> kept;
    QList<Fill> gone;
    for (Fill& f : _shown_fills) {
        const bool same = f.view == fill.view && f.filters == fill.filters && f.rows_serial == fill.rows_serial;
        (same || f.rows_serial != fill.rows_serial || f.view != fill.view ? gone : kept).append(std::move(f));
    }
    kept.append(fill);
    while (kept.size() > SHOWN_FILLS)
        gone.append(kept.takeFirst());
    _shown_fills = std::move(kept);
    if (!gone.isEmpty())
        release_on_worker(std::move(gone));
}

void ReceivableTab::_show_fill(Fill fill)
{
    _remember_fill(fill);
    // The key of what is shown: a change of the filters made while it was worked out still
    // differs from it, so that change is worked out in turn.
    _fill_key = FillKey{fill.view, fill.filters, fill.rows_serial};
    filtered = std::move(fill.filtered);
    _show_stats(fill.summary, fill.overdue);
    _show_table(fill.table_rows);
}

void ReceivableTab::_on_search_changed()
{
    if (!_search_timer) {
        _search_timer = new QTimer(this);
        _search_timer->setSingleShot(true);
        connect_guarded(this, _search_timer, &QTimer::timeout, "ReceivableTab::_apply_and_fill",
                        [this] { _apply_and_fill(); });
    }
    _search_timer->start(SEARCH_PAUSE_MS);
    _drop_early_fill();
    if (_early)
        _early->key_typed();
}

void ReceivableTab::_drop_early_fill()
{
    _early_watcher = nullptr;   // one under way lands unseen
    if (_early_fill)
        release_on_worker(std::move(std::exchange(_early_fill, std::nullopt)->table_rows));
}

void ReceivableTab::_fill_early()
{
    _drop_early_fill();
    if (_syncing_filters)
        return;
    FillKey key{view, _filter_signature(), _rows_serial};
    if (_fill_key && *_fill_key == key)
        return;   // shown already
    for (const Fill& shown : std::as_const(_shown_fills))
        if (shown.view == key.view && shown.filters == key.filters && shown.rows_serial == key.rows_serial)
            return;   // shown again at once at the pause
    if (rows.size() < _worker_fill_from) {
        _early_fill = _work_out_fill(rows, view, key.filters, key.rows_serial, _row_texts.get());
        return;
    }
    if (_early_running)
        return;   // one is still at work: the pause works this one out
    _early_key = key;
    _early_watcher = _fill_on_worker(key);
    _early_running = _early_watcher;
}

void ReceivableTab::_on_filter_changed()
{
    // A drill-down stays: it is shown beside the filters and removed by its own button.
    _apply_and_fill();
}

void ReceivableTab::_update_stats()
{
    const int overdue_days = AGE_FILTERS[1].min_days;
    const auto overdue = std::count_if(filtered.cbegin(), filtered.cend(),
                                       [&](const RowPtr& r) { return r->days >= overdue_days; });
    _show_stats(receivable_stats::summarize(filtered), overdue);
}

void ReceivableTab::_show_stats(const receivable_stats::Summary& s, qsizetype overdue)
{
    if (_unread()) {
        // No bills were read: a zero here would say nobody owes anything.
        for (MetricCard* card : {card_total, card_customers, card_overdue, card_oldest})
            card->set_value(UNREAD_FIGURE);
        for (const auto& [label, widget] : bucket_labels) {
            widget->setText(QStringLiteral("%1：%2").arg(label, UNREAD_FIGURE));
            set_style_type(widget, QStringLiteral("muted"));
        }
        return;
    }
    card_total->set_value(_money(s.total));
    card_customers->set_value(QStringLiteral("%1 家").arg(s.customer_count));
    card_overdue->set_value(QStringLiteral("%1 笔").arg(overdue));
    card_oldest->set_value(QStringLiteral("%1 天").arg(s.oldest_days));
    for (qsizetype i = 0; i < bucket_labels.size(); ++i) {
        const auto& [label, widget] = bucket_labels[i];
        const receivable_stats::BucketEntry& b = s.buckets[i];
        widget->setText(QStringLiteral("%1：%2（%3 笔）").arg(label, _money(b.amount)).arg(b.count));
        set_style_type(widget, label == receivable_stats::AGE_OVERDUE ? QStringLiteral("danger") : QStringLiteral("muted"));
    }
}

// ---- the table, views and drill-down --------------------------------------------------------------

CrudTableView* ReceivableTab::_build_table()
{
    model = new CrudTableModel({}, this);
    table = new CrudTableView(this);
    table->setModel(model);
    QHeaderView* rows_header = table->verticalHeader();
    rows_header->setVisible(false);
    rows_header->setSectionResizeMode(QHeaderView::Fixed);
    rows_header->setDefaultSectionSize(ROW_HEIGHT);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    table->setSortingEnabled(true);
    // Enabling sorting sorts at once by the header's indicator; the rows keep their own order
    // until the user clicks a header.
    table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    connect(table, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        guarded("ReceivableTab::_on_double_clicked", [&] { _on_double_clicked(index.row(), index.column()); });
    });

    _empty_hint = new QLabel(EMPTY_HINT, table->viewport());
    _empty_hint->setAlignment(Qt::AlignCenter);
    _empty_hint->setProperty("type", QStringLiteral("emptyText"));
    _empty_hint->setAttribute(Qt::WA_TransparentForMouseEvents);
    _empty_hint->hide();
    table->viewport()->installEventFilter(this);
    return table;
}

void ReceivableTab::_fill_table() { _show_table(_table_rows(filtered, view)); }

RowList ReceivableTab::_table_rows(const Rows& filtered, const QString& view)
{
    if (view == VIEW_BILL)
        return rows_of(filtered);
    QList<GroupRow> groups = receivable_stats::group_rows(filtered, view);
    RowList made;
    made.reserve(groups.size());
    for (GroupRow& g : groups)
        made.append(RowObject(std::make_shared<GroupRow>(std::move(g))));
    return made;
}

void ReceivableTab::_show_table(const RowList& table_rows)
{
    const bool new_view = _built_view != view;
    if (new_view) {
        model->set_columns(_columns_for(view));
        _apply_column_widths();
        _built_view = view;
        table->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    }
    // The selection and the scroll position stay where they were (a payment moves the
    // selection to the row that took the place of a bill paid in full).
    const QVariant selected = new_view ? QVariant() : _selected_identity();
    const int scrolled = table->verticalScrollBar()->value();
    model->set_items(table_rows);   // the table lets go of thousands of rows off the window's thread
    _select_again(selected);
    if (!new_view)
        table->verticalScrollBar()->setValue(scrolled);
    if (new_view) {
        // The preset widths suit a small font: a column too narrow for its texts in the font in
        // use (a date, a bill number) grows to them, once per view, so the user's own widths stay.
        QList<int> fixed;
        const QList<Column>& columns = model->columns();
        for (int c = 0; c < columns.size(); ++c)
            if (columns[c].resize != QHeaderView::Stretch)
                fixed << c;
        fit_columns_to_text(table, CELL_EXTRA, fixed);
    }
    _update_empty_hint();
}

void ReceivableTab::_apply_column_widths() { apply_column_sizes(table, _columns_for(view)); }

QVariant ReceivableTab::_selected_identity() const
{
    const QModelIndex current = table->currentIndex();
    if (!current.isValid() || !table->selectionModel() || !table->selectionModel()->isRowSelected(current.row()))
        return {};
    const RowObject payload = _payload(current.row());
    if (const auto* bill = payload.as<ReceivableRow>())
        return QVariantList{QStringLiteral("bill"), bill->id};
    if (const auto* group = payload.as<GroupRow>())
        return QVariantList{QStringLiteral("group"), group->key};
    return {};
}

void ReceivableTab::_select_again(const QVariant& identity)
{
    const std::optional<Reselect> after_payment = std::exchange(_reselect, std::nullopt);
    const QVariant wanted = after_payment && view == VIEW_BILL
                                ? QVariant(QVariantList{QStringLiteral("bill"), after_payment->id})
                                : identity;
    if (!wanted.isValid())
        return;
    const QVariantList parts = wanted.toList();
    const bool bill = parts.value(0).toString() == QStringLiteral("bill");
    int found = -1;
    for (int r = 0; r < model->rowCount() && found < 0; ++r) {
        const RowObject payload = _payload(r);
        if (bill) {
            if (const auto* b = payload.as<ReceivableRow>(); b && b->id == parts.value(1).toLongLong())
                found = r;
        } else if (const auto* g = payload.as<GroupRow>(); g && g->key == parts.value(1)) {
            found = r;
        }
    }
    // A bill paid in full has left: the next bill in its place, so that the next payment needs
    // no new choice.
    if (found < 0 && after_payment && view == VIEW_BILL && model->rowCount() > 0 && after_payment->row >= 0)
        found = std::min(after_payment->row, model->rowCount() - 1);
    if (found >= 0)
        table->selectRow(found);
}

void ReceivableTab::_update_empty_hint()
{
    if (!_empty_hint)
        return;
    const bool empty = model->rowCount() == 0;
    if (empty)
        _empty_hint->setText((!_loaded_once || _unread()) && is_loading() ? LOADING_TEXT
                             : _unread()                                 ? unread_text(QStringLiteral("欠款"), _read_failure)
                             : rows.isEmpty()                            ? EMPTY_HINT
                                                                         : NO_MATCH_HINT);
    _empty_hint->setGeometry(table->viewport()->rect());
    _empty_hint->setVisible(empty);
}

bool ReceivableTab::eventFilter(QObject* obj, QEvent* event)
{
    if (_empty_hint && table && obj == table->viewport() && event->type() == QEvent::Resize)
        _empty_hint->setGeometry(table->viewport()->rect());
    return QWidget::eventFilter(obj, event);
}

void ReceivableTab::_on_view_changed()
{
    if (_syncing_filters)
        return;
    _clear_drill();
    view = view_combo->currentData().toString();
    _apply_and_fill();
}

RowObject ReceivableTab::_payload(int row) const { return model->item_at(row); }

void ReceivableTab::_on_double_clicked(int row, int /*column*/)
{
    const RowObject payload = _payload(row);
    if (payload.isNull())
        return;
    if (view == VIEW_BILL) {
        if (RowPtr bill = payload.shared<ReceivableRow>())
            _settle(bill);
    } else if (const GroupRow* group = payload.as<GroupRow>()) {
        _drill_down(view, *group);
    }
}

void ReceivableTab::_drill_down(const QString& dimension, const GroupRow& group)
{
    // The group was computed under the filters in force; they stay, and the group's own key
    // narrows the bills to exactly its members (a name search alone would also find namesakes,
    // and "散客" or "未指定公司" would find the wrong bills). The key is shown as a condition of
    // its own, so it never acts unseen.
    QString label;
    if (dimension == QStringLiteral("customer"))
        label = QStringLiteral("客户：") + group.name;
    else if (dimension == QStringLiteral("company"))
        label = QStringLiteral("公司：") + group.name;
    else if (dimension == QStringLiteral("province"))
        label = QStringLiteral("省份：") + group.province;
    else
        label = QStringLiteral("省市：") + group.province + QLatin1Char(' ') + group.city;
    _drill = Drill{dimension, group.key, label};
    _switch_view(VIEW_BILL);
    _show_drill_chip();
    _apply_and_fill();
}

void ReceivableTab::_clear_drill()
{
    _drill.reset();
    _show_drill_chip();
}

void ReceivableTab::_show_drill_chip()
{
    if (_drill)
        drill_chip->setText(_drill->label + QStringLiteral(" ×"));
    drill_chip->setVisible(_drill.has_value());
}

void ReceivableTab::_switch_view(const QString& key)
{
    const int i = view_combo->findData(key);
    if (i >= 0 && i != view_combo->currentIndex()) {
        const QSignalBlocker block(view_combo);
        view_combo->setCurrentIndex(i);
    }
    view = key;
}
