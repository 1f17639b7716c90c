// A field's rules: the summary, lookup and value-list records stored beside its
// definition, its formulas, the checks a definition passes before it is committed, and
// the deferred table operations that committing or deleting a field records.

#include <cstring>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBCatalog.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Depend/DBDepend.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldError.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "Support/Runtime/ErrorString.h"

namespace Quarn {

namespace {

// Engine error codes of the field rules.
constexpr int kNotAnswerable = 3;
constexpr int kMemberMissing = 10;
constexpr int kFieldDependedOn = 13;
constexpr int kNoDataType = 408;
constexpr int kNoFieldType = 413;
constexpr int kSummarizesItself = 1219;
constexpr int kBadSummaryField = 1220;
constexpr int kSummaryNeedsNumbers = 1221;
constexpr int kCannotIndex = 8207;
constexpr int kUsedByPrivilegeSet = 8210;

// A key inside a stored record is taken only when its count byte stays within the key's
// storage and its sub-keys fill it exactly: damaged bytes never reach key arithmetic.
bool IsSoundKey(const HBSerialKey<5>& key) { return key.Bytes()[0] <= 5 && (key.IsEmpty() || key.IsValid()); }

// Only the two keys are judged; the repetition is taken as stored.
bool IsSoundSpec(const DBFieldSpec& spec) { return IsSoundKey(spec.mTableKey) && IsSoundKey(spec.mFieldKey); }

// Reads a fixed record of exactly its size into bytes; anything else reads as absent.
template <unsigned long Size>
bool ReadFixedRecord(const DBField& field, const HBAbstractKey& key, unsigned char (&bytes)[Size]) {
    // The spare byte leaves room to tell a longer record from one of exactly Size bytes. The
    // caller's array is written only once the length has matched.
    unsigned char buffer[Size + 1];
    unsigned long length = 0;
    if (!field.GetMemberData(key, buffer, length, sizeof buffer) || length != Size) return false;
    std::memcpy(bytes, buffer, Size);
    return true;
}

// The value-list and phonetic-reading record under KEntry.
struct EntryRecord {
    // Two 6-byte keys and two single bytes make up the 14 stored bytes. Member order and size are
    // the stored form, so moving one changes how existing records read.
    HBSerialKey<5> mValueList;
    HBSerialKey<5> mYomiganaField;
    int8_t mYomigana = 0;
    uint8_t mReserved = 0;

    EntryRecord() {
        mValueList = KUnknown;
        mYomiganaField = KUnknown;
    }
};
static_assert(sizeof(EntryRecord) == 14, "the entry record is stored as its 14 bytes");

// Assigns entry only when the size is right and both keys are sound; otherwise the defaults its
// callers have just built stay in place. One unsound key discards the whole record, the other key
// and the mode included.
bool ReadEntry(const DBField& field, EntryRecord& entry) {
    unsigned char bytes[sizeof(EntryRecord)];
    EntryRecord read;
    if (!ReadFixedRecord(field, KEntry, bytes)) return false;
    std::memcpy(static_cast<void*>(&read), bytes, sizeof bytes);
    if (!IsSoundKey(read.mValueList) || !IsSoundKey(read.mYomiganaField)) return false;
    entry = read;
    return true;
}

void SetDefaults(DBField::SummaryDef& def) {
    def.mKind = 1;
    def.mOptions = 0;
    def.mSummarized = DBFieldSpec();
    def.mAuxiliary = DBFieldSpec();
}

bool SameSpec(const DBFieldSpec& a, const DBFieldSpec& b) {
    return a.mTableKey == b.mTableKey && a.mFieldKey == b.mFieldKey && a.mRepetition[0] == b.mRepetition[0] &&
           a.mRepetition[1] == b.mRepetition[1];
}

// Dates, times and timestamps count as numbers, so ValidateAuxField accepts them for every kind of
// summary.
bool IsNumeric(DBDataType type) {
    return type == kDBNumber || type == kDBDate || type == kDBTime || type == kDBTimeStamp || type == kDBNumber7;
}

// The file's locale language stands for an unset index language.
uint32_t EffectiveLanguage(const DBField& field) { return field.GetIndexLanguage(); }

}  // namespace

// ---- fixed records ----

bool DBField::GetSummaryDef(SummaryDef& def) const {
    // The defaults go in first, so def is usable even when the answer is false. A stored record is
    // checked in a local copy and reaches def only as a whole.
    SetDefaults(def);
    if (GetFieldType() != kSummary) return false;
    unsigned char bytes[SummaryDef::kSize];
    if (!ReadFixedRecord(*this, KSummary, bytes)) return false;
    SummaryDef read;
    std::memcpy(static_cast<void*>(&read), bytes, sizeof bytes);
    if (!IsSoundSpec(read.mSummarized) || !IsSoundSpec(read.mAuxiliary)) return false;
    def = read;
    return true;
}

// Does not look at the field's options: true says only that a sound record is stored. On false,
// def is an empty definition whose occurrence is KUnknown.
bool DBField::GetLookupDef(LookupDef& def) const {
    LookupDef empty;
    empty.mFromOccurrence = KUnknown;
    def = empty;
    unsigned char bytes[LookupDef::kSize];
    if (!ReadFixedRecord(*this, KLookup, bytes)) return false;
    LookupDef read;
    std::memcpy(static_cast<void*>(&read), bytes, sizeof bytes);
    if (!IsSoundSpec(read.mSource) || !IsSoundKey(read.mFromOccurrence)) return false;
    def = read;
    return true;
}

// Without a lock, or with an unsound key, nothing is written. The record also holds the
// phonetic-reading settings, so it is read first and written back whole; when it is absent or
// damaged, the other members get their defaults.
void DBField::SetValidValueListKey(const HBSerialKey<5>& key) {
    if (!mLock || !IsSoundKey(key)) return;
    EntryRecord entry;
    ReadEntry(*this, entry);
    entry.mValueList = key;
    SetMemberData(KEntry, &entry, sizeof entry);
}

void DBField::SetYomiganaInput(YomiganaInput mode, const HBSerialKey<5>& key) {
    if (!mLock || !IsSoundKey(key)) return;
    EntryRecord entry;
    ReadEntry(*this, entry);
    entry.mYomiganaField = key;
    entry.mYomigana = int8_t(mode);
    SetMemberData(KEntry, &entry, sizeof entry);
}

// When the answer is false, key is KUnknown. That covers a record that exists but names no value
// list, such as one first written by SetYomiganaInput.
bool DBField::GetValidValueListKey(HBSerialKey<5>& key) const {
    EntryRecord entry;
    const bool found = ReadEntry(*this, entry);
    key = entry.mValueList;
    return found && key != KUnknown;
}

// True means that the record exists, not that a reading is set: after SetValidValueListKey alone,
// mode is 0 and key is KUnknown.
bool DBField::GetYomiganaInput(YomiganaInput& mode, HBSerialKey<5>& key) const {
    EntryRecord entry;
    const bool found = ReadEntry(*this, entry);
    mode = YomiganaInput(entry.mYomigana);
    key = entry.mYomiganaField;
    return found;
}

// ---- formulas ----

const HBAbstractKey& DBField::FormulaKey(CalculationSelector selector) {
    // A calculation and an auto-enter calculation share one formula record; validation has its
    // own. Both GetCalculationCode overloads take KUnknown as having no formula.
    switch (selector) {
    case kCalculation0:
    case kAutoEnterCalculation: return KFormula;
    case kValidation: return KValidateFormula;
    }
    return KUnknown;
}

// Loads a formula on first use and keeps it in one of two caches, one for validation and one for
// the other selectors. A null result is not remembered, so the next call goes to storage again.
RefCountedObjPtr<DBCalcFormula> DBField::GetCalculationCode(CalculationSelector selector) const {
    DropStaleFormulas();  // records the generation before the formula is read
    RefCountedObjPtr<DBCalcFormula>& cache = selector == kValidation ? mValidationFormula : mCalcFormula;
    if (cache) return cache;
    const HBAbstractKey& key = FormulaKey(selector);
    if (key == KUnknown) return nullptr;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return nullptr;
    RefCountedObjPtr<DBCalcFormula> formula = DBCalcFormula::Get(GetFileUser(), pos, key);
    // Undoes a successful SetupNodePos: the position is detached before the field is released. The
    // path where the setup failed skips both.
    pos.Disassociate();
    Release();
    cache = formula;
    return formula;
}

// Bypasses the cache and loads the stored formula into the caller's tree on each call.
bool DBField::GetCalculationCode(CalculationSelector selector, DBCalcTree& tree) const {
    const HBAbstractKey& key = FormulaKey(selector);
    if (key == KUnknown) return false;
    HBPosition pos;
    if (!SetupNodePos(pos, GetDataPosKey())) return false;
    const bool loaded = tree.Load(pos, key);
    pos.Disassociate();
    Release();
    return loaded;
}

// Fields of unlike type differ, and so do two summaries when either record cannot be read, even if
// both cannot. Types other than calculation and summary have no formula to compare, so equal types
// are enough.
bool DBField::HasSameFormula(const DBField& a, const DBField& b) {
    const FieldType type = a.GetFieldType();
    if (type != b.GetFieldType()) return false;
    if (type == kCalculation) {
        const DBCalcTree treeA(a, DBCalcTree::kCalculation);
        const DBCalcTree treeB(b, DBCalcTree::kCalculation);
        return treeA == treeB;
    }
    if (type == kSummary) {
        SummaryDef defA;
        SummaryDef defB;
        if (!a.GetSummaryDef(defA) || !b.GetSummaryDef(defB)) return false;
        return defA.mKind == defB.mKind && defA.mOptions == defB.mOptions &&
               SameSpec(defA.mSummarized, defB.mSummarized) && SameSpec(defA.mAuxiliary, defB.mAuxiliary);
    }
    return true;
}

// ---- summaries ----

bool DBField::SummaryDef::NeedsAuxField() const {
    // Option 0x10 asks for an auxiliary field whatever the kind, option 0x01 only with kind 2 or
    // 7. Kind 3 with options 0x01 needs none; with 0x11 it does.
    if (mOptions & 0x10) return true;
    return (mOptions & 0x01) && (mKind == 2 || mKind == 7);
}

// Kind 3 is the only one that takes text or container data. A summary cannot summarize another
// summary.
DBError DBField::SummaryDef::ValidateSummarizedField(const DBField& field) const {
    const FieldType type = field.GetFieldType();
    const DBDataType data = field.GetDataType();
    if (type == kTypeNotSet || type == kSummary || data == kDBNone) return kBadSummaryField;
    if ((data == kDBText || data == kDBContainer) && mKind != 3) return kSummaryNeedsNumbers;
    return 0;
}

// For data that is not numeric the kind decides: kind 2 refuses it, kind 7 refuses containers but
// takes text, and other kinds accept both.
DBError DBField::SummaryDef::ValidateAuxField(const DBField& field) const {
    const FieldType type = field.GetFieldType();
    const DBDataType data = field.GetDataType();
    if (type == kTypeNotSet || type == kSummary || data == kDBNone) return kBadSummaryField;
    if (IsNumeric(data)) return 0;
    if (mKind == 2) return kSummaryNeedsNumbers;
    if (mKind == 7 && data == kDBContainer) return kBadSummaryField;
    return 0;
}

// The caller passes the summarized field's data type if it knows it. With kDBNone the type is
// looked up, but only when the table key is KUnknown, which stands for the field's own table.
DBDataType DBField::SummaryDef::GetResultType(DBFieldCatalog& catalog, DBDataType type) const {
    if (mKind == 3 || mKind == 6 || mKind == 7) return kDBNumber;
    if (type == kDBNone && mSummarized.GetTableKey() == KUnknown) {
        DBField summarized(catalog, mSummarized.GetFieldKey());
        // A summary over a summary has no type of its own to give: no recursion.
        if (summarized.GetFieldType() != kSummary) type = summarized.GetDataType();
    }
    // Kind 1 over a date gives a number, while over a time it stays a time; kind 2 over a date
    // stays a date.
    if (mKind == 1 && (type == kDBDate || type == kDBTimeStamp)) return kDBNumber;
    return type;
}

// ---- checks and processing ----

DBError DBField::Validate(InteractiveErrorHandler*) {
    // Validation can change the field: options are normalized here, and the unique and existing
    // rules below may switch an index on.
    NormalizeOptions();
    DBFieldCatalog& catalog = GetFieldCatalog();
    const bool external = catalog.IsShadowTable();
    DBError result = 0;

    if ((GetValidationOptions() & (kUnique | kExisting)) && !external) {
        const Options options = GetOptions();
        if (GetDataType() != kDBContainer && GetFieldType() != kSummary &&
            (options & (kNotIndexable | kGlobal | kUnstored)) == 0) {
            if ((options & kIndexKind0) == 0) SetOptions(options | kIndexKind0);
        } else {
            // Held back instead of returned, because a missing data type or field type is reported
            // first.
            result = kCannotIndex;
        }
    }
    if (GetDataType() == kDBNone) return kNoDataType;
    // A field of a shadow table may go without a field type unless it is supplemental.
    if (GetFieldType() == kTypeNotSet && (!external || (GetOptions() & kSupplemental))) return kNoFieldType;
    if (GetFieldType() != kSummary) return result;

    SummaryDef summary;
    // The summarized field has to be in the summary's own table, written as KUnknown. A spec that
    // names a table key is refused, even if the key is this table's.
    if (!GetSummaryDef(summary) || summary.mSummarized.GetTableKey() != KUnknown) return kMemberMissing;
    if (summary.mSummarized.GetFieldKey() == mKey) return kSummarizesItself;
    result = summary.ValidateSummarizedField(DBField(catalog, summary.mSummarized.GetFieldKey()));

    if (result == 0 && summary.NeedsAuxField()) {
        const HBSerialKey<5>& auxTable = summary.mAuxiliary.GetTableKey();
        // The catalog of the field's own table is not taken through a counted reference:
        // it may be a caller's object that counting would delete.
        RefCountedObjPtr<DBFieldCatalog> other;
        DBFieldCatalog* auxCatalog = &catalog;
        // KUnknown again means the own table, used through the plain pointer. For another table,
        // other holds the counted reference that auxCatalog depends on, so it has to live as long
        // as auxCatalog is used.
        if (auxTable != KUnknown) {
            other = catalog.GetFieldCatalog(auxTable);
            auxCatalog = other.Get();
        }
        if (auxCatalog) {
            // The own table may also be named by its key, so the test compares file user and table
            // instead of looking for KUnknown. The same field key in another table is a different
            // field and is allowed.
            const bool sameTable = &auxCatalog->GetFileUser() == &GetFileUser() &&
                                   auxCatalog->GetTableKey() == GetTableKey();
            if (sameTable && summary.mAuxiliary.GetFieldKey() == mKey) return kSummarizesItself;
            if (auxCatalog->Exists())
                result = summary.ValidateAuxField(DBField(*auxCatalog, summary.mAuxiliary.GetFieldKey()));
        }
    }
    return result;
}

// Validation and the update of dependents can each stop the commit before any deferred operation
// is recorded. After that, the committed, held and current definitions are compared, and the
// differences gather in flags, which PutDeferredOps receives once at the end.
DBError DBField::DoCommitProcessing(InteractiveErrorHandler* handler) {
    DBError error = Validate(handler);
    if (error != 0) return error;
    DBFieldCatalog& catalog = GetFieldCatalog();
    error = catalog.UpdateDependents(*this);
    if (error != 0) return error;
    if (GetAccessMode() == kAccessTemporary) return 0;

    // The committed field shows the definition before this edit; the held one is what the
    // edit has written so far, which the object's own may run ahead of.
    const DBField committed(GetFileUser(), GetTableKey(), mKey);
    const FieldDefinition& now = GetFieldDefinition();
    const FieldDefinition& before = committed.GetFieldDefinition();
    FieldDefinition held;
    {
        uint8_t bytes[FieldDefinition::kSize + 1];
        unsigned long length = 0;
        // An unreadable held definition falls back to the defaults, so the comparisons below never
        // see a partly filled one.
        if (!GetMemberData(KType, bytes, length, sizeof bytes) || !held.Read(bytes, length)) held = FieldDefinition();
    }
    const bool wasUnstored = (before.mOptions & kUnstored) != 0;
    const uint32_t newIndex = now.mOptions & kIndexFlags;
    const uint32_t oldIndex = before.mOptions & kIndexFlags;
    unsigned long flags = 0;

    if (committed.Exists()) {
        // The committed state decides: turning kUnstored on gives 0x41, turning it off gives 0x40.
        if ((before.mOptions ^ now.mOptions) & (kGlobal | kUnstored)) flags |= wasUnstored ? 0x40 : 0x41;
        if (before.mDataType != now.mDataType) {
            flags |= 0x40;
            if (newIndex) flags |= 0x10;
            if (before.mDataType == kDBContainer) flags |= 0x08;
            // A normal field going from text to date gets 0x0400 besides 0x40. Going from date to
            // timestamp sets neither 0x0400 nor 0x0800, since the old type is excluded.
            if (before.mDataType != kDBDate && before.mDataType != kDBTimeStamp && now.mFieldType == kNormal) {
                if (now.mDataType == kDBDate) flags |= 0x0400;
                if (now.mDataType == kDBTimeStamp) flags |= 0x0800;
            }
        }
        if (committed.GetName() != GetName()) flags |= 0x0200;
    }
    if (held.mDataType != now.mDataType || held.mFieldType != now.mFieldType) flags |= 0x80;

    // Any index flag still set after a change gives 0x10; losing the last one gives 0x20. With
    // unchanged flags, only a new language on an indexed field counts.
    if (oldIndex != newIndex) {
        flags |= newIndex ? 0x10 : 0x20;
    } else if (newIndex && EffectiveLanguage(committed) != EffectiveLanguage(*this)) {
        flags |= 0x10;
    }

    // XOR finds bits that differ, OR finds bits set on either side. With kValidateCalc on either
    // side, 0x80 is set even for equal definitions, because the formula is stored outside the
    // definition and a change to it would not show here.
    if (((now.mOptions ^ held.mOptions) & 0x0007061Fu) || ((now.mValidationOptions ^ held.mValidationOptions) & 0x43Bu) ||
        now.mAutoEnterKind != held.mAutoEnterKind || ((now.mOptions | held.mOptions) & 0x00000408u) ||
        ((now.mValidationOptions | held.mValidationOptions) & kValidateCalc))
        flags |= 0x80;

    // Turning another type into a calculation or summary counts as a changed formula too, since
    // HasSameFormula answers false for unlike types.
    if ((now.mFieldType == kCalculation || now.mFieldType == kSummary) &&
        (!HasSameFormula(committed, *this) || ((before.mOptions ^ now.mOptions) & kEvaluationFlag)))
        flags |= 0xC0;

    const uint16_t newRepetitions = GetMaxRepetitions();
    const uint16_t oldRepetitions = committed.GetMaxRepetitions();
    // Going from 10 repetitions to 3 on a stored field adds 0x40 and 0x1000, and 0x04 as well
    // unless 0x01 or 0x08 is already set. Going from 3 to 10 adds 0x40 alone.
    if (newRepetitions != oldRepetitions) {
        if (!wasUnstored) flags |= 0x40;
        if (newRepetitions < oldRepetitions) {
            flags |= 0x1000;
            if ((flags & 0x09) == 0 && !wasUnstored) flags |= 0x04;
        }
    }
    // Has to follow the repetition step, which may add 0x04. The committed definition, not the new
    // one, decides on 0x02 and 0x08.
    if (flags & 0x0D) {
        if (before.mOptions & kGlobal) flags |= 0x02;
        if (before.mDataType == kDBContainer) flags |= 0x08;
    }
    // Needs the results of all the steps above. Any of 0x01, 0x04, 0x08 and 0x40 raises the
    // modification count and gives an indexed field 0x10; a rename alone, 0x0200, does not.
    if (flags & 0x4D) {
        IncrementDataModCount();
        if (newIndex) flags |= 0x10;
    }
    // Clears 0x01, 0x04, 0x08, 0x10, 0x0400 and 0x0800 for a shadow table, so 0x51 becomes 0x40.
    // The modification count has already been raised by then.
    if (catalog.IsShadowTable()) flags &= ~0x0C1DUL;
    catalog.PutDeferredOps(*this, flags);
    return 0;
}

// A reference from a privilege set, then a dependent field, can each refuse the deletion. Deferred
// operations are recorded only after both searches have come back empty.
DBError DBField::DoDeleteProcessing(InteractiveErrorHandler*) {
    DBFieldCatalog& catalog = GetFieldCatalog();
    const DBFileUser& fileUser = GetFileUser();
    const DBPrivilegesCatalogAccess* privileges = fileUser.GetPrivilegesCatalog();
    const DBTableAliasCatalog* occurrences = catalog.GetTableAliasCatalog();
    // Whether a privilege set still names the field cannot be told without them.
    if (!privileges || !occurrences) return kNotAnswerable;

    std::vector<HBSerialKey<5>> aliases;
    // The search for privilege references takes the table's local occurrences, so they are
    // gathered first.
    occurrences->GetAllLocalTableAliases(GetTableKey(), aliases);
    HBSerialKey<5> fieldKey;
    fieldKey = mKey;
    HBSerialKey<5> privilegeSet;
    privilegeSet = KUnknown;
    unistring setName;
    DBError error = privileges->FindFieldReference(aliases, fieldKey, privilegeSet, setName);
    if (error != 0) return error;
    // A nonzero error above means that the search itself failed; a reference that was found shows
    // only in privilegeSet no longer being KUnknown.
    if (privilegeSet != KUnknown) {
        DBError used = kUsedByPrivilegeSet;
        used.Set(ErrorString(kUsedByPrivilegeSet, setName));
        return used;
    }

    DBFieldSpec dependent;
    if (DBDepend::HasDependency(*this, dependent)) {
        DBError used = kFieldDependedOn;
        // Names the field found by the dependency search, not the one being deleted. Since the
        // error then carries information, ProcessFieldError keeps it.
        used.Set(DBFieldError(kFieldDependedOn, fileUser, dependent));
        return used;
    }

    // Edits made but not committed before the deletion have no say in the flags. A stored field
    // that is neither global nor a container gives 0x01E1; a stored global container gives 0x01EB.
    const DBField committed(fileUser, GetTableKey(), mKey);
    const FieldDefinition& before = committed.GetFieldDefinition();
    unsigned long flags = 0x80 | 0x0100 | 0x40 | 0x20;
    if (before.mDataType == kDBContainer) flags |= 0x08;
    if ((before.mOptions & kUnstored) == 0) flags |= 0x01;
    if (before.mOptions & kGlobal) flags |= 0x02;
    catalog.PutDeferredOps(*this, flags);
    return 0;
}

}  // namespace Quarn
