/*
 * Maps between typed names, stored path texts and real files on disk. Names are made storable and
 * then unique by counting up from 2, while paths go through std::filesystem and back. Both path
 * lookups build one candidate, resolve it with fs::canonical and return nullopt on failure; the
 * one for deletion also refuses a final link and demands a place inside the resolved templates
 * folder.
 */
#include "documents/template_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

#include "xlsx/xlsx_workbook.h"

namespace fs = std::filesystem;

namespace template_files {

namespace {

fs::path to_fs(const QString& path) { return fs::path(QFile::encodeName(path).toStdString()); }

QString from_fs(const fs::path& path) { return QFile::decodeName(QByteArray::fromStdString(path.native())); }

// The candidate as the store means it: relative paths count from the data folder.
fs::path candidate_of(const QString& base_dir, const QString& stored_path)
{
    const fs::path stored = to_fs(stored_path);
    return stored.is_absolute() ? stored : to_fs(base_dir) / stored;
}

}  // namespace

QString clean_name(const QString& text)
{
    QString out = text;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        // CR, LF and tab fall under 0x20; U+2028 and U+2029 lie above it and need the category
        // test.
        if (u == u';' || u == u',' || u == u':' || u == u'=' || u == u'|' || u == u'%' || u < 0x20 || u == 0x7f
            || c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char('_');
    }
    return out;
}

QString unique_name(const QString& name, const QSet<QString>& taken_ids, const QSet<QString>& taken_names)
{
    QString candidate = name;
    // With "Bill" and "Bill_2" taken in either set, the result is "Bill_3".
    for (int suffix = 2; taken_ids.contains(candidate) || taken_names.contains(candidate); ++suffix)
        candidate = name + QLatin1Char('_') + QString::number(suffix);
    return candidate;
}

QString free_file_name(const QString& folder, const QString& file_name)
{
    const QDir dir(folder);
    auto taken = [&](const QString& name) {
        const QFileInfo info(dir.filePath(name));
        // exists() follows a link and is false when its target is gone, so isSymLink() is needed
        // to see a dangling one.
        return info.exists() || info.isSymLink();
    };
    // The extension is the part from the last dot; a leading dot starts none.
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" splits into "a.tar" and ".gz" and becomes "a.tar_2.gz"; ".xlsx" has its dot at 0
    // and becomes ".xlsx_2".
    const QString base = dot > 0 ? file_name.left(dot) : file_name;
    const QString ext = dot > 0 ? file_name.mid(dot) : QString();
    QString candidate = file_name;
    for (int counter = 2; taken(candidate); ++counter)
        candidate = base + QLatin1Char('_') + QString::number(counter) + ext;
    return candidate;
}

void check_workbook(const QString& path)
{
    // Loading applies every limit for outside files (size, entries, inflation, cells, memory).
    (void)XlsxWorkbook::load(path, XlsxLimits{});
}

std::optional<QString> resolved_file(const QString& base_dir, const QString& stored_path)
{
    if (stored_path.trimmed().isEmpty())
        return std::nullopt;
    std::error_code ec;
    // canonical needs an existing path, so a missing file ends here through ec.
    const fs::path real = fs::canonical(candidate_of(base_dir, stored_path), ec);
    if (ec || !fs::is_regular_file(real, ec))
        return std::nullopt;
    return from_fs(real);
}

std::optional<QString> deletable_file(const QString& base_dir, const QString& stored_path)
{
    if (stored_path.trimmed().isEmpty())
        return std::nullopt;
    std::error_code ec;
    const fs::path folder = fs::canonical(to_fs(base_dir) / to_fs(TEMPLATES_FOLDER), ec);
    if (ec)
        return std::nullopt;
    const fs::path candidate = candidate_of(base_dir, stored_path);
    // A link is never followed to its target: the target may be anybody's file.
    if (fs::is_symlink(fs::symlink_status(candidate, ec)) || ec)
        return std::nullopt;
    const fs::path real = fs::canonical(candidate, ec);
    if (ec || !fs::is_regular_file(fs::symlink_status(real, ec)) || ec)
        return std::nullopt;
    // Both paths are canonical, so comparing components is enough: beside /d/templates,
    // /d/templates_old/a.xlsx gives "../templates_old/a.xlsx" and is refused, where a text prefix
    // test would accept it.
    const fs::path inside = real.lexically_relative(folder);
    if (inside.empty() || *inside.begin() == fs::path("..") || inside == fs::path("."))
        return std::nullopt;
    return from_fs(real);
}

}  // namespace template_files
