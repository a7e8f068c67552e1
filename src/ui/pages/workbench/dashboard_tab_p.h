#pragma once
// Shared between the workbench's two source files.
#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcDashboardTab)

namespace dashboard {
// Texts of the recent panel's buttons, also the keys of their icons after a theme change.
inline const QString REFRESH_TEXT = QStringLiteral("刷新");
inline const QString OPEN_FOLDER_TEXT = QStringLiteral("打开合同文件夹");
// Over the recent panel when the index holds no contract file.
inline const QString NO_CONTRACT_TEXT = QStringLiteral("暂无合同文件，生成合同后会自动显示在这里");
}  // namespace dashboard
