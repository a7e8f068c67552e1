#pragma once
// The workbook engine in one include.
#include "utils/xlsx/xlsx_ref.h"
#include "utils/xlsx/xlsx_style.h"
#include "utils/xlsx/xlsx_value.h"
#include "utils/xlsx/xlsx_workbook.h"
