#pragma once
// One frame of the storage engine's page cache: room for one 4,096-byte page of one
// file, with its place in the hash chains, its pins and its dirty mark. The frame keeps
// the page as it lies on disk (header words big-endian); the page layer reads and edits
// the node area through an HPageFormat and may hang its own state (the slot matrix) on
// the frame.

#include <cstdint>
#include <memory>
#include <vector>

namespace Quarn {

class HBFile;
class HFrame;

constexpr uint32_t kHPageSize = 4096;        // the only page size served
constexpr uint32_t kHPageHeaderSize = 20;    // page header before the node area
constexpr uint32_t kHNodeAreaSize = kHPageSize - kHPageHeaderSize;
constexpr uint16_t kHFreePageLevel = 0xFFFF;  // level word of a free page
constexpr uint32_t kHNoPage = 0xFFFFFFFF;     // page number of a frame that holds none

// What the page layer keeps of a page beyond its bytes; owned by the frame.
class HFrameState {
public:
    virtual ~HFrameState() = default;
    // Forgets the page it described, keeping its memory for the frame's next page.
    virtual void Reset() = 0;
};

// The page layer as the cache sees it: the conversions between a page's disk bytes and
// its in-memory form. Installed once on the engine; without it the cache serves pages
// raw only.
class HPageFormat {
public:
    virtual ~HPageFormat() = default;
    // Builds the in-memory form from the bytes just read into the frame (header already
    // checked). Strict: false for any fault. Lenient: never fails, keeps what parsed.
    virtual bool FromDiskFmt(HFrame& frame, bool lenient) = 0;
    // Writes the header and the node stream into out (kHPageSize bytes); the cache
    // fills the free tail after it.
    virtual void ToDiskFmt(const HFrame& frame, unsigned char* out) const = 0;
    // ToDiskFmt for a flush, under the file's storage lock: the layer may also lay the
    // frame's in-memory form as out has it (same page, same bytes written), so that the
    // page's next writes are cheaper.
    virtual void ToDiskFmtSettling(HFrame& frame, unsigned char* out) { ToDiskFmt(frame, out); }
    // The frame's bytes were made an empty page: the in-memory form follows.
    virtual void Emptied(HFrame& frame) = 0;
    // The page's modification count wrapped: positions forget the counts they stored.
    virtual void ZeroStoredModCounts(HFrame& frame) = 0;
};

class HFrame {
public:
    // Page header fields, by byte offset.
    enum : unsigned { kReservedWord = 0, kPrevWord = 4, kNextWord = 8, kLevelHalf = 12, kFreeHalf = 14, kModWord = 16 };

    HFrame();  // a free frame; the buffer is left null when memory is short
    HFrame(const HFrame&) = delete;
    HFrame& operator=(const HFrame&) = delete;
    ~HFrame();

    // Marks the page changed: the engine's dirty count follows the mark, the modification
    // count goes up by one (0xFFFFFFFF wraps to 1), and so does the file's change count. A
    // dirty frame is listed with its file, so that flushing a file visits its dirty pages
    // and not the whole cache.
    void SetDirty();
    // SetDirty made times times over: the counts rise by times at once.
    void SetDirty(unsigned long times);
    void ClearDirty();
    // A dirty frame given to another file moves to that file's list.
    void Relist();
    // The dirty frames listed with the file.
    static void DirtyFramesOf(const HBFile* file, std::vector<HFrame*>& frames);
    // Lets go of the file's list (the file goes): its frames stay dirty, listed nowhere.
    static void ForgetDirtyFrames(HBFile* file);

    // Header fields, big-endian as on disk. Inline: every pin and every walk reads them.
    uint32_t GetWord(unsigned offset) const {
        const unsigned char* p = mBuffer.get() + offset;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    void SetWord(unsigned offset, uint32_t value) {
        unsigned char* p = mBuffer.get() + offset;
        p[0] = static_cast<unsigned char>(value >> 24);
        p[1] = static_cast<unsigned char>(value >> 16);
        p[2] = static_cast<unsigned char>(value >> 8);
        p[3] = static_cast<unsigned char>(value);
    }
    uint16_t GetHalf(unsigned offset) const {
        const unsigned char* p = mBuffer.get() + offset;
        return static_cast<uint16_t>(p[0] << 8 | p[1]);
    }
    void SetHalf(unsigned offset, uint16_t value) {
        unsigned char* p = mBuffer.get() + offset;
        p[0] = static_cast<unsigned char>(value >> 8);
        p[1] = static_cast<unsigned char>(value);
    }
    uint16_t GetLevel() const { return GetHalf(kLevelHalf); }
    uint16_t GetFreeBytes() const { return GetHalf(kFreeHalf); }
    uint32_t GetModCount() const { return GetWord(kModWord); }
    bool IsFreePage() const { return GetLevel() == kHFreePageLevel; }

    // An empty page: words 0, 4 and 8 and the level 0, the given free bytes, the node
    // area zero; the modification count stays.
    void Empty(uint32_t usableBytes);

    HBFile* mFile = nullptr;     // whose page; null when the frame is free (set by HBEngine::SetFrameFile)
    // The other frames of mFile (HBFile::mCachedFrames); guarded by the frame table lock.
    HFrame* mFilePrev = nullptr;
    HFrame* mFileNext = nullptr;
    uint32_t mPageNum = 0;       // 0 new, kHNoPage once emptied
    std::unique_ptr<unsigned char[]> mBuffer;  // kHPageSize bytes
    HFrame* mHashNext = nullptr;
    uint16_t mHashIndex = 0;
    uint32_t mFrameIndex = 0;    // place in the frame table when last taken
    uint16_t mPinCount = 0;
    bool mReferenced = false;    // second chance of the replacement hand
    bool mDirty = false;
    bool mParsed = false;        // mState matches the bytes
    std::unique_ptr<HFrameState> mState;

private:
    void ListWithFile();
    void Unlist();  // under the lists' mutex
    // The dirty list the frame is on (its file's when it was marked) and its neighbours.
    HBFile* mDirtyFile = nullptr;
    HFrame* mDirtyPrev = nullptr;
    HFrame* mDirtyNext = nullptr;
};

}  // namespace Quarn
