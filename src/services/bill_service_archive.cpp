// The file side of the bill service: the archive folder, the archive file names and the export
// of a bill's PDF, with the fallback copies for archive files a viewer holds open.

#include "services/bill_service.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cerrno>

#include "database/sqlite_manager.h"
#include "utils/pdf/bill_renderer.h"
#include "utils/clock.h"
#include "utils/settings/config_manager.h"
#include "utils/platform/file_layer.h"
#include "utils/platform/platform.h"
#include "utils/text/text_util.h"

Q_LOGGING_CATEGORY(lcBillArchive, "bill_service_archive")

namespace {

const QString WALK_IN = QStringLiteral("散客");
const QString UNNUMBERED = QStringLiteral("未编号");
const QString PDF_SUFFIX = QStringLiteral(".pdf");
constexpr int CUSTOMER_PART_CHARS = 12;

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
// reserved or control characters, no blanks at the ends, no leading dots.
QString safe_part(const QString& text, int max_chars = -1)
{
    QString part = strip_ws(without_reserved(text));
    while (!part.isEmpty() && (part.at(0) == QLatin1Char('.') || is_white_space(part.at(0).unicode())))
        part.remove(0, 1);
    if (max_chars >= 0 && cp_length(part) > max_chars)
        part = cp_mid(part, 0, max_chars);
    if (!part.isEmpty() && is_device_name(part))
        part.prepend(QLatin1Char('_'));
    return part;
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

}  // namespace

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
    QString number = safe_part(bill.number);
    if (number.isEmpty())
        number = UNNUMBERED + QLatin1Char('_') + date_digits(bill);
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
    const std::optional<Company> seller = company ? company : default_company();
    const QVariant seller_value = seller ? QVariant::fromValue(*seller) : QVariant();

    _migrate_legacy_archive(folder, bill);
    QStringList candidates{QDir(folder).filePath(_archive_name(bill))};
    candidates << _fallback_paths(bill);

    // The names were made safe; still, nothing is written outside the two folders.
    const QString spare = fallback_dir();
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
