#include "HBAM/File/HBPad.h"

#include <cstring>

namespace Quarn {

namespace {
// The generator: each step adds, then multiplies, modulo 2^32; a pad byte is the top
// byte of the state. Fixed for good: padded files are read back with the same pair.
constexpr uint32_t kPadAddend = 1013904223u;
constexpr uint32_t kPadMultiplier = 1664525u;
}  // namespace

HBPad::HBPad(uint32_t seed) : mSelector(seed & 0x7FFFFFFF), mSeed(seed) {
    uint32_t state = seed;
    for (unsigned char& byte : mBytes) {
        state = (state + kPadAddend) * kPadMultiplier;
        byte = static_cast<unsigned char>(state >> 24);
    }
}

HBPad::~HBPad() {
    volatile unsigned char* bytes = mBytes;
    for (uint32_t i = 0; i < kPadBytes; ++i) bytes[i] = 0;
    volatile uint32_t* words[2] = {&mSelector, &mSeed};
    *words[0] = 0;
    *words[1] = 0;
}

void HBPad::Apply(uint32_t pageNum, unsigned char* page, uint32_t count) const {
    const unsigned char* window = Window(pageNum);
    uint32_t limit = kPadBytes - static_cast<uint32_t>(window - mBytes);
    if (count > limit) count = limit;
    for (uint32_t i = 0; i < count; ++i) page[i] ^= window[i];
}

}  // namespace Quarn
