#pragma once
// Many documents made one by one and merged into one PDF with a bookmark each, on a worker
// thread behind a progress box with a cancel button: a month-end merge of a hundred bills takes
// seconds, and the window keeps painting meanwhile. The pages keep what is theirs (which records,
// how a file is made, what the user is told); this is the shared road between.
//
//   const pdf_batch::Batch b = pdf_batch::make_and_merge(this, QStringLiteral("单据"), n,
//       [&](int i) { return pdf_batch::Part{pdf_batch::Made{render(i), title(i)}}; },
//       [&](int used) { return folder + QStringLiteral("/合并_%1张.pdf").arg(used); });
//   // b.path, b.in_file, b.not_made, b.not_read; stopped_note(b), b.stopped, b.failure
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace pdf_batch {

// One document's file and its bookmark title.
struct Made {
    QString path;
    QString title;
};
// What making one document gave: its file, nothing (it stays out of the merge), or the end of
// the whole batch (the maker keeps why, for the page to tell).
struct Part {
    std::optional<Made> made;
    bool stop = false;
};

struct Batch {
    bool busy = false;        // another batch was still running: nothing was done
    bool cancelled = false;   // the user pressed cancel: nothing is left of the merge
    bool stopped = false;     // a maker ended the batch: nothing was merged
    QString path;             // the merged file (empty when none was written)
    QList<int> in_file;       // positions of the documents in the file, in order
    QList<int> not_made;      // positions whose file could not be made
    QList<int> not_read;      // positions whose file the merge could not read
    // The merge failed (nothing was written): why, for the user and for the log.
    QString failure;
    QString failure_log;
};

// What the status line says of a batch that was refused (busy) or cancelled; empty otherwise.
QString stopped_note(const Batch& batch);

// Makes documents 0 .. count-1 with `make`, in order, then merges those made into the path that
// `output_path_for` gives for their number (nothing is merged when none was made). Both run on
// a worker thread and must not touch a widget; `make` catches its own errors. The box (title
// "生成 PDF") counts the documents, calling them `noun` ("单据", "采购单"). Cancel is looked at
// before each document; pressed at any time, even while the merge is written, the merged file
// is removed again and `cancelled` is set. One batch runs at a time: asked again meanwhile (by
// a timer or a queued signal while the box is up), it does nothing and sets `busy`.
Batch make_and_merge(QWidget* parent, const QString& noun, int count, const std::function<Part(int)>& make,
                     const std::function<QString(int used)>& output_path_for);

}  // namespace pdf_batch
