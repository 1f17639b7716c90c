/*
 * Folds one use of a database file into a statistics record kept in that file. The static Update
 * drives it: it loads the stored record into a fresh FileStats, has InternalUpdate count the
 * running engine's build and the client's texts, then writes the whole record back. Read and Write
 * must go through the same fields in the same order, because the stored bytes carry no field
 * names.
 */
#include "DBEngine/Sessions/FileStats.h"

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBEngineController.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBValueSelectors.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

namespace {

// The file user's value of a selector as text; what it cannot answer counts as empty.
unistring ValueText(const DBFileUser& fileUser, unsigned short selector) {
    DBData value;
    fileUser.GetValue(selector, nullptr, 0, value);
    unistring text;
    const TextBuffer& units = value.GetAsText().GetTextBuffer();
    units.Get(text, 0, units.GetLength());
    return text;
}

}  // namespace

// ---- FileStatItem ----

void FileStatItem::Update(const unistring& text) {
    for (Slot& slot : mSlots) {
        if (slot.mText == text) {
            // A hit leaves mIndex alone, so slots are replaced in the order they were filled,
            // however recently or often their text was counted.
            ++slot.mCount;
            return;
        }
    }
    // From -1 the first new text goes to slot 0; after slot 15 the next one goes to slot 0 again
    // and replaces what it held.
    mIndex = static_cast<int8_t>(mIndex >= kSlots - 1 ? 0 : mIndex + 1);
    mSlots[mIndex].mCount = 1;
    mSlots[mIndex].mText = text;
}

bool FileStatItem::Read(SwapIStream& in) {
    std::istream& stream = in.GetIStream();
    int8_t index = -1;
    in.GetSwapped(index);
    if (!stream.good()) return false;
    // An index past the slots would write beyond them at the next update.
    mIndex = index >= -1 && index < kSlots ? index : int8_t(-1);
    unistring text;
    for (Slot& slot : mSlots) {
        uint32_t count = 0;
        in.GetSwapped(count);
        SCSUExpandToUnistring expander(text);
        in.Get(expander);
        if (!stream.good()) return false;
        slot.mCount = count;
        slot.mText = text;
    }
    return true;
}

void FileStatItem::Write(SwapOStream& out) const {
    out.PutSwapped(mIndex);
    for (const Slot& slot : mSlots) {
        out.PutSwapped(slot.mCount);
        SCSUCompressFromUnistring compressor(slot.mText);
        out.Put(compressor);
    }
}

// ---- FileStats ----

void FileStats::Read(SwapIStream& in) {
    std::istream& stream = in.GetIStream();
    for (uint16_t* number : {&mLastBuild, &mLowestBuild, &mHighestBuild}) {
        in.GetSwapped(*number);
        if (!stream.good()) return;
    }
    for (uint32_t& word : mBuildBits) {
        in.GetSwapped(word);
        if (!stream.good()) return;
    }
    // The texts vary in length, so the systems can be found only once the application versions
    // were read to their end.
    if (mAppVersions.Read(in)) mSystems.Read(in);
}

void FileStats::Write(SwapOStream& out) const {
    for (uint16_t number : {mLastBuild, mLowestBuild, mHighestBuild}) out.PutSwapped(number);
    for (uint32_t word : mBuildBits) out.PutSwapped(word);
    mAppVersions.Write(out);
    mSystems.Write(out);
}

void FileStats::GetBuildBit(uint32_t build, int& word, int& bit) {
    // Builds below 122 share the first bit. Build 160 has offset 38, which gives word 1, bit 6.
    // The 256 bits wrap, so build 378 lands on the bit of build 122.
    const uint32_t offset = build >= kFirstBitBuild ? build - kFirstBitBuild : 0;
    word = int((offset / 32) % 8);
    bit = int(offset % 32);
}

void FileStats::InternalUpdate(uint32_t build, const unistring& appVersion, const unistring& system) {
    const auto b = static_cast<uint16_t>(build);
    // A last build of 0 marks a record without uses, whose lowest build of 0 would otherwise never
    // be replaced. Both comparisons therefore have to come before mLastBuild is set.
    if (mLastBuild == 0 || b < mLowestBuild) mLowestBuild = b;
    if (mLastBuild == 0 || b > mHighestBuild) mHighestBuild = b;
    mLastBuild = b;
    int word = 0, bit = 0;
    GetBuildBit(b, word, bit);
    mBuildBits[word] |= 0x80000000u >> bit;
    mAppVersions.Update(appVersion);
    mSystems.Update(system);
}

void FileStats::InternalUpdate(const DBFileUser& fileUser) {
    unistring appVersion, platform, systemVersion;
    GetClientTexts(fileUser, appVersion, platform, systemVersion);
    unistring system = platform;
    system.push_back(0x20);
    system += systemVersion;
    InternalUpdate(DBEngineController::GetEngineBuildNumber(), appVersion, system);
}

void FileStats::GetClientTexts(const DBFileUser& fileUser, unistring& appVersion, unistring& platform,
                               unistring& systemVersion) {
    appVersion = ValueText(fileUser, kDBAppVersionOp);
    platform = ValueText(fileUser, kDBSystemPlatformOp);
    systemVersion = ValueText(fileUser, kDBSystemVersionOp);
}

void FileStats::Update(const DBFileUser& fileUser) {
    DBFile* file = fileUser.GetDatabaseFile();
    // Storage is non-null only when file is, so the tests below can call file once storage has
    // passed.
    HBFile* storage = file ? file->GetStorageFile() : nullptr;
    // A hosted file's record is the host's to keep.
    if (!storage || !storage->IsOpen() || file->IsHosted() || file->IsReadOnly()) return;
    HBKey<7> key{std::in_place, 0};
    key.Concat(KStatus, KFileStats);
    FileStats stats;
    {
        HBCharIStream in(storage, key);
        // With no stored record the stats stay empty, and the write below creates the first one.
        if (in.Kind() != HBCharIStreamBuffer::kAbsent) stats.Read(in);
    }
    stats.InternalUpdate(fileUser);
    HBCharOStream out(storage, key);
    stats.Write(out);
    out.Flush();
}

}  // namespace Quarn
