// Whole storage files from fuzz bytes, opened with the consistency check on open. The
// first byte chooses the form: even, the rest are the pages after a real header page
// (at most a few pages); odd, the rest edits a real file of several data pages and an
// index (two offset bytes and a value byte each). Opening and checking never crash or
// hang, and whenever the check calls a file sound the independent tree walk must agree,
// and a second check of the open file, with statistics, must find nothing either; a
// sound file's whole tree packs, chunk by chunk, into a well-formed run. A refused file,
// opened again without the check, packs into a run or an error, never a crash or a hang.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBAMSlotCopy.h"
#include "HBAM/Tree/HBChecker.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "Support/Runtime/BlobProxy.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

constexpr size_t kMaxPages = 6;

std::string ReadAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A real file: a root over four or so data pages of two-level entries.
std::string MakeTemplate() {
    auto file = StorageFuzz::FreshFile("template.qx7");
    HBAMSlot slot = StorageFuzz::RootSlot(*file);
    std::string value(60, 'v');
    for (int n = 0; n < 200; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "k%03d", n);
        const unsigned char raw[8] = {4, 'k', static_cast<unsigned char>(name[1]), static_cast<unsigned char>(name[2]),
                                      static_cast<unsigned char>(name[3]), 1, 'v', 0};
        HBKey<255> key{std::in_place, 0};
        if (!key.Append(raw, 7)) std::abort();
        BlobProxy proxy(value.data(), static_cast<uint32_t>(value.size()));
        if (!slot.S_Put(key.Bytes(), static_cast<unsigned short>(value.size()), proxy, false)) std::abort();
    }
    if (!file->Close()) std::abort();
    // The file as the tree operations left it passes the check on open.
    file->SetOpeningFlags(HBFile::kAlwaysVerify);
    if (!file->Open(File::kReadWritePermission) || !file->Close()) std::abort();
    return ReadAll(StorageFuzz::Folder() + "/template.qx7");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string tmpl = MakeTemplate();
    if (size == 0) return 0;
    std::string bytes;
    if (data[0] % 2 == 0) {
        bytes = tmpl.substr(0, kHPageSize);
        size_t body = std::min(size - 1, kMaxPages * kHPageSize);
        bytes.append(reinterpret_cast<const char*>(data + 1), body);
        if (bytes.size() % kHPageSize) bytes.append(kHPageSize - bytes.size() % kHPageSize, '\0');
    } else {
        bytes = tmpl;
        const size_t pages = (bytes.size() - kHPageSize) / kHPageSize;
        for (size_t at = 1; at + 3 <= size; at += 3) {
            const size_t offset = size_t(data[at]) << 8 | data[at + 1];
            const size_t page = (data[0] >> 1) % pages;
            bytes[kHPageSize + page * kHPageSize + (offset % kHPageSize)] = static_cast<char>(data[at + 2]);
        }
    }
    const std::string name = StorageFuzz::Folder() + "/f.qx7";
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;

    HBFile file(StorageFuzz::FilePath("f.qx7"));
    file.SetOpeningFlags(HBFile::kAlwaysVerify);
    if (!file.Open(File::kReadWritePermission)) {
        // Refused: damage found, or not a file. Packing the damaged tree must end cleanly.
        HBFile unchecked(StorageFuzz::FilePath("f.qx7"));
        unchecked.SetOpeningFlags(HBFile::kNeverVerify | HBFile::kTakeAsClean);
        if (!unchecked.Open(File::kReadPermission)) return 0;
        const uint32_t id = HBAM::GetNewHBAM(&unchecked);
        if (!id) std::abort();
        HBAM::SlotOf(id)->S_SetupRootId(&unchecked);
        std::string packed;
        HBAMSlotCopy::Pack(id, packed);
        HBAM::FreeLocalID(id);
        unchecked.Close();
        return 0;
    }
    std::string why;
    bool sound;
    {
        HBEngine::StorageLock lock(&file);
        sound = CheckTree(file, why);
    }
    if (!sound) {
        std::fprintf(stderr, "the check passed a file the tree walk refuses: %s\n", why.c_str());
        std::abort();
    }
    HBAMSlot slot;
    slot.mFile = &file;
    HVerifyStats stats;
    if (slot.S_Verify(&stats) != 0 || stats.mBadBlocks != 0) {
        std::fprintf(stderr, "a second check found damage the first did not\n");
        std::abort();
    }
    const uint32_t id = HBAM::GetNewHBAM(&file);
    if (!id) std::abort();
    HBAM::SlotOf(id)->S_SetupRootId(&file);
    std::string packed, canonical;
    const Error packing = HBAMSlotCopy::Pack(id, packed);
    HBAM::FreeLocalID(id);
    if (packing.Code() != 0 || !HBAMSlotCopy::Canonical(packed, canonical)) {
        std::fprintf(stderr, "a sound file did not pack into a run: %d\n", packing.Code());
        std::abort();
    }
    file.Close();
    return 0;
}
