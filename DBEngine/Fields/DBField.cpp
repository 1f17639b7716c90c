#include "DBEngine/Fields/DBField.h"

#include <cstring>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Catalogs/DBMemberName.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "Support/Locale/International.h"
#include "Support/Runtime/Mutex.h"

namespace Quarn {

namespace {

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint16_t GetU16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t GetU32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The language a file's text is indexed in when a field names none.
uint32_t FileLanguage(const DBFileUser& fileUser) {
    const Locale& locale = fileUser.GetLocale();
    if (const International* international = locale.GetInternational())
        return uint32_t(international->GetCountryCode());
    return uint32_t(locale.GetType());
}

}  // namespace

// ---- the stored definition ----

bool DBField::FieldDefinition::Read(const void* bytes, unsigned long length) {
    if (!bytes || length != kSize) return false;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    mFieldType = p[0];
    mDataType = p[1];
    mAccessLevel = p[2];
    mAutoEnterKind = p[3];
    mIndexLanguage = GetU32(p + 4);
    mOptions = GetU32(p + 8);
    mValidationOptions = GetU32(p + 12);
    mSerialIncrement = GetU32(p + 16);
    mMaxDataLength = GetU32(p + 20);
    mMaxRepetitions = GetU16(p + 24);
    return true;
}

void DBField::FieldDefinition::Write(uint8_t (&bytes)[kSize]) const {
    bytes[0] = mFieldType;
    bytes[1] = mDataType;
    bytes[2] = mAccessLevel;
    bytes[3] = mAutoEnterKind;
    PutU32(bytes + 4, mIndexLanguage);
    PutU32(bytes + 8, mOptions);
    PutU32(bytes + 12, mValidationOptions);
    PutU32(bytes + 16, mSerialIncrement);
    PutU32(bytes + 20, mMaxDataLength);
    PutU16(bytes + 24, mMaxRepetitions);
}

// ---- construction ----

DBFieldCatalog& DBField::HoldCatalog(RefCountedObjPtr<DBFieldCatalog>& hold, const DBFileUser& fileUser,
                                     const HBSerialKey<5>& table) {
    hold = fileUser.GetFieldCatalog(table);
    // A file user that keeps no catalog for the key: the field gets one of its own, in
    // which it simply does not exist, rather than none at all.
    if (!hold) hold = new DBFieldCatalog(fileUser, table, false);
    return *hold;
}

DBField::DBField(const DBFileUser& fileUser, const HBSerialKey<5>& table, const HBAbstractKey& field)
    : DBSchemaMember(HoldCatalog(mCatalogHold, fileUser, table), field) {}

DBField::DBField(const DBFileUser& fileUser, const DBFieldSpec& spec)
    : DBSchemaMember(HoldCatalog(mCatalogHold, fileUser, spec.GetTableKey()), spec.GetFieldKey()) {}

DBField::DBField(DBFieldCatalog& catalog, const HBAbstractKey& field) : DBSchemaMember(catalog, field) {}

DBField::DBField(const DBField& other)
    : DBFieldCatalogHold(other), DBSchemaMember(other),
      // The definition comes along only while still current; the copy's generation is its own.
      mDefinitionLoaded(other.mDefinitionLoaded && other.mDefinitionGeneration == other.GetCacheGeneration()),
      mDefinitionGeneration(GetCacheGeneration()), mDefinition(other.mDefinition),
      mAccessGeneration(other.mAccessGeneration), mCatalogChanges(other.mCatalogChanges),
      mCatalogChangeCount(other.mCatalogChangeCount), mFormulaGeneration(GetCacheGeneration()) {}

DBField::~DBField() {
    // Change notices from other threads walk the catalog's live members; leave before the
    // field's own parts go.
    LeaveCatalog();
}

DBFieldCatalog& DBField::GetFieldCatalog() const { return static_cast<DBFieldCatalog&>(GetCatalog()); }

const HBSerialKey<5>& DBField::GetTableKey() const { return GetFieldCatalog().GetTableKey(); }

void DBField::GetFieldNodePath(HBAbstractKey& path) const { GetKeyPath(path); }

// ---- definition ----

void DBField::LoadDefinition() const {
    DBFieldCatalog& catalog = GetFieldCatalog();
    const DBFileUser& fileUser = GetFileUser();
    MutexHolder hold(catalog.GetDefinitionCacheLock());
    // Taken before reading: a clear that comes during the load makes the next read load again.
    mDefinitionGeneration = GetCacheGeneration();
    mCatalogChanges = &catalog.GetChangeCountWord();
    mCatalogChangeCount = catalog.GetChangeCount();
    // Likewise for the access level, which the file user's privileges decide.
    mAccessGeneration = fileUser.GetAccessGeneration();
    const bool spoofed = fileUser.IsUserSpoofed();
    if (!spoofed && catalog.LookupCachedDefinition(mKey, mDefinition, mAccessGeneration)) {
        mDefinitionLoaded = true;
        return;
    }
    // One byte more than a definition, so that a longer value is told from an exact one.
    uint8_t bytes[FieldDefinition::kSize + 1];
    unsigned long length = 0;
    const bool read = GetMemberData(KType, bytes, length, sizeof bytes) && mDefinition.Read(bytes, length);
    if (read) {
        mDefinition.mAccessLevel = 0;
        mDefinition.mOptions &= ~uint32_t(kPullingMark);
    } else {
        mDefinition = FieldDefinition();
    }
    mDefinitionLoaded = true;
    if (catalog.IsOpen()) return;
    // A thread acting for a guest keeps no level: the object may serve another guest next.
    if (!spoofed && !fileUser.HasGlobalAccess()) {
        const DBPrivilegesRef privileges = fileUser.GetPrivileges();
        // No privilege set to ask: no access rather than a guess.
        mDefinition.mAccessLevel = uint8_t(privileges ? privileges->GetFieldAccess(GetTableKey(), mKey) : 1);
    }
    if (!spoofed) catalog.CacheDefinition(mKey, mDefinition, mAccessGeneration);
}

void DBField::PutFieldDefinition(bool force) {
    if (!mLock && !force) return;
    uint8_t bytes[FieldDefinition::kSize];
    GetFieldDefinition().Write(bytes);
    if (mLock) {
        SetMemberData(KType, bytes, sizeof bytes);
        GetFieldCatalog().ClearCachedData(mKey, this);
        return;
    }
    // Forced outside an edit: straight into the node, then every catalog that caches it
    // hears of the change.
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return;
    pos.Put(KType, bytes, uint32_t(sizeof bytes));
    pos.Disassociate();
    Release();
    HBKey<HBAbstractKey::kMaxLength> path;
    path = KNull;
    GetKeyPath(path);
    HBKey<HBAbstractKey::kMaxLength> memberKey;
    memberKey = KNull;
    const DBFileUser& fileUser = GetFileUser();
    fileUser.GetCatalogList().ClearCachedData(fileUser, path, memberKey);
}

void DBField::SetFieldType(const FieldType& type) {
    GetFieldDefinition();
    mDefinition.mFieldType = uint8_t(type);
    PutFieldDefinition(false);
}

void DBField::SetDataType(const DBDataType& type) {
    GetFieldDefinition();
    mDefinition.mDataType = uint8_t(type);
    PutFieldDefinition(false);
}

void DBField::SetOptions(unsigned long options) {
    GetFieldDefinition();
    mDefinition.mOptions = uint32_t(options);
    PutFieldDefinition(false);
}

void DBField::SetValidationOptions(unsigned long options) {
    GetFieldDefinition();
    mDefinition.mValidationOptions = uint32_t(options);
    PutFieldDefinition(false);
}

void DBField::SetValidMaxDataLength(unsigned long length) {
    GetFieldDefinition();
    mDefinition.mMaxDataLength = uint32_t(length);
    PutFieldDefinition(false);
}

void DBField::SetAutoEnterKind(uint8_t kind) {
    GetFieldDefinition();
    mDefinition.mAutoEnterKind = kind;
    PutFieldDefinition(false);
}

void DBField::SetSerialIncrement(unsigned long increment) {
    GetFieldDefinition();
    mDefinition.mSerialIncrement = uint32_t(increment);
    PutFieldDefinition(false);
}

void DBField::SetMaxRepetitions(uint16_t repetitions) {
    GetFieldDefinition();
    mDefinition.mMaxRepetitions = repetitions;
    PutFieldDefinition(false);
}

void DBField::SetIndexLanguage(uint32_t language) {
    GetFieldDefinition();
    mDefinition.mIndexLanguage = language;
    PutFieldDefinition(false);
}

void DBField::OverrideOptions(unsigned long options, bool force) const {
    DBField& self = const_cast<DBField&>(*this);
    GetFieldDefinition();
    DBFieldCatalog& catalog = GetFieldCatalog();
    if (!force && !catalog.IsOpen()) {
        mDefinition.mOptions = uint32_t(options);
        self.PutFieldDefinition(false);
        return;
    }
    const unsigned long storage = kGlobal | kUnstored;
    if ((mDefinition.mOptions & storage) == 0 && (options & storage) != 0) {
        // The field stops being stored per record: its data go and its index is dropped.
        const unsigned long flags = (catalog.GetDeferredOps(*this) & ~0x10UL) | 0x01 | 0x20;
        catalog.PutDeferredOps(*this, flags);
        options &= ~kIndexFlags;
    }
    mDefinition.mOptions = uint32_t(options);
    self.PutFieldDefinition(true);
}

bool DBField::NormalizeOptions() {
    const FieldDefinition& definition = GetFieldDefinition();
    uint32_t o = definition.mOptions;
    uint32_t v = definition.mValidationOptions;
    const bool external = GetFieldCatalog().IsShadowTable();

    switch (definition.mDataType) {
    case 1:  // text
        if (GetIndexLanguage() != kJapanese) o &= ~uint32_t(kIndexKind3 | kIndexKind2);
        break;
    case 2:  // number
        o &= ~0x38000000u;
        break;
    case 3:  // date
    case 5:  // timestamp
        v &= ~0x00005000u;
        o &= ~0x38000002u;
        break;
    case 4:  // time
        v &= ~0x00003000u;
        o &= ~0x38000002u;
        break;
    case 6:  // container
        v &= ~0x00007170u;
        o &= ~0xF8000047u;
        break;
    default:
        break;
    }
    if ((v & 0x00007379u) == 0) v &= ~uint32_t(kCustomMessage);

    switch (definition.mFieldType) {
    case kCalculation:
        o &= ~0x01000D5Fu;
        v = 0;
        if (external) o |= 0x01060000u;
        break;
    case kSummary:
        o &= 0x06FCF2A0u;
        v = 0;
        if (external) o |= 0x01040000u;
        break;
    case kNormal:
        o &= ~0x01020000u;
        if ((o & kAutoEnterCalc) == 0) o &= ~uint32_t(kEvaluationFlag);
        if (external)
            o |= kUsesOutsideData;
        else
            o &= ~uint32_t(kReadOnlyExternal);
        break;
    default:
        break;
    }

    if (o & kAutoEnterValue) {
        const unsigned kind = definition.mAutoEnterKind;
        bool accepted = false;
        if (definition.mFieldType == kNormal) {
            switch (definition.mDataType) {
            case 1:
            case 2: accepted = true; break;
            case 3: accepted = kind == 0 || kind == 5; break;
            case 4: accepted = kind == 1 || kind == 6; break;
            case 5: accepted = kind == 2 || kind == 7; break;
            default: break;
            }
        }
        if (!accepted) o &= ~uint32_t(kAutoEnterValue | kAutoEnterLocked);
    }

    if (external || (o & (kGlobal | kUnstored))) {
        o &= ~uint32_t(kIndexFlags);
        if (o & kGlobal) o &= ~uint32_t(kUnstored);
    }

    bool changed = false;
    if (o != mDefinition.mOptions) {
        mDefinition.mOptions = o;
        PutFieldDefinition(false);
        changed = true;
    }
    if (v != mDefinition.mValidationOptions) {
        mDefinition.mValidationOptions = v;
        PutFieldDefinition(false);
        changed = true;
    }
    return changed;
}

// ---- field services ----

uint32_t DBField::GetIndexLanguage() const {
    GetFieldDefinition();
    if (mDefinition.mIndexLanguage == 0) mDefinition.mIndexLanguage = FileLanguage(GetFileUser());
    return mDefinition.mIndexLanguage;
}

int DBField::GetIndexingChoice() const {
    const FieldDefinition& definition = GetFieldDefinition();
    const uint32_t o = definition.mOptions;
    if ((o & kIndexFlags) == 0) return 0;
    if (definition.mDataType != 1 && (o & kIndexKind0)) return 2;
    if ((o & kIndexKind0) && (o & kIndexKind1) && GetIndexLanguage() != kJapanese) return 2;
    return (o & kIndexFlags) == kIndexFlags ? 2 : 1;
}

bool DBField::IsIndexable() const {
    const FieldDefinition& definition = GetFieldDefinition();
    if (definition.mDataType == 6 || definition.mFieldType == kSummary) return false;
    return (definition.mOptions & (kGlobal | kUnstored | kNotIndexable)) == 0;
}

bool DBField::IsShadow() const {
    return GetFieldCatalog().IsShadowTable() && (GetOptions() & kSupplemental) == 0;
}

uint16_t DBField::GetMaxRepetitions() const {
    const FieldDefinition& definition = GetFieldDefinition();
    if (definition.mFieldType != kSummary) return definition.mMaxRepetitions;
    SummaryDef summary;
    if (!GetSummaryDef(summary) || (summary.mOptions & 0x02) == 0 || summary.mSummarized.GetTableKey() != KUnknown)
        return 1;
    // The summarized field of a summary is never asked for its own summary's repetitions:
    // a summary over a summary counts 1, so damaged records cannot recurse.
    DBField summarized(GetFieldCatalog(), summary.mSummarized.GetFieldKey());
    if (summarized.GetFieldType() == kSummary) return 1;
    return summarized.GetMaxRepetitions();
}

DBAccessLevel DBField::GetAccessLevel() const {
    const DBFileUser& fileUser = GetFileUser();
    if (!fileUser.IsOpen()) return 0;
    return GetAccessLevel(fileUser.HasGlobalAccess());
}

DBAccessLevel DBField::GetAccessLevel(bool globalAccess) const {
    GetFieldDefinition();
    if (!globalAccess) {
        const DBFileUser& fileUser = GetFileUser();
        // A thread acting for a guest asks that guest's privileges each time: the level kept
        // is the file user's own, and a guest's is neither another guest's nor the same
        // guest's once logged in again under another account.
        if (fileUser.IsUserSpoofed()) {
            const DBPrivilegesRef privileges = fileUser.GetPrivileges();
            const int level = privileges ? privileges->GetFieldAccess(GetTableKey(), mKey) : 1;
            if (level != 3) return DBAccessLevel(level);
            return (mDefinition.mOptions & kReadOnlyExternal) ? 2 : 3;
        }
        // A level worked out before the file user's privileges changed, or before another
        // set came in force, is asked again.
        const uint32_t generation = fileUser.GetAccessGeneration();
        if (mDefinition.mAccessLevel == 0 || mAccessGeneration != generation) {
            const DBPrivilegesRef privileges = fileUser.GetPrivileges();
            mDefinition.mAccessLevel = uint8_t(privileges ? privileges->GetFieldAccess(GetTableKey(), mKey) : 1);
            mAccessGeneration = generation;
        }
        if (mDefinition.mAccessLevel != 3) return mDefinition.mAccessLevel;
    }
    return (mDefinition.mOptions & kReadOnlyExternal) ? 2 : 3;
}

bool DBField::IsOfProxyTable(const DBTableProxy* proxy, const DBFileUser* fileUser,
                             const HBSerialKey<5>& table) const {
    if (!proxy) return false;
    if (proxy == mProxyOfTable) return true;
    const DBFieldCatalog& catalog = GetFieldCatalog();
    if (&catalog.GetFileUser() != fileUser || !(catalog.GetTableKey() == table)) return false;
    mProxyOfTable = proxy;
    return true;
}

DBError DBField::GetAccessError(DBError error) const {
    const DBFileUser& fileUser = GetFileUser();
    if (!fileUser.IsOpen()) return 100;
    if (const DBTableProxy* proxy = fileUser.GetTableProxy(GetTableKey())) {
        if (proxy->GetTableKey() == KUnknown) return 106;
    } else {
        // No proxy to ask: the table is there when its field catalog's node is.
        // Asked of the root, not through the catalog, which would make its node.
        const DBFieldCatalog& catalog = GetFieldCatalog();
        HBKey<HBAbstractKey::kMaxLength> path;
        path = KNull;
        catalog.GetCatalogKeyPath(path);
        HBPosition root;
        catalog.GetRootPos(root);
        const bool exists = root.GetFilePtr() && root.Get(path) != HBPosition::kNoEntry;
        root.Disassociate();
        if (!exists) return 106;
    }
    if (!Exists()) return 102;
    if (GetAccessLevel() == 1) return 202;
    return error;
}

void DBField::IncrementDataModCount() {
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return;
    HBKey<11> count;
    count = KNull;
    if (pos.Get(KDataModCount, count, 11) != HBPosition::kValue || !count.IsValidSerialKey()) count = KNull;
    if (count.IncrementSerialKey(1)) pos.Put(KDataModCount, count);
    pos.Disassociate();
    Release();
}

// Called by change notices on any thread: only the generation moves; the definition and
// formulas a reader may be using stay until the field's own thread looks again.
void DBField::ClearCachedData() const { DBSchemaMember::ClearCachedData(); }

void DBField::DropStaleFormulas() const {
    const uint32_t generation = GetCacheGeneration();
    if (mFormulaGeneration == generation) return;
    mCalcFormula = nullptr;
    mValidationFormula = nullptr;
    mFormulaGeneration = generation;
}

bool DBField::operator==(const DBField& other) const {
    return mKey == other.mKey && GetTableKey() == other.GetTableKey() && &GetFileUser() == &other.GetFileUser();
}

DBError DBField::ValidateName(const unistring& name) const {
    DBError result = DBMemberName::NameHasLeadingTrailingSpaces(name);
    if (result == 0) {
        result = DBMemberName::BasicValidateName(name);
        if (result != 0 && result != DBMemberName::kLeadingTrailingSpaceWarning) return result;
    }
    if (!GetFieldCatalog().IsNameUnique(name, mKey)) return DBMemberName::kDuplicateName;
    if (result == 0) {
        const DBTableAliasCatalog* occurrences = GetFieldCatalog().GetTableAliasCatalog();
        if (!occurrences || !DBCalcScan::ValidFieldName(*occurrences, name))
            result = DBMemberName::kLeadingTrailingSpaceWarning;
    }
    return result;
}

}  // namespace Quarn
