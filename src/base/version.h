#pragma once
#include <QString>
#include <array>

#include "version_config.h"

// Product name and version, fixed at build time from app_version.txt.
inline constexpr const char VERSION[] = VNK_VERSION_TEXT;
inline constexpr const char APP_NAME[] = VNK_APP_NAME_TEXT;
inline constexpr const char APP_NAME_EN[] = VNK_APP_NAME_EN_TEXT;

// The process's current version: VERSION, unless the version tool raised it in this process.
QString get_version();
// Makes `version` the process's current version (the version tool does this after a bump).
void set_current_version(const QString& version);

// "major.minor.patch" read as three integers. White space around the text and around each
// part, and a leading sign of a part, are accepted. Raises std::invalid_argument: "版本号格式错误: "
// followed by the text as passed when it has not exactly three parts, the integer reading's
// own message when a part is not an integer.
std::array<int, 3> parse_version(const QString& version);
QString format_version(int major, int minor, int patch);
