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

}  // namespace document_scan
