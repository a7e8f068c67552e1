#include "documents/office_profile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace office_profile {

QByteArray registry_modifications()
{
    // Recalculation mode 0 means "always", for both file families LibreOffice reads. The files
    // come from anywhere: their macros never run (security level 3, execution disabled).
    return QByteArrayLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<oor:items xmlns:oor=\"http://openoffice.org/2001/registry\" "
        "xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
        "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\">"
        "<prop oor:name=\"OOXMLRecalcMode\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Calc/Formula/Load\">"
        "<prop oor:name=\"ODFRecalcMode\" oor:op=\"fuse\"><value>0</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
        "<prop oor:name=\"MacroSecurityLevel\" oor:op=\"fuse\"><value>3</value></prop></item>\n"
        "<item oor:path=\"/org.openoffice.Office.Common/Security/Scripting\">"
        "<prop oor:name=\"DisableMacrosExecution\" oor:op=\"fuse\"><value>true</value></prop></item>\n"
        "</oor:items>\n");
}

QString create(const QString& dir)
{
    const QString root = QFileInfo(dir).absoluteFilePath();
    if (!QDir().mkpath(root + QStringLiteral("/user")))
        return {};
    QFile f(root + QStringLiteral("/user/registrymodifications.xcu"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const QByteArray content = registry_modifications();
    if (f.write(content) != content.size())
        return {};
    return root;
}

QString user_installation_arg(const QString& profile_dir)
{
    return QStringLiteral("-env:UserInstallation=") +
           QUrl::fromLocalFile(QFileInfo(profile_dir).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

}  // namespace office_profile
