#pragma once
// Which document numbers an archive folder ("单据", "采购单") holds a file of. A number whose
// file is still there is never given to another document, even when the database no longer
// knows it (a bill deleted before numbers were remembered, a restore that brought back an older
// database beside newer files): its file would be replaced by another sale's.
//
//   archive_numbers::prepare(folder);              // reads the folder's names on a worker
//   archive_numbers::refresh(folder);              // before a save: waits for a current read
//   if (archive_numbers::known(folder, number)) …  // inside the save: no file access
//   archive_numbers::note(folder, file_name);      // after writing a file there
//
// The folder is read once; a later change the program did not make itself (a restore, files
// deleted by hand) shows in the folder's modification time and has it read again. Names are
// kept as 64-bit hashes of their number keys: a clash only ever passes over one more number.
// Safe from any thread.

#include <QString>
#include <QStringList>
#include <functional>

namespace archive_numbers {

// The keys (document_number_key) of every number the archive file `file_name` may be named
// after: the text before each "_" or "~" of its stem, for names that begin with a number
// ("KD20261114-001_张三.pdf") and for names that begin with eight date digits and "_"
// ("20261114_CG20261114-001_华丰.pdf"). More keys than the file's own number never do harm.
// None for a name that does not end in ".pdf".
QStringList number_keys(const QString& file_name);

// Starts reading `folder` on a worker unless it was read and has not changed since, or a read
// runs; never waits.
void prepare(const QString& folder);
// Makes what is known of `folder` current: waits for a read in flight, and has the folder read
// again when it was never read or has changed since. The folder is always listed on a worker;
// this thread only waits, on the application's thread behind a progress box (the windows keep
// painting) once the wait lasts more than a moment.
void refresh(const QString& folder);
// Whether a file of `number` was in `folder` when it was last read or noted; false before the
// first read ended.
bool known(const QString& folder, const QString& number);
// The folder now holds `file_name`, written by the program.
void note(const QString& folder, const QString& file_name);
// For a service whose archive folder is what `folder` gives (it may raise when the folder cannot
// be made): the check known() makes for that folder, started with prepare(); and refresh() of
// that folder. A folder that cannot be made holds nothing (logged).
std::function<bool(const QString& number)> known_in(const std::function<QString()>& folder);
void refresh_in(const std::function<QString()>& folder);
// Waits for the reads in flight (tests, and the end of the program).
void wait_for_reads();
// Tests: `hook` is called with the folder, on the thread that lists it, before each listing.
void set_reading_hook_for_tests(std::function<void(const QString& folder)> hook);

}  // namespace archive_numbers
