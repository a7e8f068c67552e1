/*
 * Joins the contract page's document interface to DocumentService by plain forwarding, so the page
 * and its worker thread depend on ContractDocuments alone. The adapter class is local;
 * make_contract_documents is the way to get one.
 */
#include <memory>

#include "documents/excel_handler.h"
#include "services/documents/document_service.h"
#include "ui/pages/contract/contract_generate_thread.h"

namespace {

class ServiceDocuments : public ContractDocuments {
public:
    explicit ServiceDocuments(SQLiteManager* store) : service(store) {}

    // With defer_seal set, a result that comes back marked deferred is not finished: the worker
    // passes it on to await_review.
    GenerationResult generate_document(Contract& contract, int doc_type_id, bool defer_seal) override
    {
        return service.generate_document(contract, doc_type_id, defer_seal);
    }
    GenerationResult await_review(Contract& contract, const GenerationResult& deferred, SealReview& review,
                                  const DocumentService::ReviewRequest& ask, std::chrono::milliseconds wait) override
    {
        return service.await_review(contract, deferred, review, ask, wait);
    }
    void discard(const GenerationResult& result, const QString& number) override { service.discard(result, number); }
    QString get_output_folder() const override { return service.get_output_folder(); }
    QList<QPair<QString, QString>> list_templates(int doc_type_id) const override
    {
        return service.list_templates(doc_type_id);
    }

private:
    // Held by value: the service lives as long as the adapter, which its holders share.
    DocumentService service;
};

}  // namespace

std::shared_ptr<ContractDocuments> make_contract_documents(SQLiteManager* store)
{
    return std::make_shared<ServiceDocuments>(store);
}
