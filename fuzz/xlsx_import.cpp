// The input taken as a zipped-XML workbook package and imported through the translator
// contract: opened without interaction, restarted, every record and field read. Whatever
// the bytes, the import ends with a value or an error code, and the lock is free after.
#include <cstdint>

#include "QXImportExport/ImportExcel2007/QXImportExcel2007.h"
#include "QXScript/Profiles/QXExcelProfile.h"
#include "fuzz/ImportFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UniversalPath path = ImportFuzz::Write("book.xlsx", data, size);
    for (bool firstRowIsData : {true, false}) {
        QXExcel2007Profile profile;
        profile.SetFirstRowIsData(firstRowIsData);
        QXImportExcel2007 translator(&profile);
        translator.mSetup = true;
        if (!translator.OpenTranslator(path)) {
            const int error = int(translator.mLastError);
            ImportFuzz::Check(error == 1 || error == 2 || error == 700 || error == 715 || error == 2009 ||
                              error == 2023 || error == 2048);
            continue;
        }
        if (!translator.RestartFile(true)) continue;
        ImportFuzz::Check(translator.mColumnTypes.size() <= size_t(translator.mColumnCount) + 1);
        DBData value;
        while (translator.GetNextRecord()) {
            long fields = 0;
            while (translator.GetNextField(&value)) {
                (void)value.IsEmpty();
                ImportFuzz::Check(++fields <= translator.mColumnCount);
            }
        }
        translator.CloseTranslator();
    }
    return 0;
}
