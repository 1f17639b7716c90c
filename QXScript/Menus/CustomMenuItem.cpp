#include "QXScript/Menus/CustomMenuItem.h"

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXScript/Menus/QXCustomMenu.h"
#include "Support/Locale/International.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

constexpr unsigned long kLogBadSubmenu = 122;
constexpr int kLogBadSubmenuCode = 8492;

HBKey<HBAbstractKey::kMaxLength> NameKey(const HBAbstractKey& param) {
    HBKey<HBAbstractKey::kMaxLength> key;
    key.Concat(param, KName);
    return key;
}

}  // namespace

CustomMenuItem::CustomMenuItem()
    : mFlags(kInstallClient2 | kInstallClient4 | kNewItem), mCommandID(0), mShortcutKey(0), mShortcutModifiers(0) {
    mStep.SetStepID(1);
    HBSerialKey<5> unknown;
    unknown = KUnknown;
    mStep.SetScriptKey(unknown);
}

bool CustomMenuItem::Write(SwapOStream& stream) const {
    stream.PutSwapped(mFlags);
    stream.PutSwapped(mCommandID);
    stream.PutSwapped(mShortcutKey);
    stream.PutSwapped(mShortcutModifiers);
    return mStep.WriteForCustomMenu(stream);
}

bool CustomMenuItem::Read(SwapIStream& stream) {
    std::istream& in = stream.GetIStream();
    if (!in) return false;
    // The fixed head in one read; a field the stream holds only in part keeps its value.
    unsigned char head[12];
    in.read(reinterpret_cast<char*>(head), sizeof head);
    const std::streamsize got = in.gcount();
    auto word = [&](int at) { return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 | head[at + 3]; };
    auto half = [&](int at) { return uint16_t(head[at] << 8 | head[at + 1]); };
    if (got >= 4) mFlags = word(0);
    if (got >= 8) mCommandID = int32_t(word(4));
    if (got >= 10) mShortcutKey = half(8);
    if (got >= 12) mShortcutModifiers = half(10);
    if (!in) return false;
    mStep.ReadForCustomMenu(stream);
    return true;
}

void CustomMenuItem::GetShortcut(uint16_t& key, uint16_t& modifiers) const {
    key = 0;
    modifiers = 0;
    if (mFlags & kOwnShortcut) {
        key = mShortcutKey;
        modifiers = mShortcutModifiers;
        return;
    }
    if (mCommandID == 0) return;
    const auto& defaults = QXCustomMenu::sCommandDefaults;
    if (auto it = defaults.find(mCommandID); it != defaults.end()) {
        key = it->second.mShortcutKey;
        modifiers = it->second.mShortcutModifiers;
    }
}

DBError CustomMenuItem::GetName(const CustomMenuItemListIter& where, const DBCursor* cursor, DBData& name) const {
    name.Clear();
    CustomMenuItemList* list = where.GetList();
    if (mFlags & kNameByCalculation) {
        const HBSerialKey<5>& param = mStep.GetParamKey();
        if (param.IsEmpty() || !list) return DBError();
        const DBFileUser& user = list->GetOwner().GetCatalog().GetFileUser();
        RefCountedObjPtr<DBCalcFormula> formula = DBCalcFormula::GetAlways(user, list->GetDataPos(), NameKey(param));
        return formula->Solve(name, cursor, nullptr, nullptr, nullptr, nullptr, 65535);
    }
    if (mCommandID != 0) {
        const auto& defaults = QXCustomMenu::sCommandDefaults;
        if (auto it = defaults.find(mCommandID); it != defaults.end()) (void)name.SetAsText(it->second.mName, Locale(), kDBText);
        return DBError();
    }
    if ((mFlags & kSubmenu) && list) {
        auto* catalog = dynamic_cast<QXCustomMenuCatalog*>(&list->GetOwner().GetCatalog());
        if (!catalog) return DBError();
        RefCountedObjPtr<QXCustomMenu> submenu(new QXCustomMenu(*catalog, mStep.GetInlineKey()));
        return submenu->GetTitle(cursor, name);
    }
    return DBError();
}

bool CustomMenuItem::DoRecover(Task& task, RecoverInfo& info, const RefCountedObjPtr<CustomMenuItemList>& list) {
    bool changed = mStep.DoRecover(task, info, *list);
    const HBSerialKey<5>& param = mStep.GetParamKey();
    if (!param.IsEmpty() && DBCalcFormula::Recover(list->GetDataPos(), NameKey(param), info)) changed = true;
    if (mFlags & kSubmenu) {
        const unsigned char* block = mStep.GetInlineBlock();
        if (block[0] > 5 || !mStep.GetInlineKey().IsValidSerialKey()) {
            info.mLog.Log(RecoverInfo::kLogTextGroup, kLogBadSubmenu, kLogBadSubmenuCode, unistring());
            mStep.SetInlineKeyBytes(KUnknown);
            changed = true;
        }
    }
    return changed;
}

// ---- the list ----

CustomMenuItemList::~CustomMenuItemList() { Unload(); }

int CustomMenuItemList::AddReference() {
    const int count = DBCatalogItemList::AddReference();
    // Only a menu someone holds is deleted by its count; one on the stack is left alone.
    if (mMenu && mMenu->GetRefCount() > 0) {
        ++mOwnerHolds;
        mMenu->AddReference();
    }
    return count;
}

int CustomMenuItemList::RemoveReference() {
    QXCustomMenu* menu = nullptr;
    if (mOwnerHolds > 0) {
        --mOwnerHolds;
        menu = mMenu;
    }
    const int count = DBCatalogItemList::RemoveReference();  // never deletes the list itself
    if (menu) menu->RemoveReference();                       // may delete the menu, and this list with it
    return count;
}

const CustomMenuItemList::SearchIndex& CustomMenuItemList::GetSearchIndex() const {
    if (!mSearchIndex) {
        mSearchIndex = std::make_unique<SearchIndex>();
        for (size_t i = 0; i < mItems.size(); ++i) {
            const CustomMenuItem& item = mItems[i];
            if (item.mFlags & CustomMenuItem::kSubmenu) {
                mSearchIndex->mSubmenus.push_back(short(i));
            } else {
                mSearchIndex->mByCommand[item.mCommandID].push_back(short(i));
            }
        }
    }
    return *mSearchIndex;
}

void CustomMenuItemList::Load(HBPosition& position, const HBAbstractKey& key) {
    mItems.clear();
    mSearchIndex.reset();
    HBCharIStream stream(position, key);
    int16_t count = 0;
    if (stream.Kind() != HBCharIStreamBuffer::kAbsent && stream.GetSwapped(count) && count > 0 && Reserve(count)) {
        for (size_t i = 0; i < mItems.size(); ++i) {
            if (!mItems[i].Read(stream)) {
                mItems.resize(i + 1);
                break;
            }
        }
    }
    mLoaded = true;
}

bool CustomMenuItemList::Save(HBPosition& position, const HBAbstractKey& key) const {
    HBCharOStream stream(position, key);
    stream.PutSwapped(static_cast<int16_t>(mItems.size()));
    bool whole = true;
    for (const CustomMenuItem& item : mItems) {
        if (!item.Write(stream)) {
            whole = false;
            break;
        }
    }
    return stream.Flush() && whole;
}

bool CustomMenuItemList::Reserve(short count) {
    if (count < 0) return false;
    mSearchIndex.reset();
    mItems.resize(size_t(count));
    return mItems.size() == size_t(count);
}

void CustomMenuItemList::Unload() {
    if (!mLoaded) return;
    mItems.clear();
    mSearchIndex.reset();
    ReleaseDataPos();
    mLoaded = false;
}

bool CustomMenuItemList::DoRecover(Task& task, RecoverInfo& info) {
    RefCountedObjPtr<CustomMenuItemList> hold(this);
    bool changed = false;
    mSearchIndex.reset();
    for (CustomMenuItem& item : mItems)
        if (item.DoRecover(task, info, hold)) changed = true;
    return changed;
}

}  // namespace Quarn
