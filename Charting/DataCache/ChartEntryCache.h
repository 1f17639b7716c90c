#pragma once
// What the chart bitmap cache and the chart data cache share: reference-counted handles on
// their entries, an active map of the entries in use, a least-recently-used map of complete
// entries nobody uses, use stamps from a 64-bit counter, admission to the LRU map and the
// flushes. Two mutexes guard it: the entries mutex (maps, the use counter, destroying
// entries) and, taken after it when both are needed, the entry-state mutex (reference
// counts and each entry's phase, status, progress and results).
//
// An entry type provides: a Key type with operator<, CacheKey() (stable while the entry
// lives), and the members mCache, mRefCount, mPhase, mStatus, mProgress and mUseStamp.

#include <cstddef>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

#include "Support/Runtime/Mutex.h"

namespace QXChart {

template <class Entry>
class ChartEntryCache;

template <class Entry>
class ChartEntryHandle {
public:
    ChartEntryHandle() = default;
    // Takes a reference on the entry.
    explicit ChartEntryHandle(Entry* entry) : mEntry(entry) { Retain(mEntry); }
    ChartEntryHandle(const ChartEntryHandle& other) : mEntry(other.mEntry) { Retain(mEntry); }
    ChartEntryHandle& operator=(const ChartEntryHandle& other) {
        if (other.mEntry == mEntry) return *this;
        Entry* old = mEntry;
        Retain(other.mEntry);
        mEntry = other.mEntry;
        Release(old);
        return *this;
    }
    ~ChartEntryHandle() { Release(mEntry); }

    Entry* Get() const { return mEntry; }
    explicit operator bool() const { return mEntry != nullptr; }
    // The entry's reference count; 0 for an empty handle.
    int RefCount() const;

private:
    static void Retain(Entry* entry) {
        if (entry) ChartEntryCache<Entry>::AddReference(entry);
    }
    static void Release(Entry* entry) {
        if (entry) ChartEntryCache<Entry>::ReleaseReference(entry);
    }
    Entry* mEntry = nullptr;
};

template <class Entry>
class ChartEntryCache {
public:
    using Key = typename Entry::Key;
    using Handle = ChartEntryHandle<Entry>;
    // Entry statuses the cache reads.
    static constexpr int32_t kComplete = 2;
    static constexpr int32_t kClaimed = 3;  // a phase
    static constexpr int32_t kFinished = 4;  // a phase

    explicit ChartEntryCache(size_t capacity) : mCapacity(capacity) {}
    ChartEntryCache(const ChartEntryCache&) = delete;
    ChartEntryCache& operator=(const ChartEntryCache&) = delete;

    // Flushes both maps; entries that handles still hold outlive the cache on their own.
    ~ChartEntryCache() {
        Flush([](const Entry&) { return true; });
        Quarn::MutexHolder hold(mEntriesMutex);
        for (Entry* entry : mLive) entry->mCache = nullptr;
        mLive.clear();
    }

    // A handle on the entry of the key, in either map; made by make() (a new entry) under
    // the same hold of the entries mutex when neither has it, so that equal keys share one.
    template <class Make>
    Handle Find(const Key& key, Make make) {
        Quarn::MutexHolder hold(mEntriesMutex);
        if (auto it = mActive.find(&key); it != mActive.end()) return Handle(it->second);
        if (auto it = mLRU.find(&key); it != mLRU.end()) return Handle(it->second);
        Entry* entry = make();
        entry->mCache = this;
        entry->mRefCount = 1;  // the map's
        mLive.insert(entry);
        mActive.emplace(&entry->CacheKey(), entry);
        Handle handle(entry);
        entry->mUseStamp = ++mUseCounter;
        return handle;
    }

    void Stamp(Entry& entry) {
        Quarn::MutexHolder hold(mEntriesMutex);
        entry.mUseStamp = ++mUseCounter;
    }

    // Claims the entry for one step unless another thread works on it or it is finished;
    // the phase it had comes back.
    bool Claim(Entry& entry, int32_t& phase) {
        Quarn::MutexHolder hold(mStateMutex);
        phase = entry.mPhase;
        if (phase == kClaimed || phase == kFinished) return false;
        entry.mPhase = kClaimed;
        return true;
    }

    Quarn::Mutex& StateMutex() { return mStateMutex; }

    // Unlinks the entries match() accepts from both maps; those handles hold stay usable.
    template <class Match>
    void Flush(Match match) {
        std::vector<Entry*> unlinked;
        {
            Quarn::MutexHolder hold(mEntriesMutex);
            for (auto* map : {&mActive, &mLRU})
                for (auto it = map->begin(); it != map->end();) {
                    if (match(*it->second)) {
                        unlinked.push_back(it->second);
                        it = map->erase(it);
                    } else {
                        ++it;
                    }
                }
        }
        for (Entry* entry : unlinked) ReleaseReference(entry);
    }

    size_t GetActiveCount() const {
        Quarn::MutexHolder hold(mEntriesMutex);
        return mActive.size();
    }
    size_t GetLRUCount() const {
        Quarn::MutexHolder hold(mEntriesMutex);
        return mLRU.size();
    }
    bool IsInLRU(const Key& key) const {
        Quarn::MutexHolder hold(mEntriesMutex);
        return mLRU.count(&key) != 0;
    }

    static void AddReference(Entry* entry) {
        if (ChartEntryCache* cache = entry->mCache) {
            Quarn::MutexHolder hold(cache->mStateMutex);
            ++entry->mRefCount;
        } else {
            ++entry->mRefCount;
        }
    }

    static void ReleaseReference(Entry* entry) {
        ChartEntryCache* cache = entry->mCache;
        if (!cache) {
            // An entry made without a cache, or left by one at exit.
            if (--entry->mRefCount == 0) delete entry;
            return;
        }
        int32_t count;
        {
            Quarn::MutexHolder hold(cache->mStateMutex);
            count = --entry->mRefCount;
        }
        if (count == 1)
            cache->OnEntryReferenceCountOfOne(entry);
        else if (count == 0)
            cache->Destroy(entry);
    }

    int32_t RefCountOf(const Entry& entry) const {
        Quarn::MutexHolder hold(mStateMutex);
        return entry.mRefCount;
    }

private:
    struct KeyLess {
        bool operator()(const Key* a, const Key* b) const { return *a < *b; }
    };
    using Map = std::map<const Key*, Entry*, KeyLess>;

    void Destroy(Entry* entry) {
        Quarn::MutexHolder hold(mEntriesMutex);
        mLive.erase(entry);
        delete entry;
    }

    // Only the cache holds the entry now: a complete one moves to the LRU map if admitted.
    void OnEntryReferenceCountOfOne(Entry* entry) {
        Entry* release = nullptr;
        {
            Quarn::MutexHolder hold(mEntriesMutex);
            // A flush may have destroyed it since its count fell: it is found by identity.
            if (!mLive.count(entry)) return;
            const auto it = mActive.find(&entry->CacheKey());
            if (it == mActive.end() || it->second != entry) return;
            {
                // A lookup may have taken it again since.
                Quarn::MutexHolder state(mStateMutex);
                if (entry->mRefCount > 1) return;
            }
            mActive.erase(it);
            release = AdmitWhileEntriesLocked(entry);
        }
        if (release) ReleaseReference(release);
    }

    // The entry to release: the offered one when refused, the evicted one, or none.
    Entry* AdmitWhileEntriesLocked(Entry* offered) {
        if (mCapacity == 0) return offered;
        auto victim = mLRU.end();
        for (auto it = mLRU.begin(); it != mLRU.end(); ++it)
            if (victim == mLRU.end() || it->second->mUseStamp < victim->second->mUseStamp) victim = it;
        if (victim != mLRU.end() && offered->mUseStamp <= victim->second->mUseStamp && mLRU.size() >= mCapacity)
            return offered;
        {
            Quarn::MutexHolder state(mStateMutex);
            if (offered->mStatus != kComplete) return offered;
        }
        if (mLRU.size() < mCapacity) {
            mLRU.emplace(&offered->CacheKey(), offered);
            return nullptr;
        }
        Entry* evicted = victim->second;
        mLRU.erase(victim);
        mLRU.emplace(&offered->CacheKey(), offered);
        return evicted;
    }

    mutable Quarn::Mutex mEntriesMutex;
    mutable Quarn::Mutex mStateMutex;
    Map mActive;
    Map mLRU;
    const size_t mCapacity;
    uint64_t mUseCounter = 0;
    // Every entry made here and not yet destroyed.
    std::unordered_set<Entry*> mLive;
};

template <class Entry>
int ChartEntryHandle<Entry>::RefCount() const {
    return mEntry ? (mEntry->mCache ? mEntry->mCache->RefCountOf(*mEntry) : mEntry->mRefCount) : 0;
}

}  // namespace QXChart
