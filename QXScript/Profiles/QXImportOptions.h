#pragma once
// What an import does besides reading its source: the target table, whether records are
// added, replace the found set or update matching records, a few option bits, the
// character set of a text source, and the field map: for each source column, the field
// that receives it or a mark that the column is not imported. Kept with an Import Records
// step and per target table as the options of its last import.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBField;
class DBFieldCatalog;
class DBFileUser;
class DBSchema;
class HBPosition;
class SwapIStream;
class SwapOStream;

struct QXImportFieldMapEntry {
    enum Mapping : int32_t { kImport = 0, kDoNotImport = 1, kMatch = 2 };

    QXImportFieldMapEntry();
    QXImportFieldMapEntry(const HBAbstractKey& field, int32_t mapping);

    HBSerialKey<5> mFieldKey;  // KUnknown for no field
    int32_t mMapping;
    uint8_t mEntryFlag = 1;  // not stored
};

class QXImportOptions {
public:
    enum ImportFlagBits : uint8_t {
        kSplitAdd = 0x1,           // the add import runs its split form
        kDeferDependencies = 0x2,  // handed to the cursor's dependency deferral
        kMatchNames = 0x4,         // the map is re-ordered by matching names first
        kImportMatchFields = 0x8,  // match fields are imported as well as matched
    };
    // The largest count the stored map can hold.
    static constexpr uint64_t kMaxEntries = 0xFFFF;
    // The table key that means the import makes a new table.
    static constexpr HBKey<3> KNewTable{std::in_place, 2, 1, 1};

    explicit QXImportOptions(const DBFileUser& fileUser);
    QXImportOptions(const QXImportOptions&) = delete;
    QXImportOptions& operator=(const QXImportOptions&) = delete;
    // An open schema edit is aborted.
    virtual ~QXImportOptions();

    // The options stored at the key; an unreadable record restores the defaults and
    // leaves an empty map.
    virtual bool Read(const HBPosition& position, const HBAbstractKey& key);
    virtual bool Write(const HBPosition& position, const HBAbstractKey& key) const;
    virtual bool Read(SwapIStream& stream);
    virtual bool Write(SwapOStream& stream) const;

    void SetDefaultOptions();
    void SetFlag(uint8_t bits, bool on) { mFlags = on ? uint8_t(mFlags | bits) : uint8_t(mFlags & ~bits); }
    // 1 unless the field is a modifiable normal field; then 0 when new fields are mapped.
    int32_t GetDefaultMapping(const DBField& field) const;
    void AddEntry(const DBField& field);
    // The map anew: every field of the table in the ordering.
    void RebuildOrder(DBCatalog::OrderingID ordering);
    // Points the options at a table: the same table is only brought in line with its
    // fields; another is loaded (with load) or given a fresh map.
    void SetTable(const HBAbstractKey& table, bool load);
    bool Load(const HBAbstractKey& table);
    bool Save() const;
    // Fits the map to a source of n columns (at most kMaxEntries): surplus unmapped
    // entries go, entries naming fields stay but are no longer imported.
    void SetColumnCount(uint64_t n);
    // Brings the map in line with the table's current fields.
    void SyncWithSchema();

    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    std::vector<QXImportFieldMapEntry>& GetFieldMap() { return mFieldMap; }
    const std::vector<QXImportFieldMapEntry>& GetFieldMap() const { return mFieldMap; }
    int32_t GetImportAction() const { return mImportAction; }
    void SetImportAction(int32_t action) { mImportAction = action; }
    uint8_t GetFlags() const { return mFlags; }
    int32_t GetCharacterSet() const { return mCharacterSet; }
    void SetCharacterSet(int32_t code) { mCharacterSet = code; }
    bool GetMapNewFields() const { return mMapNewFields; }
    void SetMapNewFields(bool on) { mMapNewFields = on; }

private:
    DBFieldCatalog* TableFields() const;
    static int32_t SystemCharacterSet();

    const DBFileUser& mFileUser;
    std::unique_ptr<DBSchema> mSchema;
    HBSerialKey<5> mTableKey;
    std::vector<QXImportFieldMapEntry> mFieldMap;
    int32_t mImportAction = 0;
    uint8_t mFlags = 0;
    int32_t mCharacterSet;
    bool mMapNewFields = false;
};

}  // namespace Quarn
