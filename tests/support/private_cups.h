#pragma once
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// A print server of the test's own: cupsd with its configuration, spool, cache, state and logs in
// a temporary folder, listening only on a socket there, with a cups-pdf queue. Printing through
// Qt reaches it because the constructor points CUPS_SERVER at that socket (before the first use
// of the print system in the process: libcups remembers the server). The cups-pdf backend writes
// each job as "<title>-job_<id>.pdf" into the submitting user's ~/PDF (the home folder of the
// password entry); job ids start at a random value so that parallel test programs never share a
// file name. The daemon is stopped by its process id when the object goes, or by the system
// when the test process dies.
//
//   vnk_test::PrivateCups cups;
//   if (!cups.running()) QSKIP(qPrintable(cups.why_not()));
//   cups.add_pdf_queue("pdfq", true);
//   const QStringList before = cups.outputs();
//   ... print ...
//   const QString pdf = cups.wait_for_output(before);   // a copy in the test's temp folder
namespace vnk_test {

class PrivateCups {
public:
    PrivateCups();
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    bool running() const { return why_not_.isEmpty(); }
    // Why the server could not be started (for QSKIP); empty while it runs.
    QString why_not() const { return why_not_; }
    QString socket() const;

    // Adds a cups-pdf queue (A5 and A4 among its papers); false with why_not() set on failure.
    bool add_pdf_queue(const QString& name, bool make_default = false);
    // The PDF files now waiting in the output folder.
    QStringList outputs() const;
    // Waits until every job is done and a new output file of this server is there; moves it
    // into the test's temp folder and returns that path ("" after the time-out).
    QString wait_for_output(const QStringList& before, int timeout_ms = 90000);
    // The document of the job that printed `arrived` (a path wait_for_output returned), as the
    // program handed it to the server, copied into the test's temp folder ("" when not kept).
    QString submitted_document(const QString& arrived) const;
    // The number of jobs this server has finished.
    int completed_jobs() const;
    // Runs an lp tool against this server; its output in `output`.
    bool run_tool(const QString& program, const QStringList& args, QString* output = nullptr) const;

private:
    std::unique_ptr<QTemporaryDir> root_;
    QProcess daemon_;
    QString why_not_;
    int first_job_ = 0;
};

}  // namespace vnk_test
