#pragma once
// A catalog with a name index, a custom order and a content-digest index, whose access
// control and folder states the tests set, for the iterator and ordering tests.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/tests/CatalogTestSupport.h"

namespace Quarn::CatalogTest {

class OrderedCatalog : public PlainCatalog {
public:
    explicit OrderedCatalog(const DBFileUser& user) : PlainCatalog(user, 0), mNames(*this), mCustom(*this), mDigests(*this) {}

    bool HasAccessControl() const override { return mAccessControl; }
    bool HasAccessToMember(const HBAbstractKey& key) const override {
        return mHidden.count(key.GetSerialKeyValue()) == 0;
    }
    long GetFolderState(const HBAbstractKey& key) const override {
        auto it = mFolders.find(key.GetSerialKeyValue());
        return it == mFolders.end() ? 0 : it->second;
    }
    DBMemberIterator* MakeIterator(OrderingID ordering) override {
        auto* prototype = new DBCatalogMember(*this, KUnknown);
        switch (ordering) {
            case kKeyOrder: return new DBKeyIterator<OrderedCatalog, DBCatalogMember>(prototype, DBMemberIterator::kBeginning);
            case kNameOrder: return new DBNameIterator<OrderedCatalog, DBCatalogMember>(prototype, DBMemberIterator::kBeginning);
            case kCustomOrder:
                return new DBCustomOrderIterator<OrderedCatalog, DBCatalogMember>(prototype, DBMemberIterator::kBeginning);
            default: delete prototype; return nullptr;
        }
    }

    M_DBNameList mNames;
    M_DBCustomList mCustom;
    M_DBCrcIndex mDigests;
    bool mAccessControl = false;
    std::set<uint64_t> mHidden;
    std::map<uint64_t, long> mFolders;
};

// A new committed member with a name; its serial value.
inline uint64_t AddMember(DBCatalog& catalog, const char* name) {
    DBCatalogMember member(catalog, KNull);
    if (member.Create(nullptr) != 0) return 0;
    member.SetName(Text(name));
    if (member.Commit(true, nullptr) != 0) return 0;
    return member.GetKey().GetSerialKeyValue();
}

// The members an iterator walks forward from the beginning.
inline std::vector<uint64_t> Walk(DBCatalog::DBMemberIterator& it) {
    std::vector<uint64_t> keys;
    it.Reset(DBCatalog::DBMemberIterator::kBeginning);
    while (it.Next(1)) keys.push_back(it.GetCurrentKey().GetSerialKeyValue());
    return keys;
}

}  // namespace Quarn::CatalogTest
