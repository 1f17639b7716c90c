#include "DBEngine/Fields/DBFieldSpec.h"

#include <algorithm>
#include <istream>
#include <string>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/International.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

constexpr unsigned kKeyBytes = DBFieldSpec::kKeyBytes;

// The bytes a repetition adds to a sub-key, as a raw key: count byte, then the bytes.
void RepetitionBytes(short repetition, unsigned char (&raw)[3]) {
    if (repetition == 1) {
        raw[0] = 0;
    } else if (repetition <= 0) {
        raw[0] = 1;
        raw[1] = 0;
    } else if (repetition <= 127) {
        raw[0] = 1;
        raw[1] = static_cast<unsigned char>(repetition);
    } else {
        const unsigned r = unsigned(repetition) - 128;
        raw[0] = 2;
        raw[1] = static_cast<unsigned char>(0x80 + (r >> 8));
        raw[2] = static_cast<unsigned char>(r & 0xFF);
    }
}

// The repetition that count bytes after a field key stand for (count 0: the first).
short DecodeRepetition(const unsigned char* bytes, unsigned count) {
    if (count == 0) return 1;
    if (count == 1) return static_cast<short>(bytes[0]);
    return static_cast<short>((int(bytes[0]) - 0x80) * 256 + bytes[1] + 128);
}

// Field key and repetition from the sub-key whose length byte is sub[0], of which only
// available bytes (the length byte included) are there. The field key is the serial
// number that opens the sub-key's data; the one or two bytes after it give the
// repetition. A serial number too long for a field spec gives KUnknown.
void DecodeFieldPart(const unsigned char* sub, unsigned available, HBSerialKey<kKeyBytes>& field, short& repetition) {
    field = KUnknown;
    repetition = 1;
    if (available == 0) return;
    const unsigned count = std::min<unsigned>(sub[0], available - 1);
    if (count == 0) return;
    HBKey<HBAbstractKey::kMaxLength> data;
    data.Set(sub + 1, int(count));
    HBKey<HBAbstractKey::kMaxLength> serial;
    HBAbstractKey::TruncateSerialKey(data, serial);
    if (serial.Length() > kKeyBytes) return;
    field = serial;
    if (serial.Length() < data.Length()) {
        const unsigned used = serial.Bytes()[1];
        repetition = DecodeRepetition(sub + 1 + used, count - used);
    }
}

constexpr unsigned short kColon = u':';

bool StartsWithDollarBrace(const unistring& text, size_t from) {
    return text.size() >= from + 2 && text[from] == u'$' && text[from + 1] == u'{';
}

// The repetition a bracketed text gives: a plain number that is not negative, its whole
// part; 1 for anything else, below 1, or beyond the largest repetition (a larger number
// cut to 16 bits would name an unrelated repetition).
short ParseRepetition(const unistring& text, const Locale& locale) {
    FixPt number(FixPt::kMinPrecision);
    if (number.Set(text, locale) != FixPt::kParseValid || number.IsNegative()) return 1;
    if (number > FixPt(32767, FixPt::kMinPrecision)) return 1;
    const long long value = number.AsLongLong();
    return value < 1 ? short(1) : static_cast<short>(value);
}

// Quotes a name the formula scanner would not take as a field name.
void QuoteIfNeeded(const DBTableAliasCatalog& occurrences, unistring& name, unsigned long flags) {
    if ((flags & DBFieldSpec::kQuoteNames) && !DBCalcScan::ValidFieldName(occurrences, name))
        DBCalcScan::QuoteName(name);
}

// Resolves a name against the occurrences (none: every lookup fails). What it resolves
// is stored in the field spec whatever the answer.
DBError ResolveName(DBFieldSpec& spec, const DBTableAliasCatalog* occurrences, const Locale& locale,
                    const unistring& name, const HBSerialKey<5>& defaultOccurrence) {
    spec.SetTableKey(defaultOccurrence);
    spec.mFieldKey = KUnknown;
    spec.SetRepetition(1);
    if (name.empty()) return 102;

    // "occurrence::field", either part possibly written "${...}".
    size_t fieldStart = 0;
    bool hasOccurrence = false;
    unistring occurrenceName;
    if (StartsWithDollarBrace(name, 0)) {
        const size_t close = name.find(u'}', 2);
        if (close != unistring::npos && close + 2 < name.size() && name[close + 1] == kColon &&
            name[close + 2] == kColon) {
            occurrenceName = name.substr(2, close - 2);
            fieldStart = close + 3;
            hasOccurrence = true;
        }
    } else {
        const size_t colon = name.find(kColon);
        if (colon != unistring::npos && colon + 1 < name.size() && name[colon + 1] == kColon) {
            occurrenceName = name.substr(0, colon);
            fieldStart = colon + 2;
            hasOccurrence = true;
        }
    }

    DBError result = 0;
    if (hasOccurrence) {
        HBKey<HBAbstractKey::kMaxLength> key;
        key = KUnknown;
        if (!occurrences ||
            !static_cast<const M_DBNameList&>(*occurrences).GetKeyByName(occurrenceName, key, true)) {
            key = KUnknown;
            result = 106;
        }
        spec.SetTableKey(key);
        if (result != 0) return result;
    }

    // The field name, and where a repetition may begin.
    const unistring fieldPart = name.substr(fieldStart);
    unistring fieldName;
    size_t repetitionStart;
    if (StartsWithDollarBrace(fieldPart, 0)) {
        const size_t close = fieldPart.find(u'}', 2);
        fieldName = fieldPart.substr(2, close == unistring::npos ? unistring::npos : close - 2);
        repetitionStart = close == unistring::npos ? fieldPart.size() : close + 1;
    } else {
        repetitionStart = fieldPart.find(u'[');
        if (repetitionStart == unistring::npos) repetitionStart = fieldPart.find(u'(');
        if (repetitionStart == unistring::npos) repetitionStart = fieldPart.size();
        fieldName = fieldPart.substr(0, repetitionStart);
    }

    RefCountedObjPtr<DBFieldCatalog> fields;
    if (occurrences) fields = occurrences->GetFieldCatalog(spec.mTableKey);
    HBKey<HBAbstractKey::kMaxLength> fieldKey;
    fieldKey = KUnknown;
    if (!fields || !static_cast<const M_DBNameList&>(*fields).GetKeyByName(fieldName, fieldKey, true)) return 102;
    spec.SetFieldKey(fieldKey);

    // "[n]" or "(n)" at the end; the brackets need not match in kind.
    const size_t end = fieldPart.size();
    if (repetitionStart + 1 < end && (fieldPart[repetitionStart] == u'[' || fieldPart[repetitionStart] == u'(') &&
        (fieldPart[end - 1] == u']' || fieldPart[end - 1] == u')'))
        spec.SetRepetition(
            ParseRepetition(fieldPart.substr(repetitionStart + 1, end - repetitionStart - 2), locale));
    return result;
}

}  // namespace

DBFieldSpec::DBFieldSpec(const HBSerialKey<5>& table, const HBSerialKey<5>& field, short repetition)
    : mTableKey(table), mFieldKey(field) {
    SetRepetition(repetition);
}

DBFieldSpec::DBFieldSpec(const HBKey<15>& key) : DBFieldSpec() { Set(key); }

void DBFieldSpec::Set(const HBSerialKey<5>& table, const HBSerialKey<5>& field, short repetition) {
    mTableKey = table;
    mFieldKey = field;
    SetRepetition(repetition);
}

DBFieldSpec::DBFieldSpec(const DBFileUser& fileUser, const unistring& name, const HBSerialKey<5>& defaultOccurrence)
    : DBFieldSpec() {
    Set(fileUser, name, defaultOccurrence);
}

DBError DBFieldSpec::Set(const DBFileUser& fileUser, const unistring& name, const HBSerialKey<5>& defaultOccurrence) {
    return ResolveName(*this, fileUser.GetTableAliasCatalog(), fileUser.GetLocale(), name, defaultOccurrence);
}

DBError DBFieldSpec::Set(const DBTableAliasCatalog& occurrences, const unistring& name,
                         const HBSerialKey<5>& defaultOccurrence) {
    return ResolveName(*this, &occurrences, occurrences.GetFileUser().GetLocale(), name, defaultOccurrence);
}

void DBFieldSpec::Set(const HBAbstractKey& key) {
    const unsigned char* k = key.Bytes();
    const unsigned length = k[0];
    short repetition = 1;
    if (!IsPackedKey(key)) {
        mTableKey = KUnknown;
        DecodeFieldPart(k + 1, length, mFieldKey, repetition);
        SetRepetition(repetition);
        return;
    }
    // 0, the table's sub-key from byte 3, then the field's sub-key with the repetition.
    HBKey<HBAbstractKey::kMaxLength> table;
    key.ExtractKey(table, 3);
    SetTableKey(table.IsEmpty() ? static_cast<const HBAbstractKey&>(KUnknown) : table);
    const unsigned next = length >= 3 ? 4u + k[3] : length + 1u;
    if (next > length) {
        mFieldKey = KUnknown;
    } else {
        DecodeFieldPart(k + next, length + 1 - next, mFieldKey, repetition);
    }
    SetRepetition(repetition);
}

unistring DBFieldSpec::GetName(DBTableAliasCatalog& occurrences, const DBField& field, unsigned long flags) const {
    unistring name;
    if (!(flags & kNoOccurrence) && DBTableAlias::IsTableAlias(mTableKey)) {
        unistring occurrenceName = DBTableAlias(occurrences, mTableKey).GetName();
        if (!occurrenceName.empty()) {
            QuoteIfNeeded(occurrences, occurrenceName, flags);
            name += occurrenceName;
            name += L"::";
        }
    }
    unistring fieldName = field.GetName();
    if (fieldName.empty() || ((flags & kAccessErrorText) && field.GetAccessLevel() == 1)) {
        if (!(flags & kAccessErrorText)) return unistring();
        name += field.GetAccessError(DBError(-1)).GetErrorString();
        return name;
    }
    QuoteIfNeeded(occurrences, fieldName, flags);
    name += fieldName;
    if (GetRepetition() > 1) {
        name += u'[';
        for (char digit : std::to_string(GetRepetition())) name += static_cast<unsigned short>(digit);
        name += u']';
    }
    return name;
}

unistring DBFieldSpec::GetName(DBTableAliasCatalog& occurrences, unsigned long flags) const {
    RefCountedObjPtr<DBFieldCatalog> fields = occurrences.GetFieldCatalog(mTableKey);
    if (!fields) {
        // No table to find the field in: what a field of a deleted table reports.
        return (flags & kAccessErrorText) ? DBError(106).GetErrorString() : unistring();
    }
    const DBField field(*fields, mFieldKey);
    return GetName(occurrences, field, flags);
}

unistring DBFieldSpec::GetName(const DBFileUser& fileUser, unsigned long flags) const {
    DBTableAliasCatalog* occurrences = fileUser.GetTableAliasCatalog();
    return occurrences ? GetName(*occurrences, flags) : unistring();
}

void DBFieldSpec::GetFieldRepetitionKey(HBAbstractKey& key) const {
    key = mFieldKey;
    AppendRepetition(key, GetRepetition());
}

void DBFieldSpec::GetFieldSpecKey(HBKey<15>& key) const {
    if (mTableKey == KUnknown) {
        key = mFieldKey;
        AppendRepetition(key, GetRepetition());
        return;
    }
    // At most 2 + 5 + 5 + 2 bytes after the count byte: always fits.
    key.Concat(KBegin, mTableKey, mFieldKey);
    unsigned char raw[3];
    RepetitionBytes(GetRepetition(), raw);
    key.ConjoinData(raw);
    key.CombineSubKeys();
}

void DBFieldSpec::AppendRepetition(HBAbstractKey& key, short repetition) {
    unsigned char raw[3];
    RepetitionBytes(repetition, raw);
    if (raw[0] != 0) key.ConjoinData(raw);
}

bool DBFieldSpec::IsPackedKey(const HBAbstractKey& key) {
    return key.Length() >= 2 && key.Bytes()[2] == 0;
}

void DBFieldSpec::Write(SwapOStream& stream) const {
    stream.PutBytes(mTableKey.Bytes(), mTableKey.Length() + 1u);
    stream.PutBytes(mFieldKey.Bytes(), mFieldKey.Length() + 1u);
    stream.PutBytes(mRepetition, sizeof mRepetition);
}

bool DBFieldSpec::Read(SwapIStream& stream) {
    std::istream& in = stream.GetIStream();
    if (in.fail()) return false;
    unsigned char table[kKeyBytes + 1] = {};
    unsigned char field[kKeyBytes + 1] = {};
    unsigned char repetition[2] = {};
    stream.Get(table, sizeof table);
    stream.Get(field, sizeof field);
    stream.GetBytes(repetition, sizeof repetition);
    if (in.fail()) return false;
    mTableKey = table;
    mFieldKey = field;
    std::copy(std::begin(repetition), std::end(repetition), mRepetition);
    return true;
}

void DBFieldSpec::UpdateCRC(CRCContext& context) const {
    mTableKey.UpdateCRC(context);
    mFieldKey.UpdateCRC(context);
    context.Update(mRepetition, sizeof mRepetition);
}

bool DBFieldSpec::operator<(const DBFieldSpec& other) const {
    if (const int c = mTableKey.Compare(other.mTableKey)) return c < 0;
    if (const int c = mFieldKey.Compare(other.mFieldKey)) return c < 0;
    return GetRepetition() < other.GetRepetition();
}

CompareFieldSpecs::CompareFieldSpecs(const DBFileUser& fileUser, const HBSerialKey<5>& primary, const Locale& locale)
    : mFileUser(&fileUser), mPrimary(primary), mLocale(locale) {}

bool CompareFieldSpecs::operator()(const DBFieldSpec& a, const DBFieldSpec& b) const {
    if (a == b) return false;
    const bool aPrimary = a.mTableKey == mPrimary;
    const bool bPrimary = b.mTableKey == mPrimary;
    if (aPrimary != bPrimary) return aPrimary;
    const unsigned long flags = aPrimary ? static_cast<unsigned long>(DBFieldSpec::kNoOccurrence) : 0ul;
    const unistring aName = a.GetName(*mFileUser, flags);
    const unistring bName = b.GetName(*mFileUser, flags);
    if (const International* international = mLocale.GetInternational())
        return international->Compare(aName, bName) < 0;
    return aName < bName;
}

void SortFieldSpecList(std::vector<DBFieldSpec>& specs, const DBFileUser& fileUser, const HBSerialKey<5>& primary,
                       const Locale& locale) {
    std::sort(specs.begin(), specs.end(), CompareFieldSpecs(fileUser, primary, locale));
}

void CleanSortedFieldSpecList(std::vector<DBFieldSpec>& specs) {
    specs.erase(std::unique(specs.begin(), specs.end()), specs.end());
}

bool DBUniqueFieldSpecList::Add(const DBFieldSpec& spec) {
    if (std::find(begin(), end(), spec) != end()) return false;
    push_back(spec);
    return true;
}

}  // namespace Quarn
