// The file side of the bill service: the archive folder, the archive file names and the export
// of a bill's PDF, with the fallback copies for archive files a viewer holds open.

#include "services/bills/bill_service.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QLoggingCategory>
#include <QMutex>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cerrno>

#include "base/clock.h"
#include "database/store/sqlite_manager.h"
#include "pdf/drawing/bill_renderer.h"
#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "platform/platform.h"
#include "services/bills/archive_numbers.h"
#include "services/bills/output_folder.h"
#include "settings/config_manager.h"
#include "text/file_names.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcBillArchive, "bill_service_archive")

namespace {

const QString WALK_IN = QStringLiteral("散客");
const QString UNNUMBERED = QStringLiteral("未编号");
const QString PDF_SUFFIX = QStringLiteral(".pdf");
constexpr int CUSTOMER_PART_CHARS = 12;
// Room for the number in a name of at most 255 bytes beside the tag, the customer and ".pdf".
constexpr int NUMBER_PART_BYTES = 120;

QString customer_part(const Bill& bill)
{
    const QString part = file_names::safe_part(bill.display_customer(), CUSTOMER_PART_CHARS);
    return part.isEmpty() ? WALK_IN : part;
}

QString date_digits(const Bill& bill)
{
    const QString date = bill.bill_date.isEmpty() ? BillService::today() : bill.bill_date;
    return file_names::safe_part(QString(date).remove(QLatin1Char('-')));
}

// A regular file, not a link (a link is never followed).
bool is_plain_file(const QFileInfo& info)
{
    return !info.isSymLink() && info.isFile();
}

bool exists_no_follow(const QString& path)
{
    const QFileInfo info(path);
    return info.isSymLink() || info.exists();
}

// Temporaries last written before this run began were left by an earlier one (a kill, a power
// cut); younger ones may be this run's own writes in progress unless they are ten minutes old.
const qint64 RUN_STARTED = QDateTime::currentSecsSinceEpoch();
constexpr qint64 LEFTOVER_AGE_S = 600;

struct Sweeps {
    QMutex mutex;
    QSet<QString> folders;
    QList<QFuture<void>> running;
};
Sweeps& sweeps()
{
    static Sweeps s;
    return s;
}

}  // namespace

void BillService::_sweep_once(const QString& folder)
{
    Sweeps& s = sweeps();
    QMutexLocker lock(&s.mutex);
    if (s.folders.contains(folder))
        return;
    s.folders.insert(folder);
    const qint64 cutoff = std::max(RUN_STARTED, QDateTime::currentSecsSinceEpoch() - LEFTOVER_AGE_S);
    // Off the caller's path: an archive of many thousand bills takes a while to list.
    s.running.append(QtConcurrent::run([folder, cutoff] {
        discard_folder_leftovers(folder, cutoff, {QByteArrayLiteral(".pdf.tmp")});
    }));
}

void BillService::_wait_for_sweeps()
{
    QList<QFuture<void>> running;
    {
        QMutexLocker lock(&sweeps().mutex);
        running.swap(sweeps().running);
    }
    for (QFuture<void>& f : running)
        f.waitForFinished();
}

QString BillService::output_dir() const
{
    return output_folder::archive_folder(db_->base_dir, *config_, ARCHIVE_FOLDER);
}

QString BillService::_archive_name(const Bill& bill)
{
    const QString number =
        file_names::number_part(bill.number, UNNUMBERED + QLatin1Char('_') + date_digits(bill), NUMBER_PART_BYTES);
    return number + QLatin1Char('_') + customer_part(bill) + PDF_SUFFIX;
}

QString BillService::_legacy_archive_name(const Bill& bill)
{
    const QString number = bill.number.isEmpty() ? UNNUMBERED : file_names::without_reserved(bill.number);
    return date_digits(bill) + QLatin1Char('_') + number + QLatin1Char('_') + customer_part(bill) + PDF_SUFFIX;
}

void BillService::_migrate_legacy_archive(const QString& folder, const Bill& bill)
{
    const QString new_path = QDir(folder).filePath(_archive_name(bill));
    const QString old_path = QDir(folder).filePath(_legacy_archive_name(bill));
    if (old_path == new_path || !file_names::lies_directly_in(folder, old_path) || !file_names::lies_directly_in(folder, new_path))
        return;
    if (!is_plain_file(QFileInfo(old_path)) || exists_no_follow(new_path))
        return;
    try {
        rename_no_replace(old_path, new_path);
        qCInfo(lcBillArchive) << "renamed" << old_path << "to" << new_path;
    } catch (const FileError& e) {
        // A file held open by a viewer: the old name simply stays beside the new file.
        qCInfo(lcBillArchive) << "old archive file kept:" << e.what();
    }
}

QString BillService::fallback_dir()
{
    const QString dir = private_temp_dir(FALLBACK_FOLDER);
    if (dir.isEmpty())
        throw FileError(EACCES, QStringLiteral("mkdir"), QDir::tempPath() + QLatin1Char('/') + FALLBACK_FOLDER);
    return dir;
}

QStringList BillService::_fallback_paths(const Bill& bill) const
{
    const QString dir = fallback_dir();
    // Copies are used at once (opened, printed, merged); older ones only take room.
    const QDateTime now = clock_now();
    const QFileInfoList entries = QDir(dir).entryInfoList(
        {QStringLiteral("*.pdf")}, QDir::Files | QDir::Hidden | QDir::System | QDir::CaseSensitive);
    for (const QFileInfo& entry : entries) {
        if (!is_plain_file(entry))
            continue;
        if (entry.lastModified().secsTo(now) > FALLBACK_MAX_AGE_S) {
            try {
                remove_file(entry.filePath());
            } catch (const FileError& e) {
                qCInfo(lcBillArchive) << "old copy kept:" << e.what();
            }
        }
    }

    const QString name = _archive_name(bill);
    const QString stem = name.left(name.lastIndexOf(QLatin1Char('.')));
    const QString suffix = name.mid(name.lastIndexOf(QLatin1Char('.')));
    QStringList paths{QDir(dir).filePath(name)};
    for (int n = 2; n <= FALLBACK_NAMES; ++n)
        paths << QDir(dir).filePath(QStringLiteral("%1_%2%3").arg(stem, QString::number(n), suffix));
    return paths;
}

QString BillService::export_pdf(const Bill& bill, const std::optional<Company>& company) const
{
    const QString folder = output_dir();
    _sweep_once(folder);
    const std::optional<Company> seller = company ? company : default_company();
    const QVariant seller_value = seller ? QVariant::fromValue(*seller) : QVariant();

    _migrate_legacy_archive(folder, bill);
    // The names were made safe; still, nothing is written outside the two folders.
    const QString archived = QDir(folder).filePath(_archive_name(bill));
    if (!file_names::lies_directly_in(folder, archived))
        throw FileError(EINVAL, QStringLiteral("archive name"), archived);
    std::exception_ptr last;
    try {
        const QString written = bill_renderer::render_bill_pdf(bill, seller_value, archived);
        archive_numbers::note(folder, QFileInfo(archived).fileName());
        return written;
    } catch (const FileError& e) {
        qCInfo(lcBillArchive) << "cannot write" << archived << ":" << e.what();
        last = std::current_exception();
    }

    // The archive file is held (a viewer has it open): a copy in the private folder, which is
    // made and cleared only now that a copy is needed.
    const QStringList fallbacks = _fallback_paths(bill);
    const QString spare = fallback_dir();
    _sweep_once(spare);
    for (const QString& candidate : fallbacks) {
        if (!file_names::lies_directly_in(spare, candidate))
            throw FileError(EINVAL, QStringLiteral("archive name"), candidate);
        try {
            return bill_renderer::render_bill_pdf(bill, seller_value, candidate);
        } catch (const FileError& e) {
            qCInfo(lcBillArchive) << "cannot write" << candidate << ":" << e.what();
            last = std::current_exception();
        }
    }
    qCWarning(lcBillArchive) << "no place could take the PDF of bill" << bill.number;
    std::rethrow_exception(last);
}
