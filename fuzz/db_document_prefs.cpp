// The document preferences record read from any stored bytes under KStatus + KDefaults.
// A read either takes every field from the bytes, with each key a sound key of at most 5
// bytes, or answers false with every field at its default; a record read whole and
// written back reads back the same.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DocumentPrefs.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

bool Same(const DocumentPrefs& a, const DocumentPrefs& b) {
    return a.mFlags == b.mFlags && (a.mSmallValue & 0xFF) == (b.mSmallValue & 0xFF) && a.mSwitch == b.mSwitch &&
           a.mOpenScript == b.mOpenScript && a.mCloseScript == b.mCloseScript && a.mOpenLayout == b.mOpenLayout &&
           a.mFirstCount == b.mFirstCount && a.mSecondCount == b.mSecondCount;
}

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<HBFile> file = StorageFuzz::FreshFile("prefs.qx7");
    HBPosition root;
    Check(root.SetAnchorToRoot(file.get()));
    HBKey<8> path{std::in_place, 0};
    path.Concat(KStatus, KDefaults);
    root.Delete(path);
    if (size > 0) Check(root.Put(path, data, static_cast<uint32_t>(size)));

    DocumentPrefs prefs;
    prefs.mFlags = 0xDEADBEEF;  // a read leaves nothing of what was there
    const bool read = prefs.Read(root, path);
    if (!read) {
        Check(Same(prefs, DocumentPrefs()));
        return 0;
    }
    Check(size >= 13);
    for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&prefs.mOpenScript),
                                     static_cast<const HBAbstractKey*>(&prefs.mCloseScript),
                                     static_cast<const HBAbstractKey*>(&prefs.mOpenLayout)})
        Check(key->Length() <= 5 && (key->IsEmpty() || key->IsValid()));
    prefs.Write(root, path);
    DocumentPrefs again;
    Check(again.Read(root, path));
    Check(Same(prefs, again));
    return 0;
}
