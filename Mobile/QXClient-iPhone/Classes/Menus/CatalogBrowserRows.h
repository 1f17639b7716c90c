#pragma once
// The rows of a catalog browser page: the catalog's members in its own order, folders as
// rows whose contents are on a page of their own, hidden members and folders left out (a
// hidden folder's members listed in its place), separators splitting the list into
// sections. Worked out from a copy of the catalog taken in one engine call.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Quarn {

// A member's folder state bits.
enum : uint32_t { kFolderStarts = 0x1, kFolderEnds = 0x2, kHiddenInMenus = 0x2000 };

struct CatalogMemberEntry {
    std::string name;
    uint32_t folderState = 0;
};

struct CatalogBrowserRow {
    size_t member = 0;  // the index in the list of entries
    bool isFolder = false;
};

struct CatalogBrowserPage {
    std::vector<std::vector<CatalogBrowserRow>> sections;
    // Where the marked member is listed; -1 when nothing is.
    int selectedSection = -1;
    int selectedRow = -1;
};

// The page listing the entries from first on: a folder's page starts just after the folder
// and ends at its end marker, the top page starts at 0 and ends with the catalog. The
// entry at selected (none when out of range) is marked where listed.
CatalogBrowserPage CatalogBrowserRows(const std::vector<CatalogMemberEntry>& entries, size_t first,
                                      size_t selected = size_t(-1));

}  // namespace Quarn
