#pragma once
// The names of the seller companies' seal and logo files ("seals", "logos" in the data folder).
// A picture file belongs to the company that took it: a new file never takes the name of one
// that is there, so an upload for one company can never change what another prints.
//
//   const QString name = company_pictures::free_name(seals, company_pictures::seal_name(tax_id, now));
//   company_pictures::separate_shared(companies, seals_dir, logos_dir);   // at start-up
//
// Names carry no folder: only the file name is stored, so the references survive a moved data
// folder.

#include <QDateTime>
#include <QList>
#include <QString>

#include "records/party.h"

namespace company_pictures {

// The name a company's seal is wanted under: the tax id read in half width (half_width), blanks
// at its ends trimmed, each character other than 0-9, A-Z and a-z as "_", plus ".png" ("９１３１
// ＡＢ-1" gives "9131AB_1.png"); "seal_" + `now` as yyyyMMddHHmmss + ".png" when that leaves
// nothing or a Windows device name (CON, COM1, ...).
QString seal_name(const QString& tax_id, const QDateTime& now);
// The name a logo is wanted under: "logo_" + `now` as yyyyMMddHHmmss + "." + `suffix` in lower case.
QString logo_name(const QString& suffix, const QDateTime& now);
// `wanted` when nothing of that name (file, folder or link, letter case ignored, as a Windows
// disk compares names) is in `folder`; else the first free of stem + "_2", "_3", … + extension.
QString free_name(const QString& folder, const QString& wanted);

// Companies that refer to one seal file, or to one logo file (names compared ignoring case),
// are told apart: the first of them (in list order) keeps the file, each other one gets a copy
// of it under a free name of its own (its seal_name, or its logo name with "_" and its id), so
// every company keeps the picture it showed and no later upload can change another's. A file
// that is not there is left shared (there is nothing to keep apart). Returns whether a company
// changed; a copy that cannot be written leaves that company as it was (logged).
bool separate_shared(QList<Company>& companies, const QString& seals_dir, const QString& logos_dir,
                     const QDateTime& now);

}  // namespace company_pictures
