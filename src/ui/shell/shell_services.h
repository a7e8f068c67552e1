#pragma once
// What the main window uses of subsystems that live elsewhere: the settings dialogs, the manual,
// the about box, the first-use guide, the backup reminder counter, the full data export, the
// post-upgrade self-check, the picture downloads, the column widening and the update watcher.
//
// Each is one entry of ShellServices. An entry that is empty stands for a part of the program
// that is not there yet: the window then tells the user "该功能尚未提供" (for what the user asked
// for) or skips it quietly (for what runs by itself). The work that builds a part fills its entry
// in default_shell_services() (shell_services.cpp); tests replace entries with fakes.

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <optional>

class ConfigManager;
class QWidget;

// What the window knows of a newer version found by the update check.
struct UpdateInfo {
    QString latest;    // the newest version
    QString current;   // the running version
    bool has_update = false;
    // The whole record as the check read it (notes, date, size, addresses), for the update dialog
    // opened from the badge; empty when only the versions are known.
    QVariantMap details;
};

// The background update watcher as the window sees it. start(): the first attempt a few
// seconds later, then every few hours; found() comes on the GUI thread. stop() must return in
// bounded time and never kill a thread: it aborts a running request and then waits for it.
class UpdateWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() = 0;
    virtual void stop() = 0;
signals:
    void found(const UpdateInfo& info);
};

// The result of the check after an upgrade, as the window shows it.
struct UpgradeCheck {
    bool ok = true;            // no issue found
    bool has_warnings = false;
    QString report;            // the text to show (issues with recovery steps, warnings)
};

struct ShellServices {
    // Modal dialogs; the window relies on nothing after they close.
    std::function<void(ConfigManager&, QWidget*)> company_dialog;
    std::function<void(ConfigManager&, QWidget*)> template_dialog;
    std::function<void(ConfigManager&, QWidget*)> freight_dialog;
    std::function<void(QWidget*)> print_settings_dialog;
    // `on_font_changed` (the new font key) is called while the dialog is still open.
    std::function<void(QWidget*, const std::function<void(const QString&)>& on_font_changed)> system_settings_dialog;
    // `on_restore` is called after a completed restore, before the dialog's own message.
    std::function<void(ConfigManager&, QWidget*, const std::function<void()>& on_restore)> backup_settings_dialog;
    std::function<void(QWidget*)> about_dialog;
    // Opens the manual at the first chapter whose title contains `chapter` (empty: the first).
    std::function<void(QWidget*, const QString& chapter)> manual_dialog;
    // The update dialog, with the result already in hand or without one (the user checks there).
    std::function<void(QWidget*, const std::optional<UpdateInfo>&)> update_dialog;

    // First-use guide: whether it is due, and the dialog returning the action key picked ("" for
    // none): "company", "product", "customer" or "bill".
    std::function<bool()> needs_onboarding;
    std::function<QString(QWidget*)> onboarding_dialog;

    // Backup reminder counter: counts one edit of today and returns today's count; whether to
    // ask now (true at most once a day, from the threshold on).
    std::function<int()> record_change;
    std::function<bool(int count)> should_prompt;

    // Writes all business data into the workbook at `path` and returns the path written; raises
    // on failure. Runs on a worker thread.
    std::function<QString(const QString& path)> export_all;

    // The check after an upgrade: nullopt when no upgrade happened since the last start.
    std::function<std::optional<UpgradeCheck>()> verify_after_update;

    // Queues the product pictures still to be downloaded (once per program run, when the user
    // first enters the product page).
    std::function<void()> resume_image_downloads;

    // Widens the table columns below `root` that became too narrow for the current font;
    // returns the number of columns widened.
    std::function<int(QWidget* root)> fit_all_tables;

    // The update watcher and the version bookkeeping of its notices.
    std::function<UpdateWatch*(QObject* parent)> create_update_watcher;
    std::function<bool(const std::optional<UpdateInfo>&, const QString& skipped)> needs_badge;
    std::function<bool(const std::optional<UpdateInfo>&, const QString& notified, const QString& skipped)> needs_toast;
    std::function<QString()> notified_version;
    std::function<void(const QString&)> set_notified_version;
    std::function<QString()> skip_version;
};

// The services in use (the program's own unless a test installed others).
ShellServices& shell_services();
// The program's own services.
ShellServices default_shell_services();

inline const QString NOT_AVAILABLE_TITLE = QStringLiteral("提示");
inline const QString NOT_AVAILABLE_TEXT = QStringLiteral("该功能尚未提供");
