#pragma once
#include "pch_ui.h"
#ifdef __cplusplus
#include <QtTest>
#endif
