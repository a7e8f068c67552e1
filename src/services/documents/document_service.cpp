/*
 * Produces contracts and quotations, and turns Word and Excel files into PDFs. A generation may
 * leave its seal open: generate_document returns a deferred result, await_review blocks until
 * another thread answers through the SealReview, and finish_seal completes the document from the
 * contract as that answer changed it. Numbers are recorded in the index only for finished
 * documents, and discard takes files, index rows and number back. A conversion first settles a
 * target name that spares generated documents, then converts, and last reworks the PDF in place or
 * into an image form.
 */
#include "services/documents/document_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>

#include "base/errors.h"
#include "base/stop_request.h"
#include "database/store/sqlite_manager.h"
#include "documents/excel_handler.h"
#include "pdf/steps/image_pdf.h"
#include "pdf/steps/pdf_a4.h"
#include "pdf/steps/pdf_sanitize.h"
#include "pdf/steps/pdf_steps.h"
#include "records/party.h"
#include "records/record_util.h"
#include "seals/seal_stamp.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcDocumentService, "document_service")

// ------------------------------------------------------------------ seal review hand-over

void SealReview::provide_review(const std::optional<seal_layout::SealPlacement>& placement, bool want_seal)
{
    {
        const std::lock_guard lock(mutex_);
        // The first answer stands, whether it came from the page, a cancel or the timeout; later
        // ones are dropped without notice.
        if (answer_)
            return;
        Answer answer;
        // Wanting a seal without giving a placement counts as a refusal, so a Placed answer always
        // holds a placement and await_review may read it unchecked.
        if (want_seal && placement) {
            answer.outcome = Outcome::Placed;
            answer.placement = placement;
        } else {
            answer.outcome = Outcome::Refused;
        }
        answer_ = answer;
    }
    // Notified after the lock is released, so the woken waiter can take the mutex at once.
    cond_.notify_all();
}

// For a review that could not be carried out; `note` reaches the user as a warning of the finished
// result, through await_review.
void SealReview::fail(const QString& note)
{
    {
        const std::lock_guard lock(mutex_);
        if (answer_)
            return;
        answer_ = Answer{.outcome = Outcome::Failed, .note = note};
    }
    cond_.notify_all();
}

// Ends the wait early with an outcome that await_review only logs, without a warning in the
// result.
void SealReview::cancel()
{
    {
        const std::lock_guard lock(mutex_);
        if (answer_)
            return;
        answer_ = Answer{.outcome = Outcome::Cancelled};
    }
    cond_.notify_all();
}

// Blocks the calling thread until an answer is there, the timeout passes or a stop is requested.
// An answer given before the call is returned at once, even with a timeout of zero, because the
// loop looks at answer_ before the clock.
SealReview::Answer SealReview::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(mutex_);
    // The steady clock keeps the deadline fixed when the system time is changed during the wait.
    const auto until = std::chrono::steady_clock::now() + timeout;
    // In slices: a thread asked to stop (the window closing) ends its wait within one.
    constexpr std::chrono::milliseconds SLICE{100};
    while (!answer_) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) {
            // Later answers are ignored: the document is finished without this one.
            answer_ = Answer{};
            break;
        }
        // The stop is stored as an answer like any other, so an answer from the page arriving
        // afterwards changes nothing.
        if (stop_request::requested()) {
            answer_ = Answer{.outcome = Outcome::Cancelled};
            break;
        }
        // Sleeps for the rest or one slice, whichever is shorter: a timeout of 250 ms is waited as
        // about 100, 100 and 50. The mutex is free meanwhile, which lets the answering thread in,
        // and a wake-up without an answer just goes round the loop again.
        cond_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, SLICE));
    }
    // answer_ is not cleared, so a SealReview serves one review: a second wait would return the
    // same answer immediately.
    return *answer_;
}

bool SealReview::answered() const
{
    const std::lock_guard lock(mutex_);
    return answer_.has_value();
}

// ------------------------------------------------------------------ service

DocumentService::DocumentService(SQLiteManager* store, std::unique_ptr<ExcelHandler> excel_handler)
    : store_(store), excel_handler_(excel_handler ? std::move(excel_handler) : std::make_unique<ExcelHandler>(store))
{
}

// Defaulted here, where ExcelHandler is a complete type, as the unique_ptr member needs in order
// to delete it.
DocumentService::~DocumentService() = default;

QString DocumentService::get_output_folder() const { return excel_handler_->get_contracts_folder(); }

QList<QPair<QString, QString>> DocumentService::list_templates(int doc_type_id) const
{
    if (doc_type_id == DOC_TYPE_CONTRACT)
        return excel_handler_->list_template_options(excel_handler::DOC_CONTRACT);
    if (doc_type_id == DOC_TYPE_QUOTE)
        return excel_handler_->list_template_options(excel_handler::DOC_QUOTE);
    // Any other type id still gets the built-in entry to show, although generate_document refuses
    // such an id.
    return {{excel_handler::TEMPLATE_BUILTIN, QStringLiteral("内置默认")}};
}

QPair<QString, QString> DocumentService::export_builtin_default_templates()
{
    return excel_handler_->export_builtin_default_templates();
}

namespace {

// The extension of the file name from its last dot, dot included, or "" (leading dots of the
// name do not start an extension: ".bashrc" has none).
QString extension_of(const QString& file_path)
{
    QString name = QFileInfo(file_path).fileName();
    qsizetype start = 0;
    while (start < name.size() && name.at(start) == QLatin1Char('.'))
        ++start;
    name = name.mid(start);
    // Only the last dot counts: "offer.v2.docx" gives ".docx". A name ending in a dot gives "."
    // alone, which is in neither extension list.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot);
}

// Paths compared as the platform's file system compares them (both already absolute and clean).
bool same_path(const QString& a, const QString& b)
{
#ifdef Q_OS_WIN
    return a.compare(b, Qt::CaseInsensitive) == 0;
#else
    return a == b;
#endif
}

}  // namespace

QString DocumentService::detect_office_kind(const QString& file_path)
{
    // Lowered before the lookup, so "A.DOCX" is found as ".docx". The name alone decides; the file
    // is not opened.
    const QString ext = extension_of(file_path).toLower();
    if (ext.isEmpty())
        return {};
    if (WORD_EXTENSIONS.contains(ext))
        return QStringLiteral("word");
    if (EXCEL_EXTENSIONS.contains(ext))
        return QStringLiteral("excel");
    return {};
}

namespace {

// The number and the two parties' names are printed in the form every road stores them in, also
// when an older record still holds hidden characters or end blanks.
void clean_printed_texts(Contract& contract)
{
    // Changes the caller's contract, not a copy, so that the number printed is the same text
    // record_number later stores.
    contract.number = document_number(contract.number);
    if (contract.customer)
        contract.customer->name = clean_record_text(contract.customer->name);
    // The company arrives as a QVariant holding either a Company or a map. Both are taken out as
    // copies, so the cleaned one has to be put back; a variant of another type stays untouched.
    if (contract.company.metaType() == QMetaType::fromType<Company>()) {
        Company seller = contract.company.value<Company>();
        seller.name = clean_record_text(seller.name);
        contract.company = QVariant::fromValue(seller);
    } else if (contract.company.typeId() == QMetaType::QVariantMap) {
        QVariantMap seller = contract.company.toMap();
        // A map without a name stays without one, instead of gaining an empty entry.
        if (seller.contains(QStringLiteral("name")))
            seller.insert(QStringLiteral("name"), clean_record_text(value_text(seller.value(QStringLiteral("name")))));
        contract.company = seller;
    }
}

// The files of a finished generation carry its number in the index.
void record_number(SQLiteManager* store, const Contract& contract, const GenerationResult& result)
{
    // Drafts and unnumbered documents leave no number behind. A deferred result is passed over
    // because its seal is still open; finish_seal calls this again for the finished files.
    if (!store || contract.is_draft || contract.number.isEmpty() || result.deferred)
        return;
    try {
        for (const QString& path : {result.workbook, result.pdf})
            if (!path.isEmpty() && QFileInfo::exists(path))
                store->index_document(path, result.doc_type, std::nullopt, QString(), contract.number);
    } catch (const std::exception& e) {
        // The files already exist at this point, so a failing index is logged and the generation
        // still counts as successful.
        qCWarning(lcDocumentService).noquote() << QStringLiteral("登记文档编号失败：%1").arg(error_message(e));
    }
}

}  // namespace

namespace {

// The numbers ever recorded that hold `text` (also those of documents gone since: a number given
// out stays given out); callers compare the numbers themselves.
QStringList numbers_like(const QString& text) { return get_shared_manager().document_numbers(text); }

}  // namespace

// Asks the process-wide manager rather than the service's own store_, as last_number_sequence does
// through numbers_like.
bool DocumentService::number_used(const QString& number)
{
    // The one rule of bills and purchases too: compared in the form numbers are printed and
    // recorded in, letters in any case, leading zeros of the sequence left out, and a number
    // stays used once a contract or quotation was given it.
    return get_shared_manager().document_number_used(DocumentKind::Contract, number);
}

// The highest sequence recorded after `prefix`, or 0 when there is none, so that a caller can go
// on from it. With prefix "HT-" and the numbers "HT-007", "HT-012" and "HT-012A" the result is 12:
// the last one's tail is not a plain number.
qint64 DocumentService::last_number_sequence(const QString& prefix)
{
    qint64 last = 0;
    for (const QString& number : numbers_like(prefix)) {
        // The lookup finds the text anywhere in a number; only those that begin with it, in the
        // same letter case, belong to this sequence.
        if (!number.startsWith(prefix))
            continue;
        const QString tail = number.mid(prefix.size());
        bool ok = false;
        // An empty tail, or one too large for 64 bits, leaves `ok` false and is skipped.
        const qint64 n = tail.toLongLong(&ok);
        // Digits only: no sign, no blanks.
        if (ok && n > last && std::all_of(tail.begin(), tail.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            last = n;
    }
    return last;
}

GenerationResult DocumentService::generate_document(Contract& contract, int doc_type_id, bool defer_seal)
{
    // Refused before the contract is touched or a file is written.
    if (doc_type_id != DOC_TYPE_CONTRACT && doc_type_id != DOC_TYPE_QUOTE)
        throw UserError(QStringLiteral("不支持的文档类型: %1").arg(doc_type_id));
    clean_printed_texts(contract);
    GenerationResult result = doc_type_id == DOC_TYPE_CONTRACT
                                  ? generation_road::generate_contract_only(*excel_handler_, contract, defer_seal)
                                  : generation_road::generate_quote_only(*excel_handler_, contract, defer_seal);
    // Does nothing for a result whose seal is still deferred.
    record_number(store_, contract, result);
    return result;
}

// The path of an existing seal picture, or empty for none set, a missing file and a failed lookup
// alike. Errors are only logged, so a broken seal setting leads to an unsealed document instead of
// a failed generation; await_review tells the cases apart by the company's own field.
QString DocumentService::resolve_seal_file(const Contract& contract)
{
    try {
        const QString path = seal_stamp::get_seal_file(contract, excel_handler_->step_log());
        if (!path.isEmpty() && QFileInfo(path).isFile())
            return path;
    } catch (const std::exception& e) {
        qCWarning(lcDocumentService).noquote() << QStringLiteral("解析印章文件失败：%1").arg(error_message(e));
    }
    return {};
}

GenerationResult DocumentService::finish_seal(const Contract& contract, const GenerationResult& deferred,
                                              std::optional<bool> want_image)
{
    // Without a PDF there is no page to stamp, and the result goes back as it came.
    if (deferred.pdf.isEmpty())
        return deferred;
    GenerationResult finished = generation_road::finish(*excel_handler_, contract, deferred, want_image);
    record_number(store_, contract, finished);
    return finished;
}

// Runs the review on the generating thread: finds the seal, lets `ask` show the PDF, waits, and
// writes the decision into `contract`, from which finish_seal works. Every outcome except Placed
// switches add_seal off, yet the document is finished all the same, so a refusal, timeout or
// closed page costs the seal and not the document.
GenerationResult DocumentService::await_review(Contract& contract, const GenerationResult& deferred,
                                               SealReview& review, const ReviewRequest& ask,
                                               std::chrono::milliseconds wait)
{
    if (deferred.pdf.isEmpty())
        return deferred;
    QStringList notes;
    // No seal wanted means nobody is asked and there is no wait.
    if (!contract.add_seal.value_or(false))
        return finish_seal(contract, deferred);
    const QString seal = resolve_seal_file(contract);
    if (seal.isEmpty()) {
        contract.add_seal = false;
        // Tells a company without a seal picture, which is merely logged, from one whose named
        // file cannot be found, which the user is told about if a seal was requested.
        const QString named = company_field(contract.company, QStringLiteral("seal_image")).toString();
        if (named.trimmed().isEmpty()) {
            // Nothing to tell in a box: the company simply has no seal picture.
            excel_handler_->log(QStringLiteral("公司未设置印章图片，按未盖章输出"));
        } else if (deferred.seal_requested) {
            notes << QStringLiteral("找不到公司印章图片文件（%1），本次未盖章。").arg(named);
        }
    } else {
        // Called on this thread, and the timeout starts only when it returns. An answer given
        // within the call is not lost: the wait finds it stored and returns at once.
        if (ask)
            ask(deferred.pdf, seal);
        const SealReview::Answer answer = review.wait(wait);
        switch (answer.outcome) {
        case SealReview::Outcome::Placed:
            // The position and width confirmed in the review replace whatever the contract held,
            // so the stamp lands where the user saw it.
            contract.seal_center = answer.placement->center;
            contract.seal_width_ratio = answer.placement->width_ratio;
            // The page the user confirmed on, when the scope would have stamped another.
            if (answer.placement->pages.typeId() == QMetaType::Int)
                contract.seal_pages = QString::number(answer.placement->pages.toInt());
            // Only a single page number overrides the scope: page 3 becomes "3", while any other
            // form of `pages` leaves contract.seal_pages as it was.
            break;
        case SealReview::Outcome::Refused:
            contract.add_seal = false;
            notes << QStringLiteral("已取消盖章，本次未盖章。");
            break;
        case SealReview::Outcome::Failed:
            contract.add_seal = false;
            notes << answer.note;
            break;
        case SealReview::Outcome::TimedOut:
            qCWarning(lcDocumentService).noquote() << QStringLiteral("盖章定位等待超时，按未盖章输出");
            excel_handler_->log(QStringLiteral("盖章定位等待超时，按未盖章输出"));
            contract.add_seal = false;
            notes << QStringLiteral("等待盖章定位超时，本次未盖章。");
            break;
        case SealReview::Outcome::Cancelled:
            // The page went away: nobody waits for a sentence, the log keeps the fact.
            excel_handler_->log(QStringLiteral("页面已关闭，盖章定位中止，按未盖章输出"));
            contract.add_seal = false;
            break;
        }
    }
    // Must come after the switch, since it reads the seal fields just set.
    GenerationResult finished = finish_seal(contract, deferred);
    // The seal was asked for when the generation started, whatever the review decided.
    finished.seal_requested = deferred.seal_requested;
    // The two request flags are carried over from the deferred result because add_seal may have
    // been switched off above, and the finished result would otherwise follow the decision instead
    // of the wish.
    finished.gutter_requested = deferred.gutter_requested;
    finished.warnings << notes;
    return finished;
}

// Undoes a generation: its files, their index rows, then the number. An empty `number` keeps the
// number as it is.
void DocumentService::discard(const GenerationResult& result, const QString& number)
{
    QStringList files{result.workbook, result.pdf};
    // The result names one PDF, but a plain and an image form may both lie beside the workbook:
    // "A.xlsx" adds "A.pdf" and "A_image.pdf".
    if (!result.workbook.isEmpty())
        for (const char* ending : {".pdf", "_image.pdf"})
            files << pdf_steps::stem(result.workbook) + QString::fromLatin1(ending);
    // result.pdf is often one of the names just added; without this it would be handled twice.
    files.removeDuplicates();
    for (const QString& file : files) {
        if (file.isEmpty())
            continue;
        if (QFileInfo::exists(file) && !QFile::remove(file))
            qCWarning(lcDocumentService).noquote() << QStringLiteral("删除放弃的文档失败：%1").arg(file);
        // Also done for a file that was already gone, so that no row points at nothing.
        if (store_)
            store_->remove_document(file);
    }
    // A recorded number otherwise stays used even when its document is gone, so giving it back
    // takes this explicit release.
    if (store_ && !number.isEmpty())
        store_->release_document_number(number);
    excel_handler_->log(QStringLiteral("已放弃生成的文档：") + QFileInfo(result.workbook).fileName());
}

// ------------------------------------------------------------------ conversion

QString DocumentService::_resolve_output_pdf(const QString& src_file, const std::optional<QString>& pdf_file,
                                             const QString& output_dir)
{
    // The source's own name, used only with `output_dir`, which wins over `pdf_file`. For
    // "in/a.docx", the folder "out" gives "out/a.pdf" whatever `pdf_file` says; without a folder
    // `pdf_file` is taken, and without either the PDF lies beside the source as "in/a.pdf". The
    // path is absolute in each case.
    const QString name = pdf_steps::file_name(pdf_steps::stem(src_file)) + QStringLiteral(".pdf");
    if (!output_dir.isEmpty())
        return QDir(QFileInfo(output_dir).absoluteFilePath()).absoluteFilePath(name);
    if (pdf_file && !pdf_file->isEmpty())
        return QFileInfo(*pdf_file).absoluteFilePath();
    return pdf_steps::stem(QFileInfo(src_file).absoluteFilePath()) + QStringLiteral(".pdf");
}

QString DocumentService::convert_office_to_pdf(const QString& file_path, const std::optional<QString>& pdf_file,
                                               const QString& output_dir, const ProgressFn& progress, bool ensure_a4,
                                               bool as_image_pdf, int dpi, int quality)
{
    const QString file = QFileInfo(file_path).absoluteFilePath();
    const QString kind = detect_office_kind(file);
    // Checked before any conversion starts; the message names the extension, or says that there is
    // none.
    if (kind.isEmpty()) {
        const QString ext = extension_of(file);
        throw UserError(QStringLiteral("不支持的文件类型：%1（仅支持 Word .docx/.doc 与 Excel .xlsx/.xls）")
                            .arg(ext.isEmpty() ? QStringLiteral("无扩展名") : ext));
    }
    return convert(kind == QStringLiteral("word"), file, pdf_file, output_dir, progress, ensure_a4, as_image_pdf,
                   dpi, quality);
}

// The road for a caller that knows it has a workbook: the extension is not checked here.
QString DocumentService::convert_excel_to_pdf(const QString& excel_file, const std::optional<QString>& pdf_file,
                                              const QString& output_dir, const ProgressFn& progress, bool ensure_a4,
                                              bool as_image_pdf, int dpi, int quality)
{
    return convert(false, QFileInfo(excel_file).absoluteFilePath(), pdf_file, output_dir, progress, ensure_a4,
                   as_image_pdf, dpi, quality);
}

QString DocumentService::_beside_generated(const QString& out, bool as_image_pdf) const
{
    // The index says which files the program generated (a sealed contract, a quotation): such a
    // file is never replaced by a converted one, which takes the first free "<stem>(n).pdf".
    SQLiteManager* index = store_;
    try {
        if (!index)
            index = &get_shared_manager();
    } catch (const std::exception& e) {
        // Without an index nothing tells generated files apart, so the conversion goes on with the
        // name it was given.
        qCWarning(lcDocumentService).noquote() << "document index not reachable:" << e.what();
        return out;
    }
    const auto image_of = [](const QString& pdf) { return pdf_steps::stem(pdf) + QStringLiteral("_image.pdf"); };
    // A row whose file is gone does not block the name: both the file and its row are needed.
    const auto generated = [&](const QString& path) { return QFileInfo::exists(path) && index->document_recorded(path); };
    // With as_image_pdf the conversion also writes "<stem>_image.pdf", so that name must not
    // belong to a generated document either.
    if (!generated(out) && !(as_image_pdf && generated(image_of(out))))
        return out;
    for (int n = 1; n < 10000; ++n) {
        const QString other = pdf_steps::stem(out) + QStringLiteral("(%1).pdf").arg(n);
        // Stricter than the test above: a numbered name must be free on disk, whoever made the
        // file. With "a.pdf" generated and "a(1).pdf" present, the result goes to "a(2).pdf".
        if (!QFileInfo::exists(other) && !(as_image_pdf && QFileInfo::exists(image_of(other)))) {
            qCInfo(lcDocumentService).noquote() << "a generated document keeps its name:" << out << "- converting into" << other;
            return other;
        }
    }
    throw UserError(QStringLiteral("同名的PDF是软件生成的文档，不能替换，也找不到空闲的文件名：%1").arg(pdf_steps::file_name(out)));
}

QString DocumentService::convert(bool word, const QString& file, const std::optional<QString>& pdf_file,
                                 const QString& output_dir, const ProgressFn& progress, bool ensure_a4,
                                 bool as_image_pdf, int dpi, int quality)
{
    // The name is settled before the converter runs, because the converter itself may write to it.
    const QString out = _beside_generated(_resolve_output_pdf(file, pdf_file, output_dir), as_image_pdf);
    // The folder is already in `out`.
    const QString converted = word ? excel_handler_->convert_word_to_pdf(file, out, {}, progress)
                                   : excel_handler_->convert_excel_to_pdf(file, out, {}, progress);
    return _postprocess_pdf(converted, out, ensure_a4, as_image_pdf, dpi, quality);
}

QString DocumentService::_postprocess_pdf(const QString& converted_pdf, const QString& output_pdf, bool ensure_a4,
                                          bool as_image_pdf, int dpi, int quality)
{
    // Both paths are made absolute and clean first, since same_path compares plain text and would
    // take "x/../a.pdf" and "a.pdf" for two files.
    const QString converted = QDir::cleanPath(QFileInfo(converted_pdf).absoluteFilePath());
    const QString output = QDir::cleanPath(QFileInfo(output_pdf).absoluteFilePath());
    const pdf_steps::StepLog log = excel_handler_->step_log();
    // `pdf` follows the file through the steps, each of which may return another path; the caller
    // has to use the returned path, not the one it asked for.
    QString pdf = output;
    if (!same_path(converted, output)) {
        // One replacing rename: the requested path holds the older file or the new one, never
        // none; when it is held open the converted file is the result where it is.
        pdf = pdf_steps::atomic_replace(converted, output, log.message);
    }
    // Runs before the image step, so that the page images are made from the resized pages.
    if (ensure_a4)
        pdf = pdf_a4::ensure_a4_size_pdf(pdf, std::nullopt, log);
    if (as_image_pdf) {
        // Built from `output` and not from `pdf`, which may have stayed elsewhere after a failed
        // replacement: this is the name _beside_generated has checked.
        const QString image_path = pdf_steps::stem(output) + QStringLiteral("_image.pdf");
        pdf = image_pdf::convert_pdf_to_image_pdf(pdf, image_path, dpi, quality, log);
    }
    // Comes last because the earlier steps may write the file anew; what is cleaned has to be the
    // file that is returned.
    pdf_sanitize::sanitize_pdf(pdf);
    return pdf;
}
