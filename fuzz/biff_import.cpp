// The input taken as a scripted profile followed by a plain record stream, imported as the
// manager does: open, restart, every record and every field. The first byte sets whether
// the first row holds data and whether the translator may choose; the next two the stored
// sheet index, the next one the length of the stored name that follows. Whatever the
// bytes, every step ends, and no record count exceeds what the format holds.
#include <cstdint>

#include "QXImportExport/ImportExcel/QXImportExcel.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "fuzz/ImportFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const uint8_t flags = data[0];
    const uint16_t index = uint16_t(data[1] | data[2] << 8);
    const size_t nameLength = std::min<size_t>(data[3], size - 4);
    QXExcelProfile profile;
    profile.SetFirstRowIsData(flags & 1);
    profile.SetWorksheetIndex(index);
    unistring name;
    for (size_t i = 0; i < nameLength; ++i) name.push_back(data[4 + i]);
    profile.SetWorksheetName(name);
    const size_t skip = 4 + nameLength;
    UniversalPath path = ImportFuzz::Write("book.bin", data + skip, size - skip);
    QXImportExcel translator(&profile);
    translator.mSetup = flags & 2;
    translator.mOptionsRequested = flags & 4;
    if (!translator.OpenTranslator(path) || !translator.RestartFile(true)) return 0;
    ImportFuzz::Check(translator.mRecordCount <= 65536 && translator.mColumnCount <= 256);
    ImportFuzz::Check(translator.mColumnTypes.size() == size_t(translator.mColumnCount));
    DBData value;
    for (int pass = 0; pass < 2; ++pass) {
        translator.RestartData();
        while (translator.GetNextRecord()) {
            int32_t fields = 0;
            while (translator.GetNextField(&value)) ImportFuzz::Check(++fields <= translator.mColumnCount);
        }
    }
    unistring source;
    translator.GetDataSourceName(source);
    translator.CloseTranslator();
    return 0;
}
