/*
 * Runs a batch in two stages on a worker: each document is made in turn, then the files that came
 * out are merged. The worker fills one Batch through references, and the calling thread reads it
 * after the run has returned, dropping the merged file if the user cancelled. Positions in the
 * result are always the caller's document numbers, not places in the merge list.
 */
#include "ui/kit/pdf_batch.h"

#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <utility>

#include "base/errors.h"
#include "pdf/steps/pdf_merge.h"
#include "services/bills/bill_service.h"
#include "ui/kit/background_work.h"

Q_LOGGING_CATEGORY(lcPdfBatch, "pdf_batch")

namespace pdf_batch {

QString stopped_note(const Batch& batch)
{
    // A stopped or failed batch gets no text here; the page tells those itself.
    if (batch.busy)
        return QStringLiteral("正在生成 PDF，请等它做完");
    if (batch.cancelled)
        return QStringLiteral("已取消，没有生成合并的 PDF");
    return {};
}

Batch make_and_merge(QWidget* parent, const QString& noun, int count, const std::function<Part(int)>& make,
                     const std::function<QString(int used)>& output_path_for)
{
    Batch batch;
    // Only ever asked on the GUI thread.
    static bool running = false;
    if (running) {
        batch.busy = true;
        return batch;
    }
    running = true;
    // Clears the flag on every way out, an exception included; left set, it would refuse all later
    // batches.
    const auto done = qScopeGuard([] { running = false; });
    const QString making = QStringLiteral("正在生成第 %1 张%2（共 %3 张）…");
    batch.cancelled = run_cancellable_in_background(
        parent, QStringLiteral("生成 PDF"), making.arg(1).arg(noun).arg(count),
        [&](const ProgressReport& report, const CancelRequested& cancelled) {
            QList<std::pair<QString, QString>> items;
            // Maps merge places back to documents. If document 1 of four is not made, this holds
            // 0, 2, 3; a failed merge item 1 then means document 2.
            QList<int> listed;   // the positions of `items`
            for (int i = 0; i < count; ++i) {
                if (cancelled())
                    return;
                report(making.arg(i + 1).arg(noun).arg(count), i, count);
                Part part = make(i);
                if (part.stop) {
                    batch.stopped = true;
                    return;
                }
                if (!part.made) {
                    batch.not_made << i;
                    continue;
                }
                items.append({std::move(part.made->path), std::move(part.made->title)});
                listed << i;
            }
            // A cancel during the last document is caught here, before any file is written.
            if (items.isEmpty() || cancelled())
                return;
            report(QStringLiteral("正在合并 %1 张%2…").arg(items.size()).arg(noun), 0, 0);
            // Only the merge is covered; an exception from `make` is not turned into a failure
            // text.
            try {
                const pdf_merge::MergeResult r = pdf_merge::merge_pdfs(items, output_path_for);
                batch.path = r.output;
                for (int k = 0; k < listed.size(); ++k)
                    (r.failed_items.contains(k) ? batch.not_read : batch.in_file) << listed[k];
            } catch (const std::exception& e) {
                batch.failure = BillService::failure_text(e);
                batch.failure_log = error_message(e);
            }
        });
    // A cancel during the merge lets it finish, so the file is removed afterwards. `not_made`
    // keeps its entries.
    if (batch.cancelled && !batch.path.isEmpty()) {
        // A file made a moment ago under a name no other file had: nothing else is lost.
        if (!QFile::remove(batch.path))
            qCWarning(lcPdfBatch) << "cancelled merge not removed:" << batch.path;
        batch.path.clear();
        batch.in_file.clear();
        batch.not_read.clear();
    }
    return batch;
}

}  // namespace pdf_batch
