/*
 * Holds an ordered list of sort entries plus flags, and turns them into a stream, a checksum,
 * comparisons and level numbers. An entry names a field, an optional summary field, an optional
 * value list, a direction and a language, and may cache an opened field that copying, reading or
 * changing the field drops. The position overloads of Write and Read wrap the stream overloads,
 * which handle flags, count and then the entries in turn. Validate checks the entries against a
 * table occurrence's catalog and may remove some, so the list can be shorter afterwards.
 */
#include "DBEngine/Sets/DBSortSpec.h"

#include <algorithm>
#include <istream>
#include <limits>
#include <ostream>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/ValueLists/DBValueList.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

constexpr int kNoAccess = 204;
constexpr int kCannotSort = 404;

// What a field reference of an entry allows: the field cannot be sorted on (404), the
// field is gone (102), the account may not see it (204), or usable (0).
enum class FieldCheck { kUsable, kMissing, kNoAccess, kCannotSort };

// The field a reference names, through the occurrence's field catalog; null when the
// catalog names no table.
std::unique_ptr<DBField> OpenField(const DBTableAliasCatalog& catalog, const DBFieldSpec& spec) {
    RefCountedObjPtr<DBFieldCatalog> fields = catalog.GetFieldCatalog(spec.mTableKey);
    if (!fields) return nullptr;
    return std::make_unique<DBField>(*fields, spec.mFieldKey);
}

// A field of type none, a container or a summary field cannot be sorted on. For these the access
// error then separates a field that is gone, whose entry Validate drops, from one that exists but
// is unsortable, which fails the whole spec.
FieldCheck CheckSortField(const DBTableAliasCatalog& catalog, const DBFieldSpec& spec) {
    const std::unique_ptr<DBField> field = OpenField(catalog, spec);
    // Without a table to look in, the field is neither there nor missing: not sortable.
    if (!field) return FieldCheck::kCannotSort;
    const DBDataType data = field->GetDataType();
    if (data == kDBNone || data == kDBContainer || field->GetFieldType() == DBField::kSummary)
        return field->GetAccessError(kCannotSort) == DBError::kFieldMissing ? FieldCheck::kMissing
                                                                             : FieldCheck::kCannotSort;
    return field->GetAccessLevel() == 1 ? FieldCheck::kNoAccess : FieldCheck::kUsable;
}

// Never answers kMissing: a summary field that is gone counts as kCannotSort, so Validate refuses
// the spec instead of dropping the entry as it does for a missing sort field.
FieldCheck CheckSummaryField(const DBTableAliasCatalog& catalog, const DBFieldSpec& spec) {
    const std::unique_ptr<DBField> field = OpenField(catalog, spec);
    if (!field || field->GetFieldType() != DBField::kSummary) return FieldCheck::kCannotSort;
    return field->GetAccessLevel() == 1 ? FieldCheck::kNoAccess : FieldCheck::kUsable;
}

// Compares the two keys and nothing else a DBFieldSpec may carry, so HasField can match where the
// full == used by FindEntryLevel would not.
bool SameTableAndField(const DBFieldSpec& a, const DBFieldSpec& b) {
    return a.mTableKey == b.mTableKey && a.mFieldKey == b.mFieldKey;
}

}  // namespace

// ---- Entry ----

DBSortSpec::Entry::Entry() {
    // KNull means no value list; Validate tests for it before it looks a list up.
    mValueListKey = KNull;
}

DBSortSpec::Entry::Entry(SortOrder order, const DBFieldSpec& field, const HBSerialKey<5>& valueList,
                         const DBFieldSpec& summaryField, Locale::Type language)
    : mFieldSpec(field),
      mSummaryFieldSpec(summaryField),
      mValueListKey(valueList),
      mSortOrder(order),
      mLocaleType(language) {}

// mField is left out on purpose: the copy starts with an empty cache.
DBSortSpec::Entry::Entry(const Entry& other)
    : mFieldSpec(other.mFieldSpec),
      mSummaryFieldSpec(other.mSummaryFieldSpec),
      mValueListKey(other.mValueListKey),
      mSortOrder(other.mSortOrder),
      mLocaleType(other.mLocaleType) {}

DBSortSpec::Entry& DBSortSpec::Entry::operator=(const Entry& other) {
    // Assigning an entry to itself would otherwise throw away a cache that still fits.
    if (this == &other) return *this;
    mFieldSpec = other.mFieldSpec;
    mSummaryFieldSpec = other.mSummaryFieldSpec;
    mValueListKey = other.mValueListKey;
    mSortOrder = other.mSortOrder;
    mLocaleType = other.mLocaleType;
    // The cached field belongs to the spec just overwritten.
    mField.reset();
    return *this;
}

// Moving keeps the cache: it still describes the moved field.
DBSortSpec::Entry::Entry(Entry&& other) noexcept = default;
DBSortSpec::Entry& DBSortSpec::Entry::operator=(Entry&& other) noexcept = default;
DBSortSpec::Entry::~Entry() = default;

void DBSortSpec::Entry::SetFieldSpec(const DBFieldSpec& field) {
    mFieldSpec = field;
    mField.reset();
}

// A summary spec whose table key is KUnknown stands for no summary field; its other parts are then
// not looked at by HasTable, HasField or Validate.
bool DBSortSpec::Entry::HasSummaryField() const { return mSummaryFieldSpec.mTableKey != KUnknown; }

// The order and widths here are the stored format, and Read must take them back in the same
// sequence. The value list key goes out with its length byte first, so a key of 3 id bytes takes 4
// bytes.
void DBSortSpec::Entry::Write(SwapOStream& stream) const {
    mFieldSpec.Write(stream);
    mSummaryFieldSpec.Write(stream);
    stream.PutBytes(mValueListKey.Bytes(), mValueListKey.Length() + 1u);
    stream.PutSwapped(static_cast<int8_t>(mSortOrder));
    stream.PutSwapped(static_cast<int32_t>(mLocaleType));
}

// Stops at the first failure and returns false with the members read so far already replaced, so a
// failed entry is not to be used; DBSortSpec::Read discards it. The cache goes first, since even a
// partial read may change the field.
bool DBSortSpec::Entry::Read(SwapIStream& stream) {
    mField.reset();
    std::istream& in = stream.GetIStream();
    if (!mFieldSpec.Read(stream) || !mSummaryFieldSpec.Read(stream)) return false;
    // One length byte and at most 5 id bytes; a longer id keeps 5 and fails the stream.
    unsigned char valueList[6] = {};
    stream.Get(valueList, sizeof valueList);
    mValueListKey = valueList;
    if (in.fail()) return false;
    int8_t order = mSortOrder;
    stream.GetSwapped(order);
    if (in.fail()) return false;
    mSortOrder = SortOrder(order);
    int32_t language = mLocaleType;
    stream.GetSwapped(language);
    if (in.fail()) return false;
    mLocaleType = Locale::Type(language);
    return true;
}

// Feeds the same five members that == compares, leaving the cache out. The sequence is part of the
// result: swapping two updates changes the checksum of an unchanged entry.
void DBSortSpec::Entry::UpdateCRC(CRCContext& context) const {
    mFieldSpec.UpdateCRC(context);
    mSummaryFieldSpec.UpdateCRC(context);
    mValueListKey.UpdateCRC(context);
    const unsigned char order = static_cast<unsigned char>(mSortOrder);
    context.Update(&order, 1);
    context.Update(mLocaleType);
}

bool DBSortSpec::Entry::operator==(const Entry& other) const {
    return mFieldSpec == other.mFieldSpec && mSummaryFieldSpec == other.mSummaryFieldSpec &&
           mValueListKey == other.mValueListKey && mSortOrder == other.mSortOrder &&
           mLocaleType == other.mLocaleType;
}

// Compares member by member, the first difference deciding, over the same members as ==. Two
// entries of which neither is less are therefore equal. With equal field specs, a value list
// Compare of -1 gives true without a look at direction or language.
bool DBSortSpec::Entry::operator<(const Entry& other) const {
    if (mFieldSpec != other.mFieldSpec) return mFieldSpec < other.mFieldSpec;
    if (mSummaryFieldSpec != other.mSummaryFieldSpec) return mSummaryFieldSpec < other.mSummaryFieldSpec;
    if (const int c = mValueListKey.Compare(other.mValueListKey)) return c < 0;
    if (mSortOrder != other.mSortOrder) return int8_t(mSortOrder) < int8_t(other.mSortOrder);
    return int32_t(mLocaleType) < int32_t(other.mLocaleType);
}

// ---- DBSortSpec ----

DBSortSpec::DBSortSpec() = default;
// The entries are copied through Entry's own copying, so the copied list carries no cached fields.
DBSortSpec::DBSortSpec(const DBSortSpec& other) = default;
DBSortSpec& DBSortSpec::operator=(const DBSortSpec& other) = default;
DBSortSpec::DBSortSpec(DBSortSpec&& other) noexcept = default;
DBSortSpec& DBSortSpec::operator=(DBSortSpec&& other) noexcept = default;
DBSortSpec::~DBSortSpec() = default;

void DBSortSpec::Write(SwapOStream& stream) const {
    // 65535 entries still fit; 65536 would be written as a count of 0.
    if (mVector.size() > std::numeric_limits<uint16_t>::max()) {
        // The count could not say how many follow: a cut list would read back as another order.
        stream.GetOStream().setstate(std::ios::failbit);
        return;
    }
    stream.PutSwapped(mFlags);
    stream.PutSwapped(static_cast<uint16_t>(mVector.size()));
    for (const Entry& entry : mVector) entry.Write(stream);
}

// The old entries are gone even when reading fails, and those read before the failure stay: with a
// count of 3 and a stream that ends inside the second entry, the list holds one entry and the
// result is false. The flags change only once both flags and count were read.
bool DBSortSpec::Read(SwapIStream& stream) {
    mVector.clear();
    std::istream& in = stream.GetIStream();
    uint16_t flags = 0;
    uint16_t count = 0;
    stream.GetSwapped(flags);
    stream.GetSwapped(count);
    if (in.fail()) return false;
    mFlags = flags;
    for (uint16_t i = 0; i < count; ++i) {
        Entry entry;
        if (!entry.Read(stream)) return false;
        mVector.push_back(std::move(entry));
    }
    return !in.fail();
}

bool DBSortSpec::Write(const HBPosition& position, const HBAbstractKey& key) const {
    // Refused before the stream opens: an opened stream would leave an empty value behind.
    if (mVector.size() > std::numeric_limits<uint16_t>::max()) return false;
    HBCharOStream out(position, key);
    Write(static_cast<SwapOStream&>(out));
    // A failed stream is reported before Flush; otherwise Flush's own result is the answer, so
    // true needs both steps to succeed.
    if (out.fail()) return false;
    return out.Flush();
}

bool DBSortSpec::Read(const HBPosition& position, const HBAbstractKey& key) {
    HBCharIStream in(position, key);
    // An absent value returns before the list is cleared, so the spec keeps what it held; a value
    // that is present but cut short does not leave it untouched.
    if (in.Kind() == HBCharIStreamBuffer::kAbsent) return false;
    return Read(static_cast<SwapIStream&>(in));
}

// mFlags stays out, so two specs that differ only in flags give the same checksum although ==
// tells them apart. An empty list leaves the context as it was.
void DBSortSpec::UpdateCRC(CRCContext& context) const {
    for (const Entry& entry : mVector) entry.UpdateCRC(context);
}

// Levels count from the end of the list: of three entries the first has level 3 and the last level
// 1, which leaves 0 free for not found. If a field occurs twice, the earlier entry and so the
// higher level wins.
uint16_t DBSortSpec::FindEntryLevel(const DBFieldSpec& field) const {
    const size_t count = mVector.size();
    for (size_t i = 0; i < count; ++i)
        if (mVector[i].mFieldSpec == field) return static_cast<uint16_t>(count - i);
    return 0;
}

// Matches by table proxy instead of table key, so different keys count as the same table when both
// users resolve them to one proxy. Levels are numbered as in FindEntryLevel.
uint16_t DBSortSpec::FindEntryLevelByBaseTable(const DBFileUser& entriesUser, const DBFileUser& fieldUser,
                                               const DBFieldSpec& field) const {
    // Without a proxy there is no table to compare: two missing proxies are no match.
    const DBTableProxy* proxy = fieldUser.GetTableProxy(field.mTableKey);
    if (!proxy) return 0;
    const size_t count = mVector.size();
    for (size_t i = 0; i < count; ++i) {
        const DBFieldSpec& spec = mVector[i].mFieldSpec;
        if (spec.mFieldKey == field.mFieldKey && entriesUser.GetTableProxy(spec.mTableKey) == proxy)
            return static_cast<uint16_t>(count - i);
    }
    return 0;
}

bool DBSortSpec::HasTable(const HBSerialKey<5>& table) const {
    return std::any_of(mVector.begin(), mVector.end(), [&](const Entry& entry) {
        // The HasSummaryField test keeps an entry without a summary field from matching when the
        // table asked for is KUnknown.
        return entry.mFieldSpec.mTableKey == table ||
               (entry.HasSummaryField() && entry.mSummaryFieldSpec.mTableKey == table);
    });
}

bool DBSortSpec::HasField(const DBFieldSpec& field) const {
    return std::any_of(mVector.begin(), mVector.end(), [&](const Entry& entry) {
        return SameTableAndField(entry.mFieldSpec, field) ||
               (entry.HasSummaryField() && SameTableAndField(entry.mSummaryFieldSpec, field));
    });
}

// With removeDescending, repeated calls take an ascending entry to descending and then out of the
// list; without it they swap between the two directions. Only the first entry for the field is
// touched. True means an entry was found, including when it was removed; the call after a removal
// returns false.
bool DBSortSpec::ToggleEntryOrder(const DBFieldSpec& field, bool removeDescending) {
    const auto found = std::find_if(mVector.begin(), mVector.end(),
                                    [&](const Entry& entry) { return entry.mFieldSpec == field; });
    if (found == mVector.end()) return false;
    if (!found->IsDescending())
        found->mSortOrder = kDescending;
    else if (removeDescending)
        mVector.erase(found);
    else
        found->mSortOrder = kAscending;
    return true;
}

// Drops entries whose field is gone and returns 0, 204 or 404. One usable entry outweighs entries
// without access: usable plus no access gives 0, and the inaccessible entry stays in the list. Any
// 404 found is final. If every entry was missing, the list ends up empty and the result is 0.
DBError DBSortSpec::Validate(const DBTableAliasCatalog& catalog) {
    DBError result = 0;
    size_t usable = 0;
    // A 404 ends the loop, so entries behind it are neither checked nor dropped; a 204 lets it go
    // on, because a later entry may be usable or give 404.
    for (size_t i = 0; i < mVector.size() && (result == 0 || result == kNoAccess);) {
        const Entry& entry = mVector[i];
        switch (CheckSortField(catalog, entry.mFieldSpec)) {
            case FieldCheck::kMissing:
                // The erase leaves the reference entry invalid, so nothing may use it before the
                // loop fetches the next one.
                mVector.erase(mVector.begin() + std::ptrdiff_t(i));
                continue;  // the next entry is now at i
            case FieldCheck::kCannotSort:
                result = kCannotSort;
                break;
            case FieldCheck::kNoAccess:
                result = kNoAccess;
                break;
            case FieldCheck::kUsable:
                // A named value list that no longer exists makes the whole spec unsortable, even
                // though the field itself is usable.
                if (entry.mValueListKey != KNull &&
                    !DBValueList(catalog.GetFileUser(), entry.mValueListKey).Exists()) {
                    result = kCannotSort;
                } else if (!entry.HasSummaryField()) {
                    ++usable;
                } else {
                    switch (CheckSummaryField(catalog, entry.mSummaryFieldSpec)) {
                        case FieldCheck::kUsable:
                            ++usable;
                            break;
                        case FieldCheck::kNoAccess:
                            result = kNoAccess;
                            break;
                        default:
                            result = kCannotSort;
                            break;
                    }
                }
                break;
        }
        ++i;
    }
    // Lifts only the 204; a 404 stands however many usable entries came before it.
    if (usable > 0 && result == kNoAccess) result = 0;
    return result;
}

bool DBSortSpec::operator==(const DBSortSpec& other) const {
    return mFlags == other.mFlags && mVector == other.mVector;
}

// Flags decide only between equal lists, which keeps this in step with ==. Otherwise the first
// differing entry decides, and a list that is the beginning of a longer one sorts before it.
bool DBSortSpec::operator<(const DBSortSpec& other) const {
    if (mVector == other.mVector) return mFlags < other.mFlags;
    return std::lexicographical_compare(mVector.begin(), mVector.end(), other.mVector.begin(), other.mVector.end());
}

}  // namespace Quarn
