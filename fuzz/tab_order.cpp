// Stored tab and geometric orders from the input, walked forward and back, with and
// without wrap: a walk without wrap ends within as many steps as entries were stored, no
// walk gives an object outside the list, and InitPos finds what a walk gave.
#include <cstdint>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXLayout/Layouts/TabOrder.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

namespace {

using AnyKey = HBKey<HBAbstractKey::kMaxLength>;

void AppendSub(AnyKey& key, StorageFuzz::Reader& in, int bytes) {
    unsigned char sub[8];
    for (int i = 0; i < bytes; ++i) sub[i] = in.Byte();
    HBKey<9> part;
    part.Set(sub, bytes);
    key.Append(part);
}

// Puts the input's entries below node; how many values it stored.
size_t Store(HBPosition& node, StorageFuzz::Reader& in) {
    HBPosition tabs, sort;
    if (!tabs.SetAnchor(node, KTabOrder) && !tabs.GetAnchor(node, KTabOrder)) return 0;
    if (!sort.SetAnchor(node, KSortOrder) && !sort.GetAnchor(node, KSortOrder)) return 0;
    size_t stored = 0;
    for (int n = 0; n < 200 && in.More(); ++n) {
        const uint8_t what = in.Byte();
        AnyKey key;
        key = KNull;
        std::string value;
        HBPosition* at = (what & 1) ? &sort : &tabs;
        switch ((what >> 1) % 4) {
            case 0: AppendSub(key, in, 2); break;                          // a tab number
            case 1: AppendSub(key, in, 6); break;                          // an object's place
            case 2: AppendSub(key, in, 6), AppendSub(key, in, 6); break;   // a portal member
            default: AppendSub(key, in, 1 + in.Byte() % 8); break;         // anything
        }
        if (what & 0x10) {
            value = CatalogFuzz::Bytes(in, 9);
        } else {
            const unsigned char entry[6] = {5, 0, in.Byte(), in.Byte(), in.Byte(), in.Byte()};
            value.assign(reinterpret_cast<const char*>(entry), 6);
        }
        if (at->Put(key, value.data(), uint32_t(value.size()))) ++stored;
    }
    tabs.Disassociate();
    sort.Disassociate();
    return stored;
}

void Walk(TabOrderMgr& tabs, short count, size_t stored, bool tabOrder) {
    for (const bool forward : {true, false}) {
        short object = -1, rep = 0;
        tabs.InitPos(object, rep, forward, tabOrder);
        size_t steps = 0;
        while (tabs.GetNextPos(object, rep, forward, false, tabOrder)) {
            Check(object >= 0 && object < count);
            Check(++steps <= stored);
        }
        Check(object == -1 && rep == 1);
        object = -1;
        tabs.InitPos(object, rep, forward, tabOrder);
        for (size_t k = 0; k < 2 * stored + 2; ++k) {
            if (!tabs.GetNextPos(object, rep, forward, true, tabOrder)) {
                Check(object == -1);
                break;
            }
            Check(object >= 0 && object < count);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("tab_order.qx7");
    StorageFuzz::Reader in{data, size};
    const short count = short(in.Byte() | (in.Byte() & 0x7F) << 8);
    HBPosition root, node;
    Check(root.SetAnchorToRoot(setting.file.get()));
    const HBKey<3> kNode(0x42);
    Check(node.PutAnchor(root, kNode));
    const size_t stored = Store(node, in);
    {
        TabOrderMgr tabs(node, count);
        Walk(tabs, count, stored, true);
        Walk(tabs, count, stored, false);
        // Every entry a walk gives is found again by InitPos, and the walk goes on from it.
        short object = -1, rep = 0;
        tabs.InitPos(object, rep, true, false);
        for (size_t k = 0; k < 16 && tabs.GetNextPos(object, rep, true, false, false); ++k) {
            short o = object, r = rep;
            Check(tabs.InitPos(o, r, true, false) && o == object && r == rep);
        }
    }
    node.Disassociate();
    root.Delete(kNode);
    return 0;
}
