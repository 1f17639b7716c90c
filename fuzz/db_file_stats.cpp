// The file statistics record read from any stored bytes under KStatus + KFileStats. A read
// never fails hard; both indexes stay within -1 to 15, so an update writes inside the
// slots; a record read, updated and written reads back to what was written.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/FileStats.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool Same(const FileStatItem& a, const FileStatItem& b) {
    if (a.mIndex != b.mIndex) return false;
    for (int i = 0; i < FileStatItem::kSlots; ++i)
        if (a.mSlots[i].mCount != b.mSlots[i].mCount || !(a.mSlots[i].mText == b.mSlots[i].mText)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<HBFile> file = (unistring::SetupEncodingTable(), StorageFuzz::FreshFile("stats.qx7"));
    HBPosition root;
    Check(root.SetAnchorToRoot(file.get()));
    HBKey<8> path{std::in_place, 0};
    path.Concat(KStatus, KFileStats);
    root.Delete(path);
    if (size > 0) Check(root.Put(path, data, static_cast<uint32_t>(size)));

    FileStats stats;
    {
        HBCharIStream in(root, path);
        stats.Read(in);
    }
    for (const FileStatItem* item : {&stats.mAppVersions, &stats.mSystems})
        Check(item->mIndex >= -1 && item->mIndex < FileStatItem::kSlots);
    stats.InternalUpdate(65092, unistring(L"1.0"), unistring(L"3 "));
    {
        HBCharOStream out(root, path);
        stats.Write(out);
        Check(out.Flush());
    }
    FileStats again;
    {
        HBCharIStream in(root, path);
        again.Read(in);
    }
    Check(again.mLastBuild == stats.mLastBuild && again.mLowestBuild == stats.mLowestBuild &&
          again.mHighestBuild == stats.mHighestBuild);
    for (int i = 0; i < 8; ++i) Check(again.mBuildBits[i] == stats.mBuildBits[i]);
    Check(Same(again.mAppVersions, stats.mAppVersions) && Same(again.mSystems, stats.mSystems));
    return 0;
}
