#include "services/documents/document_scan.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

#include "documents/document_mark.h"
#include "documents/excel_handler.h"
#include "pdf/steps/pdf_info.h"
#include "services/backup/backup_service.h"
#include "services/bills/bill_service.h"
#include "services/bills/purchase_service.h"
#include "text/text_util.h"

Q_LOGGING_CATEGORY(lcDocumentScan, "document_scan")

namespace document_scan {
namespace {

const QString STATEMENT_FOLDER = QStringLiteral("对账单");
const QString UNNUMBERED = QStringLiteral("未编号");

// The number an archive file is named after: the name's first part, before "_" or "~", after the
// date's eight digits and "_" that purchase orders and the bills of older releases begin with.
// `exact` is false where the name cannot be trusted to spell it (a number not in its one canonical
// spelling carries "~" and a tag, an unnumbered one "未编号").
QString number_of_name(const QString& file_name, bool dated, bool* exact)
{
    QString stem = QFileInfo(file_name).completeBaseName();
    static const QRegularExpression date_prefix(QStringLiteral("^[0-9]{8}_"));
    // A bill's own number may be eight digits: only a second part after them makes it a date.
    if (date_prefix.match(stem).hasMatch() && (dated || stem.indexOf(QLatin1Char('_'), 9) > 9))
        stem = stem.mid(9);
    const qsizetype underscore = stem.indexOf(QLatin1Char('_'));
    const qsizetype tilde = stem.indexOf(QLatin1Char('~'));
    const qsizetype end = tilde > 0 && (underscore < 0 || tilde < underscore) ? tilde : underscore > 0 ? underscore : stem.size();
    const QString number = stem.left(end);
    *exact = end != tilde && number != UNNUMBERED && !number.isEmpty();
    return number == UNNUMBERED ? QString() : number;
}

// The number of a sales bill or purchase order PDF: its name's, unless the name cannot spell it;
// then its title, as the program writes it ("销售单 " and the number), read from the file.
QString archive_number(const QString& path, const QString& title_word, bool dated)
{
    bool exact = false;
    const QString named = number_of_name(QFileInfo(path).fileName(), dated, &exact);
    if (exact)
        return named;
    const QString title = strip_ws(pdf_info::entry_of(path, QByteArrayLiteral("/Title")));
    if (title.startsWith(title_word)) {
        const QString number = strip_ws(title.mid(title_word.size()));
        if (!number.isEmpty())
            return number;
    }
    return named;
}

// The kind the words of a contract's or quotation's name give ("<customer>_<company>_<date>_合同",
// a draft "…_合同_草稿", a second one "…(2)", the image-only PDF "…_image").
QString kind_of_name(const QString& file_name)
{
    QString stem = QFileInfo(file_name).completeBaseName();
    if (stem.endsWith(QLatin1String("_image")))
        stem.chop(6);
    static const QRegularExpression numbered(QStringLiteral("\\([0-9]+\\)$"));
    stem.remove(numbered);
    if (stem.endsWith(excel_handler::DRAFT_SUFFIX))
        stem.chop(excel_handler::DRAFT_SUFFIX.size());
    if (stem.endsWith(QLatin1Char('_') + excel_handler::KIND_CONTRACT))
        return excel_handler::INDEX_CONTRACT;
    if (stem.endsWith(QLatin1Char('_') + excel_handler::KIND_QUOTE))
        return excel_handler::INDEX_QUOTE;
    return {};
}

}  // namespace

SQLiteManager::FoundDocument identify(const QString& output_folder, const QString& path)
{
    const QStringList parts = QDir(output_folder).relativeFilePath(path).split(QLatin1Char('/'));
    const bool pdf = path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive);
    if (parts.size() == 2 && pdf && parts[0] == BillService::ARCHIVE_FOLDER)
        return {excel_handler::INDEX_BILL, archive_number(path, QStringLiteral("销售单"), false)};
    if (parts.size() == 2 && pdf && parts[0] == PurchaseService::ARCHIVE_FOLDER)
        return {QStringLiteral("purchase"), archive_number(path, QStringLiteral("采购单"), true)};
    if (parts.size() >= 2 && pdf && parts[0] == STATEMENT_FOLDER)
        return {QStringLiteral("statement"), {}};
    const document_mark::Mark mark = document_mark::read(path);
    if (!mark.empty())
        return {mark.kind, mark.number};
    return {kind_of_name(path), {}};
}

int index_output_folder(SQLiteManager& store, const QString& output_folder)
{
    QString backups;
    try {
        backups = resolve_backup_dir();
    } catch (const std::exception& e) {
        qCInfo(lcDocumentScan, "备份目录不明，只跳过备份文件夹本身的样子：%s", e.what());
    }
    return store.scan_documents(
        output_folder, QString(), true, [&](const QString& path) { return identify(output_folder, path); },
        [&](const QString& dir) { return is_backup_folder(dir, backups); });
}

void follow_restores() { set_restored_documents(&bring_index_up_to_date); }

void bring_index_up_to_date(SQLiteManager& store, const QString& output_folder)
{
    try {
        const int indexed = index_output_folder(store, output_folder);
        if (indexed > 0)
            qCInfo(lcDocumentScan, "文档索引补登了 %d 个文件", indexed);
        // Converting a PDF to its image form replaces it by "<name>_image.pdf": rows of such
        // files could be neither opened nor copied from the list.
        const int repaired = store.repair_documents();
        if (repaired > 0)
            qCInfo(lcDocumentScan, "文档索引体检：处理了 %d 条失效记录", repaired);
    } catch (const std::exception& e) {
        qCWarning(lcDocumentScan, "补建文档索引失败：%s", e.what());
    }
}

}  // namespace document_scan
