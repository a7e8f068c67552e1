#pragma once
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/stop_request.h"
#include "pdf/steps/pdf_steps.h"

// Turns an Excel workbook or a Word document into a PDF. LibreOffice, run headless as a child
// process, is the first choice everywhere; Excel or Word through office automation are tried
// only when no LibreOffice program is found (and exist only on Windows).
//
//   OfficeConverter converter(log);
//   const QString pdf = converter.convert_excel_to_pdf(xlsx, std::nullopt, {}, progress);
//
// The first conversion of a run starts one headless LibreOffice that stays up (its own profile,
// listening on a private pipe, talked to through Debian's Python UNO bridge); later conversions
// go through it and take a fraction of a cold start. It ends with the program, also when the
// program is killed. When it cannot start, dies or hangs, that conversion runs a cold
// LibreOffice of its own and a fresh warm one starts for the next. All conversions of the
// program, from any thread, pass one at a time in the order they were asked for.
//
// Every profile recalculates every formula on load (a PDF never shows a figure cached by an
// earlier writer) and never runs macros. A conversion writes into a fresh working folder beside
// the target; a conversion has at most 180 s from its turn on (a warm office's start, its attempt
// and a cold run after it together), on time-out the whole process group is killed and reaped. A PDF already at the target (the user's own file of that name, say) is replaced only
// by a finished PDF, in one rename: a failed conversion leaves it as it was, and never takes it
// for its result. Runs on the caller's thread, which it blocks; never call it on the GUI thread.
// A thread that allows it (office_stop::OnInterruption) and is asked to stop while it converts
// or waits its turn ends with CANCELLED_MESSAGE.
class OfficeConverter {
public:
    using ProgressFn = std::function<void(int percent)>;

    static constexpr int TIME_LIMIT_SECONDS = 180;
    // The error of a conversion whose thread was asked to stop (office_stop.h): the office run
    // is ended with its process group, and a conversion still waiting for its turn leaves the
    // queue.
    static inline const QString CANCELLED_MESSAGE = stop_request::STOPPED_MESSAGE;

    explicit OfficeConverter(pdf_steps::LogFn log = {});

    // Converts and returns the PDF's path (see resolve_pdf_output). Raises UserError with the
    // message the user sees; the failure is also logged as "Excel转换为PDF失败: ..." (or Word).
    // Progress on the LibreOffice road: 20, 90, 100.
    QString convert_excel_to_pdf(const QString& excel_file, const std::optional<QString>& pdf_file = std::nullopt,
                                 const QString& output_dir = {}, const ProgressFn& progress = {});
    QString convert_word_to_pdf(const QString& word_file, const std::optional<QString>& pdf_file = std::nullopt,
                                const QString& output_dir = {}, const ProgressFn& progress = {});

    // The PDF a conversion writes: with output_dir, that folder (absolute) and the stem of
    // pdf_file's name, or of the source's, plus ".pdf"; else pdf_file made absolute (its suffix
    // kept); else the source with its last suffix replaced by ".pdf".
    static QString resolve_pdf_output(const QString& src_file, const std::optional<QString>& pdf_file = std::nullopt,
                                      const QString& output_dir = {});

    // The LibreOffice program: "soffice", then "libreoffice" on the program search path, then
    // the usual install locations; "" when there is none.
    static QString find_soffice();

    // Test hooks: the program find_soffice answers ("" meaning none; nullopt the real search; a
    // stand-in named here is run cold unless set_warm_stand_in_for_tests), and the time limit of
    // a whole conversion in milliseconds (nullopt: 180 s).
    static void set_soffice_for_tests(std::optional<QString> program);
    static void set_time_limit_for_tests(std::optional<int> milliseconds);
    // A stand-in takes the warm road first, as the real program does (the warm helper starts it).
    static void set_warm_stand_in_for_tests(bool warm);
    // The process group of the warm office, started (and waited for) when there is none; 0 when
    // none could be started.
    static qint64 warm_office_group();
    // Ends the office processes that runs of the program now gone left running and removes
    // their profiles (office_profile::end_orphans over the program's private office folder);
    // once a run: start-up calls it off the window's thread, and the first conversion waits for
    // it. Never raises.
    static void end_orphaned_offices();

private:
    QString convert(bool excel, const QString& file, const std::optional<QString>& pdf_file,
                    const QString& output_dir, const ProgressFn& progress);
    // The converted PDF's path, or nullopt when no LibreOffice program exists.
    std::optional<QString> convert_with_libreoffice(const QString& src_file, const QString& pdf_file,
                                                    const ProgressFn& progress);
    // One cold LibreOffice run that converts src_file into work_dir, within what `deadline` leaves.
    void run_cold(const QString& program, const QString& src_file, const QString& work_dir,
                  const ProgressFn& progress, const QDeadlineTimer& deadline);
    // The conversion took its whole time: logged, and raised as the user's message.
    [[noreturn]] void throw_time_out() const;
    void convert_with_automation(bool excel, const QString& src_file, const QString& pdf_file,
                                 const ProgressFn& progress);
    void log(const QString& message) const;

    pdf_steps::LogFn log_;
};
