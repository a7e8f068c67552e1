#pragma once
#include <QString>

#include "version_config.h"

// Product name and version, fixed at build time from app_version.txt.
inline constexpr const char VERSION[] = VNK_VERSION_TEXT;
inline constexpr const char APP_NAME[] = VNK_APP_NAME_TEXT;
inline constexpr const char APP_NAME_EN[] = VNK_APP_NAME_EN_TEXT;

// The process's current version (VERSION unless the version tool raised it in this process).
QString get_version();
