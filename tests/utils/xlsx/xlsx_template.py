# Builds a template workbook with openpyxl: a table, conditional formats, a data validation,
# a print area and titles, a comment, a picture and a link. Usage: xlsx_template.py out.xlsx img.png
import sys

import openpyxl
from openpyxl.comments import Comment
from openpyxl.drawing.image import Image
from openpyxl.formatting.rule import CellIsRule
from openpyxl.styles import PatternFill
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.worksheet.table import Table

wb = openpyxl.Workbook()
ws = wb.active
ws.title = "报价"
ws.append(["名称", "数量", "金额"])
for i in range(1, 4):
    ws.append(["品%d" % i, i, i * 10])
ws["E1"] = "备注"
ws.add_table(Table(displayName="明细", ref="A1:C4"))
ws.conditional_formatting.add("C2:C4", CellIsRule(operator="greaterThan", formula=["$B$2*5"],
                                                  fill=PatternFill("solid", fgColor="FFC7CE")))
dv = DataValidation(type="list", formula1='"是,否"')
dv.add("D2:D10")
ws.add_data_validation(dv)
ws.print_area = "A1:E20"
ws.print_title_rows = "1:1"
ws["A3"].comment = Comment("第二行的备注", "测试")
ws["A2"].hyperlink = "https://example.com/a2"
ws["A8"] = "合计"
ws["C8"] = "=SUM(C2:C4)"
ws.add_image(Image(sys.argv[2]), "A6")
wb.save(sys.argv[1])
