/*
 * Keeps the counts in plain ints and changes them through atomic_ref, so that threads can share
 * them without a lock. Taking and releasing both use one add helper, and a separate flag settles
 * which release deletes.
 */
#include "Support/Runtime/RefCountedObj.h"

#include <atomic>

namespace Quarn {

int AtomicCount32Add(int& value, int delta) {
    return std::atomic_ref<int>(value).fetch_add(delta, std::memory_order_seq_cst) + delta;
}

int AtomicCount32Inc(int& value) { return AtomicCount32Add(value, 1); }

int AtomicCount32Dec(int& value) { return AtomicCount32Add(value, -1); }

bool AtomicBool32Set(int& flag) {
    int expected = 0;
    return std::atomic_ref<int>(flag).compare_exchange_strong(expected, 1, std::memory_order_seq_cst);
}

bool AtomicBool32Clear(int& flag) {
    int expected = 1;
    return std::atomic_ref<int>(flag).compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
}

int RefCountedObj::AddReference() { return AtomicCount32Inc(mRefCount); }

bool RefCountedObj::TryAddReference() {
    std::atomic_ref<int> count(mRefCount);
    // A failed exchange reloads seen, so the loop tests the fresh count for 0 before it tries
    // again.
    int seen = count.load(std::memory_order_acquire);
    while (seen > 0)
        if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            return true;
    return false;
}

int RefCountedObj::RemoveReference() {
    int n = AtomicCount32Dec(mRefCount);
    // With references left, another holder may delete the object at any moment, so only the local
    // n is used here.
    if (n != 0) return n;
    // Only the first release that reaches 0 with the flag still set deletes, so a count
    // that passes through 0 twice never deletes twice.
    if (AtomicBool32Clear(mAutoDelete)) delete this;
    return 0;
}

int RefCountedObj::GetRefCount() const {
    return std::atomic_ref<int>(const_cast<int&>(mRefCount)).load(std::memory_order_acquire);
}

}  // namespace Quarn
