#pragma once
// The items of a custom menu: each a command of the menu that may stand for a built-in
// command (and take it over), run a step of its own, open a submenu or stay out of the
// command search, with its own shortcut and a name computed by a calculation.
//
// Stored as one value at KList below the menu's data node, big-endian: the item count
// (signed 16-bit), then per item its flags (4), command id (4), shortcut key (2) and
// modifiers (2), and the step's custom-menu form. An item's name calculation lives under
// the list's items node at the step's parameter key followed by KName.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogItemList.h"
#include "QXScript/Scripts/ScriptStep.h"

namespace Quarn {

class CustomMenuItemList;
class CustomMenuItemListIter;
class DBCursor;
class QXCustomMenu;
class DBData;
struct RecoverInfo;

class CustomMenuItem {
public:
    enum Flags : uint32_t {
        kNameByCalculation = 0x1,
        kOwnShortcut = 0x2,
        kTakesCommandOver = 0x8,
        kInstallClient2 = 0x10,  // installed for a search whose mask has 0x2
        kInstallClient4 = 0x20,  // ... 0x4
        kInstallBits = 0x30,
        kNewItem = 0x40,
        kSubmenu = 0x40000000,  // the step's inline key names the custom menu it opens
        kNotSearched = 0x80000000
    };

    // A new item: flags 0x70, no command, no shortcut, a perform-script step naming no
    // script.
    CustomMenuItem();

    // True when the stream is still good after the step part.
    bool Write(SwapOStream& stream) const;
    // Nothing is read from a failed stream. False only when the stream failed before the
    // step part; fields that could not be read keep their values.
    bool Read(SwapIStream& stream);

    // The own shortcut with flag 0x2; else the command's default, if any; else 0 and 0.
    void GetShortcut(uint16_t& key, uint16_t& modifiers) const;
    // The item's name for the record (null allowed) in the list where stands for: its
    // calculation, the command's default name, or a submenu's title.
    DBError GetName(const CustomMenuItemListIter& where, const DBCursor* cursor, DBData& name) const;
    // Repairs the step, the name calculation and a submenu key; true when anything changed.
    bool DoRecover(Task& task, RecoverInfo& info, const RefCountedObjPtr<CustomMenuItemList>& list);

    uint32_t mFlags;
    int32_t mCommandID;
    uint16_t mShortcutKey;
    uint16_t mShortcutModifiers;
    ScriptStep mStep;
};

class CustomMenuItemList : public DBCatalogItemList {
public:
    explicit CustomMenuItemList(DBCatalogMember& owner) : DBCatalogItemList(owner) {}
    ~CustomMenuItemList() override;

    // A hold on the list of a menu that is itself held (a set's or a runtime's menu) holds
    // the menu too: an answer or a running item step keeps its items when the set that
    // gave them lets its menus go.
    int AddReference() override;
    int RemoveReference() override;

    // An unreadable list loads empty, a list cut short as far as it was read; always
    // marked loaded.
    void Load(HBPosition& position, const HBAbstractKey& key);
    // Stops at the first item whose write fails; true when every item was stored.
    bool Save(HBPosition& position, const HBAbstractKey& key) const;
    // Exactly count items, appending new items; false for a negative count.
    bool Reserve(short count);
    void Unload();
    bool IsLoaded() const { return mLoaded; }
    // Lists that are built in memory rather than loaded.
    void SetLoaded() { mLoaded = true; }
    short GetItemCount() const { return static_cast<short>(mItems.size()); }
    // The caller keeps the index from 0 to count - 1. Taking an item for change drops the
    // search index below; the change is to be made before the next search.
    CustomMenuItem* GetItemPtr(short index) {
        mSearchIndex.reset();
        return &mItems[size_t(index)];
    }
    const CustomMenuItem* GetItemPtr(short index) const { return &mItems[size_t(index)]; }

    // Where the command search need look: the positions of the submenu items and those
    // of the items of each command, in menu order. Built on first use.
    struct SearchIndex {
        std::vector<short> mSubmenus;
        std::unordered_map<int32_t, std::vector<short>> mByCommand;
    };
    const SearchIndex& GetSearchIndex() const;
    bool DoRecover(Task& task, RecoverInfo& info);
    // The menu the list belongs to.
    DBCatalogMember& GetOwner() const { return *mOwner; }
    // The owner as a custom menu, set by the menu that owns the list.
    void SetMenu(QXCustomMenu* menu) { mMenu = menu; }

private:
    std::vector<CustomMenuItem> mItems;
    mutable std::unique_ptr<SearchIndex> mSearchIndex;
    bool mLoaded = false;
    QXCustomMenu* mMenu = nullptr;
    int mOwnerHolds = 0;  // references passed on to the owning menu
};

// A counted hold on an item list and an index in it (-1 before the first item); users
// step the index themselves.
class CustomMenuItemListIter {
public:
    CustomMenuItemListIter() = default;
    explicit CustomMenuItemListIter(CustomMenuItemList* list, short index = -1) : mList(list), mIndex(index) {}
    CustomMenuItemListIter(const CustomMenuItemListIter&) = default;
    CustomMenuItemListIter& operator=(const CustomMenuItemListIter& other) {
        RefCountedObjPtr<CustomMenuItemList> keep = other.mList;  // the new list is held before the old goes
        mList = keep;
        mIndex = other.mIndex;
        return *this;
    }

    CustomMenuItemList* GetList() const { return mList.Get(); }
    short GetCurrentIndex() const { return mIndex; }
    void SetCurrentIndex(short index) { mIndex = index; }
    // The item at the current index; null off the list.
    const CustomMenuItem* GetItem() const {
        const CustomMenuItemList* list = mList.Get();
        return list && mIndex >= 0 && mIndex < list->GetItemCount() ? list->GetItemPtr(mIndex) : nullptr;
    }

private:
    RefCountedObjPtr<CustomMenuItemList> mList;
    short mIndex = -1;
};

}  // namespace Quarn
