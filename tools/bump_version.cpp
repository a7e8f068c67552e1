// Raises the program's version in src/app_version.txt.
//
//   bump_version            patch + 1 (with the carries of the version rule)
//   bump_version --auto     the same, only when a source file changed since the last --auto
//   bump_version --file F   works on another version file (same line form)
//
// Prints the resulting version.
#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <exception>

#include "base/version.h"
#include "update/version_tool.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    bool automatic = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--auto")) {
            automatic = true;
        } else if (args[i] == QLatin1String("--file") && i + 1 < args.size()) {
            set_version_source_file(args[++i]);
        } else {
            std::fprintf(stderr, "usage: bump_version [--auto] [--file app_version.txt]\n");
            return 2;
        }
    }
    try {
        // The file is the truth: a tool built before the last bump still starts from there.
        const QString written = read_version_file();
        if (!written.isEmpty())
            set_current_version(written);
        const QString version = automatic ? auto_bump() : bump_version();
        std::printf("%s\n", qPrintable(version));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bump_version: %s\n", e.what());
        return 1;
    }
}
