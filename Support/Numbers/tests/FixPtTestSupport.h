#pragma once
// Plain decimal text in and out of FixPt for the tests (the locale-aware text forms live
// elsewhere): "-12.5" in, and every stored digit out, guard digits included; and the
// lines Python's decimal module prints, the reference the number tests check against.

#include <gtest/gtest.h>

#include <cstdio>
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

// The lines /usr/bin/python3 prints for a script, written as name in the test's scratch
// folder.
inline std::vector<std::string> PythonLines(const std::string& script, const std::string& name) {
    std::vector<std::string> lines;
    const std::string path = testing::TempDir() + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(script.c_str(), f);
        std::fclose(f);
    }
    FILE* pipe = popen(("/usr/bin/python3 " + path).c_str(), "r");
    if (!pipe) return lines;
    std::string line;
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c != '\n') {
            line.push_back(char(c));
        } else {
            lines.push_back(line);
            line.clear();
        }
    }
    pclose(pipe);
    return lines;
}

}  // namespace Quarn::FixPtTest
