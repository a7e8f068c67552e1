#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

// Joins PDF files into one, with one bookmark per file, so that a customer gets last month's
// bills as one document whose side panel lists each bill. A file that cannot be used only drops
// out of the batch.
//
//   const MergeResult r = pdf_merge::merge_pdfs({{a, "KD20261114-001 五金店"}, {b, ""}}, out);
//   // r.used files merged; r.failed names the skipped ones
namespace pdf_merge {

struct MergeResult {
    QString output;       // absolute path written
    int used = 0;         // files merged (at least 1)
    QStringList failed;   // names of the skipped files, in item order
    QList<int> failed_items;   // their positions in `items`
};

// `path` when nothing stands at it (a link counts), else the first of "<stem>_2.pdf",
// "<stem>_3.pdf", ... that is free: two merges of the same second and count never share a file.
QString unused_path(const QString& path);

// `items`: (PDF path, bookmark title) in merge order; each file's pages are appended whole and,
// when the title without hidden characters is not empty, get one top-level bookmark of it at
// their first page. An empty path,
// a path that is no existing file, and a file that cannot be read are skipped and listed by their
// last path part ("（文件不存在）" when that is empty). When nothing could be merged it raises
// UserError "没有可合并的 PDF（文件可能都没生成成功）" and writes nothing. Otherwise the output's
// folder is created and the file replaced in one rename of a finished temporary file beside it:
// a failed write (FileError) leaves no partial file and an earlier file of that name intact.
MergeResult merge_pdfs(const QList<std::pair<QString, QString>>& items, const QString& output_path);
// The same merge into the path `output_path_for` gives for the number of files merged, asked
// once they are known: a name that counts its documents ("…_3张.pdf") never counts one that
// could not be read. Nothing is asked when nothing could be merged.
MergeResult merge_pdfs(const QList<std::pair<QString, QString>>& items,
                       const std::function<QString(int used)>& output_path_for);

// The note after a merge that left documents out, for the status line: "；2 张没能生成，已跳过："
// and their names joined by "、"; empty when none was left out.
QString skipped_note(const QStringList& skipped);

}  // namespace pdf_merge
