/*
 * Shows an existing file to the user in the system's file manager. reveal_in_explorer checks the
 * path and hands an absolute one to show_selected, which uses the shell on Windows and elsewhere
 * asks a file manager over D-Bus before falling back to opening the folder. Each outcome comes
 * back as a Result with a text for the user.
 */
#include "utils/reveal.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shlobj.h>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#endif

Q_LOGGING_CATEGORY(lcReveal, "reveal")

namespace {

const QString NO_PATH = QStringLiteral("没有可定位的文件");
const QString MISSING = QStringLiteral("文件不存在，可能已被移动或删除");
const QString FAILED_PREFIX = QStringLiteral("打开文件夹失败：");
const QString DONE = QStringLiteral("已在文件夹中定位到该文件");

#ifdef Q_OS_WIN

Result show_selected(const QString& absolute)
{
    const std::wstring native = QDir::toNativeSeparators(absolute).toStdWString();
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(native.c_str());
    if (!item)
        return Result::failure(FAILED_PREFIX + QStringLiteral("无法识别该路径"));
    // The shell call needs COM on this thread. Only a successful start may be undone: it fails
    // when the thread already runs in another threading mode, and that state belongs to someone
    // else.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // With a count of 0, the item itself is selected in its parent folder.
    const HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    if (SUCCEEDED(init))
        CoUninitialize();
    ILFree(item);
    if (FAILED(hr))
        return Result::failure(FAILED_PREFIX + qt_error_string(static_cast<int>(hr)));
    return Result::success(DONE);
}

#else

constexpr int DBUS_TIMEOUT_MS = 3000;

// The freedesktop file-manager interface selects the item in its folder.
bool show_items(const QString& absolute)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems expects URIs rather than paths; the second argument is a startup id, left empty.
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    // Blocks the caller for up to three seconds when nobody answers.
    const QDBusMessage reply = bus.call(call, QDBus::Block, DBUS_TIMEOUT_MS);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    qCInfo(lcReveal) << "file manager did not answer:" << reply.errorName() << reply.errorMessage();
    return false;
}

Result show_selected(const QString& absolute)
{
    if (show_items(absolute))
        return Result::success(DONE);
    // No file manager on the bus: open the folder that holds the item.
    const QString folder = QFileInfo(absolute).absolutePath();
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return Result::success(DONE);
    return Result::failure(FAILED_PREFIX + QStringLiteral("系统没有可用的文件管理器"));
}

#endif

}  // namespace

Result reveal_in_explorer(const QString& path)
{
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty())
        return Result::failure(NO_PATH);
    const QFileInfo info(trimmed);
    if (!info.exists())
        return Result::failure(MISSING);
    return show_selected(QDir::cleanPath(info.absoluteFilePath()));
}
