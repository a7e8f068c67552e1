#pragma once
#include "pch_core.h"
#ifdef __cplusplus
#include <QtTest>
#endif
