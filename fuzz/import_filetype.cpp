// The input as a file whose import type is guessed, under a name without extension and
// under a ".txt" name: the guess never faults and is one of the types recognition gives.
#include <cstdint>

#include "QXImportExport/Translators/QXTranslationManager.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "fuzz/ImportFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* name : {"guess", "guess.txt"}) {
        UniversalPath path = ImportFuzz::Write(name, data, size);
        QuadChar type;
        QXTranslationManager::GuessFileType(path, type, false);
        using D = QXTranslationData;
        ImportFuzz::Check(type == D::FTAllAvailable || type == D::FTTabSep || type == D::FTCommaSep ||
                          type == D::FTMerge || type == D::FTBasic || type == D::FTSYLK || type == D::FTDIF ||
                          type == D::FTDBase || type == D::FTExcel2003 || type == D::FTCWorks ||
                          type == D::FTPelmixJ || type == D::FTQXDsr);
    }
    return 0;
}
