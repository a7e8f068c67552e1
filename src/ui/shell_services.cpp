#include "ui/shell_services.h"

#include "ui/dialogs/print_settings_dialog.h"

ShellServices default_shell_services()
{
    ShellServices s;
    // Each part of the program that the window reaches is wired in here as it is built.
    s.print_settings_dialog = [](QWidget* parent) { PrintSettingsDialog(parent).exec(); };
    return s;
}

ShellServices& shell_services()
{
    static ShellServices services = default_shell_services();
    return services;
}
