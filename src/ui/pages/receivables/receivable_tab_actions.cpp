// The receivables page's actions that write: payment registration, customer statements and the
// ledger workbook.
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <algorithm>
#include <cerrno>

#include "base/clock.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "documents/data_export.h"
#include "pdf/drawing/statement_renderer.h"
#include "platform/file_layer.h"
#include "platform/runtime_paths.h"
#include "records/party.h"
#include "services/bills/bill_service.h"
#include "text/file_names.h"
#include "text/text_util.h"
#include "ui/dialogs/entry/bill_settle_dialog.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/confirm.h"
#include "ui/kit/pdf_print.h"
#include "ui/kit/seller_check.h"
#include "ui/kit/wait_cursor.h"
#include "ui/pages/receivables/receivable_tab.h"
#include "ui/pages/receivables/statement_dialog.h"
#include "ui/widgets/look/status_note.h"

Q_LOGGING_CATEGORY(lcReceivableActions, "receivable_tab_actions")

using namespace receivables;
using receivable_stats::ReceivableRow;
using receivable_stats::RowPtr;
using receivable_stats::Rows;

namespace receivables {

QString _safe_name(const QVariant& text, int max_len)
{
    static const QSet<char32_t> reserved{U'<', U'>', U':', U'"', U'/', U'\\', U'|', U'?', U'*'};
    static const QSet<char32_t> edges{U'.', U'_', U'-', U' '};
    std::u32string kept;
    for (char32_t c : to_u32(value_text(text))) {
        if (is_white_space(c) || file_names::is_hidden_or_control(c))
            continue;
        kept.push_back(reserved.contains(c) ? U'_' : c);
    }
    size_t begin = 0, end = kept.size();
    while (begin < end && edges.contains(kept[begin]))
        ++begin;
    while (end > begin && edges.contains(kept[end - 1]))
        --end;
    kept = kept.substr(begin, std::min<size_t>(end - begin, static_cast<size_t>(std::max(max_len, 0))));
    // A cut may leave an end character behind: Windows drops a trailing "." or space from a
    // folder's name, and the folder made would not be the one the file is written into.
    while (!kept.empty() && edges.contains(kept.back()))
        kept.pop_back();
    // Then the program's own rule for names from typed text, as the bills' files take it: a
    // name Windows takes for a device ("CON", "aux") gets "_" before it.
    return kept.empty() ? QStringLiteral("客户") : file_names::safe_part(from_u32(kept));
}

QString _statement_customer_part(const QString& customer_name, std::optional<qint64> customer_id)
{
    const QString safe = _safe_name(customer_name);
    if (customer_id)
        return safe + QLatin1Char('_') + QString::number(*customer_id);
    static const QRegularExpression id_ending(QStringLiteral("_[0-9]+$"));
    if (id_ending.match(safe).hasMatch())
        return safe + QLatin1Char('~') + file_names::text_tag(customer_name);
    return file_names::own_part(safe, customer_name);
}

QString _statement_period(const Rows& rows)
{
    static const QRegularExpression year_month(QStringLiteral("^[0-9]{4}-[0-9]{2}$"));
    QSet<QString> months;
    for (const RowPtr& r : rows) {
        const QString month = cp_mid(r->bill_date, 0, 7);
        if (year_month.match(month).hasMatch())
            months.insert(QString(month).remove(QLatin1Char('-')));
    }
    return months.size() == 1 ? *months.cbegin() : QStringLiteral("全部");
}

}  // namespace receivables

// ---- statements ----------------------------------------------------------------------------------

QVariant ReceivableTab::_default_company() const
{
    // Raises when the companies cannot be read: a statement without its seller's letterhead
    // would pass for a finished one.
    const QList<Company> companies = manager.load_companies();
    for (const Company& c : companies)
        if (c.is_default)
            return QVariant::fromValue(c);
    return companies.isEmpty() ? QVariant() : QVariant::fromValue(companies.first());
}

QString ReceivableTab::_write_statement_pdf(const QString& customer_name, std::optional<qint64> customer_id,
                                           const Rows& chosen, const QString& period_label)
{
    const QString safe = _safe_name(customer_name);
    const QString folder = QDir(ensure_writable_layout()).filePath(QStringLiteral("output/对账单/") + safe);
    make_dirs(folder);

    // The period part follows the months of the bills on the statement, not the choice made.
    const QString period = _statement_period(chosen);
    const QString path = QDir(folder).filePath(QStringLiteral("对账单_%1_%2_%3.pdf")
                                                   .arg(_statement_customer_part(customer_name, customer_id), period,
                                                        clock_today().toString(QStringLiteral("yyyyMMdd"))));

    // The store is read and written on a worker: a database another program holds waits behind
    // a box, with the window answering.
    QVariant company;
    work_apart::wait_briefly(const_cast<ReceivableTab*>(this), QStringLiteral("对账单"), QStringLiteral("正在读取公司信息…"),
                             [&] { company = _default_company(); });
    statement_renderer::render_statement_pdf(customer_name, receivable_stats::dicts_from_rows(chosen), company, path,
                                             period_label);
    try {
        work_apart::wait_briefly(const_cast<ReceivableTab*>(this), QStringLiteral("对账单"), QStringLiteral("正在记下对账单…"),
                                 [&] { manager.index_document(path, QStringLiteral("statement"), customer_id, customer_name); });
    } catch (const std::exception& e) {
        qCWarning(lcReceivableActions) << "statement not indexed:" << e.what();
    }
    return path;
}

QVariant ReceivableTab::_customer_in_view() const
{
    // The row the user selected first: a bill's customer, or the customer of a customer row.
    QModelIndex picked = table->currentIndex();
    if (table->selectionModel() && (!picked.isValid() || !table->selectionModel()->isSelected(picked))) {
        const QModelIndexList selected = table->selectionModel()->selectedRows();
        picked = selected.isEmpty() ? QModelIndex() : selected.first();
    }
    if (picked.isValid()) {
        const RowObject payload = _payload(picked.row());
        if (const auto* bill = payload.as<receivable_stats::ReceivableRow>())
            return StatementDialog::_key_of(*bill);
        if (const auto* group = payload.as<receivable_stats::GroupRow>(); group && view == QStringLiteral("customer"))
            for (const RowPtr& r : rows)
                if (receivable_stats::group_identity(*r, view).key == group->key)
                    return StatementDialog::_key_of(*r);
    }
    if (_drill && _drill->by == QStringLiteral("customer")) {
        for (const RowPtr& r : rows)
            if (receivable_stats::group_identity(*r, _drill->by).key == _drill->key)
                return StatementDialog::_key_of(*r);
        return {};
    }
    QVariant key;
    for (const RowPtr& r : filtered) {
        const QVariant own = StatementDialog::_key_of(*r);
        if (key.isValid() && own != key)
            return {};
        key = own;
    }
    return key;
}

void ReceivableTab::generate_statement()
{
    if (awaiting_first_read() && is_loading()) {
        _when_loaded(&ReceivableTab::generate_statement);
        return;
    }
    _settle_fill();   // the customer in view is the one the filters in force show
    if (_tell_unread())
        return;
    if (rows.isEmpty()) {
        _flash(QStringLiteral("当前没有未结清单据，无法生成对账单"));
        return;
    }
    // One click makes the statement of the customer on screen, never the list's first.
    StatementDialog dialog(rows, _customer_in_view(), this);
    // The page's reads while the dialog is open reach it: a bill paid elsewhere meanwhile is
    // not sent as owed.
    _statement = &dialog;
    const int answer = dialog.exec();
    _statement = nullptr;
    if (answer != QDialog::Accepted)
        return;
    const Rows chosen = dialog.selected_rows();
    if (chosen.isEmpty())
        return;
    const QString name = dialog.customer_name();
    const QString label = dialog.period_label();
    const auto tell_failure = [this](const std::exception& e) {
        qCWarning(lcReceivableActions) << "statement failed:" << e.what();
        // A file-system or database failure is told in Chinese; its technical text is in the log.
        show_message(this, QStringLiteral("生成失败"), QStringLiteral("对账单没能生成：\n") + user_error_text(e),
                     {.icon = QStringLiteral("warning")});
    };
    // Signed by the seller company: never the untouched sample without a question.
    std::optional<Company> seller;
    try {
        QVariant company;
        work_apart::wait_briefly(this, QStringLiteral("对账单"), QStringLiteral("正在读取公司信息…"),
                                 [&] { company = _default_company(); });
        if (company.canConvert<Company>())
            seller = company.value<Company>();
    } catch (const std::exception& e) {
        tell_failure(e);
        return;
    }
    if (!seller_confirmed(this, seller, QStringLiteral("对账单")))
        return;

    QString path;
    try {
        const WaitCursor wait;
        path = _write_statement_pdf(name, dialog.customer_id, chosen, label);
    } catch (const std::exception& e) {
        tell_failure(e);
        return;
    }

    if (dialog.action == StatementDialog::ACTION_COPY) {
        // The clipboard tells its own failure.
        if (copy_files_to_clipboard(this, {path}))
            _flash(name + QStringLiteral(" 对账单 PDF 已复制，到微信窗口右键粘贴发送"));
        return;
    }
    _flash(QStringLiteral("对账单已生成：") + QFileInfo(path).fileName());
    pdf_print::open_pdf_or_tell(path, this);
}

// ---- the ledger ----------------------------------------------------------------------------------

void ReceivableTab::export_ledger()
{
    if (awaiting_first_read() && is_loading()) {
        _when_loaded(&ReceivableTab::export_ledger);
        return;
    }
    _settle_fill();   // the bills the filters in force show, not those shown before a change
    if (_tell_unread())
        return;
    if (filtered.isEmpty()) {
        show_message(this, QStringLiteral("没有可导出的数据"), QStringLiteral("当前筛选条件下没有未结清的单据。"));
        return;
    }
    QString path;
    try {
        const WaitCursor wait;
        // One row per bill, whatever the view: the accountant pivots them as needed.
        path = data_export::export_ledger(receivable_stats::dicts_from_rows(filtered));
    } catch (const std::exception& e) {
        qCWarning(lcReceivableActions) << "ledger not written:" << e.what();
        // The workbook may be open in Excel, which holds it against being replaced.
        const std::optional<FileError> file_error = find_cause<FileError>(e);
        if (file_error && (file_error->error_number() == EACCES || file_error->error_number() == EPERM)) {
            show_message(this, QStringLiteral("导出失败"), QStringLiteral("目标文件正被 Excel 打开，关掉后再导一次。"),
                         {.icon = QStringLiteral("critical")});
        } else {
            show_message(this, QStringLiteral("导出失败"), QStringLiteral("台账没能导出。"),
                         {.informative = user_error_text(e), .icon = QStringLiteral("critical")});
        }
        return;
    }
    show_message(this, QStringLiteral("导出完成"),
                 QStringLiteral("共 %1 笔，已导出到：\n%2").arg(filtered.size()).arg(QDir::toNativeSeparators(path)));
    open_or_tell(this, path, QStringLiteral("打开文件"));
}

// ---- payments ------------------------------------------------------------------------------------

void ReceivableTab::settle_selected()
{
    if (view != VIEW_BILL) {
        _flash(QStringLiteral("先在「按单据」视图里选中一张单（或双击汇总行下钻）"));
        return;
    }
    const int row = table->currentIndex().row();
    const RowPtr record = row >= 0 ? _payload(row).shared<receivable_stats::ReceivableRow>() : nullptr;
    if (!record) {
        _flash(QStringLiteral("先选中一张单据"));
        return;
    }
    _settle(record);
}

void ReceivableTab::_settle(const RowPtr& record)
{
    // The dialog and the write work on the bill as it was when the dialog opened; the store
    // refuses the write when the stored bill has changed since. A read finishing meanwhile may
    // replace the page's rows, so the row to change afterwards is looked up again by id.
    const qint64 id = record->id;
    const Bill bill = Bill::from_record(record->to_dict(), false);
    // The payment dialog of the sales bill page: both pages judge a payment alike. It stays open
    // with what was typed until the store has taken the payment; after a refusal or failure the
    // page reads what is stored.
    const std::optional<BillSettleDialog::Payment> choice = BillSettleDialog::settle(manager, bill, this, [this] { refresh(true); });
    if (!choice)
        return;

    // The row takes the amounts the store has just written, by the same rule.
    const Bill::Settlement settled = Bill::settlement(bill.total_amount, choice->received);
    const double received = settled.received;
    const double unpaid = settled.unpaid;
    // What this payment added to what the dialog showed as received.
    const double paid_now = round2(received - Bill::settlement(bill.total_amount, bill.received).received);
    // The row changes in place: a fill being worked out on a worker from the rows must be done
    // reading them first (it was for the figures before the payment; a new one follows).
    _drop_fill(true);
    // A read under way may predate the payment: it is made again when it lands.
    ++_data_changes;
    const int shown_at = table->currentIndex().row();
    const auto current = std::find_if(rows.begin(), rows.end(), [id](const RowPtr& r) { return r->id == id; });
    const auto settle_row = [&](ReceivableRow& row) {
        row.received = received;
        row.unpaid = unpaid;
        row.status = settled.status;
        if (!choice->method.isEmpty())
            row.pay_method = choice->method;
    };
    // The search texts follow the rows, in a copy of their own.
    const auto edit_texts = [this](const std::function<void(RowTexts&)>& edit) {
        if (!_row_texts || _row_texts->key_hashes.size() != size_t(rows.size()))
            return;
        auto texts = std::make_shared<RowTexts>(*_row_texts);
        edit(*texts);
        _row_texts = std::move(texts);
    };
    if (current != rows.end()) {
        settle_row(**current);
        if (unpaid <= 0) {
            const auto i = size_t(current - rows.begin());
            edit_texts([i](RowTexts& t) {
                t.texts.erase(i);
                t.key_hashes.erase(t.key_hashes.begin() + qsizetype(i));
            });
            rows.erase(current);
        }
    } else if (unpaid > 0) {
        // Owed again (paid back to open with "改回未结清") or missing from the rows: listed where
        // the store lists it, by bill date, then id.
        auto row = std::make_shared<ReceivableRow>(*record);
        settle_row(*row);
        const auto at = std::find_if(rows.begin(), rows.end(), [&](const RowPtr& r) {
            return std::pair(r->bill_date, r->id) > std::pair(row->bill_date, row->id);
        });
        const auto i = size_t(at - rows.begin());
        edit_texts([i, &row](RowTexts& t) {
            t.texts.insert(i, row->search_text.toStdString());
            t.key_hashes.insert(t.key_hashes.begin() + qsizetype(i), qHash(row->number_key));
        });
        rows.insert(at, row);
    }
    ++_rows_serial;
    _reselect = Reselect{id, shown_at};
    _fingerprint_mark = _store_mark(manager, false);
    _fingerprint = _data_fingerprint();
    _fill_key.reset();
    _apply_and_fill();

    if (unpaid <= 0)
        _flash(bill.number + QStringLiteral(" 已结清 ") + _money(received));
    else
        _flash(bill.number + QStringLiteral(" 本次收款 ") + _money(paid_now) + QStringLiteral("，还欠 ") + _money(unpaid));
}
