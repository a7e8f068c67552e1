/*
 * Decides which manifest and download page the update check uses. Both go through endpoint, which
 * tries override, environment, settings and built-in address in that order; manifest_source first
 * looks for an explicit source and a local file. The overrides are the only state kept here,
 * guarded by a mutex.
 */
#include "update/update_endpoints.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include "platform/runtime_paths.h"
#include "settings/app_settings.h"
#include "text/text_util.h"

namespace update {

namespace {

// The runtime overrides, shared by the whole process (the check thread resolves too).
QMutex g_override_mutex;
QString g_override_manifest;
QString g_override_download;

// Returns a copy made under the lock. Any name other than "manifest" selects the download page.
QString override_of(const QString& name)
{
    QMutexLocker lock(&g_override_mutex);
    return name == QLatin1String("manifest") ? g_override_manifest : g_override_download;
}

QString env_of(const QString& name)
{
    const char* var = name == QLatin1String("manifest") ? "VNK_UPDATE_MANIFEST" : "VNK_DOWNLOAD_PAGE";
    return strip_ws(qEnvironmentVariable(var));
}

QString endpoint(const QString& name, const QString& constant)
{
    // The list is built before the loop starts, so the settings are read even when an override
    // wins.
    for (const QString& candidate : {override_of(name), env_of(name), _setting(name)}) {
        if (!candidate.isEmpty())
            return candidate;
    }
    return constant;
}

}  // namespace

QString builtin_manifest_url()
{
    const QString server = QString::fromLatin1(UPDATE_SERVER);
    // Without a server the result must be empty: a bare "/vnk/update.json" would count as
    // configured and be opened as a file.
    return server.isEmpty() ? QString() : server + QStringLiteral("/vnk/update.json");
}

QString builtin_download_page()
{
    const QString server = QString::fromLatin1(UPDATE_SERVER);
    return server.isEmpty() ? QString() : server + QStringLiteral("/vnk/");
}

void set_endpoint(const QString& manifest, const QString& download)
{
    // One lock covers both texts, so the two are replaced together.
    QMutexLocker lock(&g_override_mutex);
    g_override_manifest = strip_ws(manifest);
    g_override_download = strip_ws(download);
}

QString _setting(const QString& name)
{
    try {
        const auto store = app_settings();
        const QVariant value = store->value(QStringLiteral("update/") + name);
        if (!value.isValid() || value.isNull())
            return QString();
        return strip_ws(value.toString());
    } catch (...) {
        return QString();
    }
}

QString download_page() { return endpoint(QStringLiteral("download"), builtin_download_page()); }

QString local_manifest_path(const std::optional<QString>& base_dir)
{
    const QString base = base_dir ? *base_dir : get_resource_base_dir();
    return QDir(base).filePath(QString::fromLatin1(MANIFEST_FILENAME));
}

QString manifest_source(const QString& explicit_source)
{
    if (!explicit_source.isEmpty())
        return explicit_source;
    try {
        const QString local = local_manifest_path();
        // Made absolute so that a later change of the working directory cannot redirect the read.
        if (QFileInfo(local).isFile())
            return QFileInfo(local).absoluteFilePath();
    } catch (...) {
        // No program folder to look in: the addresses decide.
    }
    return endpoint(QStringLiteral("manifest"), builtin_manifest_url());
}

bool is_online_source(const QString& source)
{
    const QString lower = source.toLower();
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"));
}

}  // namespace update
