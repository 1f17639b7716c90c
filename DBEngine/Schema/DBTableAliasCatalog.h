#pragma once
// Table occurrences: the names under which layouts, relationships, value lists and
// formulas see the base tables. An occurrence's definition names the file of its table
// (KLocalToFile for this file) and the base table's key. The catalog keeps a name list and
// a custom order; its data node also holds the occurrence graph and the tables' trigger
// data.
//
// Base-table keys begin (the first byte of the serial value) with 0x80 to 0xCF,
// occurrence keys with 0xD0 to 0xDF, temporary tables' keys with 0xE0 to 0xEF.

#include <vector>

#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBSchemaCatalog.h"

namespace Quarn {

class DBTableAliasCatalog;

class DBTableAlias : public DBSchemaMember {
public:
    DBTableAlias(DBTableAliasCatalog& catalog, const HBAbstractKey& key);

    // Empty when the occurrence does not exist.
    unistring GetName() const override;
    // The occurrence's definition: the file key (KLocalToFile for a table of this file)
    // and the base table's key; false when none is stored.
    bool GetDefinition(HBSerialKey<5>& file, HBSerialKey<5>& table) const;
    // Writes the definition (only inside an edit).
    void SetDefinition(const HBSerialKey<5>& file, const HBSerialKey<5>& table);
    // The base table when the occurrence stands for a table of this file, else KUnknown.
    HBSerialKey<5> GetBaseTable() const;

    // Whether the key names a base table (first key byte 0x80 to 0xCF).
    static bool IsBaseTable(const HBAbstractKey& key);
    // Whether the key names a table occurrence (first key byte 0xD0 to 0xDF).
    static bool IsTableAlias(const HBAbstractKey& key);
    // Whether the key names a temporary table (first key byte 0xE0 to 0xEF).
    static bool IsTemporaryTable(const HBAbstractKey& key);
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
    // after 2,113,663, skipping keys in use: a proposed key (itself tried first) or the
    // one after the counter; 8204 when every occurrence key is in use, 100 for a proposed
    // key that is no occurrence key. The counter never moves back.
    DBError GenerateMemberKey(HBAbstractKey& key) override;
    // Inside a schema edit, also brings the trigger data of the file's tables up to date.
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;

    // The keys of all occurrences of this file's base table.
    void GetAllLocalTableAliases(const HBSerialKey<5>& table, std::vector<HBSerialKey<5>>& occurrences) const;
    // The base table of a table or occurrence key: the key itself for a base table, the
    // occurrence's table for an occurrence of this file, else KUnknown.
    HBSerialKey<5> GetBaseTable(const HBAbstractKey& key) const;
};

}  // namespace Quarn
