#pragma once
// A database file with a layout catalog for the tests of a layout's derived data: layouts
// made and edited through the catalog, objects placed on them, and the stored entries
// below a layout's node spelt in hexadecimal, key by key in key order.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Calc/tests/CalcSchemaSupport.h"
#include "DBEngine/ValueLists/tests/ValueListTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "QXLayout/Layouts/QXLayoutCatalog.h"
#include "QXLayout/Objects/TLayoutObjectAttrs.h"

namespace Quarn::LayoutTest {

inline std::string HexBytes(const unsigned char* p, size_t n) {
    static const char* d = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) out += {d[p[i] >> 4], d[p[i] & 15]};
    return out;
}

inline CoordRect Rect(float left, float top, float width, float height) {
    return CoordRect(CoordPoint(left, top), CoordSize(width, height));
}

// The text of a tokenized merge field naming the field spec.
inline std::string MergeFieldText(const DBFieldSpec& spec) {
    HBKey<15> packed;
    spec.GetFieldSpecKey(packed);
    std::string keyText;
    for (unsigned i = 1; i <= packed.Length();) {
        const unsigned n = packed.Bytes()[i];
        if (i > 1) keyText += ".";
        keyText += HexBytes(packed.Bytes() + i + 1, n);
        i += n + 1;
    }
    return "<<\x01\x01?" + keyText + ">>";
}

inline LayoutObject Object(unsigned char kind, const CoordRect& rect) {
    LayoutObject o(kind);
    o.mBoundsRect = rect;
    return o;
}
inline LayoutObject Field(const DBFieldSpec& spec, const CoordRect& rect, int16_t reps = 1) {
    LayoutObject o = Object(LayoutObject::kField, rect);
    o.SetFieldSpec(spec);
    o.SetNumOfReps(reps);
    return o;
}
inline short Add(LayoutObjectListIter& list, const LayoutObject& o) {
    const short i = list.GetList()->Add(o, nullptr);
    EXPECT_GE(i, 0);
    return i;
}
inline void SetText(LayoutObjectListIter& list, short i, const std::string& text) {
    LayoutObject& o = *list.GetList()->GetObjPtr(i);
    DBData value;
    ASSERT_EQ(value.SetAsText(text, Locale(Locale::kEnglish), kDBText), 0);
    ASSERT_EQ(o.SaveData(list, value), 0);
}
inline void SetTabNumbers(LayoutObjectListIter& list, short i, std::vector<short> numbers) {
    IndexList stored;
    stored.mIndexes = std::move(numbers);
    ASSERT_TRUE(list.GetList()->GetObjPtr(i)->SaveIndexList(list, stored));
}

class LayoutFile : public ValueListTest::ValueListAccess {
protected:
    void SetUp() override {
        ValueListAccess::SetUp();
        mOpen = &MakeFile("refs.qx7");
        mCatalog = std::make_unique<QXLayoutCatalog>(*mOpen->user);
    }
    void TearDown() override {
        mCatalog.reset();
        ValueListAccess::TearDown();
    }
    HBSerialKey<7> AddLayout(const char* name) {
        QXLayout layout(*mCatalog, KNull);
        EXPECT_EQ(layout.Create(nullptr), 0);
        EXPECT_EQ(layout.SetName(ValueListTest::U(name)), 0);
        EXPECT_EQ(layout.Commit(true, nullptr), 0);
        HBSerialKey<7> key;
        key = layout.GetKey();
        return key;
    }
    // Sets the stored definition's occurrence while the layout is open.
    static void SetOccurrence(QXLayout& layout, const HBSerialKey<5>& table) {
        QXLayout::LayoutDef def = layout.GetLayoutDef();
        def.mTableAliasKey = table;
        HBPosition node;
        ASSERT_TRUE(layout.SetupNodePos(node, KNull));
        ASSERT_TRUE(def.Write(node, KType, true));
        node.Disassociate();
        layout.Release();
        layout.ClearCachedData();
    }
    // Every value below word of the layout's node as "key=value", the key's sub-keys
    // below word in hexadecimal joined by "/", in key order.
    std::vector<std::string> Stored(const QXLayout& layout, const HBAbstractKey& word) {
        std::vector<std::string> out;
        HBPosition root, node, at;
        if (!root.SetAnchorToRoot(mOpen->storage.get())) return out;
        HBKey<HBAbstractKey::kMaxLength> path;
        layout.GetKeyPath(path);
        if (!node.GetAnchor(root, path) || !at.GetAnchor(node, word)) return out;
        Walk(at, "", out);
        return out;
    }
    static void Walk(HBPosition& at, const std::string& prefix, std::vector<std::string>& out) {
        at.GetBegin();
        HBKey<HBAbstractKey::kMaxLength> key;
        unsigned char value[256];
        uint32_t size = 0;
        int status;
        while ((status = at.GetNext(key, value, size, sizeof value)) != HBPosition::kNoEntry) {
            const std::string k = prefix + HexBytes(key.Bytes() + 2, key.Length() - 1);
            if (status == HBPosition::kValue) {
                out.push_back(k + "=" + HexBytes(value, size));
                continue;
            }
            HBPosition below;
            if (!below.GetAnchor(at, key)) continue;
            const size_t before = out.size();
            Walk(below, k + "/", out);
            if (out.size() == before) out.push_back(k + "/");
            below.Disassociate();
        }
    }

    OpenFile* mOpen = nullptr;
    std::unique_ptr<QXLayoutCatalog> mCatalog;
};

}  // namespace Quarn::LayoutTest
