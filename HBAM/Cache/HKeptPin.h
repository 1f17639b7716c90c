#pragma once
// A pin on one page that its holder keeps from one storage operation to the next, so that a
// walk that stays on a page pins it once rather than at every step. The engine takes a kept
// pin back whenever its frame must go or change (the file's frames are removed, the page is
// dropped or swapped, the cache shrinks or has no other frame to reuse): the holder then
// finds nothing kept and pins the page again, as it would have without one.
//
// Every kept pin is listed in one registry, whose lock is innermost: nothing is locked while
// it is held. A pin is kept and taken under the storage lock of the page's file, and kept
// only while the engine runs multi-threaded; a kept frame's file and page change only after
// its pin was taken back. Whoever swaps the frame out of a kept pin owns its pin: the holder
// taking it, the holder letting it go (under the cache lock), or the engine taking it back.
// A holder serves one thread.

#include <atomic>
#include <cstdint>
#include <vector>

namespace Quarn {

class HBFile;
class HFrame;

class HKeptPin {
public:
    HKeptPin() = default;
    HKeptPin(const HKeptPin&) = delete;
    HKeptPin& operator=(const HKeptPin&) = delete;
    // Lets go of what is kept; the caller holds no storage lock.
    ~HKeptPin();

    // Keeps the pin the caller holds on frame, a hashed page of its file, with nothing kept
    // before. False when it cannot be kept: the pin stays the caller's. The caller holds
    // the storage lock of the frame's file.
    bool Keep(HFrame* frame);
    // The kept frame, its pin now the caller's, when it holds page of file (parsed, as a
    // pin for a walk would have it); null otherwise: a pin kept on another page stays kept,
    // one whose frame no longer holds the page as it did is let go. The caller holds file's
    // storage lock.
    HFrame* Take(const HBFile* file, uint32_t page);
    // Lets go of what is kept. inOperation: the caller holds a storage lock.
    void Drop(bool inOperation);
    // Whether a pin is kept now (it may be taken back at any time).
    bool Holds() const { return mFrame.load(std::memory_order_acquire) != nullptr; }

    // ---- for the engine ----
    // Takes back every kept pin on a page of file (null: of any file), on page (kAnyPage:
    // any) and on frame (null: any); their frames go to taken, whose pins the caller gives
    // back under the cache lock. A pin on a page of a given file is found exactly when the
    // caller holds that file's storage lock.
    static constexpr uint32_t kAnyPage = 0xFFFFFFFF;
    static void TakeBack(const HBFile* file, uint32_t page, const HFrame* frame, std::vector<HFrame*>& taken);
    // Whether any pin is registered at all: the engine skips the registry otherwise.
    static bool AnyRegistered() { return sRegistered.load(std::memory_order_acquire) != 0; }

private:
    std::atomic<HFrame*> mFrame{nullptr};
    // The file and page of the frame when kept: set by the holder, read by the registry.
    std::atomic<const HBFile*> mFile{nullptr};
    std::atomic<uint32_t> mPage{0};
    // Registry links, under the registry lock; listed from the first keep on.
    bool mListed = false;
    HKeptPin* mPrev = nullptr;
    HKeptPin* mNext = nullptr;

    static std::atomic<size_t> sRegistered;
};

}  // namespace Quarn
