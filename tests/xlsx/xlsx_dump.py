# Dumps what openpyxl reads from workbooks as JSON (an independent reader for the tests).
# Usage: xlsx_dump.py out.json book1.xlsx [book2.xlsx ...]
import json
import sys

import openpyxl
from openpyxl.utils import get_column_letter


def color(c):
    if c is None:
        return None
    if c.type == "rgb":
        return c.rgb
    if c.type == "theme":
        return "theme:%s" % c.theme
    return "%s:%s" % (c.type, c.value)


def anchor_of(img):
    a = img.anchor
    frm = a._from
    ext = getattr(a, "ext", None)
    w = h = None
    if ext is not None:
        w, h = round(ext.width / 9525), round(ext.height / 9525)
    return [frm.row + 1, frm.col + 1, w, h]


def dump(path):
    wb = openpyxl.load_workbook(path)
    out = {"sheets": wb.sheetnames, "active": wb.sheetnames.index(wb.active.title),
           "named_styles": [s if isinstance(s, str) else s.name for s in wb.named_styles],
           "defined": {}}
    for dn in wb.defined_names.values() if hasattr(wb.defined_names, "values") else wb.defined_names.definedName:
        out["defined"][dn.name] = dn.attr_text
    for ws in wb.worksheets:
        s = {"merged": sorted(str(r) for r in ws.merged_cells.ranges),
             "widths": {k: v.width for k, v in ws.column_dimensions.items() if v.customWidth or v.width},
             "heights": {str(k): v.height for k, v in ws.row_dimensions.items() if v.height is not None},
             "freeze": ws.freeze_panes,
             "paper": ws.page_setup.paperSize, "orientation": ws.page_setup.orientation,
             "fit": bool(ws.sheet_properties.pageSetUpPr and ws.sheet_properties.pageSetUpPr.fitToPage),
             "images": [anchor_of(i) for i in ws._images],
             "tables": {t.name: t.ref for t in ws.tables.values()},
             "cf": sorted(str(r.sqref) for r in ws.conditional_formatting),
             "dv": sorted(str(d.sqref) for d in ws.data_validations.dataValidation),
             "print_area": ws.print_area, "print_titles": ws.print_title_rows,
             "autofilter": ws.auto_filter.ref,
             "comments": {}, "cells": {}}
        for row in ws.iter_rows():
            for c in row:
                if c.comment is not None:
                    s["comments"][c.coordinate] = c.comment.text
                if c.value is None and not c.has_style:
                    continue
                v = c.value
                if hasattr(v, "isoformat"):
                    v = v.isoformat()
                elif not isinstance(v, (str, int, float, bool)) and v is not None:
                    v = str(getattr(v, "text", v))
                f = c.font
                s["cells"][c.coordinate] = {
                    "v": v, "t": c.data_type,
                    "font": [f.name, f.sz, bool(f.b), color(f.color)],
                    "fill": [c.fill.fill_type, color(c.fill.fgColor)],
                    "border": [c.border.left.style, c.border.right.style, c.border.top.style, c.border.bottom.style],
                    "align": [c.alignment.horizontal, c.alignment.vertical, bool(c.alignment.wrap_text)],
                    "numfmt": c.number_format, "style": c.style,
                    "link": c.hyperlink.target if c.hyperlink is not None else None}
        out[ws.title] = s
    return out


def main():
    result = {}
    for p in sys.argv[2:]:
        try:
            result[p] = dump(p)
        except Exception as e:  # reported to the test
            result[p] = {"error": repr(e)}
    with open(sys.argv[1], "w", encoding="utf-8") as f:
        json.dump(result, f, ensure_ascii=False)


main()
