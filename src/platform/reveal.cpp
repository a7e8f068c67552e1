/*
 * Shows a path selected in the desktop's file manager, or opens it with the default program, and
 * turns the outcome into a text for the user. reveal_in_explorer checks the path first and then
 * calls the show_selected built for the platform: the shell call on Windows, a D-Bus request
 * elsewhere. If the D-Bus route fails, the containing folder is opened through open_with_system
 * instead. Outcomes known at once go through answer_later, so the callback still runs only after
 * the request has returned.
 */
#include "platform/reveal.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QUrl>

#ifdef Q_OS_WIN
#include <windows.h>
#include <shlobj.h>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#endif

Q_LOGGING_CATEGORY(lcReveal, "reveal")

namespace {

const QString NO_PATH = QStringLiteral("没有可定位的文件");
const QString MISSING = QStringLiteral("文件不存在，可能已被移动或删除");
const QString FAILED_PREFIX = QStringLiteral("打开文件夹失败：");
const QString SELECTED = QStringLiteral("已在文件夹中定位到该文件");
const QString FOLDER_OPENED = QStringLiteral("已打开文件所在的文件夹");

// Hands the outcome to `done` from the event loop of the context's thread.
void answer_later(QObject* context, const RevealDone& done, const Result& outcome)
{
    // The lambda holds copies of `done` and `outcome`, because the caller's references may be gone
    // by the time the queued call runs.
    QMetaObject::invokeMethod(context, [done, outcome] { done(outcome); }, Qt::QueuedConnection);
}

#ifdef Q_OS_WIN

void show_selected(const QString& absolute, QObject* context, const RevealDone& done)
{
    const std::wstring native = QDir::toNativeSeparators(absolute).toStdWString();
    PIDLIST_ABSOLUTE item = ILCreateFromPathW(native.c_str());
    if (!item) {
        answer_later(context, done, Result::failure(FAILED_PREFIX + QStringLiteral("无法识别该路径")));
        return;
    }
    // S_FALSE, for a thread that already runs COM in this mode, also counts as success and needs
    // its CoUninitialize. A thread set up in another mode makes this fail, and then nothing may be
    // undone below.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // With a count of zero and no child array, `item` itself is the thing to select, and the shell
    // opens its parent folder.
    const HRESULT hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
    if (SUCCEEDED(init))
        CoUninitialize();
    ILFree(item);
    answer_later(context, done,
                 FAILED(hr) ? Result::failure(FAILED_PREFIX + qt_error_string(static_cast<int>(hr))) : Result::success(SELECTED));
}

#else

constexpr int DBUS_TIMEOUT_MS = 3000;

// No file manager selected the item: the desktop opens the folder that holds it.
Result open_folder_instead(const QString& absolute)
{
    // A success from open_with_system carries no text, so it is replaced by one saying that only
    // the folder was opened; a failure is passed on with its own words.
    const Result opened = open_with_system(QFileInfo(absolute).absolutePath());
    return opened.ok ? Result::success(FOLDER_OPENED) : opened;
}

// The freedesktop file-manager interface selects the item in its folder. The call is sent
// without waiting; its answer (or the time-out) arrives through the event loop.
void show_selected(const QString& absolute, QObject* context, const RevealDone& done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        answer_later(context, done, open_folder_instead(absolute));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, DBUS_TIMEOUT_MS));
    // The watcher has no parent, so the handler deletes it. With `context` as the receiver, the
    // handler is dropped once that object is destroyed.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, absolute, done] {
        watcher->deleteLater();
        if (!watcher->isError()) {
            done(Result::success(SELECTED));
            return;
        }
        qCInfo(lcReveal) << "file manager did not answer:" << watcher->error().name() << watcher->error().message();
        done(open_folder_instead(absolute));
    });
    // Without its context the answer has nobody to go to.
    QObject::connect(context, &QObject::destroyed, watcher, &QObject::deleteLater);
}

#endif

}  // namespace

Result open_with_system(const QString& path)
{
    const QFileInfo info(path.trimmed());
    if (path.trimmed().isEmpty() || !info.exists())
        return Result::failure(MISSING);
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(info.absoluteFilePath())))
        return Result::success();
    qCInfo(lcReveal) << "the desktop did not open" << info.absoluteFilePath();
    if (info.isDir())
        return Result::failure(FAILED_PREFIX + QStringLiteral("系统没有可用的文件管理器"));
    return Result::failure(QStringLiteral("打开文件失败：系统没有可以打开这个文件的程序"));
}

void reveal_in_explorer(const QString& path, QObject* context, RevealDone done)
{
    // The queued answer needs a live receiver, so the application object stands in when the caller
    // gives none.
    if (!context)
        context = QCoreApplication::instance();
    const QString trimmed = path.trimmed();
    if (trimmed.isEmpty()) {
        answer_later(context, done, Result::failure(NO_PATH));
        return;
    }
    const QFileInfo info(trimmed);
    if (!info.exists()) {
        answer_later(context, done, Result::failure(MISSING));
        return;
    }
    show_selected(QDir::cleanPath(info.absoluteFilePath()), context, done);
}
