// The purchasing page's files: each selected order's A5 PDF in the archive folder "采购单", several
// orders merged into one PDF with a bookmark each (kept in "合并", or in this user's private
// temporary folder when only copied), and the file on the clipboard. Every file is drawn afresh
// from the stored order, so it always shows the order as stored now.
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>

#include "base/clock.h"
#include "base/errors.h"
#include "base/money.h"
#include "base/work_apart.h"
#include "database/store/sqlite_manager.h"
#include "pdf/drawing/purchase_renderer.h"
#include "pdf/steps/pdf_merge.h"
#include "platform/file_layer.h"
#include "services/bills/archive_numbers.h"
#include "services/bills/output_folder.h"
#include "settings/config_manager.h"
#include "text/file_names.h"
#include "text/text_util.h"
#include "ui/kit/clipboard.h"
#include "ui/kit/pdf_batch.h"
#include "ui/kit/pdf_print.h"
#include "ui/kit/seller_check.h"
#include "ui/kit/wait_cursor.h"
#include "ui/pages/purchases/purchase_tab.h"
#include "ui/widgets/look/toast.h"

using namespace purchase_page;

namespace {

const QString NO_FILE = QStringLiteral("选中的采购单都没能生成 PDF");

QString text_of(const QVariantMap& data, const QString& key)
{
    const QVariant v = data.value(key);
    return v.isNull() ? QString() : v.toString();
}

}  // namespace

namespace purchase_page {

QString archive_name(const Purchase& purchase)
{
    const QString date = file_names::safe_part(QString(purchase.purchase_date).remove(QLatin1Char('-')));
    const QString number = file_names::number_part(purchase.number, QStringLiteral("未编号"), NUMBER_PART_BYTES);
    QString supplier = file_names::safe_part(purchase.supplier_name, SUPPLIER_PART_CHARS);
    if (supplier.isEmpty())
        supplier = QStringLiteral("供应商");
    return date + QLatin1Char('_') + number + QLatin1Char('_') + supplier + QStringLiteral(".pdf");
}

Purchase document_record(const QVariantMap& data)
{
    QList<PurchaseItem> lines;
    for (const QVariant& line : data.value(QStringLiteral("items")).toList())
        lines.append(PurchaseItem::from_dict(line.toMap()));
    return Purchase({.number = text_of(data, QStringLiteral("number")),
                     .supplier_name = text_of(data, QStringLiteral("supplier_name")),
                     .purchase_date = text_of(data, QStringLiteral("purchase_date")),
                     .items = lines,
                     .remark = text_of(data, QStringLiteral("remark"))});
}

QString bookmark_title(const QVariantMap& data)
{
    QString number = text_of(data, QStringLiteral("number"));
    if (number.isEmpty())
        number = QStringLiteral("采购单");
    return strip_ws(number + QLatin1Char(' ') + text_of(data, QStringLiteral("supplier_name")));
}

}  // namespace purchase_page

QString PurchaseTab::_purchase_output_dir() const
{
    // Read on every call: a changed output folder applies to the next file.
    return service->output_dir();
}

std::optional<Company> PurchaseTab::_default_company() const
{
    try {
        const ConfigManager config;
        return config.get_default_company();
    } catch (const std::exception& e) {
        // The order is still made, without the own company's name and contact line.
        qCWarning(lcPurchaseTab).noquote() << "companies not read:" << error_message(e);
        return std::nullopt;
    }
}

PurchaseTab::OrderFile PurchaseTab::_order_file(const QVariantMap& data) const
{
    const Purchase record = document_record(data);
    try {
        const QString folder = _purchase_output_dir();
        const QString path = QDir(folder).filePath(archive_name(record));
        // The name was made safe; still, nothing is written outside the archive folder.
        if (!file_names::lies_directly_in(folder, path))
            throw FileError(EINVAL, QStringLiteral("archive name"), path);
        const std::optional<Company> company = _default_company();
        const QString written =
            purchase_renderer::render_purchase_pdf(record, company ? QVariant::fromValue(*company) : QVariant(), path);
        // The order's number stays taken while its file is there.
        archive_numbers::note(folder, QFileInfo(path).fileName());
        return {written, {}};
    } catch (const std::exception& e) {
        qCWarning(lcPurchaseTab).noquote() << "purchase PDF not made:" << record.number << error_message(e);
        return {std::nullopt, PurchaseService::failure_text(e)};
    }
}

void PurchaseTab::_tell_no_pdf(const QString& failure)
{
    show_toast(this, QStringLiteral("生成采购单 PDF 失败：") + failure, QStringLiteral("warning"));
}

std::optional<QString> PurchaseTab::_purchase_pdf(const QVariantMap& data)
{
    const OrderFile file = _order_file(data);
    if (!file.path)
        _tell_no_pdf(file.failure);
    return file.path;
}

std::optional<PurchaseTab::MergedPdf> PurchaseTab::_merged_pdf(const QList<std::shared_ptr<PurchaseRow>>& records,
                                                               bool permanent)
{
    if (records.isEmpty())
        return std::nullopt;
    // The order names the shop as the buyer: never the untouched sample without a question.
    std::optional<Company> buyer;
    work_apart::wait_briefly(this, QStringLiteral("采购单"), QStringLiteral("正在读取公司信息…"),
                             [&] { buyer = _default_company(); });
    if (!seller_confirmed(this, buyer, QStringLiteral("采购单")))
        return std::nullopt;
    // Each order's name in the notes: its number as listed, "采购单" when it has none.
    const auto label_of = [](const PurchaseRow& r) { return r.number.isEmpty() ? QStringLiteral("采购单") : r.number; };
    const auto stored_order = [this](qint64 id, QString& failure) -> std::optional<std::optional<QVariantMap>> {
        try {
            // At the click: another program holding the database never holds the window.
            std::optional<QVariantMap> order;
            work_apart::wait_briefly(this, QStringLiteral("采购单"), QStringLiteral("正在读取采购单…"),
                                     [&] { order = manager->get_purchase(id); });
            return order;
        } catch (const std::exception& e) {
            qCWarning(lcPurchaseTab).noquote() << "orders not read for their PDFs:" << error_message(e);
            failure = PurchaseService::failure_text(e);
            return std::nullopt;
        }
    };
    if (records.size() == 1) {
        // One order: its archive file, nothing merged.
        const WaitCursor busy;
        QString failure;
        const std::optional<std::optional<QVariantMap>> stored = stored_order(records.first()->id, failure);
        if (!stored) {
            _tell_no_pdf(failure);
            return std::nullopt;
        }
        if (!*stored) {
            show_toast(this, NO_FILE, QStringLiteral("warning"));
            return std::nullopt;
        }
        const std::optional<QString> path = _purchase_pdf(**stored);
        if (!path)
            return std::nullopt;
        return MergedPdf{*path, records, {}};
    }
    // The worker reads copies: the rows may change on this thread while it runs. What each order
    // gave is written there and read here once the worker is done.
    QList<PurchaseRow> rows;
    for (const std::shared_ptr<PurchaseRow>& r : records)
        rows.append(*r);
    QStringList left_out(rows.size());   // the note's name of an order left out
    QStringList failures(rows.size());   // why an order's PDF was not made
    QString read_failure;                // the orders could not be read: nothing is merged
    const QString stamp = clock_now().toString(QStringLiteral("yyyyMMdd_HHmmss"));
    const pdf_batch::Batch batch = pdf_batch::make_and_merge(
        this, QStringLiteral("采购单"), int(rows.size()),
        [&](int i) -> pdf_batch::Part {
            const std::optional<std::optional<QVariantMap>> stored = stored_order(rows[i].id, read_failure);
            if (!stored)
                return {.made = std::nullopt, .stop = true};
            if (!*stored) {
                left_out[i] = label_of(rows[i]) + QStringLiteral("（已删除）");
                return {};
            }
            OrderFile file = _order_file(**stored);
            if (!file.path) {
                left_out[i] = label_of(rows[i]);
                failures[i] = file.failure;
                return {};
            }
            return {pdf_batch::Made{*file.path, bookmark_title(**stored)}};
        },
        [&](int used) {
            const QString folder = output_folder::merge_folder(_purchase_output_dir(), permanent, MERGED_TEMP_FOLDER);
            if (folder.isEmpty())
                throw UserError(QStringLiteral("没能建立存放合并文件的文件夹"));
            // Named by the orders the file holds; two merges of the same count in one second keep
            // both files.
            return pdf_merge::unused_path(QDir(folder).filePath(QStringLiteral("采购合并_%1_%2张.pdf").arg(stamp).arg(used)));
        });
    if (const QString note = pdf_batch::stopped_note(batch); !note.isEmpty()) {
        _flash(note);
        return std::nullopt;
    }
    for (const QString& failure : std::as_const(failures))
        if (!failure.isEmpty())
            _tell_no_pdf(failure);
    if (batch.stopped) {
        _tell_no_pdf(read_failure);
        return std::nullopt;
    }
    if (!batch.failure.isEmpty()) {
        qCWarning(lcPurchaseTab).noquote() << "purchase PDFs not merged:" << batch.failure_log;
        show_toast(this, QStringLiteral("PDF 没能合并：") + batch.failure, QStringLiteral("warning"));
        return std::nullopt;
    }
    if (batch.in_file.isEmpty()) {
        show_toast(this, NO_FILE, QStringLiteral("warning"));
        return std::nullopt;
    }
    // A file the merge could not read is left out as well: the notes count what is in.
    MergedPdf out{batch.path, {}, {}};
    for (int i : batch.in_file)
        out.merged << records[i];
    for (int i : batch.not_made)
        out.skipped << left_out[i];
    for (int i : batch.not_read)
        out.skipped << label_of(rows[i]);
    return out;
}

void PurchaseTab::merge_selected()
{
    _settle_history();
    const QList<std::shared_ptr<PurchaseRow>> records = _selected_records();
    if (records.isEmpty()) {
        _flash(QStringLiteral("先在采购记录里选中单据（按住 Ctrl / Shift 可多选）"));
        return;
    }
    if (records.size() == 1) {
        _flash(QStringLiteral("只选了 1 张：单张直接点「复制文件」就行"));
        return;
    }
    const std::optional<MergedPdf> pdf = _merged_pdf(records, true);
    if (!pdf)
        return;
    double total = 0;
    for (const auto& r : pdf->merged)
        total += r->total_amount.value_or(0.0);
    _flash(QStringLiteral("已合并 %1 张（合计 %2）：%3")
               .arg(pdf->merged.size())
               .arg(_money(round2(total)), QFileInfo(pdf->path).fileName())
           + pdf_merge::skipped_note(pdf->skipped));
    pdf_print::open_pdf_or_tell(pdf->path, this);
}

void PurchaseTab::copy_selected_file()
{
    _settle_history();
    const QList<std::shared_ptr<PurchaseRow>> records = _selected_records();
    if (records.isEmpty()) {
        _flash(QStringLiteral("先在采购记录里选中一张单"));
        return;
    }
    const std::optional<MergedPdf> pdf = _merged_pdf(records);
    if (!pdf)
        return;
    QString label;
    if (records.size() == 1) {
        label = records.first()->number;
        if (label.isEmpty())
            label = QStringLiteral("采购单");
    } else {
        label = QStringLiteral("%1 张采购单").arg(pdf->merged.size());
    }
    if (!copy_files_to_clipboard(this, {pdf->path}))
        return;
    _flash(label + QStringLiteral(" 的 PDF 已复制，到微信窗口右键粘贴发送") + pdf_merge::skipped_note(pdf->skipped));
}
