// The input read as a dBASE table and its memo file: the first two bytes give the table's
// length, the rest after it is the memo file. Reading never faults, never reads outside
// either file, and gives no more records than the table has bytes.
#include <cstdint>

#include "QXImportExport/DBase/QXImportDBase.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "fuzz/ImportFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    size_t tableSize = size_t(data[0]) | size_t(data[1]) << 8;
    data += 2;
    size -= 2;
    if (tableSize > size) tableSize = size;
    UniversalPath path = ImportFuzz::Write("table.dbf", data, tableSize);
    ImportFuzz::Write("table.dbt", data + tableSize, size - tableSize);
    QXTranslationProfile profile(QXTranslationData::FTDBase, false);
    QXImportDBase translator(&profile);
    ImportFuzz::ReadAll(translator, path, 2, tableSize);
    return 0;
}
