/*
 * Produces one contract document on a worker thread and, when a review is wanted, pauses so that a
 * seal placement can be supplied from outside. run() calls the document service; _await_review
 * then announces the PDF and sleeps until provide_review stores an answer, time runs out or the
 * thread is interrupted, and _finish completes the file. The answer and _seal_problem are shared
 * between threads under _mutex. Seal problems are noted for seal_problem() and do not by
 * themselves fail the run.
 */
#include "ui/contract_generate_thread.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>

#include "utils/errors.h"

Q_LOGGING_CATEGORY(lcContractGenerateThread, "contract_generate_thread")

namespace {
// How often a waiting worker looks whether it was asked to stop.
constexpr int INTERRUPT_POLL_MS = 100;
}  // namespace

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
    // A worker still waiting for a placement gives up at once; the files it makes are finished
    // unsealed before the object goes.
    requestInterruption();
    {
        // Taking the lock means the worker is either already waiting and gets woken, or has yet to
        // test the interruption flag and will see it.
        QMutexLocker lock(&_mutex);
        _review_event.wakeAll();
    }
    // The worker uses this object's members until run() returns, so they must outlive it.
    wait();
}

void DocumentGenerateThread::provide_review(const std::optional<seal_layout::SealSpec>& spec, bool want_seal)
{
    QMutexLocker lock(&_mutex);
    if (_review_set)
        return;
    _review_spec = spec;
    // A wish to seal without a placement counts as a refusal.
    _review_want_seal = want_seal && spec.has_value();
    _review_set = true;
    _review_event.wakeAll();
}

QString DocumentGenerateThread::seal_problem() const
{
    QMutexLocker lock(&_mutex);
    return _seal_problem;
}

void DocumentGenerateThread::note_seal_problem(const QString& text)
{
    QMutexLocker lock(&_mutex);
    // The first problem is kept, so a later one cannot hide the original cause.
    if (_seal_problem.isEmpty())
        _seal_problem = text;
}

void DocumentGenerateThread::run()
{
    // An exception must not leave run(), so each failure is turned into a signal.
    try {
        Contract& contract = *_contract;
        const bool wants_seal = contract.add_seal.value_or(false);
        const ContractDocuments::Output out = _documents->generate_document(contract, _doc_type_id, _review_seal);
        QString path = out.workbook;
        if (out.pdf) {
            path = *out.pdf;
            if (_review_seal) {
                path = _await_review(path);
            } else if (wants_seal) {
                if (out.seal_failed)
                    note_seal_problem(QStringLiteral("印章盖印失败"));
                else if (!_documents->resolve_seal_file(contract))
                    note_seal_problem(QStringLiteral("己方公司没有可用的印章图片"));
            }
        }
        emit generate_finished(path);
    } catch (const std::exception& e) {
        emit generate_failed(error_message(e));
    } catch (...) {
        emit generate_failed(QStringLiteral("发生了无法识别的错误"));
    }
}

QString DocumentGenerateThread::_finish(const QString& pdf_path)
{
    // Read before finish_seal, which receives the contract by mutable reference. After
    // _await_review has cleared add_seal, a seal failure is not noted.
    const bool wanted = _contract->add_seal.value_or(false);
    const ContractDocuments::Finished done = _documents->finish_seal(*_contract, pdf_path);
    if (wanted && done.seal_failed)
        note_seal_problem(QStringLiteral("印章盖印失败"));
    return done.path;
}

QString DocumentGenerateThread::_await_review(const QString& pdf_path)
{
    Contract& contract = *_contract;
    const std::optional<QString> seal = _documents->resolve_seal_file(contract);
    if (!seal) {
        contract.add_seal = false;
        note_seal_problem(QStringLiteral("己方公司没有可用的印章图片"));
        return _finish(pdf_path);
    }
    emit seal_review_ready(pdf_path, *seal);

    bool answered = false;
    std::optional<seal_layout::SealSpec> spec;
    bool want = false;
    {
        QMutexLocker lock(&_mutex);
        QDeadlineTimer deadline(review_timeout_ms);
        // The conditions are tested again after each wake-up, since one may come without an
        // answer. The wait runs in slices because requestInterruption alone does not wake it: with
        // 250 ms left it sleeps at most 100, 100 and 50.
        while (!_review_set && !deadline.hasExpired() && !isInterruptionRequested())
            _review_event.wait(&_mutex, QDeadlineTimer(qMin<qint64>(INTERRUPT_POLL_MS, deadline.remainingTime())));
        // Copied under the lock, so the rest can work without holding it.
        answered = _review_set;
        spec = _review_spec;
        want = _review_want_seal;
        // A late answer changes nothing from here on.
        _review_set = true;
    }
    if (!answered) {
        if (isInterruptionRequested())
            qCWarning(lcContractGenerateThread, "盖章定位被中止，按未盖章输出");
        else
            qCWarning(lcContractGenerateThread, "盖章定位等待超时，按未盖章输出");
        contract.add_seal = false;
        note_seal_problem(isInterruptionRequested() ? QStringLiteral("盖章定位被中止")
                                                     : QStringLiteral("等待盖章定位超时"));
        return _finish(pdf_path);
    }
    if (want && spec) {
        // The placement must be in the contract before _finish, which passes the contract to the
        // service.
        contract.seal_center = spec->center;
        contract.seal_width_ratio = spec->width_ratio;
    } else {
        contract.add_seal = false;
    }
    return _finish(pdf_path);
}
