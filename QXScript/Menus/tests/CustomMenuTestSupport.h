#pragma once
// A real database file with a custom menu catalog and a menu set catalog for one file
// user, and helpers that store menus (definition, title calculation, items with their
// name calculations) and sets the way an editor would: through the objects' own edits.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/ValueLists/tests/ValueListTestSupport.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXScript/Menus/CustomMenuItem.h"
#include "QXScript/Menus/QXCustomMenu.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn::MenuTest {

using ValueListTest::U;

inline std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string Std(const unistring& text) { return ValueListTest::Std(text); }

inline std::string TextOf(const DBData& value) {
    const Text& text = value.GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    return Std(units);
}

// The step with its parameter key replaced, through its own stored form.
inline void SetParamKey(ScriptStep& step, const HBAbstractKey& key) {
    StringSwapStream out;
    step.WriteForCustomMenu(out);
    const std::string bytes = out.str();
    const unsigned old = static_cast<unsigned char>(bytes[8]);
    std::string patched = bytes.substr(0, 8) + std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1) +
                          bytes.substr(9 + old);
    StringSwapStream in;
    in.PutBytes(patched.data(), patched.size());
    step.ReadForCustomMenu(in);
}

// What a test says of one item: its record, and the text of its name calculation.
struct ItemSpec {
    CustomMenuItem mItem;
    std::string mName;  // a calculation's text when not empty
};

inline ItemSpec Command(int32_t command, uint32_t flags = 0x70) {
    ItemSpec spec;
    spec.mItem.mFlags = flags;
    spec.mItem.mCommandID = command;
    return spec;
}

inline ItemSpec Submenu(const HBAbstractKey& menu, uint32_t flags = 0x70 | CustomMenuItem::kSubmenu) {
    ItemSpec spec;
    spec.mItem.mFlags = flags;
    spec.mItem.mStep.SetInlineKeyBytes(menu);
    spec.mItem.mStep.SetFlag(ScriptStep::kTargetScript, false);  // its key names a menu, not a script
    return spec;
}

class MenuFile : public ValueListTest::ValueListAccess {
protected:
    void SetUp() override {
        ValueListAccess::SetUp();
        UniversalPath strings;
        strings.SetCommandLineFormat(CatalogTest::Text(QX_STRS_FILE));
        ASSERT_TRUE(DBResource::OpenResource(strings));
        mOpen = &MakeFile("menus.qx7");
        MakeCatalogs();
    }
    void TearDown() override {
        DropCatalogs();
        ValueListAccess::TearDown();
    }
    void MakeCatalogs() {
        mMenus = std::make_unique<QXCustomMenuCatalog>(*mOpen->user);
        mSets = std::make_unique<QXCustomMenuSetCatalog>(*mOpen->user);
        mSets->SetMenuCatalog(mMenus.get());
    }
    void DropCatalogs() {
        mSets.reset();
        mMenus.reset();
    }
    void ReopenAll() {
        DropCatalogs();
        Reopen(*mOpen);
        MakeCatalogs();
    }

    // Stores a formula of the text under the key below the position.
    void PutFormula(HBPosition& pos, const HBAbstractKey& key, const std::string& text) {
        HBSerialKey<5> table;
        table = KUnknown;
        ASSERT_EQ(0, int(DBCalcFormula::Set(pos, key, Text(U(text.c_str())), table,
                                            mOpen->user->GetTableAliasCatalog(), mOpen->user->GetLocale(), 1)));
    }

    // A committed menu: its definition (none when def is false), title calculation, items.
    HBSerialKey<7> AddMenu(const std::string& name, uint32_t id, uint32_t flags, const std::vector<ItemSpec>& items,
                           const std::string& title = "", bool def = true) {
        QXCustomMenu menu(*mMenus, KNull);
        EXPECT_EQ(0, int(menu.Create(nullptr)));
        EXPECT_EQ(0, int(menu.SetName(U(name.c_str()))));
        if (def) {
            const unsigned char bytes[8] = {uint8_t(id >> 24),    uint8_t(id >> 16),    uint8_t(id >> 8),    uint8_t(id),
                                            uint8_t(flags >> 24), uint8_t(flags >> 16), uint8_t(flags >> 8), uint8_t(flags)};
            menu.SetMemberData(KType, bytes, 8);
        }
        HBPosition node;
        EXPECT_TRUE(menu.SetupNodePos(node, menu.GetDataPosKey()));
        if (!title.empty()) PutFormula(node, KIndex, title);
        node.PutNodeIfMissing(KItems);
        node.Disassociate();
        menu.Release();
        CustomMenuItemList& list = menu.GetItemListObject();
        list.SetLoaded();
        EXPECT_TRUE(list.Reserve(short(items.size())));
        for (size_t i = 0; i < items.size(); ++i) {
            CustomMenuItem item = items[i].mItem;
            if (!items[i].mName.empty()) {
                HBKey<HBAbstractKey::kMaxLength> param;
                param = KNull;
                list.MakeDataKey(param);
                EXPECT_LE(param.Length(), 5u);
                SetParamKey(item.mStep, param);
                HBKey<HBAbstractKey::kMaxLength> key;
                key.Concat(param, KName);
                PutFormula(list.GetDataPos(), key, items[i].mName);
            }
            *list.GetItemPtr(short(i)) = item;
        }
        EXPECT_EQ(0, int(menu.Commit(true, nullptr)));
        HBSerialKey<7> key;
        key = menu.GetKey();
        return key;
    }

    HBSerialKey<7> AddSet(const std::string& name, const std::vector<HBSerialKey<7>>& menus) {
        QXCustomMenuSet set(*mSets, KNull);
        EXPECT_EQ(0, int(set.Create(nullptr)));
        if (!name.empty()) {
            EXPECT_EQ(0, int(set.SetName(U(name.c_str()))));
        }
        set.SetMenuListLoaded();
        for (const auto& key : menus) set.GetMenuListObject().push_back(new QXCustomMenu(*mMenus, key));
        EXPECT_EQ(0, int(set.Commit(true, nullptr)));
        HBSerialKey<7> key;
        key = set.GetKey();
        return key;
    }

    // The raw bytes below a member's data node at the sub-key.
    std::string Stored(const DBCatalogMember& member, const HBAbstractKey& sub) {
        std::string bytes(4096, '\0');
        unsigned long length = 0;
        if (!member.GetMemberData(sub, bytes.data(), length, bytes.size())) return "none";
        bytes.resize(length);
        return bytes;
    }
    // Replaces the bytes below a member's data node at the sub-key, in an edit of its own.
    void Store(DBCatalogMember& member, const HBAbstractKey& sub, const std::string& bytes) {
        ASSERT_EQ(0, int(member.Open()));
        member.SetMemberData(sub, bytes.data(), bytes.size());
        ASSERT_EQ(0, int(member.Commit(true, nullptr)));
    }

    OpenFile* mOpen = nullptr;
    std::unique_ptr<QXCustomMenuCatalog> mMenus;
    std::unique_ptr<QXCustomMenuSetCatalog> mSets;
};

}  // namespace Quarn::MenuTest
