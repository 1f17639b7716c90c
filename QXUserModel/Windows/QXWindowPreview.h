#pragma once
// The page parts a window composes for preview and printing, stored in the file user's
// storage file under (KPages, window id, page, part index).

#include <cstdint>

#include "DBEngine/Catalogs/DBGlobals.h"

namespace Quarn {

inline constexpr DBKeyWord KPages = MakeKeyWord(27);

// One composed part of a page, as the shell's printing side lays it out; stored whole,
// its first byte marking it as a stored page part.
struct TPagePartRec {
    static constexpr uint32_t kSize = 340;
    static constexpr unsigned char kStoredMark = 0x53;
    unsigned char mBytes[kSize] = {};
};

}  // namespace Quarn
