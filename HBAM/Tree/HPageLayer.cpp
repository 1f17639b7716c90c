#include "HBAM/Tree/HPageLayer.h"

#include <cstring>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Tree/HBChecker.h"
#include "HBAM/Tree/HPosInfo.h"

namespace Quarn {

namespace {

// Never destroyed: a process that ends with the engine still running (its flush thread
// writing pages through the layer) must not meet the layer torn down by the static
// destructors.
HPageLayer& PageLayer() {
    static HPageLayer* const layer = new HPageLayer;
    return *layer;
}

}  // namespace

void HPageLayer::Install() {
    if (HBEngine::sEngine) HBEngine::sEngine->SetPageFormat(&PageLayer());
    HBChecker::Install();  // files that open unclean are checked with it
}

HPage& NewPageOf(HFrame& frame) {
    frame.mState = std::make_unique<HPageState>(frame.mBuffer.get());
    return static_cast<HPageState&>(*frame.mState).mPage;
}

bool HPageLayer::FromDiskFmt(HFrame& frame, bool lenient) { return PageOf(frame).FromDiskFmt(lenient); }

void HPageLayer::ToDiskFmt(const HFrame& frame, unsigned char* out) const {
    if (frame.mState && frame.mParsed)
        static_cast<const HPageState&>(*frame.mState).mPage.ToDiskFmt(out);
    else
        std::memcpy(out, frame.mBuffer.get(), kHPageSize);  // nothing parsed: the bytes as read
}

void HPageLayer::ToDiskFmtSettling(HFrame& frame, unsigned char* out) {
    if (!frame.mState || !frame.mParsed) return ToDiskFmt(frame, out);
    HPage& page = static_cast<HPageState&>(*frame.mState).mPage;
    page.ToDiskFmtSettling(out);
}

// A freed or reused page starts its modification count again where no position can tell:
// positions resting on it forget their counts and find their places again by key.
void HPageLayer::Emptied(HFrame& frame) {
    PageOf(frame).mSlots.Clear();
    static_cast<HPageState&>(*frame.mState).mPaths.mFile = nullptr;
    HPosInfo::ZeroStoredModCounts(&frame);
}

void HPageLayer::ZeroStoredModCounts(HFrame& frame) { HPosInfo::ZeroStoredModCounts(&frame); }

}  // namespace Quarn
