/*
 * Chooses where settings persist: an app.ini under the writable base folder when ENV_HOME is set
 * and not empty, otherwise the platform's native per-user store, which native_settings() opens
 * whatever that variable holds.
 */
#include "utils/settings/app_settings.h"

#include <QDir>

#include "utils/platform/runtime_paths.h"

std::unique_ptr<QSettings> app_settings()
{
    if (!qEnvironmentVariable(ENV_HOME).isEmpty()) {
        const QString file = QDir(get_writable_base_dir()).filePath(QStringLiteral("app.ini"));
        return std::make_unique<QSettings>(file, QSettings::IniFormat);
    }
    return native_settings();
}

std::unique_ptr<QSettings> native_settings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QString::fromUtf8(APP_ORG), QString::fromUtf8(APP_ID));
}
