#pragma once
// The locale facets the standard library's streams need for 16-bit units: character
// classification and conversion (ctype), number punctuation (numpunct) and number
// output and input (num_put, num_get). The library provides them only for char and
// wchar_t.

#include <locale>

namespace Quarn {
namespace Unicode {

// base with the 16-bit facets added where it lacks them.
std::locale AddUnicharFacets(const std::locale& base);

}  // namespace Unicode
}  // namespace Quarn
