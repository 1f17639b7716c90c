#!/usr/bin/python3
"""Every cell of every sheet of a workbook as openpyxl reads it, with the part that holds
the sheet (found through the workbook's relationships).
Usage: sheet_reference.py BOOK
Output: "== NAME\tPART" per sheet, then "CELL\tKIND\tVALUE" per cell holding a value, KIND
being s (text, VALUE its UTF-8 in hex), n (number), d (date or time as a serial) or b
(boolean as 1 or 0)."""
import posixpath
import sys
import xml.etree.ElementTree as E
import zipfile

import openpyxl
from openpyxl.utils.datetime import to_excel

MAIN = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"
REL = "{http://schemas.openxmlformats.org/officeDocument/2006/relationships}"
PKG = "{http://schemas.openxmlformats.org/package/2006/relationships}"


def parts(path):
    z = zipfile.ZipFile(path)
    rels = {r.get("Id"): r.get("Target") for r in E.fromstring(z.read("xl/_rels/workbook.xml.rels")).iter(PKG + "Relationship")}
    out = {}
    for s in E.fromstring(z.read("xl/workbook.xml")).iter(MAIN + "sheet"):
        target = rels[s.get(REL + "id")]
        out[s.get("name")] = target[1:] if target.startswith("/") else posixpath.normpath("xl/" + target)
    return out


def main():
    path = sys.argv[1]
    where = parts(path)
    book = openpyxl.load_workbook(path)
    for sheet in book.worksheets:
        print("== %s\t%s" % (sheet.title, where[sheet.title]))
        for row in sheet.iter_rows():
            for cell in row:
                v = cell.value
                if v is None:
                    continue
                if isinstance(v, bool):
                    print("%s\tb\t%d" % (cell.coordinate, int(v)))
                elif isinstance(v, (int, float)):
                    print("%s\tn\t%r" % (cell.coordinate, v))
                elif isinstance(v, str):
                    print("%s\ts\t%s" % (cell.coordinate, v.replace("\n", "\r").encode().hex()))
                else:
                    print("%s\td\t%r" % (cell.coordinate, to_excel(v)))


main()
