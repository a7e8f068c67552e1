#!/usr/bin/env python3
# Builds the product sheets of the import tests into the folder given as the first argument:
# one sheet per template scheme as shops and ERP systems make them, and hostile files.
import datetime
import os
import sys
import zipfile

import openpyxl

out = sys.argv[1]


def book(name, rows, title="Sheet1"):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = title
    for r in rows:
        ws.append(r)
    wb.save(os.path.join(out, name))
    return wb


# The shop's own sheet, its columns in an order of its own, a picture column, codes as text.
book("shop.xlsx", [
    ["库存", "规格名称", "批发价(元)", "商家编码", "单位", "图片链接", "重量(kg)", "成本(元)"],
    [20, "不锈钢花洒", 29.905, "00123", "个", "a.jpg https://img.example.com/a.png", 0.163, "18"],
    [None, None, None, None, None, None, None, None],
    [5, "角阀 4分", "¥1,200.00", 123, "只", "//cdn.example.com/b.jpg", 0.2, None],
    [None, None, None, None, "个", None, None, None],
    [1, "水龙头", "abc", "X9", "个", None, None, "xyz"],
    [-1, "软管", 5, "H1", "条", None, None, None],
    [2.5, "  生料带  ", 2.675, " T1 ", "卷", "HTTP://X/Y.PNG", 0, "   "],
    [3, "铜管", -2, "H2", "根", None, None, None],
    [10.0006, "阀芯", 3, "F1", "个", None, None, None],
])

# A formula cell: openpyxl stores no result, so the price reads as blank.
wb = book("formula.xlsx", [["规格名称", "批发价(元)"], ["三通", 3], ["弯头", None]])
wb.active["B3"] = "=B2*2"
wb.save(os.path.join(out, "formula.xlsx"))

book("wangdian.xlsx", [
    ["货品编号", "商家编码", "货品名称", "规格名称", "单位", "批发价", "零售价", "成本价", "可售库存", "重量", "主图链接"],
    ["G1", "WD-001", "花洒套装", "花洒套装 银色", "套", 199, 299, 120, 8, 1.5, "https://x/y.jpg?x-oss-process=image/resize,w_100"],
    ["G2", "WD-002", "角阀", "", "个", 12.5, 20, 6, 100, 0.3, None],
])

book("jushuitan.xlsx", [
    ["款式编码", "商品编码", "商品名称", "单位", "重量", "市场|吊牌价", "基本售价", "虚拟库存数", "图片"],
    ["可置空", "可置空", "必填", "可置空", "可置空", "可置空", "可置空", "可置空", "可置空"],
    ["使用本模板时请复制此行", "", "", "", "", "", "", "", ""],
    ["K1", "JS-001", "马桶盖", "个", 2.1, 89, 60, 3, "https://a/1.jpg,https://a/2.jpg"],
    ["K1", "JS-002", "", "个", None, None, None, None, None],
])

# Prices written with a decimal comma, and one whose commas cannot be told apart.
book("decimal_comma.xlsx", [
    ["规格名称", "批发价(元)", "重量(kg)", "成本(元)"],
    ["花洒", "12,50", "0,163", "8,00"],
    ["角阀", "1,200.00", None, "12,5"],
    ["软管", "1.234,56", None, None],
    ["三通", "¥12.50", None, "￥12.50元"],
    ["弯头", "1,2,3", None, None],
])

# Shop systems put a merged title row, or a row of column groups, above the header.
wb = book("title_row.xlsx", [
    ["五金店商品资料（2026年3月）", None, None, None, None],
    ["规格名称", "商家编码", "单位", "批发价(元)", "库存"],
    ["不锈钢花洒", "T-01", "个", 29.9, 20],
    ["角阀", "T-02", "只", "12,50", 5.5],
])
wb.active.merge_cells("A1:E1")
wb.save(os.path.join(out, "title_row.xlsx"))

wb = book("two_header_rows.xlsx", [
    ["基本信息", None, None, "价格", None],
    ["商家编码", "规格名称", "单位", "批发价", "成本价"],
    ["WD-101", "马桶盖", "个", 89, 60],
    ["WD-102", "", "个", 5, 1],
])
wb.active.merge_cells("A1:C1")
wb.active.merge_cells("D1:E1")
wb.save(os.path.join(out, "two_header_rows.xlsx"))

# A two-row header: the labels without a group merged down over both rows, the prices under a
# group label; only the merged ranges' top-left cells hold text.
wb = book("header_merged_down.xlsx", [
    ["商家编码", "规格名称", "单位", "价格", None],
    [None, None, None, "批发价", "成本价"],
    ["WD-201", "浴霸", "台", 399, 260],
])
for cols in ("A1:A2", "B1:B2", "C1:C2", "D1:E1"):
    wb.active.merge_cells(cols)
wb.save(os.path.join(out, "header_merged_down.xlsx"))

# A title above a header that lacks the price column: the message names the row it read.
wb = book("title_missing_price.xlsx", [
    ["商品清单", None],
    ["规格名称", "单位"],
    ["胶水", "瓶"],
])
wb.active.merge_cells("A1:B1")
wb.save(os.path.join(out, "title_missing_price.xlsx"))

# Cells one step from the ordinary ones: header cells with a blank around them, dates and times
# where numbers or codes belong (a typed "3-5" becomes a date), a code of 20 digits kept as a
# number, a 15-digit one, prices with a third decimal, formats whose letters are no date.
book("odd_cells.xlsx", [
    ["规格名称 ", " 商家编码", "批发价(元) ", "库存", "重量(kg)"],
    ["花洒", "D-01", datetime.date(2024, 1, 2), 5, 0.1],
    ["角阀", "D-02", 3, datetime.datetime(2024, 3, 5, 8, 30), None],
    ["软管", "D-03", 3, 1, datetime.time(12, 0)],
    ["三通", datetime.date(2024, 5, 1), 3, 1, None],
    ["弯头", 12345678901234567890, 3, 1, None],
    ["阀芯", 123456789012345, 12.345, 1, None],
    ["地漏", "D-08", "12.345", 2, None],
    ["接头", "D-09", 12.3, 2.0005, None],
    ["水嘴", 654321, 15.5, 3, 0.25],
])
# Number formats with letters that are no date: a price shown in yuan by "General", a code and
# a weight in scientific form.
wb = openpyxl.load_workbook(os.path.join(out, "odd_cells.xlsx"))
wb.active["C10"].number_format = 'General"元"'
wb.active["B10"].number_format = "0.00E+00"
wb.active["E10"].number_format = "##0.0E+0"
wb.save(os.path.join(out, "odd_cells.xlsx"))

book("unrelated.xlsx", [["名称", "价格", "备注"], ["胶水", 3.5, "x"]])
book("missing_price.xlsx", [["规格名称", "商家编码", "单位"], ["胶水", "A", "瓶"]])
book("header_only.xlsx", [["规格名称", "批发价(元)"]])
book("empty.xlsx", [])

# Hostile files.
with open(os.path.join(out, "text.xlsx"), "w") as f:
    f.write("this is not a workbook\n")

CT = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
      '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
      '</Types>')
RELS = ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
        '</Relationships>')
WB = ('<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
      'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>'
      '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')


def wb_rels(target):
    return ('<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="%s"/>'
            '</Relationships>' % target)


HEAD = ('<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
        '<row r="1"><c r="A1" t="inlineStr"><is><t>规格名称</t></is></c><c r="B1" t="inlineStr"><is><t>批发价(元)</t></is></c></row>')


def package(name, sheet_writer, target="worksheets/sheet1.xml", extra=None):
    with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CT)
        z.writestr("_rels/.rels", RELS)
        z.writestr("xl/workbook.xml", WB)
        z.writestr("xl/_rels/workbook.xml.rels", wb_rels(target))
        with z.open("xl/worksheets/sheet1.xml", "w", force_zip64=True) as f:
            sheet_writer(f)
        for k, v in (extra or {}).items():
            z.writestr(k, v)


def bomb(f):
    f.write(HEAD.encode())
    blank = b" " * (1 << 20)
    for _ in range(100):   # 100 MB of blanks inside the sheet
        f.write(blank)
    f.write(b"</sheetData></worksheet>")


def endless_rows(f):
    # Rows without a number follow the one before: two million of them, one cell each.
    f.write(HEAD.encode())
    block = b"<row><c><v>7</v></c></row>" * 100_000
    for _ in range(20):
        f.write(block)
    f.write(b"</sheetData></worksheet>")


def plain(f):
    f.write((HEAD + '<row r="2"><c r="A2" t="inlineStr"><is><t>x</t></is></c></row></sheetData></worksheet>').encode())


# A workbook of 65 MB that does not compress (a part of random bytes): beyond what an import
# reads, whatever it holds.
with zipfile.ZipFile(os.path.join(out, "huge_file.xlsx"), "w", zipfile.ZIP_STORED) as z:
    z.writestr("[Content_Types].xml", CT)
    z.writestr("_rels/.rels", RELS)
    z.writestr("xl/workbook.xml", WB)
    z.writestr("xl/_rels/workbook.xml.rels", wb_rels("worksheets/sheet1.xml"))
    z.writestr("xl/worksheets/sheet1.xml", HEAD + "</sheetData></worksheet>")
    z.writestr("customXml/pad.bin", os.urandom(65 << 20))

package("bomb.xlsx", bomb)
package("two_million_rows.xlsx", endless_rows)
package("traversal.xlsx", plain, target="../../../../etc/hostname", extra={"../evil.xml": "<x/>"})
