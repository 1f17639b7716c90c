#pragma once
// One custom menu of a file: a named catalog member with an 8-byte definition (menu
// number and flags), a title that may be a calculation, and its item list, both read
// only when needed. Menu sets and the runtime hold menus through counted pointers.
//
// Below the menu's data node: KType the definition (menu number, flags; 4 bytes each,
// most significant first), KIndex the title calculation, KList the items, KItems the
// items' own values.

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "QXScript/Menus/CustomMenuItem.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCursor;
class DBData;
class QXCustomMenuCatalog;

class QXCustomMenu : public DBCatalogMember, public RefCountedObj {
public:
    struct MenuDef {
        uint32_t mMenuID = 0;
        uint32_t mFlags = 62;  // every client and mode bit
    };
    enum MenuFlags : uint32_t {
        kTitleByCalculation = 0x1,
        kClientBits = 0x6,
        kModeBits = 0x38,
        kCommandGroup = 0x40  // stands for the built-in command group of its menu number
    };
    enum : int { kAccessDenied = 9, kMemberMissing = 10 };

    // The default name and shortcut of a built-in command or menu number.
    struct CommandDefaults {
        unistring mName;
        uint16_t mShortcutKey = 0;
        uint16_t mShortcutModifiers = 0;
    };
    // Holds no entries: commands and menus have no default names or shortcuts here.
    static const std::map<int32_t, CommandDefaults> sCommandDefaults;

    QXCustomMenu(QXCustomMenuCatalog& catalog, const HBAbstractKey& key);
    ~QXCustomMenu() override;

    // Read once until the cache is dropped; 0 and 62 when missing or unreadable.
    const MenuDef& GetMenuDef() const;
    // The title for the record (null allowed): the title calculation with flag 0x1, else
    // the menu number's default name (none).
    DBError GetTitle(const DBCursor* cursor, DBData& title) const;
    // The items, loaded first when needed (an empty list when they cannot be).
    CustomMenuItemListIter GetMenuItemList() const;
    CustomMenuItemList& GetItemListObject() const { return mItems; }
    DBError LoadMenuItems(CustomMenuItemList& list) const;
    void SaveMenuItems() const;

    DBError Open() override;
    DBError Commit(bool abortOnError, InteractiveErrorHandler* handler) override;
    void Abort() override;
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    DBError DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    void ClearCachedData() const override;
    bool DoRecover(Task& task, RecoverInfo& info) override;

private:
    void Forget() const;

    mutable MenuDef mMenuDef;
    mutable bool mDefLoaded = false;
    mutable CustomMenuItemList mItems;
};

class QXCustomMenuCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList {
public:
    // The ordering by the menus' titles, computed with no record.
    static constexpr OrderingID kTitleOrder = static_cast<OrderingID>(5);

    // Menus in the order of their titles (as names are ordered; equal titles in key
    // order). The order is taken afresh whenever a walk or a search starts from an end.
    class ByTitle : public DBMemberIterator {
    public:
        explicit ByTitle(QXCustomMenuCatalog& catalog);
        // The menu's title as text, computed with no record; a failing title gives the
        // text its result holds.
        unistring GetPropertyString(const DBCatalogMember& member) const;

        bool SetIteratorAt(const HBAbstractKey& entryKey) override;
        bool GetNextKey(HBAbstractKey& memberKey) override;
        bool GetPrevKey(HBAbstractKey& memberKey) override;
        bool FindKeyByIndex(HBPosition& pos, unsigned long index, HBAbstractKey& key) const override;
        bool FindIndexByKey(HBPosition& pos, const HBAbstractKey& key, unsigned long& index) const override;
        unsigned long FindTrueIndexFromIndex(HBPosition& pos, unsigned long index) const override;
        unsigned long FindNumberAccessible() const override;

    private:
        // The members in title order.
        const std::vector<HBSerialKey<7>>& Order() const;
        long Find(const HBAbstractKey& key) const;

        mutable std::vector<HBSerialKey<7>> mOrder;
        mutable std::unique_ptr<DBData> mScratch;
        mutable unistring mText;
    };

    explicit QXCustomMenuCatalog(const DBFileUser& fileUser);
    ~QXCustomMenuCatalog() override;

    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    // Key, name, custom and title order; null for any other ordering.
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
};

}  // namespace Quarn
