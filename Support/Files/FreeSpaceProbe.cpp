/*
 * Answers through one atomic function pointer; each query loads it once, so a probe exchanged
 * meanwhile cannot change between the test and the call.
 */
#include "Support/Files/FreeSpaceProbe.h"

#include <atomic>

#include "Support/Files/File.h"

namespace Quarn {

namespace {
std::atomic<FreeSpaceProbe::Probe> sProbe{nullptr};
}

int64_t FreeSpaceProbe::OnVolumeOf(const File& file) {
    const Probe probe = sProbe.load(std::memory_order_acquire);
    return probe ? probe(file) : file.GetFreeSpaceOnVol();
}

FreeSpaceProbe::Probe FreeSpaceProbe::Install(Probe probe) {
    return sProbe.exchange(probe, std::memory_order_acq_rel);
}

}  // namespace Quarn
