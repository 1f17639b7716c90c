#pragma once
// Order-preserving keys of numbers: one sub-key whose bytes sort like the values, a biased
// decimal exponent word followed by the digits as nibbles (digit + 1, so that a 0 nibble
// ends them). Negative numbers store the exponent and the nibbles complemented. Set builds
// descending keys itself: the descending key of a number is the ascending key of its
// negation. The bytes are stored in index and sort trees, so they never change for a value.

#include <cstddef>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class FixPt;

class DBFixPtKey : public HBKey<104> {
public:
    // At most this many significant digits are written; further digits are dropped.
    static constexpr int kMaxDigits = 200;

    using HBKey<104>::operator=;
    DBFixPtKey() { mKeyString[0] = 0; }

    // An empty number gives the null entry and not-a-number the invalid entry (both
    // inverted when descending); zero gives 80 00 in both directions.
    void Set(const FixPt& value, bool descending);
    // The key Set gives the value of a decimal number written as its digits (ASCII, at most
    // kMaxDecimalDigits on either side of the point), made from those digits as they stand.
    static constexpr size_t kMaxDecimalDigits = 18;
    void SetDecimal(bool negative, const unsigned short* whole, size_t wholeCount, const unsigned short* fract,
                    size_t fractCount, bool descending);
    // The same for the digits' values (0 to 9) in one array, the fraction's after the whole
    // part's, written into key's bytes (count, length, content) where it is kept.
    static void SetDigits(HBKey<255>& key, bool negative, const unsigned char* digits, size_t wholeCount,
                          size_t fractCount, bool descending);
    // Decodes an ascending key: FixPt::kParseEmpty for the null entry (an empty number),
    // kParseValid for a number, kParseNoNumber (the number not-a-number) for the invalid
    // entry or any bytes that are not a number key.
    int Get(FixPt& value) const;

    // The content alone (exponent word and digit bytes), for keys that carry a number after
    // other bytes: writes at most kMaxContent bytes and answers how many.
    static constexpr unsigned kMaxContent = 103;
    static unsigned SetContent(unsigned char* out, const FixPt& value, bool descending);
    // Decodes count content bytes; kParseValid or kParseNoNumber as Get.
    static int GetContent(const unsigned char* content, unsigned count, FixPt& value);
};

}  // namespace Quarn
