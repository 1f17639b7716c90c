#pragma once
// Plain decimal text in and out of FixPt for the tests (the locale-aware text forms live
// elsewhere): "-12.5" in, and every stored digit out, guard digits included.

#include <string>
#include <vector>

#include "Support/Numbers/FixPt.h"

namespace Quarn::FixPtTest {

inline FixPt Num(const std::string& text, int precision = 16) {
    FixPt n(precision);
    if (text == "nan") {
        n.SetNaN();
        return n;
    }
    std::vector<uint8_t> whole, fract;
    bool negative = false, inFraction = false;
    for (char c : text) {
        if (c == '-') negative = true;
        else if (c == '.') inFraction = true;
        else if (c >= '0' && c <= '9') (inFraction ? fract : whole).push_back(static_cast<uint8_t>(c - '0'));
    }
    n.Set(negative, whole, fract);
    return n;
}

// All digits the number holds up to its total precision, trailing fraction zeros dropped.
inline std::string Str(const FixPt& n) {
    if (n.IsNaN()) return "nan";
    std::string s = n.IsNegative() ? "-" : "";
    std::string whole;
    for (int i = n.GetWholeUsed() - 1; i >= 0; --i) {
        std::string word = std::to_string(n.GetDigit(i));
        if (!whole.empty()) word.insert(0, 9 - word.size(), '0');
        whole += word;
    }
    size_t first = whole.find_first_not_of('0');
    s += first == std::string::npos ? "0" : whole.substr(first);
    std::string fract;
    for (int k = 1; k <= n.GetFractUsed(); ++k) {
        std::string word = std::to_string(n.GetDigit(-k));
        fract += std::string(9 - word.size(), '0') + word;
    }
    while (!fract.empty() && fract.back() == '0') fract.pop_back();
    if (!fract.empty()) s += "." + fract;
    return s;
}

}  // namespace Quarn::FixPtTest
