#pragma once
// The record a database file keeps of which engine builds, client application versions
// and systems have used it, updated when a file's last user closes it. Nothing in the
// engine decides anything from it.
//
// Stored under KStatus/KFileStats of the database file, integers most significant byte
// first, texts as strings (count, then SCSU bytes):
//   last build, lowest build, highest build   3 x 2 bytes
//   build bits                                8 x 4 bytes
//   application versions: index byte, then 16 x (count 4 bytes, text)
//   systems:              index byte, then 16 x (count 4 bytes, text)

#include <cstdint>

#include "Support/Text/unistring.h"

namespace Quarn {

class DBFileUser;
class SwapIStream;
class SwapOStream;

// The most recent distinct texts of one kind, with a use count each.
class FileStatItem {
public:
    static constexpr int kSlots = 16;

    // Counts one use: the first slot holding the same units gains one; otherwise the slot
    // after the last written (wrapping, so the oldest goes once all are used) gets the
    // text with a count of 1.
    void Update(const unistring& text);

    // A stored index outside -1 to 15 starts again at -1. A slot whose count or text
    // cannot be read whole stays as it was. False when the stream ran out or failed.
    bool Read(SwapIStream& in);
    void Write(SwapOStream& out) const;

    struct Slot {
        uint32_t mCount = 0;
        unistring mText;
    };
    int8_t mIndex = -1;  // the slot written last; -1 when none was
    Slot mSlots[kSlots];
};

class FileStats {
public:
    static constexpr uint32_t kFirstBitBuild = 122;  // the build of the first bit

    FileStats() = default;

    // A short record leaves the rest as in an empty one: the numbers are read field by
    // field as far as the bytes go, the items only when all of them were there.
    void Read(SwapIStream& in);
    void Write(SwapOStream& out) const;

    // Counts one use by a client: its engine build, application version and system text.
    void InternalUpdate(uint32_t build, const unistring& appVersion, const unistring& system);
    // Counts one use by the running engine and the file user's client.
    void InternalUpdate(const DBFileUser& fileUser);
    // Reads, updates and writes back the record of the file user's database file; nothing
    // for a file user without an open local file. Errors are not reported.
    static void Update(const DBFileUser& fileUser);

    // The client texts the file user answers for its application version, platform and
    // system version.
    static void GetClientTexts(const DBFileUser& fileUser, unistring& appVersion, unistring& platform,
                               unistring& systemVersion);
    // The word and bit (counted from the most significant) that stand for a build.
    static void GetBuildBit(uint32_t build, int& word, int& bit);

    uint16_t mLastBuild = 0;
    uint16_t mLowestBuild = 0;
    uint16_t mHighestBuild = 0;
    uint32_t mBuildBits[8] = {};
    FileStatItem mAppVersions;
    FileStatItem mSystems;
};

}  // namespace Quarn
