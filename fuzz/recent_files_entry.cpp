// A stored recent-files entry of any bytes (the defaults may come from an older version or
// be damaged): its row text, the path it opens and the container repair must neither crash
// nor leave a hosted entry pointing anywhere but the host element the entry names.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Mobile/QXClient-iPhone/Classes/App/Utils.h"
#include "Mobile/QXClient-iPhone/Classes/Browser/RecentFilesList.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string entry(reinterpret_cast<const char*>(data), size);
    (void)RecentFilesList::EntryText(entry);
    UniversalPath parsed;
    parsed.SetUserEntryFormat(GetUnistringValue(entry));
    const UniversalPath opened = RecentFilesList::PathForEntry(entry);
    if (parsed.mType == UniversalPath::kType_QXNet) {
        // The host-name element is dropped: only the address is left, and the name kept.
        if (opened.CountPathElements() > 2) std::abort();
        if (!(opened.GetPathElement(1) == parsed.GetPathElement(1))) std::abort();
        if (!(opened.mName == parsed.mName)) std::abort();
    }
    UniversalPath repaired = parsed;
    RecentFilesList::FixOldFilePath(repaired, opened);
    if (repaired.CountPathElements() != parsed.CountPathElements()) std::abort();
    return 0;
}
