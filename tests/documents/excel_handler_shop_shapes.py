# Builds shop templates in the many shapes shops give them, as another program writes them
# (openpyxl), for the document engine's tests: totals above and below the table, one-row ranges,
# quantity totals, a second table, example and pre-drawn rows, titles written every way, missing
# fee and freight rows, totals on other sheets and in names, merged cells, placeholders on other
# sheets. Beside the templates it writes shapes.json: per shape its file, the page's side (lines,
# fee, free shipping, fee name) and what the filled document must print: for a label, the
# figures that follow it on its line ("total", "subtotal", "fee", "freight", "qty" of the page),
# texts that must not print, and whether the user must be warned (with a text the warning holds).
# Labels are compared without their blanks.
# Usage: excel_handler_shop_shapes.py out_dir
import json
import os
import sys

import openpyxl
from openpyxl.styles import Border, Side
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.datavalidation import DataValidation

thin = Side(style="thin")
box = Border(left=thin, right=thin, top=thin, bottom=thin)
out = sys.argv[1]
shapes = []


def sheet(title="报价"):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = title
    ws["A1"] = "{{文档类型}}"
    ws["A2"] = "客户：{{甲方名称}}"
    ws.page_setup.paperSize = ws.PAPERSIZE_A4
    ws.sheet_properties.pageSetUpPr.fitToPage = True
    ws.page_setup.fitToWidth = 1
    ws.page_setup.fitToHeight = 0
    return wb, ws


def row(ws, r, values, boxed=True):
    for c, v in enumerate(values, 1):
        if v is None:
            continue
        cell = ws.cell(r, c, v)
        if boxed:
            cell.border = box


def add(name, wb, checks, lines=(1, 40, 300), fee=True, free=False, fee_name="技术服务费", warned=False, warn="",
        absent=(), received=0):
    file = "shape_%02d.xlsx" % len(shapes)
    for ws in wb.worksheets:
        for col in "ABCDEFGHI":
            ws.column_dimensions[col].width = 13
        ws.column_dimensions["B"].width = 18
    wb.save(os.path.join(out, file))
    shapes.append({"name": name, "file": file, "lines": list(lines), "fee": fee, "free": free, "fee_name": fee_name,
                   "received": received,
                   "checks": [[label, kinds] for label, kinds in checks], "warned": warned, "warn": warn,
                   "absent": list(absent)})


PLACEHOLDERS = ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}"]
TITLES = ["序号", "商品名称", "规格型号", "单位", "数量", "单价"]

# 1. A total above the table over the one line row, 应付总额 below with the same one-row range.
wb, ws = sheet()
ws["G2"] = "本单总价："
ws["H2"] = "=SUM(H5:H5)+H6+H7"
row(ws, 4, TITLES + ["备注", "总价（元）"])
row(ws, 5, PLACEHOLDERS + ["含税", "=E5*F5"])
row(ws, 6, ["技术服务费", None, None, None, None, None, None, "=H5*0.1"])
row(ws, 7, ["运费", None, None, None, None, None, None, "{{运费金额}}"])
row(ws, 8, ["应付总额", None, None, None, None, None, None, "=SUM(H5:H5)+H6+H7"])
add("total above and below over a one-row range", wb, [("本单总价", ["total"]), ("应付总额", ["total"])])

# 2. A quantity total on the 合计 row, a one-row range in the quantity column.
wb, ws = sheet()
row(ws, 4, ["序号", "商品名称", "单位", "数量", "单价", "金额"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{单位}}", "{{数量}}", "{{单价}}", "=D5*E5"])
row(ws, 6, ["技术服务费", None, None, None, None, "=F5*0.1"])
row(ws, 7, ["运费", None, None, None, None, "{{运费金额}}"])
row(ws, 8, ["合计", None, None, "=SUM(D5:D5)", None, "=SUM(F5:F7)"])
add("a quantity total beside the total", wb, [("合计", ["qty", "total"])])

# 3. Goods, then a services table with its own titles (the fee under the page's fee name, the
#    freight), one total at the bottom.
wb, ws = sheet()
row(ws, 4, TITLES + ["金额"])
row(ws, 5, PLACEHOLDERS + ["=E5*F5"])
row(ws, 7, ["服务项目", None, None, None, "次数", "单价", "金额"])
row(ws, 8, ["加工费", None, None, None, None, None, "=G5*0.1"])
row(ws, 9, ["运费", None, None, None, None, None, "{{运费金额}}"])
row(ws, 10, ["合计", None, None, None, None, None, "=SUM(G5:G9)"])
add("a second table of services under its own titles", wb, [("加工费", ["fee"]), ("合计", ["total"])], fee_name="加工费",
    absent=["#VALUE!", "#REF!"])

# 4. A second table with a charge the page does not know: the page stops and says so.
wb, ws = sheet()
row(ws, 4, TITLES + ["金额"])
row(ws, 5, PLACEHOLDERS + ["=E5*F5"])
row(ws, 7, ["其他项目", None, None, None, None, None, "金额"])
row(ws, 8, ["安装费", None, None, None, None, None, 200])
row(ws, 9, ["合计", None, None, None, None, None, "=SUM(G5:G8)"])
add("a second table with a charge of its own", wb, [("合计", ["total"])], lines=(40,), warned=True,
    warn="第 ")

# 5. Three typed example rows under the titles (plain values), no placeholders.
wb, ws = sheet()
row(ws, 4, ["序号", "品名", "型号", "单位", "数量", "单价", "金额"])
row(ws, 5, [1, "示例螺丝", "M3", "个", 10, 0.5, "=E5*F5"])
row(ws, 6, [2, "示例螺母", "M3", "个", 20, 0.3, "=E6*F6"])
row(ws, 7, [3, "示例垫片", "M3", "个", 30, 0.1, "=E7*F7"])
row(ws, 8, ["技术服务费", None, None, None, None, None, "=G9*0.1"])
row(ws, 9, ["合计", None, None, None, None, None, "=SUM(G5:G7)+G8"])
add("three example rows under plain titles", wb, [("合计", ["total"])], absent=["示例螺母", "示例垫片"])

# 6. A plain table titled 含税单价, the remark right of the amount.
wb, ws = sheet()
row(ws, 4, ["序号", "商品名称", "规格", "单位", "数量", "含税单价", "金额", "备注"])
row(ws, 5, [1, "样品", "X", "个", 1, 1, 1, "含税"])
row(ws, 6, ["技术服务费", None, None, None, None, None, 0])
row(ws, 7, ["运费", None, None, None, None, None, 0])
row(ws, 8, ["合计", None, None, None, None, None, "=SUM(G5:G7)"])
add("titles 含税单价 on a plain table", wb, [("合计", ["total"])])

# 7. Titles 单价（含税）, 数量（件）, 小计, with the quantity right of the price.
wb, ws = sheet()
row(ws, 4, ["序号", "商品名称", "单价（含税）", "数量（件）", "小计"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{单价}}", "{{数量}}", "=C5*D5"])
row(ws, 6, ["技术服务费", None, None, None, "=E5*0.1"])
row(ws, 7, ["运费", None, None, None, "{{运费金额}}"])
row(ws, 8, ["总计", None, None, "=SUM(D5:D5)", "=E5+E6+E7"])
add("titles 单价（含税） 数量（件） 小计", wb, [("总计", ["qty", "total"])])

# 8. Titles 订货数量 and 金额（元）, no fee row: the fee the page charges goes in.
wb, ws = sheet()
row(ws, 4, ["行号", "品名", "货号", "订货数量", "单价", "金额（元）"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{数量}}", "{{单价}}", "=D5*E5"])
row(ws, 6, ["运费", None, None, None, None, "{{运费金额}}"])
row(ws, 7, ["合计", None, None, None, None, "=F5+F6"])
add("titles 订货数量 金额（元）, no fee row", wb, [("技术服务费", ["fee"]), ("合计", ["total"])])

# 9. Neither a fee nor a freight row: both go in; the total as a placeholder.
wb, ws = sheet()
row(ws, 4, TITLES + ["金额"])
row(ws, 5, PLACEHOLDERS + ["{{金额}}"])
row(ws, 6, ["本单合计", None, None, None, None, None, "{{合计}}"])
add("no fee and no freight row", wb, [("技术服务费", ["fee"]), ("运费", ["freight"]), ("本单合计", ["total"])])

# 10. Ten pre-drawn numbered rows with their own line formulas, the total over all of them.
wb, ws = sheet()
row(ws, 4, ["序号", "品名", "规格", "数量", "单价", "金额"])
for i in range(10):
    row(ws, 5 + i, [i + 1, None, None, None, None, "=D%d*E%d" % (5 + i, 5 + i)])
row(ws, 15, ["技术服务费", None, None, None, None, "=F16*0.1"])
row(ws, 16, ["运费", None, None, None, None, 0])
row(ws, 17, ["合计", None, None, "=SUM(D5:D14)", None, "=SUM(F5:F16)"])
add("ten pre-drawn numbered rows", wb, [("合计", ["qty", "total"])], lines=(1, 40))

# 11. The lines summed on another sheet that prints too, over a one-row range.
wb, ws = sheet()
row(ws, 4, TITLES + ["金额"])
row(ws, 5, PLACEHOLDERS + ["=E5*F5"])
row(ws, 6, ["技术服务费", None, None, None, None, None, "=G5*0.1"])
row(ws, 7, ["运费", None, None, None, None, None, "{{运费金额}}"])
row(ws, 8, ["合计", None, None, None, None, None, "=G5+G6+G7"])
other = wb.create_sheet("汇总")
other["A1"] = "货款汇总"
other["B1"] = "=SUM(报价!G5:G5)"
other["A2"] = "数量汇总"
other["B2"] = "=SUM(报价!E5:E5)"
other["A3"] = "客户：{{甲方名称}}"
ws.sheet_view.tabSelected = True
other.sheet_view.tabSelected = True
add("totals on another printed sheet", wb, [("合计", ["total"]), ("货款汇总", ["subtotal"]), ("数量汇总", ["qty"])],
    absent=["{{甲方名称}}"])

# 12. A total above the table through a defined name over the one line row.
wb, ws = sheet()
ws["F2"] = "应付："
ws["G2"] = "=SUM(货款)+G6+G7"
row(ws, 4, TITLES + ["金额"])
row(ws, 5, PLACEHOLDERS + ["=E5*F5"])
row(ws, 6, ["技术服务费", None, None, None, None, None, "=G5*0.1"])
row(ws, 7, ["运费", None, None, None, None, None, "{{运费金额}}"])
row(ws, 8, ["合计", None, None, None, None, None, "=G5+G6+G7"])
wb.defined_names.append(DefinedName("货款", attr_text="报价!$G$5:$G$5"))
add("a total through a defined name", wb, [("应付", ["total"]), ("合计", ["total"])], lines=(40,), warned=True,
    warn="G2")

# 13. Merged cells: the name over two columns, labels merged to the amount, the total merged.
wb, ws = sheet()
row(ws, 4, ["序号", "商品名称", None, "单位", "数量", "单价", "金额"])
ws.merge_cells("B4:C4")
row(ws, 5, ["{{序号}}", "{{商品名称}}", None, "{{单位}}", "{{数量}}", "{{单价}}", "=E5*F5"])
ws.merge_cells("B5:C5")
row(ws, 6, ["技术服务费", None, None, None, None, None, "=G5*0.1"])
ws.merge_cells("A6:F6")
row(ws, 7, ["运费", None, None, None, None, None, "{{运费金额}}"])
ws.merge_cells("A7:F7")
row(ws, 8, ["合  计（元）：", None, None, None, None, "=G5+G6+G7", None])
ws.merge_cells("A8:E8")
ws.merge_cells("F8:G8")
add("merged names, labels and total", wb, [("合计（元）", ["total"])])

# 14. A side label merged down the example rows, and a unit list on the line row.
wb, ws = sheet()
row(ws, 4, ["类别", "品名", "规格", "单位", "数量", "单价", "金额"])
row(ws, 5, ["五金", "示例扳手", "10#", "把", 2, 15, "=E5*F5"])
row(ws, 6, [None, "示例钳子", "8#", "把", 1, 20, "=E6*F6"])
ws.merge_cells("A5:A6")
dv = DataValidation(type="list", formula1='"个,把,套"')
dv.add("D5")
ws.add_data_validation(dv)
row(ws, 7, ["技术服务费", None, None, None, None, None, "=G8*0.1"])
row(ws, 8, ["运费", None, None, None, None, None, 0])
row(ws, 9, ["合计", None, None, "=SUM(E5:E6)", None, None, "=SUM(G5:G8)"])
add("a side label merged down the example rows", wb, [("合计", ["qty", "total"])], absent=["示例钳子"])

# 15. Titles with spaces and English in lower case.
wb, ws = sheet()
row(ws, 4, ["no.", "品 名", "规 格", "qty", "unit price", "amount"])
row(ws, 5, [1, "样品", "X", 1, 1, "=D5*E5"])
row(ws, 6, ["小 计", None, None, None, None, "=SUM(F5:F5)"])
row(ws, 7, ["技术服务费", None, None, None, None, "=F6*0.1"])
row(ws, 8, ["运费", None, None, None, None, 0])
row(ws, 9, ["总 计", None, None, None, None, "=F6+F7+F8"])
add("titles with spaces and in lower case", wb, [("小计", ["subtotal"]), ("总计", ["total"])])

# 16. A fee row under the page's fee name placeholder, free shipping, a total with spaces.
wb, ws = sheet()
row(ws, 4, TITLES + ["金额", "备注"])
row(ws, 5, PLACEHOLDERS + ["=ROUND(E5*F5,2)", "{{备注}}"])
row(ws, 6, ["{{费用名称}}", None, None, None, None, None, "=G5*0.1"])
row(ws, 7, ["运费", None, None, None, None, None, "{{运费}}"])
row(ws, 8, ["价税合计", None, None, None, None, None, "=G5+G6+G7"])
row(ws, 10, ["{{运输条款}}"], boxed=False)
add("fee name placeholder, free shipping", wb, [("价税合计", ["total"])], free=True, fee_name="安装调试费")

# 17. A cover sheet with placeholders beside the labels, printed before the quotation.
wb, cover = sheet("封面")
cover["A2"] = "客户：{{甲方名称}}"
cover["A3"] = "报价单号：{{报价单编号}}  日期：{{签订日期}}"
cover["A4"] = "报价总额：{{合计}} 元"
ws = wb.create_sheet("报价")
ws.page_setup.paperSize = ws.PAPERSIZE_A4
ws.sheet_properties.pageSetUpPr.fitToPage = True
ws.page_setup.fitToWidth = 1
ws.page_setup.fitToHeight = 0
row(ws, 4, TITLES + ["金额"])
row(ws, 5, PLACEHOLDERS + ["=E5*F5"])
row(ws, 6, ["技术服务费", None, None, None, None, None, "=G5*0.1"])
row(ws, 7, ["运费", None, None, None, None, None, "{{运费金额}}"])
row(ws, 8, ["合计", None, None, None, None, None, "=G5+G6+G7"])
cover.sheet_view.tabSelected = True
ws.sheet_view.tabSelected = True
add("a printed cover sheet with labelled placeholders", wb, [("合计", ["total"]), ("报价总额", ["total"])],
    absent=["{{"])

# 18. The fee switched off, a deposit and balance rows under the total.
wb, ws = sheet()
row(ws, 4, TITLES + ["金额"])
row(ws, 5, PLACEHOLDERS + ["=E5*F5"])
row(ws, 6, ["运费", None, None, None, None, None, "{{运费金额}}"])
row(ws, 7, ["合计金额", None, None, None, None, None, "=G5+G6"])
row(ws, 8, ["已收定金", None, None, None, None, None, "{{已收定金}}"])
row(ws, 9, ["未收余额", None, None, None, None, None, "=G7-G8"])
add("no fee, a deposit and the balance", wb, [("合计金额", ["total"]), ("已收定金", ["deposit"]), ("未收余额", ["balance"])],
    fee=False, received=100)

# 19-21. The amount column known by its title alone, a remark right of it: no line formula, no
#    placeholder, and a total cell the program fills (nothing in the sheet points at the column).
for title in ["金额/元", "小计", "货款金额（元）"]:
    wb, ws = sheet()
    row(ws, 4, ["序号", "品名", "规格", "单位", "数量", "单价", title, "备注"])
    row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", None, None])
    row(ws, 6, ["技术服务费", None, None, None, None, None, None])
    row(ws, 7, ["运费", None, None, None, None, None, None])
    row(ws, 8, ["合计", None, None, None, None, None, None])
    add("an amount column titled %s and nothing else" % title, wb, [("合计", ["total"]), ("运费", ["freight"])])

with open(os.path.join(out, "shapes.json"), "w", encoding="utf-8") as f:
    json.dump(shapes, f, ensure_ascii=False, indent=1)
