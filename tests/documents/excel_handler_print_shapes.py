# Builds shop templates whose figures are right in value but may print otherwise, as another
# program writes them (openpyxl), for the test of what a filled template prints: a hidden helper
# column behind the amount, a narrow amount column formatted by the shop, a whole-yuan total, text
# placeholders for quantity and price, a discount factor in the line formula, a SUMPRODUCT total,
# a table starting in column B, the total in capitals, a helper column of width 0, a hidden fee
# row, a filtered table's SUBTOTAL, a total of amounts with tax, a subtotal under a label of its
# own, quantity and price columns whose formats or widths show another figure, and totals in
# words by formulas the office program making the PDF cannot compute. Beside them
# it writes shapes.json: per shape its file, the page's fee name, and the figures it prints: a
# label (compared without blanks, at the start of its printed line), the page's figure that
# follows it ("subtotal", "fee", "freight", "total", "qty"), which of the figures on that line it
# is (counted from the end), and the cell's column; which figure of a goods line is
# its amount, its quantity and its price (0: not checked); what each line's quantity has beyond
# the whole number its position gives it; what a warning must say ("%d": the row of the total).
# Usage: excel_handler_print_shapes.py out_dir
#        excel_handler_print_shapes.py --strip out_dir file.xlsx...   (copies without the cached
#        results of formulas, so that a reader must compute every one)
import json
import os
import re
import sys
import zipfile

if sys.argv[1] == "--strip":
    out = sys.argv[2]
    cached = re.compile(rb"(<f(?:\s[^>]*)?>[^<]*</f>|<f(?:\s[^>]*)?/>)<v>[^<]*</v>")
    for path in sys.argv[3:]:
        with zipfile.ZipFile(path) as src, zipfile.ZipFile(os.path.join(out, os.path.basename(path)), "w",
                                                            zipfile.ZIP_DEFLATED) as dst:
            for item in src.infolist():
                data = src.read(item.filename)
                if item.filename.startswith("xl/worksheets/") and item.filename.endswith(".xml"):
                    data = cached.sub(rb"\1", data)
                dst.writestr(item, data)
    sys.exit(0)

import openpyxl
from openpyxl.styles import Border, Side

thin = Side(style="thin")
box = Border(left=thin, right=thin, top=thin, bottom=thin)
out = sys.argv[1]
shapes = []


def sheet():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "报价"
    ws["A1"] = "{{文档类型}}"
    ws["A2"] = "客户：{{甲方名称}}"
    ws.page_setup.paperSize = ws.PAPERSIZE_A4
    ws.sheet_properties.pageSetUpPr.fitToPage = True
    ws.page_setup.fitToWidth = 1
    ws.page_setup.fitToHeight = 0
    return wb, ws


def row(ws, r, values, first=1, fmt=None):
    for c, v in enumerate(values, first):
        if v is None:
            continue
        cell = ws.cell(r, c, v)
        cell.border = box
        if fmt and isinstance(v, str) and v.startswith("="):
            cell.number_format = fmt


def widths(ws, cols, width=12):
    for col in cols:
        ws.column_dimensions[col].width = width
    ws.column_dimensions["B"].width = 16


# The goods in A:G with the fee, the freight and the total under them, summed over G.
def plain_table():
    wb, ws = sheet()
    widths(ws, "ACDEFG")
    row(ws, 4, ["序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额"])
    row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=E5*F5"])
    row(ws, 6, ["技术服务费", None, None, None, None, None, "=G5*0.1"])
    row(ws, 7, ["运费", None, None, None, None, None, "{{运费金额}}"])
    row(ws, 8, ["合计", None, None, None, None, None, "=SUM(G5:G7)"])
    return wb, ws


def add(name, wb, figures, fee_name="技术服务费", warned="", label_col="A", hidden_col="", line_from_end=1,
        qty_fraction=0, qty_from_end=0, price_from_end=0):
    file = "print_%02d.xlsx" % len(shapes)
    wb.save(os.path.join(out, file))
    shapes.append({"name": name, "file": file, "fee_name": fee_name, "warned": warned, "label_col": label_col,
                   "hidden_col": hidden_col, "line_from_end": line_from_end, "qty_fraction": qty_fraction,
                   "qty_from_end": qty_from_end, "price_from_end": price_from_end,
                   "figures": [{"label": l, "kind": k, "from_end": e, "col": c} for l, k, e, c in figures]})


# 1. The amount column F shows a hidden helper column H that multiplies; fee and freight as plain
#    numbers in F, the fee row known by its name placeholder, the total a SUM over F.
wb, ws = sheet()
widths(ws, "ACDEFGH")
row(ws, 4, ["序号", "商品名称", "单位", "数量", "单价", "金额", "备注", "辅助"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{单位}}", "{{数量}}", "{{单价}}", "=H5", None, "=D5*E5"])
row(ws, 6, ["{{费用名称}}", None, None, None, None, 0])
row(ws, 7, ["运费", None, None, None, None, 0])
row(ws, 8, ["合计", None, None, None, None, "=SUM(F5:F7)"])
ws.column_dimensions["H"].hidden = True
add("a hidden helper column behind the amount", wb,
    [("加工费", "fee", 1, "F"), ("运费", "freight", 1, "F"), ("合计", "total", 1, "F")], fee_name="加工费")

# 2. The shop's own #,##0.00 in an amount column 8 wide.
wb, ws = sheet()
widths(ws, "ACDEF")
row(ws, 4, ["序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=E5*F5"], fmt="#,##0.00")
row(ws, 6, ["技术服务费", None, None, None, None, None, "=G5*0.1"], fmt="#,##0.00")
row(ws, 7, ["运费", None, None, None, None, None, "{{运费金额}}"])
row(ws, 8, ["合计", None, None, None, None, None, "=SUM(G5:G7)"], fmt="#,##0.00")
ws["G7"].number_format = "#,##0.00"
ws.column_dimensions["G"].width = 8
add("a narrow amount column the shop formatted", wb,
    [("技术服务费", "fee", 1, "G"), ("运费", "freight", 1, "G"), ("合计", "total", 1, "G")])

# 3. A whole-yuan total.
wb, ws = sheet()
widths(ws, "ACDEFG")
row(ws, 4, ["序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=E5*F5"], fmt="0.00")
row(ws, 6, ["技术服务费", None, None, None, None, None, "=G5*0.1"], fmt="0.00")
row(ws, 7, ["运费", None, None, None, None, None, "{{运费金额}}"])
row(ws, 8, ["合计", None, None, None, None, None, "=SUM(G5:G7)"], fmt="#,##0")
ws.column_dimensions["G"].width = 14
add("a whole-yuan total format", wb,
    [("技术服务费", "fee", 1, "G"), ("运费", "freight", 1, "G"), ("合计", "total", 1, "G")])

# 4. Quantity with its unit and price with a currency sign as text placeholders; the line amount
#    the shop's own placeholder.
wb, ws = sheet()
widths(ws, "ACDE")
row(ws, 4, ["序号", "商品名称", "数量", "单价", "金额"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{数量}}{{单位}}", "¥{{单价}}", "{{金额}}"])
row(ws, 6, ["技术服务费", None, None, None, "=E5*0.1"])
row(ws, 7, ["运费", None, None, None, "{{运费金额}}"])
row(ws, 8, ["合计", None, None, None, "=E5+E6+E7"])
add("text placeholders for quantity and price", wb,
    [("技术服务费", "fee", 1, "E"), ("运费", "freight", 1, "E"), ("合计", "total", 1, "E")])

# 5. A discount column in the shop's line formula, 0.9 typed on the line row.
wb, ws = sheet()
widths(ws, "ACDEF")
row(ws, 4, ["序号", "商品名称", "数量", "单价", "折扣", "金额"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{数量}}", "{{单价}}", 0.9, "=ROUND(C5*D5*E5,2)"])
row(ws, 6, ["技术服务费", None, None, None, None, "=F5*0.1"])
row(ws, 7, ["运费", None, None, None, None, "{{运费金额}}"])
row(ws, 8, ["合计", None, None, None, None, "=SUM(F5:F7)"])
add("a discount factor in the line formula", wb,
    [("技术服务费", "fee", 1, "F"), ("运费", "freight", 1, "F"), ("合计", "total", 1, "F")], warned="“折扣”列（E 列）")

# 6. The goods' total above the table by SUMPRODUCT of quantity and price.
wb, ws = sheet()
widths(ws, "ACDEFG")
ws["A3"] = "货款合计："
ws["C3"] = "=SUMPRODUCT(E5:E5,F5:F5)"
ws["C3"].number_format = "0.00"
row(ws, 4, ["序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=E5*F5"])
row(ws, 6, ["技术服务费", None, None, None, None, None, "=G5*0.1"])
row(ws, 7, ["运费", None, None, None, None, None, "{{运费金额}}"])
row(ws, 8, ["合计", None, None, None, None, None, "=SUM(G5:G7)"])
add("a SUMPRODUCT total of the goods", wb,
    [("货款合计：", "subtotal", 1, "C"), ("技术服务费", "fee", 1, "G"), ("合计", "total", 1, "G")])

# 7. The table in B:H beside a narrow column A, no fee or freight row, a quantity total.
wb, ws = sheet()
ws["A1"] = None
ws["B1"] = "{{文档类型}}"
ws["A2"] = None
ws["B2"] = "客户：{{甲方名称}}"
widths(ws, "CDEFGH")
ws.column_dimensions["A"].width = 2
row(ws, 4, ["序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额"], first=2)
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=F5*G5"], first=2)
row(ws, 6, ["合计", None, None, None, "=SUM(F5:F5)", None, "=SUM(H5:H5)"], first=2)
add("a table starting in column B", wb,
    [("技术服务费", "fee", 1, "H"), ("运费", "freight", 1, "H"), ("合计", "qty", 2, "F"), ("合计", "total", 1, "H")],
    label_col="B")

# 8. Amounts shown with "元" after them, and the total again in capitals by the cell's number
#    format ([DBNum2]: 壹拾肆万…), as Chinese quotations print the amount in words.
wb, ws = sheet()
widths(ws, "ACDEF")
row(ws, 4, ["序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=E5*F5"], fmt='#,##0.00"元"')
row(ws, 6, ["技术服务费", None, None, None, None, None, "=G5*0.1"], fmt='#,##0.00"元"')
row(ws, 7, ["运费", None, None, None, None, None, "{{运费金额}}"])
row(ws, 8, ["合计", None, None, None, None, None, "=SUM(G5:G7)"], fmt='#,##0.00"元"')
ws["G7"].number_format = '#,##0.00"元"'
ws.column_dimensions["G"].width = 12
ws["A9"] = "合计（大写）"
ws["B9"] = "=G8"
ws["B9"].number_format = '[DBNum2][$-804]General"元"'
ws.merge_cells("B9:G9")
add("the total in capitals", wb, [("技术服务费", "fee", 1, "G"), ("运费", "freight", 1, "G"), ("合计", "total", 1, "G")])

# 9. Shape 1 with the helper column hidden by a width of 0 instead (as dragging it shut does).
wb, ws = sheet()
widths(ws, "ACDEFG")
row(ws, 4, ["序号", "商品名称", "单位", "数量", "单价", "金额", "备注", "辅助"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{单位}}", "{{数量}}", "{{单价}}", "=H5", None, "=D5*E5"])
row(ws, 6, ["{{费用名称}}", None, None, None, None, 0])
row(ws, 7, ["运费", None, None, None, None, 0])
row(ws, 8, ["合计", None, None, None, None, "=SUM(F5:F7)"])
ws.column_dimensions["H"].width = 0.0001   # written as 0 below: openpyxl leaves a width of 0 out
add("a helper column of width 0 behind the amount", wb,
    [("加工费", "fee", 1, "F"), ("运费", "freight", 1, "F"), ("合计", "total", 1, "F")], fee_name="加工费", hidden_col="H")
with zipfile.ZipFile(os.path.join(out, shapes[-1]["file"])) as src:
    parts = [(item, src.read(item.filename)) for item in src.infolist()]
with zipfile.ZipFile(os.path.join(out, shapes[-1]["file"]), "w", zipfile.ZIP_DEFLATED) as dst:
    for item, data in parts:
        dst.writestr(item, data.replace(b'width="0.0001"', b'width="0"'))

# 10. The fee row hidden by the shop (it seldom charges one): the lines push it down, it stays
#     hidden and no line takes its place; a fee the page charges there does not print.
wb, ws = plain_table()
ws.row_dimensions[6].hidden = True
add("a hidden fee row", wb, [("运费", "freight", 1, "G"), ("合计", "total", 1, "G")], warned="页面技术服务费为")

# 11. Shape 7 with a filter over the table, totalled by SUBTOTAL as a filtered table is.
wb, ws = sheet()
ws["A1"] = None
ws["B1"] = "{{文档类型}}"
ws["A2"] = None
ws["B2"] = "客户：{{甲方名称}}"
widths(ws, "CDEFGH")
ws.column_dimensions["A"].width = 2
row(ws, 4, ["序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额"], first=2)
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=F5*G5"], first=2)
row(ws, 6, ["合计", None, None, None, "=SUBTOTAL(9,F5:F5)", None, "=SUBTOTAL(109,H5:H5)"], first=2)
ws.auto_filter.ref = "B4:H5"
add("a filtered table totalled by SUBTOTAL", wb,
    [("技术服务费", "fee", 1, "H"), ("运费", "freight", 1, "H"), ("合计", "qty", 2, "F"), ("合计", "total", 1, "H")],
    label_col="B")

# 12. A column of amounts with tax beside the amount, computed from it, and totalled: a total
#     the page does not have.
wb, ws = sheet()
widths(ws, "ACDEFGH")
row(ws, 4, ["序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额", "含税金额"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=E5*F5", "=ROUND(G5*1.13,2)"])
row(ws, 6, ["技术服务费", None, None, None, None, None, "=G5*0.1"])
row(ws, 7, ["运费", None, None, None, None, None, "{{运费金额}}"])
row(ws, 8, ["合计", None, None, None, None, None, "=SUM(G5:G7)", "=SUM(H5:H5)"])
add("a total of amounts with tax", wb, [("技术服务费", "fee", 1, "G"), ("运费", "freight", 1, "G"), ("合计", "total", 2, "G")],
    warned="H%d 单元格为", line_from_end=2)

# 13. A subtotal of the goods under its own label ("本页小计", the quantity beside it), which the
#     shop's fee reads, between the goods and the fee.
wb, ws = sheet()
widths(ws, "ACDEFG")
row(ws, 4, ["序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额"])
row(ws, 5, ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=E5*F5"])
row(ws, 6, ["本页小计", None, None, None, "=SUM(E5:E5)", None, "=SUM(G5:G5)"])
row(ws, 7, ["技术服务费", None, None, None, None, None, "=G6*0.1"])
row(ws, 8, ["运费", None, None, None, None, None, "{{运费金额}}"])
row(ws, 9, ["合计", None, None, None, None, None, "=G6+G7+G8"])
add("a subtotal of the goods under a label of its own", wb,
    [("本页小计", "qty", 2, "E"), ("本页小计", "subtotal", 1, "G"), ("技术服务费", "fee", 1, "G"), ("运费", "freight", 1, "G"),
     ("合计", "total", 1, "G")])

# 14-17. The quantity and the price of each line as the shop formatted their columns: whole
#     pieces ("0") for goods sold by weight (1.5 kg), two decimals for quantities of three
#     (1.125), a price column too narrow for its figure, a whole-yuan price.
for name, qty_format, price_format, price_width, fraction, warned in [
        ("a whole-number quantity format", "0", "#,##0.00", 12, 0.5, "E5 单元格印出“2”"),
        ("two decimals for quantities of three", "0.00", "#,##0.00", 12, 0.125, "E5 单元格印出“1.13”"),
        ("a price column too narrow", "General", "#,##0.00", 4, 0, ""),
        ("a whole-yuan price format", "General", "#,##0", 12, 0, "F5 单元格印出“12”")]:
    wb, ws = plain_table()
    ws["E5"].number_format = qty_format
    ws["F5"].number_format = price_format
    ws.column_dimensions["F"].width = price_width
    add(name, wb, [("技术服务费", "fee", 1, "G"), ("运费", "freight", 1, "G"), ("合计", "total", 1, "G")], warned=warned,
        qty_fraction=fraction, qty_from_end=3, price_from_end=2)

# 18-20. The total in words by a formula as Excel and WPS users write it, which the office program
#     making the PDF cannot compute: NUMBERSTRING, a TEXT format of "G/通用格式", and the yuan
#     by a numeral form alone (it prints "元肆角伍分" for 1,234.45).
for name, words, warned in [
        ("NUMBERSTRING", '=NUMBERSTRING(G8,2)&"元整"', "NUMBERSTRING 函数"),
        ("G/通用格式", '=TEXT(G8,"[DBNum2]G/通用格式")&"元"', "格式“[DBNum2]G/通用格式”"),
        ("numerals alone", '=IF(G8<0,"负","")&TEXT(INT(ABS(G8)),"[dbnum2]")&"元"&TEXT(MID(TEXT(ABS(G8),"0.00"),'
                           'LEN(TEXT(INT(ABS(G8)),"0"))+2,1),"[dbnum2]")&"角"&TEXT(RIGHT(TEXT(ABS(G8),"0.00"),1),"[dbnum2]")&"分"',
         "格式“[dbnum2]”")]:
    wb, ws = plain_table()
    ws["A9"] = "大写金额"
    ws["B9"] = words
    ws.merge_cells("B9:G9")
    add("the total in words by " + name, wb, [("技术服务费", "fee", 1, "G"), ("运费", "freight", 1, "G"), ("合计", "total", 1, "G")],
        warned=warned)

with open(os.path.join(out, "shapes.json"), "w", encoding="utf-8") as f:
    json.dump(shapes, f, ensure_ascii=False, indent=1)
