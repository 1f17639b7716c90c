#pragma once
// The shell's texts: looked up by key in the resource bundle's "en.lproj/text.strings"
// table; a key the table lacks gives the key itself.

#include <map>
#include <string>
#include <string_view>

namespace Quarn::Platform::UI {

std::string LocalizedString(const std::string& key);

// The entries of a strings table: lines "key" = "value"; between C comments, with the
// backslash escapes of quote, backslash, n, r and t. A line it cannot read is skipped.
std::map<std::string, std::string> ParseStringsTable(std::string_view text);

}  // namespace Quarn::Platform::UI
