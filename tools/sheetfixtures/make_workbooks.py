#!/usr/bin/python3
"""Writes test workbooks with independent public writers into a folder:
openpyxl.xlsx, xlsxwriter.xlsx, xlsxwriter-constant.xlsx (the streaming mode),
gnumeric.xlsx (ssconvert, from a CSV of the same rows), xlwt.xls (a binary workbook) and,
with the writer gnumeric-xls, gnumeric-biff7.xls and gnumeric-biff8.xls (ssconvert's binary
workbooks of the same rows).
Usage: make_workbooks.py FOLDER [ROWS [WRITER...]], the writers among openpyxl, xlsxwriter,
xlwt, gnumeric and gnumeric-xls (all but gnumeric-xls when none is named).
With QX_SHEET_FIXTURE_CACHE naming a folder (tools/test sets it for a run), each set of
workbooks is written once into it and copied from there: every test case runs in a process
of its own, and the writers (ssconvert above all) take far longer than a copy."""
import csv
import datetime
import fcntl
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile


def rows(count):
    for i in range(1, count + 1):
        yield [i, "text %d" % i, i * 0.25, datetime.date(2020, 1, 1) + datetime.timedelta(days=i % 3000), i % 2 == 0]


def main():
    folder = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    writers = set(sys.argv[3:]) or {"openpyxl", "xlsxwriter", "xlwt", "gnumeric"}
    os.makedirs(folder, exist_ok=True)
    cache = os.environ.get("QX_SHEET_FIXTURE_CACHE")
    if cache:
        copy_from(cached(cache, count, writers), folder)
    else:
        write_all(folder, count, writers)


def cached(cache, count, writers):
    """The folder holding this set in the cache, written first if no process has yet. The
    key covers this script's own text, so a changed writer never serves old workbooks."""
    with open(__file__, "rb") as script:
        digest = hashlib.sha256(script.read())
    digest.update(("%d %s" % (count, " ".join(sorted(writers)))).encode())
    key = digest.hexdigest()[:24]
    os.makedirs(cache, exist_ok=True)
    done = os.path.join(cache, key)
    with open(done + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.isdir(done):
            # Written aside and renamed: a writer killed halfway leaves nothing that looks whole.
            partial = tempfile.mkdtemp(prefix=key + ".", dir=cache)
            try:
                write_all(partial, count, writers)
                os.rename(partial, done)
            except BaseException:
                shutil.rmtree(partial, ignore_errors=True)
                raise
    return done


def copy_from(source, folder):
    # Copies, not links: a test may change or remove its workbooks.
    for name in os.listdir(source):
        shutil.copyfile(os.path.join(source, name), os.path.join(folder, name))


def write_all(folder, count, writers):
    if "openpyxl" in writers:
        write_openpyxl(folder, count)
    if "xlsxwriter" in writers:
        write_xlsxwriter(folder, count)
    if "xlwt" in writers:
        write_xlwt(folder, count)
    if "gnumeric" in writers:
        write_gnumeric(folder, count)
    if "gnumeric-xls" in writers:
        write_gnumeric_xls(folder, count)


def write_openpyxl(folder, count):
    import openpyxl

    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Data"
    for row in rows(count):
        sheet.append(row)
    book.create_sheet("Second").append(["only", "one", "row"])
    book.save(os.path.join(folder, "openpyxl.xlsx"))


def write_xlsxwriter(folder, count):
    import xlsxwriter
    for name, options in (("xlsxwriter.xlsx", {}), ("xlsxwriter-constant.xlsx", {"constant_memory": True})):
        book = xlsxwriter.Workbook(os.path.join(folder, name), options)
        sheet = book.add_worksheet("Data")
        dates = book.add_format({"num_format": "yyyy-mm-dd"})
        for r, row in enumerate(rows(count)):
            for c, value in enumerate(row):
                if isinstance(value, datetime.date):
                    sheet.write_datetime(r, c, datetime.datetime.combine(value, datetime.time()), dates)
                else:
                    sheet.write(r, c, value)
        book.add_worksheet("Second").write_row(0, 0, ["only", "one", "row"])
        book.close()


def write_xlwt(folder, count):
    import xlwt
    book = xlwt.Workbook()
    sheet = book.add_sheet("Data")
    for r, row in enumerate(rows(min(count, 65535))):
        for c, value in enumerate(row):
            sheet.write(r, c, value.isoformat() if isinstance(value, datetime.date) else value)
    book.save(os.path.join(folder, "xlwt.xls"))


def write_gnumeric(folder, count):
    convert(count, [("Gnumeric_Excel:xlsx2", "gnumeric.xlsx")], folder)


def write_gnumeric_xls(folder, count):
    convert(count, [("Gnumeric_Excel:excel_biff7", "gnumeric-biff7.xls"), ("Gnumeric_Excel:excel_biff8", "gnumeric-biff8.xls")], folder)


def convert(count, targets, folder):
    # The converter keeps its settings under HOME: a folder of its own, gone afterwards.
    with tempfile.TemporaryDirectory() as home:
        source = os.path.join(home, "rows.csv")
        with open(source, "w", newline="") as out:
            csv.writer(out).writerows(rows(count))
        for export, name in targets:
            subprocess.run(["ssconvert", "--export-type=" + export, source, os.path.join(folder, name)],
                           check=True, env=dict(os.environ, HOME=home), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
