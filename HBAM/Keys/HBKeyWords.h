#pragma once
// The storage engine's own key words: the keys and hierarchy markers it reserves.

#include <utility>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

// The empty key: the anchor itself, or no key at all.
inline constexpr HBKey<1> KNull(std::in_place, 0);
// One sub-key 0x00. Under a big value it holds the length; an empty collation key
// becomes KBegin. KUnknown (no particular key) and KSerNum (a node's serial counter) are
// the same bytes under other names.
inline constexpr HBKey<3> KBegin(std::in_place, 2, 1, 0x00);
inline constexpr HBKey<3> KUnknown(std::in_place, 2, 1, 0x00);
inline constexpr HBKey<3> KSerNum(std::in_place, 2, 1, 0x00);
// One sub-key 0xFF: after every key whose first sub-key is empty or begins below 0xFF.
inline constexpr HBKey<3> KEnd(std::in_place, 2, 1, 0xFF);
// The node under a file's root below which temporary nodes are made.
inline constexpr HBKey<4> KTemp(std::in_place, 3, 2, 0xFF, 0x00);
// Hierarchy markers: a zero-length sub-key and its code byte, 1 before and 0xFF after
// every sub-key of a level. As keys they are empty; only the page code reads the code.
inline constexpr HBKey<1> KBeginH(std::in_place, 0x00, 0x01);
inline constexpr HBKey<1> KEndH(std::in_place, 0x00, 0xFF);

}  // namespace Quarn
