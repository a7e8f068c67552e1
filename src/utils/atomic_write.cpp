/*
 * Replaces files by writing a temporary beside the target, flushing it and renaming it over the
 * target, then syncing the folder so that the rename itself is recorded. A failed write or rename
 * discards the temporary, except in replace_or_keep, where the staged file belongs to the caller.
 */
#include "utils/atomic_write.h"

#include <QFileInfo>
#include <cerrno>

QString atomic_temp_path(const QString& target) { return target + QStringLiteral(".tmp"); }

AtomicOutput::AtomicOutput(const QString& target) : target_(target), temp_(atomic_temp_path(target)) {}

AtomicOutput::~AtomicOutput()
{
    if (!done_)
        discard_file(temp_);
}

void AtomicOutput::commit()
{
    // Set before the work starts, because from here on the catch block does the clean-up and the
    // destructor must not repeat it.
    done_ = true;
    try {
        sync_file(temp_);
        rename_replace(temp_, target_);
    } catch (...) {
        discard_file(temp_);
        throw;
    }
    sync_dir(QFileInfo(target_).absolutePath());
}

namespace {
bool has_lone_surrogate(const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            // A high surrogate counts only with a low one right after it; toUtf8 would quietly put
            // a replacement character for a lone half.
            if (i + 1 >= n || !text.at(i + 1).isLowSurrogate())
                return true;
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}
}  // namespace

void atomic_write_bytes(const QString& target, const QByteArray& data)
{
    const QString temp = atomic_temp_path(target);
    try {
        write_file_synced(temp, data);
        rename_replace(temp, target);
    } catch (...) {
        discard_file(temp);
        throw;
    }
    sync_dir(QFileInfo(target).absolutePath());
}

void atomic_write_text(const QString& target, const QString& text)
{
    if (has_lone_surrogate(text))
        throw FileError(EILSEQ, QStringLiteral("encode"), target);
#ifdef Q_OS_WIN
    // Text files carry the platform's line end.
    QString native = text;
    native.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    atomic_write_bytes(target, native.toUtf8());
#else
    atomic_write_bytes(target, text.toUtf8());
#endif
}

bool replace_or_keep(const QString& staged, const QString& target)
{
    if (!QFileInfo::exists(staged))
        return false;
    try {
        sync_file(staged);
        rename_replace(staged, target);
    } catch (const FileError&) {
        // The staged file is not discarded, so the caller can retry.
        return false;
    }
    sync_dir(QFileInfo(target).absolutePath());
    return true;
}
