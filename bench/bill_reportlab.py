#!/usr/bin/python3
"""The peer of bench_bill_pdf: the same A5 sales bill page drawn with reportlab's canvas.

Header (shop name, title, number and date, rule, customer and phone), the line table's heading
row, three item rows and twelve empty framed rows, the total, the remark, the seller's contact and
the signature line, at the places and sizes the program draws them. Prints the median time of
drawing and saving one page into memory in milliseconds (the font is registered once, before
timing).

    /usr/bin/python3 bill_reportlab.py RUNS FONT_FILE
"""
import io
import statistics
import sys
import time

from reportlab.lib.pagesizes import A5
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

PAGE_W, PAGE_H = A5
MARGIN = 26.0
CONTENT_W = PAGE_W - 2 * MARGIN
COLS = [22.0, 112.0, 58.0, 30.0, 34.0, 54.0, CONTENT_W - 310.0]
HEADERS = ["序号", "规格名称", "商家编码", "单位", "数量", "批发价", "小计"]
ALIGN = ["center", "left", "left", "center", "center", "right", "right"]
ROW_H = 19.0
FONT = "VNKFB"


def money(v):
    return "{:,.2f}".format(v)


def text(c, x, y_top, value, size=8.5, align="left"):
    c.setFont(FONT, size)
    y = PAGE_H - y_top
    if align == "right":
        c.drawRightString(x, y, value)
    elif align == "center":
        c.drawCentredString(x, y, value)
    else:
        c.drawString(x, y, value)


def rect(c, x, y_top, w, h, width=0.5, gray=0.75):
    c.setStrokeColorRGB(gray, gray, gray)
    c.setLineWidth(width)
    c.rect(x, PAGE_H - y_top - h, w, h, stroke=1, fill=0)


def line(c, x1, y1, x2, y2, width=0.5, gray=0.55):
    c.setStrokeColorRGB(gray, gray, gray)
    c.setLineWidth(width)
    c.line(x1, PAGE_H - y1, x2, PAGE_H - y2)


def anchor(x, w, align):
    return x + 5 if align == "left" else x + w - 6 if align == "right" else x + w / 2


def row(c, y, cells):
    x = MARGIN
    for i, (w, value) in enumerate(zip(COLS, cells)):
        text(c, anchor(x, w, ALIGN[i]), y + 13, value, 8.5, ALIGN[i])
        x += w
    rect(c, MARGIN, y, CONTENT_W, ROW_H)
    return y + ROW_H


def draw(n):
    out = io.BytesIO()
    c = canvas.Canvas(out, pagesize=A5)
    c.setTitle("销售单 KD20261114-%03d" % n)
    c.setAuthor("鑫达五金")
    right = PAGE_W - MARGIN
    text(c, MARGIN, MARGIN + 10, "鑫达五金", 13)
    text(c, right, MARGIN + 12, "销 售 单", 17, "right")
    text(c, right, MARGIN + 30, "日期：2026-11-14", 8, "right")
    text(c, MARGIN, MARGIN + 30, "单号：KD20261114-%03d" % n, 8)
    line(c, MARGIN, MARGIN + 38, right, MARGIN + 38, 0.8, 0.35)
    text(c, MARGIN, MARGIN + 56, "客户：", 9)
    text(c, MARGIN + 30, MARGIN + 56, "鑫达五金店", 9)
    text(c, right, MARGIN + 56, "电话：13800001111", 9, "right")
    y = row(c, MARGIN + 62, HEADERS)
    total = 0.0
    for i in range(1, 4):
        price = 12.5 + i
        amount = round(price * i, 2)
        total += amount
        y = row(c, y, [str(i), "不锈钢六角螺栓 M%d×80" % i, "SUS-%d" % i, "盒", str(i), money(price), money(amount)])
    for _ in range(12):
        rect(c, MARGIN, y, CONTENT_W, ROW_H)
        y += ROW_H
    y += 10
    text(c, right - 100, y + 12, "合计", 9, "right")
    text(c, right - 6, y + 12, "￥" + money(total), 10, "right")
    y += 22
    line(c, MARGIN, y, right, y, 0.4, 0.7)
    y += 14
    text(c, MARGIN, y, "备注：", 8.5)
    text(c, MARGIN + 32, y, "月底结清", 8.5)
    sign_y = PAGE_H - MARGIN - 46 - 12
    line(c, MARGIN, sign_y - 10, right, sign_y - 10, 0.4, 0.7)
    text(c, MARGIN, sign_y + 2, "电话 0571-88886666  ·  杭州市下城区建国北路8号", 7.5)
    text(c, right, sign_y + 2, "客户签字：____________", 8, "right")
    c.showPage()
    c.save()
    return out.getvalue()


def main():
    runs, font = int(sys.argv[1]), sys.argv[2]
    pdfmetrics.registerFont(TTFont(FONT, font, subfontIndex=0))
    draw(0)
    times = []
    for i in range(runs):
        start = time.perf_counter()
        draw(i)
        times.append((time.perf_counter() - start) * 1000.0)
    print("%.3f" % statistics.median(times))


if __name__ == "__main__":
    main()
