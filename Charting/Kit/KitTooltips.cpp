/*
 * Tooltips are looked up in two steps: GetHotSpot turns a point into an area number and remembers
 * it, and GetTooltipsFromHotSpot then returns the text of that area. Handles share one tooltip
 * object through a count kept inside it, and the handle that brings the count to zero deletes the
 * object. One mutex covers the counts of all objects, but not the calls that a handle forwards to
 * its object.
 */
#include "Charting/Kit/KitTooltips.h"

#include <cmath>
#include <mutex>
#include <string>

#include "Charting/Kit/Kit.h"
#include "DBEngine/Sessions/DBResource.h"
#include "Support/Runtime/Mutex.h"

namespace QXChart {

const char* const kTooltipURL = "path";
const char* const kTooltipExtraAttrTag = "title";

namespace {

// Guards every tooltip map's reference count.
Quarn::Mutex sTooltipMutex;

}  // namespace

const char* IChartTooltips::GetTooltipExtraAttrValue() {
    std::string text;
    if (!Quarn::DBResource::GetResourceString(129, 912, 1).ConvertToStdString(text, 1)) text.clear();
    // Built on the first call and kept, so the returned pointer stays valid and later calls give
    // the same text even after another resource is opened.
    static const std::string value = "title='" + text + ": {value|@}'";
    return value.c_str();
}

ChartTooltipsHandle::ChartTooltipsHandle(IChartTooltipsRefCountImpl* impl) : mImpl(impl) {
    if (!mImpl) return;
    Quarn::MutexHolder lock(sTooltipMutex);
    ++mImpl->mRefCount;
}

ChartTooltipsHandle::ChartTooltipsHandle(const ChartTooltipsHandle& other) : ChartTooltipsHandle(other.mImpl) {}

ChartTooltipsHandle& ChartTooltipsHandle::operator=(const ChartTooltipsHandle& other) {
    // Releasing first on self-assignment could delete the very object about to be taken; two
    // handles on one object need no change of the count.
    if (this == &other || mImpl == other.mImpl) return *this;
    Release();
    if (other.mImpl) {
        Quarn::MutexHolder lock(sTooltipMutex);
        mImpl = other.mImpl;
        ++mImpl->mRefCount;
    }
    return *this;
}

ChartTooltipsHandle::~ChartTooltipsHandle() { Release(); }

void ChartTooltipsHandle::Release() {
    IChartTooltipsRefCountImpl* gone = nullptr;
    if (mImpl) {
        Quarn::MutexHolder lock(sTooltipMutex);
        if (--mImpl->mRefCount == 0) gone = mImpl;
        mImpl = nullptr;
    }
    delete gone;  // after the mutex is released
}

int ChartTooltipsHandle::RefCount() const {
    if (!mImpl) return 0;
    Quarn::MutexHolder lock(sTooltipMutex);
    return mImpl->mRefCount;
}

void ChartTooltipsHandle::ReloadTooltipsInfo(const void* map) {
    if (mImpl) mImpl->ReloadTooltipsInfo(map);
}

const char* ChartTooltipsHandle::GetTooltipsFromHotSpot(int hotSpot) const {
    return mImpl ? mImpl->GetTooltipsFromHotSpot(hotSpot) : nullptr;
}

int ChartTooltipsHandle::GetHotSpot(float x, float y) const { return mImpl ? mImpl->GetHotSpot(x, y) : 0; }

KitTooltips::KitTooltips() = default;
KitTooltips::~KitTooltips() = default;

void KitTooltips::ReloadTooltipsInfo(const void* map) {
    mHandler.reset();
    // A number found in the old map must not pass for the last one found in the new map.
    mLastHotSpot = 0;
    mMap = map ? static_cast<const char*>(map) : "";
    if (map) mHandler = std::make_unique<Kit::ImageMapHandler>(static_cast<const char*>(map));
}

size_t KitTooltips::AreaCount() const { return mHandler ? mHandler->AreaCount() : 0; }

int KitTooltips::GetHotSpot(float x, float y) const {
    if (!mHandler) return 0;
    // Points far outside any image are no hot spot rather than an overflowing conversion.
    if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > 1e9f || std::fabs(y) > 1e9f) {
        mLastHotSpot = 0;
        return 0;
    }
    mLastHotSpot = mHandler->getHotSpot(int(x), int(y));
    return mLastHotSpot;
}

const char* KitTooltips::GetTooltipsFromHotSpot(int hotSpot) const {
    // getValue answers for the handler's latest lookup, so any other number gets null rather than
    // the text of the wrong area.
    if (!mHandler || hotSpot == 0 || hotSpot != mLastHotSpot) return nullptr;
    return mHandler->getValue(kTooltipExtraAttrTag);
}

}  // namespace QXChart
