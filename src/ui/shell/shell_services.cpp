/*
 * Fills the table of functions through which the main window reaches dialogs, backup, export and
 * updates, and keeps the one table in use. The entries capture nothing and do their work only when
 * called, so filling the table opens no dialog. Update records cross the border in both
 * directions: to_shell reduces one to what the window needs but keeps the whole record in details,
 * and from_shell rebuilds it from there.
 */
#include "ui/shell/shell_services.h"

#include "database/store/sqlite_manager.h"
#include "documents/data_export.h"
#include "services/backup/backup_reminder.h"
#include "services/backup/data_guard.h"
#include "services/shop/onboarding.h"
#include "services/shop/product_image_service.h"
#include "ui/dialogs/backup/backup_settings_dialog.h"
#include "ui/dialogs/company/company_info_dialog.h"
#include "ui/dialogs/help/about_dialog.h"
#include "ui/dialogs/help/manual_dialog.h"
#include "ui/dialogs/help/onboarding_dialog.h"
#include "ui/dialogs/settings/freight_template_dialog.h"
#include "ui/dialogs/settings/print_settings_dialog.h"
#include "ui/dialogs/settings/system_settings_dialog.h"
#include "ui/dialogs/settings/template_manager_dialog.h"
#include "ui/dialogs/settings/update_dialog.h"
#include "ui/lists/table_fit.h"
#include "update/update_prefs.h"
#include "update/update_watcher.h"

namespace {

// has_update() may raise UpdateError; the record then counts as not newer, but its versions and
// details still go through, so a bad comparison does not lose the notice's data.
UpdateInfo to_shell(const update::UpdateInfo& info)
{
    bool newer = false;
    try {
        newer = info.has_update();
    } catch (const update::UpdateError&) {
    }
    return UpdateInfo{info.latest, info.current, newer, info.to_dict()};
}

// The full record wins when there is one. With empty details only the two version strings are
// copied, and the other fields keep their defaults; has_update is not carried over, as the update
// code works it out from the record.
update::UpdateInfo from_shell(const UpdateInfo& info)
{
    if (!info.details.isEmpty())
        return update::UpdateInfo::from_dict(info.details);
    update::UpdateInfo full;
    full.latest = info.latest;
    full.current = info.current;
    return full;
}

// The dereferenced value matches the overload above exactly, so this does not call itself. No
// record stays no record, which the update dialog and the notice checks receive as nullopt.
std::optional<update::UpdateInfo> from_shell(const std::optional<UpdateInfo>& info)
{
    return info ? std::optional(from_shell(*info)) : std::nullopt;
}

// The background watcher behind the window's interface.
class ShellUpdateWatch : public UpdateWatch {
public:
    explicit ShellUpdateWatch(QObject* parent) : UpdateWatch(parent), watcher_(new update::UpdateWatcher(this))
    {
        // With this object as context, Qt's default connection runs the lambda in this object's
        // thread, even for a signal emitted from another one, and ends with the object. The record
        // is converted before it is passed on, so listeners see only the window's own type.
        connect(watcher_, &update::UpdateWatcher::found, this,
                [this](const update::UpdateInfo& info) { emit found(to_shell(info)); });
    }
    void start() override { watcher_->start(); }
    void stop() override { watcher_->stop(); }

private:
    update::UpdateWatcher* watcher_;
};

}  // namespace

ShellServices default_shell_services()
{
    ShellServices s;
    // Each part of the program that the window reaches is wired in here as it is built.
    s.print_settings_dialog = [](QWidget* parent) { PrintSettingsDialog(parent).exec(); };
    s.template_dialog = [](ConfigManager& config, QWidget* parent) { TemplateManagerDialog(config, parent).exec(); };
    s.system_settings_dialog = [](QWidget* parent, const std::function<void(const QString&)>& on_font_changed) {
        SystemSettingsDialog dialog(parent);
        // Connected before exec(), which returns only once the dialog has closed: a font picked
        // while it is open reaches the window at once.
        QObject::connect(&dialog, &SystemSettingsDialog::font_changed, &dialog, on_font_changed);
        dialog.exec();
    };
    s.freight_dialog = [](ConfigManager& config, QWidget* parent) { FreightTemplateDialog(config, parent).exec(); };
    s.record_change = [] { return backup_reminder::record_change(); };
    s.should_prompt = [](int count) { return backup_reminder::should_prompt(count); };
    s.company_dialog = [](ConfigManager& config, QWidget* parent) { CompanyInfoDialog(config, parent).exec(); };
    // The shared manager is asked for at each call, not when the table is filled, so building the
    // services does not touch the database.
    s.export_all = [](const QString& path) { return data_export::export_all(get_shared_manager(), path); };
    s.update_dialog = [](QWidget* parent, const std::optional<UpdateInfo>& info) {
        UpdateDialog(parent, from_shell(info)).exec();
    };
    s.verify_after_update = []() -> std::optional<UpgradeCheck> {
        const std::optional<update::UpdateCheck> check = update::verify_after_update();
        if (!check)
            return std::nullopt;
        // The two flags are independent: a check that is ok but has one warning gives {true, true,
        // report}, so the window must look at both.
        return UpgradeCheck{check->ok, !check->warnings.isEmpty(), update::format_check(*check)};
    };
    // The caller gets a bare pointer: the parent deletes the watch, and with a null parent the
    // caller has to.
    s.create_update_watcher = [](QObject* parent) -> UpdateWatch* { return new ShellUpdateWatch(parent); };
    s.needs_badge = [](const std::optional<UpdateInfo>& info, const QString& skipped) {
        return update::needs_badge(from_shell(info), skipped);
    };
    s.needs_toast = [](const std::optional<UpdateInfo>& info, const QString& notified, const QString& skipped) {
        return update::needs_toast(from_shell(info), notified, skipped);
    };
    s.notified_version = [] { return update::notified_version(); };
    s.set_notified_version = [](const QString& version) { update::set_notified_version(version); };
    s.skip_version = [] { return update::skip_version(); };
    s.resume_image_downloads = [] { ProductImageService::kick_off(get_shared_manager()); };
    s.fit_all_tables = [](QWidget* root) { return fit_all_tables(root); };
    s.about_dialog = [](QWidget* parent) { AboutDialog(parent).exec(); };
    s.backup_settings_dialog = [](ConfigManager& config, QWidget* parent, const std::function<void()>& on_restore) {
        BackupSettingsDialog(config, get_shared_manager(), parent, on_restore).exec();
    };
    s.manual_dialog = [](QWidget* parent, const QString& chapter) { ManualDialog(parent, chapter).exec(); };
    s.needs_onboarding = [] { return onboarding::needs_onboarding(); };
    // A named object, unlike the temporaries used for most dialogs, because the choice is read
    // after exec() has returned.
    s.onboarding_dialog = [](QWidget* parent) {
        OnboardingDialog guide(parent);
        guide.exec();
        return guide.chosen;
    };
    return s;
}

ShellServices& shell_services()
{
    // Built at the first call and shared from then on. The reference is mutable, so an entry
    // replaced through it is what later callers get; default_shell_services() instead gives a
    // fresh table each time.
    static ShellServices services = default_shell_services();
    return services;
}
