# Builds an order workbook with openpyxl whose amounts G3:G6 (quantity E times price F) are
# stored as one shared formula, as spreadsheets store copied formulas, with the dependents'
# cached results 0; a total, a fee and a grand total below. A second sheet holds dates.
# Usage: xlsx_lines.py out.xlsx
import datetime
import re
import sys
import zipfile

import openpyxl

LINES = [("螺栓", 3, 2.675), ("垫片", 7, 19.99), ("螺母", 10, 0.1), ("扳手", 1, 3.3)]

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "明细"
ws["A1"] = "订货单"
for col, head in zip("AEFG", ["品名", "数量", "单价", "金额"]):
    ws[col + "2"] = head
for i, (name, qty, price) in enumerate(LINES):
    r = 3 + i
    ws["A%d" % r] = name
    ws["E%d" % r] = qty
    ws["F%d" % r] = price
    ws["G%d" % r] = "=E%d*F%d" % (r, r)
ws["A7"], ws["G7"] = "合计", "=SUM(G3:G6)"
ws["A8"], ws["G8"] = "税费", "=ROUND(G7*0.13,2)"
ws["A9"], ws["G9"] = "总计", "=G7+G8"
dates = wb.create_sheet("日期")
for r, d in enumerate([datetime.datetime(1900, 1, 1), datetime.datetime(1900, 2, 28), datetime.datetime(1900, 3, 1),
                       datetime.datetime(2024, 2, 29, 13, 45, 30)], start=1):
    dates["A%d" % r] = d
    dates["A%d" % r].number_format = "yyyy-mm-dd hh:mm:ss"
wb.save(sys.argv[1])

with zipfile.ZipFile(sys.argv[1]) as z:
    parts = {n: z.read(n) for n in z.namelist()}
sheet = parts["xl/worksheets/sheet1.xml"].decode()
for r in range(3, 7):
    f = '<f t="shared" ref="G3:G6" si="0">E3*F3</f><v>8.025</v>' if r == 3 else '<f t="shared" si="0"/><v>0</v>'
    sheet = re.sub(r'(<c r="G%d"[^>]*>)<f>[^<]*</f><v\s*/?>(</v>)?' % r, lambda m: m.group(1) + f, sheet)
parts["xl/worksheets/sheet1.xml"] = sheet.encode()
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for n, b in parts.items():
        z.writestr(n, b)
