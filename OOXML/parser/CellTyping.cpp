#include "OOXML/parser/CellTyping.h"

#include <charconv>
#include <string_view>
#include <system_error>

#include "OOXML/parser/LexicalCast.h"

namespace ooxml::parser {

namespace {

bool Has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }
bool Has(const std::string& text, char what) { return text.find(what) != std::string::npos; }

// Spaces, tabs and line feeds; a carriage return stays.
std::string_view trim(const std::string& text) {
    static const char kSpace[] = " \t\n";
    const std::string::size_type last = text.find_last_not_of(kSpace);
    if (last == std::string::npos) return std::string_view();
    const std::string::size_type first = text.find_first_not_of(kSpace);
    return std::string_view(text).substr(first, last - first + 1);
}

// Whether the float the text reads as writes back as the text, through string streams:
// reading skips leading white space, stops at what cannot continue a number, and gives 0
// for no number or an overflow; writing takes six significant digits.
bool WritesBackByStreams(std::string_view trimmed) {
    const std::string text(trimmed);
    const float value = tools::lexical_cast<float>(text);
    return tools::lexical_cast<std::string>(value) == text;
}

}  // namespace

// Every cell of a typed column comes here, so the streams, each costing a locale set-up,
// are left to the rare texts the quick form cannot decide. A float written with six
// significant digits is made of digits, '.', '-' and 'e' and a sign after it, and reads
// back whole; a text that holds anything else, or does not read whole, never writes back
// the same. A text that reads whole as a float in range reads so by a stream too, and is
// written as a stream writes it. Out of range (an overflow, or a value below the smallest
// normal float, which a stream keeps) goes to the streams.
bool isValidNumber(const std::string& text) {
    const std::string_view trimmed = trim(text);
    if (trimmed.empty()) return false;  // reads as 0, written "0"
    for (const char c : trimmed)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e')) return false;
    float value = 0;
    const char* const end = trimmed.data() + trimmed.size();
    const auto read = std::from_chars(trimmed.data(), end, value, std::chars_format::general);
    if (read.ec == std::errc::result_out_of_range) return WritesBackByStreams(trimmed);
    if (read.ec != std::errc() || read.ptr != end) return false;
    char written[32];
    const auto write = std::to_chars(written, written + sizeof written, static_cast<double>(value),
                                     std::chars_format::general, 6);
    return write.ec == std::errc() && std::string_view(written, static_cast<size_t>(write.ptr - written)) == trimmed;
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
