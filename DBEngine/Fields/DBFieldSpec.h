#pragma once
// A field spec names one repetition of one field as seen through one table occurrence: the
// occurrence key (or a base-table key, or KUnknown for the current table), the field key
// and the repetition. The whole engine refers to fields by it; it is written inside stored
// formulas, sort specifications, finds, value lists and layout objects, and turned into
// keys of the file's key tree.
//
// A plain 14-byte value: the repetition is held most significant byte first, so the 14
// bytes can be copied as they stand into stored records (the summary and lookup records
// of a field do so).

#include <cstdint>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/Locale.h"

namespace Quarn {

class CRCContext;
class DBField;
class DBFileUser;
class DBTableAliasCatalog;
class SwapIStream;
class SwapOStream;
class unistring;

class DBFieldSpec {
public:
    // Flags of GetName.
    enum NameFlags : unsigned long {
        kNoOccurrence = 0x1,    // never put the occurrence name in front
        kQuoteNames = 0x2,      // quote names the formula scanner does not accept as field names
        kAccessErrorText = 0x4  // no name or no access: the access error's text in place of the name
    };

    // Table KUnknown, field KUnknown, repetition 1.
    DBFieldSpec() {
        mTableKey = KUnknown;
        mFieldKey = KUnknown;
        SetRepetition(1);
    }
    DBFieldSpec(const HBSerialKey<5>& table, const HBSerialKey<5>& field, short repetition);
    // Decodes a packed field-spec key or a record-data key.
    explicit DBFieldSpec(const HBKey<15>& key);
    // Resolves a name (the error is dropped; see Set).
    DBFieldSpec(const DBFileUser& fileUser, const unistring& name, const HBSerialKey<5>& defaultOccurrence);

    void Set(const HBSerialKey<5>& table, const HBSerialKey<5>& field, short repetition);
    // From a packed field-spec key or a record-data key.
    void Set(const HBAbstractKey& key);
    // Resolves "[occurrence::]field[[repetition]]" (either part may be written "${...}")
    // against the table occurrences; 0, 102 (empty name, unknown field) or 106 (unknown
    // occurrence). What was resolved is stored also on failure.
    DBError Set(const DBFileUser& fileUser, const unistring& name, const HBSerialKey<5>& defaultOccurrence);
    DBError Set(const DBTableAliasCatalog& occurrences, const unistring& name, const HBSerialKey<5>& defaultOccurrence);

    const HBSerialKey<5>& GetTableKey() const { return mTableKey; }
    const HBSerialKey<5>& GetFieldKey() const { return mFieldKey; }
    short GetRepetition() const { return static_cast<short>(mRepetition[0] << 8 | mRepetition[1]); }
    // A key longer than a field spec holds (5 bytes) sets KUnknown.
    void SetTableKey(const HBAbstractKey& key) {
        if (key.Length() > kKeyBytes)
            mTableKey = KUnknown;
        else
            mTableKey = key;
    }
    void SetFieldKey(const HBAbstractKey& key) {
        if (key.Length() > kKeyBytes)
            mFieldKey = KUnknown;
        else
            mFieldKey = key;
    }
    void SetRepetition(short repetition) {
        const auto bits = static_cast<uint16_t>(repetition);
        mRepetition[0] = static_cast<uint8_t>(bits >> 8);
        mRepetition[1] = static_cast<uint8_t>(bits & 0xFF);
    }

    // The display name (flags: NameFlags).
    unistring GetName(DBTableAliasCatalog& occurrences, const DBField& field, unsigned long flags) const;
    unistring GetName(DBTableAliasCatalog& occurrences, unsigned long flags) const;
    unistring GetName(const DBFileUser& fileUser, unsigned long flags) const;

    // The record-data key of the repetition: the field key with the repetition bytes
    // appended to its sub-key.
    void GetFieldRepetitionKey(HBAbstractKey& key) const;
    // The packed key (at most 15 bytes): the record-data key when the table is KUnknown,
    // else one sub-key holding 0, the table key and the field key with its repetition.
    void GetFieldSpecKey(HBKey<15>& key) const;
    // Appends the repetition bytes to the key's last sub-key (none for 1).
    static void AppendRepetition(HBAbstractKey& key, short repetition);
    // Three or more bytes and a first data byte of 0.
    static bool IsPackedKey(const HBAbstractKey& key);

    // Stream form: table key and field key (each a length byte and its bytes), then the
    // repetition, most significant byte first. Read is true when the stream has no error;
    // a stream that ends early or holds a key of 6 or more bytes fails, and the field spec is
    // then left as it was.
    void Write(SwapOStream& stream) const;
    bool Read(SwapIStream& stream);
    void UpdateCRC(CRCContext& context) const;

    bool operator==(const DBFieldSpec& other) const {
        return mTableKey == other.mTableKey && mFieldKey == other.mFieldKey &&
               mRepetition[0] == other.mRepetition[0] && mRepetition[1] == other.mRepetition[1];
    }
    bool operator!=(const DBFieldSpec& other) const { return !(*this == other); }
    // Table keys, then field keys (key order), then repetitions.
    bool operator<(const DBFieldSpec& other) const;

    static constexpr unsigned kKeyBytes = 5;  // what HBSerialKey<5> holds after its count byte

    HBSerialKey<5> mTableKey;
    HBSerialKey<5> mFieldKey;
    uint8_t mRepetition[2];  // most significant byte first
};
static_assert(sizeof(DBFieldSpec) == 14, "a field spec is stored as its 14 bytes");

// Orders field specs for display: those of the primary occurrence first, then by display
// name in the locale's collation.
class CompareFieldSpecs {
public:
    CompareFieldSpecs(const DBFileUser& fileUser, const HBSerialKey<5>& primary, const Locale& locale);
    bool operator()(const DBFieldSpec& a, const DBFieldSpec& b) const;

private:
    const DBFileUser* mFileUser;
    HBSerialKey<5> mPrimary;
    Locale mLocale;
};

// Not stable.
void SortFieldSpecList(std::vector<DBFieldSpec>& specs, const DBFileUser& fileUser, const HBSerialKey<5>& primary,
                       const Locale& locale);
// Removes every entry equal to its neighbour; the order of the rest is kept.
void CleanSortedFieldSpecList(std::vector<DBFieldSpec>& specs);

// A list that takes a field spec only once.
class DBUniqueFieldSpecList : public std::vector<DBFieldSpec> {
public:
    // True when the field spec was added.
    bool Add(const DBFieldSpec& spec);
};

}  // namespace Quarn
