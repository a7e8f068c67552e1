#include "platform/atomic_write.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRandomGenerator>
#include <cerrno>
#include <ctime>
#include <tuple>
#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr int NAME_MAX_BYTES = 255;
constexpr int RANDOM_LETTERS = 6;
constexpr int LEFTOVER_AGE_SECONDS = 600;
// How deep the start-up sweep goes below the data folder (snapshots lie a few levels down).
constexpr int SWEEP_DEPTH = 8;
const QByteArray SUFFIX = QByteArrayLiteral(".tmp");
const char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The part of a temporary's name after its random letters: "." + the target's name + ".tmp",
// the name shortened at a character boundary where the whole would pass the file system's limit.
QByteArray temp_tail(const QString& target)
{
    QString name = QFileInfo(target).fileName();
    const int room = NAME_MAX_BYTES - 2 - RANDOM_LETTERS - static_cast<int>(SUFFIX.size());
    QByteArray bytes = QFile::encodeName(name);
    while (bytes.size() > room && !name.isEmpty()) {
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
        bytes = QFile::encodeName(name);
    }
    return '.' + bytes + SUFFIX;
}

QString folder_of(const QString& target) { return QFileInfo(target).absolutePath(); }

QString random_temp_path(const QString& target)
{
    QByteArray name(1, '.');
    for (int i = 0; i < RANDOM_LETTERS; ++i)
        name += LETTERS[QRandomGenerator::global()->bounded(static_cast<int>(sizeof LETTERS) - 1)];
    name += temp_tail(target);
    return folder_of(target) + QLatin1Char('/') + QFile::decodeName(name);
}

bool is_random_part(const char* p, int n)
{
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// True for a name this module gives its temporaries: "." + six letters or digits + "." + a
// non-empty name + ".tmp".
bool is_temp_name(const QByteArray& name)
{
    return name.size() > 2 + RANDOM_LETTERS + SUFFIX.size() && name.startsWith('.') && name.endsWith(SUFFIX)
           && name.at(1 + RANDOM_LETTERS) == '.' && is_random_part(name.constData() + 1, RANDOM_LETTERS);
}

// Creates a temporary of `target` with the target's current permission bits; another name is
// drawn in the unlikely case that one is taken.
std::pair<QString, unsigned> create_temp(const QString& target, const QByteArray* data)
{
    const std::optional<unsigned> mode = permission_bits(target);
    for (int attempt = 0;; ++attempt) {
        const QString temp = random_temp_path(target);
        try {
            const unsigned bits = data ? write_new_file_synced(temp, *data, mode) : create_new_file(temp, mode);
            return {temp, bits};
        } catch (const FileError& e) {
            // EEXIST: the name belongs to someone else and is left alone; any later failure
            // leaves a file of ours behind.
            if (e.error_number() != EEXIST) {
                discard_file(temp);
                throw;
            }
            if (attempt >= 16)
                throw;
        }
    }
}

// create_temp whose failure names the target (the temporary's name is drawn inside).
std::pair<QString, unsigned> create_temp_for(const QString& target, const QByteArray* data)
{
    try {
        return create_temp(target, data);
    } catch (const FileError& e) {
        throw FileError(e, target);
    }
}

}  // namespace

void raise_for_target(const FileError& e, const QString& temp, const QString& target)
{
    if (e.path() == temp)
        throw FileError(e, target);
    throw;
}

AtomicOutput::AtomicOutput(const QString& target) : target_(target)
{
    std::tie(temp_, mode_) = create_temp_for(target, nullptr);
}

AtomicOutput::~AtomicOutput()
{
    if (!done_)
        discard_file(temp_);
}

void AtomicOutput::commit()
{
    done_ = true;
    try {
        // The writer may have replaced the file at the temporary's name; it still gets the
        // target's bits, and a link put there is refused rather than followed.
        seal_file(temp_, mode_);
        rename_replace(temp_, target_);
    } catch (const FileError& e) {
        discard_file(temp_);
        raise_for_target(e, temp_, target_);
    } catch (...) {
        discard_file(temp_);
        throw;
    }
    sync_dir(folder_of(target_));
    discard_atomic_leftovers(target_, LEFTOVER_AGE_SECONDS);
}

namespace {
bool has_lone_surrogate(const QString& text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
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

void atomic_write_bytes(const QString& target, const QByteArray& data, Leftovers leftovers)
{
    atomic_write_bytes_or_fallback(target, data, QString(), nullptr, leftovers);
}

QString atomic_write_bytes_or_fallback(const QString& target, const QByteArray& data, const QString& fallback,
                                       std::optional<FileError>* refused, Leftovers leftovers)
{
    const QString temp = create_temp_for(target, &data).first;
    QString placed = target;
    try {
        try {
            rename_replace(temp, target);
        } catch (const FileError& e) {
            if (fallback.isEmpty())
                throw;
            if (refused)
                *refused = e;
            // The rename replaces whatever stands at the fallback name, a link included,
            // without writing through it.
            rename_replace(temp, fallback);
            placed = fallback;
        }
    } catch (const FileError& e) {
        discard_file(temp);
        raise_for_target(e, temp, target);
    } catch (...) {
        discard_file(temp);
        throw;
    }
    sync_dir(folder_of(placed));
    if (leftovers == Leftovers::Sweep)
        discard_atomic_leftovers(target, LEFTOVER_AGE_SECONDS);
    return placed;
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
        return false;
    }
    sync_dir(folder_of(target));
    return true;
}

void discard_atomic_leftovers(const QString& target, int min_age_seconds)
{
    const QByteArray folder = QFile::encodeName(folder_of(target));
    const QByteArray tail = temp_tail(target);
    const QByteArray legacy = QFile::encodeName(QFileInfo(target).fileName()) + SUFFIX;
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return;
    const std::time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        const bool ours = is_temp_name(name) && name.mid(1 + RANDOM_LETTERS) == tail;
        if (!ours && name != legacy)
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // A file's time can run ahead of time()'s coarse clock (the kernel may stamp files from
        // its fine clock): with no age asked for, every leftover goes, whatever its time says.
        if (min_age_seconds <= 0 || now - st.st_mtime >= min_age_seconds)
            ::unlink(path.constData());
    }
    ::closedir(dir);
}

namespace {
qint64 mtime_ms(const struct stat& st)
{
    return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

int sweep_folder(const QByteArray& folder, qint64 written_before_ms, int depth)
{
    DIR* dir = ::opendir(folder.constData());
    if (!dir)
        return 0;
    int removed = 0;
    QList<QByteArray> subfolders;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + '/' + name;
        struct stat st {};
        // lstat: a link is neither followed into another folder nor taken for a leftover.
        if (::lstat(path.constData(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            subfolders.append(path);
        } else if (S_ISREG(st.st_mode) && is_temp_name(name) && mtime_ms(st) < written_before_ms
                   && ::unlink(path.constData()) == 0) {
            ++removed;
        }
    }
    ::closedir(dir);
    if (depth > 0)
        for (const QByteArray& sub : subfolders)
            removed += sweep_folder(sub, written_before_ms, depth - 1);
    return removed;
}
}  // namespace

int sweep_atomic_leftovers(const QString& folder, const QDateTime& written_before)
{
    return sweep_folder(QFile::encodeName(folder), written_before.toMSecsSinceEpoch(), SWEEP_DEPTH);
}

void discard_folder_leftovers(const QString& folder, qint64 written_before, const QList<QByteArray>& legacy_suffixes)
{
    const QByteArray dir_name = QFile::encodeName(folder);
    DIR* dir = ::opendir(dir_name.constData());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        bool match = is_temp_name(name);
        for (const QByteArray& suffix : legacy_suffixes)
            match = match || (name.size() > suffix.size() && name.endsWith(suffix));
        if (!match)
            continue;
        const QByteArray path = dir_name + '/' + name;
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (static_cast<qint64>(st.st_mtime) < written_before)
            ::unlink(path.constData());
    }
    ::closedir(dir);
}
