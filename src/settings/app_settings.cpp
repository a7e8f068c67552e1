/*
 * Picks between an INI file in the data folder and the native per-user store, and reads a stored
 * switch whichever type it comes back as.
 */
#include "settings/app_settings.h"

#include <QDir>

#include "platform/runtime_paths.h"
#include "text/text_util.h"

std::unique_ptr<QSettings> app_settings()
{
    // A variable set to empty text counts as unset.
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

bool auto_open_flag(const QVariant& stored)
{
    if (stored.typeId() == QMetaType::QString) {
        const QString text = strip_ws(stored.toString()).toLower();
        // " False " is off, while "no" is on.
        return !(text == QLatin1String("false") || text == QLatin1String("0") || text.isEmpty());
    }
    // An invalid variant gives false here, so the default for an absent key must come from the
    // caller.
    return stored.toBool();
}
