#pragma once
// Table occurrences: the names under which layouts, relationships, value lists and
// formulas see the base tables. An occurrence's definition names the file of its table
// (KLocalToFile for this file) and the base table's key, and keeps the occurrence's box and
// colour in the relationship graph. The catalog keeps a name list and a custom order; its
// data node also holds the graph's path table and the tables' trigger data.
//
// Base-table keys begin (the first byte of the serial value) with 0x80 to 0xCF,
// occurrence keys with 0xD0 to 0xDF, temporary tables' keys with 0xE0 to 0xEF. An
// occurrence object keyed by any key that is no occurrence key stands for that table
// itself, so that code holding a table key can use every lookup of an occurrence.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBSchemaCatalog.h"
#include "Support/Numbers/Coordinate.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

class DBData;
class DBTableAliasCatalog;
class DBTableProxy;
template <class Member>
class DBMemberTypedIterator;

class DBTableAlias : public DBSchemaMember {
public:
    // The stored definition, under KType of the occurrence's node.
    struct Definition {
        static constexpr unsigned kMaxKeyBytes = 5;
        // Two keys after their length bytes, the box, two kept words and the colour.
        static constexpr size_t kMaxSize = 2 + 2 * kMaxKeyBytes + 4 * 4 + 3 * 4;
        static constexpr uint32_t kDefaultColor = 0x777777FF;  // grey, colour channel on

        Definition();
        // Back to what an occurrence without a record shows.
        void SetDefaults();
        // The record's fields, all integers and floats most significant byte first. False,
        // leaving the definition as it was, when a key's length byte is above 5, the bytes
        // run out or a key's sub-keys overrun it; bytes after the last field are ignored.
        bool Read(const unsigned char* bytes, size_t size);
        // The record form; answers its length (at most kMaxSize).
        size_t Write(unsigned char* out) const;

        HBSerialKey<5> mFileRefKey;
        HBSerialKey<5> mTableKey;
        Coord mBox[4];
        uint32_t mExtra1 = 0;  // kept and written back as read
        uint32_t mExtra2 = 0;  // kept and written back as read
        uint32_t mColor = kDefaultColor;
    };

    DBTableAlias(DBTableAliasCatalog& catalog, const HBAbstractKey& key);
    // The occurrence with that key in the file user's own occurrence catalog.
    DBTableAlias(const DBFileUser& fileUser, const HBAbstractKey& key);
    ~DBTableAlias() override;

    // A key that is no occurrence key makes the object stand for that table.
    void SetKey(const HBAbstractKey& key) override;
    // Empty for a temporary occurrence.
    unistring GetName() const override;
    // The stored name as a text value; false for a temporary occurrence or none stored.
    bool GetName(DBData& name) const;
    // 8300 for a temporary occurrence.
    DBError SetName(const unistring& name) override;
    // The table name rules on this catalog: 11 for no or too many graphemes or a control
    // character, 12 for a name another occurrence has, the warning 8200 for spaces around
    // it or a name formulas cannot use.
    DBError ValidateName(const unistring& name) const override;
    DBError Create(const HBAbstractKey* key) override;
    // Creates the occurrence (key: a proposed occurrence key, or KNull for a new one) and
    // stores its definition naming the table of the file reference.
    DBError Create(const HBAbstractKey& fileRef, const HBSerialKey<5>& table, const HBSerialKey<5>& key);
    // 8300 when the occurrence or its base table is temporary.
    DBError Validate(InteractiveErrorHandler* handler) override;
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    // 13 while a relationship still links the occurrence; otherwise its trigger data goes.
    DBError DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    // Drops the cached definition and proxy too; safe from other threads.
    void ClearCachedData() const override;
    // Repairs the name and drops links to occurrences or relationships that are gone.
    bool DoRecover(Task& task, RecoverInfo& info) override;

    // The definition, read once and cached; a missing or damaged record reads as the
    // defaults (this file, KUnknown, grey).
    const Definition& GetDefinition() const;
    // The file reference and base table: true for a base-table key and for an occurrence
    // whose stored record is sound, false otherwise.
    bool GetDefinition(HBSerialKey<5>& file, HBSerialKey<5>& table) const;
    // Writes the cached definition (only inside an edit of the occurrence).
    void PutDefinition();
    // Names the table of the file reference, keeping the rest, and writes it.
    void SetDefinition(const HBSerialKey<5>& file, const HBSerialKey<5>& table);
    // The base table when the occurrence stands for a table of this file (one of an
    // external source's tables among them), else KUnknown.
    HBSerialKey<5> GetBaseTable() const;

    // The run-time proxy of the occurrence, cached; null without a session.
    DBTableProxy* GetTableProxy() const;
    // The file user of the file that holds the base table: this one for KLocalToFile, a
    // referenced file opened when needed, the session's placeholder file user when that
    // fails. Null only for a file user outside any session.
    const DBFileUser* GetBaseTableFile() const;
    // Whether an external SQL source holds the base table; noOpen forbids opening another
    // file to find out (the answer is then false).
    bool IsForeignTable(bool noOpen) const;

    // Whether the key names a base table (first key byte 0x80 to 0xCF). KUnknown, which
    // stands for no table, is not one: callers that take it test for it themselves.
    static bool IsBaseTable(const HBAbstractKey& key);
    // Whether the key names a table occurrence (first key byte 0xD0 to 0xDF).
    static bool IsTableAlias(const HBAbstractKey& key);
    // Whether the key names a temporary table or occurrence (first key byte 0xE0 to 0xEF).
    static bool IsTemporaryTable(const HBAbstractKey& key);

    // The occurrence's links in the relationship graph (DBRelationGraph.cpp): one entry
    // per neighbouring occurrence holding the key of the relationship that joins them.
    // They change only while the occurrence is open for editing.
    void AddLink(const HBAbstractKey& neighbour, const HBAbstractKey& relation);
    void DeleteLink(const HBAbstractKey& neighbour);
    // Whether a relationship of the occurrence deletes related records with its records.
    bool HasCascade() const;

private:
    DBTableAliasCatalog& GetTableAliasCatalog() const;
    HBSerialKey<5> GetShortKey() const;
    // Makes the definition the table's own (for a key that is no occurrence key).
    void StandForTable() const;
    bool IsDefinitionCurrent() const;
    void MarkDefinitionLoaded(bool stored) const;
    bool HasLinks() const;
    bool DropBrokenLinks();

    mutable bool mDefinitionLoaded = false;
    mutable bool mDefinitionStored = false;  // read from a sound record or written
    mutable Definition mDefinition;
    mutable DBTableProxy* mTableProxy = nullptr;
    // Change notices from other threads only count; the cache is current while the count
    // it was taken at stands.
    mutable std::atomic<uint32_t> mClearCount{0};
    mutable uint32_t mDefinitionAt = 0;
    mutable uint32_t mProxyAt = 0;
};

class DBTableAliasCatalog : public DBSchemaCatalog, public M_DBNameList, public M_DBCustomList {
public:
    // schema: the schema edit it belongs to, or null for the file user's own.
    DBTableAliasCatalog(const DBFileUser& fileUser, DBSchema* schema);
    ~DBTableAliasCatalog() override;

    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;
    // Only occurrence keys.
    bool ValidateMemberKey(const HBAbstractKey& key) override;
    // Occurrence keys are issued from serial value 1,065,089 upward, round to the start
    // after 2,113,663, skipping keys in use: a proposed occurrence key (itself tried first)
    // or the one after the counter; a proposed key that is no occurrence key is ignored.
    // 8204 when every occurrence key is in use. The counter never moves back.
    DBError GenerateMemberKey(HBAbstractKey& key) override;
    // Inside a schema edit, also brings the trigger data of the file's tables up to date.
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    // Also drops the stored trigger-data versions, so that they are built again, and the
    // graph's path table, which the relationships' recovery builds again.
    bool DoRecover(Task& task, RecoverInfo& info) override;
    bool HasAccessControl() const override;
    // Whether the file user may see the occurrence: global access in the base table's file,
    // or any access to the base table there.
    bool HasAccessToMember(const HBAbstractKey& key) const override;
    // Key, name or custom order; null for any other ordering. The caller owns it.
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    DBMemberTypedIterator<DBTableAlias>* MakeTableIterator(OrderingID ordering);

    // For an occurrence key its definition's table key, otherwise the key itself.
    HBSerialKey<5> GetBaseTableKey(const HBSerialKey<5>& key) const;
    // For an occurrence key the file user of its base table, otherwise this catalog's.
    const DBFileUser* GetBaseFileUser(const HBSerialKey<5>& key) const;
    // The first occurrence, in key order, of the table of that file; KUnknown when none.
    HBSerialKey<5> GetFirstTableAliasKey(const DBFileUser& fileUser, const HBSerialKey<5>& table) const;
    // Appends the keys of all occurrences of this file's base table, in key order.
    void GetAllLocalTableAliases(const HBSerialKey<5>& table, std::vector<HBSerialKey<5>>& occurrences) const;
    // The base table of a table or occurrence key: the key itself for a base table, the
    // occurrence's table for an occurrence of this file, else KUnknown.
    HBSerialKey<5> GetBaseTable(const HBAbstractKey& key) const;

    // The relationship graph's path table (DBRelationGraph.cpp). Connecting joins two
    // occurrences through a relationship: 8202 for one occurrence on both sides, 8201
    // when they are already connected. The first relationship on the path from one
    // occurrence to another: false when they are not connected.
    DBError ConnectAliases(const HBSerialKey<5>& a, const HBSerialKey<5>& b, const HBAbstractKey& relation);
    void DisconnectAliases(const HBSerialKey<5>& a, const HBSerialKey<5>& b);
    bool GetNextRelation(const HBSerialKey<5>& from, const HBSerialKey<5>& to, HBAbstractKey& relation) const;

    // The keys of every stored occurrence, in key order, whatever the user may see.
    std::vector<HBSerialKey<5>> GetOccurrenceKeys() const;

    // Drop the kept base tables too.
    void ClearCachedData() const override;
    void ClearCachedData(const HBAbstractKey& key, const DBCatalogMember* except) const override;
    using DBSchemaCatalog::ClearCachedData;
    // Moves on with every drop of the catalog's cached data, for answers kept from it
    // elsewhere.
    uint32_t GetDropCount() const { return mDrops.load(std::memory_order_acquire); }

private:
    // The state an occurrence's kept base table stands under: the file user's catalog
    // change count and generation (every committed schema change moves one) and this
    // catalog's drops. False while the catalog is open for an edit or belongs to a schema
    // edit: its members may read the edit's bytes, and nothing is kept or answered.
    struct BaseStamp {
        uint32_t mCatalogChanges = 0;
        uint32_t mGeneration = 0;
        uint32_t mDrops = 0;
        bool operator==(const BaseStamp&) const = default;
    };
    bool GetBaseStamp(BaseStamp& stamp) const;
    // The base tables of the occurrences last asked for: every field looked up by an
    // occurrence key asked for it, and each ask read the occurrence's definition.
    struct KeptBase {
        HBSerialKey<5> mOccurrence;
        HBSerialKey<5> mBase;
    };
    static constexpr size_t kMaxKeptBases = 16;
    mutable Mutex mKeptBasesLock;
    mutable std::vector<KeptBase> mKeptBases;
    mutable BaseStamp mKeptBasesStamp;
    mutable size_t mNextKeptBase = 0;
    mutable std::atomic<uint32_t> mDrops{0};
};

}  // namespace Quarn
