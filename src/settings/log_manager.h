#pragma once
#include <QList>
#include <QString>
#include <memory>

// The program's diagnostic logs in the "logs" folder of the data folder: listing them with
// their sizes, showing sizes in readable units, and clearing them on the user's request while
// the program keeps logging. Only files of that folder whose names match LOG_PATTERN are ever
// listed or touched; business data never are.

// Any name that contains ".log", so rotated copies ("x.log.1") match too.
inline constexpr const char LOG_PATTERN[] = "*.log*";

struct LogFileEntry {
    QString path;        // full path
    QString name;        // file name alone
    qint64 size = 0;     // bytes
    double mtime = 0;    // last modification, seconds since 1970
};

struct ClearedLogs {
    int files = 0;       // files really cleared (deleted, or emptied through their writer)
    qint64 bytes = 0;    // their listed sizes added up
};

// "logs" in the data folder (not created here). Raises DataDirError when the data folder
// cannot be resolved; so do list_log_files and clear_logs.
QString get_log_dir();
// The log files at the top of the log folder, in ascending path order; empty when the folder
// is missing. Entries that vanish or are not regular files are skipped.
QList<LogFileEntry> list_log_files();
// "0 B", "1023 B", "1.0 KB", "976.6 KB", "1024.0 KB", "1.0 MB", ... up to "GB".
QString format_size(qint64 num_bytes);
// Deletes every listed log file; a file the program holds open through a LogFile is emptied
// through it instead, so its writer goes on at the start of the same file. A file that cannot
// be deleted or emptied is skipped and not counted.
ClearedLogs clear_logs();

// A log file the program keeps open for writing, optionally rotating it ("x.log" → "x.log.1"
// → ... → "x.log.<backups>") once it would pass `max_bytes`. Records are written and the file
// rotated or emptied under one lock, so no record is cut in half. Open log files are known to
// clear_logs for as long as they exist.
class LogFile {
public:
    // Opens (creating when needed) `path` for appending. max_bytes 0 never rotates.
    static std::shared_ptr<LogFile> open(const QString& path, qint64 max_bytes = 0, int backups = 0);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // The absolute path of the file.
    QString file_name() const;
    bool is_open() const;
    // Appends one record (a line end is added) and flushes it. False when it could not be
    // written.
    bool write(const QString& record);
    void close();
    // Empties the file through the open stream, under the writing lock. False when no stream
    // is open (nothing was done); FileError when emptying failed.
    bool truncate();

private:
    struct Impl;
    explicit LogFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d;
};

// The log files open in this process (the registry clear_logs consults).
QList<std::shared_ptr<LogFile>> open_log_files();
