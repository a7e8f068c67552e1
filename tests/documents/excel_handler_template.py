# Builds a shop's contract template as another program writes it (openpyxl), for the document
# engine's tests. Sheet "合同": placeholders, an example text of the reference workbooks, a
# header row and a marked line row (with a formula and a unit list), summary rows whose labels
# are merged across the amount column, terms, a signature block with a picture, a print area and
# a conditional format; printed one page wide on A4. Sheet "明细": a plain table recognised by its column titles.
# Usage: excel_handler_template.py out.xlsx picture.png
import sys

import openpyxl
from openpyxl.drawing.image import Image
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
from openpyxl.worksheet.datavalidation import DataValidation

thin = Side(style="thin")
box = Border(left=thin, right=thin, top=thin, bottom=thin)

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "合同"
ws["A1"] = "{{文档类型}}"
ws["A1"].font = Font(name="黑体", size=20, bold=True)
ws["A1"].alignment = Alignment(horizontal="center")
ws.merge_cells("A1:H1")
ws["A2"] = "甲方：{{甲方名称}}"
ws["E2"] = "编号：{{合同编号完整}}"
ws["A3"] = "乙方：示例乙方公司"
heads = ["序号", "商品名称", "规格型号", "单位", "数量", "单价(元)", "金额(元)", "备注"]
for i, h in enumerate(heads, 1):
    ws.cell(5, i, h).border = box
keys = ["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=E6*F6", None]
for i, k in enumerate(keys, 1):
    c = ws.cell(6, i, k)
    c.border = box
ws["I6"] = "{{ITEMS}}"
dv = DataValidation(type="list", formula1='"个,套,台"')
dv.add("D6")
ws.add_data_validation(dv)
ws.conditional_formatting.add("G6", CellIsRule(operator="greaterThan", formula=["1000"],
                                               fill=PatternFill("solid", fgColor="FFC7CE")))
ws["A7"] = "设备小计"
ws.merge_cells("A7:H7")
ws["A8"] = "技术服务费"
ws.merge_cells("A8:F8")
ws["G8"] = "=G7*0.1"
ws["A9"] = "运费"
ws["A10"] = "合计金额"
ws["A10"].font = Font(bold=True)
ws.merge_cells("A10:H10")
ws["A12"] = "{{交货条款}}"
ws["A13"] = "{{运输条款}}"
ws["A15"] = "甲方（盖章）：{{甲方名称}}"
ws.merge_cells("A15:D15")
ws["E15"] = "乙方（盖章）：{{乙方名称}}"
ws.merge_cells("E15:H15")
ws["A16"] = "签订日期：2026年01月01日"
for col, width in zip("ABCDEFGH", [8, 24, 16, 8, 10, 12, 16, 10]):
    ws.column_dimensions[col].width = width
ws.add_image(Image(sys.argv[2]), "F15")
ws.print_area = "A1:H16"
ws.page_setup.paperSize = ws.PAPERSIZE_A4
ws.sheet_properties.pageSetUpPr.fitToPage = True
ws.page_setup.fitToWidth = 1
ws.page_setup.fitToHeight = 0

ws2 = wb.create_sheet("明细")
for i, h in enumerate(["序号", "品名", "型号", "数量", "单价", "金额", "重量"], 1):
    ws2.cell(1, i, h)
ws2.append([1, "样品", "X-0", 1, 1, 1, "按实际"])
ws2["A3"] = "以上为本单全部货品"
ws2.column_dimensions["B"].width = 20
wb.save(sys.argv[1])
