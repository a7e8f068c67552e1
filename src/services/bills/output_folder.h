#pragma once
#include <QString>
#include <QtGlobal>

class ConfigManager;

// The folders of the documents the program files away (sales bills in "单据", purchase orders in
// "采购单"): each lies in the output folder, "output_dir" of section "General" in "settings.ini"
// ("output" when the key is missing or blank; a relative value lies in the data folder, an
// absolute one stands for itself). Read on every call, so a changed setting applies at once.
//
//   const QString folder = archive_folder(db.base_dir, config, QStringLiteral("采购单"));
namespace output_folder {

// `base_dir`/<output>/`name`, created with its parents, absolute with links resolved. UserError
// in Chinese when the output folder cannot be had (output_root::ensure), FileError when `name`
// cannot be created in it.
QString archive_folder(const QString& base_dir, const ConfigManager& config, const QString& name);

// Merged PDFs older than this are removed from the temporary folder when it is next used.
inline constexpr qint64 MERGED_MAX_AGE_S = 86400;

// Where a merged PDF goes: `archive`/"合并" when it is kept, else this user's private folder
// `temp_name` in the temporary folder (never a shared fixed name: merged documents name
// customers, suppliers and amounts), cleared of its PDFs older than a day, since those files
// serve one print or one paste. Created when missing; empty when it cannot be made.
QString merge_folder(const QString& archive, bool permanent, const QString& temp_name);

}  // namespace output_folder
