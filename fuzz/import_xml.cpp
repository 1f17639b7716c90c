// The input read as a result document through every pass of the XML import: counting,
// checking, field definitions and every value. Reading never faults and gives no more
// records than the document has bytes.
#include <cstdint>

#include "QXImportExport/XML/QXImportXML.h"
#include "QXScript/Profiles/QXXMLProfiles.h"
#include "fuzz/ImportFuzz.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UniversalPath path = ImportFuzz::Write("doc.xml", data, size);
    QXXMLImportProfile profile;
    profile.SetXMLIndex(kSourceFile);
    QXImportXML translator(&profile);
    ImportFuzz::ReadAll(translator, path, 2, size);
    translator.CloseTranslator();
    return 0;
}
