#pragma once
// Keys as hexadecimal text for the key tests: "04 03 80 01 60".

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "HBAM/Keys/HBKey.h"

namespace Quarn::KeyTest {

inline std::string Hex(const HBAbstractKey& key) {
    std::string s;
    const unsigned char* b = key.Bytes();
    for (unsigned i = 0; i <= b[0]; ++i) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X", b[i]);
        if (i) s += ' ';
        s += buf;
    }
    return s;
}

inline int Sign(int c) { return (c > 0) - (c < 0); }

// Whether ascending keys order as expected(i, j) (-1, 0 or 1 for values i and j) says and
// descending keys the other way; names the first pair that does not.
template <class Key, class Expected>
testing::AssertionResult KeysFollow(const std::vector<Key>& up, const std::vector<Key>& down, Expected expected) {
    for (size_t i = 0; i < up.size(); ++i)
        for (size_t j = 0; j < up.size(); ++j) {
            const int e = expected(i, j);
            if (Sign(up[i].Compare(up[j])) != e)
                return testing::AssertionFailure() << "ascending keys of values " << i << " and " << j << " ("
                                                   << Hex(up[i]) << ", " << Hex(up[j]) << ") should compare " << e;
            if (Sign(down[i].Compare(down[j])) != -e)
                return testing::AssertionFailure() << "descending keys of values " << i << " and " << j << " ("
                                                   << Hex(down[i]) << ", " << Hex(down[j]) << ") should compare " << -e;
        }
    return testing::AssertionSuccess();
}

}  // namespace Quarn::KeyTest
