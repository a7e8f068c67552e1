#pragma once
// The worker that turns one contract or quotation into its files, off the GUI thread, and the
// small face of the document service it works through.
//
//   auto* worker = new DocumentGenerateThread(documents, contract, doc_type_id, page, review_seal);
//   connect(worker, &DocumentGenerateThread::seal_review_ready, page, ...);   // queued
//   worker->start();   // page answers a review request with provide_review(spec, want_seal)
//
// With seal positioning the worker stops after the unsealed PDF, asks the page for the placement
// and waits at most REVIEW_TIMEOUT_MS for the answer; an interruption request (the window
// closing) ends the wait at once and the document is finished without the seal. A seal that was
// asked for and could not be put on is named in seal_problem(), so the page can tell the user.
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <memory>
#include <optional>

#include "models/contract.h"
#include "utils/seal_layout.h"

// What the contract page needs of the document service: the workbook and PDF of one document,
// the seal picture of the contract's own company, the seal step done apart from the rest, the
// output folder and the template list. Every call but the last two may run on the worker.
class ContractDocuments {
public:
    static constexpr int DOC_TYPE_CONTRACT = 0;
    static constexpr int DOC_TYPE_QUOTE = 1;

    // The files of one generation: the workbook, and the PDF when the contract asked for one.
    struct Output {
        QString workbook;
        std::optional<QString> pdf;
        bool seal_failed = false;   // the seal was asked for, stamped in this call, and failed
    };
    // The result of the seal step: the final file, and whether a seal asked for was stamped.
    struct Finished {
        QString path;
        bool seal_failed = false;   // add_seal was on but the stamp could not be made
    };

    virtual ~ContractDocuments() = default;
    // Writes the workbook of type `doc_type_id` (0 contract, 1 quotation), then the PDF when the
    // contract's convert_to_pdf is on; with `defer_seal` the PDF comes back before the seal and
    // image steps. Raises UserError with the reason.
    virtual Output generate_document(Contract& contract, int doc_type_id, bool defer_seal) = 0;
    // The seal picture of the contract's own company; none when it has none or the file is gone.
    virtual std::optional<QString> resolve_seal_file(const Contract& contract) = 0;
    // Stamps the seal when add_seal is on, makes the image-only PDF when asked, points the index
    // at the final file. Never raises for a failed stamp: the file in hand comes back.
    virtual Finished finish_seal(Contract& contract, const QString& pdf_path) = 0;
    // The absolute output folder (not created).
    virtual QString get_output_folder() const = 0;
    // ("builtin", "内置默认") followed by the configured templates of the type whose files exist.
    virtual QList<QPair<QString, QString>> list_templates(int doc_type_id) const = 0;
};

class DocumentGenerateThread : public QThread {
    Q_OBJECT
public:
    static constexpr int REVIEW_TIMEOUT_MS = 600 * 1000;

    DocumentGenerateThread(std::shared_ptr<ContractDocuments> document_service, std::shared_ptr<Contract> contract,
                           int doc_type_id, QObject* parent = nullptr, bool review_seal = false);
    ~DocumentGenerateThread() override;

    // The page's answer to seal_review_ready (GUI thread): the placement, and whether to stamp.
    void provide_review(const std::optional<seal_layout::SealSpec>& spec, bool want_seal);

    // Why a seal that was asked for is missing from the result; empty when it is there or was not
    // asked for. Read after generate_finished.
    QString seal_problem() const;
    // Records why the seal could not be placed (the page, when the preview could not be shown);
    // the first reason given stays.
    void note_seal_problem(const QString& text);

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
    QString _await_review(const QString& pdf_path);
    QString _finish(const QString& pdf_path);

    std::shared_ptr<ContractDocuments> _documents;
    std::shared_ptr<Contract> _contract;
    int _doc_type_id = 0;
    bool _review_seal = false;

    mutable QMutex _mutex;
    QWaitCondition _review_event;
    bool _review_set = false;
    std::optional<seal_layout::SealSpec> _review_spec;
    bool _review_want_seal = false;
    QString _seal_problem;
};
