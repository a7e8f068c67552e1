# Builds shop templates as another program writes them (openpyxl), one per total label and fee
# row marking, for the document engine's tests of template totals. Each has a header in row 4,
# the line row 5 with the shop's own amount formula, the fee row 6, a freight row 7 in every
# other template, and the total row with the shop's own formula (or the "{{合计}}" placeholder
# under a label the program does not know).
# Usage: excel_handler_shop_templates.py out_dir; writes shop_<label>_<fee>.xlsx
import os
import sys

import openpyxl

LABELS = ["合计", "总计", "合计金额", "总金额", "金额合计", "价税合计", "合  计（元）：", "{{合计}}"]
FEES = {
    "label": ("技术服务费", "=G5*0.1"),
    "name": ("{{费用名称}}", "=G5*0.1"),
    "amount": ("其他费用", "{{技术服务费}}"),
}

out = sys.argv[1]
for li, label in enumerate(LABELS):
    for fee, (fee_label, fee_amount) in FEES.items():
        wb = openpyxl.Workbook()
        ws = wb.active
        ws.title = "报价"
        ws["A1"] = "{{文档类型}}"
        ws["A2"] = "甲方：{{甲方名称}}"
        for i, h in enumerate(["序号", "商品名称", "规格型号", "单位", "数量", "单价", "金额"], 1):
            ws.cell(4, i, h)
        for i, k in enumerate(["{{序号}}", "{{商品名称}}", "{{规格型号}}", "{{单位}}", "{{数量}}", "{{单价}}", "=E5*F5"], 1):
            ws.cell(5, i, k)
        ws["A6"] = fee_label
        ws["G6"] = fee_amount
        row = 7
        freight_row = li % 2 == 0
        if freight_row:
            ws["A7"] = "运费："
            ws["G7"] = "{{运费金额}}"
            row = 8
        if label == "{{合计}}":
            ws.cell(row, 1, "本单应付")
            ws.cell(row, 7, "{{合计}}")
        else:
            ws.cell(row, 1, label)
            ws.cell(row, 7, "=G5+G6+G7" if freight_row else "=G5+G6")
        ws.cell(row + 2, 1, "{{运输条款}}")
        ws.column_dimensions["B"].width = 24
        # Printed one page wide, as shops set their quotations up.
        ws.page_setup.paperSize = ws.PAPERSIZE_A4
        ws.sheet_properties.pageSetUpPr.fitToPage = True
        ws.page_setup.fitToWidth = 1
        ws.page_setup.fitToHeight = 0
        wb.save(os.path.join(out, "shop_%d_%s.xlsx" % (li, fee)))
