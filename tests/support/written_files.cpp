/*
 * Takes snapshots of folder trees, keyed by absolute path, and reports the difference between two
 * of them. The constructor cleans its paths and takes the first snapshot; take() walks the disk,
 * leaving out what is_allowed() accepts; written_since_last() compares a fresh snapshot with last_
 * and then stores it there. As the comparison goes by path, a renamed file shows as one removal
 * and one addition.
 */
#include "support/written_files.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>

namespace vnk_test {

namespace {
// Makes the path absolute and drops "..", doubled and trailing slashes, so that the plain prefix
// comparisons in is_allowed() hold. Symbolic links are not resolved.
QString clean(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()); }
}  // namespace

WrittenFiles::WrittenFiles(QStringList roots, QStringList allowed)
{
    for (const QString& r : roots)
        roots_ << clean(r);
    for (const QString& a : allowed)
        allowed_ << clean(a);
    // Must come after both lists are filled, since take() reads them.
    last_ = take();
}

void WrittenFiles::allow(const QString& folder) { allowed_ << clean(folder); }

void WrittenFiles::allow_names(const QString& folder, const QRegularExpression& name)
{
    allowed_names_.append({clean(folder), name});
}

bool WrittenFiles::is_allowed(const QString& path) const
{
    for (const QString& a : allowed_)
        if (path == a || path.startsWith(a + QLatin1Char('/')))
            return true;
    for (const auto& [folder, name] : allowed_names_)
        if (path.startsWith(folder + QLatin1Char('/'))
            && name.match(path.mid(folder.size() + 1).section(QLatin1Char('/'), 0, 0)).hasMatch())
            return true;
    return false;
}

QHash<QString, WrittenFiles::Entry> WrittenFiles::take() const
{
    QHash<QString, Entry> out;
    // Walked by hand, so that an allowed folder is never entered.
    QStringList pending = roots_;
    while (!pending.isEmpty()) {
        const QString dir = pending.takeLast();
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo& info : entries) {
            const QString path = info.absoluteFilePath();
            if (is_allowed(path))
                continue;
            struct stat st {};
            // lstat describes a link itself, so a link to a folder counts as a file and is not
            // entered. An entry that vanished since the listing is skipped.
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            Entry e;
            e.dir = S_ISDIR(st.st_mode);
            // A folder's size and time change whenever something is made inside it, even in an
            // allowed place, so both stay 0 and only its coming or going is seen.
            e.size = e.dir ? 0 : qint64(st.st_size);
            e.mtime_ns = e.dir ? 0 : qint64(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
            out.insert(path, e);
            if (e.dir)
                pending << path;
        }
    }
    return out;
}

QStringList WrittenFiles::written_since_last()
{
    const QHash<QString, Entry> now = take();
    QStringList out;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto before = last_.constFind(it.key());
        if (before == last_.cend())
            out << QStringLiteral("+ ") + it.key();
        else if (before->size != it->size || before->mtime_ns != it->mtime_ns || before->dir != it->dir)
            out << QStringLiteral("~ ") + it.key();
    }
    for (auto it = last_.cbegin(); it != last_.cend(); ++it)
        if (!now.contains(it.key()))
            out << QStringLiteral("- ") + it.key();
    // The hash has no fixed order. Sorting groups the lines by their sign: "+", then "-", then
    // "~".
    out.sort();
    last_ = now;
    return out;
}

}  // namespace vnk_test
