#pragma once
// The worker that turns one contract or quotation into its files, off the GUI thread, and the
// face of the document service it works through.
//
//   auto* worker = new DocumentGenerateThread(documents, contract, doc_type_id, page, review_seal);
//   connect(worker, &DocumentGenerateThread::seal_review_ready, page, ...);   // queued
//   worker->start();   // the page answers a review request with provide_review(placement, want_seal)
//
// With seal positioning the worker stops after the unsealed PDF, asks the page for the placement
// and waits at most review_timeout_ms for the answer (DocumentService::await_review). What did
// not go as asked (a seal that could not be put on, a template that could not be used) comes
// back in warnings(), so the page can tell the user.
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <memory>
#include <optional>

#include "documents/generation_road.h"
#include "records/contract.h"
#include "seals/seal_layout.h"
#include "services/documents/document_service.h"

// What the contract page needs of the document service. The page's default is the service
// itself (make_contract_documents); tests put a service of their own in its place.
class SQLiteManager;

class ContractDocuments {
public:
    static constexpr int DOC_TYPE_CONTRACT = DocumentService::DOC_TYPE_CONTRACT;
    static constexpr int DOC_TYPE_QUOTE = DocumentService::DOC_TYPE_QUOTE;

    virtual ~ContractDocuments() = default;
    // Worker thread: see DocumentService.
    virtual GenerationResult generate_document(Contract& contract, int doc_type_id, bool defer_seal) = 0;
    virtual GenerationResult await_review(Contract& contract, const GenerationResult& deferred, SealReview& review,
                                          const DocumentService::ReviewRequest& ask,
                                          std::chrono::milliseconds wait) = 0;
    // GUI thread.
    virtual void discard(const GenerationResult& result, const QString& number) = 0;
    virtual QString get_output_folder() const = 0;
    virtual QList<QPair<QString, QString>> list_templates(int doc_type_id) const = 0;
};

// The page's documents through the program's document service, indexed in `store`.
std::shared_ptr<ContractDocuments> make_contract_documents(SQLiteManager* store);

class DocumentGenerateThread : public QThread {
    Q_OBJECT
public:
    static constexpr int REVIEW_TIMEOUT_MS = int(DocumentService::SEAL_REVIEW_WAIT.count());

    DocumentGenerateThread(std::shared_ptr<ContractDocuments> document_service, std::shared_ptr<Contract> contract,
                           int doc_type_id, QObject* parent = nullptr, bool review_seal = false);
    // Ends a wait for the placement at once (the document is finished unsealed), then waits for
    // the worker.
    ~DocumentGenerateThread() override;

    // The page's answer to seal_review_ready (GUI thread): the placement, and whether to stamp.
    // The first answer counts.
    void provide_review(const std::optional<seal_layout::SealPlacement>& placement, bool want_seal);
    // The preview could not be shown: the document is finished unsealed and `note` tells why.
    void fail_review(const QString& note);
    // Ends a wait for the placement (the page is going away).
    void cancel_review();

    // Sentences for the user about what did not go as asked. Read after generate_finished.
    QStringList warnings() const { return _result.warnings; }
    // What the generation made. Read after generate_finished.
    const GenerationResult& result() const { return _result; }

    const std::shared_ptr<Contract>& contract() const { return _contract; }
    int doc_type_id() const { return _doc_type_id; }
    bool review_seal() const { return _review_seal; }

    // Tests shorten the wait for the page's answer.
    int review_timeout_ms = REVIEW_TIMEOUT_MS;

signals:
    void generate_finished(const QString& path);
    void generate_failed(const QString& error);
    void seal_review_ready(const QString& pdf_path, const QString& seal_path);

protected:
    void run() override;

private:
    std::shared_ptr<ContractDocuments> _documents;
    std::shared_ptr<Contract> _contract;
    int _doc_type_id = 0;
    bool _review_seal = false;
    SealReview _review;
    GenerationResult _result;   // written by the worker before generate_finished
};
