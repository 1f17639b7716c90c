#include "Mobile/QXClient-iPhone/Classes/Menus/CatalogBrowserRows.h"

namespace Quarn {

CatalogBrowserPage CatalogBrowserRows(const std::vector<CatalogMemberEntry>& entries, size_t first, size_t selected) {
    CatalogBrowserPage page;
    // depth: folders entered below the page's start; visibleDepth: the deepest level whose
    // members are listed here (raised through hidden folders).
    int depth = 0;
    int visibleDepth = 0;
    bool inSection = false;
    for (size_t i = first; i < entries.size(); ++i) {
        const CatalogMemberEntry& entry = entries[i];
        const uint32_t state = entry.folderState;
        if (state & kFolderEnds) {
            if (--depth < 0) break;  // the end of the folder this page shows
            if (visibleDepth > depth) visibleDepth = depth;
            continue;
        }
        const bool folder = (state & kFolderStarts) != 0;
        if (depth <= visibleDepth && !(state & kHiddenInMenus)) {
            if (!folder && entry.name == "-") {
                inSection = false;  // the next listed member starts a new section
            } else {
                if (!inSection) {
                    page.sections.emplace_back();
                    inSection = true;
                }
                std::vector<CatalogBrowserRow>& section = page.sections.back();
                if (i == selected && page.selectedSection < 0) {
                    page.selectedSection = int(page.sections.size()) - 1;
                    page.selectedRow = int(section.size());
                }
                section.push_back({i, folder});
            }
        }
        if (folder) {
            ++depth;
            if (depth == visibleDepth + 1 && (state & kHiddenInMenus)) visibleDepth = depth;
        }
    }
    return page;
}

}  // namespace Quarn
