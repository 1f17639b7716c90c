#pragma once
// The layouts of one open file for one file user. Beside the framework's name index and
// custom order it keeps a layout index list (KList below its data node): for every
// layout its name and the short form of its definition record, so that menus, going to
// a layout by number, folder display and access checks never open a layout.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "QXLayout/Layouts/QXLayout.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBFileUser;
class DBTableProxy;
class HBFile;

class M_LayoutIndexList : public DBMemberOrdering {
public:
    explicit M_LayoutIndexList(DBCatalog& catalog) : DBMemberOrdering(catalog) {}
    const HBAbstractKey& GetOrderedListKey() const override;
    // Rewrites the layout's entry when its name or short record changed; true then.
    bool Update(const DBCatalogMember& member, bool deleting) override;
    // Rebuilds every entry from the layout nodes below items, logged.
    void MixInRecover(Task& task, HBPosition& items, RecoverInfo& info) override;
};

class QXLayoutCatalog : public DBCatalog, public M_LayoutIndexList, public M_DBNameList, public M_DBCustomList {
public:
    static constexpr unsigned long kLogIndexRebuilt = 94;

    explicit QXLayoutCatalog(const DBFileUser& fileUser);
    ~QXLayoutCatalog() override;

    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    void GetDefaultOrdering(OrderingID& ordering, bool& showAll) const override;
    bool HasAccessControl() const override;
    // Full access, folder markers, or a privilege entry other than no access.
    bool HasAccessToMember(const HBAbstractKey& key) const override;
    long GetFolderState(const HBAbstractKey& key) const override;
    unistring GetMemberName(const HBAbstractKey& key) const override;
    // The layouts' names and folder states, as the two calls above answer them, read in one
    // hold of the catalog (a browser lists thousands of them); states[i] and names[i] are
    // those of keys[i].
    void GetMemberEntries(const std::vector<const HBAbstractKey*>& keys, std::vector<unistring>& names,
                          std::vector<long>& states) const;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    // Key or custom order, from the start (caller owns it); null for any other.
    DBMemberTypedIterator<QXLayout>* MakeLayoutIterator(OrderingID ordering);
    DBError Open() override;
    DBError OpenIndex() override;
    void ClearCachedData() const override;
    using DBCatalog::ClearCachedData;
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    // Repairs the folder markers of the custom order.
    bool DoPostMemberRecover(Task& task, RecoverInfo& info) override;

    // The short record stored for the layout (defaults when none); overwritten by the
    // next call.
    const QXLayout::LayoutDef& GetLayoutDef(const HBAbstractKey& key) const;
    // The index-th layout (from 1) a layout list shows: hidden layouts only with all,
    // folder markers and denied layouts never, only those of the table when one is given.
    bool GetLayoutKey(unsigned short index, HBAbstractKey& key, bool all, const DBTableProxy* table) const;
    unsigned short GetLayoutIndex(const HBAbstractKey& key, bool all, const DBTableProxy* table) const;
    // The layout access level of the privilege entry of the key (3 for full access).
    int GetPrivilegeAccess(const HBAbstractKey& key, int which) const;

private:
    // Walks the custom order, calling take for each layout a list shows; stops when
    // take answers true.
    template <class Take>
    void WalkListed(bool all, const DBTableProxy* table, Take take) const;
    // Calls use with the keys a layout list shows, in order: kept from the last walk
    // while the files it read are unchanged, so that asking by position one after
    // another stays linear.
    template <class Use>
    auto WithListed(bool all, const DBTableProxy* table, Use use) const;

    struct ListedCache {
        bool valid = false;
        bool all = false;
        const DBTableProxy* table = nullptr;
        const void* privileges = nullptr;
        bool global = false;
        const HBFile* index = nullptr;
        const HBFile* database = nullptr;
        uint64_t indexChanges = 0, databaseChanges = 0;
        std::vector<HBSerialKey<7>> keys;
    };
    mutable Mutex mListedMutex;
    mutable ListedCache mListed;

    mutable int mIndexAccess = -1;
    mutable QXLayout::LayoutDef mLayoutDefBuffer;
};

}  // namespace Quarn
