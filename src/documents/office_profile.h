#pragma once
#include <QString>

// LibreOffice runs of the program (document conversion, and the tests' independent reader)
// each get a throw-away user profile. The profile makes LibreOffice recalculate every formula
// when it loads a workbook, so a converted PDF or CSV shows the figures of the current cells,
// never a cached value that an earlier writer left behind, and it never runs a file's macros.
//
//   const QString profile = office_profile::create(tmp_dir + "/lo-profile");
//   args << office_profile::user_installation_arg(profile) << "--headless" << ...;
namespace office_profile {

// Creates `dir` (and its parents) with the settings file inside; returns the absolute folder,
// or "" when the folder or file could not be written.
QString create(const QString& dir);
// "-env:UserInstallation=file:///…" for a profile folder, the path percent-encoded as a URL.
QString user_installation_arg(const QString& profile_dir);
// The settings file's content: always recalculate on load, for OOXML and ODF files; macros off.
QByteArray registry_modifications();

}  // namespace office_profile
