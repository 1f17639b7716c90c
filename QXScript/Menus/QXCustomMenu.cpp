#include "QXScript/Menus/QXCustomMenu.h"

#include <algorithm>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/International.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr int kFetchFirst = 2;

template <class Iterator>
Iterator* NewIterator(QXCustomMenuCatalog& catalog) {
    return new Iterator(new QXCustomMenu(catalog, KUnknown), DBCatalog::DBMemberIterator::kBeginning);
}

uint32_t Word(const unsigned char* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

}  // namespace

const std::map<int32_t, QXCustomMenu::CommandDefaults> QXCustomMenu::sCommandDefaults;

QXCustomMenu::QXCustomMenu(QXCustomMenuCatalog& catalog, const HBAbstractKey& key)
    : DBCatalogMember(static_cast<DBCatalog&>(catalog), key), mItems(*this) {
    mItems.SetMenu(this);
}

QXCustomMenu::~QXCustomMenu() {
    LeaveCatalog();
    mItems.Unload();
}

void QXCustomMenu::Forget() const {
    mDefLoaded = false;
    mMenuDef = MenuDef();
}

const QXCustomMenu::MenuDef& QXCustomMenu::GetMenuDef() const {
    if (mDefLoaded) return mMenuDef;
    mMenuDef = MenuDef();
    HBPosition pos;
    if (SetupNodePos(pos, GetDataPosKey())) {
        unsigned char bytes[8] = {};
        uint32_t size = 0;
        if (pos.Get(KType, bytes, size, sizeof bytes) == HBPosition::kValue && size == 8) {
            mMenuDef.mMenuID = Word(bytes);
            mMenuDef.mFlags = Word(bytes + 4);
        }
        pos.Disassociate();
        Release();
    }
    mDefLoaded = true;
    return mMenuDef;
}

DBError QXCustomMenu::GetTitle(const DBCursor* cursor, DBData& title) const {
    if (!(GetMenuDef().mFlags & kTitleByCalculation)) {
        title.Clear();
        if (auto it = sCommandDefaults.find(int32_t(GetMenuDef().mMenuID)); it != sCommandDefaults.end())
            (void)title.SetAsText(it->second.mName, Locale(), kDBText);
        return DBError();
    }
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) {
        title.Clear();
        return DBError();
    }
    RefCountedObjPtr<DBCalcFormula> formula = DBCalcFormula::GetAlways(GetCatalog().GetFileUser(), pos, KIndex);
    pos.Disassociate();
    Release();
    return formula->Solve(title, cursor, nullptr, nullptr, nullptr, nullptr, 65535);
}

CustomMenuItemListIter QXCustomMenu::GetMenuItemList() const {
    if (!mItems.IsLoaded()) (void)LoadMenuItems(mItems);
    return CustomMenuItemListIter(&mItems);
}

DBError QXCustomMenu::LoadMenuItems(CustomMenuItemList& list) const {
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return kMemberMissing;
    list.Load(pos, KList);
    pos.Disassociate();
    Release();
    return DBError();
}

void QXCustomMenu::SaveMenuItems() const {
    if (!mItems.IsLoaded() || !IsOpen()) return;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return;
    mItems.Save(pos, KList);
    pos.Disassociate();
    Release();
}

DBError QXCustomMenu::Open() {
    if (!GetCatalog().GetFileUser().HasGlobalAccess() && GetAccessMode() != kAccessLocal) return kAccessDenied;
    if (!IsOpen()) {
        mItems.Unload();
        Forget();
    }
    return DBCatalogMember::Open();
}

DBError QXCustomMenu::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
    SaveMenuItems();
    return DBCatalogMember::Commit(abortOnError, handler);
}

void QXCustomMenu::Abort() {
    mItems.Unload();
    Forget();
    DBCatalogMember::Abort();
}

DBError QXCustomMenu::DoCommitProcessing(InteractiveErrorHandler*) {
    mItems.Unload();
    Forget();
    return DBError();
}

DBError QXCustomMenu::DoDeleteProcessing(InteractiveErrorHandler*) {
    mItems.Unload();
    Forget();
    return DBError();
}

void QXCustomMenu::ClearCachedData() const {
    Forget();
    // The list object itself holds no reference; anyone else's keeps the items.
    if (!IsOpen() && mItems.GetRefCount() == 0) mItems.Unload();
    DBCatalogMember::ClearCachedData();
}

bool QXCustomMenu::DoRecover(Task& task, RecoverInfo& info) {
    const bool counted = DBCatalogMember::DoRecover(task, info);
    bool changed = counted;
    if (RecoverName(info, static_cast<M_DBNameList*>(dynamic_cast<QXCustomMenuCatalog*>(&GetCatalog()))))
        changed = true;
    HBPosition pos;
    if (SetupNodePos(pos, GetDataPosKey())) {
        if (DBCalcFormula::Recover(pos, KIndex, info)) changed = true;
        pos.Disassociate();
        Release();
    }
    if (!mItems.IsLoaded()) (void)LoadMenuItems(mItems);
    if (mItems.DoRecover(task, info)) {
        mChanged = true;
        changed = true;
    }
    if (!changed) return false;
    if (!counted) ++info.mRepairedCount;
    return true;
}

// ---- the catalog ----

QXCustomMenuCatalog::QXCustomMenuCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KCustomMenus, kFetchFirst), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)) {}

QXCustomMenuCatalog::~QXCustomMenuCatalog() {
    LeaveFileUser();
    if (mLock) Abort();
}

void QXCustomMenuCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KCustomMenus; }

DBCatalogMember* QXCustomMenuCatalog::MakeMember(const HBAbstractKey& key) { return new QXCustomMenu(*this, key); }

DBCatalog::DBMemberIterator* QXCustomMenuCatalog::MakeIterator(OrderingID ordering) {
    switch (static_cast<int>(ordering)) {
        case kKeyOrder:
            return NewIterator<DBKeyIterator<QXCustomMenuCatalog, QXCustomMenu>>(*this);
        case kNameOrder:
            return NewIterator<DBNameIterator<QXCustomMenuCatalog, QXCustomMenu>>(*this);
        case kCustomOrder:
            return NewIterator<DBCustomOrderIterator<QXCustomMenuCatalog, QXCustomMenu>>(*this);
        case kTitleOrder: {
            auto* it = new ByTitle(*this);
            it->Reset(DBMemberIterator::kBeginning);
            return it;
        }
        default:
            return nullptr;
    }
}

// ---- the title ordering ----

QXCustomMenuCatalog::ByTitle::ByTitle(QXCustomMenuCatalog& catalog)
    : DBMemberIterator(new QXCustomMenu(catalog, KUnknown), kBeginning, KList), mScratch(std::make_unique<DBData>()) {}

unistring QXCustomMenuCatalog::ByTitle::GetPropertyString(const DBCatalogMember& member) const {
    const auto* menu = dynamic_cast<const QXCustomMenu*>(&member);
    mText.clear();
    if (!menu) return mText;
    (void)menu->GetTitle(nullptr, *mScratch);
    const Text& text = mScratch->GetAsText();
    text.GetTextBuffer().Get(mText, 0, text.GetLength());
    return mText;
}

const std::vector<HBSerialKey<7>>& QXCustomMenuCatalog::ByTitle::Order() const {
    // The members of the key list, each with the text key of its title.
    std::vector<std::pair<HBKey<HBAbstractKey::kMaxLength>, HBSerialKey<7>>> entries;
    HBPosition pos;
    SetupIteratedListPos(pos);
    pos.GetBegin();
    HBSerialKey<7> key;
    auto& catalog = static_cast<QXCustomMenuCatalog&>(*mCatalog);
    while (StepEntry(pos, true, key)) {
        if (!IsMemberKey(key)) continue;
        QXCustomMenu menu(catalog, key);
        entries.emplace_back();
        M_DBNameList::MakeTextKey(GetPropertyString(menu), entries.back().first);
        entries.back().second = key;
    }
    pos.Disassociate();
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    mOrder.clear();
    for (const auto& entry : entries) mOrder.push_back(entry.second);
    return mOrder;
}

long QXCustomMenuCatalog::ByTitle::Find(const HBAbstractKey& key) const {
    for (size_t i = 0; i < mOrder.size(); ++i)
        if (mOrder[i] == key) return long(i);
    return -1;
}

bool QXCustomMenuCatalog::ByTitle::SetIteratorAt(const HBAbstractKey& entryKey) {
    Order();
    mIndex = kUnknownIndex;
    mHasCurrent = Find(entryKey) >= 0 && IsAccepted(entryKey);
    if (mHasCurrent) mCurrentKey = entryKey;
    return mHasCurrent;
}

bool QXCustomMenuCatalog::ByTitle::GetNextKey(HBAbstractKey& memberKey) {
    // Without a current member the walk starts at the beginning (after a reset to it) or
    // stays past the end.
    long next;
    if (mHasCurrent) {
        next = Find(mCurrentKey) + 1;
    } else {
        Order();
        next = mIndex == 0 ? 0 : long(mOrder.size());
    }
    if (next <= 0 && mHasCurrent) return false;  // the current member left the order
    if (next >= long(mOrder.size())) return false;
    memberKey = mOrder[size_t(next)];
    return true;
}

bool QXCustomMenuCatalog::ByTitle::GetPrevKey(HBAbstractKey& memberKey) {
    long prev;
    if (mHasCurrent) {
        const long at = Find(mCurrentKey);
        if (at < 0) return false;
        prev = at - 1;
    } else {
        Order();
        prev = mIndex == 0 ? -1 : long(mOrder.size()) - 1;
    }
    if (prev < 0) return false;
    memberKey = mOrder[size_t(prev)];
    return true;
}

bool QXCustomMenuCatalog::ByTitle::FindKeyByIndex(HBPosition&, unsigned long index, HBAbstractKey& key) const {
    unsigned long count = 0;
    if (index > 0) {
        for (const auto& member : Order()) {
            if (IsAccepted(member) && ++count == index) {
                key = member;
                return true;
            }
        }
    }
    key = KUnknown;
    return false;
}

bool QXCustomMenuCatalog::ByTitle::FindIndexByKey(HBPosition&, const HBAbstractKey& key, unsigned long& index) const {
    unsigned long count = 0;
    for (const auto& member : Order()) {
        if (!IsAccepted(member)) continue;
        ++count;
        if (member == key) {
            index = count;
            return true;
        }
    }
    index = 0;
    return false;
}

unsigned long QXCustomMenuCatalog::ByTitle::FindTrueIndexFromIndex(HBPosition&, unsigned long index) const {
    if (index == 0) return 0;
    unsigned long raw = 0, count = 0;
    for (const auto& member : Order()) {
        ++raw;
        if (IsAccepted(member) && ++count == index) break;
    }
    return raw;
}

unsigned long QXCustomMenuCatalog::ByTitle::FindNumberAccessible() const {
    unsigned long count = 0;
    for (const auto& member : Order())
        if (IsAccessibleAndFiltered(member, true)) ++count;
    return count;
}

}  // namespace Quarn
