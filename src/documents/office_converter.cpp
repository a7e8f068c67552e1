#include "documents/office_converter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QThread>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <set>
#include <condition_variable>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

extern char** environ;

#include "base/errors.h"
#include "documents/office_automation.h"
#include "documents/office_profile.h"
#include "documents/office_stop.h"
#include "platform/file_layer.h"
#include "platform/file_stat.h"
#include "platform/platform.h"

Q_LOGGING_CATEGORY(lcOfficeConverter, "office_converter")

namespace {

// What differs between the Excel and the Word road.
struct Route {
    bool excel = true;
    QString start;         // message prefixes
    QString success;
    QString failure;
    QString unavailable;   // when neither LibreOffice nor office automation exists
    QString fallback;      // the user's message for a failure without a message of its own
    QString prog_id;
    QString collection;
};

QMutex g_hooks;
std::optional<QString> g_soffice_for_tests;
std::optional<int> g_time_limit_for_tests;
bool g_warm_stand_in_for_tests = false;

// The one limit of a whole conversion, warm attempt, warm start and cold run together.
int time_limit_ms()
{
    QMutexLocker lock(&g_hooks);
    return g_time_limit_for_tests.value_or(OfficeConverter::TIME_LIMIT_SECONDS * 1000);
}

int left_ms(const QDeadlineTimer& deadline)
{
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

const Route& route_of(bool excel);

// How often a waiting conversion looks whether its thread was asked to stop.
constexpr std::chrono::milliseconds STOP_POLL{100};

bool stop_requested()
{
    return office_stop::requested();
}

void report(const OfficeConverter::ProgressFn& progress, int percent)
{
    if (progress)
        progress(percent);
}

QString absolute(const QString& path)
{
    return QFileInfo(path).absoluteFilePath();
}

// Kills the child and everything it started (soffice starts soffice.bin in its own group,
// which is the child's), then reaps the child.
void kill_process_group(QProcess& process)
{
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    process.kill();
    process.waitForFinished(10000);
}


// A fresh working folder beside the PDF `pdf_file` (on its volume, so the finished PDF moves in
// with one rename), removed with everything in it when the conversion ends.
std::unique_ptr<QTemporaryDir> work_folder_beside(const QString& pdf_file)
{
    const QString out_dir = QFileInfo(pdf_file).absolutePath();
    auto work = std::make_unique<QTemporaryDir>(QDir(out_dir).filePath(QStringLiteral(".vnk-convert-XXXXXX")));
    if (!work->isValid()) {
        qCWarning(lcOfficeConverter) << "working folder not created in" << out_dir;
        throw UserError(QStringLiteral("无法在输出文件夹中创建临时文件，请检查文件夹是否可写：%1").arg(out_dir));
    }
    return work;
}

// Puts the PDF a conversion made in its working folder over `pdf_file` with one replacing rename.
// A PDF already there (the user's own, or an earlier run's) stays as it is until then, and for
// good when the conversion produced nothing: it is never taken for this run's result either.
void move_into_place(const QString& produced, const QString& pdf_file, const QDateTime& started)
{
    const QFileInfo info(produced);
    // A coarse file system stamps times to 2 s; the folder is new, so anything in it is this run's.
    if (!info.isFile() || info.lastModified().toUTC() < started.addSecs(-2)) {
        qCWarning(lcOfficeConverter) << "no PDF produced";
        throw UserError(QStringLiteral("PDF文件未能成功生成"));
    }
    try {
        rename_replace(produced, pdf_file);
    } catch (const FileError& e) {
        qCWarning(lcOfficeConverter) << "PDF not put in place:" << e.what();
        // The reason the user can act on: a folder in the PDF's place, a full disk, a read-only
        // folder; a refusal (EACCES: on Windows also a file another program holds open) is told
        // as the file being open.
        const QString name = pdf_steps::file_name(pdf_file);
        if (QFileInfo(pdf_file).isDir())
            throw UserError(QStringLiteral("新的PDF放不进去：输出目录里有一个同名的文件夹「%1」，请把它改名或换一个输出目录").arg(name));
        if (e.disk_full())
            throw UserError(QStringLiteral("新的PDF放不进去，磁盘空间不足：%1").arg(name));
        if (e.error_number() == EROFS)
            throw UserError(QStringLiteral("新的PDF放不进去，输出目录是只读的：%1").arg(name));
        throw UserError(QStringLiteral("新的PDF放不进去，同名文件可能正被其他程序打开：%1").arg(name));
    }
}

// Whether the zip at `path` is a document package: an Office Open XML one (.docx, .xlsx: its
// "[Content_Types].xml") or an OpenDocument one (its "mimetype"). Any other zip (pictures packed
// and renamed, say) the office suite cannot load, and says only that no PDF came.
bool is_document_package(const QString& path)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!archive) {
        qCInfo(lcOfficeConverter) << "source is no readable zip:" << path << error;
        return false;
    }
    const bool package = zip_name_locate(archive, "[Content_Types].xml", ZIP_FL_NOCASE) >= 0
                         || zip_name_locate(archive, "mimetype", 0) >= 0;
    zip_discard(archive);
    return package;
}

// Whether the file `path` named `name`, of first bytes `head`, fits an office file: a document
// package (.docx, .xlsx, .xlsm) or an OLE2 compound file (.doc, .xls), under any of the endings
// (an older file renamed, a package protected with a password, a .docx saved as .doc); under an
// old ending also a text an office suite opens (HTML or XML tables saved as .xls, RTF saved as
// .doc).
bool looks_like_office_file(const QString& path, const QString& name, const QByteArray& head)
{
    static const QByteArray ZIP = QByteArrayLiteral("PK\x03\x04");
    static const QByteArray OLE2 = QByteArrayLiteral("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
    if (head.startsWith(OLE2))
        return true;
    if (head.startsWith(ZIP))
        return is_document_package(path);
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == QLatin1String("docx") || suffix == QLatin1String("xlsx") || suffix == QLatin1String("xlsm"))
        return false;
    QByteArray text = head;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    text = text.trimmed();
    return text.startsWith('<') || text.startsWith("{\\rtf");
}

// A source with nothing to convert is refused before anything is written: an office turns an
// empty file into a blank page, which would then replace the user's PDF of that name.
void check_source(const QString& src)
{
    const QString name = pdf_steps::file_name(src);
    const FileStat st = stat_of(src);
    if (!st.exists)
        throw UserError(QStringLiteral("要转换的文件不存在：%1").arg(name));
    if (!st.is_file)
        throw UserError(QStringLiteral("“%1”不是一个文件，无法转换").arg(name));
    if (st.size == 0)
        throw UserError(QStringLiteral("文件是空的（0 字节），没有可以转换的内容：%1").arg(name));
    QFile f(src);
    QByteArray head;
    if (f.open(QIODevice::ReadOnly))
        head = f.read(8);
    if (head.isEmpty()) {
        qCInfo(lcOfficeConverter) << "source not readable:" << src << f.errorString();
        throw UserError(QStringLiteral("文件无法读取（可能正被其他程序独占，或没有读取权限）：%1").arg(name));
    }
    // A file that is not what its ending says (random bytes, a package that is no zip, a zip that
    // is no document) would come out as pages of garbage over the user's PDF of that name, or as
    // a failure that does not say why.
    if (!looks_like_office_file(src, name, head)) {
        qCInfo(lcOfficeConverter) << "source is not an office file:" << src << head.toHex();
        throw UserError(QStringLiteral("文件内容不是 Word 或 Excel 文件（可能已损坏，或只是改了扩展名），无法转换：%1").arg(name));
    }
}

// ---- one queue for every LibreOffice conversion ---------------------------------------------

// Conversions run one at a time, in the order they were asked for (a ticket lock: fair, unlike
// a plain mutex), whether they come from a contract, the file tools or anywhere else. A thread
// asked to stop while it waits gives up its ticket; the queue then passes it over.
class ConversionQueue {
public:
    void enter()
    {
        std::unique_lock lock(mutex_);
        const quint64 mine = next_++;
        while (serving_ != mine) {
            turn_.wait_for(lock, STOP_POLL);
            if (serving_ != mine && stop_requested()) {
                abandoned_.insert(mine);
                throw UserError(OfficeConverter::CANCELLED_MESSAGE);
            }
        }
    }
    void leave()
    {
        {
            std::lock_guard lock(mutex_);
            ++serving_;
            while (abandoned_.erase(serving_) > 0)
                ++serving_;
        }
        turn_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable turn_;
    quint64 next_ = 0;
    quint64 serving_ = 0;
    std::set<quint64> abandoned_;
};

ConversionQueue& conversion_queue()
{
    static ConversionQueue queue;
    return queue;
}

struct QueueTurn {
    QueueTurn() { conversion_queue().enter(); }
    ~QueueTurn() { conversion_queue().leave(); }
    QueueTurn(const QueueTurn&) = delete;
    QueueTurn& operator=(const QueueTurn&) = delete;
};

// ---- the office's folders ------------------------------------------------------------------

// Where the profiles of the office runs go (the program's private temporary folder). The first
// call in a run first ends what runs of the program that are gone left there (end_orphans), so
// that no folder of this run exists yet while that is done; later calls wait for it.
QString office_root()
{
    static std::once_flag swept;
    std::call_once(swept, [] { office_profile::end_orphans(private_temp_dir(QStringLiteral("vnk-office"))); });
    const QString root = private_temp_dir(QStringLiteral("vnk-office"));
    return root.isEmpty() ? QDir::tempPath() : root;
}

// ---- the warm office ------------------------------------------------------------------------

// The helper that keeps one headless LibreOffice up for the program's run, written into the
// warm office's private folder and run by Debian's Python with its UNO bridge.
const char WARM_HELPER[] = R"PY(# Serves conversions for one program run: starts a headless office listening on a private
# pipe, then converts one document per request line ({"src": ..., "out": ...}) and answers
# with one line. The office ends with this helper, and this helper with the program.
import json, os, signal, subprocess, sys, threading, time

soffice, profile_arg, pipe_name, start_limit = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
parent = os.getppid()
office = None


def end(code):
    if office is not None:
        try:
            os.killpg(office.pid, signal.SIGKILL)
        except OSError:
            pass
        try:
            office.wait(10)
        except Exception:
            pass
    os._exit(code)


def watch():
    # The program may be killed without a word: then its parent changes, and the office goes.
    while os.getppid() == parent:
        time.sleep(0.2)
    end(0)


signal.signal(signal.SIGTERM, lambda *_: end(0))
threading.Thread(target=watch, daemon=True).start()
office = subprocess.Popen(
    [soffice, profile_arg, "--headless", "--invisible", "--nologo", "--nodefault", "--nolockcheck",
     "--norestore", "--nofirststartwizard", "--accept=pipe,name=%s;urp;StarOffice.ComponentContext" % pipe_name],
    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)


def say(**answer):
    sys.stdout.write(json.dumps(answer) + "\n")
    sys.stdout.flush()


say(started=office.pid)
try:
    import uno
    from com.sun.star.beans import PropertyValue
    from com.sun.star.connection import NoConnectException
except Exception as e:
    say(ready=False, error="no UNO bridge: %s" % e)
    end(3)


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


local = uno.getComponentContext()
resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
deadline = time.monotonic() + start_limit
while True:
    try:
        ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe_name)
        break
    except NoConnectException:
        if office.poll() is not None:
            say(ready=False, error="office ended with %s" % office.returncode)
            end(4)
        if time.monotonic() > deadline:
            say(ready=False, error="office did not answer")
            end(5)
        time.sleep(0.05)
desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
say(ready=True)

for line in sys.stdin:
    try:
        job = json.loads(line)
        # Hidden, read-only, macros never run, links never updated.
        doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(job["src"]), "_blank", 0, (
            prop("Hidden", True), prop("ReadOnly", True), prop("MacroExecutionMode", 0), prop("UpdateDocMode", 0)))
        if doc is None:
            raise RuntimeError("document not loaded")
        try:
            calc = doc.supportsService("com.sun.star.sheet.SpreadsheetDocument")
            doc.storeToURL(uno.systemPathToFileUrl(job["out"]),
                           (prop("FilterName", "calc_pdf_Export" if calc else "writer_pdf_Export"),))
        finally:
            doc.close(True)
        say(ok=True)
    except Exception as e:
        say(ok=False, error="%s: %s" % (type(e).__name__, e))
end(0)
)PY";

constexpr int WARM_START_SECONDS = 120;    // a cold start under heavy load takes 15-25 s
constexpr int WARM_CONVERT_SECONDS = 60;   // a template converts in well under a second
// Failed starts after which the run converts cold only (no UNO bridge, an office that never
// answers its pipe).
constexpr int WARM_START_ATTEMPTS = 2;

QString python_program()
{
    if (QFileInfo::exists(QStringLiteral("/usr/bin/python3")))
        return QStringLiteral("/usr/bin/python3");
    return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

// One LibreOffice started on the first conversion and kept for the later ones. It listens on
// a pipe with a random name and has a profile of its own (recalculation on load, macros off).
// It ends with the program: when the program exits normally (this object's destructor), and
// when it is killed, because the helper watches its parent and takes the office down with it.
// Used only inside the conversion queue.
class WarmOffice {
public:
    ~WarmOffice() { stop(); }

    // Converts `src` into `out` through the warm office, starting it when there is none. False
    // (with the reason, for the log) when the warm road is closed, the office could not be
    // started, died, hung or failed: the caller then converts cold and calls restart().
    bool convert(const QString& program, const QString& src, const QString& out, QString& why,
                 const QDeadlineTimer& deadline)
    {
        if (!ready(program, why, deadline))
            return false;
        const QByteArray request = QJsonDocument(QJsonObject{{QStringLiteral("src"), src}, {QStringLiteral("out"), out}})
                                       .toJson(QJsonDocument::Compact)
                                   + '\n';
        QJsonObject answer;
        if (!send(request) || !receive(std::clamp(left_ms(deadline), 1, WARM_CONVERT_SECONDS * 1000), answer)) {
            // Stopping ends the office's whole process group, also in the middle of a document.
            why = stop_requested() ? QStringLiteral("conversion stopped, the program is closing")
                                   : QStringLiteral("warm office did not answer (died or hung)");
            stop();
            return false;
        }
        if (!answer.value(QStringLiteral("ok")).toBool()) {
            why = QStringLiteral("warm office failed: ") + answer.value(QStringLiteral("error")).toString();
            stop();
            return false;
        }
        return true;
    }

    // After a failure of the warm office: a fresh one starts in the background, ready for the
    // next conversion.
    void restart(const QString& program)
    {
        stop();
        if (attempts_ < WARM_START_ATTEMPTS)
            spawn(program);
    }

    // The process group of the office once it is up (waiting for its start), 0 when none.
    qint64 group(const QString& program)
    {
        QString why;
        return ready(program, why, QDeadlineTimer(WARM_START_SECONDS * 1000)) ? office_ : 0;
    }

    void stop()
    {
        if (sock_ >= 0) {
            // A "started" line still unread names the office to end.
            QJsonObject answer;
            while (office_ == 0 && receive(0, answer))
                if (answer.contains(QStringLiteral("started")))
                    office_ = static_cast<qint64>(answer.value(QStringLiteral("started")).toDouble());
            ::close(sock_);
            sock_ = -1;
        }
        if (office_ > 0)
            ::kill(-pid_t(office_), SIGKILL);
        if (helper_ > 0) {
            // The helper ends an office it started a moment ago on SIGTERM; a helper that does
            // not end within seconds is killed.
            ::kill(helper_, SIGTERM);
            QElapsedTimer timer;
            timer.start();
            while (::waitpid(helper_, nullptr, WNOHANG) == 0) {
                if (timer.elapsed() > 3000) {
                    ::kill(helper_, SIGKILL);
                    ::waitpid(helper_, nullptr, 0);
                    break;
                }
                QThread::msleep(10);
            }
        }
        helper_ = -1;
        office_ = 0;
        ready_ = false;
        buffer_.clear();
        program_.clear();
        dir_.reset();
    }

private:
    bool ready(const QString& program, QString& why, const QDeadlineTimer& deadline)
    {
        if (helper_ > 0 && program_ != program)
            stop();
        if (ready_)
            return true;
        if (helper_ < 0 && (attempts_ >= WARM_START_ATTEMPTS || !spawn(program))) {
            why = QStringLiteral("warm office unavailable");
            return false;
        }
        // "started" names the office's process group as soon as it exists; "ready" follows
        // once it answers on its pipe.
        // The start waits no longer than the conversion that needs it may take.
        QElapsedTimer timer;
        timer.start();
        const int start_ms = std::min(WARM_START_SECONDS * 1000, left_ms(deadline));
        QJsonObject answer;
        while (receive(static_cast<int>(std::max<qint64>(1, start_ms - timer.elapsed())), answer)) {
            if (answer.contains(QStringLiteral("started"))) {
                office_ = static_cast<qint64>(answer.value(QStringLiteral("started")).toDouble());
                continue;
            }
            ready_ = answer.value(QStringLiteral("ready")).toBool() && office_ > 0;
            break;
        }
        if (!ready_) {
            why = QStringLiteral("warm office did not start: ") + answer.value(QStringLiteral("error")).toString()
                  + helper_log();
            stop();
            return false;
        }
        attempts_ = 0;
        qCInfo(lcOfficeConverter) << "warm office ready, process group" << office_;
        return true;
    }

    bool spawn(const QString& program)
    {
        ++attempts_;
        const QString python = python_program();
        const QString root = office_root();
        auto dir = std::make_unique<QTemporaryDir>(QDir(root).filePath(QStringLiteral("warm-XXXXXX")));
        if (dir->isValid())
            office_profile::claim(dir->path());
        const QString profile = dir->isValid() ? office_profile::create(dir->filePath(QStringLiteral("profile"))) : QString();
        const QString script = dir->filePath(QStringLiteral("warm_office.py"));
        QFile f(script);
        if (python.isEmpty() || profile.isEmpty() || !f.open(QIODevice::WriteOnly)
            || f.write(WARM_HELPER, sizeof WARM_HELPER - 1) != qint64(sizeof WARM_HELPER - 1)) {
            qCInfo(lcOfficeConverter) << "warm office not prepared: python" << python << "folder" << dir->path();
            return false;
        }
        f.close();
        const QString pipe = QStringLiteral("vnk-office-%1-%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
        const std::vector<QByteArray> args = {python.toLocal8Bit(),
                                              script.toLocal8Bit(),
                                              program.toLocal8Bit(),
                                              office_profile::user_installation_arg(profile).toLocal8Bit(),
                                              pipe.toLatin1(),
                                              QByteArray::number(WARM_START_SECONDS)};
        std::vector<char*> argv;
        for (const QByteArray& a : args)
            argv.push_back(const_cast<char*>(a.constData()));
        argv.push_back(nullptr);
        const QByteArray log = dir->filePath(QStringLiteral("helper.log")).toLocal8Bit();

        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            qCWarning(lcOfficeConverter) << "warm office: no socket pair:" << strerror(errno);
            return false;
        }
        // The helper reads requests and writes answers on one socket; its errors go to a file.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, log.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
        pid_t pid = -1;
        const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        ::close(pair[1]);
        if (rc != 0) {
            ::close(pair[0]);
            qCInfo(lcOfficeConverter) << "warm office helper did not start:" << strerror(rc);
            return false;
        }
        helper_ = pid;
        sock_ = pair[0];
        program_ = program;
        dir_ = std::move(dir);
        return true;
    }

    bool send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (sock_ >= 0 && done < bytes.size()) {
            const ssize_t n = ::send(sock_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += n;
        }
        return done == bytes.size();
    }

    // One answer line, within `limit_ms`; false at once when a wait with a limit is asked to stop.
    bool receive(int limit_ms, QJsonObject& answer)
    {
        QElapsedTimer timer;
        timer.start();
        while (sock_ >= 0) {
            const qsizetype eol = buffer_.indexOf('\n');
            if (eol >= 0) {
                answer = QJsonDocument::fromJson(buffer_.left(eol)).object();
                buffer_.remove(0, eol + 1);
                return true;
            }
            const qint64 left = limit_ms - timer.elapsed();
            if (limit_ms > 0 && stop_requested())
                return false;
            pollfd p{sock_, POLLIN, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(std::clamp<qint64>(left, 0, STOP_POLL.count())));
            if (rc < 0 && errno != EINTR)
                return false;
            if (rc == 0 && left <= 0)
                return false;
            if (rc <= 0)
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(sock_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;   // the helper is gone
            buffer_.append(chunk, n);
        }
        return false;
    }

    QString helper_log() const
    {
        if (!dir_)
            return {};
        QFile f(dir_->filePath(QStringLiteral("helper.log")));
        return f.open(QIODevice::ReadOnly) ? QStringLiteral(" ") + QString::fromLocal8Bit(f.readAll().right(2000)).trimmed()
                                           : QString();
    }

    pid_t helper_ = -1;
    int sock_ = -1;
    qint64 office_ = 0;   // the office's process group
    bool ready_ = false;
    int attempts_ = 0;
    QString program_;
    QByteArray buffer_;
    std::unique_ptr<QTemporaryDir> dir_;
};

WarmOffice& warm_office()
{
    static WarmOffice office;
    return office;
}
}  // namespace


OfficeConverter::OfficeConverter(pdf_steps::LogFn log) : log_(std::move(log)) {}

void OfficeConverter::log(const QString& message) const
{
    if (log_)
        log_(message);
}

void OfficeConverter::set_soffice_for_tests(std::optional<QString> program)
{
    QMutexLocker lock(&g_hooks);
    g_soffice_for_tests = std::move(program);
}

void OfficeConverter::set_time_limit_for_tests(std::optional<int> milliseconds)
{
    QMutexLocker lock(&g_hooks);
    g_time_limit_for_tests = milliseconds;
}

void OfficeConverter::set_warm_stand_in_for_tests(bool warm)
{
    QMutexLocker lock(&g_hooks);
    g_warm_stand_in_for_tests = warm;
}

void OfficeConverter::throw_time_out() const
{
    log(QStringLiteral("LibreOffice转换超时（180秒），已终止子进程"));
    throw UserError(QStringLiteral("LibreOffice 转换超时（超过180秒），请检查文件是否损坏或被其他程序占用"));
}

QString OfficeConverter::find_soffice()
{
    {
        QMutexLocker lock(&g_hooks);
        if (g_soffice_for_tests)
            return *g_soffice_for_tests;
    }
    const QStringList candidates = {
        QStandardPaths::findExecutable(QStringLiteral("soffice")),
        QStandardPaths::findExecutable(QStringLiteral("libreoffice")),
        QStringLiteral("/Applications/LibreOffice.app/Contents/MacOS/soffice"),
        QStringLiteral("C:\\Program Files\\LibreOffice\\program\\soffice.exe"),
        QStringLiteral("C:\\Program Files (x86)\\LibreOffice\\program\\soffice.exe"),
    };
    for (const QString& c : candidates) {
        if (!c.isEmpty() && QFileInfo::exists(c))
            return c;
    }
    return {};
}

QString OfficeConverter::resolve_pdf_output(const QString& src_file, const std::optional<QString>& pdf_file,
                                            const QString& output_dir)
{
    if (!output_dir.isEmpty()) {
        const QString name = pdf_file ? pdf_steps::file_name(*pdf_file) : pdf_steps::file_name(src_file);
        return QDir(absolute(output_dir)).filePath(pdf_steps::stem(name) + QStringLiteral(".pdf"));
    }
    if (pdf_file)
        return pdf_file->isEmpty() ? QDir::currentPath() : absolute(*pdf_file);
    return pdf_steps::stem(src_file) + QStringLiteral(".pdf");
}

QString OfficeConverter::convert_excel_to_pdf(const QString& excel_file, const std::optional<QString>& pdf_file,
                                              const QString& output_dir, const ProgressFn& progress)
{
    return convert(true, excel_file, pdf_file, output_dir, progress);
}

QString OfficeConverter::convert_word_to_pdf(const QString& word_file, const std::optional<QString>& pdf_file,
                                             const QString& output_dir, const ProgressFn& progress)
{
    return convert(false, word_file, pdf_file, output_dir, progress);
}

QString OfficeConverter::convert(bool excel, const QString& file, const std::optional<QString>& pdf_file,
                                 const QString& output_dir, const ProgressFn& progress)
{
    const Route& route = route_of(excel);
    const QString src = absolute(file);
    const QString pdf = resolve_pdf_output(src, pdf_file, output_dir);
    log(route.start + pdf_steps::file_name(src));
    try {
        check_source(src);
        if (const auto done = convert_with_libreoffice(src, pdf, progress); done && !done->isEmpty()) {
            log(route.success + pdf_steps::file_name(*done));
            return *done;
        }
        convert_with_automation(excel, src, pdf, progress);
        log(route.success + pdf_steps::file_name(pdf));
        return pdf;
    } catch (const std::exception& e) {
        log(route.failure + error_message(e));
        throw pdf_steps::user_error_for(e, route.fallback);
    }
}

std::optional<QString> OfficeConverter::convert_with_libreoffice(const QString& src_file, const QString& pdf_file,
                                                                 const ProgressFn& progress)
{
    const QString program = find_soffice();
    if (program.isEmpty())
        return std::nullopt;
    bool stand_in = false;
    {
        QMutexLocker lock(&g_hooks);
        stand_in = g_soffice_for_tests.has_value() && !g_warm_stand_in_for_tests;
    }
    report(progress, 20);
    make_dirs(QFileInfo(pdf_file).absolutePath());
    // LibreOffice names its output after the source and writes it into a fresh folder beside
    // the target, never over another file.
    const std::unique_ptr<QTemporaryDir> work = work_folder_beside(pdf_file);
    const QString produced = QDir(work->path()).filePath(pdf_steps::stem(pdf_steps::file_name(src_file)) + QStringLiteral(".pdf"));

    const QueueTurn turn;
    const QDateTime started = QDateTime::currentDateTimeUtc();
    // One limit over the whole conversion from its turn on: the warm office's start, its attempt
    // and the cold run that follows a failed attempt share it.
    const QDeadlineTimer deadline(time_limit_ms());
    // The warm office serves the real program only; a stand-in a test names runs cold.
    QString why;
    if (!stand_in && warm_office().convert(program, src_file, produced, why, deadline)) {
        report(progress, 90);
    } else if (stop_requested()) {
        qCInfo(lcOfficeConverter).noquote() << "conversion stopped before the office finished" << why;
        throw UserError(CANCELLED_MESSAGE);
    } else if (deadline.hasExpired()) {
        qCInfo(lcOfficeConverter).noquote() << why << "- the time limit of the conversion is used up";
        throw_time_out();
    } else if (!stand_in) {
        qCInfo(lcOfficeConverter).noquote() << why << "- converting with a cold LibreOffice run";
        // Whatever happens to the cold run, a fresh warm office is waiting for the next one.
        struct Restart {
            QString program;
            ~Restart() { warm_office().restart(program); }
        } restart{program};
        run_cold(program, src_file, work->path(), progress, deadline);
    } else {
        run_cold(program, src_file, work->path(), progress, deadline);
    }
    move_into_place(produced, pdf_file, started);
    report(progress, 100);
    return pdf_file;
}

void OfficeConverter::end_orphaned_offices() { office_root(); }

qint64 OfficeConverter::warm_office_group()
{
    const QString program = find_soffice();
    if (program.isEmpty())
        return 0;
    const QueueTurn turn;
    return warm_office().group(program);
}

void OfficeConverter::run_cold(const QString& program, const QString& src_file, const QString& work_dir,
                               const ProgressFn& progress, const QDeadlineTimer& deadline)
{
    const QString temp_root = office_root();
    QTemporaryDir profile_dir(QDir(temp_root).filePath(QStringLiteral("profile-XXXXXX")));
    if (profile_dir.isValid())
        office_profile::claim(profile_dir.path());
    const QString profile = profile_dir.isValid() ? office_profile::create(profile_dir.path()) : QString();
    if (profile.isEmpty()) {
        qCWarning(lcOfficeConverter) << "profile folder not created in" << temp_root;
        throw UserError(QStringLiteral("无法在输出文件夹中创建临时文件，请检查文件夹是否可写：%1")
                            .arg(QFileInfo(work_dir).absolutePath()));
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments({office_profile::user_installation_arg(profile), QStringLiteral("--headless"),
                          QStringLiteral("--nologo"), QStringLiteral("--nolockcheck"), QStringLiteral("--norestore"),
                          QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"),
                          work_dir, src_file});
    process.setStandardInputFile(QProcess::nullDevice());
    // Its own process group, so a time-out can end soffice.bin along with the soffice script.
    process.setChildProcessModifier([] { ::setsid(); });
    const int limit_ms = left_ms(deadline);
    process.start();
    if (!process.waitForStarted(30000)) {
        qCWarning(lcOfficeConverter) << "LibreOffice did not start:" << program << process.errorString();
        throw UserError(QStringLiteral("无法启动 LibreOffice，请检查 LibreOffice 安装状态"));
    }
    QElapsedTimer running;
    running.start();
    bool finished = false;
    while (!finished && running.elapsed() < limit_ms) {
        finished = process.waitForFinished(int(std::min<qint64>(STOP_POLL.count(), limit_ms - running.elapsed())));
        if (!finished && process.state() == QProcess::NotRunning)
            finished = true;
        if (!finished && stop_requested()) {
            kill_process_group(process);
            log(QStringLiteral("程序关闭，已终止 LibreOffice 转换"));
            throw UserError(CANCELLED_MESSAGE);
        }
    }
    if (!finished) {
        kill_process_group(process);
        throw_time_out();
    }
    report(progress, 90);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        log(QStringLiteral("LibreOffice转换失败: ") + errors);
        throw UserError(QStringLiteral("LibreOffice 转换失败，请检查文件格式与 LibreOffice 安装状态"));
    }
    if (!errors.isEmpty())
        qCDebug(lcOfficeConverter).noquote() << "LibreOffice said:" << errors;
}

void OfficeConverter::convert_with_automation(bool excel, const QString& src_file, const QString& pdf_file,
                                              const ProgressFn& progress)
{
    using office_automation::NamedArgs;
    const Route& route = route_of(excel);
    make_dirs(QFileInfo(pdf_file).absolutePath());
    const std::shared_ptr<office_automation::Session> session = office_automation::session();
    if (!session->available())
        throw UserError(route.unavailable);
    // Exported under the target's name into a working folder, then moved over the target.
    const std::unique_ptr<QTemporaryDir> work = work_folder_beside(pdf_file);
    const QString exported = QDir(work->path()).filePath(QFileInfo(pdf_file).fileName());
    const QDateTime started = QDateTime::currentDateTimeUtc();

    std::unique_ptr<office_automation::Object> app;
    std::unique_ptr<office_automation::Object> document;
    bool initialized = false;
    std::exception_ptr failure;
    try {
        session->initialize();
        initialized = true;
        app = session->create(route.prog_id);
        app->set_property(QStringLiteral("Visible"), false);
        app->set_property(QStringLiteral("DisplayAlerts"), false);
        // Files come from anywhere: their macros never run (3 = disabled whatever the settings).
        app->set_property(QStringLiteral("AutomationSecurity"), 3);
        std::unique_ptr<office_automation::Object> collection = app->get_object(route.collection);
        if (route.excel) {
            // No external links are refreshed either.
            document = collection->call(QStringLiteral("Open"), {src_file}, {{QStringLiteral("UpdateLinks"), 0}});
            for (int n = 1; n <= 5; ++n) {
                session->pause(0.5);
                report(progress, 20 * n);
            }
            document->call(QStringLiteral("ExportAsFixedFormat"), {},
                           NamedArgs{{QStringLiteral("Type"), 0},
                                     {QStringLiteral("Filename"), exported},
                                     {QStringLiteral("Quality"), 0},
                                     {QStringLiteral("IncludeDocProperties"), true},
                                     {QStringLiteral("IgnorePrintAreas"), false},
                                     {QStringLiteral("OpenAfterPublish"), false}});
        } else {
            report(progress, 20);
            document = collection->call(QStringLiteral("Open"), {src_file},
                                        NamedArgs{{QStringLiteral("ReadOnly"), true},
                                                  {QStringLiteral("AddToRecentFiles"), false}});
            document->call(QStringLiteral("ExportAsFixedFormat"), {},
                           NamedArgs{{QStringLiteral("OutputFileName"), exported},
                                     {QStringLiteral("ExportFormat"), 17},
                                     {QStringLiteral("OpenAfterExport"), false},
                                     {QStringLiteral("OptimizeFor"), 0},
                                     {QStringLiteral("IncludeDocProps"), true},
                                     {QStringLiteral("KeepIRM"), true},
                                     {QStringLiteral("CreateBookmarks"), 1},
                                     {QStringLiteral("DocStructureTags"), true}});
            report(progress, 90);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Closed without saving and quit whatever happened; errors of the clean-up are ignored.
    if (document) {
        try {
            document->call(QStringLiteral("Close"), {false});
        } catch (...) {
        }
    }
    if (app) {
        try {
            app->call(QStringLiteral("Quit"));
        } catch (...) {
        }
    }
    if (initialized) {
        try {
            session->uninitialize();
        } catch (...) {
        }
    }
    if (failure)
        std::rethrow_exception(failure);
    move_into_place(exported, pdf_file, started);
}

namespace {

const Route& route_of(bool excel)
{
    static const Route excel_road{
        true,
        QStringLiteral("开始将Excel转换为PDF: "),
        QStringLiteral("Excel转换为PDF成功: "),
        QStringLiteral("Excel转换为PDF失败: "),
        QStringLiteral("Windows 下 Excel 转 PDF 需要安装 Microsoft Excel 并确保 pywin32 库可用，或安装 LibreOffice"),
        QStringLiteral("Excel 文件转换为 PDF 失败"),
        QStringLiteral("Excel.Application"),
        QStringLiteral("Workbooks"),
    };
    static const Route word_road{
        false,
        QStringLiteral("开始将Word转换为PDF: "),
        QStringLiteral("Word转换为PDF成功: "),
        QStringLiteral("Word转换为PDF失败: "),
        QStringLiteral("Windows 下 Word 转 PDF 需要安装 Microsoft Word 并确保 pywin32 库可用，或安装 LibreOffice"),
        QStringLiteral("Word 文件转换为 PDF 失败"),
        QStringLiteral("Word.Application"),
        QStringLiteral("Documents"),
    };
    return excel ? excel_road : word_road;
}

}  // namespace
