#!/usr/bin/python3
"""The peer of bench_contract_pdf: a comparable one-page contract drawn with reportlab.

Title, seller and buyer rows, a ruled table of 10 lines with its four totals, the terms and the
signature rows, on the same eight-column grid scaled onto an A4 page. Prints the median time of
drawing and saving one page in milliseconds (the font is registered once, before timing).

    /usr/bin/python3 contract_reportlab.py OUT_DIR RUNS FONT_FILE
    /usr/bin/python3 contract_reportlab.py --once OUT_PDF FONT_FILE   (one page drawn, then exit)
"""
import os
import statistics
import sys
import time
from xml.sax.saxutils import escape

from reportlab.lib.enums import TA_CENTER, TA_LEFT, TA_RIGHT
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas
from reportlab.platypus import Paragraph, Table, TableStyle

COLS = [15, 24, 25, 15, 10, 15, 15, 10]
PAGE_W, PAGE_H = A4
AVAIL_W, AVAIL_H = PAGE_W - 2 * 58.9, PAGE_H - 2 * 81.1


def styles():
    out = {}
    for name, size, align in (("title", 22, TA_CENTER), ("center", 12, TA_CENTER), ("right", 12, TA_RIGHT),
                              ("normal", 12, TA_LEFT), ("small", 11, TA_LEFT)):
        out[name] = ParagraphStyle(name, fontName="VNKFB", fontSize=size, leading=size * 1.25, alignment=align)
    return out


def contract_rows():
    """Rows of eight texts, their heights, the merges, the cell styles and the ruled band."""
    rows, heights, spans, cell_style = [], [], [], {}

    def add(cells, height, style="normal", merges=()):
        cells = list(cells) + [""] * (8 - len(cells))
        r = len(rows)
        rows.append(cells)
        heights.append(height)
        for c in range(8):
            cell_style[(r, c)] = style
        for a, b in merges:
            spans.append(("SPAN", (a, r), (b, r)))
        return r

    add([], 25)
    add(["购销合同"], 45, "title", [(0, 7)])
    add([], 25)
    add(["", "", "", "", "", "合同编号：SC20240501-001123"], 25, "right", [(5, 7)])
    add(["甲方（购货方）：东方建材总店"], 25, merges=[(0, 7)])
    add(["乙方（销货方）：华南五金贸易有限公司"], 25, merges=[(0, 7)])
    add(["根据《中华人民共和国民法典》及有关法律规定，经双方友好协商，就产品购销事宜达成以下协议："], 25, merges=[(0, 7)])
    add(["一、商品清单："], 25, merges=[(0, 1)])
    first = add(["序号", "规格名称", "商家编码", "单位", "数量", "批发价(元)", "小计(元)", "备注"], 24, "center")
    subtotal = 0.0
    for i in range(1, 11):
        total = round(12.5 * i, 2)
        subtotal += total
        add([str(i), "螺栓%d号" % i, "M%d×80" % i, "个", str(i), "12.5", "%g" % total, ""], 25, "center")
    fee = max(round(subtotal * 0.1, 2), 50)
    for label, amount in (("设备小计", subtotal), ("技术服务费", fee), ("运费", 30), ("合计金额", subtotal + fee + 30)):
        r = add([label, "", "", "", "", "", "%g" % amount], 25, merges=[(0, 5)])
        cell_style[(r, 0)] = "right"
        cell_style[(r, 6)] = "center"
    last = r
    add(["注：报价为含税价。"], 20, "small", [(0, 7)])
    for clause in ("二、付款方式：款到发货", "三、交货时间：2024年05月20日。", "四、运输方式：物流（陆运），销货方负责邮费。",
                   "五、质保条款：1年保修，维修邮寄费用各自承担。",
                   "六、争议解决：甲乙双方协商，协商不成由乙方所在地仲裁机构或法院解决。",
                   "七、合同生效：甲乙双方签字盖章后合同生效，合同一式两份，传真/扫描件有效。"):
        add([clause], 24, merges=[(0, 7)])
    add([], 25)
    add([], 25)
    add(["甲方（盖章）：东方建材总店", "", "", "", "乙方（盖章）：华南五金贸易有限公司"], 25, merges=[(0, 3), (4, 7)])
    for label in ("税号", "开户行", "账号", "地址", "电话"):
        add([label + "：", "", "", "", label + "：…"], 25, "small", [(0, 3), (4, 7)])
    add(["日期：2024年05月01日", "", "", "", "日期：2024年05月01日"], 25, "small", [(0, 3), (4, 7)])
    return rows, heights, spans, cell_style, (first, last)


def draw(path, style_table):
    rows, heights, spans, cell_style, (first, last) = contract_rows()
    data = [[Paragraph(escape(text), style_table[cell_style[(r, c)]]) for c, text in enumerate(row)]
            for r, row in enumerate(rows)]
    table = Table(data, colWidths=[u * 5.8 for u in COLS], rowHeights=heights)
    commands = spans + [("VALIGN", (0, 0), (-1, -1), "MIDDLE")]
    for side in ("TOPPADDING", "BOTTOMPADDING", "LEFTPADDING", "RIGHTPADDING"):
        commands.append((side, (0, 0), (-1, -1), 4))
    commands += [("GRID", (0, first), (7, last), 0.5, "black"), ("BOX", (0, first), (7, last), 0.8, "black")]
    table.setStyle(TableStyle(commands))
    c = canvas.Canvas(path, pagesize=A4)
    c.setTitle("购销合同")
    c.setAuthor("华南五金贸易有限公司")
    w, h = table.wrap(4 * AVAIL_W, 2 * AVAIL_H)
    s = max(min(AVAIL_W / w, AVAIL_H / h, 1.0), 0.45)
    c.saveState()
    c.translate(53.8, PAGE_H - 72.4 - h * s)
    c.scale(s, s)
    table.drawOn(c, 0, 0)
    c.restoreState()
    c.showPage()
    c.save()


def main():
    if sys.argv[1] == "--once":
        pdfmetrics.registerFont(TTFont("VNKFB", sys.argv[3], subfontIndex=0))
        draw(sys.argv[2], styles())
        return
    out_dir, runs, font = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    pdfmetrics.registerFont(TTFont("VNKFB", font, subfontIndex=0))
    style_table = styles()
    times = []
    for i in range(runs):
        path = os.path.join(out_dir, "reportlab_%d.pdf" % i)
        start = time.perf_counter()
        draw(path, style_table)
        times.append((time.perf_counter() - start) * 1000.0)
    print("%.3f" % statistics.median(times))


if __name__ == "__main__":
    main()
