#include "ui/shell/program_start.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QPixmapCache>
#include <QScreen>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>
#include <exception>
#include <memory>
#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

#include "base/errors.h"
#include "base/guard.h"
#include "base/version.h"
#include "database/store/schema_guard.h"
#include "documents/office_converter.h"
#include "platform/crash_log.h"
#include "platform/data_location.h"
#include "platform/runtime_paths.h"
#include "platform/startup_env.h"
#include "platform/translations.h"
#include "services/backup/backup_service.h"
#include "services/documents/document_scan.h"
#include "settings/app_settings.h"
#include "settings/config_manager.h"
#include "ui/dialogs/help/eula_dialog.h"
#include "ui/kit/page_keys.h"
#include "ui/kit/widget_prompt.h"
#include "ui/shell/main_window.h"
#include "ui/shell/splash_screen.h"
#include "ui/shell/startup_steps.h"
#include "ui/theme/font_manager.h"
#include "ui/theme/house_style.h"
#include "ui/theme/styles.h"
#include "ui/widgets/fields/wheel_guard.h"

namespace {


void write_line(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// CPU time this process has used so far (user and system), in milliseconds.
qint64 process_cpu_ms()
{
#ifdef Q_OS_UNIX
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000LL
               + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
#endif
    return -1;
}

struct Startup;
void mark(Startup& s, const char* stage);

struct Startup {
    const StartHooks* hooks = nullptr;
    std::unique_ptr<SplashScreen> splash;
    QElapsedTimer splash_clock;   // started just before the splash is shown
    QElapsedTimer process_clock;  // started first thing in main
    std::unique_ptr<MainWindow> main_window;
    bool bench = false;
    bool bench_pages = false;
    qint64 built_ms = 0;
};

// In bench mode, the time from main() at which each start-up step ended.
void mark(Startup& s, const char* stage)
{
    if (s.bench)
        write_line(stdout, QStringLiteral("stage %1 %2").arg(QString::fromLatin1(stage)).arg(s.process_clock.elapsed()));
}

// Enters each page once, timing its first entry up to the first paint, and within it the
// building of the page (with the pages it needs).
void bench_page_entries(MainWindow& window)
{
    for (const QString& key : PAGE_ORDER) {
        if (key == window.current_page_key())
            continue;
        QElapsedTimer t;
        t.start();
        const bool built = window.built_page(key) != nullptr;
        window.page(key);
        const double build_ms = built ? 0.0 : t.nsecsElapsed() / 1e6;
        window.goto_page(key);
        window.repaint();
        write_line(stdout, QStringLiteral("page_entry %1 %2").arg(key).arg(t.nsecsElapsed() / 1e6, 0, 'f', 1));
        write_line(stdout, QStringLiteral("page_build %1 %2").arg(key).arg(build_ms, 0, 'f', 1));
        // The page's reads on worker threads finish and land before the next page is timed, so
        // each figure is the page's own and not a share of the previous page's work.
        QCoreApplication::processEvents();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
}

void reveal_main_window(Startup& s)
{
    // The window is shown before the splash is finished: finish() waits (up to a second) until
    // the window it hands over to is on screen.
    s.main_window->show();
    s.main_window->raise();
    s.main_window->activateWindow();
    s.splash->finish(s.main_window.get());
    // From here an error the crash box tells is one of a running program, not of its start.
    mark_program_running();
    if (s.bench) {
        // Usable: shown, and the event loop has handled everything the reveal queued.
        QTimer::singleShot(0, s.main_window.get(), [&s] {
            write_line(stdout, QStringLiteral("main_window_built_ms=%1").arg(s.built_ms));
            write_line(stdout, QStringLiteral("main_window_usable_ms=%1").arg(s.process_clock.elapsed()));
            write_line(stdout, QStringLiteral("main_window_usable_cpu_ms=%1").arg(process_cpu_ms()));
            if (s.bench_pages)
                bench_page_entries(*s.main_window);
            QCoreApplication::quit();
        });
        return;
    }
    MainWindow* window = s.main_window.get();
    QTimer::singleShot(200, window, [window, &s] {
        guarded("MainWindow::run_startup_dialogs", [window] { window->run_startup_dialogs(); });
        if (s.hooks->started)
            s.hooks->started(*window);
    });
}

void create_and_show_main_window(Startup& s)
{
    const bool built = build_or_report(
        [&s] {
            s.main_window = std::make_unique<MainWindow>();
            s.built_ms = s.process_clock.elapsed();
            const double elapsed = s.splash_clock.elapsed() / 1000.0;
            const int remain_ms = s.bench || !s.hooks->hold_splash ? 0 : splash_remain_ms(elapsed);
            if (remain_ms > 0) {
                QTimer::singleShot(remain_ms, s.main_window.get(),
                                   [&s] { guarded("reveal_main_window", [&s] { reveal_main_window(s); }); });
            } else {
                reveal_main_window(s);
            }
        },
        s.splash.get());
    if (!built)
        QCoreApplication::exit(1);
}

}  // namespace

int run_program(QApplication& app, const QElapsedTimer& process_clock, const StartHooks& hooks)
{
    Startup s;
    s.process_clock = process_clock;
    s.hooks = &hooks;
    pin_number_locale();   // the application object set the locale from the environment
    s.bench_pages = qgetenv("VNK_STARTUP_BENCH") == "pages";
    s.bench = s.bench_pages || qgetenv("VNK_STARTUP_BENCH") == "1";
    install_widget_prompt();
    // Before the first window: the agreement gate and the start-up dialogs follow it too.
    wheel_guard::install(&app);
    house_style::install(&app);
    install_translations(&app);
    install_contact_parser();
    if (hooks.before_gates)
        hooks.before_gates();
    mark(s, "application");

    if (!ensure_ready(nullptr))
        return 0;
    mark(s, "data_folder_gate");
    start_leftover_sweep(get_writable_base_dir());
    // Office processes that a run killed earlier left running are ended, off this thread.
    QThreadPool::globalInstance()->start([] { OfficeConverter::end_orphaned_offices(); });
    // The documents a restore puts back are indexed as it settles, from now on.
    document_scan::follow_restores();
    // Before anything opens the database: a restore cut short is finished or undone here.
    install_backup_service();
    if (!ensure_schema_compatible(nullptr))
        return 0;
    if (!ensure_database_readable(nullptr))
        return 1;
    guard_upgrade_before_database();
    mark(s, "schema_gate");

    const QScreen* screen = QGuiApplication::primaryScreen();
    const int base_font_pt = base_font_pt_for(screen ? screen->availableGeometry().width() : 0);
    app.setProperty("baseFontPt", base_font_pt);

    font_manager::init_fonts();
    mark(s, "fonts");
    const QString saved_theme =
        theme_for_start(native_settings()->value(QStringLiteral("theme"), DEFAULT_THEME).toString());
    font_manager::apply(&app, saved_theme, base_font_pt);
    mark(s, "theme");

    const QString icon_path = window_icon_file();
    if (!icon_path.isEmpty()) {
        // Decoded once: the splash screen draws the same picture from the cache.
        QPixmap picture;
        if (!QPixmapCache::find(icon_path, &picture)) {
            QImageReader reader(icon_path, QFileInfo(icon_path).suffix().toLower().toLatin1());
            reader.setAutoDetectImageFormat(false);
            picture = QPixmap::fromImage(reader.read());
            if (!picture.isNull())
                QPixmapCache::insert(icon_path, picture);
        }
        app.setWindowIcon(picture.isNull() ? QIcon(icon_path) : QIcon(picture));
    } else {
        debug_line(QStringLiteral("警告: 图标文件未找到: ") + resource_path(QStringLiteral("icon.ico")));
    }

    if (!prompt_if_needed(nullptr))
        return 0;
    mark(s, "agreement_gate");

    s.splash = std::make_unique<SplashScreen>();
    s.splash_clock.start();
    s.splash->show();
    app.processEvents();
    mark(s, "splash_shown");

    QTimer::singleShot(0, &app, [&s] { create_and_show_main_window(s); });
    const int code = app.exec();
    if (worker_threads_left_running()) {
        // A worker did not stop in time: destroying its objects would abort the process,
        // so it ends here, after the window has closed and the logs are flushed.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    s.main_window.reset();
    s.splash.reset();
    return code;
}

int report_start_failure()
{
    // The stack from the caller's handler on, as it was when the handler wrote it itself.
    const QString stack = capture_stack(2);
    const QString type = current_exception_type();
    try {
        throw;
    } catch (const std::exception& e) {
        write_line(stdout, QStringLiteral("程序启动失败: ") + error_message(e));
        write_line(stderr, crash_report(type, error_message(e), stack));
    } catch (...) {
        write_line(stdout, QStringLiteral("程序启动失败: 发生了无法识别的错误"));
        write_line(stderr, crash_report(type, QString(), stack));
    }
    return 1;
}
