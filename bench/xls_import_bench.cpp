// Every field of a 65,000-row x 12-column workbook written by xlwt imported into values
// through QXImportExcel, beside FreeXL opening the same file and reading every cell in the
// same program, and beside python3-xlrd doing the same, timed inside Python by a script
// this program runs (manual time: Python's start-up is not counted).
#include <benchmark/benchmark.h>
#include <freexl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "DBEngine/Values/DBData.h"
#include "QXImportExport/ImportExcel/QXImportExcel.h"
#include "QXScript/Profiles/QXExcelProfile.h"

namespace {

using namespace Quarn;

// The folder has a constant name, so a workbook made by one run is still there for the next and
// the slow xlwt step is skipped.
const std::string kFolder = "/tmp/qx-xls-import-bench";
const std::string kBook = kFolder + "/rows.xls";
// The generating script spells the same shape out as range(65000) and range(12), so the three
// places must change together. The product, 780,000, is the count each reader has to reach.
constexpr long kRows = 65000, kColumns = 12;

UniversalPath Path() {
    UniversalPath path;
    unistring text;
    text.AppendAscii(kBook.c_str());
    path.SetCommandLineFormat(text);
    return path;
}

void Setup() {
    static bool made = false;
    if (made) return;
    std::filesystem::create_directories(kFolder);
    // An existing workbook is taken as it is. After a change to the script or the shape, the old
    // file has to be deleted before the new one is written.
    if (!std::filesystem::exists(kBook)) {
        const std::string script = kFolder + "/make.py";
        // The unnamed stream is closed at the end of this statement, so the script is complete on
        // disk before Python starts. Columns 0, 3, 6 and 9 hold text and the rest numbers: row 2
        // gives 'text 27' in column 3 and 28 in column 4.
        std::ofstream(script) << "import xlwt\nb = xlwt.Workbook()\ns = b.add_sheet('Data')\n"
                                 "for r in range(65000):\n    for c in range(12):\n"
                                 "        s.write(r, c, r * 12 + c if c % 3 else 'text %d' % (r * 12 + c))\n"
                                 "b.save('" << kBook << "')\n";
        if (std::system(("/usr/bin/python3 " + script).c_str()) != 0) std::abort();
    }
    made = true;
}

void ImportOurs(benchmark::State& state) {
    Setup();
    for (auto _ : state) {
        QXExcelProfile profile;
        // The sheet has no heading row. Row 0 already holds values, and the count below expects
        // all 65,000 rows.
        profile.SetFirstRowIsData(true);
        QXImportExcel translator(&profile);
        UniversalPath path = Path();
        if (!translator.OpenTranslator(path) || !translator.RestartFile(true)) std::abort();
        translator.RestartData();
        DBData value;
        long fields = 0;
        while (translator.GetNextRecord())
            while (translator.GetNextField(&value)) ++fields;
        if (fields != kRows * kColumns) std::abort();
        benchmark::DoNotOptimize(fields);
    }
}

void ReadFreeXL(benchmark::State& state) {
    Setup();
    for (auto _ : state) {
        // Opening and closing stay inside the timed loop, as they do for the translator, so the
        // cost of loading the workbook is counted on both sides.
        const void* handle = nullptr;
        if (freexl_open(kBook.c_str(), &handle) != FREEXL_OK || freexl_select_active_worksheet(handle, 0) != FREEXL_OK)
            std::abort();
        unsigned int rows;
        unsigned short columns;
        freexl_worksheet_dimensions(handle, &rows, &columns);
        long cells = 0;
        FreeXL_CellValue value;
        // The limits come from the sheet itself, and empty cells are left out of the count, so a
        // missing value shows up as a total below 780,000.
        for (unsigned int r = 0; r < rows; ++r)
            for (unsigned short c = 0; c < columns; ++c)
                if (freexl_get_cell_value(handle, r, c, &value) == FREEXL_OK && value.type != FREEXL_CELL_NULL) ++cells;
        freexl_close(handle);
        if (cells != kRows * kColumns) std::abort();
        benchmark::DoNotOptimize(cells);
    }
}

void ReadXlrd(benchmark::State& state) {
    Setup();
    const std::string script = kFolder + "/read.py";
    // The clock starts after the imports and before open_workbook, so loading the file is measured
    // but loading xlrd is not. The script prints the seconds, then the count.
    std::ofstream(script) << "import time, xlrd\nt = time.perf_counter()\nb = xlrd.open_workbook('" << kBook
                          << "')\ns = b.sheet_by_index(0)\nn = 0\n"
                             "for r in range(s.nrows):\n    for v in s.row_values(r):\n        n += 1\n"
                             "print(time.perf_counter() - t, n)\n";
    for (auto _ : state) {
        FILE* pipe = popen(("/usr/bin/python3 " + script).c_str(), "r");
        double seconds = 0;
        long cells = 0;
        // The tests run left to right: pclose is reached once both numbers have been read, and it
        // also waits for Python and returns its exit status.
        if (!pipe || std::fscanf(pipe, "%lf %ld", &seconds, &cells) != 2 || pclose(pipe) != 0 || cells != kRows * kColumns)
            std::abort();
        state.SetIterationTime(seconds);
    }
}

}  // namespace

BENCHMARK(ImportOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadFreeXL)->Unit(benchmark::kMillisecond);
BENCHMARK(ReadXlrd)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
