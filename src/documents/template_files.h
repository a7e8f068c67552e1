#pragma once
// The files behind the user's workbook templates: names that the stored template list
// ("name::path; name::path" in settings.ini) can carry, free names in the templates folder, the
// check a workbook from outside passes before it is listed, and which stored file may be deleted.
//
//   const QString name = template_files::clean_name(typed);          // no list separators
//   const QString file = template_files::free_file_name(folder, template_files::clean_name(chosen));
//   template_files::check_workbook(chosen);                           // UserError when hostile
//   if (auto doomed = template_files::deletable_file(base_dir, stored_path)) remove_file(*doomed);
#include <QSet>
#include <QString>
#include <optional>

namespace template_files {

// The folder inside the data folder that holds imported templates.
inline const QString TEMPLATES_FOLDER = QStringLiteral("templates");

// `text` with every character that would split or corrupt the stored list replaced by "_": the
// entry separators ";" and ",", the name/path separators ":" (so no "::" can form), "=" and "|",
// the settings file's "%" and line breaks and other control characters. Surrounding blanks stay.
QString clean_name(const QString& text);

// `name`, or `name` + "_2", "_3", ... (the number always added to `name` itself): the first
// candidate found in neither set. Exact, case-sensitive comparison.
QString unique_name(const QString& name, const QSet<QString>& taken_ids, const QSet<QString>& taken_names);

// `file_name`, or its base + "_2", "_3", ... + its extension as written, whichever is the first
// that names nothing in `folder` (a dangling link counts as something).
QString free_file_name(const QString& folder, const QString& file_name);

// Reads the workbook with the workbook engine's limits for files from outside. Raises UserError
// with the engine's Chinese message when it cannot be read or is beyond the limits.
void check_workbook(const QString& path);

// The file a stored template path stands for, when deleting it is safe: `stored_path` taken
// relative to `base_dir` (an absolute path stands for itself), fully resolved, lies inside
// base_dir/templates (resolved too), and is a regular file that is not itself a link. nullopt
// for an empty path, a path outside that folder (also through a link), or nothing there.
std::optional<QString> deletable_file(const QString& base_dir, const QString& stored_path);

// The same resolution without the folder check: the resolved full path of an existing file, or
// nullopt. Used to tell whether two stored paths name one file.
std::optional<QString> resolved_file(const QString& base_dir, const QString& stored_path);

}  // namespace template_files
