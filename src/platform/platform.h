#pragma once
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// What the program asks the operating system about the machine: where the running program
// lies, which volumes exist, what kind of disk a folder is on and how much room is left.
// Linux is the platform built and tested here; the Windows answers sit beside it.

// The folder that holds the running executable, links resolved. Tests may pin it with
// set_program_dir_for_tests (an empty text returns to the real folder).
QString executable_dir();
void set_program_dir_for_tests(const QString& dir);

// The current user's home folder.
QString home_dir();

enum class DriveKind {
    Missing,     // no such volume (nothing mounted there, or the path cannot be examined)
    Fixed,       // a local fixed disk
    Removable,   // a removable disk or stick
    Network,     // a network share or network file system
    Optical,     // CD/DVD
    RamDisk,     // memory-backed (tmpfs, RAM disk)
    Unknown,
};

// The one place drive questions go through. Later code (the default backup folder, the system
// drive test, the data folder checks) asks the installed probe; tests install a fake one to
// describe drives and free space of their own.
class DriveProbe {
public:
    virtual ~DriveProbe() = default;
    // Roots of the mounted volumes in a stable order: on Windows the existing drive roots
    // "A:\" .. "Z:\"; elsewhere the mount points of local block devices.
    virtual QStringList volume_roots() const;
    // The kind of the volume that holds `path` (the nearest existing folder of it).
    virtual DriveKind drive_kind(const QString& path) const;
    // Bytes free for the current user on the volume that holds `path`; nullopt when unknown.
    virtual std::optional<qint64> free_bytes(const QString& path) const;
    // An identifier of the volume that holds `path` (equal texts: the same volume); empty when
    // it cannot be told. On Windows the upper-cased drive ("D:") or share, elsewhere the device.
    virtual QString volume_id(const QString& path) const;
    // The root of the volume that holds the operating system: the system drive's root on
    // Windows, "/" elsewhere.
    virtual QString system_root() const;
    // A network share written as a network path (two leading back or forward slashes). Only
    // the text is examined, so a drive letter mapped to a share passes.
    virtual bool is_network_path(const QString& path) const;
};

// The installed probe (the real one unless a test installed another). Safe from any thread.
std::shared_ptr<const DriveProbe> drive_probe();
// Installs `probe`; nullptr restores the real one.
void set_drive_probe(std::shared_ptr<const DriveProbe> probe);

// Lets the calling thread give way to the program's threads of normal weight (the window's
// above all): a worker of a two-core machine otherwise keeps the window waiting for a processor
// while it works. The thread keeps the lower weight for its life; a second call changes nothing.
void lower_current_thread_priority();

// A folder private to the current user inside the system temporary folder, named `name`
// (with the user id appended on systems with a shared temporary folder). It is created with
// owner-only permissions; an existing one is used only when it is a real folder owned by this
// user and closed to everybody else, otherwise a fresh private folder with a unique name is
// made. Empty when no private folder could be made.
QString private_temp_dir(const QString& name);
