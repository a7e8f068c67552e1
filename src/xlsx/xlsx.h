#pragma once
// The workbook engine in one include.
#include "xlsx/xlsx_ref.h"
#include "xlsx/xlsx_style.h"
#include "xlsx/xlsx_value.h"
#include "xlsx/xlsx_workbook.h"
