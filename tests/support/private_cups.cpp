/*
 * Sets up and drives a throwaway cupsd for printing tests. The constructor checks the tools,
 * prepares folders and configuration, starts the daemon and polls it until it answers; the first
 * step that fails leaves its reason in why_not_, which is also what running() looks at. Queue
 * set-up and job queries then go through run_tool(), which points each tool at the private socket.
 * Finished PDFs are matched to this server by the job id in their file name, because the output
 * folder is shared with other programs.
 */
#include "support/private_cups.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QThread>
#include <pwd.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

#include "support/test_env.h"

namespace vnk_test {
namespace {

const QString CUPSD = QStringLiteral("/usr/sbin/cupsd");
const QString LPADMIN = QStringLiteral("/usr/sbin/lpadmin");
const QString BACKEND = QStringLiteral("/usr/lib/cups/backend/cups-pdf");
const QString PPD = QStringLiteral("/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd");

bool write_text(const QString& path, const QString& text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text.toUtf8()) >= 0;
}

// Takes the home folder from the password entry of the effective user, not from HOME, so a test
// that changes HOME still looks where the backend writes. Empty when the user has no entry.
QString output_folder()
{
    const passwd* pw = ::getpwuid(::geteuid());
    return pw ? QString::fromLocal8Bit(pw->pw_dir) + QStringLiteral("/PDF") : QString();
}

}  // namespace

PrivateCups::PrivateCups()
{
    // Each early return below leaves why_not_ set. It must stay empty on the one path where the
    // server answers, since running() tests nothing else.
    for (const QString& needed : {CUPSD, LPADMIN, BACKEND, PPD}) {
        if (!QFileInfo::exists(needed)) {
            why_not_ = QStringLiteral("no private print server: %1 is missing (cups-daemon, printer-driver-cups-pdf)").arg(needed);
            return;
        }
    }
    if (::geteuid() != 0) {
        why_not_ = QStringLiteral("no private print server: cupsd and the cups-pdf backend need root");
        return;
    }
    // Outside the test's private temp folder: the filters run as user lp and must reach the spool.
    root_ = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/vnk-cups-XXXXXX"));
    if (!root_->isValid()) {
        why_not_ = QStringLiteral("no private print server: no temporary folder");
        return;
    }
    const QString root = root_->path();
    // QTemporaryDir makes the folder for its owner only. Opening it to 0755 lets lp pass through
    // to the folders below.
    QFile::setPermissions(root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    for (const char* sub : {"spool", "cache", "state", "log"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    const passwd* lp = ::getpwnam("lp");
    if (!lp) {
        why_not_ = QStringLiteral("no private print server: there is no user lp");
        return;
    }
    // These three belong to lp, the user named in cups-files.conf. The log folder stays with root.
    for (const char* sub : {"spool", "cache", "state"})
        if (::chown(QFile::encodeName(root + QLatin1Char('/') + QString::fromLatin1(sub)).constData(), lp->pw_uid, lp->pw_gid) != 0) {
            why_not_ = QStringLiteral("no private print server: cannot hand the spool to lp");
            return;
        }
    // The upper bound is exclusive, so the first id lies between 100000 and 1899999. It reaches
    // the daemon through NextJobId in job.cache, which therefore has to be written before the
    // start.
    first_job_ = static_cast<int>(QRandomGenerator::global()->bounded(100000, 1900000));
    // arg() replaces every %1 in a text, so one root fills all the paths. PreserveJobFiles keeps
    // the documents that submitted_document() later copies from the spool. The chain stops at the
    // first file that cannot be written.
    const bool written =
        write_text(root + QStringLiteral("/cupsd.conf"),
                   QStringLiteral("Listen %1/cups.sock\nDefaultAuthType None\nLogLevel warn\nBrowsing Off\n"
                                  "WebInterface No\nPreserveJobFiles Yes\n"
                                  "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                  "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                                  "<Policy default>\n  JobPrivateAccess all\n  JobPrivateValues none\n"
                                  "  SubscriptionPrivateAccess all\n  SubscriptionPrivateValues none\n"
                                  "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n")
                       .arg(root))
        && write_text(root + QStringLiteral("/cups-files.conf"),
                      QStringLiteral("ServerRoot %1\nRequestRoot %1/spool\nCacheDir %1/cache\nStateDir %1/state\n"
                                     "AccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
                                     "PageLog %1/log/page_log\nUser lp\nGroup lp\n")
                          .arg(root))
        && write_text(root + QStringLiteral("/cache/job.cache"),
                      QStringLiteral("# Job cache file for CUPS\nNextJobId %1\n").arg(first_job_));
    if (!written) {
        why_not_ = QStringLiteral("no private print server: cannot write its configuration");
        return;
    }

    // With -f cupsd stays in the foreground, so daemon_ is the server itself. If it went to the
    // background, the state checks and terminate() would act on a process that had already ended.
    daemon_.setProgram(CUPSD);
    daemon_.setArguments({QStringLiteral("-f"), QStringLiteral("-c"), root + QStringLiteral("/cupsd.conf"),
                          QStringLiteral("-s"), root + QStringLiteral("/cups-files.conf")});
    daemon_.setProcessChannelMode(QProcess::MergedChannels);
#ifdef Q_OS_LINUX
    // The daemon ends with the test process, however that ends.
    daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    daemon_.start();
    if (!daemon_.waitForStarted(10000)) {
        why_not_ = QStringLiteral("no private print server: cupsd did not start");
        return;
    }
    qputenv("CUPS_SERVER", socket().toUtf8());
    // Up to 100 tries with 100 ms between them, so about 10 seconds plus the time lpstat takes.
    // The return inside the loop is the only successful way out of the constructor.
    for (int i = 0; i < 100; ++i) {
        QString out;
        // The text is compared because "scheduler is not running" does not contain "is running",
        // so only a server that is up matches.
        if (QFileInfo::exists(socket()) && run_tool(QStringLiteral("lpstat"), {QStringLiteral("-r")}, &out)
            && out.contains(QStringLiteral("is running")))
            return;
        // A daemon that has already ended will not answer later; go straight to collecting its
        // messages.
        if (daemon_.state() == QProcess::NotRunning)
            break;
        QThread::msleep(100);
    }
    // Only the tails are kept, 400 bytes of the error log and 300 of the daemon's own output, so
    // that the skip message stays short.
    QString log;
    QFile error_log(root + QStringLiteral("/log/error_log"));
    if (error_log.open(QIODevice::ReadOnly))
        log = QString::fromUtf8(error_log.readAll().right(400));
    why_not_ = QStringLiteral("no private print server: cupsd did not answer (%1 %2)")
                   .arg(QString::fromUtf8(daemon_.readAll().right(300)), log);
}

PrivateCups::~PrivateCups()
{
    // The daemon has to be gone before the members are destroyed, because root_ then deletes the
    // folder that holds its spool and socket. It gets 10 seconds to finish before it is killed.
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();   // SIGTERM to the daemon's own process id
        if (!daemon_.waitForFinished(10000)) {
            daemon_.kill();
            daemon_.waitForFinished(5000);
        }
    }
}

// The same path as the Listen line of cupsd.conf; the two must change together. Empty when the
// constructor stopped before making the folder.
QString PrivateCups::socket() const { return root_ ? root_->path() + QStringLiteral("/cups.sock") : QString(); }

// True only when the tool ends normally with exit code 0 within 30 seconds. A tool that ends with
// an error still fills output, which add_pdf_queue() uses as its reason; on a time-out output is
// left untouched.
bool PrivateCups::run_tool(const QString& program, const QStringList& args, QString* output) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CUPS_SERVER"), socket());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A failure fills why_not_, so running() turns false as well and later calls return at once.
bool PrivateCups::add_pdf_queue(const QString& name, bool make_default)
{
    if (!running())
        return false;
    QString out;
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, while before
    // -p it would ask for encryption.
    if (!run_tool(LPADMIN, {QStringLiteral("-p"), name, QStringLiteral("-v"), QStringLiteral("cups-pdf:/"),
                            QStringLiteral("-E"), QStringLiteral("-P"), PPD},
                  &out)) {
        why_not_ = QStringLiteral("no cups-pdf queue: ") + out;
        return false;
    }
    if (make_default && !run_tool(LPADMIN, {QStringLiteral("-d"), name}, &out)) {
        why_not_ = QStringLiteral("no default queue: ") + out;
        return false;
    }
    return true;
}

QStringList PrivateCups::outputs() const
{
    return QDir(output_folder()).entryList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name);
}

// lpstat prints one line per job, so the lines are counted. A run that times out counts as 0.
int PrivateCups::completed_jobs() const
{
    QString done;
    run_tool(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o")}, &done);
    return static_cast<int>(done.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

// The id in the file name leads back to the spool: "Bill-job_123456.pdf" gives d123456-001, and an
// id of 42 would be padded to d00042-001. A document that cannot be copied gives an empty path.
QString PrivateCups::submitted_document(const QString& arrived) const
{
    static const QRegularExpression job(QStringLiteral("job_(\\d+)"));
    const QRegularExpressionMatch m = job.match(QFileInfo(arrived).fileName());
    if (!root_ || !m.hasMatch())
        return {};
    // The scheduler keeps a job's first document as d<id, at least 5 digits>-001.
    const QString from = root_->path() + QStringLiteral("/spool/d%1-001").arg(m.captured(1).toInt(), 5, 10, QLatin1Char('0'));
    const QString to = make_temp_dir(QStringLiteral("submitted")) + QStringLiteral("/job.pdf");
    return QFile::copy(from, to) ? to : QString();
}

QString PrivateCups::wait_for_output(const QStringList& before, int timeout_ms)
{
    static const QRegularExpression job(QStringLiteral("job_(\\d+)"));
    // Takes the id from the start of each lpstat line. The greedy first part allows hyphens in
    // queue names: "my-queue-123456 " gives 123456.
    static const QRegularExpression listed(QStringLiteral("^\\S+-(\\d+)\\s"), QRegularExpression::MultilineOption);
    const QDateTime until = QDateTime::currentDateTime().addMSecs(timeout_ms);
    while (QDateTime::currentDateTime() < until) {
        QString pending;
        QString done;
        // The pending list is read before the completed one. A job that ends between the two calls
        // shows up in both, and the pending entry makes the loop wait one more round.
        run_tool(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("not-completed"), QStringLiteral("-o")},
                 &pending);
        run_tool(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o")}, &done);
        // Only jobs of this server: other test programs may print into the same folder.
        QStringList ours;
        for (auto it = listed.globalMatch(done); it.hasNext();)
            ours << it.next().captured(1);
        // Files are looked at only when no job is pending, so that none is picked up while the
        // backend is still writing it.
        if (pending.trimmed().isEmpty()) {
            for (const QString& name : outputs()) {
                const QRegularExpressionMatch m = job.match(name);
                // Skips files that were there before the print, names without a job id, and jobs
                // this server has not completed.
                if (before.contains(name) || !m.hasMatch() || !ours.contains(m.captured(1)))
                    continue;
                const QString from = output_folder() + QLatin1Char('/') + name;
                const QString to = make_temp_dir(QStringLiteral("printed")) + QLatin1Char('/') + name;
                // The original goes only after a successful copy; an empty or uncopied file stays
                // for the next round. One file is taken per call, the first by name, and others
                // wait for a later call.
                if (QFileInfo(from).size() > 0 && QFile::copy(from, to)) {
                    QFile::remove(from);
                    return to;
                }
            }
        }
        QThread::msleep(250);
    }
    return {};
}

}  // namespace vnk_test
