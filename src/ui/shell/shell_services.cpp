#include "ui/shell/shell_services.h"

#include "database/sqlite_manager.h"
#include "services/product_image_service.h"
#include "ui/dialogs/print_settings_dialog.h"
#include "utils/documents/data_export.h"

ShellServices default_shell_services()
{
    ShellServices s;
    // Each part of the program that the window reaches is wired in here as it is built.
    s.print_settings_dialog = [](QWidget* parent) { PrintSettingsDialog(parent).exec(); };
    s.export_all = [](const QString& path) { return data_export::export_all(get_shared_manager(), path); };
    s.resume_image_downloads = [] { ProductImageService::kick_off(get_shared_manager()); };
    return s;
}

ShellServices& shell_services()
{
    static ShellServices services = default_shell_services();
    return services;
}
