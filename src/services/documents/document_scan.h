#pragma once
// The scan that keeps the document index whole: every workbook and PDF below the output folder is
// registered under its kind and its number, also one the index lost (a restore of an older
// database, a file copied in): from where it lies (the sales bills' and purchase orders' archive
// folders name theirs after the number), else from the mark the program writes into its own
// contracts and quotations (document_mark), else from the words of its name. A backup folder
// inside the output folder is not entered.
//
//   document_scan::index_output_folder(store, output_folder);   // on a worker
//   const SQLiteManager::FoundDocument d = document_scan::identify(output_folder, path);

#include <QString>

#include "database/store/sqlite_manager.h"

namespace document_scan {

// What the file at `path` below `output_folder` tells of the document it is ("" where it tells
// nothing). Reads the file only where its place and name do not tell. Never raises.
SQLiteManager::FoundDocument identify(const QString& output_folder, const QString& path);
// Scans `output_folder` into the index of `store` (SQLiteManager::scan_documents), the backup
// folder and every snapshot left out; returns the rows written.
int index_output_folder(SQLiteManager& store, const QString& output_folder);
// Brings the index of `store` up to what lies in `output_folder`: the scan above, then the rows
// of files replaced by their image or sealed form pointed at them (repair_documents). The
// workbench runs it once a run, a settled restore after putting documents back. Logs and never
// raises. Reads every file it does not know: on a worker.
void bring_index_up_to_date(SQLiteManager& store, const QString& output_folder);
// Makes every settled restore bring the index up to date (set_restored_documents). Start-up does
// this.
void follow_restores();

}  // namespace document_scan
