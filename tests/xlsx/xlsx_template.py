# Builds a template workbook with openpyxl: a table, conditional formats, a data validation,
# a print area and titles, a comment, a picture and a link. Then it stores two formatted texts
# the way other writers do (openpyxl cannot): runs in a shared string (H9, in a shared string
# table of its own) and in an inline string (H10). Usage: xlsx_template.py out.xlsx img.png
import re
import sys
import zipfile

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
ws["H9"] = "粗体"
ws["H10"] = "斜体"
ws.add_image(Image(sys.argv[2]), "A6")
wb.save(sys.argv[1])

with zipfile.ZipFile(sys.argv[1]) as z:
    parts = {n: z.read(n) for n in z.namelist()}
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
parts["xl/sharedStrings.xml"] = ('<sst xmlns="%s" count="1" uniqueCount="1"><si><r><rPr><b/></rPr><t>粗</t></r>'
                                 '<r><t>体</t></r></si></sst>' % MAIN).encode()
parts["xl/_rels/workbook.xml.rels"] = parts["xl/_rels/workbook.xml.rels"].replace(
    b"</Relationships>",
    b'<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" '
    b'Target="sharedStrings.xml"/></Relationships>')
parts["[Content_Types].xml"] = parts["[Content_Types].xml"].replace(
    b"</Types>",
    b'<Override PartName="/xl/sharedStrings.xml" '
    b'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/></Types>')
sheet = parts["xl/worksheets/sheet1.xml"].decode()
sheet = re.sub(r'<c r="H9"([^>]*?) t="inlineStr"([^>]*)><is>.*?</is></c>', r'<c r="H9"\1 t="s"\2><v>0</v></c>', sheet)
sheet = re.sub(r'<c r="H10"([^>]*?) t="inlineStr"([^>]*)><is>.*?</is></c>',
               r'<c r="H10"\1 t="inlineStr"\2><is><r><rPr><i/></rPr><t>斜</t></r><r><t>体</t></r></is></c>', sheet)
parts["xl/worksheets/sheet1.xml"] = sheet.encode()
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for n, b in parts.items():
        z.writestr(n, b)
