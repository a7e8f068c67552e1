#pragma once
#include <QByteArray>
#include <QString>
#include <utility>

#include "utils/file_layer.h"

// Files that must never be left half-written: the new content goes to "<target>.tmp" beside the
// target, is flushed to the device, and then takes the target's place with one rename. The
// target is always either the complete old file or the complete new file.

// The temporary path used for `target`.
QString atomic_temp_path(const QString& target);

// Scoped form: write the complete file at path(), then commit(). A scope left without commit()
// (an error) deletes the temporary and leaves the target untouched.
class AtomicOutput {
public:
    explicit AtomicOutput(const QString& target);
    ~AtomicOutput();
    AtomicOutput(const AtomicOutput&) = delete;
    AtomicOutput& operator=(const AtomicOutput&) = delete;

    const QString& path() const { return temp_; }
    const QString& target() const { return target_; }
    // Flushes the temporary and renames it over the target. On failure the temporary is
    // deleted and FileError is raised; the target keeps its old content.
    void commit();

private:
    QString target_;
    QString temp_;
    bool done_ = false;
};

// Runs writer(temp_path) and commits; any error from the writer deletes the temporary and
// continues to the caller.
template <typename Writer>
void atomic_output(const QString& target, Writer&& writer)
{
    AtomicOutput out(target);
    std::forward<Writer>(writer)(out.path());
    out.commit();
}

// Writes the whole text as UTF-8 (a text that cannot be encoded raises FileError EILSEQ); each
// line feed becomes the platform's line end.
void atomic_write_text(const QString& target, const QString& text);
void atomic_write_bytes(const QString& target, const QByteArray& data);

// Moves an already written `staged` file over `target` with one rename. False when the file
// system refused (staged is then kept untouched, target unchanged) or staged does not exist.
bool replace_or_keep(const QString& staged, const QString& target);
