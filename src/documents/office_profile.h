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
// The settings file's content: always recalculate on load, for OOXML and ODF files; macros off;
// figures in the conventions of Chinese (China) whatever the desktop's locale.
QByteArray registry_modifications();

// Marks the folder `dir` (a profile, or the folder a warm office keeps its profile in) as this
// process's, so that a later run can tell a folder whose program is gone. Best effort.
void claim(const QString& dir);
// Ends the office processes that runs of the program now gone left running, and removes their
// folders: of the folders in `root` (the program's private office folder), those whose claim
// names a process that is gone, and those of earlier versions, which made no claim, left idle for
// a while (a warm office without its helper, a profile no process uses any more). A process is
// ended only when it is this user's and its command line names such a folder; folders of
// programs still running are never touched. Returns the folders removed. Never raises.
int end_orphans(const QString& root);

}  // namespace office_profile
