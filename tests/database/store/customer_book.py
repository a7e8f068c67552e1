# Writes a customer workbook the way a user's spreadsheet program leaves it, for the import
# tests. Usage: customer_book.py out.xlsx
import sys

import openpyxl

wb = openpyxl.Workbook()
notes = wb.active
notes.title = "说明"
notes.append(["公司名称"])
notes.append(["说明页上的公司（不应导入）"])

ws = wb.create_sheet("客户")
ws.append(["*公司名称（必填）", " 电话 ", "地址", "银行账号", "开户银行", "备注", "税号(必填)", "联系人"])
# A phone and a bank account typed as numbers, as spreadsheet programs store them.
ws.append(["杭州甲公司", 13800138000, "浙江省杭州市西湖区文三路1号", 6222021234567890123.0, "工商银行",
           "老客户", "91330100MA2AAAAA1X", "王经理"])
# The same typed as text keeps every digit and leading zero.
ws.append(["乙公司", "0571-88886666", "", "6222021234567890123", None, None, None, None])
ws.append([None, "13900000000", "没有公司名的一行", None, None, None, None, None])
ws.append([])
ws.append(["=\"丙\"&\"公司\"", None, None, None, None, None, None, None])
ws.append(["   ", None, None, None, None, None, None, None])
wb.active = 1
wb.save(sys.argv[1])
