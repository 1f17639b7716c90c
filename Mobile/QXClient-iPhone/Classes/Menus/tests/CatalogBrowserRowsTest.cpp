// The rows of the catalog browser's pages: the Part's cases as a table, then random
// catalogs (nested and unbalanced folders, hidden members and folders, separators)
// against a model that reads the catalog as a tree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Mobile/QXClient-iPhone/Classes/Menus/CatalogBrowserRows.h"

namespace Quarn {
namespace {

// A catalog written as words: "name" a member, "-" a separator, "[name" a folder, "]" the
// end of a folder; a "~" before a word hides it in menus.
std::vector<CatalogMemberEntry> Catalog(const std::vector<std::string>& words) {
    std::vector<CatalogMemberEntry> entries;
    for (std::string word : words) {
        uint32_t state = 0;
        if (word[0] == '~') {
            state |= kHiddenInMenus;
            word.erase(0, 1);
        }
        if (word == "]") {
            state |= kFolderEnds;
        } else if (word[0] == '[') {
            state |= kFolderStarts;
            word.erase(0, 1);
        }
        entries.push_back({word, state});
    }
    return entries;
}

// The page as text: sections split by " | ", folders in brackets, the marked row starred.
std::string Show(const std::vector<CatalogMemberEntry>& entries, const CatalogBrowserPage& page) {
    std::string out;
    for (size_t s = 0; s < page.sections.size(); ++s) {
        if (s) out += " | ";
        for (size_t r = 0; r < page.sections[s].size(); ++r) {
            if (r) out += " ";
            const CatalogBrowserRow& row = page.sections[s][r];
            if (int(s) == page.selectedSection && int(r) == page.selectedRow) out += "*";
            out += row.isFolder ? "[" + entries[row.member].name + "]" : entries[row.member].name;
        }
    }
    return out;
}

TEST(CatalogBrowserRows, TheFilesFoldersSeparatorsAndHiddenMembersShapeThePage) {
    struct Case {
        const char* what;
        std::vector<std::string> catalog;
        size_t first;
        size_t selected;
        std::string page;
    };
    const size_t none = size_t(-1);
    const Case cases[] = {
        {"an empty catalog", {}, 0, none, ""},
        {"plain members", {"a", "b", "c"}, 0, 1, "a *b c"},
        {"a separator first and two in a row", {"-", "a", "-", "-", "b"}, 0, none, "a | b"},
        {"a separator last", {"a", "-"}, 0, none, "a"},
        {"only separators", {"-", "-"}, 0, none, ""},
        {"a folder is one row", {"a", "[f", "x", "y", "]", "b"}, 0, none, "a [f] b"},
        {"the folder's page", {"a", "[f", "x", "-", "y", "]", "b"}, 2, none, "x | y"},
        {"a folder's page stops at its end", {"[f", "x", "]", "after"}, 1, 3, "x"},
        {"a nested folder's page", {"[f", "[g", "x", "]", "y", "]"}, 2, none, "x"},
        {"hidden members vanish", {"a", "~b", "c"}, 0, none, "a c"},
        {"a hidden separator splits nothing", {"a", "~-", "b"}, 0, none, "a b"},
        {"a hidden folder lists its members in its place", {"a", "~[h", "x", "y", "]", "b"}, 0, none, "a x y b"},
        {"a hidden folder's visible folder is a row", {"~[h", "[inner", "z", "]", "x", "]"}, 0, none, "[inner] x"},
        {"a hidden folder's separators split", {"a", "~[h", "-", "x", "]"}, 0, none, "a | x"},
        {"a hidden folder inside a shown one stays on its page", {"[f", "~[h", "x", "]", "]", "b"}, 0, none, "[f] b"},
        {"a hidden folder inside a shown one, on that page", {"[f", "~[h", "x", "]", "y", "]"}, 1, none, "x y"},
        {"a hidden marked member is not marked", {"a", "~b", "c"}, 0, 1, "a c"},
        {"the mark inside a hidden folder", {"~[h", "x", "]", "y"}, 0, 1, "*x y"},
        {"the mark on a folder row", {"[f", "x", "]"}, 0, 0, "*[f]"},
        {"the mark in a shown folder is not on the top page", {"[f", "x", "]"}, 0, 1, "[f]"},
        {"a stray end marker ends the top page", {"a", "]", "b"}, 0, none, "a"},
        {"a folder without an end runs to the catalog's end", {"a", "[f", "x", "y"}, 0, none, "a [f]"},
        {"its page lists the rest", {"a", "[f", "x", "y"}, 2, none, "x y"},
        {"the mark counts rows within its section", {"a", "-", "b", "c"}, 0, 3, "a | b *c"},
    };
    for (const Case& c : cases) {
        const std::vector<CatalogMemberEntry> entries = Catalog(c.catalog);
        EXPECT_EQ(Show(entries, CatalogBrowserRows(entries, c.first, c.selected)), c.page) << c.what;
    }
}

// The model: the catalog read as a tree. A level lists its members in order; a shown
// folder is one row, a hidden folder's own level is spliced in, hidden members and
// the members after an end marker (of this level) are not part of it.
struct ModelItem {
    bool isBreak = false;
    size_t member = 0;
    bool isFolder = false;
};

std::vector<ModelItem> ModelLevel(const std::vector<CatalogMemberEntry>& entries, size_t& i) {
    std::vector<ModelItem> items;
    while (i < entries.size()) {
        const CatalogMemberEntry& e = entries[i];
        const size_t at = i++;
        if (e.folderState & kFolderEnds) return items;
        const bool hidden = (e.folderState & kHiddenInMenus) != 0;
        if (e.folderState & kFolderStarts) {
            std::vector<ModelItem> inside = ModelLevel(entries, i);
            if (hidden) items.insert(items.end(), inside.begin(), inside.end());
            else items.push_back({false, at, true});
        } else if (!hidden) {
            items.push_back(e.name == "-" ? ModelItem{true, 0, false} : ModelItem{false, at, false});
        }
    }
    return items;
}

CatalogBrowserPage ModelPage(const std::vector<CatalogMemberEntry>& entries, size_t first, size_t selected) {
    size_t i = first;
    const std::vector<ModelItem> items = ModelLevel(entries, i);
    CatalogBrowserPage page;
    bool open = false;
    for (const ModelItem& item : items) {
        if (item.isBreak) {
            open = false;
            continue;
        }
        if (!open) page.sections.emplace_back();
        open = true;
        if (item.member == selected && page.selectedSection < 0) {
            page.selectedSection = int(page.sections.size()) - 1;
            page.selectedRow = int(page.sections.back().size());
        }
        page.sections.back().push_back({item.member, item.isFolder});
    }
    return page;
}

TEST(CatalogBrowserRows, RandomCatalogsListAsTheirTreeOnEveryPage) {
    const char* given = std::getenv("QX_SEED");
    const unsigned seed = given ? unsigned(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::cout << "seed " << seed << " (QX_SEED)" << std::endl;
    std::mt19937 random(seed);
    for (int round = 0; round < 3000; ++round) {
        std::vector<CatalogMemberEntry> entries;
        const int count = int(random() % 40);
        int open = 0;
        for (int k = 0; k < count; ++k) {
            CatalogMemberEntry e;
            e.name = "m" + std::to_string(k);
            switch (random() % 8) {
            case 0: case 1: e.folderState = kFolderStarts; ++open; break;
            case 2: case 3:
                // Mostly balanced; now and then a stray end marker.
                if (open > 0 || random() % 6 == 0) {
                    e.folderState = kFolderEnds;
                    e.name = "]";
                    --open;
                }
                break;
            case 4: e.name = "-"; break;
            default: break;
            }
            if (random() % 4 == 0) e.folderState |= kHiddenInMenus;
            // Now and then a member marked both ways, read as an end.
            if (random() % 40 == 0) e.folderState |= kFolderStarts | kFolderEnds;
            entries.push_back(e);
        }
        const size_t selected = entries.empty() ? 0 : random() % (entries.size() + 1);
        // The top page, then the page of every folder.
        std::vector<size_t> starts{0};
        for (size_t k = 0; k < entries.size(); ++k)
            if ((entries[k].folderState & (kFolderStarts | kFolderEnds)) == kFolderStarts) starts.push_back(k + 1);
        for (size_t first : starts) {
            const CatalogBrowserPage got = CatalogBrowserRows(entries, first, first == 0 ? selected : size_t(-1));
            const CatalogBrowserPage want = ModelPage(entries, first, first == 0 ? selected : size_t(-1));
            ASSERT_EQ(Show(entries, got), Show(entries, want)) << "round " << round << " page from " << first;
            ASSERT_EQ(got.selectedSection, want.selectedSection);
            ASSERT_EQ(got.selectedRow, want.selectedRow);
            for (const auto& section : got.sections) ASSERT_FALSE(section.empty());
        }
    }
}

}  // namespace
}  // namespace Quarn
