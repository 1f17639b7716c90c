// The input read as a text import file: its first byte picks the translator (tab, comma,
// merge) and the character set, the rest is the file. Reading never faults, never hangs,
// and delivers no more records than the file has bytes.
#include <cstdint>

#include "QXImportExport/Text/QXImportText.h"
#include "QXScript/Profiles/QXTranslationProfile.h"
#include "fuzz/ImportFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choice = data[0];
    UniversalPath path = ImportFuzz::Write("import.txt", data + 1, size - 1);
    QXTranslationProfile profile(QXTranslationData::FTCommaSep, (choice & 0x80) != 0);
    std::unique_ptr<QXImportText> translator;
    switch (choice & 3) {
        case 0: translator = std::make_unique<QXImportTAB>(&profile); break;
        case 1: translator = std::make_unique<QXImportCOMMA>(&profile); break;
        default: translator = std::make_unique<QXImportMERGE>(&profile); break;
    }
    ImportFuzz::ReadAll(*translator, path, (choice >> 2) & 15, size - 1);
    return 0;
}
