// A layout's own lists from the input, as damaged as it likes: the stored object list,
// parts of any type, height and break key, and a stored tab order and field index naming
// any objects and repetitions. Its table layout is built three times over it. Each build
// ends; every group bracket of the table layout has its partner; recovery of the stored
// table list finds nothing to mend; and the third build stores the same list as the
// second.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <cstring>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Layouts/TableLayout.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;
using StorageFuzz::Reader;

namespace {

using Path = HBKey<HBAbstractKey::kMaxLength>;

struct Place {
    CatalogFuzz::Setting setting{"layouttable.qx7"};
    DBFileUser& user = *new DBFileUser(Locale(Locale::kEnglish), &setting.session, &setting.database);
    QXLayoutCatalog& catalog = *new QXLayoutCatalog(user);
    HBSerialKey<7> key;
    Place() {
        QXLayout layout(catalog, KNull);
        Check(layout.Create(nullptr) == 0);
        Check(layout.Commit(true, nullptr) == 0);
        key = layout.GetKey();
    }
};

std::string TableList(QXLayout& layout) {
    layout.SetLoadTableLayout(true);
    LayoutObjectListIter objects = layout.GetObjectList(true);
    StringSwapStream out;
    Check(objects.GetList()->SaveTo(out));
    const LayoutObjectList& list = *objects.GetList();
    for (short i = 0; i < list.GetCount(); ++i) {
        const uint8_t kind = list.GetObjPtr(i)->objType;
        if (kind == LayoutObject::kGroup || kind == LayoutObject::kGroupEnd) Check(list.GroupStart(i) >= 0);
    }
    LayoutPartListIter parts = layout.GetPartList();
    for (short i = 0; i < parts.GetList()->GetPartCount(); ++i) {
        const LayoutPart& p = parts[i];
        Check(p.mDef.mTop >= 0 && int(p.mDef.mTop) + int(p.mDef.mSize) <= 32767 + 32767);
    }
    return out.str();
}

struct TabEntry {
    uint16_t number;
    std::string bytes;
};

// The tab order and field index live until the commit, which derives both afresh: they
// are put again before each build. Without tab entries the layout has no tab order, so
// that the build reads the field index.
void Build(Place& place, const std::vector<TabEntry>& tabs, const std::vector<Path>& index) {
    QXLayout layout(place.catalog, place.key);
    Check(layout.Open(true) == 0);
    {
        HBPosition node;
        Check(layout.SetupNodePos(node, KNull));
        if (tabs.empty()) {
            if (node.Get(KTabOrder) != HBPosition::kNoEntry) node.Delete(KTabOrder);
        } else {
            HBPosition order;
            Check(order.PutAnchor(node, KTabOrder));
            for (const TabEntry& e : tabs) order.Put(HBInt16Key(e.number), e.bytes.data(), uint32_t(e.bytes.size()));
            order.Disassociate();
        }
        for (const Path& path : index) node.Put(path, "", 0);
        node.Disassociate();
        layout.Release();
    }
    {
        TableLayoutBuilder builder(layout, nullptr);
        builder.DoBuild(true);
    }
    Check(layout.Commit(true, nullptr) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Place& place = *new Place;
    Reader in{data, size};
    const HBSerialKey<5> table(0x81);
    std::vector<TabEntry> tabs;
    std::vector<Path> index;
    {
        QXLayout layout(place.catalog, place.key);
        Check(layout.Open(true) == 0);
        HBPosition node;
        Check(layout.SetupNodePos(node, KNull));
        // The lists of the input before, with every object's extras.
        for (const HBAbstractKey* word : {static_cast<const HBAbstractKey*>(&KFormat), static_cast<const HBAbstractKey*>(&KIndex),
                                          static_cast<const HBAbstractKey*>(&KTabOrder), static_cast<const HBAbstractKey*>(&KList),
                                          static_cast<const HBAbstractKey*>(&KCustomList), static_cast<const HBAbstractKey*>(&KItems)})
            if (node.Get(*word) != HBPosition::kNoEntry) node.Delete(*word);
        // The layout's definition: flags from the input, the layout's table occurrence.
        QXLayout::LayoutDef def;
        def.mFlags = in.Word();
        def.mTableAliasKey = table;
        def.mTableHeaderSize = Coord(float(in.Byte()));
        def.mCustomRowHeight = Coord(float(in.Byte()));
        Check(def.Write(node, KType, true));
        // Parts.
        const int partCount = in.Byte() % 9;
        for (int n = 0; n < partCount; ++n) {
            LayoutPart::Definition part;
            part.mPartType = int8_t(in.Byte() % 10);
            part.mPartFlags = uint16_t(in.Byte() << 8 | in.Byte());
            part.mSize = int16_t(in.Byte() << 8 | in.Byte());
            if (in.Byte() & 1) {
                HBKey<15> key;
                DBFieldSpec(table, HBSerialKey<5>(uint64_t(in.Byte() % 8 + 1)), short(in.Byte() % 3)).GetFieldSpecKey(key);
                std::memcpy(part.mBreakKey, key.Bytes(), key.Length() + 1u);
            }
            part.mFill.fillPat = int8_t(in.Byte());
            part.mFill.fillColor = in.Word();
            unsigned char raw[LayoutPart::Definition::kStoredSize];
            part.ToStored(raw);
            Path path;
            path = KCustomList;
            path.Append(HBSerialKey<7>(uint64_t(n + 1)));
            path.Append(KType);
            node.Put(path, raw, sizeof raw);
        }
        // A tab order and a field index naming objects by any index.
        const int tabCount = in.Byte() % 12;
        for (int n = 0; n < tabCount; ++n) {
            TabEntry entry{uint16_t(n + 1), {}};
            const int length = in.Byte() % 7;
            for (int k = 0; k < length; ++k) entry.bytes.push_back(char(in.Byte()));
            tabs.push_back(std::move(entry));
        }
        const int fields = in.Byte() % 12;
        for (int n = 0; n < fields; ++n) {
            Path path;
            path = KIndex;
            path.Append(HBSerialKey<5>(uint64_t(in.Byte() % 4 + 0x80)));
            path.Append(HBSerialKey<5>(uint64_t(in.Byte() % 8 + 1)));
            path.Append(HBInt16Key(uint16_t(in.Byte() << 8 | in.Byte())));
            index.push_back(path);
        }
        // The rest is the stored object list.
        {
            HBCharOStream list(node, KList);
            const std::string rest(reinterpret_cast<const char*>(data + in.at), size - in.at);
            list.GetOStream().write(rest.data(), std::streamsize(rest.size()));
            list.Flush();
        }
        node.Disassociate();
        layout.Release();
        Check(layout.Commit(true, nullptr) == 0);
    }
    Build(place, tabs, index);
    Build(place, tabs, index);
    std::string second;
    {
        QXLayout layout(place.catalog, place.key);
        second = TableList(layout);
    }
    // From the second build on, an unchanged source stores the same list.
    Build(place, tabs, index);
    {
        QXLayout layout(place.catalog, place.key);
        Check(TableList(layout) == second);
        HBPosition node, stored;
        Check(layout.SetupNodePos(node, KNull));
        Check(stored.GetAnchor(node, KFormat));
        LayoutObjectList objects(layout);
        RecoverInfo info;
        Check(!objects.Recover(stored, KList, info));
        stored.Disassociate();
        node.Disassociate();
        layout.Release();
    }
    return 0;
}
