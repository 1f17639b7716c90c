#pragma once
// The key values of an external row: one text and one null flag per key column, with the
// 30-byte digest the row-key mapping finds the row's record id by, the stored form kept under
// a record id, and the row's textual unique id.
#include <array>
#include <cstdint>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class HBAbstractKey;
class HBPosition;

namespace QXODBC {

class ODBCQuery;
class SQLText;

// A key column as the statements name and write it: its SQL name, SQL type code and
// column flags (KODBCFlags).
struct SQLKeyColumn {
    unistring mName;
    int mSQLType = 0;
    uint32_t mFlags = 0;
};

class KeyValues {
public:
    static constexpr int kRecordMissing = 101;
    static constexpr size_t kDigestBytes = 30;
    static constexpr size_t kPrefixBytes = 14;
    // More readings of a unique-id text than this are not looked at.
    static constexpr size_t kMaxReadings = 64;
    using Digest = std::array<unsigned char, kDigestBytes>;

    explicit KeyValues(size_t columns = 0);
    virtual ~KeyValues() = default;
    KeyValues(const KeyValues&) = default;
    KeyValues& operator=(const KeyValues&) = default;

    size_t GetColumnCount() const { return mColumns; }
    // The values and null flags of every column (as many as the key has; missing ones null).
    void SetData(const std::vector<unistring>& values, const std::vector<bool>& nulls);
    // The first result columns of the query's current row, in key order.
    void FetchKeyData(const ODBCQuery& query);
    // The value of a column, the empty text past the values; null past the flags.
    const unistring& operator[](size_t column) const;
    bool IsNull(size_t column) const;
    // Worked out when first asked for after the values were set, fetched or read: most
    // keys read back are only compared or written into statements.
    const Digest& GetDigest() const;
    // Same null flags and the same values unit for unit.
    bool SameValues(const KeyValues& other) const;

    // Recomputes the digest: the key text right-aligned in 14 bytes, then the MD5 digest of
    // every column's units (most significant byte first) and its null byte.
    void ComputeCRC();

    // The stored form under key below position: per column its null byte, then the value
    // when present. False when it could not be stored.
    bool Write(const HBPosition& position, const HBAbstractKey& key) const;
    // 101 when nothing is stored there, or the form is short, damaged or longer than the
    // key's columns.
    DBError Read(const HBPosition& position, const HBAbstractKey& key);

    // The row's unique id: per column "*" for null, "$" for empty, or "!" and the value with
    // each "!", "*" and "$" doubled.
    unistring FormatUniqueId() const;
    // Every reading of a unique-id text as columns values that FormatUniqueId writes back as
    // exactly that text (a text can have several: "!a!!!b" is ("a!", "b") and ("a", "!b")).
    // 101 for a text with no reading, or with more than kMaxReadings.
    static DBError ParseUniqueId(const unistring& text, size_t columns, std::vector<KeyValues>& readings);

private:
    size_t mColumns;
    std::vector<unistring> mValues;
    std::vector<bool> mNulls;
    void FillDigest() const;
    mutable Digest mDigest{};
    mutable bool mDigestValid = false;
};

// The condition that selects the row of the key values: per key column, joined by " AND ",
// the quoted column and " is null" for a null value, else "=" and the value as a literal of
// the column's SQL type (long texts compared as text). 101, with sql as it was, when a value
// cannot be a literal of its type.
DBError AppendKeyConstraint(const SQLText& text, const std::vector<SQLKeyColumn>& columns, const KeyValues& key,
                            unistring& sql);

}  // namespace QXODBC
}  // namespace Quarn
