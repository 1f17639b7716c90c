#pragma once
// The scripts of one open file for one file user. Beside the framework's name index and
// custom order it keeps a script index (KList below its data node): every script's name
// and definition word, with an MD5 digest of the whole index, so that lists, folder
// display and access checks never open a script.

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "QXScript/Scripts/QXScript.h"

namespace Quarn {

class DBFileUser;

class M_ScriptIndexList : public DBMemberOrdering {
public:
    explicit M_ScriptIndexList(DBCatalog& catalog) : DBMemberOrdering(catalog) {}
    const HBAbstractKey& GetOrderedListKey() const override;
    // Rewrites the script's entry when its name or word changed; true then.
    bool Update(const DBCatalogMember& member, bool deleting) override;
    // Rebuilds every entry from the script nodes below items, logged.
    void MixInRecover(Task& task, HBPosition& items, RecoverInfo& info) override;
    // The digest of the index in key order: each word then the name's units.
    void RecalculateCRC();
};

class QXScriptCatalog : public DBCatalog, public M_ScriptIndexList, public M_DBNameList, public M_DBCustomList {
public:
    static constexpr int kCatalogLocked = 3315;

    explicit QXScriptCatalog(const DBFileUser& fileUser);
    ~QXScriptCatalog() override;

    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    void GetDefaultOrdering(OrderingID& ordering, bool& showAll) const override;
    bool HasAccessControl() const override { return true; }
    bool HasAccessToMember(const HBAbstractKey& key) const override;
    long GetFolderState(const HBAbstractKey& key) const override;
    unistring GetMemberName(const HBAbstractKey& key) const override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    DBError Open() override;
    DBError OpenIndex() override;
    void ClearCachedData() const override;
    using DBCatalog::ClearCachedData;
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    bool DoPostMemberRecover(Task& task, RecoverInfo& info) override;

    // The word the index holds for the script (0 when absent).
    QXScript::ScriptDef GetScriptDef(const HBAbstractKey& key) const;
    // The user's access level to the script: 1 none, 2 run only, 3 full.
    int GetScriptAccess(const HBAbstractKey& key) const;
    // The digest stored for the index; false when none is.
    bool GetIndexDigest(unsigned char digest[16]) const;

private:
    mutable int mIndexAccess = -1;
};

}  // namespace Quarn
