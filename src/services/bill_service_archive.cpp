// The file side of the bill service: the archive folder, the archive file names and the export
// of a bill's PDF, with the fallback copies for archive files a viewer holds open.

#include "services/bill_service.h"

#include <QCryptographicHash>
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

#include "database/sqlite_manager.h"
#include "utils/pdf/bill_renderer.h"
#include "utils/clock.h"
#include "utils/settings/config_manager.h"
#include "utils/platform/atomic_write.h"
#include "utils/platform/file_layer.h"
#include "utils/platform/platform.h"
#include "utils/text/file_names.h"
#include "utils/text/text_util.h"

Q_LOGGING_CATEGORY(lcBillArchive, "bill_service_archive")

namespace {

const QString WALK_IN = QStringLiteral("散客");
const QString UNNUMBERED = QStringLiteral("未编号");
const QString PDF_SUFFIX = QStringLiteral(".pdf");
constexpr int CUSTOMER_PART_CHARS = 12;
// Room for the number in a name of at most 255 bytes beside the tag, the customer and ".pdf".
constexpr int NUMBER_PART_BYTES = 120;

bool is_reserved(QChar c)
{
    static const QString reserved = QStringLiteral("\\/:*?\"<>|");
    return reserved.contains(c) || c.category() == QChar::Other_Control;
}

QString without_reserved(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!is_reserved(c))
            out.append(c);
    }
    return out;
}

// Names that Windows takes for devices whatever extension follows them ("CON.x" is CON).
bool is_device_name(const QString& part)
{
    const QString stem = part.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                      QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    if (fixed.contains(stem))
        return true;
    if (stem.size() == 4 && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))) {
        const QChar n = stem.at(3);
        return (n >= QLatin1Char('0') && n <= QLatin1Char('9')) || n == QChar(0x00B9) || n == QChar(0x00B2)
               || n == QChar(0x00B3);
    }
    return false;
}

// A piece of a file name that can neither leave the folder nor name a device: no separators,
// reserved, control or invisible characters, no blanks at the ends, no leading dots, at most
// `max_chars` characters and `max_bytes` bytes of UTF-8.
QString safe_part(const QString& text, int max_chars = -1, int max_bytes = -1)
{
    QString part = strip_ws(without_reserved(file_names::without_hidden(text)));
    while (!part.isEmpty() && (part.at(0) == QLatin1Char('.') || is_white_space(part.at(0).unicode())))
        part.remove(0, 1);
    if (max_chars >= 0 && cp_length(part) > max_chars)
        part = cp_mid(part, 0, max_chars);
    if (max_bytes >= 0)
        part = strip_ws(file_names::cut_to_bytes(part, max_bytes));
    if (!part.isEmpty() && is_device_name(part))
        part.prepend(QLatin1Char('_'));
    return part;
}

// Eight hex digits that tell two numbers apart once cleaning made their names alike.
QString number_tag(const QString& number)
{
    return QString::fromLatin1(QCryptographicHash::hash(number.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
}

QString customer_part(const Bill& bill)
{
    const QString part = safe_part(bill.display_customer(), CUSTOMER_PART_CHARS);
    return part.isEmpty() ? WALK_IN : part;
}

QString date_digits(const Bill& bill)
{
    const QString date = bill.bill_date.isEmpty() ? BillService::today() : bill.bill_date;
    return safe_part(QString(date).remove(QLatin1Char('-')));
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

// True when `path` lies directly in `folder` (both absolute).
bool directly_in(const QString& folder, const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absolutePath()) == QDir::cleanPath(folder);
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
    QString value = config_->get_setting(QStringLiteral("General"), QStringLiteral("output_dir"),
                                         QStringLiteral("output"))
                        .toString();
    if (strip_ws(value).isEmpty())
        value = QStringLiteral("output");
    const QString folder = QDir(QDir(db_->base_dir).filePath(value)).filePath(ARCHIVE_FOLDER);
    make_dirs(folder);
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

QString BillService::_archive_name(const Bill& bill)
{
    const QString cleaned = safe_part(bill.number, -1, NUMBER_PART_BYTES);
    QString number = cleaned.isEmpty() ? UNNUMBERED + QLatin1Char('_') + date_digits(bill) : cleaned;
    // Numbers are unique, their cleaned forms need not be ("a\tb" and "ab", "CON" and "_CON"):
    // a number that cleaning changed carries a tag of its own text, so that no bill's file ever
    // takes the name of another bill's.
    if (cleaned != bill.number && !bill.number.isEmpty())
        number += QLatin1Char('~') + number_tag(bill.number);
    return number + QLatin1Char('_') + customer_part(bill) + PDF_SUFFIX;
}

QString BillService::_legacy_archive_name(const Bill& bill)
{
    const QString number = bill.number.isEmpty() ? UNNUMBERED : without_reserved(bill.number);
    return date_digits(bill) + QLatin1Char('_') + number + QLatin1Char('_') + customer_part(bill) + PDF_SUFFIX;
}

void BillService::_migrate_legacy_archive(const QString& folder, const Bill& bill)
{
    const QString new_path = QDir(folder).filePath(_archive_name(bill));
    const QString old_path = QDir(folder).filePath(_legacy_archive_name(bill));
    if (old_path == new_path || !directly_in(folder, old_path) || !directly_in(folder, new_path))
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
    QStringList candidates{QDir(folder).filePath(_archive_name(bill))};
    candidates << _fallback_paths(bill);

    // The names were made safe; still, nothing is written outside the two folders.
    const QString spare = fallback_dir();
    _sweep_once(spare);
    std::exception_ptr last;
    for (const QString& candidate : candidates) {
        if (!directly_in(folder, candidate) && !directly_in(spare, candidate))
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
