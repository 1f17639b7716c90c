#include "HBAM/Cache/HKeptPin.h"

#include <mutex>
#include <optional>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Cache/HFrame.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

std::atomic<size_t> HKeptPin::sRegistered{0};

namespace {
// Guards the registry's links. Never destroyed: holders may outlive the statics of this file.
std::mutex& RegistryMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}
HKeptPin* gFirst = nullptr;
}  // namespace

HKeptPin::~HKeptPin() {
    Drop(false);
    if (!mListed) return;
    std::lock_guard<std::mutex> hold(RegistryMutex());
    if (mPrev) mPrev->mNext = mNext;
    else gFirst = mNext;
    if (mNext) mNext->mPrev = mPrev;
    sRegistered.fetch_sub(1, std::memory_order_release);
}

bool HKeptPin::Keep(HFrame* frame) {
    HBEngine* engine = HBEngine::sEngine;
    if (!frame || !engine || !engine->mMultiThreaded.load(std::memory_order_relaxed) || !frame->mFile ||
        frame->mPageNum == kHNoPage || mFrame.load(std::memory_order_relaxed) != nullptr)
        return false;
    if (!mListed) {
        std::lock_guard<std::mutex> hold(RegistryMutex());
        mNext = gFirst;
        if (gFirst) gFirst->mPrev = this;
        gFirst = this;
        mListed = true;
        sRegistered.fetch_add(1, std::memory_order_release);
    }
    mFile.store(frame->mFile, std::memory_order_relaxed);
    mPage.store(frame->mPageNum, std::memory_order_relaxed);
    mFrame.store(frame, std::memory_order_release);
    return true;
}

HFrame* HKeptPin::Take(const HBFile* file, uint32_t page) {
    if (mFrame.load(std::memory_order_relaxed) == nullptr || mFile.load(std::memory_order_relaxed) != file ||
        mPage.load(std::memory_order_relaxed) != page)
        return nullptr;
    HFrame* frame = mFrame.exchange(nullptr, std::memory_order_acq_rel);
    if (!frame) return nullptr;  // taken back meanwhile
    HBEngine* engine = HBEngine::sEngine;
    // A frame changed under the pin, or a count of cache hits that a pin found here would
    // miss: the caller pins the page the usual way.
    if (frame->mFile == file && frame->mPageNum == page && (frame->mParsed || frame->IsFreePage()) && engine &&
        !engine->mCollectStatistics.load(std::memory_order_relaxed))
        return frame;
    if (engine) engine->UnpinPage(0, frame, false);
    return nullptr;
}

void HKeptPin::Drop(bool inOperation) {
    if (mFrame.load(std::memory_order_acquire) == nullptr) return;
    HBEngine* engine = HBEngine::sEngine;
    if (!engine) return;  // the engine took every pin back as it went
    // Pins change under the cache lock, or in single-lock mode under the engine lock, which
    // a caller outside any storage operation does not hold yet.
    std::optional<MutexHolder> engineLock;
    if (!inOperation && !engine->mMultiThreaded.load()) engineLock.emplace(engine->mEngineMutex);
    engine->UnpinKept(mFrame);
}

void HKeptPin::TakeBack(const HBFile* file, uint32_t page, const HFrame* frame, std::vector<HFrame*>& taken) {
    if (!AnyRegistered()) return;
    std::lock_guard<std::mutex> hold(RegistryMutex());
    for (HKeptPin* kept = gFirst; kept; kept = kept->mNext) {
        HFrame* held = kept->mFrame.load(std::memory_order_acquire);
        if (!held || (frame && held != frame) || (file && kept->mFile.load(std::memory_order_relaxed) != file) ||
            (page != kAnyPage && kept->mPage.load(std::memory_order_relaxed) != page))
            continue;
        // The holder may take it at this moment: whoever swaps it out owns the pin.
        if (kept->mFrame.compare_exchange_strong(held, nullptr, std::memory_order_acq_rel)) taken.push_back(held);
    }
}

}  // namespace Quarn
