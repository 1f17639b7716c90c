/*
 * Turns the source table into rows in one pass: each line is cut at its first three tabs, the
 * three numbers are parsed, the text has its escapes and placeholders resolved and is then
 * composed into UTF-16, and the key is checked against those already seen. The helpers only report
 * failure, and ParseTable adds the line number. The first fault ends the reading, and rows
 * appended before it stay in the caller's vector, so the result counts only when true is returned.
 */
#include "tools/qxstrs/QXStrsTable.h"

#include <charconv>
#include <limits>
#include <map>
#include <tuple>

#include "DBEngine/Sessions/DBResource.h"
#include "Platform/Text/Normalizer.h"

namespace Quarn::QXStrs {

namespace {

constexpr long kMaxPlaceholder = 32767;  // parameter numbers are 16-bit

template <class Number>
bool ParseNumber(std::string_view field, Number& out) {
    // Leading zeros are refused, so a number has one spelling: "0" passes, "007" does not. Twenty
    // digits are enough for the largest 64-bit value, 18446744073709551615.
    if (field.empty() || field.size() > 20 || (field.size() > 1 && field[0] == '0')) return false;
    const auto [end, status] = std::from_chars(field.data(), field.data() + field.size(), out);
    // A value too large for Number sets the status, and the end test refuses trailing characters:
    // "12x" would otherwise read as 12.
    return status == std::errc() && end == field.data() + field.size();
}

// The text field with its escapes and placeholders resolved, still UTF-8; the reason of a
// refusal in problem.
bool ResolveText(std::string_view field, std::string& out, std::string& problem) {
    for (size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // The mark introduces a placeholder in the output, so one standing raw in the text could
        // not be told from a real one.
        if (c == '\0' || c == char(DBResource::kPlaceholderMark)) {
            problem = "a control character the file reserves";
            return false;
        }
        if (c == '\\') {
            // A backslash at the very end yields '\0' here and so falls to the unknown escape.
            const char next = i + 1 < field.size() ? field[i + 1] : '\0';
            switch (next) {
                case '\\': out += '\\'; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                case '{': out += '{'; break;
                default: problem = "an unknown escape"; return false;
            }
            ++i;
        } else if (c == '{') {
            const size_t close = field.find('}', i);
            long number = 0;
            // The test for npos comes first, since the length of the substring is computed from
            // close. "{}" fails as an empty number, "{32768}" by the limit.
            if (close == std::string_view::npos || !ParseNumber(field.substr(i + 1, close - i - 1), number) ||
                number > kMaxPlaceholder) {
                problem = "a \"{\" that opens no placeholder {0} to {32767} (write \\{ for the character)";
                return false;
            }
            out += char(DBResource::kPlaceholderMark);
            out.append(field.substr(i + 1, close - i - 1));
            // Leaves i on the "}", which the loop's own increment then steps over.
            i = close;
        } else {
            out += c;
        }
    }
    return true;
}

}  // namespace

bool ParseTable(std::string_view source, std::vector<Row>& rows, std::string& error) {
    // Maps each key to the line it first appeared on, for the duplicate message.
    std::map<std::tuple<unsigned long, unsigned long long, unsigned long>, size_t> seen;
    size_t lineNumber = 0;
    size_t start = 0;
    while (start < source.size()) {
        size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        std::string_view line = source.substr(start, end - start);
        start = end + 1;
        // Counted before blank and comment lines are skipped, so that messages give the line an
        // editor shows.
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;

        auto fail = [&](const std::string& why) {
            error = "line " + std::to_string(lineNumber) + ": " + why;
            return false;
        };
        std::string_view fields[4];
        size_t at = 0;
        for (int f = 0; f < 3; ++f) {
            const size_t tab = line.find('\t', at);
            if (tab == std::string_view::npos) return fail("fewer than four tab-separated fields");
            fields[f] = line.substr(at, tab - at);
            at = tab + 1;
        }
        fields[3] = line.substr(at);
        if (fields[3].find('\t') != std::string_view::npos) return fail("a tab in the text (write \\t)");

        Row row;
        row.line = lineNumber;
        if (!ParseNumber(fields[0], row.group)) return fail("the group is no decimal number");
        if (!ParseNumber(fields[1], row.id) || row.id == std::numeric_limits<unsigned long long>::max())
            return fail("the id is no decimal number below 2^64 - 1");
        if (!ParseNumber(fields[2], row.sub)) return fail("the sub-item is no decimal number");
        std::string utf8;
        std::string problem;
        if (!ResolveText(fields[3], utf8, problem)) return fail("the text holds " + problem);
        std::u16string units;
        if (!Platform::ComposedUTF16FromUTF8(utf8, units)) return fail("the text is not UTF-8");
        row.text.assign(reinterpret_cast<const unsigned short*>(units.data()), units.size());
        const auto [place, fresh] = seen.try_emplace({row.group, row.id, row.sub}, lineNumber);
        if (!fresh)
            return fail("duplicate row (" + std::string(fields[0]) + ", " + std::string(fields[1]) + ", " +
                        std::string(fields[2]) + "), first on line " + std::to_string(place->second));
        rows.push_back(std::move(row));
    }
    return true;
}

}  // namespace Quarn::QXStrs
