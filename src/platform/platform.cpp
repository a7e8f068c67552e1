/*
 * Answers questions about the executable's folder, the mounted volumes, private temporary folders
 * and thread priority, with separate Windows and POSIX branches. Most path questions first climb
 * to the nearest existing ancestor, so a folder not yet created is judged by the volume it would
 * land on. On the POSIX side the drive kind then comes from the mount table, the file system type
 * and sysfs, in that order. The pinned program folder and the installed probe are shared between
 * threads and are touched only under one mutex.
 */
#include "platform/platform.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {
// Guards both variables below. It is not recursive, so no function here may call another that
// locks it while holding it.
QMutex g_mutex;
QString g_program_dir_override;
std::shared_ptr<const DriveProbe> g_probe;

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// The path itself when it exists, else its nearest existing ancestor; empty when none exists.
QString nearest_existing(const QString& path)
{
    if (path.isEmpty())
        return {};
    // An absolute, cleaned path has no ".." or doubled slashes, so each step up removes exactly
    // one real component.
    QString cur = QDir::cleanPath(QDir(path).absolutePath());
    for (;;) {
        if (QFileInfo::exists(cur))
            return cur;
        // The root is its own parent; without this test the loop would never end when even the
        // root cannot be found.
        const QString up = QFileInfo(cur).path();
        if (up == cur)
            return {};
        cur = up;
    }
}

#ifndef Q_OS_WIN
struct MountEntry {
    QString device;
    QString mount_point;
    QString fs_type;
};

// /proc/self/mounts writes blanks and a few other characters as octal escapes ("\040").
QString unescape_mount_field(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // Needs three more bytes after the backslash; a shorter tail or non-octal digits are
        // copied unchanged. "My\040Disk" becomes "My Disk", because octal 40 is 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray oct = field.mid(i + 1, 3);
            bool ok = false;
            const int v = oct.toInt(&ok, 8);
            if (ok && oct.size() == 3) {
                out.append(static_cast<char>(v));
                // Together with the loop's own increment this skips all four characters of the
                // escape.
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

QList<MountEntry> read_mounts()
{
    QList<MountEntry> result;
    QFile f(QStringLiteral("/proc/self/mounts"));
    if (!f.open(QIODevice::ReadOnly))
        return result;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        // Also drops the empty piece that split leaves after the final newline.
        if (parts.size() < 3)
            continue;
        result.append({unescape_mount_field(parts[0]), unescape_mount_field(parts[1]),
                       QString::fromLatin1(parts[2])});
    }
    return result;
}

bool is_under(const QString& path, const QString& root)
{
    // Appending a slash to "/" would give "//", which no canonical path starts with, so the root
    // needs its own test.
    if (root == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The added slash keeps "/mnt/ab" from counting as inside "/mnt/a".
    return path == root || path.startsWith(root + QLatin1Char('/'));
}

// The mount that holds `path` (already canonical): the last mounted one with the longest root.
std::optional<MountEntry> mount_of(const QString& path)
{
    std::optional<MountEntry> best;
    for (const MountEntry& m : read_mounts()) {
        if (!is_under(path, m.mount_point))
            continue;
        // With equal lengths the later entry wins, since a later mount on the same point hides the
        // earlier one.
        if (!best || m.mount_point.size() >= best->mount_point.size())
            best = m;
    }
    return best;
}

bool block_device_removable(const QString& device)
{
    if (!device.startsWith(QLatin1String("/dev/")))
        return false;
    // Device names such as those under /dev/mapper are often links; sysfs lists the node they lead
    // to.
    const QString node = QFileInfo(device).canonicalFilePath();
    if (node.isEmpty())
        return false;
    QString sys = QFileInfo(QStringLiteral("/sys/class/block/") + QFileInfo(node).fileName()).canonicalFilePath();
    if (sys.isEmpty())
        return false;
    // The removable flag belongs to the whole disk. For a partition like sdb1 the resolved sysfs
    // folder lies inside that of sdb, so one step up reaches it.
    if (QFileInfo::exists(sys + QStringLiteral("/partition")))
        sys = QFileInfo(sys).path();
    QFile f(sys + QStringLiteral("/removable"));
    return f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "1";
}

// Unknown here means the type name alone does not settle the kind, and drive_kind goes on to look
// at the device.
DriveKind kind_of_fs(const QString& fs_type)
{
    static const QStringList network = {
        QStringLiteral("nfs"),   QStringLiteral("nfs4"),      QStringLiteral("cifs"),
        QStringLiteral("smb3"),  QStringLiteral("smbfs"),     QStringLiteral("sshfs"),
        QStringLiteral("fuse.sshfs"), QStringLiteral("9p"),   QStringLiteral("afs"),
        QStringLiteral("ceph"),  QStringLiteral("glusterfs"), QStringLiteral("davfs"),
        QStringLiteral("fuse.rclone"), QStringLiteral("coda"), QStringLiteral("ncpfs")};
    if (network.contains(fs_type))
        return DriveKind::Network;
    if (fs_type == QLatin1String("tmpfs") || fs_type == QLatin1String("ramfs"))
        return DriveKind::RamDisk;
    if (fs_type == QLatin1String("iso9660") || fs_type == QLatin1String("udf"))
        return DriveKind::Optical;
    return DriveKind::Unknown;
}
#endif
}  // namespace

QString executable_dir()
{
    {
        QMutexLocker lock(&g_mutex);
        // A pinned folder is returned exactly as given, without resolving links.
        if (!g_program_dir_override.isEmpty())
            return g_program_dir_override;
    }
    QString dir;
    // Qt knows the program's folder only once an application object exists, so earlier calls ask
    // the system directly.
    if (QCoreApplication::instance()) {
        dir = QCoreApplication::applicationDirPath();
    } else {
#ifdef Q_OS_WIN
        wchar_t buf[32768];
        const DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
        dir = QFileInfo(QString::fromWCharArray(buf, static_cast<int>(n))).absolutePath();
#else
        dir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        dir = QFileInfo(dir).absolutePath();
#endif
    }
    // The canonical path is empty when the folder does not exist; the unresolved one is then
    // better than nothing.
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    return canonical.isEmpty() ? dir : canonical;
}

void set_program_dir_for_tests(const QString& dir)
{
    QMutexLocker lock(&g_mutex);
    g_program_dir_override = dir;
}

QString home_dir() { return QDir::homePath(); }

bool DriveProbe::is_network_path(const QString& path) const
{
    return path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//"));
}

#ifdef Q_OS_WIN

namespace {
QString drive_root_of(const QString& path)
{
    const QString p = QDir::toNativeSeparators(QDir(path).absolutePath());
    // "d:/data/x" gives "D:\", while "\\srv\share\dir" gives "\\srv\share\" below. Anything else
    // yields an empty text, which drive_kind reports as Missing.
    if (p.size() >= 2 && p.at(1) == QLatin1Char(':'))
        return p.left(2).toUpper() + QLatin1Char('\\');
    if (p.startsWith(QLatin1String("\\\\"))) {
        const QStringList parts = p.mid(2).split(QLatin1Char('\\'));
        if (parts.size() >= 2)
            return QStringLiteral("\\\\%1\\%2\\").arg(parts[0], parts[1]);
    }
    return {};
}
}  // namespace

QStringList DriveProbe::volume_roots() const
{
    QStringList roots;
    for (char c = 'A'; c <= 'Z'; ++c) {
        const QString root = QStringLiteral("%1:\\").arg(QLatin1Char(c));
        if (QFileInfo(root).isDir())
            roots.append(root);
    }
    return roots;
}

DriveKind DriveProbe::drive_kind(const QString& path) const
{
    const QString root = drive_root_of(path);
    if (root.isEmpty())
        return DriveKind::Missing;
    switch (GetDriveTypeW(reinterpret_cast<LPCWSTR>(root.utf16()))) {
    case DRIVE_FIXED: return DriveKind::Fixed;
    case DRIVE_REMOVABLE: return DriveKind::Removable;
    case DRIVE_REMOTE: return DriveKind::Network;
    case DRIVE_CDROM: return DriveKind::Optical;
    case DRIVE_RAMDISK: return DriveKind::RamDisk;
    case DRIVE_NO_ROOT_DIR: return DriveKind::Missing;
    default: return DriveKind::Unknown;
    }
}

std::optional<qint64> DriveProbe::free_bytes(const QString& path) const
{
    const QString at = nearest_existing(path);
    if (at.isEmpty())
        return std::nullopt;
    ULARGE_INTEGER avail;
    // The first output is what the calling user may still use, so disk quotas are taken into
    // account.
    if (!GetDiskFreeSpaceExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(at).utf16()), &avail,
                             nullptr, nullptr))
        return std::nullopt;
    return static_cast<qint64>(avail.QuadPart);
}

QString DriveProbe::volume_id(const QString& path) const
{
    QString root = drive_root_of(path);
    // The trailing backslash goes, so "D:\" becomes "D:". Upper-casing lets different spellings of
    // one share compare equal.
    if (root.endsWith(QLatin1Char('\\')))
        root.chop(1);
    return root.toUpper();
}

QString DriveProbe::system_root() const
{
    QString drive = qEnvironmentVariable("SystemDrive");
    // Falls back from SystemDrive to the first two characters of SystemRoot, and to "C:" when
    // neither yields a drive letter.
    if (drive.isEmpty())
        drive = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows")).left(2);
    if (drive.size() < 2 || drive.at(1) != QLatin1Char(':'))
        drive = QStringLiteral("C:");
    return drive.toUpper() + QLatin1Char('\\');
}

QString private_temp_dir(const QString& name)
{
    // The temporary folder is already private to the user here.
    const QString path = QDir::tempPath() + QLatin1Char('/') + name;
    return QDir().mkpath(path) ? path : QString();
}

#else

QStringList DriveProbe::volume_roots() const
{
    QStringList roots;
    for (const MountEntry& m : read_mounts()) {
        // Pseudo file systems such as proc have no /dev/ device and drop out, as do loop-mounted
        // images. A mount point listed twice is kept once, in table order.
        if (m.device.startsWith(QLatin1String("/dev/")) && !m.device.startsWith(QLatin1String("/dev/loop"))
            && !roots.contains(m.mount_point))
            roots.append(m.mount_point);
    }
    return roots;
}

DriveKind DriveProbe::drive_kind(const QString& path) const
{
    const QString at = nearest_existing(path);
    if (at.isEmpty())
        return DriveKind::Missing;
    const QString canonical = QFileInfo(at).canonicalFilePath();
    // Mount points are matched as text, so links must be resolved first or a path could be matched
    // to the wrong volume.
    const std::optional<MountEntry> m = mount_of(canonical.isEmpty() ? at : canonical);
    if (!m)
        return DriveKind::Unknown;
    const DriveKind by_fs = kind_of_fs(m->fs_type);
    if (by_fs != DriveKind::Unknown)
        return by_fs;
    // A FUSE file system without a local block device may be backed by anything, so it is not
    // passed off as a fixed disk.
    if (m->fs_type.startsWith(QLatin1String("fuse.")) && !m->device.startsWith(QLatin1String("/dev/")))
        return DriveKind::Unknown;
    if (block_device_removable(m->device))
        return DriveKind::Removable;
    // Also the answer for whatever the tests above did not single out, including file systems with
    // no block device.
    return DriveKind::Fixed;
}

std::optional<qint64> DriveProbe::free_bytes(const QString& path) const
{
    const QString at = nearest_existing(path);
    if (at.isEmpty())
        return std::nullopt;
    struct statvfs sv {};
    if (::statvfs(native(at).constData(), &sv) != 0)
        return std::nullopt;
    // f_bavail leaves out blocks reserved for the superuser and counts in units of f_frsize: 1000
    // blocks of 4096 bytes are 4096000 bytes free.
    return static_cast<qint64>(sv.f_bavail) * static_cast<qint64>(sv.f_frsize);
}

QString DriveProbe::volume_id(const QString& path) const
{
    const QString at = nearest_existing(path);
    struct stat st {};
    if (at.isEmpty() || ::stat(native(at).constData(), &st) != 0)
        return {};
    // Major 8 and minor 1 give "dev:8:1". Two mount points of the same device therefore share one
    // identifier.
    return QStringLiteral("dev:%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
}

QString DriveProbe::system_root() const { return QStringLiteral("/"); }

namespace {
// True when `path` is a real folder (not a link) owned by this user and closed to others.
bool is_private_dir(const QString& path, bool* ours_but_open)
{
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0)
        return false;
    // lstat does not follow links, so a link fails the folder test even when it leads to a private
    // folder of this user.
    const bool ours = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    if (ours && (st.st_mode & 077) != 0 && ours_but_open)
        *ours_but_open = true;
    // Mode 0700 passes; 0750 fails and sets the flag, while 0500 fails without it because nothing
    // is open to others.
    return ours && (st.st_mode & 077) == 0 && (st.st_mode & 0700) == 0700;
}
}  // namespace

QString private_temp_dir(const QString& name)
{
    const QString base = QDir::tempPath();
    const QString path = QStringLiteral("%1/%2-%3").arg(base, name).arg(::geteuid());
    const QByteArray p = native(path);
    // mkdir both tests and creates in one step. The umask may strip owner bits from its mode, so
    // chmod sets them again before the check.
    if (::mkdir(p.constData(), 0700) == 0) {
        ::chmod(p.constData(), 0700);
        if (is_private_dir(path, nullptr))
            return path;
    } else if (errno == EEXIST) {
        bool ours_but_open = false;
        // rmdir refuses a folder with content, so files in an open folder are never deleted; that
        // case falls through to the unique name.
        if (is_private_dir(path, &ours_but_open))
            return path;
        // Our own folder left open to others: recreate it closed when it is empty.
        if (ours_but_open && ::rmdir(p.constData()) == 0 && ::mkdir(p.constData(), 0700) == 0) {
            ::chmod(p.constData(), 0700);
            if (is_private_dir(path, nullptr))
                return path;
        }
    }
    // Somebody else's folder (or a link) under our name: use a fresh one instead.
    QByteArray templ = native(QStringLiteral("%1/%2-XXXXXX").arg(base, name));
    // mkdtemp replaces the X characters in the buffer itself and creates the folder with mode
    // 0700, so the name is read back from templ.
    if (::mkdtemp(templ.data()))
        return QFile::decodeName(templ);
    return {};
}

#endif

std::shared_ptr<const DriveProbe> drive_probe()
{
    // The default probe is created on first use, under the lock so that two threads cannot each
    // make one. Callers share ownership, so a probe replaced meanwhile lives until they let go of
    // it.
    QMutexLocker lock(&g_mutex);
    if (!g_probe)
        g_probe = std::make_shared<DriveProbe>();
    return g_probe;
}

void set_drive_probe(std::shared_ptr<const DriveProbe> probe)
{
    QMutexLocker lock(&g_mutex);
    g_probe = std::move(probe);
}

void lower_current_thread_priority()
{
#ifdef Q_OS_WIN
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    // A thread's nice value is its own on Linux: ten steps above the main thread's weigh it
    // about a tenth of a normal one, so a worker that shares a processor with the window's
    // thread takes a tenth of it while the window has work (on two cores a page's paint no
    // longer waits behind a read and a release), yet still moves on a machine busy with other
    // programs. Asked again, it stays there.
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    // getpriority may rightly return -1, so only errno, cleared beforehand, tells a failure from a
    // nice value.
    errno = 0;
    const int main_thread = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    const int now = getpriority(PRIO_PROCESS, tid);
    // Measured from the main thread rather than from this one, so repeated calls do not add up:
    // with the main thread at 0 the target is 10, and a thread already at 10 is left alone. 19 is
    // the highest nice value.
    const int lowered = std::min(19, main_thread + 10);
    if (errno == 0 && now < lowered)
        setpriority(PRIO_PROCESS, tid, lowered);
#endif
}
