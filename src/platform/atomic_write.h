#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "platform/file_layer.h"

// Files that must never be left half-written: the new content goes to a temporary file beside
// the target, is flushed to the device, and then takes the target's place with one rename. The
// target is always either the complete old file or the complete new file.
//
// The temporary is ".<six random letters>.<target name>.tmp" (a hidden file), created new (never
// an existing file, never through a link planted under that name) with the permission bits the
// target has now (a new target gets those of any new file), so a private file stays private after
// a rewrite.
// Temporaries that a killed process left behind for the same target are removed by the next
// write of that target once they are ten minutes old (never one that a writer may still use).
//
//   atomic_output(path, [&](const QString& temp) { writer.save(temp); });
//   atomic_write_text(settings_file, text);

// Scoped form: write the complete file at path(), then commit(). A scope left without commit()
// (an error) deletes the temporary and leaves the target untouched. The constructor creates the
// empty temporary; it raises FileError when it cannot (a missing folder: ENOENT). Its errors and
// commit()'s name the target, not the temporary.
class AtomicOutput {
public:
    explicit AtomicOutput(const QString& target);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    const QString& path() const { return temp_; }
    const QString& target() const { return target_; }
    // Gives the temporary the target's permission bits, flushes it and renames it over the
    // target. On failure the temporary is deleted and FileError is raised; the target keeps its
    // old content.
    void commit();

private:
    QString target_;
    QString temp_;
    unsigned mode_ = 0;
    bool done_ = false;
};

// A failure on a temporary names the target: the user reads of the file asked for, never of a
// hidden ".XXXXXX.name.tmp" beside it. Raises `e` itself for any other path. Only inside the
// handler that caught `e`.
[[noreturn]] void raise_for_target(const FileError& e, const QString& temp, const QString& target);

// Runs writer(temp_path) and commits; any error from the writer deletes the temporary and
// continues to the caller (a file error on the temporary naming the target).
template <typename Writer>
void atomic_output(const QString& target, Writer&& writer)
{
    AtomicOutput out(target);
    try {
        std::forward<Writer>(writer)(out.path());
    } catch (const FileError& e) {
        raise_for_target(e, out.path(), target);
    }
    out.commit();
}

// Writes the whole text as UTF-8 (a text that cannot be encoded raises FileError EILSEQ); each
// line feed becomes the platform's line end.
void atomic_write_text(const QString& target, const QString& text);
// Leftovers::Keep skips the look for old temporaries of the target, for a writer whose folder
// is swept as a whole (discard_folder_leftovers): scanning a folder of many thousand files on
// every write costs more than the write.
enum class Leftovers { Sweep, Keep };
void atomic_write_bytes(const QString& target, const QByteArray& data, Leftovers leftovers = Leftovers::Sweep);

// Writes like atomic_write_bytes, but when the file system refuses to replace `target` (a file
// held open by a viewer on some systems) the finished file takes the name `fallback` in the same
// folder instead: one replacing rename, so whatever stands there (a link included) is replaced and
// never written through. `refused` receives the refusal. Returns where the content now is;
// raises FileError when it could be placed at neither name (nothing is left behind then). An
// empty fallback: the refusal is raised, as atomic_write_bytes does.
QString atomic_write_bytes_or_fallback(const QString& target, const QByteArray& data, const QString& fallback,
                                       std::optional<FileError>* refused = nullptr,
                                       Leftovers leftovers = Leftovers::Sweep);

// Moves an already written `staged` file over `target` with one rename. False when the file
// system refused (staged is then kept untouched, target unchanged) or staged does not exist.
bool replace_or_keep(const QString& staged, const QString& target);

// Deletes the temporaries of `target` (this module's and the plain "<target>.tmp" of earlier
// versions) that were last written at least `min_age_seconds` ago; regular files only, links are
// left alone. For a caller that knows no write of the target is under way (0: all of them).
// Best effort: never raises.
void discard_atomic_leftovers(const QString& target, int min_age_seconds = 0);

// Deletes the temporaries of this module's naming anywhere under `folder` (subfolders included)
// that were last written before `written_before`; regular files only, links are neither followed
// nor removed. For start-up, when no write of the program can still be under way there (a killed
// process leaves its temporaries behind). Returns how many it removed; never raises.
int sweep_atomic_leftovers(const QString& folder, const QDateTime& written_before);
// Deletes every temporary of this module in `folder` (and the plain "<name><suffix>" files of
// earlier versions for each suffix in `legacy_suffixes`, such as ".pdf.tmp") last written
// before `written_before` (seconds since the epoch); regular files only. For a sweep once per
// folder and run that spares what the running program may be writing. Best effort: never raises.
void discard_folder_leftovers(const QString& folder, qint64 written_before, const QList<QByteArray>& legacy_suffixes = {});
