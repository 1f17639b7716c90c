#include "OOXML/parser/CellTyping.h"

#include "OOXML/parser/LexicalCast.h"

namespace ooxml::parser {

namespace {

bool Has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }
bool Has(const std::string& text, char what) { return text.find(what) != std::string::npos; }

// Spaces, tabs and line feeds; a carriage return stays.
std::string trim(const std::string& text) {
    static const char kSpace[] = " \t\n";
    const std::string::size_type last = text.find_last_not_of(kSpace);
    if (last == std::string::npos) return std::string();
    const std::string::size_type first = text.find_first_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

}  // namespace

bool isValidNumber(const std::string& text) {
    const std::string trimmed = trim(text);
    const float value = tools::lexical_cast<float>(trimmed);
    return tools::lexical_cast<std::string>(value) == trimmed;
}

int FigureOutType(const std::string& format, const std::string& value) {
    if (Has(format, "Yes") || Has(format, "yes")) return kCellBoolean;
    if (Has(format, '#')) return kCellNumber;
    if (Has(format, 'R') && Has(format, 'e')) return kCellNumber;  // a colour section such as [Red]
    if (Has(format, 'g')) return kCellDate;
    if (Has(format, "[h]:mm:ss")) return kCellTimestamp;
    if (Has(format, 'h') || Has(format, 's'))
        return Has(format, 'y') || Has(format, 'd') ? kCellTimestamp : kCellTime;
    if (Has(format, 'y') || Has(format, 'd') || Has(format, "mmmmm")) return kCellDate;
    if (Has(format, "[mm]")) return kCellTime;
    return isValidNumber(value) ? kCellNumber : kCellText;
}

}  // namespace ooxml::parser
