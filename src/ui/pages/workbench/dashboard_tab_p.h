#pragma once
// Shared between the workbench's two source files.
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcDashboardTab)

namespace dashboard {
// Texts of the recent panel's buttons, also the keys of their icons after a theme change.
inline const QString REFRESH_TEXT = QStringLiteral("刷新");
inline const QString OPEN_FOLDER_TEXT = QStringLiteral("打开合同文件夹");
}  // namespace dashboard
