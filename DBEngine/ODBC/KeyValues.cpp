/*
 * Holds an external row's key as one text and one null flag per column, and turns it into a
 * digest, a stored record, a unique-id text or an SQL condition. Setting, fetching or reading
 * values only marks the digest stale; the next request for it works it out. A null column keeps an
 * empty text, which comparison by values relies on. Turning a unique id back into values is a
 * search, because one text can split into columns in several ways, and the caller receives each
 * split found.
 */
#include "DBEngine/ODBC/KeyValues.h"

#include <algorithm>
#include <set>
#include <utility>

#include "DBEngine/ODBC/QXODBC.h"
#include "DBEngine/ODBC/SQLText.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Runtime/CRC.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn::QXODBC {

namespace {

bool IsSpecial(unsigned short unit) { return unit == '!' || unit == '*' || unit == '$'; }

}  // namespace

KeyValues::KeyValues(size_t columns) : mColumns(columns), mValues(columns), mNulls(columns, true) {}

const KeyValues::Digest& KeyValues::GetDigest() const {
    if (!mDigestValid) FillDigest();
    return mDigest;
}

void KeyValues::SetData(const std::vector<unistring>& values, const std::vector<bool>& nulls) {
    // Fills exactly mColumns slots: surplus input is ignored, a column without a flag becomes
    // null, and one flagged present but without a value becomes an empty text.
    for (size_t column = 0; column < mColumns; ++column) {
        mNulls[column] = column < nulls.size() ? bool(nulls[column]) : true;
        mValues[column] = column < values.size() && !mNulls[column] ? values[column] : unistring();
    }
    mDigestValid = false;
}

void KeyValues::FetchKeyData(const ODBCQuery& query) {
    for (size_t column = 0; column < mColumns; ++column) {
        bool null = true;
        mValues[column] = query.GetColumnUnistringData(int16_t(column), &null);
        mNulls[column] = null;
        // Text that came with a null is dropped, so that two null columns compare equal in
        // SameValues.
        if (null) mValues[column].clear();
    }
    mDigestValid = false;
}

const unistring& KeyValues::operator[](size_t column) const {
    static const unistring kEmpty;
    return column < mValues.size() ? mValues[column] : kEmpty;
}

bool KeyValues::IsNull(size_t column) const { return column >= mNulls.size() || mNulls[column]; }

bool KeyValues::SameValues(const KeyValues& other) const {
    return mColumns == other.mColumns && mNulls == other.mNulls && mValues == other.mValues;
}

void KeyValues::ComputeCRC() { FillDigest(); }

void KeyValues::FillDigest() const {
    CRCContext context;
    size_t length = 0;
    for (size_t column = 0; column < mColumns; ++column) {
        const unsigned char null = mNulls[column] ? 1 : 0;
        if (!null) context.Update(reinterpret_cast<const uint16_t*>(mValues[column].data()), mValues[column].size());
        // The null byte also ends the column. Keys ("ab", "c") and ("a", "bc") share the prefix
        // "abc", but the hash sees a, b, 0, c, 0 for one and a, 0, b, c, 0 for the other.
        context.Update(&null, 1);
        length += null ? 1 : mValues[column].size();
    }
    mDigest.fill(0);
    // Short keys are right-aligned behind zero bytes: "42" has length 2, so it starts at 12 and
    // fills bytes 12 and 13. From 14 units on the start is 0 and only the first 14 are kept.
    size_t at = kPrefixBytes - std::min(length, kPrefixBytes);
    for (size_t column = 0; column < mColumns && at < kPrefixBytes; ++column) {
        if (mNulls[column]) {
            mDigest[at++] = 1;
            continue;
        }
        // Only the low byte of each unit goes in, so U+0041 and U+0141 look alike here; the hash
        // behind the prefix covers the whole units.
        for (size_t i = 0; i < mValues[column].size() && at < kPrefixBytes; ++i)
            mDigest[at++] = (unsigned char)(mValues[column][i] & 0xFF);
    }
    CRC digest;
    (void)context.Finalize(digest);
    std::copy(std::begin(digest.mBytes), std::end(digest.mBytes), mDigest.begin() + kPrefixBytes);
    mDigestValid = true;
}

bool KeyValues::Write(const HBPosition& position, const HBAbstractKey& key) const {
    HBCharOStream out(position, key);
    for (size_t column = 0; column < mColumns; ++column) {
        out.PutSwapped(uint8_t(mNulls[column] ? 1 : 0));
        if (!mNulls[column]) {
            SCSUCompressFromUnicharString compress(mValues[column].data(), uint32_t(mValues[column].size()));
            out.Put(compress);
        }
    }
    return out.Flush() && out.good();
}

DBError KeyValues::Read(const HBPosition& position, const HBAbstractKey& key) {
    HBCharIStream in(position, key);
    if (in.Kind() == HBCharIStreamBuffer::kAbsent) return kRecordMissing;
    std::vector<unistring> values(mColumns);
    std::vector<bool> nulls(mColumns, true);
    for (size_t column = 0; column < mColumns; ++column) {
        // Starts at a value that is neither flag, so an unread flag cannot pass for "present" or
        // "null".
        uint8_t flag = 2;
        in.GetSwapped(flag);
        if (in.fail() || flag > 1) return kRecordMissing;
        nulls[column] = flag == 1;
        if (flag == 0) {
            SCSUExpandToUnistring expand(values[column]);
            in.Get(expand);
            if (in.fail()) return kRecordMissing;
        }
    }
    // A form longer than the key's columns is another key's, or damaged.
    if (in.peek() != std::char_traits<char>::eof()) return kRecordMissing;
    // Reached only with a complete form; each earlier return leaves the old values, flags and
    // digest untouched.
    mValues = std::move(values);
    mNulls = std::move(nulls);
    mDigestValid = false;
    return 0;
}

// The key (null, "", "a*") gives "*$!a**": one mark per column, and the value's own star doubled.
unistring KeyValues::FormatUniqueId() const {
    unistring out;
    for (size_t column = 0; column < mColumns; ++column) {
        if (mNulls[column]) {
            out.push_back('*');
        } else if (mValues[column].empty()) {
            out.push_back('$');
        } else {
            out.push_back('!');
            for (unsigned short unit : mValues[column]) {
                out.push_back(unit);
                if (IsSpecial(unit)) out.push_back(unit);
            }
        }
    }
    return out;
}

namespace {

// Every way the rest of a unique-id text from a position reads as the remaining columns.
class UniqueIdReader {
public:
    UniqueIdReader(const unistring& text, size_t columns) : mText(text), mColumns(columns) {}

    // False when the readings were too many.
    bool Read(std::vector<KeyValues>& readings) {
        mValues.assign(mColumns, unistring());
        mNulls.assign(mColumns, true);
        (void)Column(0, 0, readings);
        return !mTooMany;
    }

private:
    // Whether any reading was found from here; states that give none are remembered.
    bool Column(size_t at, size_t column, std::vector<KeyValues>& readings) {
        // After the limit is passed the search stops here. Answering true keeps the callers from
        // recording their positions as dead ends.
        if (mTooMany) return true;
        if (column == mColumns) {
            if (at != mText.size()) return false;
            // The 64th reading is still kept; finding a 65th makes the whole text fail.
            if (readings.size() == KeyValues::kMaxReadings) {
                mTooMany = true;
                return true;
            }
            KeyValues reading(mColumns);
            reading.SetData(mValues, mNulls);
            readings.push_back(std::move(reading));
            return true;
        }
        // What can follow depends only on the position and the column, not on the values chosen
        // earlier, so a pair that failed once fails on every path. This keeps runs of special
        // characters from being searched again and again.
        if (at >= mText.size() || mDead.count({at, column})) return false;
        bool found = false;
        switch (mText[at]) {
        case '*':
            mNulls[column] = true;
            mValues[column].clear();
            found = Column(at + 1, column + 1, readings);
            break;
        case '$':
            mNulls[column] = false;
            mValues[column].clear();
            found = Column(at + 1, column + 1, readings);
            break;
        case '!': found = Value(at + 1, column, unistring(), readings); break;
        default: break;
        }
        if (!found) mDead.insert({at, column});
        return found;
    }

    // A value of column started before at, holding value so far.
    bool Value(size_t at, size_t column, unistring value, std::vector<KeyValues>& readings) {
        // Takes plain units until a special one or the end, then tries both ways on. In "!a!!!b"
        // with two columns, "a" may end at position 2, which leaves "!!!b" to read as "!b"; or
        // positions 2 and 3 are a doubled "!", giving "a!" and then "!b" read as "b".
        for (;;) {
            if (at == mText.size() || IsSpecial(mText[at])) {
                bool found = false;
                // The value may end here (never empty: the writer writes that "$").
                if (!value.empty()) {
                    // The slots are shared by the whole search and need no undoing, since each
                    // column writes its own before going on to the next.
                    mNulls[column] = false;
                    mValues[column] = value;
                    found = Column(at, column + 1, readings);
                }
                // A doubled special may be one of the value's own.
                if (at + 1 < mText.size() && IsSpecial(mText[at]) && mText[at + 1] == mText[at]) {
                    unistring longer = value;
                    longer.push_back(mText[at]);
                    // The recursive call stands left of the "||" so that it runs even when a
                    // reading was already found; the other way round, further readings would be
                    // lost.
                    found = Value(at + 2, column, std::move(longer), readings) || found;
                }
                return found;
            }
            value.push_back(mText[at++]);
        }
    }

    const unistring& mText;
    size_t mColumns;
    std::vector<unistring> mValues;
    std::vector<bool> mNulls;
    std::set<std::pair<size_t, size_t>> mDead;
    bool mTooMany = false;
};

}  // namespace

DBError KeyValues::ParseUniqueId(const unistring& text, size_t columns, std::vector<KeyValues>& readings) {
    readings.clear();
    // Without this check an empty text would count as one reading of a key without columns.
    if (columns == 0) return kRecordMissing;
    UniqueIdReader reader(text, columns);
    // Too many readings also empties the list, so a caller never works with a partial set.
    if (!reader.Read(readings) || readings.empty()) {
        readings.clear();
        return kRecordMissing;
    }
    return 0;
}

DBError AppendKeyConstraint(const SQLText& text, const std::vector<SQLKeyColumn>& columns, const KeyValues& key,
                            unistring& sql) {
    // Built apart and added to sql only at the end, so a value that fails in a later column leaves
    // sql unchanged.
    unistring condition;
    for (size_t column = 0; column < columns.size(); ++column) {
        const SQLKeyColumn& c = columns[column];
        if (column > 0) condition.AppendAscii(" AND ");
        // Needs its own form because in SQL "=" with null is never true and would select no row. A
        // column beyond the key's own counts as null too.
        if (key.IsNull(column)) {
            condition += text.QuoteField(c.mName, false);
            condition.AppendAscii(" is null");
            continue;
        }
        // The two long text types ask for the column in the form that can be compared as text; the
        // null test above needs no such form.
        condition += text.QuoteField(c.mName, c.mSQLType == -1 || c.mSQLType == -10);
        condition.push_back('=');
        if (const DBError error = text.AppendKeyValue(key[column], c.mSQLType, c.mFlags, condition); error != 0)
            return error;
    }
    sql += condition;
    return 0;
}

}  // namespace Quarn::QXODBC
