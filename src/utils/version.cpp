/*
 * Converts the build-time VERSION bytes from UTF-8 to a QString.
 */
#include "utils/version.h"

QString get_version() { return QString::fromUtf8(VERSION); }
