#pragma once
// The page pad of a temporary storage file: 12,288 bytes from a seeded generator that
// every page is combined with, by exclusive-or, on reading and on writing, so that the
// file's bytes depend on the seed its session chose.

#include <cstdint>

namespace Quarn {

class HBPad {
public:
    static constexpr uint32_t kPadBytes = 12288;

    explicit HBPad(uint32_t seed);
    ~HBPad();  // wipes the bytes and the seed

    // The page's window: kHPageSize bytes of the pad at one of 32 places 256 apart.
    const unsigned char* Window(uint32_t pageNum) const { return mBytes + 256 * ((pageNum ^ mSelector) % 32); }
    // Combines count bytes of a page image with its window.
    void Apply(uint32_t pageNum, unsigned char* page, uint32_t count) const;

    unsigned char mBytes[kPadBytes];
    uint32_t mSelector;  // the seed without its top bit
    uint32_t mSeed;
};

}  // namespace Quarn
