#include "ui/shell/shell_services.h"

#include "database/sqlite_manager.h"
#include "services/onboarding.h"
#include "ui/dialogs/about_dialog.h"
#include "ui/dialogs/manual_dialog.h"
#include "ui/dialogs/onboarding_dialog.h"
#include "ui/dialogs/print_settings_dialog.h"
#include "utils/documents/data_export.h"

ShellServices default_shell_services()
{
    ShellServices s;
    // Each part of the program that the window reaches is wired in here as it is built.
    s.print_settings_dialog = [](QWidget* parent) { PrintSettingsDialog(parent).exec(); };
    s.export_all = [](const QString& path) { return data_export::export_all(get_shared_manager(), path); };
    s.about_dialog = [](QWidget* parent) { AboutDialog(parent).exec(); };
    s.manual_dialog = [](QWidget* parent, const QString& chapter) { ManualDialog(parent, chapter).exec(); };
    s.needs_onboarding = [] { return onboarding::needs_onboarding(); };
    s.onboarding_dialog = [](QWidget* parent) {
        OnboardingDialog guide(parent);
        guide.exec();
        return guide.chosen;
    };
    return s;
}

ShellServices& shell_services()
{
    static ShellServices services = default_shell_services();
    return services;
}
