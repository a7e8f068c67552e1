#include "update/update_watcher.h"

#include <QLoggingCategory>

#include "update/update_endpoints.h"
#include "update/update_prefs.h"

Q_LOGGING_CATEGORY(lc_update_watcher, "src.utils.update.update_watcher")

namespace update {

namespace {
const int g_meta_type = qRegisterMetaType<update::UpdateInfo>("update::UpdateInfo");
}

UpdateCheckThread::UpdateCheckThread(const QString& source, QObject* parent) : QThread(parent), _source(source)
{
    (void)g_meta_type;
}

void UpdateCheckThread::run()
{
    // Exactly one outcome signal per run; nothing may escape a thread's body.
    try {
        const UpdateInfo info = check_for_update(_source);
        emit finished_ok(info);
    } catch (const UpdateError& e) {
        emit failed(e.message());
    } catch (const std::exception& e) {
        emit failed(QStringLiteral("检查更新时出错：") + error_message(e));
    } catch (...) {
        emit failed(QStringLiteral("检查更新时出错：未知错误"));
    }
}

bool stop_check_thread(UpdateCheckThread* thread, int wait_ms)
{
    if (!thread || !thread->isRunning())
        return true;
    thread->requestInterruption();
    if (thread->wait(wait_ms))
        return true;
    // Expected when a window closes during a check: the interrupted request ends moments later.
    qCInfo(lc_update_watcher, "检查更新的线程没有按时结束，留待它自行结束");
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())   // it may have ended right after the wait
        thread->deleteLater();
    return false;
}

UpdateWatcher::UpdateWatcher(QObject* parent) : QObject(parent)
{
    _first.setSingleShot(true);
    _first.setInterval(START_DELAY_MS);
    connect(&_first, &QTimer::timeout, this, &UpdateWatcher::maybe_check);
    _timer.setInterval(TICK_MS);
    connect(&_timer, &QTimer::timeout, this, &UpdateWatcher::maybe_check);
}

UpdateWatcher::~UpdateWatcher() { stop(); }

void UpdateWatcher::start()
{
    _first.start();
    _timer.start();
}

void UpdateWatcher::stop()
{
    _first.stop();
    _timer.stop();
    // 3000 ms as promised to the closing window, then a last 500 ms: the interruption aborts
    // the request within a fraction of a second, so the second wait is only a safety margin.
    if (running() && !stop_check_thread(_thread, 3000))
        qCWarning(lc_update_watcher, "关闭时检查更新仍未结束");
}

bool UpdateWatcher::_allowed(std::optional<double> now) const
{
    if (!auto_check_enabled())
        return false;
    if (running())
        return false;
    return should_auto_check(last_check_at(), now.value_or(now_seconds()));
}

void UpdateWatcher::maybe_check()
{
    if (_allowed())
        check_now();
}

void UpdateWatcher::check_now()
{
    if (running())
        return;
    // With nothing to read no check runs, and none is recorded: the dialog would otherwise
    // show a "上次检查" time for a check that never was.
    const QString source = manifest_source();
    if (source.isEmpty()) {
        _on_failed(NO_SOURCE_MESSAGE);
        return;
    }
    // Recorded before the request: a failed or hanging attempt waits its 24 hours as well.
    set_last_check_at();
    auto* thread = new UpdateCheckThread(source, this);
    _thread = thread;
    connect(thread, &UpdateCheckThread::finished_ok, this, &UpdateWatcher::_on_ok);
    connect(thread, &UpdateCheckThread::failed, this, &UpdateWatcher::_on_failed);
    // A finished check is freed at once instead of piling up under the watcher for days.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

void UpdateWatcher::_on_ok(const UpdateInfo& info)
{
    try {
        qCInfo(lc_update_watcher, "自动检查更新：当前 %s，最新 %s", qUtf8Printable(info.current), qUtf8Printable(info.latest));
        emit checked(info);
        if (needs_badge(info, skip_version()))
            emit found(info);
    } catch (const std::exception& e) {
        qCCritical(lc_update_watcher, "处理更新结果失败: %s", qUtf8Printable(error_message(e)));
    }
}

void UpdateWatcher::_on_failed(const QString& message)
{
    qCInfo(lc_update_watcher, "自动检查更新失败（已静默）: %s", qUtf8Printable(message));
    emit failed(message);
}

}  // namespace update
