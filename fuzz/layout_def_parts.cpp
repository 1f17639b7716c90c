// A layout's definition record and its part nodes: the input is read as a stored
// definition (at most 60 bytes; the rest keeps its value, the grid is one point wide and
// a write gives 54 bytes that read back alike), then fills a part node (entries under
// serial or damaged keys, values in place of nodes, records of any length, object index
// lists). Loading stays bounded with tops and heights within 16 bits; recovery leaves
// only sound part nodes, and a second recovery drops nothing.
#include <cstdint>
#include <cstring>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "QXLayout/Layouts/LayoutParts.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using namespace Quarn::CatalogFuzz;
using StorageFuzz::Reader;

namespace {

const HBKey<3> kOwner(0x42);

void CheckBounded(const LayoutPartList& parts) {
    Check(parts.mLayoutHeight.mValue >= 0 && parts.mLayoutHeight.mValue <= 32767);
    for (short i = 0; i < parts.GetPartCount(); ++i) {
        const LayoutPart& p = *parts.GetPart(i);
        Check(p.mDef.mTop >= 0);
        Check(p.mDef.mBreakKey[0] < LayoutPart::Definition::kBreakKeySize);
    }
    Check(parts.mBodyIndex >= -1 && parts.mBodyIndex < parts.GetPartCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("layoutparts.qx7");

    // As a definition record.
    QXLayout::LayoutDef def;
    def.FromBytes(data, uint32_t(size < 60 ? size : 60));
    Check(def.mGridStyle.lineWidth == 1);
    unsigned char raw[QXLayout::LayoutDef::kFullSize];
    def.ToBytes(raw, true);
    QXLayout::LayoutDef back;
    back.FromBytes(raw, sizeof raw);
    unsigned char again[QXLayout::LayoutDef::kFullSize];
    back.ToBytes(again, true);
    Check(std::memcmp(raw, again, sizeof raw) == 0);

    // As part nodes.
    HBPosition root;
    Check(root.SetAnchorToRoot(setting.file.get()));
    root.Delete(kOwner);
    HBPosition owner, node;
    owner.SetAnchor(root, kOwner);
    node.SetAnchor(owner, KCustomList);
    Check(node.IsValid(false));
    Reader in{data, size};
    const std::string counter = Bytes(in, 4);
    if (!counter.empty()) node.Put(KSerNum, counter.data(), uint32_t(counter.size()));
    while (in.More()) {
        const uint8_t kind = in.Byte();
        HBKey<9> key;
        if (kind & 0x80) {
            const HBKey<255> raw = CatalogFuzz::RawKey(in, 8);
            if (!raw.IsValid()) continue;
            key = raw.Bytes();
        } else {
            key = HBSerialKey<7>(uint64_t(in.Byte()) + 1);
        }
        if (key.IsEmpty() || key.Compare(KSerNum) == 0) continue;
        const std::string record = Bytes(in, 48);
        if (kind & 0x40) {
            node.Put(key, record.data(), uint32_t(record.size()));  // a value, not a node
            continue;
        }
        HBPosition part;
        part.SetAnchor(node, key);
        if (!part.IsValid(false)) continue;
        part.Put(KType, record.data(), uint32_t(record.size()));
        if (kind & 0x20) {
            const std::string indexes = Bytes(in, 16);
            part.Put(KList, indexes.data(), uint32_t(indexes.size()));
        }
    }
    node.Disassociate();

    LayoutPartList parts;
    Check(parts.Load(owner, KCustomList, LayoutObjectListIter()));
    CheckBounded(parts);
    parts.Save(owner, KCustomList);
    LayoutPartList saved;
    Check(saved.Load(owner, KCustomList, LayoutObjectListIter()));
    Check(saved.GetPartCount() == parts.GetPartCount());
    CheckBounded(saved);

    RecoverInfo info;
    parts.Recover(owner, KCustomList, info);
    RecoverInfo second;
    parts.Recover(owner, KCustomList, second);
    for (const auto& line : second.mLog.GetLines()) Check(line.id != 66);  // nothing left to drop
    Check(parts.Load(owner, KCustomList, LayoutObjectListIter()));
    for (short i = 0; i < parts.GetPartCount(); ++i) {
        Check(parts.GetPart(i)->mDef.mRecordLength == 37);
        Check((parts.GetPart(i)->mDef.mPartFlags & LayoutPart::kTakesNoRoom) == 0);
    }
    CheckBounded(parts);
    return 0;
}
