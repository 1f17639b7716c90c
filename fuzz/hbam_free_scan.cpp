// The free-page scan over pages whose bytes come from the caller: a new file's header and
// root, then up to 24 pages of caller bytes with caller levels, and a ragged tail. The
// scan must agree with a reading of the same bytes made here: every page whose level
// marks it free is in the free set; the first page whose level is neither free nor a
// tree level stops the scan with 805, keeping the free pages before it; the root then
// counts the whole pages the file's length holds, and no page read stays in the cache.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "Support/Runtime/BitList.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

uint16_t LevelOf(StorageFuzz::Reader& in) {
    switch (in.Byte() % 8) {
        case 0:
        case 1:
        case 2: return kHFreePageLevel;
        case 3: return 0;
        case 4: return static_cast<uint16_t>(in.Byte() % 14);  // a tree level
        case 5: return 14;                                      // the first that is none
        default: return static_cast<uint16_t>(in.Byte() << 8 | in.Byte());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StorageFuzz::Reader in{data, size};
    std::unique_ptr<HBFile> file = StorageFuzz::FreshFile("scan.qx7");
    HBEngine* engine = HBEngine::sEngine;
    if (!file->Close()) Fail("close");

    const uint32_t pages = 1 + in.Byte() % 24;  // pages 2 .. pages+1
    const uint32_t tail = in.Byte() % 8 == 0 ? in.Byte() * 16u : 0;  // a partial page after them
    std::vector<uint16_t> levels;
    std::vector<unsigned char> bytes(size_t(pages) * kHPageSize + tail, 0);
    for (uint32_t i = 0; i < pages; ++i) {
        unsigned char* page = bytes.data() + size_t(i) * kHPageSize;
        const uint16_t level = LevelOf(in);
        levels.push_back(level);
        for (int k = 0; k < 12; ++k) page[k] = in.Byte();  // words the scan does not read
        page[12] = static_cast<unsigned char>(level >> 8);
        page[13] = static_cast<unsigned char>(level);
        for (uint32_t k = 14; k < 64; ++k) page[k] = in.Byte();
    }
    {
        File raw(file->GetUniversalPath(), File::kDataFork);
        if (!raw.Open(File::kReadWriteNoLockPermission)) Fail("raw open");
        uint32_t put = 0;
        const int64_t start = 2 * int64_t(kHPageSize);  // page 2 follows the header and the root
        if (raw.PlatformSetEOF(start) != 0) Fail("cut");
        if (raw.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), start, put) != 0 || put != bytes.size())
            Fail("write");
        raw.Close();
    }
    if (!file->Open(File::kReadWritePermission)) Fail("open " + std::to_string(int(file->mLastError)));

    // What the bytes say.
    BitList expectedFree;
    Error expected;
    for (uint32_t i = 0; i < pages; ++i) {
        if (levels[i] == kHFreePageLevel) expectedFree.Add(i + 2);
        else if (levels[i] >= 14) {
            expected = Error(805);
            break;
        }
    }

    file->mFreePages.Clear();
    const Error got = engine->ScanForFreeList(file.get());
    if (got != expected) Fail("scan gave " + std::to_string(int(got)) + ", the bytes " + std::to_string(int(expected)));
    if (!(file->mFreePages == expectedFree)) Fail("free set differs");
    for (auto& frame : engine->mFrames)
        if (frame->mFile == file.get() && frame->mPageNum >= 2 && frame->mPageNum != kHNoPage) Fail("page left in cache");
    HFrame* root = engine->PinPage(0, file.get(), 1, kPinRaw, nullptr);
    if (!root) Fail("root");
    const uint32_t last = root->GetWord(HFrame::kNextWord);
    engine->UnpinPage(0, root, false);
    if (last != pages + 1) Fail("root counts " + std::to_string(last) + " pages, not " + std::to_string(pages + 1));
    if (!file->IsOpen()) Fail("file closed");
    file->Close();
    return 0;
}
