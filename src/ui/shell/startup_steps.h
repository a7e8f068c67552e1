#pragma once
// The decisions of the start-up routine (src/main.cpp), kept apart so they can be checked alone.

#include <QFuture>
#include <QString>
#include <exception>
#include <functional>

inline constexpr double MIN_SPLASH_SECONDS = 4.5;

// The base point size of the interface for the available width of the primary screen (0: no
// screen): 11 from 2800 px, 10 from 2200 px, else 9.
int base_font_pt_for(int available_width);
// The theme of this start: the stored name when it is a theme, else the default (the stored value
// itself is left as it is).
QString theme_for_start(const QString& stored);
// The window icon file: the first of icon_512.png, icon_256.png, icon.png, icon.ico that exists in
// the program's resources; empty when none does.
QString window_icon_file();
// How long the splash must still stay up after `elapsed_seconds` (truncated to whole
// milliseconds; 0 or less: reveal at once).
int splash_remain_ms(double elapsed_seconds);

class QObject;
class QWidget;

// Removes the working files that writes cut short (a killed process) left anywhere in the data
// folder `base`: those of the atomic writer's naming last written before this process took the
// folder's single-instance lock, or at least ten minutes ago when there is no lock file. Returns
// how many went. start_leftover_sweep runs it on a pool thread, since a folder with many
// snapshots takes a while to walk; errors are logged, never raised.
int sweep_leftover_temporaries(const QString& base);
QFuture<int> start_leftover_sweep(const QString& base);

// The gate for a damaged data file, after the structure-version gate: reads the database's
// header and table list without writing. A file that is not a database, or is damaged, is
// reported to the user (report_damaged_database) and gives false: start-up ends with exit
// code 1. Anything else, a missing file included, gives true; later steps report other faults.
bool ensure_database_readable(QObject* parent = nullptr);
// True when `error` says the database file is damaged (not a database, or malformed).
bool is_damaged_database_error(const std::exception_ptr& error);
// The box "数据文件已损坏": the damaged file, the newest snapshot that holds a database and the
// folder the snapshots are in, and how to put it back. `detail` (the database's own words) goes
// to the program's log and a crash log file, whose path the box names.
void report_damaged_database(QObject* parent, const QString& db_path, const QString& detail);
// After an upgrade, before anything opens or creates the database: takes the data inventory the
// window's check compares with, and when the upgrade lost the database, has the new one made
// without sample rows (no sample company, customers or products over the loss). Never raises.
void guard_upgrade_before_database();
// Runs `build` (building and, when its time has come, revealing the main window). When it raises
// anything, the splash is closed and the user told why ("数据文件已损坏" for a damaged data file,
// else "主窗口创建失败" with the error's report as detail); false then, and the caller ends the
// event loop with exit code 1.
bool build_or_report(const std::function<void()>& build, QWidget* splash);
