#include "services/bills/archive_numbers.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>
#include <optional>
#include <filesystem>
#include <vector>

#include "base/work_apart.h"
#include "records/record_util.h"

Q_LOGGING_CATEGORY(lcArchiveNumbers, "archive_numbers")

namespace {

// A fixed seed: the hashes of one run only ever meet each other, but they should not depend on
// the process's random one.
constexpr size_t KEY_SEED = 0x5EA15EEDu;

quint64 key_hash(const QString& key) { return qHash(key, KEY_SEED); }

// The folder's modification time as finely as the file system keeps it; the epoch when it
// cannot be read (a folder that is not there holds nothing).
std::filesystem::file_time_type folder_time(const QString& folder)
{
    std::error_code error;
    const auto t = std::filesystem::last_write_time(std::filesystem::path(folder.toStdU16String()), error);
    return error ? std::filesystem::file_time_type{} : t;
}

struct Reading {
    std::vector<quint64> keys;                       // sorted
    std::filesystem::file_time_type folder_time{};   // the folder's, before it was listed
};

std::function<void(const QString&)>& reading_hook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

Reading read_folder(const QString& folder)
{
    if (const auto& hook = reading_hook())
        hook(folder);
    Reading out;
    out.folder_time = folder_time(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        for (const QString& key : archive_numbers::number_keys(it.fileName()))
            out.keys.push_back(key_hash(key));
    }
    std::sort(out.keys.begin(), out.keys.end());
    out.keys.erase(std::unique(out.keys.begin(), out.keys.end()), out.keys.end());
    return out;
}

struct Folder {
    bool read = false;
    Reading last;
    QList<quint64> noted;    // written by the program since the last reading began, in order
    qsizetype noted_before = 0;   // of those, written before the reading in flight began
    QFuture<Reading> reading;
    bool in_flight = false;
    quint64 generation = 0;   // of the reading in flight
};

struct Registry {
    QMutex mutex;
    QHash<QString, Folder> folders;
};

Registry& registry()
{
    static Registry r;
    return r;
}

bool changed_since(const Folder& f, const QString& folder)
{
    return !f.read || folder_time(folder) != f.last.folder_time;
}

// What was written before a reading began is in that reading.
void begin_reading(Folder& f) { f.noted_before = f.noted.size(); }

void install(Folder& f, Reading&& reading)
{
    f.last = std::move(reading);
    f.read = true;
    f.in_flight = false;
    f.noted.remove(0, std::min(f.noted_before, f.noted.size()));
    f.noted_before = 0;
}

// A folder whose last reading found fewer names than this (or that was never read) is read in
// a few milliseconds: its reading is waited for right on the calling thread, for a moment at
// most, before the wait is handed to a box. A larger one goes to the box at once.
constexpr qsizetype QUIET_KEYS = 5000;
constexpr int QUIET_WAIT_MS = 40;

// Waits for `running`, a reading of `folder` on a worker, which last held `known_keys` names.
// A reading of a large folder, or one that outlasts a moment, is waited for behind a progress
// box on the application's thread, which keeps its windows painting meanwhile (a hundred
// thousand files take a tenth of a second, a slow disk longer).
void wait_for(const QString& folder, QFuture<Reading> running, qsizetype known_keys)
{
    if (known_keys < QUIET_KEYS) {
        QElapsedTimer waited;
        waited.start();
        while (!running.isFinished() && waited.elapsed() < QUIET_WAIT_MS)
            QThread::usleep(250);
    }
    if (running.isFinished())
        return;
    qCInfo(lcArchiveNumbers) << "waiting for the reading of" << folder;
    work_apart::wait(nullptr, QStringLiteral("核对单号"),
                     QStringLiteral("正在核对「%1」文件夹里已有的单据文件，请稍候…").arg(QFileInfo(folder).fileName()),
                     [&running] { running.waitForFinished(); });
}

}  // namespace

namespace archive_numbers {

QStringList number_keys(const QString& file_name)
{
    if (!file_name.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return {};
    const QString stem = file_name.left(file_name.size() - 4);
    QStringList keys;
    const auto cut_at_marks = [&keys](const QString& text) {
        for (qsizetype i = 1; i < text.size(); ++i) {
            if (text.at(i) != QLatin1Char('_') && text.at(i) != QLatin1Char('~'))
                continue;
            const QString key = document_number_key(text.left(i));
            if (!key.isEmpty())
                keys << key;
        }
    };
    cut_at_marks(stem);
    // Purchase orders and the bills of older releases begin with the date's eight digits.
    const bool dated = stem.size() > 9 && stem.at(8) == QLatin1Char('_')
                       && std::all_of(stem.begin(), stem.begin() + 8, [](QChar c) { return c >= u'0' && c <= u'9'; });
    if (dated)
        cut_at_marks(stem.mid(9));
    return keys;
}

void prepare(const QString& folder)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    Folder& f = r.folders[folder];
    if (f.in_flight || !changed_since(f, folder))
        return;
    f.in_flight = true;
    ++f.generation;
    begin_reading(f);
    f.reading = QtConcurrent::run([folder] { return read_folder(folder); });
}

void refresh(const QString& folder)
{
    // Twice at most: a folder that changed while the reading in flight listed it is read once
    // more, as of now.
    Registry& r = registry();
    for (int round = 0; round < 2; ++round) {
        prepare(folder);
        QFuture<Reading> running;
        quint64 generation = 0;
        qsizetype known_keys = 0;
        {
            QMutexLocker lock(&r.mutex);
            Folder& f = r.folders[folder];
            if (!f.in_flight)
                return;
            running = f.reading;
            generation = f.generation;
            known_keys = f.read ? static_cast<qsizetype>(f.last.keys.size()) : 0;
        }
        wait_for(folder, running, known_keys);
        QMutexLocker lock(&r.mutex);
        Folder& f = r.folders[folder];
        // Another caller may have taken this reading in already.
        if (f.in_flight && f.generation == generation)
            install(f, f.reading.takeResult());
        if (!changed_since(f, folder))
            return;
    }
}

bool known(const QString& folder, const QString& number)
{
    const QString key = document_number_key(number);
    if (key.isEmpty())
        return false;
    const quint64 hash = key_hash(key);
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    Folder& f = r.folders[folder];
    // A reading that has ended is taken in here, so callers that never wait still see it.
    if (f.in_flight && f.reading.isFinished())
        install(f, f.reading.takeResult());
    if (f.noted.contains(hash))
        return true;
    return f.read && std::binary_search(f.last.keys.begin(), f.last.keys.end(), hash);
}

void note(const QString& folder, const QString& file_name)
{
    Registry& r = registry();
    QMutexLocker lock(&r.mutex);
    Folder& f = r.folders[folder];
    for (const QString& key : number_keys(file_name))
        f.noted.append(key_hash(key));
    // The program's own write is no reason to read the folder again.
    if (f.read && !f.in_flight)
        f.last.folder_time = folder_time(folder);
}

namespace {

std::optional<QString> folder_or_none(const std::function<QString()>& folder)
{
    try {
        return folder();
    } catch (const std::exception& e) {
        qCWarning(lcArchiveNumbers) << "archive folder not reachable:" << e.what();
        return std::nullopt;
    }
}

}  // namespace

std::function<bool(const QString& number)> known_in(const std::function<QString()>& folder)
{
    const std::optional<QString> path = folder_or_none(folder);
    if (!path)
        return [](const QString&) { return false; };
    prepare(*path);
    return [dir = *path](const QString& number) { return known(dir, number); };
}

void refresh_in(const std::function<QString()>& folder)
{
    if (const std::optional<QString> path = folder_or_none(folder))
        refresh(*path);
}

void set_reading_hook_for_tests(std::function<void(const QString& folder)> hook)
{
    reading_hook() = std::move(hook);
}

void wait_for_reads()
{
    QList<QFuture<Reading>> running;
    {
        QMutexLocker lock(&registry().mutex);
        for (const Folder& f : std::as_const(registry().folders))
            if (f.in_flight)
                running << f.reading;
    }
    for (QFuture<Reading>& f : running)
        f.waitForFinished();
}

}  // namespace archive_numbers
