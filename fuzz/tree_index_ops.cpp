// Stores and deletes of hierarchical keys driven by caller bytes, with keys long enough
// that a few dozen of them fill index pages: pages split, share and merge, index entries
// are inserted, re-keyed and removed, the root grows and collapses. After every operation
// the whole tree must hold together (levels, links, one entry per page, key order,
// markers) and the file stay open; at the end every key of a map model reads back with
// its value, and deleting everything leaves a root of level 1 over the two markers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

using Path = std::vector<std::string>;

using StorageFuzz::Reader;

HBKey<255> KeyOf(const Path& path) {
    HBKey<255> key{std::in_place, 0};
    for (const std::string& s : path)
        if (!key.Append(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()))) std::abort();
    return key;
}

// One to three sub-keys; the first long (40 to 160 bytes) so that index entries are large.
Path MakePath(Reader& in) {
    const uint8_t a = in.Byte();
    const uint8_t b = in.Byte();
    Path path;
    std::string first(40 + (a & 3) * 40, char('a' + (a >> 2) % 6));
    first.back() = char('a' + b % 7);
    path.push_back(first);
    const int depth = (b >> 3) % 3;
    for (int d = 0; d < depth; ++d) path.push_back(std::string(1 + d, char('p' + (b >> (5 + d)) % 3)));
    return path;
}

// Every node of the tree with its value ("" for a node without one).
class Model {
public:
    void Put(const Path& path, const std::string& value) {
        for (size_t n = 1; n < path.size(); ++n) mNodes.try_emplace(Path(path.begin(), path.begin() + n), "");
        EraseBelow(path);
        mNodes[path] = value;
    }
    bool Delete(const Path& path) {
        if (!mNodes.count(path)) return false;
        EraseBelow(path);
        mNodes.erase(path);
        return true;
    }
    const std::map<Path, std::string>& Nodes() const { return mNodes; }

private:
    static bool Below(const Path& top, const Path& path) {
        return path.size() > top.size() && std::equal(top.begin(), top.end(), path.begin());
    }
    void EraseBelow(const Path& path) {
        auto it = mNodes.upper_bound(path);
        while (it != mNodes.end() && Below(path, it->first)) it = mNodes.erase(it);
    }
    std::map<Path, std::string> mNodes;
};

HBAMSlot TopSlot(HBFile* file) {
    HBAMSlot slot;
    slot.mFile = file;
    slot.mAnchorPage = 1;
    slot.mCurrentPage = 1;
    slot.mAnchorPos = HSlotPos(0, 0);
    return slot;
}

void CheckSound(HBFile& file, const char* after) {
    std::string why;
    if (!file.IsOpen()) why = "file closed";
    if (why.empty() && CheckTree(file, why)) return;
    std::fprintf(stderr, "after %s: %s\n", after, why.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1200) return 0;
    auto file = StorageFuzz::FreshFile("tree.qx7");
    HBFile& f = *file;
    HBAMSlot slots[2] = {TopSlot(&f), TopSlot(&f)};
    Model model;

    Reader in{data, size};
    for (int step = 0; step < 400 && in.More(); ++step) {
        const uint8_t op = in.Byte();
        HBAMSlot& slot = slots[op >> 7];
        const Path path = MakePath(in);
        HPosInfo pos;
        if (!pos.RestorePosition(slot)) std::abort();
        if (op % 4 != 3) {
            std::string value((op >> 2) % 8 * 125, char('A' + step % 26));
            BlobProxy proxy(value.data(), static_cast<uint32_t>(value.size()));
            if (!pos.InsertAt(KeyOf(path).Bytes(), static_cast<unsigned short>(value.size()), proxy)) std::abort();
            model.Put(path, value);
        } else {
            // Now and then a whole subtree.
            const Path target = (op & 0x40) && path.size() > 1 ? Path(path.begin(), path.end() - 1) : path;
            if (pos.DeleteAt(KeyOf(target).Bytes()) != model.Delete(target)) std::abort();
        }
        pos.SavePosition(slot);
        CheckSound(f, op % 4 != 3 ? "store" : "delete");
    }

    // Every node reads back with its value.
    for (const auto& [path, value] : model.Nodes()) {
        HBAMSlot slot = TopSlot(&f);
        HPosInfo pos;
        if (!pos.RestorePosition(slot) || !pos.SetCurrent(KeyOf(path).Bytes(), false)) std::abort();
        std::string out(4096, '\0');
        BlobProxy proxy(out.data(), static_cast<uint32_t>(out.size()));
        out.resize(pos.GetCurrentData(proxy) ? proxy.GetPosition() : 0);
        if (out != value) std::abort();
        pos.DontSavePosition();
    }
    // Deleting every top-level node empties the tree down to one data page.
    std::vector<Path> tops;
    for (const auto& [path, value] : model.Nodes())
        if (path.size() == 1) tops.push_back(path);
    for (const Path& path : tops) {
        HBAMSlot slot = TopSlot(&f);
        HPosInfo pos;
        if (!pos.RestorePosition(slot) || !pos.DeleteAt(KeyOf(path).Bytes())) std::abort();
        pos.SavePosition(slot);
        CheckSound(f, "deleting all");
    }
    // Left: the top level's two markers, in one page or (when the page between them went
    // whole) in two.
    HTreeStats stats;
    std::string why;
    if (!CheckTree(f, why, &stats) || stats.mRootLevel != 1 || stats.mPages[0] > 2 || stats.mLeaves != 2) std::abort();
    if (!HBEngine::sEngine->FlushFile(&f, kFlushRemove) || !CheckTree(f, why)) std::abort();
    f.Close();
    return 0;
}
