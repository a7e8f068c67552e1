# Customer workbooks written and read by openpyxl, as another spreadsheet program would, for the
# customer page tests.
#   customer_books.py make out.xlsx   a customer list as a user keeps it (see below)
#   customer_books.py rows in.xlsx out.json   the active sheet's rows: [[[value, type name], ...], ...]
import json
import sys

import openpyxl


def make(path):
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "客户"
    ws.append(["公司名称", "联系人", "电话", "地址", "开户银行", "银行账号", "税号", "备注"])
    # New customers; codes, phones and account numbers typed as text keep their leading zeros and
    # every digit.
    ws.append(["台州路桥精工阀门厂", "林工", "0576-82345678", "浙江省台州市路桥区某路8号", "农业银行路桥支行",
               "6228480012345678901", "91331004MA2C00001X", "新客户"])
    ws.append(["绍兴柯桥纺机配件", "沈某", "0013800138000", "浙江省绍兴市柯桥区某街2号", None,
               "0012345678901234567", "0033100400000001", None])
    ws.append(["abc五金", "张三", "13900000001", "江苏省苏州市某路1号", None, None, None, "大小写不同"])
    ws.append(["  台州路桥精工阀门厂 ", "重复", None, None, None, None, None, "文件内重复（两端空格）"])
    ws.append(["台州路桥精工阀门厂", "又重复", None, None, None, None, None, "文件内重复"])
    ws.append(["温州瓯海精工阀门厂", "已存在", None, None, None, None, None, "已有同名客户"])
    ws.append(["宁波永立00008号公司 ", "已存在", None, None, None, None, None, "已有同名客户（两端空格）"])
    ws.append(["金华义乌小商品行", "陈某", "13700000002", "浙江省金华市义乌市某路3号", None, None, None, None])
    # Rows with data but no company name: eleven problems.
    for i in range(11):
        ws.append([None, "无名%d" % i, "1360000%04d" % i, None, None, None, None, None])
    wb.save(path)


def rows(path, out_path):
    ws = openpyxl.load_workbook(path).active
    out = [[[c.value, type(c.value).__name__] for c in row] for row in ws.iter_rows()]
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False)


if __name__ == "__main__":
    {"make": make, "rows": rows}[sys.argv[1]](*sys.argv[2:])
