// The input taken as a plain record stream (a file that is no compound document) and read
// as workbook globals, step by step as the translator does. Whatever the bytes, every scan
// ends, and the tables stay within what the stream could hold.
#include <cstdint>

#include "QXImportExport/ImportExcel/ExcelFileParser.h"
#include "fuzz/ImportFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UniversalPath path = ImportFuzz::Write("globals.bin", data, size);
    ExcelFileParser parser;
    if (parser.OpenExcelFile(path) != 0) return 0;
    if (parser.LoadFileInfo() != 0) return 0;
    parser.GetCountryIndex();
    const Error sheets = parser.LoadWorksheetNames();
    ImportFuzz::Check(sheets == 0 || sheets == 715);
    // Every listed sheet and every name came from a record of at least 4 bytes.
    ImportFuzz::Check(parser.mSheets.size() * 4 <= size);
    const uint16_t names = parser.GetNamedRangeInfo();
    ImportFuzz::Check(names == parser.mNameRecords.size() && size_t(names) * 4 <= size);
    ImportFuzz::Check(parser.mFileInfo.mRangeNameCount <= names);
    ImportFuzz::Check((parser.mFormats.size() + parser.mXFs.size()) * 4 <= size);
    return 0;
}
