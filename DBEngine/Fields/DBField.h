#pragma once
// A field of a table: a member of the table's field catalog whose stored definition (26
// bytes under KType) says what kind of field it is, which data type it holds, how it is
// auto-entered, validated, indexed and stored, how many repetitions it has and in which
// language its text is indexed. Beside the definition the field's node holds its rules:
// formulas, the summary and lookup records, the value-list record, the next serial value
// and the data-modification counter.
//
// The definition is cached twice: in the field object, and in the catalog's shared cache
// so that field objects made on the fly do not read the file again. Changes reach the file
// only while the field is open for editing, or when forced.

#include <atomic>
#include <cstdint>

#include "DBEngine/Catalogs/DBSchemaCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/RefCountedObj.h"

namespace Quarn {

class DBCalcFormula;
class DBCalcTree;
class DBFieldCatalog;
class DBLockUser;
class DBTableProxy;
class FixPt;

// The current user's access to a field: 0 file closed or disconnected, 1 none, 2 view
// only, 3 modifiable.
using DBAccessLevel = int;

// Keeps a field's catalog alive while the field lives when the field found it through its
// file user (or had to make one); constructed before the member so the catalog exists first.
class DBFieldCatalogHold {
protected:
    RefCountedObjPtr<DBFieldCatalog> mCatalogHold;
};

class DBField : private DBFieldCatalogHold, public DBSchemaMember {
public:
    enum FieldType : uint8_t { kTypeNotSet = 0, kNormal = 1, kCalculation = 2, kSummary = 3 };
    using Options = unsigned long;
    // The most repetitions a field can have; more in stored data is damage.
    static constexpr short kMostRepetitions = 32000;

    // Bits of the options word.
    enum : unsigned long {
        kAutoEnterValue = 0x00000001,       // creation or modification value; byte 3 says which
        kAutoEnterSerial = 0x00000002,      // serial number at creation
        kAutoEnterConstant = 0x00000004,    // the text under KAutoValue
        kAutoEnterCalc = 0x00000008,        // the formula under KFormula
        kAutoEnterLastVisited = 0x00000010,
        kEvaluationFlag = 0x00000020,       // handed to the formula when it is solved
        kUnusedFlag = 0x00000040,
        kAutoCalcReplaces = 0x00000080,     // with kAutoEnterCalc: replaces an existing value
        kAutoEnterLocked = 0x00000100,      // the auto-entered value may not be changed
        kSerialOnCommit = 0x00000200,       // serial number at commit
        kLookup = 0x00000400,               // looked up through a relationship (KLookup)
        kReadOnlyExternal = 0x00000800,     // external table: access capped at view
        kGlobal = 0x00010000,
        kUnstored = 0x00020000,
        kUsesOutsideData = 0x00040000,
        kPureCalc = 0x00080000,
        kPullingMark = 0x00200000,          // transient; cleared whenever the definition is read
        kLayoutFlag = 0x00400000,
        kSupplemental = 0x01000000,         // supplemental field of an external table
        kIndexKind3 = 0x08000000,
        kIndexKind2 = 0x10000000,
        kIndexKind1 = 0x20000000,
        kNotIndexable = 0x40000000,
        kIndexKind0 = 0x80000000,
        kIndexFlags = 0xB8000000,
    };
    // Bits of the validation options word.
    enum : unsigned long {
        kValidateCalc = 0x00000001,
        kValidateCalcAlways = 0x00000002,
        kStrictValidation = 0x00000004,
        kNotEmpty = 0x00000008,
        kUnique = 0x00000010,
        kExisting = 0x00000020,
        kInRange = 0x00000040,
        kCustomMessage = 0x00000080,
        kInValueList = 0x00000100,
        kMaxLength = 0x00000200,
        kValidateAlways = 0x00000400,
        kValidNumber = 0x00001000,
        kValidDate = 0x00002000,
        kValidTime = 0x00004000,
    };
    // The index language that stands for Japanese.
    static constexpr uint32_t kJapanese = 31;

    // The stored definition record. Multi-byte values are native here and most significant
    // byte first in the file (Read and Write convert).
#pragma pack(push, 1)
    struct FieldDefinition {
        uint8_t mFieldType = kTypeNotSet;
        uint8_t mDataType = 0;       // DBDataType
        uint8_t mAccessLevel = 1;    // cache of the current user's access; 0 unknown
        uint8_t mAutoEnterKind = 0;  // with kAutoEnterValue: 0-4 at creation, 5-9 at modification
        uint32_t mIndexLanguage = 0; // Locale::Type; 0 the file's own
        uint32_t mOptions = 0;
        uint32_t mValidationOptions = 0;
        uint32_t mSerialIncrement = 1;
        uint32_t mMaxDataLength = 0;
        uint16_t mMaxRepetitions = 1;

        static constexpr unsigned long kSize = 26;
        // The 26 stored bytes; false (nothing changed) when there are not exactly 26.
        bool Read(const void* bytes, unsigned long length);
        void Write(uint8_t (&bytes)[kSize]) const;
    };
#pragma pack(pop)
    static_assert(sizeof(FieldDefinition) == FieldDefinition::kSize);

    // The 30-byte summary record under KSummary (stored as held in memory).
#pragma pack(push, 1)
    struct SummaryDef {
        // The kinds (mKind).
        enum SummaryType : uint8_t {
            kSummaryTotal = 1,
            kSummaryAverage = 2,
            kSummaryCount = 3,  // non-empty values, numbers or not
            kSummaryMinimum = 4,
            kSummaryMaximum = 5,
            kSummaryStdDeviation = 6,
            kSummaryFraction = 7,     // fraction of total
            kSummaryNumberCount = 8,  // values that read as numbers
        };
        // Bits of mOptions.
        enum : uint8_t {
            kSumOptVariant = 0x01,       // weighted average, population deviation, fraction of a break group
            kSumOptByRepetition = 0x02,  // each repetition summarizes the same repetition
            kSumOptRunning = 0x04,       // running value up to the record
            kSumOptRestart = 0x10,       // with kSumOptRunning: restarts at each break group
        };
        uint8_t mKind = 1;     // 1 total, 2 average, 3 count, 4 minimum, 5 maximum, 6 deviation, 7 fraction, 8 count
        uint8_t mOptions = 0;  // 0x01 weighted/population/grouped, 0x02 by repetition, 0x04 running, 0x10 restarts
        DBFieldSpec mSummarized;
        DBFieldSpec mAuxiliary;

        static constexpr unsigned long kSize = 30;
        bool NeedsAuxField() const;
        DBError ValidateSummarizedField(const DBField& field) const;
        DBError ValidateAuxField(const DBField& field) const;
        DBDataType GetResultType(DBFieldCatalog& catalog, DBDataType type) const;
    };
    // The 22-byte lookup record under KLookup (stored as held in memory).
    struct LookupDef {
        enum LookupType : uint8_t { kNoCopy = 0, kNextLower = 1, kNextHigher = 2, kUseText = 3 };
        uint8_t mType = kNoCopy;
        uint8_t mOptions = 0;  // 0x01 an empty looked-up value is copied too
        DBFieldSpec mSource;
        HBSerialKey<5> mFromOccurrence;

        static constexpr unsigned long kSize = 22;
    };
#pragma pack(pop)
    static_assert(sizeof(SummaryDef) == SummaryDef::kSize);
    static_assert(sizeof(LookupDef) == LookupDef::kSize);

    // How the field's phonetic reading is taken; stored as a signed byte.
    enum YomiganaInput : int8_t { kNoYomigana = 0 };
    // 0 the calculation, 1 the auto-enter calculation (both under KFormula), 2 the
    // validation formula (KValidateFormula).
    enum CalculationSelector : int { kCalculation0 = 0, kAutoEnterCalculation = 1, kValidation = 2 };

    // The field with the key of the base table's field catalog (the file user's).
    DBField(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBAbstractKey& field);
    DBField(const DBFileUser& fileUser, const DBFieldSpec& spec);
    DBField(DBFieldCatalog& catalog, const HBAbstractKey& field);
    // The member, the loaded flag and the definition bytes; no cached formulas.
    DBField(const DBField& other);
    ~DBField() override;

    DBFieldCatalog& GetFieldCatalog() const;
    const HBSerialKey<5>& GetTableKey() const;

    // ---- definition ----
    const FieldDefinition& GetFieldDefinition() const {
        if (!mDefinitionLoaded || mDefinitionGeneration != GetCacheGeneration() ||
            mCatalogChangeCount != mCatalogChanges->load(std::memory_order_acquire))
            LoadDefinition();
        return mDefinition;
    }
    // Writes the definition under KType while the field is open for editing, or when forced.
    void PutFieldDefinition(bool force);
    FieldType GetFieldType() const { return FieldType(GetFieldDefinition().mFieldType); }
    DBDataType GetDataType() const { return DBDataType(GetFieldDefinition().mDataType); }
    Options GetOptions() const { return GetFieldDefinition().mOptions; }
    unsigned long GetValidationOptions() const { return GetFieldDefinition().mValidationOptions; }
    unsigned long GetSerialIncrement() const { return GetFieldDefinition().mSerialIncrement; }
    unsigned long GetValidMaxDataLength() const { return GetFieldDefinition().mMaxDataLength; }
    void SetFieldType(const FieldType& type);
    void SetDataType(const DBDataType& type);
    void SetOptions(unsigned long options);
    void SetValidationOptions(unsigned long options);
    void SetValidMaxDataLength(unsigned long length);
    void SetAutoEnterKind(uint8_t kind);
    void SetSerialIncrement(unsigned long increment);
    void SetMaxRepetitions(uint16_t repetitions);
    void SetIndexLanguage(uint32_t language);
    // Replaces the options word from outside an edit (formula and dependency builders).
    void OverrideOptions(unsigned long options, bool force) const;
    // Brings both option words into line with the field type, data type and table; true
    // when anything changed.
    bool NormalizeOptions();

    uint32_t GetIndexLanguage() const;
    // 0 no index, 1 minimal, 2 all.
    int GetIndexingChoice() const;
    bool IsIndexable() const;
    bool IsShadow() const;
    bool IsGlobal() const { return (GetOptions() & kGlobal) != 0; }
    bool IsUnstored() const { return (GetOptions() & kUnstored) != 0; }
    uint16_t GetMaxRepetitions() const;

    DBAccessLevel GetAccessLevel() const;
    // The same for a caller that has just found the field's file user open and asked it
    // whether it has full access (globalAccess): a record read asks once for both checks.
    DBAccessLevel GetAccessLevel(bool globalAccess) const;
    DBError GetAccessError(DBError error) const;
    void IncrementDataModCount();
    // Whether the field's catalog is the table of proxy, whose file user and table key are
    // given: the same file user and table key. The last proxy found so is kept, as neither
    // a catalog's table nor a proxy's changes once made.
    bool IsOfProxyTable(const DBTableProxy* proxy, const DBFileUser* fileUser, const HBSerialKey<5>& table) const;
    // Whether IsOfProxyTable found proxy last: then it answers true at once.
    bool IsOfKnownProxyTable(const DBTableProxy* proxy) const { return proxy && proxy == mProxyOfTable; }

    // ---- rules ----
    bool GetSummaryDef(SummaryDef& def) const;
    bool GetLookupDef(LookupDef& def) const;
    void SetValidValueListKey(const HBSerialKey<5>& key);
    void SetYomiganaInput(YomiganaInput mode, const HBSerialKey<5>& key);
    bool GetValidValueListKey(HBSerialKey<5>& key) const;
    bool GetYomiganaInput(YomiganaInput& mode, HBSerialKey<5>& key) const;
    // The cached formula of the selector, loaded when first asked; null when none is stored.
    RefCountedObjPtr<DBCalcFormula> GetCalculationCode(CalculationSelector selector) const;
    bool GetCalculationCode(CalculationSelector selector, DBCalcTree& tree) const;
    static bool HasSameFormula(const DBField& a, const DBField& b);

    // ---- serial numbers and index builds ----
    unistring GetNextSerialValue() const;
    DBError SetNextSerialValue(const unistring& value);
    DBError GenerateSerialValue(unistring& value) const;
    DBError BuildIndexIfMissing(Options wanted) const;

    // ---- member operations ----
    DBError ValidateName(const unistring& name) const override;
    DBError Validate(InteractiveErrorHandler* handler) override;
    DBError DoCommitProcessing(InteractiveErrorHandler* handler) override;
    DBError DoDeleteProcessing(InteractiveErrorHandler* handler) override;
    void ClearCachedData() const override;
    // File recovery: the member's repair, then the definition's and the rules': a missing
    // data type, a missing name, too many repetitions, keys of lookups, value lists and
    // phonetic fields that name nothing are set right; else the options are normalised.
    bool DoRecover(Task& task, RecoverInfo& info) override;

    // Same field key, same table key, same file user.
    bool operator==(const DBField& other) const;

    // The key path of the field's node: table key, KCatalog, KItems, field key.
    void GetFieldNodePath(HBAbstractKey& path) const;

private:
    // The file user's field catalog of the table; one made for the field when it has none.
    static DBFieldCatalog& HoldCatalog(RefCountedObjPtr<DBFieldCatalog>& hold, const DBFileUser& fileUser,
                                       const HBSerialKey<5>& table);
    void LoadDefinition() const;
    // The key of the formula selector's node child; KUnknown for an unknown selector.
    static const HBAbstractKey& FormulaKey(CalculationSelector selector);

    // The cached formulas, dropped on the field's own thread once the cache generation
    // moved past the one they were loaded in.
    void DropStaleFormulas() const;

    // The definition and formulas are the field's own thread's: change notices from other
    // threads only move the member's cache generation on (ClearCachedData), and the field
    // compares it on its next read. Each cache records the generation seen before it was
    // read, so a clear during a load is never lost.
    mutable bool mDefinitionLoaded = false;
    mutable uint32_t mDefinitionGeneration = 0;
    mutable FieldDefinition mDefinition;
    // The file user's access generation seen before the definition's access level was
    // worked out: a login again, a catalog drop or another privilege set coming in force
    // moves it on, and the level is asked again rather than kept from the set before.
    mutable uint32_t mAccessGeneration = 0;
    // The field catalog's change count seen before the definition was read: a field served
    // from the catalog's cache reads nothing of its own and so is not among the members a
    // notice reaches, yet the count moves with every edit of a definition the cache held.
    mutable const std::atomic<uint32_t>* mCatalogChanges = nullptr;
    mutable uint32_t mCatalogChangeCount = 0;
    mutable uint32_t mFormulaGeneration = 0;
    mutable RefCountedObjPtr<DBCalcFormula> mCalcFormula;
    mutable RefCountedObjPtr<DBCalcFormula> mValidationFormula;
    mutable const DBTableProxy* mProxyOfTable = nullptr;  // the last proxy IsOfProxyTable found
};

// An error handler that turns every error into no error, dropping its information.
class OverrideAllErrors : public InteractiveErrorHandler {
public:
    void Process(Error& error) override;
};

}  // namespace Quarn
