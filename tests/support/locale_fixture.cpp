/*
 * Finds a locale with a decimal comma by trying installed German names, then one built with
 * localedef, then each name that `locale -a` lists. Every try really switches the process, so the
 * first success stays in force.
 */
#include "support/locale_fixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <clocale>
#include <cstring>

#include "support/test_env.h"

namespace vnk_test {

namespace {

bool decimal_comma(const char* name)
{
    if (!std::setlocale(LC_ALL, name))
        return false;
    const lconv* conv = std::localeconv();
    if (conv && std::strcmp(conv->decimal_point, ",") == 0)
        return true;
    // The candidate is already set here, so a point locale must be undone.
    std::setlocale(LC_ALL, "C");
    return false;
}

}  // namespace

QString use_decimal_comma_locale()
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
        if (decimal_comma(name))
            return QString::fromLatin1(name);
    // Built from the locale sources (/usr/share/i18n) into a folder of this test's own, where
    // glibc looks while LOCPATH names it (left set, so the test can set the locale again).
    const QString dir = make_temp_dir(QStringLiteral("locales"));
    QProcess localedef;
    localedef.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                  QStringLiteral("UTF-8"), dir + QStringLiteral("/de_DE.UTF-8")});
    localedef.waitForFinished(60000);
    // The folder decides, not the exit code; a localedef that could not start ends here too.
    if (QDir(dir + QStringLiteral("/de_DE.UTF-8")).exists()) {
        qputenv("LOCPATH", QFile::encodeName(dir));
        if (decimal_comma("de_DE.UTF-8"))
            return QStringLiteral("de_DE.UTF-8");
        // While LOCPATH is set glibc skips its locale archive, which could hide the installed
        // locales tried next.
        qunsetenv("LOCPATH");
    }
    QProcess list;
    list.start(QStringLiteral("locale"), {QStringLiteral("-a")});
    list.waitForFinished(10000);
    // The output ends in a line break, so the last piece is empty; setlocale would take "" as the
    // environment's locale.
    for (const QByteArray& name : list.readAllStandardOutput().split('\n'))
        if (!name.trimmed().isEmpty() && decimal_comma(name.trimmed().constData()))
            return QString::fromLatin1(name.trimmed());
    return {};
}

void use_c_locale() { std::setlocale(LC_ALL, "C"); }

}  // namespace vnk_test
