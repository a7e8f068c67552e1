#include "documents/office_profile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>
#include <QUrl>
#include <csignal>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcOfficeProfile, "office_profile")

namespace office_profile {

QByteArray registry_modifications()
{
    // Recalculation mode 0 means "always", for both file families LibreOffice reads. The files
    // come from anywhere: their macros never run (security level 3, execution disabled). Figures
    // print as the program prints them ("1,234.50"), not in the conventions of the desktop's
    // locale ("1.234,50" on a German one): the locale setting is Chinese (China).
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
        "<item oor:path=\"/org.openoffice.Setup/L10N\">"
        "<prop oor:name=\"ooSetupSystemLocale\" oor:op=\"fuse\"><value>zh-CN</value></prop></item>\n"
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

namespace {

constexpr char OWNER_FILE[] = ".vnk-owner";
// A folder of an earlier version (no claim) that changed this recently may belong to a run
// that is starting its office right now.
constexpr qint64 UNCLAIMED_IDLE_SECONDS = 600;

// The time a process started (clock ticks since boot, as /proc tells it), or -1 when it is gone.
qint64 start_ticks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray s = f.readAll();
    // pid (comm) state ppid ...: the fields after the name, the start time the 20th of them.
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 20 || fields[0] == "Z")
        return -1;
    bool ok = false;
    const qint64 ticks = fields[19].toLongLong(&ok);
    return ok ? ticks : -1;
}

struct Owner {
    qint64 pid = 0;
    qint64 started = 0;
};

std::optional<Owner> read_owner(const QString& dir)
{
    QFile f(QDir(dir).filePath(QString::fromLatin1(OWNER_FILE)));
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> parts = f.readAll().trimmed().split(' ');
    Owner o;
    bool pid_ok = false, start_ok = false;
    if (parts.size() == 2) {
        o.pid = parts[0].toLongLong(&pid_ok);
        o.started = parts[1].toLongLong(&start_ok);
    }
    // A claim that cannot be read names nobody alive.
    return pid_ok && start_ok ? o : Owner{};
}

// Whether `arg` holds the path `p` itself or a path inside it (not one that merely begins alike).
bool names(const QByteArray& arg, const QByteArray& p)
{
    for (qsizetype at = arg.indexOf(p); at >= 0; at = arg.indexOf(p, at + 1)) {
        const qsizetype after = at + p.size();
        if (after == arg.size() || arg[after] == '/')
            return true;
    }
    return false;
}

// This user's processes (other than this one) whose command line names `dir`, as a path or as
// the URL of a profile.
QList<qint64> processes_naming(const QString& dir)
{
    QList<qint64> out;
    const QByteArray path = QFile::encodeName(dir);
    const QByteArray url = QUrl::fromLocalFile(dir).toString(QUrl::FullyEncoded).toUtf8();
    const qint64 self = QCoreApplication::applicationPid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid == self)
            continue;
        struct stat st {};
        if (::stat(QFile::encodeName(QStringLiteral("/proc/") + entry).constData(), &st) != 0 || st.st_uid != ::geteuid())
            continue;
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& arg : f.readAll().split('\0')) {
            if (names(arg, path) || names(arg, url)) {
                out << pid;
                break;
            }
        }
    }
    return out;
}

}  // namespace

void claim(const QString& dir)
{
    const qint64 pid = QCoreApplication::applicationPid();
    QFile f(QDir(dir).filePath(QString::fromLatin1(OWNER_FILE)));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(QByteArray::number(pid) + ' ' + QByteArray::number(start_ticks(pid))) < 0)
        qCWarning(lcOfficeProfile) << "office folder not claimed:" << dir;
}

int end_orphans(const QString& root)
{
    int removed = 0;
    try {
        if (root.isEmpty())
            return 0;
        const QDateTime idle_before = QDateTime::currentDateTimeUtc().addSecs(-UNCLAIMED_IDLE_SECONDS);
        for (const QFileInfo& folder : QDir(root).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            const QString name = folder.fileName();
            const bool warm = name.startsWith(QLatin1String("warm-"));
            if (folder.isSymLink() || (!warm && !name.startsWith(QLatin1String("profile-"))))
                continue;
            const QString dir = folder.absoluteFilePath();
            QList<qint64> users;
            if (const std::optional<Owner> owner = read_owner(dir)) {
                if (owner->pid > 0 && start_ticks(owner->pid) == owner->started)
                    continue;   // its program still runs
                users = processes_naming(dir);
            } else {
                if (folder.lastModified().toUTC() > idle_before)
                    continue;
                users = processes_naming(dir);
                // A warm office still has its helper, which ends it with its program; a cold
                // run ends by itself within its time limit.
                const QString helper = QDir(dir).filePath(QStringLiteral("warm_office.py"));
                const bool in_use = warm ? !processes_naming(helper).isEmpty() : !users.isEmpty();
                if (in_use)
                    continue;
            }
            for (const qint64 pid : std::as_const(users))
                ::kill(pid_t(pid), SIGKILL);
            QElapsedTimer waited;
            waited.start();
            while (!users.isEmpty() && waited.elapsed() < 5000) {
                users.removeIf([](qint64 pid) { return start_ticks(pid) < 0; });
                if (!users.isEmpty())
                    QThread::msleep(20);
            }
            if (QDir(dir).removeRecursively()) {
                ++removed;
                qCInfo(lcOfficeProfile) << "removed the office folder of a program that is gone:" << dir;
            }
        }
    } catch (const std::exception& e) {
        qCWarning(lcOfficeProfile) << "office folders not swept:" << e.what();
    }
    return removed;
}

}  // namespace office_profile
