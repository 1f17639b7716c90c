#pragma once
// The page layer as the page cache sees it: a parsed frame carries an HPage that works in
// the frame's own buffer (header and node area) plus the page's slot matrix, so the
// header words the cache reads and the page the tree edits are the same bytes. The disk
// form (nodes in preorder) is made only when the frame is written.

#include "HBAM/Cache/HFrame.h"
#include "HBAM/Pages/HPage.h"

namespace Quarn {

class HPageLayer : public HPageFormat {
public:
    // Installs the one page layer on the running engine.
    static void Install();

    bool FromDiskFmt(HFrame& frame, bool lenient) override;
    void ToDiskFmt(const HFrame& frame, unsigned char* out) const override;
    // A page whose stream had to be walked out of its slots is laid as the stream has it.
    void ToDiskFmtSettling(HFrame& frame, unsigned char* out) override;
    void Emptied(HFrame& frame) override;
    void ZeroStoredModCounts(HFrame& frame) override;
};

class HBFile;

// What a page keeps of the last read-only descent through it: the first sub-keys of the
// path walked from the page's top (each with its length byte, a marker's two bytes) and
// the place each led to, so that a descent through the page on another key of the same
// prefix takes up the walk there. Sound while the file's change count and the page's
// modification count stand where they stood when noted. Read and written under the
// file's storage lock, with the frame pinned.
struct HPagePaths {
    static constexpr unsigned kDepth = 8, kBytes = 48;
    const HBFile* mFile = nullptr;  // none: nothing kept
    uint64_t mChanges = 0;
    uint32_t mModCount = 0;
    unsigned mDepth = 0;
    unsigned mBytes = 0;
    unsigned char mPath[kBytes];
    HSlotPos mAt[kDepth];
};

// The state the layer keeps with a frame: its page, and the paths last walked in it.
class HPageState : public HFrameState {
public:
    explicit HPageState(unsigned char* image) : mPage(image) {}
    void Reset() override {
        mPage.mSlots.Clear();
        mPaths.mFile = nullptr;
    }
    HPage mPage;
    HPagePaths mPaths;
};

// A frame's first look: makes its page.
HPage& NewPageOf(HFrame& frame);

// The page in a pinned frame. A free page, or one the layer has not parsed, has an empty
// slot matrix. Inline: a search looks at it many times.
inline HPage& PageOf(HFrame& frame) {
    if (!frame.mState) return NewPageOf(frame);
    return static_cast<HPageState&>(*frame.mState).mPage;
}
inline HPage& PageOf(HFrame* frame) { return PageOf(*frame); }

}  // namespace Quarn
