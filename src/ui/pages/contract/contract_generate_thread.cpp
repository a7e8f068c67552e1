/*
 * Generates one document on a worker thread and, when the seal is to be positioned, holds the
 * worker until the GUI thread answers. The two threads meet in _review: run() hands it to
 * await_review, while the page's calls fill or cancel it. The outcome leaves through signals.
 */
#include "ui/pages/contract/contract_generate_thread.h"
#include "ui/kit/confirm.h"

#include "base/errors.h"
#include "base/stop_request.h"

DocumentGenerateThread::DocumentGenerateThread(std::shared_ptr<ContractDocuments> document_service,
                                               std::shared_ptr<Contract> contract, int doc_type_id, QObject* parent,
                                               bool review_seal)
    : QThread(parent),
      _documents(std::move(document_service)),
      _contract(std::move(contract)),
      _doc_type_id(doc_type_id),
      _review_seal(review_seal)
{
}

DocumentGenerateThread::~DocumentGenerateThread()
{
    // Both requests must come before wait(), or closing could last until the review times out.
    // Joining here keeps the members alive while run() uses them.
    requestInterruption();
    _review.cancel();
    wait();
}

void DocumentGenerateThread::provide_review(const std::optional<seal_layout::SealPlacement>& placement, bool want_seal)
{
    _review.provide_review(placement, want_seal);
}

void DocumentGenerateThread::fail_review(const QString& note)
{
    _review.fail(note);
}

void DocumentGenerateThread::cancel_review()
{
    _review.cancel();
}

void DocumentGenerateThread::run()
{
    // Closing the window asks the worker to stop: an office conversion or an image-only PDF ends
    // at its next step, and the files written so far stay.
    const stop_request::OnInterruption stoppable;
    // An exception leaving run() would end the program, so both handlers turn it into
    // generate_failed.
    try {
        Contract& contract = *_contract;
        GenerationResult result = _documents->generate_document(contract, _doc_type_id, _review_seal);
        if (_review_seal && result.deferred)
            result = _documents->await_review(
                contract, result, _review,
                [this](const QString& pdf, const QString& seal) { emit seal_review_ready(pdf, seal); },
                std::chrono::milliseconds(review_timeout_ms));
        // Stored before the signal, whose receiver reads result() and warnings().
        _result = result;
        emit generate_finished(result.final_path());
    } catch (const std::exception& e) {
        emit generate_failed(user_error_text(e));
    } catch (...) {
        emit generate_failed(QStringLiteral("发生了无法识别的错误"));
    }
}
