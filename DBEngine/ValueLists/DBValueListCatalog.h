#pragma once
// The value lists of one open file for one file user: a catalog of DBValueList members
// under KValueLists with three orderings beside the key list: by name, the user's custom
// order with folders, and by list type and then name. Every member is tested against the
// user's privilege set: a list at access level 1 is hidden from every walk.

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/ValueLists/DBValueList.h"

namespace Quarn {

class DBFileUser;

// The list by type (KTypeList): one sub-key of the list type (16 bits, most significant
// byte first) joined with the English collation key of the name -> member key.
class M_DBValueListTypeList : public DBMemberOrdering {
public:
    explicit M_DBValueListTypeList(DBCatalog& catalog) : DBMemberOrdering(catalog) {}
    const HBAbstractKey& GetOrderedListKey() const override;
    // True when the list changed: an entry stored, moved or removed.
    bool Update(const DBCatalogMember& member, bool removing) override;
    // The entry key of a list of that type and name.
    static void MakeEntryKey(uint8_t type, const unistring& name, HBAbstractKey& key);

    // Collation bytes of a name end at this limit less 2.
    static constexpr unsigned char kNameKeyLimit = 210;
};

class DBValueListCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList, public M_DBValueListTypeList {
public:
    // The walk by type and name.
    class ByType;

    explicit DBValueListCatalog(const DBFileUser& fileUser);
    ~DBValueListCatalog() override;

    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    bool HasAccessControl() const override;
    // Hides the lists at access level 1.
    bool HasAccessToMember(const HBAbstractKey& key) const override;
    // 3 with global access, else the first level the privilege set gives the list (1 when
    // the user's set cannot be read).
    int GetValueListAccess(const HBAbstractKey& key) const;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    // Key, name, type or custom order, from the start (caller owns it); null for any other.
    DBMemberTypedIterator<DBValueList>* MakeValueListIterator(OrderingID ordering);
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
};

class DBValueListCatalog::ByType : public DBTypedIteratorOver<DBMemberOrdering::DBOrderedListIterator, DBValueList> {
public:
    ByType(DBValueList* prototype, Position position)
        : DBTypedIteratorOver<DBMemberOrdering::DBOrderedListIterator, DBValueList>(prototype, position, KTypeList) {}
};

}  // namespace Quarn
