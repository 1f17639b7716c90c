// The input as a catalog, a byte a member: bit 0 starts a folder, bit 1 ends one, bit 2
// hides it in menus, bit 3 makes it a separator. Every page (the top one and each
// folder's) lists each member at most once, in order, none hidden, no separator, no end
// marker, no empty section, and a marked member only where it is listed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Menus/CatalogBrowserRows.h"

using namespace Quarn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::vector<CatalogMemberEntry> entries;
    for (size_t i = 0; i < size; ++i) {
        CatalogMemberEntry e;
        e.folderState = (data[i] & 0x1 ? int(kFolderStarts) : 0) | (data[i] & 0x2 ? int(kFolderEnds) : 0) |
                        (data[i] & 0x4 ? int(kHiddenInMenus) : 0);
        e.name = data[i] & 0x8 ? "-" : "m";
        entries.push_back(e);
    }
    const size_t selected = size ? data[0] % (size + 1) : 0;
    for (size_t first = 0; first <= entries.size(); ++first) {
        if (first > 0 && (entries[first - 1].folderState & (kFolderStarts | kFolderEnds)) != kFolderStarts) continue;
        const CatalogBrowserPage page = CatalogBrowserRows(entries, first, selected);
        size_t last = first;
        bool any = false;
        bool marked = false;
        for (size_t s = 0; s < page.sections.size(); ++s) {
            if (page.sections[s].empty()) std::abort();
            for (size_t r = 0; r < page.sections[s].size(); ++r) {
                const CatalogBrowserRow& row = page.sections[s][r];
                if (row.member < first || row.member >= entries.size() || (any && row.member <= last)) std::abort();
                const CatalogMemberEntry& e = entries[row.member];
                if (e.folderState & (kFolderEnds | kHiddenInMenus)) std::abort();
                if (!row.isFolder && e.name == "-") std::abort();
                if (row.isFolder != ((e.folderState & kFolderStarts) != 0)) std::abort();
                if (row.member == selected) {
                    if (page.selectedSection != int(s) || page.selectedRow != int(r)) std::abort();
                    marked = true;
                }
                last = row.member;
                any = true;
            }
        }
        if (!marked && page.selectedSection != -1) std::abort();
    }
    return 0;
}
