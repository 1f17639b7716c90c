#pragma once
// Three-way comparisons shared by the chart definitions, whose orders the renderer's caches
// key on: -1, 0 or 1 for texts, keys and plain values.

#include <algorithm>

#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace QXChart {

// Code unit by code unit (unsigned); a proper prefix first.
inline int CompareTexts(const Quarn::unistring& a, const Quarn::unistring& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned short x = a[i], y = b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

inline int CompareKeys(const Quarn::HBAbstractKey& a, const Quarn::HBAbstractKey& b) {
    if (a < b) return -1;
    return b < a ? 1 : 0;
}

template <class T>
int CompareValues(const T& a, const T& b) {
    if (a < b) return -1;
    return b < a ? 1 : 0;
}

}  // namespace QXChart
