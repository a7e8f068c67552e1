#include "seals/company_pictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include "platform/atomic_write.h"
#include "platform/file_layer.h"
#include "text/file_names.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcCompanyPictures, "company_pictures")

namespace company_pictures {

namespace {

const QString STAMP = QStringLiteral("yyyyMMddHHmmss");

// What the file's name is taken for on a disk that ignores letter case.
QString disk_key(const QString& name) { return name.toCaseFolded(); }

// Copies `from` to `to` in one rename; false (logged) when it cannot.
bool copy_picture(const QString& from, const QString& to)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        qCWarning(lcCompanyPictures) << "picture not read:" << from;
        return false;
    }
    const QByteArray bytes = in.readAll();
    try {
        atomic_write_bytes(to, bytes);
        return true;
    } catch (const FileError& e) {
        qCWarning(lcCompanyPictures) << "picture not copied:" << e.what();
        return false;
    }
}

// The companies that share a file of `folder` through `member`, each other than the first given
// a copy under the name `wanted_for` proposes.
bool separate(QList<Company>& companies, QString Company::*member, const QString& folder,
              const std::function<QString(const Company&)>& wanted_for)
{
    QHash<QString, int> first_of;   // file (disk key) → the company that keeps it
    bool changed = false;
    for (int i = 0; i < companies.size(); ++i) {
        Company& c = companies[i];
        const QString name = c.*member;
        if (name.isEmpty())
            continue;
        const QString key = disk_key(name);
        if (!first_of.contains(key)) {
            first_of.insert(key, i);
            continue;
        }
        const QString source = QDir(folder).filePath(name);
        if (!QFileInfo(source).isFile())
            continue;
        const QString own = free_name(folder, wanted_for(c));
        if (!copy_picture(source, QDir(folder).filePath(own)))
            continue;
        qCInfo(lcCompanyPictures).noquote() << QStringLiteral("公司「%1」的图片 %2 另存为 %3，不再与别的公司共用")
                                                   .arg(c.name, name, own);
        c.*member = own;
        changed = true;
    }
    return changed;
}

}  // namespace

QString seal_name(const QString& tax_id, const QDateTime& now)
{
    QString name;
    // One "_" per character (code point), so no path character or blank reaches the file name.
    for (const char32_t c : strip_ws(half_width(tax_id)).toUcs4()) {
        const bool plain = (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
        name += plain ? QChar(char16_t(c)) : QChar(u'_');
    }
    // Names Windows keeps for devices open the device, whatever the extension.
    if (!name.isEmpty() && !file_names::is_device_name(name))
        return name + QStringLiteral(".png");
    return QStringLiteral("seal_") + now.toString(STAMP) + QStringLiteral(".png");
}

QString logo_name(const QString& suffix, const QDateTime& now)
{
    return QStringLiteral("logo_") + now.toString(STAMP) + QLatin1Char('.') + suffix.toLower();
}

QString free_name(const QString& folder, const QString& wanted)
{
    QSet<QString> taken;
    for (const QString& entry : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        taken.insert(disk_key(entry));
    if (!taken.contains(disk_key(wanted)))
        return wanted;
    const qsizetype dot = wanted.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? wanted.left(dot) : wanted;
    const QString ext = dot > 0 ? wanted.mid(dot) : QString();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(ext);
        if (!taken.contains(disk_key(candidate)))
            return candidate;
    }
}

bool separate_shared(QList<Company>& companies, const QString& seals_dir, const QString& logos_dir,
                     const QDateTime& now)
{
    const bool seals = separate(companies, &Company::seal_image, seals_dir,
                                [&now](const Company& c) { return seal_name(c.tax_id, now); });
    const bool logos = separate(companies, &Company::logo_path, logos_dir, [](const Company& c) {
        const QFileInfo shared(c.logo_path);
        return shared.completeBaseName() + QLatin1Char('_') + QString::number(c.id.value_or(0)) + QLatin1Char('.')
               + shared.suffix();
    });
    return seals || logos;
}

}  // namespace company_pictures
