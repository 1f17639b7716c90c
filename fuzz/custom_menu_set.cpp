// The input split into the stored parts of four custom menus (definition, item list) and
// a menu set's menu list, in a scratch file: each part a 16-bit big-endian length and
// that many bytes, in the order definition 1, items 1, ..., definition 4, items 4, menu
// list; a part the input does not hold is absent. Every command of the command table is
// asked under both install masks; every answer keeps its invariants, and the menus and
// the set recover and load again without fault.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Values/DBData.h"
#include "QXScript/Menus/CustomMenuItem.h"
#include "QXScript/Menus/MenuCommandTable.h"
#include "QXScript/Menus/QXCustomMenu.h"
#include "QXScript/Menus/QXCustomMenuSet.h"
#include "Support/Runtime/Task.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;
using CatalogFuzz::Check;

namespace {

constexpr int kMenus = 4;

// The parts of the input; absent ones are null.
std::vector<std::unique_ptr<std::string>> Split(const uint8_t* data, size_t size, size_t parts) {
    std::vector<std::unique_ptr<std::string>> out(parts);
    size_t at = 0;
    for (size_t i = 0; i < parts && at + 2 <= size; ++i) {
        const size_t length = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        const size_t take = std::min(length, size - at);
        out[i] = std::make_unique<std::string>(reinterpret_cast<const char*>(data + at), take);
        at += take;
    }
    return out;
}

void Put(DBCatalogMember& member, const HBAbstractKey& sub, const std::string* bytes) {
    Check(member.Open() == 0);
    if (bytes) {
        member.SetMemberData(sub, bytes->data(), bytes->size());
    } else {
        member.SetMemberData(sub, nullptr, 0);
    }
    Check(member.Commit(true, nullptr) == 0);
}

void AskEverything(QXCustomMenuSetCatalog& sets, const HBAbstractKey& setKey) {
    for (unsigned long mask : {0x2ul | 0x8ul, 0x2ul | 0x10ul}) {
        QXCustomMenuSet set(sets, setKey);
        for (const MenuCommand& row : GetMenuCommands()) {
            const QXCustomMenuSet::CommandMenuInfo* info = set.ScriptStepForCommand(row.mCommandID, mask, nullptr);
            Check(info != nullptr);
            Check(set.ScriptStepForCommand(row.mCommandID, mask, nullptr) == info);
            if (info->mOverridden) {
                Check(info->mEnabled && row.mGroup >= 0);
                const CustomMenuItemList* list = info->mItem.GetList();
                Check(list != nullptr);
                Check(info->mItem.GetCurrentIndex() >= 0 && info->mItem.GetCurrentIndex() < list->GetItemCount());
            }
            if (row.mFollows != 0) {
                Check(!info->mOverridden);
                Check(info->mEnabled == set.ScriptStepForCommand(row.mFollows, mask, nullptr)->mEnabled);
            }
            if (row.mGroup < 0 && row.mFollows == 0) Check(info->mEnabled && !info->mOverridden);
        }
        (void)set.GetSubMenuList(sets.GetMenuCatalog());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("custom_menu_set.qx7");
    DBFileUser user(Locale(Locale::kEnglish), &setting.session, &setting.database);
    QXCustomMenuCatalog menus(user);
    QXCustomMenuSetCatalog sets(user);
    sets.SetMenuCatalog(&menus);
    static std::vector<HBSerialKey<7>> menuKeys;
    static HBSerialKey<7> setKey;
    if (menuKeys.empty()) {
        for (int i = 0; i < kMenus; ++i) {
            QXCustomMenu menu(menus, KNull);
            Check(menu.Create(nullptr) == 0 && menu.Commit(true, nullptr) == 0);
            HBSerialKey<7> key;
            key = menu.GetKey();
            menuKeys.push_back(key);
        }
        QXCustomMenuSet set(sets, KNull);
        Check(set.Create(nullptr) == 0 && set.Commit(true, nullptr) == 0);
        setKey = set.GetKey();
    }

    const auto parts = Split(data, size, 2 * kMenus + 1);
    for (int i = 0; i < kMenus; ++i) {
        QXCustomMenu menu(menus, menuKeys[size_t(i)]);
        Put(menu, KType, parts[size_t(2 * i)].get());
        Put(menu, KList, parts[size_t(2 * i + 1)].get());
    }
    {
        QXCustomMenuSet set(sets, setKey);
        Put(set, KList, parts[2 * kMenus].get());
    }
    AskEverything(sets, setKey);

    // Recovery inside an edit that is thrown away: whatever the bytes, it ends.
    Task task(0, 0, 0, 0);
    RecoverInfo info;
    for (const HBSerialKey<7>& key : menuKeys) {
        QXCustomMenu menu(menus, key);
        Check(menu.Open() == 0);
        (void)menu.DoRecover(task, info);
        CustomMenuItemListIter items = menu.GetMenuItemList();
        for (short i = 0; i < items.GetList()->GetItemCount(); ++i) {
            const CustomMenuItem& item = *items.GetList()->GetItemPtr(i);
            if (item.mFlags & CustomMenuItem::kSubmenu) Check(item.mStep.GetInlineKey().IsValidSerialKey());
            DBData name;
            items.SetCurrentIndex(i);
            (void)item.GetName(items, nullptr, name);
        }
        menu.Abort();
    }
    QXCustomMenuSet set(sets, setKey);
    Check(set.Open() == 0);
    (void)set.DoRecover(task, info);
    set.Abort();
    // The search's scratch values go back to the engine's pool, which keeps them.
    DBData::ClearCachedTempBuffers();
    return 0;
}
