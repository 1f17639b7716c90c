#pragma once
// The common base of the ordered item lists that some catalog members own (a layout's
// objects, a script's steps, a custom menu's items): it finds and caches the node under
// the owner that holds the items, issues item keys, and keeps the calculations items
// carry. The subclasses hold the item records and their order.
//
// Under the owner's member node:
//   KItems                       the items' node
//     KSerNum                    the counter item keys are issued from
//     <item key>                 what the subclass stores for an item
//     <item key>/<n>/KFormula    the item's calculation number n (a stored formula)

#include <cstdint>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCalcFormula;
class DBCatalogMember;
class DBFileUser;
class Text;
enum DBDataType : int32_t;

class DBCatalogItemList : public RefCountedObj {
public:
    // The owner holds the list as a member of its own, so releasing the last reference
    // does not delete it.
    explicit DBCatalogItemList(DBCatalogMember& owner);
    DBCatalogItemList(const DBCatalogItemList&) = delete;
    DBCatalogItemList& operator=(const DBCatalogItemList&) = delete;
    ~DBCatalogItemList() override;

    // Positions pos at the owner's member node, holding the owner; false when it has none.
    virtual bool GrabOwnerPos(HBPosition& pos) const;
    // Lets pos go and releases the owner's hold.
    virtual void ReleaseOwnerPos(HBPosition& pos) const;

    // The items' node, found on first use and kept while valid; not valid when the owner
    // has no node.
    HBPosition& GetDataPos() const;
    // The file user of the owner's file.
    const DBFileUser& GetFileUser() const;
    // Lets the cached node go (the owner's hold with it).
    void ReleaseDataPos() const;
    // Whether the storage engine's safe delete may reach the cached node.
    void SetAllowNotifications(bool allow);
    void SetUseSystemLocale(bool useSystem) { mUseSystemLocale = useSystem; }
    // The locale the items' calculations are written in: the system's, or the owner's file's.
    Locale GetLocale() const;

    // An empty key becomes the next serial key under the items' node; any other is kept.
    void MakeDataKey(HBAbstractKey& key) const;
    // Deletes what is stored under the item key in the items' node.
    void DeleteExtendedData(const HBAbstractKey& key) const;

    // The item's calculation number n, or null (none stored, or none can be loaded).
    RefCountedObjPtr<DBCalcFormula> GetCalculation(const HBAbstractKey& item, short n) const;
    // Parses and stores the item's calculation number n in the context occurrence; the
    // formula store's error.
    DBError SetCalculation(const HBAbstractKey& item, const HBSerialKey<5>& table, const Text& text,
                           DBDataType resultType, short n, long extraFlags) const;
    // The calculation's context occurrence and text; a missing calculation, or an empty
    // item key, gives an empty text and no error.
    DBError GetCalculationText(const HBAbstractKey& item, HBSerialKey<5>& table, Text& text, short n) const;

    // The flags a calculation is stored with: 1 for a result other than a number, or'ed
    // with the extra flags.
    static unsigned long CalculationFlags(DBDataType resultType, long extraFlags);
    // The node of an item's calculation n below the items' node: item key, n, KFormula.
    static void MakeCalculationKey(const HBAbstractKey& item, short n, HBKey<HBAbstractKey::kMaxLength>& key);

protected:
    DBCatalogMember* mOwner;
    mutable HBPosition mDataPos;
    bool mUseSystemLocale = false;
    bool mAllowNotifications = false;
};

}  // namespace Quarn
