#pragma once
// Services for main window tests: every dialog a fake that records its name (the update dialog
// with the version it was given, the manual with its chapter), the export returning its path.
#include <QStringList>

#include "ui/shell/shell_services.h"

inline void install_recording_services(QStringList& calls)
{
    ShellServices& s = shell_services();
    s = ShellServices{};
    s.company_dialog = [&calls](ConfigManager&, QWidget*) { calls << "company"; };
    s.template_dialog = [&calls](ConfigManager&, QWidget*) { calls << "template"; };
    s.freight_dialog = [&calls](ConfigManager&, QWidget*) { calls << "freight"; };
    s.print_settings_dialog = [&calls](QWidget*) { calls << "print"; };
    s.system_settings_dialog = [&calls](QWidget*, const std::function<void(const QString&)>&) { calls << "system"; };
    s.backup_settings_dialog = [&calls](ConfigManager&, QWidget*, const std::function<void()>&) { calls << "backup"; };
    s.about_dialog = [&calls](QWidget*) { calls << "about"; };
    s.export_all = [](const QString& path) { return path; };
    s.manual_dialog = [&calls](QWidget*, const QString& chapter) { calls << "manual:" + chapter; };
    s.update_dialog = [&calls](QWidget*, const std::optional<UpdateInfo>& info) {
        calls << (info ? "update:" + info->latest : QStringLiteral("update:none"));
    };
}
