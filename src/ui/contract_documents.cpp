/*
 * Gives callers, through make_contract_documents, a ContractDocuments whose document generation
 * raises a UserError, while its other methods answer with fixed, empty or passed-through values.
 */
#include "ui/contract_tab.h"

#include "utils/errors.h"

namespace {

// Stands in until the document service is wired in.
class NoDocuments : public ContractDocuments {
public:
    Output generate_document(Contract&, int, bool) override { throw UserError(QStringLiteral("文档服务尚未就绪")); }
    std::optional<QString> resolve_seal_file(const Contract&) override { return std::nullopt; }
    // Hands the path back unchanged and reports no seal failure.
    Finished finish_seal(Contract&, const QString& pdf_path) override { return {pdf_path, false}; }
    QString get_output_folder() const override { return {}; }
    QList<QPair<QString, QString>> list_templates(int) const override
    {
        return {{QStringLiteral("builtin"), QStringLiteral("内置默认")}};
    }
};

}  // namespace

std::shared_ptr<ContractDocuments> make_contract_documents()
{
    return std::make_shared<NoDocuments>();
}
