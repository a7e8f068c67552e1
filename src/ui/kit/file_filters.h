#pragma once
// The file-type filters of the program's file dialogs, in Chinese like every text the user
// reads. "All files" is "*", not "*.*", which outside Windows misses names without a dot.
#include <QString>

namespace file_filters {

inline const QString EXCEL = QStringLiteral("Excel 文件 (*.xlsx)");
inline const QString ALL_FILES = QStringLiteral("所有文件 (*)");

}  // namespace file_filters
