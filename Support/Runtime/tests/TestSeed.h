#pragma once
// The seed of a random model test: fixed, so that a run's verdict never rests on its luck;
// QX_SEED replays a seed that failed or tries another.

#include <cstdlib>

namespace Quarn {

inline unsigned TestSeed(unsigned fixed = 20261219u) {
    const char* given = std::getenv("QX_SEED");
    return given ? unsigned(std::strtoul(given, nullptr, 10)) : fixed;
}

}  // namespace Quarn
