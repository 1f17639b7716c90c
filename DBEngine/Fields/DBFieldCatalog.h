#pragma once
// The fields of one base table: a schema catalog whose members are DBField objects. Besides
// the name list and the custom order it keeps a list by field type, a cache of field
// definitions shared by every field object of the table, the list of the table's indexed
// fields, a cache of properties read from the table's trigger data, and the per-table edit
// machinery: deferred operations recorded per field while the edit is open, the table
// lock taken before a commit whose changes must visit the records, and the table update
// run after the commit.
//
// One catalog object exists per table and open file; it is reference counted and shared.

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBSchemaCatalog.h"
#include "DBEngine/Fields/DBField.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBData;
class DBFieldCatalog;
class DBLibraryRecoverer;
class DBLock;
class DBTableProxy;
class Task;
struct RecoverInfo;

// The list by field type (KTypeList): field type, data type, non-global before global,
// then the name's English collation key.
class M_DBFieldTypeList : public DBMemberOrdering {
public:
    explicit M_DBFieldTypeList(DBCatalog& catalog) : DBMemberOrdering(catalog) {}
    const HBAbstractKey& GetOrderedListKey() const override;
    bool Update(const DBCatalogMember& member, bool deleted) override;
    // The field's entry key from its current definition and name.
    static void MakeEntryKey(const DBField& field, HBAbstractKey& key);
};

class DBFieldCatalog : public DBSchemaCatalog, public M_DBNameList, public M_DBCustomList, public M_DBFieldTypeList {
public:
    // Property bits (Test).
    enum Properties : unsigned long {
        kPropertiesKnown = 0x001,
        kHasContainerList = 0x002,
        kHasCreationList = 0x004,
        kHasModificationList = 0x008,
        kHasRequiredList = 0x010,
        kHasRequiredBeginList = 0x020,
        kHasUnmodifiableField = 0x040,
        kUnmodifiableFieldKnown = 0x080,
        kHasPureCreationList = 0x100,
        kHasSummaryChain = 0x200,
    };
    // Deferred-operation masks.
    enum : unsigned long {
        kRecordPassMask = 0x0C7D,  // the edit needs the table lock; the table update has work
        kRecordDataMask = 0x0C1D,  // the field's data in each record must be visited
        kDependenciesChanged = 0x0080,
    };
    // Shadow tables reserve the field keys up to this serial value.
    static constexpr uint64_t kShadowReservedKeys = 8320;

    // shadow: the table's records live in an external SQL data source. schema: the schema
    // edit the catalog belongs to, or null.
    DBFieldCatalog(const DBFileUser& fileUser, const HBSerialKey<5>& table, bool shadow, DBSchema* schema = nullptr);
    ~DBFieldCatalog() override;

    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    bool IsShadowTable() const { return mShadowTable; }

    // Makes the catalog node; a shadow table's catalog then reserves the keys up to 8320.
    DBError Create();
    using DBCatalog::Create;

    // ---- catalog operations ----
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    bool IsCurrent(const HBFile* source, HBPosition& local, const HBAbstractKey& path,
                   const HBSerialKey<9>* remoteCount) const override;
    bool HasAccessControl() const override;
    bool HasAccessToMember(const HBAbstractKey& key) const override;
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    // An iterator over fields (caller owns it), or null for an unknown ordering.
    DBMemberTypedIterator<DBField>* MakeFieldIterator(OrderingID ordering);
    void ClearCachedData() const override;
    void ClearCachedData(const HBAbstractKey& key, const DBCatalogMember* except) const override;
    bool UpdateCatalog(const DBCatalogMember& member, bool deleting) override;

    // ---- edits and the table lock ----
    DBError Commit(bool keepOpen, InteractiveErrorHandler* handler) override;
    void Abort() override;
    DBError Validate(InteractiveErrorHandler* handler) override;
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    // Only inside the catalog's own edit; 0 removes the field's entry.
    void PutDeferredOps(const DBField& field, unsigned long flags);
    unsigned long GetDeferredOps(const DBField& field) const;
    bool HasDeferredItems(int mask) const;
    DBError GrabTableLock(InteractiveErrorHandler* handler);
    void ReleaseTableLock();
    bool HasTableLock() const { return mHasTableLock; }
    // Keeps the summary fields that follow the edited field consistent with its new type.
    DBError UpdateDependents(const DBField& field);
    // Applies the pending changes of one table when a file is opened; a lock conflict
    // leaves them pending.
    static DBError ApplySchemaChanges(const DBTableProxy& proxy);

    // ---- file recovery ----
    // The catalog's own repair, then, for a base table, the walk over its records in the
    // database file: unreadable records and values go, fields whose data have no
    // definition are made again, repetitions widen to the data found, the master record
    // list and the container library's counts are rebuilt. A stop ends the record repairs;
    // the record list is still rebuilt whole, and the library counts only from a whole walk.
    bool DoRecover(Task& task, RecoverInfo& info) override;
    // One record (or the global record); true when a field was repaired.
    bool RecoverRecord(HBPosition& record, bool global, std::map<HBSerialKey<5>, std::unique_ptr<DBField>>& fields,
                       DBData& scratch, DBLibraryRecoverer& library, RecoverInfo& info);
    // A field whose data were found up to the highest repetition: made again when it has
    // no definition, widened when it allows fewer repetitions; true when it was.
    bool RecoverField(DBField* field, short highest, bool global, RecoverInfo& info);
    // Deletes and rebuilds the index of every indexed field, logging the counts before and
    // after. A field whose index is not rebuilt loses its index options; the first error
    // ends the pass.
    DBError RebuildAllIndexes(RecoverInfo& info);

    // ---- caches ----
    // The indexed fields' keys with the reader hold taken; release with ReleaseIndexedFieldsList.
    const std::vector<HBSerialKey<5>>* GrabIndexedFieldsList() const;
    void ReleaseIndexedFieldsList() const;
    bool Test(unsigned long mask) const;
    bool HasUnmodifiableField() const;

    // ---- trigger data ----
    // On the key below the table's node of the trigger data; false when the file is not
    // available or the node or key is missing.
    bool GetDependencyListPos(HBPosition& pos, const HBAbstractKey& key) const;
    // The stored version of the table's trigger data in a local file; 0 otherwise.
    static uint16_t GetDependencyListVersion(const DBFileUser& fileUser, const HBSerialKey<5>& table);
    // Rebuilds every table's trigger data through a schema edit; its error is reported
    // (207 for a user without global access, the lock manager's refusal, ...).
    static DBError RebuildDependencyLists(DBFileUser& fileUser);

    // In a copy of a file: the fields indexed in the language explicitly index in the
    // file's own language instead.
    static void SetupClone(const HBPosition& root, const HBAbstractKey& catalogPath, unsigned long language);

    // The field's definition from the shared cache (used by DBField). The caller holds
    // GetDefinitionCacheLock() around both, so that a whole load is one step.
    Mutex& GetDefinitionCacheLock() const { return mDefinitionCacheLock; }
    // A definition kept with its access level, which stands only under the file user's
    // access generation it was worked out under: looked up under another, it comes with
    // no level, to be asked again.
    bool LookupCachedDefinition(const HBAbstractKey& field, DBField::FieldDefinition& definition,
                                uint32_t accessGeneration = 0) const;
    void CacheDefinition(const HBAbstractKey& field, const DBField::FieldDefinition& definition,
                         uint32_t accessGeneration = 0) const;
    // Moves on each time cached data of the catalog or of one of its fields is dropped, so
    // that a field object kept past one use can tell that its definition or formulas may
    // be stale.
    uint32_t GetChangeCount() const { return mChangeCount.load(); }
    const std::atomic<uint32_t>& GetChangeCountWord() const { return mChangeCount; }

    using DBCatalog::ClearCachedData;

private:
    class ByFieldType;

    // Removes the table's stored trigger-data version in a local file, so that the next
    // open rebuilds the trigger data.
    void DropDependencyVersion() const;
    // Fills the property bits read from the trigger data.
    void FillProperties() const;
    bool HasSummaryChain() const;

    HBSerialKey<5> mTableKey;
    struct CachedDefinition {
        DBField::FieldDefinition definition;
        uint32_t accessGeneration = 0;
    };
    mutable std::map<HBSerialKey<5>, CachedDefinition> mDefinitionCache;
    // Read and written from several threads without a lock: each change is one atomic step.
    mutable std::atomic<unsigned long> mProperties{0};
    mutable HBPosition mDependencyListPos;
    mutable std::vector<HBSerialKey<5>> mIndexedFields;
    mutable SharingLock mIndexedFieldsLock;
    // Cleared by cache drops from any thread without the sharing lock; rebuilt under its
    // writer side.
    mutable std::atomic<bool> mIndexedFieldsValid{false};
    mutable Mutex mDefinitionCacheLock;
    mutable std::atomic<uint32_t> mChangeCount{0};
    bool mHasTableLock = false;
    std::unique_ptr<DBLock> mTableLock;
    bool mShadowTable;
};

}  // namespace Quarn
