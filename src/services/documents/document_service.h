#pragma once
// The one entry through which the pages reach document output: contract and quotation
// generation (workbook, PDF, seal, image-only PDF, document index), finishing a document with a
// seal the user placed on a preview, the template list, the output folder, and the conversion of
// Word and Excel files to finished PDFs. Each owner constructs its own service, and with it its
// own document engine; a service runs one generation at a time.
//
// Contract page, generation worker (its own thread):
//
//   DocumentService service(&store);                      // owns an ExcelHandler indexing in store
//   GenerationResult r = service.generate_document(contract, DocumentService::DOC_TYPE_CONTRACT,
//                                                  /*defer_seal=*/review_seal);
//   if (review_seal && r.deferred)
//       r = service.await_review(contract, r, review, [&](const QString& pdf, const QString& seal) {
//           emit seal_review_ready(pdf, seal);            // queued to the page
//       });
//   emit generate_finished(r.final_path());               // r.warnings: e.g. a seal not applied
//
// Contract page, GUI thread, when the preview dialog closes (always, also after an error):
//
//   review.provide_review(accepted ? std::optional(dialog.result_placement()) : std::nullopt, accepted);
//
// Errors that end a generation or conversion are UserError with the sentence the page shows
// ("生成文档时出错：" + message). Generation, finishing and conversion block their thread (the
// office suite may take up to 180 s, the seal review up to 600 s): never call them on the GUI
// thread. list_templates, export_builtin_default_templates, get_output_folder and
// detect_office_kind are quick and meant for the GUI thread.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "documents/generation_road.h"
#include "documents/office_converter.h"
#include "records/contract.h"
#include "seals/seal_layout.h"

class ExcelHandler;
class SQLiteManager;

// The one-shot hand-over of a seal placement from the page (GUI thread) to the generation worker
// that waits for it. The worker owns one per generation; the page answers exactly once, as soon
// as the preview dialog has closed or failed. The answer is stored before the worker wakes.
class SealReview {
public:
    enum class Outcome {
        Placed,      // the user placed the seal: `placement` holds the placement
        Refused,     // the user declined in the preview
        Failed,      // the preview could not be shown (`note` says why, for the user)
        TimedOut,    // no answer in time
        Cancelled,   // cancel(): the page closed while waiting
    };
    struct Answer {
        Outcome outcome = Outcome::TimedOut;
        std::optional<seal_layout::SealPlacement> placement{};
        QString note{};
    };

    // Any thread. The first answer counts; later ones (a dialog confirmed after the worker gave
    // up) are ignored. want_seal true without a placement counts as a refusal.
    void provide_review(const std::optional<seal_layout::SealPlacement>& placement, bool want_seal);
    // Any thread: the preview could not be shown; `note` tells the user why (first answer counts).
    void fail(const QString& note);
    // Any thread: ends a wait at once, the page is closing (no time-out).
    void cancel();
    // Worker thread: the answer, or TimedOut when none came within `timeout`.
    Answer wait(std::chrono::milliseconds timeout);
    bool answered() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::optional<Answer> answer_;
};

class DocumentService {
public:
    static constexpr int DOC_TYPE_CONTRACT = 0;
    static constexpr int DOC_TYPE_QUOTE = 1;
    // The longest the worker waits for the user's seal placement.
    static constexpr std::chrono::milliseconds SEAL_REVIEW_WAIT{600'000};

    static inline const QStringList WORD_EXTENSIONS = {QStringLiteral(".docx"), QStringLiteral(".doc")};
    static inline const QStringList EXCEL_EXTENSIONS = {QStringLiteral(".xlsx"), QStringLiteral(".xls"),
                                                        QStringLiteral(".xlsm")};

    // Called on the worker when the preview must open: the unsealed PDF and the seal picture.
    using ReviewRequest = std::function<void(const QString& pdf_path, const QString& seal_path)>;
    using ProgressFn = OfficeConverter::ProgressFn;

    // Generated documents are registered, with their numbers, in the document index of `store`
    // (none: nothing is indexed, for a service that converts files or lists templates). Takes
    // `excel_handler` when given (the service then owns it), else constructs one on `store`:
    // that finds the data folder and creates the output folder, and its errors reach the caller.
    explicit DocumentService(SQLiteManager* store = nullptr, std::unique_ptr<ExcelHandler> excel_handler = nullptr);
    ~DocumentService();
    DocumentService(const DocumentService&) = delete;
    DocumentService& operator=(const DocumentService&) = delete;

    ExcelHandler& excel_handler() const { return *excel_handler_; }

    // ---- GUI thread
    // The output folder, absolute.
    QString get_output_folder() const;
    // (id, display name) of the templates offered for a document type, ("builtin", "内置默认")
    // first; an unknown type gets that entry alone.
    QList<QPair<QString, QString>> list_templates(int doc_type_id) const;
    // Writes the two reference workbooks into the templates folder; returns (contract, quotation).
    QPair<QString, QString> export_builtin_default_templates();
    // "word", "excel" or "" by the lower-cased extension of the file name (a leading dot does not
    // start an extension).
    static QString detect_office_kind(const QString& file_path);

    // ---- document numbers (any thread; the index's connection)
    // Every finished generation records its number on the index rows of its files.
    // True when a contract or quotation was ever given `number` (SQLiteManager::
    // document_number_used): letters in any case, "SC-20261219-0002" as "SC-20261219-002".
    static bool number_used(const QString& number);
    // The highest whole number that follows `prefix` in a recorded number ("SC-20260101-" and
    // "SC-20260101-007" give 7); 0 when there is none.
    static qint64 last_number_sequence(const QString& prefix);

    // ---- generation worker
    // Generates a contract (DOC_TYPE_CONTRACT) or quotation (DOC_TYPE_QUOTE): see
    // generation_road. With defer_seal the result holds the unsealed PDF (deferred) and the
    // caller finishes it with await_review or finish_seal. Raises UserError
    // "不支持的文档类型: <id>" for another id, and the road's hard failures.
    GenerationResult generate_document(Contract& contract, int doc_type_id, bool defer_seal = false);
    // The contract's seal picture ("" when the company has none or its file is missing; a failed
    // lookup is logged as "解析印章文件失败：..." and gives "").
    QString resolve_seal_file(const Contract& contract);
    // Seals (as the contract's add_seal and placement say), makes the image-only PDF (want_image
    // none: the contract's convert_to_image_pdf) and moves the index row to the final file.
    // A failed seal gives the unsealed PDF with a warning; a failed image-only conversion raises.
    GenerationResult finish_seal(const Contract& contract, const GenerationResult& deferred,
                                 std::optional<bool> want_image = std::nullopt);
    // The review step after a deferred generation: without a seal picture the document is
    // finished unsealed at once (no request); otherwise `ask` is called (it must get the preview
    // shown, e.g. by a queued signal) and the worker waits at most `wait` for `review`. A placement
    // sets the contract's seal_center and seal_width_ratio (and seal_pages, when it was placed on
    // a page of its own); a refusal, a failed preview, a
    // time-out (logged "盖章定位等待超时，按未盖章输出") or a cancel sets add_seal to false, each
    // told in warnings in its own words (a cancel only in the log). A company without a seal
    // picture gets no warning (only a log line): the page notes it. Then finish_seal.
    GenerationResult await_review(Contract& contract, const GenerationResult& deferred, SealReview& review,
                                  const ReviewRequest& ask, std::chrono::milliseconds wait = SEAL_REVIEW_WAIT);

    // GUI thread: the user discarded a finished generation before it left the program (to change
    // the page and generate again): its files are deleted, their index rows removed and its
    // number given back. A file that cannot be deleted is logged and left.
    void discard(const GenerationResult& result, const QString& number);

    // ---- conversion worker
    // The PDF a conversion writes: in output_dir under the source's name when a folder is given,
    // else pdf_file (absolute), else beside the source with ".pdf".
    static QString _resolve_output_pdf(const QString& src_file, const std::optional<QString>& pdf_file = std::nullopt,
                                       const QString& output_dir = {});
    // Converts a Word or Excel file, then: A4 pages (ensure_a4), the image-only PDF beside it
    // ("<stem>_image.pdf", as_image_pdf; the plain PDF stays), safety clean-up. Returns the
    // finished PDF. A document the program generated is never replaced: when the PDF's name is
    // one in the document index, the conversion writes "<stem>(1).pdf" (or the next free one). Raises UserError "不支持的文件类型：<ext>（仅支持 Word .docx/.doc 与 Excel
    // .xlsx/.xls）" for another file, and the converter's, A4 and image-only errors.
    QString convert_office_to_pdf(const QString& file_path, const std::optional<QString>& pdf_file = std::nullopt,
                                  const QString& output_dir = {}, const ProgressFn& progress = {},
                                  bool ensure_a4 = true, bool as_image_pdf = false, int dpi = 150, int quality = 60);
    // The same for any file taken as a workbook.
    QString convert_excel_to_pdf(const QString& excel_file, const std::optional<QString>& pdf_file = std::nullopt,
                                 const QString& output_dir = {}, const ProgressFn& progress = {},
                                 bool ensure_a4 = true, bool as_image_pdf = false, int dpi = 150, int quality = 60);
    // Path correction, A4, image-only, clean-up of a converted PDF (see convert_office_to_pdf).
    QString _postprocess_pdf(const QString& converted_pdf, const QString& output_pdf, bool ensure_a4,
                             bool as_image_pdf, int dpi, int quality);

private:
    // `out`, or the first free "<stem>(n).pdf" beside it when `out` (or, with `as_image_pdf`, its
    // "_image.pdf") is a document the program generated.
    QString _beside_generated(const QString& out, bool as_image_pdf) const;
    QString convert(bool word, const QString& file_path, const std::optional<QString>& pdf_file,
                    const QString& output_dir, const ProgressFn& progress, bool ensure_a4, bool as_image_pdf,
                    int dpi, int quality);

    SQLiteManager* store_ = nullptr;
    std::unique_ptr<ExcelHandler> excel_handler_;
};
