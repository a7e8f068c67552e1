/*
 * Turns an Excel or Word file into a PDF, through LibreOffice as a child process or, when no
 * LibreOffice program is found, through office automation. Both public entries lead to convert,
 * which settles the paths, tries the two roads in that order and turns failures into errors for
 * the user. A Route holds what differs between the two kinds of file. The LibreOffice road works
 * in a fresh folder beside the target and moves the finished PDF in by a rename. The test
 * overrides are shared by all converters, so one mutex guards them.
 */
#include "utils/documents/office_converter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

#include "utils/errors.h"
#include "utils/platform/file_layer.h"
#include "utils/documents/office_automation.h"
#include "utils/documents/office_profile.h"
#include "utils/platform/platform.h"

Q_LOGGING_CATEGORY(lcOfficeConverter, "office_converter")

namespace {

// What differs between the Excel and the Word road.
struct Route {
    // route_of fills this struct by position, so a field added, removed or moved here must change
    // in both of its tables as well.
    bool excel = true;
    QString start;         // message prefixes
    QString success;
    QString failure;
    QString unavailable;   // when neither LibreOffice nor office automation exists
    QString fallback;      // the user's message for a failure without a message of its own
    // The application object to create, and below it the property of that object whose Open call
    // loads the file.
    QString prog_id;
    QString collection;
};

// Guards both overrides below; readers copy the value out and release the lock before any slow
// work.
QMutex g_hooks;
std::optional<QString> g_soffice_for_tests;
std::optional<int> g_time_limit_for_tests;

// Defined in the second unnamed namespace block at the end, which is the same namespace within one
// source file; the members in between need it.
const Route& route_of(bool excel);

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
    // Read before the kill, because QProcess reports 0 once the child is gone. The guard matters:
    // kill with 0 would signal this program's own process group. The negative id addresses a whole
    // group, which works because the child called setsid and so leads a group numbered like
    // itself.
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-pid_t(pid), SIGKILL);
    process.kill();
    // Bounded to 10 s, so a child that cannot be reaped does not hang the caller for good.
    process.waitForFinished(10000);
}

}  // namespace

OfficeConverter::OfficeConverter(pdf_steps::LogFn log) : log_(std::move(log)) {}

void OfficeConverter::log(const QString& message) const
{
    if (log_)
        log_(message);
}

// An empty optional restores the normal search. An optional holding an empty path makes
// find_soffice report no LibreOffice, which sends convert down the automation road.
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

// Returns the first candidate that exists, with the search path ahead of the fixed install places,
// or an empty string when there is none. The caller takes the empty string as "use the other
// road", not as an error.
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
        // findExecutable gives an empty string for a program it does not find, so empty candidates
        // are expected here.
        if (!c.isEmpty() && QFileInfo::exists(c))
            return c;
    }
    return {};
}

// An output folder wins over the folder part of pdf_file, of which only the name is then used:
// "/a/x.pdf" with the folder "/out" gives "/out/x.pdf". Without a folder a given pdf_file is made
// absolute as it stands, with no change to its extension; with neither, the name comes from the
// source.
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

// Relative paths are made absolute first, since the child process and the office application need
// not resolve them against this program's working folder.
QString OfficeConverter::convert(bool excel, const QString& file, const std::optional<QString>& pdf_file,
                                 const QString& output_dir, const ProgressFn& progress)
{
    const Route& route = route_of(excel);
    const QString src = absolute(file);
    const QString pdf = resolve_pdf_output(src, pdf_file, output_dir);
    log(route.start + pdf_steps::file_name(src));
    try {
        // Only an empty result leads on to automation. A LibreOffice that was found but failed
        // throws, and that error goes to the user without a second try by the other road.
        if (const auto done = convert_with_libreoffice(src, pdf, progress); done && !done->isEmpty()) {
            log(route.success + pdf_steps::file_name(*done));
            return *done;
        }
        convert_with_automation(excel, src, pdf, progress);
        log(route.success + pdf_steps::file_name(pdf));
        return pdf;
    } catch (const std::exception& e) {
        // The log gets the text of the original error, while the caller gets the error made by
        // user_error_for, with the route's fallback text handed over for errors that have none for
        // the user.
        log(route.failure + error_message(e));
        throw pdf_steps::user_error_for(e, route.fallback);
    }
}

// Returns nullopt only when no program is found, before anything on disk is touched; every later
// failure throws. The temporary folders are local objects, so they are removed on each way out,
// after the QProcess declared below them is gone.
std::optional<QString> OfficeConverter::convert_with_libreoffice(const QString& src_file, const QString& pdf_file,
                                                                 const ProgressFn& progress)
{
    const QString program = find_soffice();
    if (program.isEmpty())
        return std::nullopt;
    report(progress, 20);
    const QString out_dir = QFileInfo(pdf_file).absolutePath();
    make_dirs(out_dir);
    // A PDF an earlier run left at the target must never pass for this run's result.
    if (QFileInfo::exists(pdf_file)) {
        try {
            remove_file(pdf_file);
        } catch (const FileError& e) {
            qCWarning(lcOfficeConverter) << "old PDF not removed:" << e.what();
            throw UserError(QStringLiteral("旧的PDF文件删不掉，可能正被其他程序打开：%1").arg(pdf_steps::file_name(pdf_file)));
        }
    }
    // LibreOffice names its output after the source: it writes into a fresh folder beside the
    // target (same volume, so the result moves in with one rename) and never over another file.
    QTemporaryDir work(QDir(out_dir).filePath(QStringLiteral(".vnk-convert-XXXXXX")));
    QString temp_root = private_temp_dir(QStringLiteral("vnk-office"));
    if (temp_root.isEmpty())
        temp_root = QDir::tempPath();
    // Each run gets a profile of its own: with a shared one, soffice would hand the job to an
    // instance already running on it or stop at its lock. The system's temp folder stands in when
    // no private one is available.
    QTemporaryDir profile_dir(QDir(temp_root).filePath(QStringLiteral("profile-XXXXXX")));
    const QString profile = profile_dir.isValid() ? office_profile::create(profile_dir.path()) : QString();
    // isValid is false when the folder could not be made; both folders must exist before their
    // paths go on the command line.
    if (!work.isValid() || profile.isEmpty()) {
        qCWarning(lcOfficeConverter) << "working folders not created in" << out_dir << temp_root;
        throw UserError(QStringLiteral("无法在输出文件夹中创建临时文件，请检查文件夹是否可写：%1").arg(out_dir));
    }

    QProcess process;
    process.setProgram(program);
    process.setArguments({office_profile::user_installation_arg(profile), QStringLiteral("--headless"),
                          QStringLiteral("--nologo"), QStringLiteral("--nolockcheck"), QStringLiteral("--norestore"),
                          QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"),
                          work.path(), src_file});
    // A child that reads its input meets the end of file at once instead of waiting for an answer
    // nobody can give.
    process.setStandardInputFile(QProcess::nullDevice());
    // Its own process group, so a time-out can end soffice.bin along with the soffice script.
    process.setChildProcessModifier([] { ::setsid(); });
    int limit_ms = TIME_LIMIT_SECONDS * 1000;
    {
        // Held just for the read; keeping it through the wait would block the test setters and
        // find_soffice for the whole conversion.
        QMutexLocker lock(&g_hooks);
        if (g_time_limit_for_tests)
            limit_ms = *g_time_limit_for_tests;
    }
    // Taken before the start, so that no file this run writes can be older than it, apart from the
    // rounding allowed for below.
    const QDateTime started = QDateTime::currentDateTimeUtc();
    process.start();
    if (!process.waitForStarted(30000)) {
        qCWarning(lcOfficeConverter) << "LibreOffice did not start:" << program << process.errorString();
        throw UserError(QStringLiteral("无法启动 LibreOffice，请检查 LibreOffice 安装状态"));
    }
    // The whole group is ended before the throw, because the clean-up of the temporary folders
    // follows and a live soffice.bin would still be using them.
    if (!process.waitForFinished(limit_ms)) {
        kill_process_group(process);
        log(QStringLiteral("LibreOffice转换超时（180秒），已终止子进程"));
        throw UserError(QStringLiteral("LibreOffice 转换超时（超过180秒），请检查文件是否损坏或被其他程序占用"));
    }
    report(progress, 90);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    // Both tests are needed: the exit code means something only after a normal exit, and a normal
    // exit can still carry an error code.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        log(QStringLiteral("LibreOffice转换失败: ") + errors);
        throw UserError(QStringLiteral("LibreOffice 转换失败，请检查文件格式与 LibreOffice 安装状态"));
    }
    // The name LibreOffice picks follows the source, not the target: converting "a.docx" to
    // "b.pdf" yields "a.pdf" here, and the rename below gives it the wanted name.
    const QString produced = QDir(work.path()).filePath(pdf_steps::stem(pdf_steps::file_name(src_file)) + QStringLiteral(".pdf"));
    const QFileInfo info(produced);
    // A coarse file system stamps times to 2 s; the folder is new, so anything in it is this run's.
    if (!info.isFile() || info.lastModified().toUTC() < started.addSecs(-2)) {
        qCWarning(lcOfficeConverter) << "no PDF produced; LibreOffice said:" << errors;
        throw UserError(QStringLiteral("PDF文件未能成功生成"));
    }
    // Moved out before the working folder's destructor deletes what is left in it.
    rename_replace(produced, pdf_file);
    report(progress, 100);
    return pdf_file;
}

// Drives the office application through the session: create it, open the file, export, then clean
// up in reverse order. A failure is kept in an exception_ptr until the clean-up is done, so the
// application does not stay open behind it and the caller still gets the first error.
void OfficeConverter::convert_with_automation(bool excel, const QString& src_file, const QString& pdf_file,
                                              const ProgressFn& progress)
{
    using office_automation::NamedArgs;
    const Route& route = route_of(excel);
    make_dirs(QFileInfo(pdf_file).absolutePath());
    const std::shared_ptr<office_automation::Session> session = office_automation::session();
    // Checked ahead of the try block, while there is nothing to close or quit yet.
    if (!session->available())
        throw UserError(route.unavailable);

    std::unique_ptr<office_automation::Object> app;
    std::unique_ptr<office_automation::Object> document;
    // Set only after initialize returns, so that uninitialize is called just for a session that
    // really was initialized.
    bool initialized = false;
    std::exception_ptr failure;
    try {
        session->initialize();
        initialized = true;
        app = session->create(route.prog_id);
        // The window stays hidden, so alerts must be off as well: a dialog nobody can see would
        // stall the export.
        app->set_property(QStringLiteral("Visible"), false);
        app->set_property(QStringLiteral("DisplayAlerts"), false);
        // Files come from anywhere: their macros never run (3 = disabled whatever the settings).
        app->set_property(QStringLiteral("AutomationSecurity"), 3);
        std::unique_ptr<office_automation::Object> collection = app->get_object(route.collection);
        if (route.excel) {
            // No external links are refreshed either.
            document = collection->call(QStringLiteral("Open"), {src_file}, {{QStringLiteral("UpdateLinks"), 0}});
            // Waits five times 0.5 s, 2.5 s in all, between opening and exporting; 20 * n reports
            // 20, 40, 60, 80 and 100.
            for (int n = 1; n <= 5; ++n) {
                session->pause(0.5);
                report(progress, 20 * n);
            }
            document->call(QStringLiteral("ExportAsFixedFormat"), {},
                           NamedArgs{{QStringLiteral("Type"), 0},
                                     {QStringLiteral("Filename"), pdf_file},
                                     {QStringLiteral("Quality"), 0},
                                     {QStringLiteral("IncludeDocProperties"), true},
                                     {QStringLiteral("IgnorePrintAreas"), false},
                                     {QStringLiteral("OpenAfterPublish"), false}});
        } else {
            report(progress, 20);
            // Opened read-only, as only the export is wanted and the source must stay as it is.
            document = collection->call(QStringLiteral("Open"), {src_file},
                                        NamedArgs{{QStringLiteral("ReadOnly"), true},
                                                  {QStringLiteral("AddToRecentFiles"), false}});
            document->call(QStringLiteral("ExportAsFixedFormat"), {},
                           NamedArgs{{QStringLiteral("OutputFileName"), pdf_file},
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
    // The first failure goes on to convert, which logs it and words it for the user.
    if (failure)
        std::rethrow_exception(failure);
    if (!QFileInfo::exists(pdf_file))
        throw UserError(QStringLiteral("PDF文件未能成功生成"));
}

namespace {

// The tables are built once, on first use, and live until the program ends, so callers may hold
// the reference. The values follow the field order of Route.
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
