#include "QXScript/Menus/QXCustomMenuSet.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBRecoverInfo.h"
#include "DBEngine/Sessions/DBResource.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "QXScript/Menus/MenuCommandTable.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

constexpr int kFetchFirst = 2;
constexpr unsigned long kEngineGroup = 129;
constexpr unsigned long long kStandardSetName = 451;
constexpr unsigned long kLogBadMenuList = 114;
constexpr int kLogBadMenuListCode = 8484;
constexpr uint32_t kPseudoCommand = 0xFFFFFFFF;

bool AvailableBeforeSearch(int32_t id) { return id == 49153 || id == 49173 || id == 49330 || id == 57602; }

template <class Iterator>
Iterator* NewIterator(QXCustomMenuSetCatalog& catalog) {
    return new Iterator(new QXCustomMenuSet(catalog, KUnknown), DBCatalog::DBMemberIterator::kBeginning);
}

// A member key of at most 7 bytes, count byte included, as one word.
uint64_t Packed(const HBAbstractKey& key) {
    uint64_t word = 0;
    const unsigned length = std::min(7u, key.Length());
    for (unsigned i = 0; i <= length; ++i) word = word << 8 | key.Bytes()[i];
    return word << (8 * (7 - length));
}

unistring TextOf(const DBData& value) {
    const Text& text = value.GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    return units;
}

// One search of a set for one command: depth first through the menus in menu-bar order
// and their submenus, the first installed item for the command winning. The walk keeps
// its own stack, so that no chain of submenus in a file can exhaust the thread's.
class RecursiveScanMenu {
public:
    RecursiveScanMenu(int32_t command, unsigned long mask, const DBCursor* cursor,
                      QXCustomMenuSet::CommandMenuInfo& info, int group, const QXCustomMenuSet& set)
        : mCommand(command), mMask(mask), mCursor(cursor), mInfo(info), mGroup(group), mSet(set),
          mScratch(DBData::GrabTempBuffer()) {
        mStack.reserve(QXCustomMenuSet::sSubmenuLevelLimit + 1u);
    }
    ~RecursiveScanMenu() { DBData::ReleaseTempBuffer(mScratch); }
    RecursiveScanMenu(const RecursiveScanMenu&) = delete;
    RecursiveScanMenu& operator=(const RecursiveScanMenu&) = delete;

    bool IsDone() const { return mDone; }

    void ScanMenu(const QXCustomMenu& top) {
        Enter(top);
        while (!mStack.empty()) {
            Frame& frame = mStack.back();
            // The next item that can matter, in menu order: a submenu or one of the command.
            const short next = frame.Next();
            if (mDone || next < 0) {
                mStack.pop_back();  // lets the item list go
                continue;
            }
            frame.mItems.SetCurrentIndex(next);
            const CustomMenuItem& item = *static_cast<const CustomMenuItemList*>(frame.mItems.GetList())->GetItemPtr(next);
            if ((item.mFlags & CustomMenuItem::kNotSearched) || !IsMenuItemInstalled(item, frame.mItems)) continue;
            if (item.mFlags & CustomMenuItem::kSubmenu) {
                if (const QXCustomMenu* submenu = mSet.FindSubMenu(item.mStep.GetInlineKey())) Enter(*submenu);
                continue;
            }
            Take(item, frame.mItems);
        }
    }

private:
    // One menu being walked. Only its submenu items and the items of the command sought
    // can change the answer; the others are passed over unread.
    struct Frame {
        Frame(const QXCustomMenu& menu, int32_t command) : mItems(menu.GetMenuItemList()) {
            const CustomMenuItemList::SearchIndex& index =
                static_cast<const CustomMenuItemList*>(mItems.GetList())->GetSearchIndex();
            mSubmenus = &index.mSubmenus;
            const auto found = index.mByCommand.find(command);
            mCommands = found != index.mByCommand.end() ? &found->second : nullptr;
        }
        short Next() {
            const short a = mSubmenuAt < mSubmenus->size() ? (*mSubmenus)[mSubmenuAt] : -1;
            const short b = mCommands && mCommandAt < mCommands->size() ? (*mCommands)[mCommandAt] : -1;
            if (a < 0 && b < 0) return -1;
            if (b < 0 || (a >= 0 && a < b)) {
                ++mSubmenuAt;
                return a;
            }
            ++mCommandAt;
            return b;
        }
        CustomMenuItemListIter mItems;
        const std::vector<short>* mSubmenus = nullptr;
        const std::vector<short>* mCommands = nullptr;
        size_t mSubmenuAt = 0, mCommandAt = 0;
    };

    // Checks a menu at the start of its scan; pushes its items when they are to be walked.
    void Enter(const QXCustomMenu& menu) {
        const QXCustomMenu::MenuDef& def = menu.GetMenuDef();
        const auto seen = std::lower_bound(mVisited.begin(), mVisited.end(), def.mMenuID);
        if (seen != mVisited.end() && *seen == def.mMenuID) return;
        mVisited.insert(seen, def.mMenuID);
        if (!IsMenuInstalled(menu, def)) return;
        // The frame holds the item list while it is walked (one hold, made in place).
        Frame& frame = mStack.emplace_back(menu, mCommand);
        frame.mItems.GetList()->SetAllowNotifications(true);
        if (def.mFlags & QXCustomMenu::kCommandGroup) {
            if (int64_t(def.mMenuID) == mGroup) mInfo.mEnabled = true;
            mStack.pop_back();
        }
    }

    bool IsMenuInstalled(const QXCustomMenu& menu, const QXCustomMenu::MenuDef& def) {
        const unsigned long shared = mMask & def.mFlags;
        if (!(shared & QXCustomMenuSet::kModeBits) || !(shared & QXCustomMenuSet::kClientBits)) return false;
        if (def.mFlags & QXCustomMenu::kTitleByCalculation) {
            if (menu.GetTitle(mCursor, *mScratch) != 0 || mScratch->IsEmpty()) return false;
        }
        return true;
    }

    bool IsMenuItemInstalled(const CustomMenuItem& item, const CustomMenuItemListIter& where) {
        if (((item.mFlags & CustomMenuItem::kInstallBits) & (mMask << 3)) == 0) return false;
        if (item.mFlags & CustomMenuItem::kNameByCalculation) {
            if (item.GetName(where, mCursor, *mScratch) != 0 || mScratch->IsEmpty()) return false;
        }
        return true;
    }

    void Take(const CustomMenuItem& item, const CustomMenuItemListIter& where) {
        mInfo.mEnabled = true;
        if (item.mFlags & CustomMenuItem::kTakesCommandOver) {
            mInfo.mOverridden = true;
            mInfo.mStep = item.mStep;
            mInfo.mItem = where;
        }
        // The name IsMenuItemInstalled has just computed.
        if (item.mFlags & CustomMenuItem::kNameByCalculation) mInfo.mTitle = TextOf(*mScratch);
        if (item.mFlags & CustomMenuItem::kOwnShortcut) item.GetShortcut(mInfo.mShortcutKey, mInfo.mShortcutModifiers);
        mDone = true;
    }

    int32_t mCommand;
    unsigned long mMask;
    const DBCursor* mCursor;
    QXCustomMenuSet::CommandMenuInfo& mInfo;
    int64_t mGroup;
    const QXCustomMenuSet& mSet;
    DBData* mScratch;
    std::vector<uint32_t> mVisited;  // the menu numbers met, sorted
    std::vector<Frame> mStack;
    bool mDone = false;
};

}  // namespace

QXCustomMenuSet::QXCustomMenuSet(QXCustomMenuSetCatalog& catalog, const HBAbstractKey& key)
    : DBCatalogMember(static_cast<DBCatalog&>(catalog), key), mThread(std::this_thread::get_id()) {}

QXCustomMenuSet::~QXCustomMenuSet() { LeaveCatalog(); }

QXCustomMenuSetCatalog& QXCustomMenuSet::GetSetCatalog() const {
    return dynamic_cast<QXCustomMenuSetCatalog&>(GetCatalog());
}

void QXCustomMenuSet::ReleaseMenus() const {
    mMenus.clear();
    mSubMenus.clear();
    mSubMenuIndex.clear();
    mMenuListLoaded = false;
    mSubMenuListBuilt = false;
}

const QXCustomMenuSet::CommandMenuInfo* QXCustomMenuSet::ScriptStepForCommand(long commandID, unsigned long mask,
                                                                              const DBCursor* cursor) const {
    // Sets, menus and their caches belong to the engine thread.
    assert(std::this_thread::get_id() == mThread);
    const uint32_t id = uint32_t(commandID);
    if (auto it = mCommands.find(id); it != mCommands.end()) return &it->second;
    CommandMenuInfo& info = mCommands.emplace(id, CommandMenuInfo()).first->second;
    if (id == kPseudoCommand) return &info;

    const MenuCommand* row = FindMenuCommand(int32_t(id));
    if (!row || row->mGroup < 0) {
        const long other = row && row->mFollows != 0 ? long(row->mFollows) : long(kPseudoCommand);
        info.mEnabled = ScriptStepForCommand(other, mask, cursor)->mEnabled;
        return &info;
    }

    QXCustomMenuCatalog& menus = GetSetCatalog().GetMenuCatalog();
    (void)GetSubMenuList(menus);
    info.mEnabled = AvailableBeforeSearch(int32_t(id));
    RecursiveScanMenu scan(int32_t(id), mask, cursor, info, row->mGroup, *this);
    if (!mMenuListLoaded) (void)LoadMenuList(menus);
    // The scan walks a copy of the list: the menus stay whatever the scan leads to.
    const MenuList bar = mMenus;
    for (const auto& menu : bar) {
        if (scan.IsDone()) break;
        scan.ScanMenu(*menu);
    }
    return &info;
}

DBError QXCustomMenuSet::LoadMenuList(QXCustomMenuCatalog& menus) const {
    if (mMenuListLoaded) return DBError();
    mMenus.clear();
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return kBadList;
    DBError error;
    {
        HBCharIStream stream(pos, KList);
        uint16_t count = 0;
        if (stream.Kind() != HBCharIStreamBuffer::kAbsent) {
            if (!stream.GetSwapped(count)) error = kBadList;
            for (uint32_t i = 0; i < count; ++i) {
                unsigned char bytes[6] = {};
                stream.Get(bytes, sizeof bytes);  // a length above 5 fails the stream
                HBSerialKey<5> key;
                std::memcpy(key.mKeyString, bytes, sizeof bytes);
                if (!stream.GetIStream() || !key.IsValidSerialKey()) {
                    error = kBadList;
                    break;
                }
                mMenus.push_back(RefCountedObjPtr<QXCustomMenu>(new QXCustomMenu(menus, key)));
            }
        }
    }
    pos.Disassociate();
    Release();
    mMenuListLoaded = true;
    return error;
}

void QXCustomMenuSet::SaveMenuList() const {
    if (!mMenuListLoaded || !IsOpen()) return;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return;
    {
        HBCharOStream stream(pos, KList);
        stream.PutSwapped(static_cast<uint16_t>(mMenus.size()));
        for (const auto& menu : mMenus) {
            const HBAbstractKey& key = menu->GetKey();
            const unsigned char length = static_cast<unsigned char>(std::min(5u, key.Length()));
            stream.PutBytes(&length, 1);
            stream.PutBytes(key.Bytes() + 1, length);
        }
        stream.Flush();
    }
    pos.Disassociate();
    Release();
}

const QXCustomMenuSet::MenuList& QXCustomMenuSet::GetSubMenuList(QXCustomMenuCatalog& menus) const {
    if (mSubMenuListBuilt) return mSubMenus;
    if (!mMenuListLoaded) (void)LoadMenuList(menus);
    mSubMenus.clear();
    mSubMenuIndex.clear();
    // Depth first, as a recursion over the levels would go: a level is walked while its
    // depth stays below the limit, and each menu enters the vector once.
    struct Level {
        CustomMenuItemListIter mItems;
        uint16_t mDepth;
    };
    std::vector<Level> stack;
    const MenuList bar = mMenus;
    for (const auto& top : bar) {
        if (1 < sSubmenuLevelLimit) stack.push_back(Level{top->GetMenuItemList(), 1});
        while (!stack.empty()) {
            Level& level = stack.back();
            CustomMenuItemList* list = level.mItems.GetList();
            const short next = short(level.mItems.GetCurrentIndex() + 1);
            if (next >= list->GetItemCount()) {
                stack.pop_back();
                continue;
            }
            level.mItems.SetCurrentIndex(next);
            const CustomMenuItem& item = *list->GetItemPtr(next);
            if (!(item.mFlags & CustomMenuItem::kSubmenu)) continue;
            const HBSerialKey<5> key = item.mStep.GetInlineKey();
            const uint64_t packed = Packed(key);
            const auto at = std::lower_bound(mSubMenuIndex.begin(), mSubMenuIndex.end(), packed,
                                             [](const auto& entry, uint64_t word) { return entry.first < word; });
            if (at != mSubMenuIndex.end() && at->first == packed) continue;
            RefCountedObjPtr<QXCustomMenu> submenu(new QXCustomMenu(menus, key));
            mSubMenus.push_back(submenu);
            mSubMenuIndex.insert(at, {packed, submenu.Get()});
            const uint16_t depth = uint16_t(level.mDepth + 1);
            if (depth < sSubmenuLevelLimit) stack.push_back(Level{submenu->GetMenuItemList(), depth});
        }
    }
    mSubMenuListBuilt = true;
    return mSubMenus;
}

const QXCustomMenu* QXCustomMenuSet::FindSubMenu(const HBAbstractKey& key) const {
    const uint64_t packed = Packed(key);
    const auto at = std::lower_bound(mSubMenuIndex.begin(), mSubMenuIndex.end(), packed,
                                     [](const auto& entry, uint64_t word) { return entry.first < word; });
    return at != mSubMenuIndex.end() && at->first == packed ? at->second : nullptr;
}

unistring QXCustomMenuSet::GetName() const {
    if (GetKey() == KStandardMenuSet) return DBResource::GetResourceString(kEngineGroup, kStandardSetName, 1);
    return DBCatalogMember::GetName();
}

DBError QXCustomMenuSet::Duplicate(const DBCatalogMember& source) {
    if (source.GetKey() == KStandardMenuSet) return kNotAllowed;
    return DBCatalogMember::Duplicate(source);
}

DBError QXCustomMenuSet::Open() {
    if (!GetCatalog().GetFileUser().HasGlobalAccess() && GetAccessMode() != kAccessLocal) return kAccessDenied;
    if (!IsOpen()) ReleaseMenus();
    return DBCatalogMember::Open();
}

DBError QXCustomMenuSet::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
    SaveMenuList();
    return DBCatalogMember::Commit(abortOnError, handler);
}

void QXCustomMenuSet::Abort() {
    ReleaseMenus();
    DBCatalogMember::Abort();
}

DBError QXCustomMenuSet::DoCommitProcessing(InteractiveErrorHandler*) {
    ReleaseMenus();
    return DBError();
}

DBError QXCustomMenuSet::DoDeleteProcessing(InteractiveErrorHandler*) {
    ReleaseMenus();
    return DBError();
}

void QXCustomMenuSet::ClearCachedData() const {
    bool referenced = false;
    for (const MenuList* list : {&mMenus, &mSubMenus})
        for (const auto& menu : *list)
            if (menu->GetItemListObject().GetRefCount() != 0) referenced = true;
    if (!referenced) ReleaseMenus();
    DBCatalogMember::ClearCachedData();
}

bool QXCustomMenuSet::DoRecover(Task& task, RecoverInfo& info) {
    const bool counted = DBCatalogMember::DoRecover(task, info);
    bool changed = counted;
    if (RecoverName(info, static_cast<M_DBNameList*>(&GetSetCatalog()))) changed = true;
    {
        QXCustomMenuCatalog menus(GetCatalog().GetFileUser());
        mMenuListLoaded = false;
        if (LoadMenuList(menus) != 0) {
            info.mLog.Log(RecoverInfo::kLogTextGroup, kLogBadMenuList, kLogBadMenuListCode, GetName());
            SaveMenuList();
            changed = true;
        }
        // The menus belong to the temporary catalog: they go before it does.
        ReleaseMenus();
    }
    if (!changed) return false;
    mChanged = true;
    if (!counted) ++info.mRepairedCount;
    return true;
}

// ---- the catalog ----

QXCustomMenuSetCatalog::QXCustomMenuSetCatalog(const DBFileUser& fileUser)
    : DBCatalog(fileUser, KCustomMenuSets, kFetchFirst), M_DBNameList(static_cast<DBCatalog&>(*this)),
      M_DBCustomList(static_cast<DBCatalog&>(*this)) {}

QXCustomMenuSetCatalog::~QXCustomMenuSetCatalog() {
    LeaveFileUser();
    if (mLock) Abort();
    mOwnMenuCatalog.reset();
}

void QXCustomMenuSetCatalog::GetCatalogKeyPath(HBAbstractKey& path) const { path = KCustomMenuSets; }

DBCatalogMember* QXCustomMenuSetCatalog::MakeMember(const HBAbstractKey& key) { return new QXCustomMenuSet(*this, key); }

DBCatalog::DBMemberIterator* QXCustomMenuSetCatalog::MakeIterator(OrderingID ordering) {
    switch (ordering) {
        case kKeyOrder:
            return NewIterator<DBKeyIterator<QXCustomMenuSetCatalog, QXCustomMenuSet>>(*this);
        case kNameOrder:
            return NewIterator<DBNameIterator<QXCustomMenuSetCatalog, QXCustomMenuSet>>(*this);
        case kCustomOrder:
            return NewIterator<DBCustomOrderIterator<QXCustomMenuSetCatalog, QXCustomMenuSet>>(*this);
        default:
            return nullptr;
    }
}

HBSerialKey<7> QXCustomMenuSetCatalog::GetDefaultMenuSetKey() const {
    HBSerialKey<7> key;
    key = KStandardMenuSet;
    // Stored as the key's bytes: at most 5 of them (6 with the count); a longer value is
    // no key rather than a key cut short.
    unsigned char bytes[8] = {};
    unsigned long length = 0;
    if (GetMemberData(KDefaults, bytes + 1, length, 6) && length >= 1 && length <= 5) {
        bytes[0] = static_cast<unsigned char>(length);
        std::memcpy(key.mKeyString, bytes, length + 1);
    }
    return key;
}

QXCustomMenuCatalog& QXCustomMenuSetCatalog::GetMenuCatalog() const {
    if (mMenuCatalog) return *mMenuCatalog;
    if (!mOwnMenuCatalog) mOwnMenuCatalog = std::make_unique<QXCustomMenuCatalog>(GetFileUser());
    return *mOwnMenuCatalog;
}

}  // namespace Quarn
