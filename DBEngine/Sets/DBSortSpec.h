#pragma once
// A sort specification: the entries that order a set of records, outermost first, and an
// option word. A value: copied, compared, used as a map key, digested, and kept in one
// byte-exact stored form wherever a sort order is stored (row sets, relationships, value
// lists, layout objects, script steps, chart series).
//
// Stored form, multi-byte integers most significant byte first: the option word (2 bytes),
// the entry count (2 bytes), then each entry: its field spec, its summary field spec (each
// as DBFieldSpec::Write), the value-list id (a length byte, 0 for KNull, and at most 5
// bytes), the order (1 byte) and the collation language (4 bytes). No version byte and no
// terminator: the count alone bounds the entries.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"

namespace Quarn {

class CRCContext;
class DBField;
class DBFileUser;
class DBTableAliasCatalog;
class HBPosition;
class SwapIStream;
class SwapOStream;

class DBSortSpec {
public:
    // Only bit 0 is ever tested: set means descending.
    enum SortOrder : int8_t { kAscending = 0, kDescending = 1 };

    // Bits of the option word; the others are kept as they stand.
    enum : uint16_t {
        kNotMaintained = 0x0001  // changed or added records leave the order partly sorted
    };

    class Entry {
    public:
        // Ascending by the unknown field, no summary field, no value list, the field's own
        // index language.
        Entry();
        // The value list comes before the summary field here, unlike the member order.
        Entry(SortOrder order, const DBFieldSpec& field, const HBSerialKey<5>& valueList,
              const DBFieldSpec& summaryField, Locale::Type language);
        // The copy starts without the cached field, and an assigned entry loses its own.
        Entry(const Entry& other);
        Entry& operator=(const Entry& other);
        Entry(Entry&& other) noexcept;
        Entry& operator=(Entry&& other) noexcept;
        ~Entry();

        // Replaces the field and drops the cached definition.
        void SetFieldSpec(const DBFieldSpec& field);

        void Write(SwapOStream& stream) const;
        // Stops at the first part the stream fails on; a value-list id longer than 5 bytes
        // keeps its first 5 and fails the stream. The cached field is dropped. True when the
        // stream is still good.
        bool Read(SwapIStream& stream);
        // Both field specs, the value-list id, the order byte and the language: the stored
        // fields, never the cache.
        void UpdateCRC(CRCContext& context) const;

        // Equal in the five stored fields.
        bool operator==(const Entry& other) const;
        bool operator!=(const Entry& other) const { return !(*this == other); }
        // Field, summary field, value-list id (key order), order, language (signed).
        bool operator<(const Entry& other) const;

        bool IsDescending() const { return (mSortOrder & 1) != 0; }
        // Whether the entry names a summary field that reorders its groups.
        bool HasSummaryField() const;

        DBFieldSpec mFieldSpec;
        // KUnknown as table: no summary field.
        DBFieldSpec mSummaryFieldSpec;
        // KNull: not a custom order.
        HBSerialKey<5> mValueListKey;
        SortOrder mSortOrder = kAscending;
        // 0: the field's own index language.
        Locale::Type mLocaleType = Locale::Type(0);
        // The definition of mFieldSpec, made by the sort tree on first use; never stored,
        // compared or digested.
        std::unique_ptr<DBField> mField;
    };

    DBSortSpec();
    DBSortSpec(const DBSortSpec& other);
    DBSortSpec& operator=(const DBSortSpec& other);
    DBSortSpec(DBSortSpec&& other) noexcept;
    DBSortSpec& operator=(DBSortSpec&& other) noexcept;
    ~DBSortSpec();

    // More entries than the 16-bit count can say fail the stream and write nothing.
    void Write(SwapOStream& stream) const;
    // Replaces the entries and the option word. False when the stream fails; the entries
    // read whole before the failure stay. Entries are made as their bytes arrive, so a
    // count that promises more than the bytes hold allocates nothing for the missing ones.
    bool Read(SwapIStream& stream);
    // Stores the form as the value under key below the position's anchor; false when it
    // could not be stored. More entries than the form can count leave the key untouched.
    bool Write(const HBPosition& position, const HBAbstractKey& key) const;
    // Reads the value under key below the position's anchor; false, and no change, when
    // the key holds no value.
    bool Read(const HBPosition& position, const HBAbstractKey& key);
    // Every entry in order; the option word is not digested.
    void UpdateCRC(CRCContext& context) const;

    // The level of the first entry on exactly this field spec (count - index: the first
    // entry has the highest level, the last 1); 0 when the field is not sorted on.
    uint16_t FindEntryLevel(const DBFieldSpec& field) const;
    // The same across occurrences of one base table: the entries' occurrences resolved
    // through entriesUser, the field's through fieldUser, both to table proxies; the field
    // ids must match, the repetitions are not compared. 0 when either proxy is missing.
    uint16_t FindEntryLevelByBaseTable(const DBFileUser& entriesUser, const DBFileUser& fieldUser,
                                       const DBFieldSpec& field) const;
    // Whether an entry's field, or its summary field, is of that table occurrence.
    bool HasTable(const HBSerialKey<5>& table) const;
    // Whether an entry's field, or its summary field, has the reference's table and field
    // (repetitions are not compared).
    bool HasField(const DBFieldSpec& field) const;
    // The first entry on exactly this field: ascending becomes descending; descending is
    // removed when removeDescending is set, else becomes ascending. False (and no change)
    // when no entry is on the field.
    bool ToggleEntryOrder(const DBFieldSpec& field, bool removeDescending);
    // Checks the entries against the schema before a sort: entries whose field is gone
    // (102) are removed; 204 when no entry is usable because the account may not see the
    // fields, 0 when some are; 404 for anything else that cannot be sorted on (not a
    // sortable field, a missing value list, a summary field that is none), which ends the
    // check.
    DBError Validate(const DBTableAliasCatalog& catalog);

    // Same entries in the stored fields and the same option word.
    bool operator==(const DBSortSpec& other) const;
    bool operator!=(const DBSortSpec& other) const { return !(*this == other); }
    // Entries lexicographically (a prefix first); the option word decides only between
    // equal entry lists.
    bool operator<(const DBSortSpec& other) const;

    bool IsMaintained() const { return (mFlags & kNotMaintained) == 0; }

    std::vector<Entry> mVector;
    uint16_t mFlags = 0;
};

}  // namespace Quarn
