#pragma once
// Base tables: the members of a file's table catalog. A table's key also names the node at
// the root of the file under which its records are stored, and, followed by KCatalog, its
// field catalog. A table is stored in this file, or belongs to an external SQL source
// reached through a file reference; its identity tells the two apart.
//
// Table keys are serial keys whose first byte lies in 0x80 to 0xCF (serial values 128 to
// 1,065,087; new tables take 129 to 1,065,087 in rotation); KUnknown stands for no table.
//
// Every file user holds a table catalog that shows the committed tables; a schema edit
// holds the one that is edited. Committing the edited catalog gives each new table its
// field catalog and a first occurrence, and deletes the records, field catalog and
// dependency data of each table that went.

#include "DBEngine/Catalogs/DBCatalogIterator.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBSchemaCatalog.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBTableCatalog;
class SwapIStream;
class SwapOStream;

// Where a table's data lives: the file reference of its source (KLocalToFile for this file)
// and what the source needs to find the table.
class DBTableIdentity : public RefCountedObj {
public:
    DBTableIdentity() = default;
    virtual bool operator==(const DBTableIdentity& other) const = 0;
    // Reads the stored form; false (the identity left as it was) on a short or damaged one.
    virtual bool ReadFromStream(SwapIStream& stream) = 0;
    virtual bool WriteToStream(SwapOStream& stream) const = 0;

    HBSerialKey<5> mFileRefKey{std::in_place, 0};
};

class DBTable : public DBSchemaMember {
public:
    // A table stored in a database file: its file reference and its key there.
    class QuillarexTableIdentity : public DBTableIdentity {
    public:
        bool operator==(const DBTableIdentity& other) const override;
        // Stored form: one length byte (0 to 5), then that many key bytes.
        bool ReadFromStream(SwapIStream& stream) override;
        bool WriteToStream(SwapOStream& stream) const override;

        HBSerialKey<5> mTableKey{std::in_place, 0};
    };

    // The table with that key in the file user's own table catalog.
    DBTable(const DBFileUser& fileUser, const HBAbstractKey& key);
    DBTable(DBTableCatalog& catalog, const HBAbstractKey& key);

    // The file reference the table stores (at most 5 key bytes); KLocalToFile when none is
    // stored or what is stored is no sound key.
    void GetFileRefKey(HBSerialKey<5>& fileRef) const;
    // Where the table's data lives; null when no identity can be made.
    RefCountedObjPtr<DBTableIdentity> GetTableIdentity() const;

    // 11 for a name breaking the basic rules (even with spaces around it), 12 for a name
    // another table has, 8200 (a warning: the name is usable) for spaces around it or a
    // name formulas cannot use as it stands, else 0.
    DBError ValidateName(const unistring& name) const override;
    // A table new in this edit and stored in this file gets its first occurrence, named
    // like it (or a numbered variant when an occurrence has the name). 8300 for a
    // temporary table.
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    // Drops the pending field changes of the table; its data go when the catalog commits.
    // 8300 for a temporary table, -1 outside a schema edit.
    DBError DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    // Names a table whose records are there; deletes one whose records are not.
    bool DoRecover(Task& task, RecoverInfo& info) override;

    DBTableCatalog& GetTableCatalog() const;
};

// Accepts the tables of one file reference.
class DBTableFilter : public DBCatalog::DBMemberFilter {
public:
    DBTableFilter(DBTableCatalog& catalog, const HBAbstractKey& fileRef);
    bool MemberSatisfiesFilter(const HBAbstractKey& key) const override;

    HBSerialKey<5> mFileRefKey{std::in_place, 0};
};

class DBTableCatalog : public DBSchemaCatalog, public M_DBNameList, public M_DBCustomList {
public:
    // The highest serial value of a table key, and the counter value before the first.
    static constexpr uint64_t kLastTableKey = 1065087;
    static constexpr uint64_t kTableKeyBase = 128;
    static constexpr int kNoMoreTables = 8204;
    static constexpr int kTemporaryTable = 8300;
    // Lock type and unlock value of deleting a table's records.
    static constexpr int kDeleteTableLock = 11;
    static constexpr unsigned long kTableRecordsGone = 1025;

    // schema: the schema edit it belongs to, or null for the file user's own.
    DBTableCatalog(const DBFileUser& fileUser, DBSchema* schema);
    ~DBTableCatalog() override;

    // A temporary table by the temporary-table manager, any other by its member.
    bool TableExists(const HBSerialKey<5>& table) const;
    // An iterator over the tables in an ordering (key, name or custom; null for another),
    // over only those of a file reference unless it is KNull. The caller owns it.
    DBMemberTypedIterator<DBTable>* MakeTableIterator(OrderingID ordering, const HBAbstractKey& fileRef);
    DBMemberIterator* MakeIterator(OrderingID ordering) override;

    bool HasAccessControl() const override { return true; }
    // Global access, else any access the privilege set gives to the table.
    bool HasAccessToMember(const HBAbstractKey& key) const override;
    // Base-table keys and KUnknown.
    bool ValidateMemberKey(const HBAbstractKey& key) override;
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    // KNull (inside the catalog's edit): the first free key after the counter, round from
    // 129 after 1,065,087; 8204 when every table key is in use. Any other key is reserved
    // as the catalog framework does.
    DBError GenerateMemberKey(HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    // Takes the table lock of every table this edit deletes, so that a table is deleted
    // only while no other user holds it; the first refusal is the result.
    DBError Validate(InteractiveErrorHandler* handler) override;
    // Makes the field catalogs of new tables and deletes the data of deleted ones.
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    // Gives back their tables to records left at the root of the file without one.
    bool DoRecover(Task& task, RecoverInfo& info) override;
};

}  // namespace Quarn
