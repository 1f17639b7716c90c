/*
 * Keeps sheets alive and finds them by name or position. Positions index the list of names, and
 * the sheet is then looked up by name, so a repeated name gives the same sheet at each of its
 * positions.
 */
#include "OOXML/xl/reader/SheetRegistry.h"

namespace ooxml::xl::reader {

void SheetRegistry::addSheet(const std::string& name, Sheet* sheet) {
    // Owned from the start, so a throw while the name is stored still frees the sheet.
    std::unique_ptr<Sheet> kept(sheet);
    names.push_back(name);
    sheets[name] = sheet;
    if (kept) owned.push_back(std::move(kept));
}

unsigned long SheetRegistry::indexForSheetNamed(const std::string& name) const {
    for (unsigned long i = 0; i < names.size(); ++i)
        if (names[i] == name) return i;
    return static_cast<unsigned long>(names.size());
}

Sheet* SheetRegistry::sheetAtIndex(unsigned long index) const {
    if (index >= names.size()) return nullptr;
    const auto found = sheets.find(names[index]);
    return found == sheets.end() ? nullptr : found->second;
}

}  // namespace ooxml::xl::reader
