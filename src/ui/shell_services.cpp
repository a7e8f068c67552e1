#include "ui/shell_services.h"

ShellServices default_shell_services()
{
    ShellServices s;
    // Each part of the program that the window reaches is wired in here as it is built.
    return s;
}

ShellServices& shell_services()
{
    static ShellServices services = default_shell_services();
    return services;
}
