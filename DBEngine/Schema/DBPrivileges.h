#pragma once
// Privilege sets: the named bundles of rights that accounts log in with. Each set stores
// its record and field access per table, the access quads of layouts, scripts and value
// lists, a word of file options and two password rules, under its member node of the
// privilege-set catalog (KPrivileges):
//
//   KDescription      the description text
//   KType             2 bytes: record levels (create 7-6, view 5-4, edit 3-2, delete
//                     1-0) and the default field level (bits 1-0 of byte 1); absent: 00 01
//   6, 7, 8, 9        the record-access calculations of create, view, edit and delete
//   9 + catalog key   1 byte: the catalog-level quad (q0 bits 1-0 ... q3 bits 7-6); with a
//                     member key joined to the catalog key: that member's quad
//   10                the file option word, big-endian, stored with 0x6000 inverted
//   12, 13            password expiry in days and minimum length, 2 bytes big-endian
//   KItems + table    the table's own KType and calculations; KItems + field: 1 byte
//   KCount            16-byte checksum of the set
//
// The engine asks a file user's rights through the DBPrivileges face; DBPrivilegeSet is
// the stored set that answers it.

#include <cstdint>
#include <vector>

#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBCatalogOrdering.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBAccess;
class DBTableProxy;
struct CRC;
class CRCContext;

class DBPrivileges {
public:
    virtual ~DBPrivileges() = default;
    // The access to a field of a table: 1 none, 2 view only, 3 modifiable.
    virtual int GetFieldAccess(const HBSerialKey<5>& table, const HBAbstractKey& field) const = 0;
    // The record access level for a selector (0 create, 1 view, 2 edit, 3 delete): 0 none,
    // 1 all records, 2 limited by calculation.
    virtual int GetRowAccessLevel(const HBSerialKey<5>& table, int selector) const = 0;
    // The file's full-access set (a set of the file's privileges catalog under KIndex),
    // asked of every field read: answered without a cast.
    virtual bool IsFullAccessSet() const { return false; }
};

class DBPrivilegesCatalogAccess {
public:
    virtual ~DBPrivilegesCatalogAccess() = default;
    // A privilege set whose field settings refer to the field through one of the
    // occurrences: its key and name, or KUnknown when none does.
    virtual DBError FindFieldReference(const std::vector<HBSerialKey<5>>& occurrences, const HBSerialKey<5>& field,
                                       HBSerialKey<5>& privilegeSet, unistring& name) const = 0;
};

class DBPrivilegesCatalog;

class DBPrivilegeSet : public DBCatalogMember, public DBPrivileges {
public:
    // Errors of the editing rules.
    static constexpr int kCannotModifyBuiltIn = 217;
    static constexpr int kSetInUse = 8401;
    static constexpr int kCannotDuplicateFullAccess = 8402;
    static constexpr int kCreateWithoutModify = 8403;

    // File option bits.
    enum : uint16_t {
        kOptionCreateValueLists = 0x0001,
        kOptionNoIdleDisconnect = 0x0002,
        kOptionChangePassword = 0x0004,
        kOptionManageExtended = 0x0008,
        kOptionPrint = 0x0100,
        kOptionExport = 0x0200,
        kOptionOverrideValidation = 0x0400,
        kOptionCreateScripts = 0x0800,
        kOptionCreateLayouts = 0x1000,
        kOptionEditingMenus = 0x2000,
        kOptionNormalMenus = 0x6000,
        kOptionDesign = 0x1809,
        kStoredInversion = 0x6000,
    };

    // Four application levels (1 none, 2 view only, 3 modifiable) of a catalog or member:
    // q0 the member itself; for layouts q1 the records through it.
    struct AccessQuad {
        int q[4] = {1, 1, 1, 3};
        static AccessQuad FromByte(uint8_t byte);
        uint8_t ToByte() const;
        bool operator==(const AccessQuad&) const = default;
    };

    // Sub-keys of the stored set.
    static const DBKeyWord kCalcKeys[4];  // 6, 7, 8, 9 by selector
    static const DBKeyWord kApplicationKey;  // 9
    static const DBKeyWord kOptionsKey;      // 10
    static const DBKeyWord kExpiryKey;       // 12
    static const DBKeyWord kMinLengthKey;    // 13

    // The built-in sets' fixed names, for keys 1, 2, 3.
    static const unistring kFullAccessName;
    static const unistring kDataEntryName;
    static const unistring kReadOnlyName;
    static constexpr unsigned long kNameGroup = 129;

    DBPrivilegeSet(DBPrivilegesCatalog& catalog, const HBAbstractKey& key);
    ~DBPrivilegeSet() override;

    DBPrivilegesCatalog& GetPrivilegesCatalog() const;
    // Keys 1, 2 and 3: the built-in full-access, data-entry and read-only sets.
    static int BuiltInIndex(const HBAbstractKey& key);

    unistring GetName() const override;
    unistring GetNameNonLocalized() const;
    uint16_t GetFileOptions() const;
    DBError Open() override;
    DBError Duplicate(const DBCatalogMember& source) override;
    DBError Delete(InteractiveErrorHandler* handler) override;
    DBError ValidateName(const unistring& name) const override;
    DBError Validate(InteractiveErrorHandler* handler) override;
    // Validates, then stores the checksum under KCount.
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    void ClearCachedData() const override;
    // False when the checksum could not be computed (it then matches nothing).
    bool ComputeCRC(CRC& crc) const;

    // ---- access readers; an unreachable node gives no records, field level 1 ----
    void GetTableAccess(const HBSerialKey<5>& table, DBAccess& out) const;
    void GetDefaultTableAccess(DBAccess& out) const;
    // Only while the set is open for editing; calculations are not written.
    void SetDefaultTableAccess(const DBAccess& access);
    int GetFieldAccess(const HBSerialKey<5>& table, const HBAbstractKey& field) const override;
    int GetFieldAccess(const DBTableProxy& proxy, const HBAbstractKey& field) const;
    int GetRowAccessLevel(const HBSerialKey<5>& table, int selector) const override;
    bool IsFullAccessSet() const override;
    AccessQuad GetApplicationAccess(const HBAbstractKey& key, AccessQuad defaults) const;
    AccessQuad GetApplicationAccess(const HBAbstractKey& catalog, const HBAbstractKey& member) const;
    // The highest of one level (0 to 3) over a catalog's quad and its members' quads.
    int GetMaxApplicationAccess(const HBAbstractKey& catalog, int level) const;
    // Writes one quad under 9 + key (only while open for editing).
    void SetApplicationAccess(const HBAbstractKey& key, AccessQuad quad);
    // Each moves the key (KBegin: before the first) to the next entry; false at the end.
    // A field or application key is stored as read, so it must hold any key (255 bytes).
    bool GetNextTableKey(HBSerialKey<5>& table) const;
    bool GetNextField(const HBSerialKey<5>& table, HBAbstractKey& field) const;
    bool GetNextApplicationAccess(HBAbstractKey& key) const;
    // Whether a table entry's access calculation uses the fields; calculations cannot be
    // scanned yet, so none is found.
    bool CalculationUsesField(const std::vector<HBSerialKey<5>>& fields, const HBSerialKey<5>& table) const;

private:
    friend class DBPrivilegesCatalog;
    // The option word as stored now, past the cache.
    uint16_t ReadFileOptions() const;
    // The levels at a node of the set (its own, or a table entry's) into out.
    void ReadAccessAt(HBPosition& node, DBAccess& out) const;
    // The entries below the set's child path after key, in key order: the next one.
    bool NextEntry(const HBAbstractKey& parent, HBAbstractKey& key, unsigned capacity) const;

    mutable bool mFileOptionsCached = false;
    mutable uint16_t mFileOptions = 0;
    bool mEditBuiltIn = false;
};

class DBPrivilegesCatalog : public DBCatalog,
                            public M_DBNameList,
                            public M_DBCustomList,
                            public M_DBCrcIndex,
                            public DBPrivilegesCatalogAccess {
public:
    static constexpr int kNeedsFullAccess = 207;

    explicit DBPrivilegesCatalog(const DBFileUser& fileUser);
    ~DBPrivilegesCatalog() override;

    // 207 without full access.
    DBError Open() override;
    // Creates the catalog with its three built-in sets; the catalog is left open.
    DBError Create(const HBAbstractKey* key) override;
    DBMemberIterator* MakeIterator(OrderingID ordering) override;
    DBMemberTypedIterator<DBPrivilegeSet>* MakePrivilegesIterator(OrderingID ordering);
    DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
    void GetCatalogKeyPath(HBAbstractKey& path) const override;

    // A set whose stored checksum is missing or wrong, or no set at all.
    bool HasBeenTampered();
    DBError FindFieldReference(const std::vector<HBSerialKey<5>>& occurrences, const HBSerialKey<5>& field,
                               HBSerialKey<5>& privilegeSet, unistring& name) const override;
};

}  // namespace Quarn
