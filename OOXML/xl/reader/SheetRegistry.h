#pragma once
// A workbook's sheets by name, in the order they were registered.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OOXML/xl/reader/Sheet.h"

namespace ooxml::xl::reader {

class SheetRegistry {
public:
    // Takes the sheet. A name registered again keeps both sheets alive (the later one is
    // the one found by name) and is listed twice.
    void addSheet(const std::string& name, Sheet* sheet);
    // The first position of the name, or the number of names when it was never added.
    unsigned long indexForSheetNamed(const std::string& name) const;
    // Null past the last name.
    Sheet* sheetAtIndex(unsigned long index) const;
    // Every registered name, in registration order.
    const std::vector<std::string>& sheetNames() const { return names; }

private:
    std::map<std::string, Sheet*> sheets;
    std::vector<std::string> names;
    std::vector<std::unique_ptr<Sheet>> owned;
};

}  // namespace ooxml::xl::reader
