#pragma once
// One join predicate of a relationship: a comparison of a field of the left occurrence
// with a field of the right occurrence. A plain value, copied freely.
//
// Stored form (a relationship's KJoinPreds entries, and what the query kernel is handed):
// the type byte (0 to 6), then the left and the right field key, each a length byte (at
// most 5) and its key bytes. The range types 7 and 8 live only in memory, made by
// OptimizeJoinPredicates; written, they are their type byte alone.

#include <cstdint>
#include <vector>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class HBPosition;
class SwapOStream;

class DBJoinPred {
public:
    enum Type : int32_t {
        kEqual = 0,
        kNotEqual = 1,
        kLess = 2,
        kLessOrEqual = 3,
        kGreater = 4,
        kGreaterOrEqual = 5,
        kCartesian = 6,  // every record matches; the field keys are not looked at
        kMerged = 7,     // folded into a range predicate: to be skipped
        kRange = 8,      // the lower-bound operator against the right field, the upper against the upper field
    };
    // The largest type a stored predicate holds.
    static constexpr int kLastStoredType = kCartesian;
    // A stored predicate: its type byte and two keys of a length byte and 5 bytes each.
    static constexpr unsigned kMaxStoredSize = 1 + 2 * 6;

    // Both field keys and the upper-bound field KUnknown; the range operators 0.
    explicit DBJoinPred(Type type = kEqual);
    DBJoinPred(Type type, const HBSerialKey<5>& left, const HBSerialKey<5>& right);

    Type GetType() const { return mType; }
    void SetType(Type type) { mType = type; }
    // The field on one side: true the right, false the left.
    const HBSerialKey<5>& GetRelatedField(bool side) const { return side ? mRightField : mLeftField; }
    const HBSerialKey<5>& GetLeftField() const { return mLeftField; }
    const HBSerialKey<5>& GetRightField() const { return mRightField; }
    // Range predicates only: the operator against the right field (4 or 5), the one
    // against the upper-bound field (2 or 3), and that field.
    int32_t GetLowerOperator() const { return mLowerOperator; }
    int32_t GetUpperOperator() const { return mUpperOperator; }
    const HBSerialKey<5>& GetUpperField() const { return mUpperField; }

    // The same comparison seen from the other side: the field keys swap, less and greater
    // exchange; the range fields stay.
    void Reverse();
    // The type mirrored as Reverse mirrors it.
    static Type Mirror(Type type);

    // The stored form, mirrored (right key first) when reversed.
    void Write(SwapOStream& stream, bool reversed) const;
    // The stored form into out (at least kMaxStoredSize bytes); its length.
    unsigned Write(unsigned char* out, bool reversed) const;
    // Reads the value under key below the position's anchor. False when there is no value
    // or it is unreadable: a type above 6 (kept as read), or field keys that do not fill
    // their length bytes whole, or are no keys; the field keys then stay as they were.
    bool Read(HBPosition& position, const HBAbstractKey& key);
    // The same from stored bytes.
    bool Read(const unsigned char* bytes, uint32_t size);

    // Equal type and field keys, the stored fields.
    bool SameStoredForm(const DBJoinPred& other) const;

    // Prepares a relationship's predicates for a query: a greater-than and a less-than on
    // the same left field merge into one range predicate (the less-than is left as
    // kMerged), and a leading not-equal gives its place to the first later predicate that
    // narrows better. Fewer than two predicates stay as they are.
    static void OptimizeJoinPredicates(std::vector<DBJoinPred>& predicates);

private:
    Type mType;
    HBSerialKey<5> mLeftField;
    HBSerialKey<5> mRightField;
    int32_t mLowerOperator = 0;
    int32_t mUpperOperator = 0;
    HBSerialKey<5> mUpperField;
};

}  // namespace Quarn
