# Builds a workbook whose formulas read their own sheet and another one, for the tests of
# references that follow inserted rows and columns. Sheet "汇总": values in A1:A3 and formulas
# in row 4; sheet "明细": values in B1:B3.
# Usage: xlsx_refs.py out.xlsx
import sys

import openpyxl

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "汇总"
ws["A1"] = 10
ws["A2"] = 20
ws["A3"] = 30
ws["A4"] = "=SUM(A1:A3)"
ws["B4"] = "=A2*2"
ws["C4"] = "=明细!B2+明细!B3"
ws["D4"] = "=SUM('明细'!B1:B3)"
ws["E4"] = "=B4+1"
d = wb.create_sheet("明细")
d["B1"] = 1
d["B2"] = 2
d["B3"] = 4
wb.save(sys.argv[1])
