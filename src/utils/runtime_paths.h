#pragma once
// Where the data folder is and what lies in it.

inline constexpr const char APP_ORG[] = "VNK";
inline constexpr const char APP_ID[] = "VNKQuote";
inline constexpr const char DATA_DIR_NAME[] = "VNKData";
inline constexpr const char DB_FILE_NAME[] = "vnk.db";
inline constexpr const char ENV_HOME[] = "VNK_HOME";
inline constexpr const char POINTER_VALUE[] = "DataDir";

#include <QString>

// Folder holding the program's read-only resources (its "resources" folder lies inside).
QString get_resource_base_dir();
