#pragma once
// A custom menu set: the ordered custom menus a window installs as its menu bar, and the
// answer, for each built-in command, whether it is available in the window and whether
// a menu item takes it over with a step of its own. Answers are searched once through
// the set's menus and their submenus and then kept, per command id, until the window
// empties the cache.
//
// Below the set's data node: KList the menu list (a 16-bit count, then each menu's member
// key as a length byte of at most 5 and the key bytes), big-endian. The catalog keeps the
// key of the file's default set as member data at KDefaults.

#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogMember.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "QXScript/Menus/QXCustomMenu.h"

namespace Quarn {

class DBCursor;
class QXCustomMenuSetCatalog;

// The standard menu set of every file.
inline constexpr DBKeyWord KStandardMenuSet = MakeKeyWord(0x01);

class QXCustomMenuSet : public DBCatalogMember {
public:
    using MenuList = std::vector<RefCountedObjPtr<QXCustomMenu>>;

    // The answer for one command.
    struct CommandMenuInfo {
        bool mEnabled = true;
        bool mOverridden = false;   // a menu item takes the command over
        unistring mTitle;           // the item's calculated name (name flag 0x1)
        uint16_t mShortcutKey = 0;  // the item's shortcut (shortcut flag 0x2)
        uint16_t mShortcutModifiers = 0;
        ScriptStep mStep;             // a copy of the item's step (taken over only)
        CustomMenuItemListIter mItem; // its list (the step's parameter list) and index
    };

    // The install mask: client bits and mode bits.
    enum : unsigned long { kClientBits = 0x6, kModeBits = 0x38, kBrowseMode = 0x8, kOtherModes = 0x10, kThisClient = 0x2 };
    enum : int { kNotAllowed = 5, kAccessDenied = 9, kBadList = 10 };
    // How deep the submenu vector follows submenus.
    static constexpr uint16_t sSubmenuLevelLimit = 10;

    QXCustomMenuSet(QXCustomMenuSetCatalog& catalog, const HBAbstractKey& key);
    ~QXCustomMenuSet() override;

    // The cached answer for the command under the install mask and for the record (null
    // allowed), searched first when not cached; valid until the cache is emptied or the
    // set goes. On the engine thread only.
    const CommandMenuInfo* ScriptStepForCommand(long commandID, unsigned long mask, const DBCursor* cursor) const;
    // Forgets every answer (the window does, when they may have changed).
    void ClearCommandCache() const { mCommands.clear(); }
    // How many commands are answered from the cache.
    size_t GetCachedCommandCount() const { return mCommands.size(); }

    // Reads the menu list when not loaded; 10 when the node cannot be reached or a key
    // cannot be read (the list then ends there).
    DBError LoadMenuList(QXCustomMenuCatalog& menus) const;
    void SaveMenuList() const;
    // The set's menus in menu-bar order (loaded or built by the caller).
    MenuList& GetMenuListObject() const { return mMenus; }
    bool IsMenuListLoaded() const { return mMenuListLoaded; }
    void SetMenuListLoaded() const { mMenuListLoaded = true; }
    // Every menu reachable as a submenu, each once, to the level limit; built on first use.
    const MenuList& GetSubMenuList(QXCustomMenuCatalog& menus) const;
    // The menu of the submenu vector with the member key, or null.
    const QXCustomMenu* FindSubMenu(const HBAbstractKey& key) const;

    unistring GetName() const override;
    DBError Duplicate(const DBCatalogMember& source) override;
    DBError Open() override;
    DBError Commit(bool abortOnError, InteractiveErrorHandler* handler) override;
    void Abort() override;
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    DBError DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    void ClearCachedData() const override;
    bool DoRecover(Task& task, RecoverInfo& info) override;

private:
    QXCustomMenuSetCatalog& GetSetCatalog() const;
    void ReleaseMenus() const;

    mutable bool mMenuListLoaded = false;
    mutable bool mSubMenuListBuilt = false;
    mutable MenuList mMenus;
    mutable MenuList mSubMenus;
    // The submenus by member key (the key's bytes packed into one word), sorted.
    mutable std::vector<std::pair<uint64_t, const QXCustomMenu*>> mSubMenuIndex;
    // A node map: an answer handed out stays where it is while others are inserted.
    mutable std::map<uint32_t, CommandMenuInfo> mCommands;
    std::thread::id mThread;
};

class QXCustomMenuSetCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList {
public:
    explicit QXCustomMenuSetCatalog(const DBFileUser& fileUser);
    ~QXCustomMenuSetCatalog() override;

    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    // Key, name and custom order; null for any other ordering.
    DBMemberIterator* MakeIterator(OrderingID ordering) override;

    // The file's default set; the standard set when none is stored or it cannot be read.
    HBSerialKey<7> GetDefaultMenuSetKey() const;

    // The custom menu catalog the sets' menus belong to: the one given (the file user's),
    // else one of this catalog's own for the same file user.
    void SetMenuCatalog(QXCustomMenuCatalog* menus) { mMenuCatalog = menus; }
    QXCustomMenuCatalog& GetMenuCatalog() const;

private:
    QXCustomMenuCatalog* mMenuCatalog = nullptr;
    mutable std::unique_ptr<QXCustomMenuCatalog> mOwnMenuCatalog;
};

}  // namespace Quarn
