// Stores and deletes driven by caller bytes (one at a time, or every second entry at
// once, which leaves pages half empty for clustering to pack), with pages swapped at
// caller-chosen numbers (data, index and free pages alike) and the file compacted or
// clustered in between. After every swap and reorganisation the whole tree must hold
// together and the file stay open; every key of a map model reads back with its value
// and every deleted key stays gone; after a compaction the file has no free page and
// its root counts exactly the pages in use; after a clustering every level lies in
// consecutive pages in chain order.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HPosInfo.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/unistring.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;

// One sub-key of 20 to 80 bytes, so that a few hundred entries make several levels.
HBKey<255> KeyOf(uint8_t a, uint8_t b) {
    std::string name(20 + (a & 3) * 20, char('a' + (a >> 2) % 8));
    name.back() = char('a' + b % 26);
    name[0] = char('a' + (b >> 5));
    HBKey<255> key{std::in_place, 0};
    if (!key.Append(reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()))) std::abort();
    return key;
}

HBAMSlot TopSlot(HBFile* file) {
    HBAMSlot slot;
    slot.mFile = file;
    slot.mAnchorPage = 1;
    slot.mCurrentPage = 1;
    slot.mAnchorPos = HSlotPos(0, 0);
    unsigned char* k = slot.mCurrentKey.Bytes();  // before the first entry
    k[0] = 2;
    k[1] = 0;
    k[2] = 1;
    return slot;
}

[[noreturn]] void Fail(const char* after, const std::string& why) {
    std::fprintf(stderr, "after %s: %s\n", after, why.c_str());
    std::abort();
}

void CheckSound(HBFile& file, const char* after, HTreeStats* stats = nullptr) {
    std::string why;
    if (!file.IsOpen()) Fail(after, "file closed");
    if (!CheckTree(file, why, stats)) Fail(after, why);
}

uint32_t LastPage(HBFile& file) {
    HFrame* root = HBEngine::sEngine->PinPage(0, &file, 1, kPinRaw, nullptr);
    if (!root) Fail("pin", "root");
    const uint32_t last = root->GetWord(HFrame::kNextWord);
    HBEngine::sEngine->UnpinPage(0, root, false);
    return last;
}

using Model = std::map<std::string, std::string>;

// The keys deleted and not stored again.
std::set<std::string> gDeleted;

void CheckModel(HBFile& file, const Model& model, const char* after) {
    for (const std::string& key : gDeleted) {
        HBAMSlot slot = TopSlot(&file);
        HPosInfo pos;
        if (!pos.RestorePosition(slot)) Fail(after, "no place");
        if (pos.SetCurrent(reinterpret_cast<const unsigned char*>(key.data()), false)) Fail(after, "deleted entry back");
    }
    for (const auto& [key, value] : model) {
        HBAMSlot slot = TopSlot(&file);
        HPosInfo pos;
        if (!pos.RestorePosition(slot) || !pos.SetCurrent(reinterpret_cast<const unsigned char*>(key.data()), false))
            Fail(after, "entry lost");
        std::string out(1100, '\0');
        BlobProxy proxy(out.data(), static_cast<uint32_t>(out.size()));
        if (pos.GetCurrentData(proxy)) out.resize(proxy.GetPosition());
        else out.clear();  // an entry stored without bytes holds no value
        if (out != value) Fail(after, "wrong value");
    }
}

void Reorganise(HBFile& file, HClusterKind kind, const Model& model) {
    CheckModel(file, model, "before reorganise");
    HBAMSlot slot = TopSlot(&file);
    HPosInfo pos;
    if (!pos.RestorePosition(slot)) Fail("reorganise", "no place");
    const Error result = pos.ClusterFile(kind, nullptr);
    pos.DontSavePosition();
    if (result != 0) Fail("reorganise", "error " + std::to_string(result.Code()));
    HTreeStats stats;
    CheckSound(file, "reorganise", &stats);
    uint32_t inTree = 0;
    for (uint32_t count : stats.mPages) inTree += count;
    if (file.mFreePages.GetCount() != 0 || LastPage(file) != inTree)
        Fail("reorganise", "pages left free: " + std::to_string(file.mFreePages.GetCount()) + " free, last page " +
                               std::to_string(LastPage(file)) + ", in the tree " + std::to_string(inTree));
    uint32_t pages = 0;
    if (!file.GetPagedEOF(&pages, kHPageSize) || pages != inTree + 1) Fail("reorganise", "file length");
    if (kind == kClusterLevels) {
        HPosInfo walk(&file);
        uint32_t expected = 2;
        for (int level = stats.mRootLevel - 1; level >= 0; --level) {
            for (uint32_t page = walk.FirstPage(static_cast<uint16_t>(level)); page != 0;) {
                if (page != expected++) Fail("cluster", "level out of order");
                HFrame* frame = HBEngine::sEngine->PinPage(0, &file, page, 0, nullptr);
                if (!frame) Fail("cluster", "pin");
                page = frame->GetWord(HFrame::kNextWord);
                HBEngine::sEngine->UnpinPage(0, frame, false);
            }
        }
    }
    CheckModel(file, model, "reorganise");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1500) return 0;
    auto file = StorageFuzz::FreshFile("cluster.qx7");
    HBFile& f = *file;
    Model model;
    gDeleted.clear();

    Reader in{data, size};
    for (int step = 0; step < 500 && in.More(); ++step) {
        const uint8_t op = in.Byte();
        switch (op % 8) {
            case 6: {  // swap two pages named by the input
                const uint32_t last = LastPage(f);
                const uint32_t a = 2 + in.Byte() % (last - 1), b = 2 + in.Byte() % (last - 1);
                HPosInfo pos(&f);
                if (!pos.SwapPages(a, b)) Fail("swap", std::to_string(a) + " " + std::to_string(b));
                CheckSound(f, "swap");
                break;
            }
            case 7:
                Reorganise(f, (op & 8) ? kClusterLevels : kDetachFreeList, model);
                break;
            default: {
                const HBKey<255> key = KeyOf(in.Byte(), in.Byte());
                const std::string name(reinterpret_cast<const char*>(key.Bytes()), key.Bytes()[0] + 1u);
                HBAMSlot slot = TopSlot(&f);
                HPosInfo pos;
                if (!pos.RestorePosition(slot)) std::abort();
                if (op % 8 < 5) {
                    std::string value((op >> 3) % 9 * 110, char('A' + step % 26));
                    BlobProxy proxy(value.data(), static_cast<uint32_t>(value.size()));
                    if (!pos.InsertAt(key.Bytes(), static_cast<unsigned short>(value.size()), proxy)) std::abort();
                    model[name] = value;
                    gDeleted.erase(name);
                } else if ((op & 0xF0) == 0xF0) {  // every second entry of the model, from the first or second on
                    bool odd = (op & 0x08) != 0;
                    for (auto it = model.begin(); it != model.end();) {
                        odd = !odd;
                        if (!odd) {
                            ++it;
                            continue;
                        }
                        if (!pos.DeleteAt(reinterpret_cast<const unsigned char*>(it->first.data())))
                            Fail("thinning", "entry not deleted");
                        gDeleted.insert(it->first);
                        it = model.erase(it);
                    }
                } else {
                    const bool deleted = pos.DeleteAt(key.Bytes());
                    if (deleted != (model.erase(name) == 1)) Fail("delete", "model disagrees");
                    if (deleted) gDeleted.insert(name);
                }
                pos.SavePosition(slot);
                if (!f.IsOpen()) Fail("store", "file closed");
            }
        }
    }
    CheckSound(f, "the run");
    CheckModel(f, model, "the run");
    Reorganise(f, kClusterLevels, model);
    f.Close();
    return 0;
}
