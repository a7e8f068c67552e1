#include "support/office_stand_in.h"

#include <QFile>

#include "support/file_helpers.h"

namespace vnk_test {

QString fake_soffice(const QString& dir, const QString& body)
{
    const QString path = dir + QStringLiteral("/soffice");
    const QString script = QStringLiteral(
                               "#!/bin/sh\n"
                               "printf '%s\\n' \"$@\" > '%1/args'\n"
                               "profile=$(printf '%s' \"$1\" | sed 's|^-env:UserInstallation=file://||')\n"
                               "grep -q OOXMLRecalcMode \"$profile/user/registrymodifications.xcu\" && echo recalc >> '%1/args'\n"
                               "out=''; prev=''; src=''\n"
                               "for a in \"$@\"; do [ \"$prev\" = --outdir ] && out=\"$a\"; prev=\"$a\"; src=\"$a\"; done\n"
                               "name=$(basename \"$src\"); stem=\"${name%.*}\"\n")
                               .arg(dir) +
                           body;
    write_file(path, script.toUtf8());
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
    return path;
}

bool process_gone(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray s = stat.readAll();
    const int close = s.lastIndexOf(')');
    return close > 0 && s.mid(close + 2, 1) == "Z";   // a zombie waits only for its reaper
}

}  // namespace vnk_test
