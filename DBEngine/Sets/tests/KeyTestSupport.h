#pragma once
// Keys as hexadecimal text for the key tests: "04 03 80 01 60".

#include <cstdio>
#include <string>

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

}  // namespace Quarn::KeyTest
