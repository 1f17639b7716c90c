#include "DBEngine/Schema/DBRelationJoinPred.h"

#include <cstring>
#include <utility>

#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

namespace {

constexpr unsigned kMaxKeyBytes = 5;

// One field key of the stored form: a length byte of at most 5 and that many bytes that
// make a key. False when the bytes run out, the length is too large or they form no key.
bool ReadFieldKey(const unsigned char*& at, const unsigned char* end, HBSerialKey<5>& key) {
    if (at >= end) return false;
    const unsigned length = *at;
    if (length > kMaxKeyBytes || unsigned(end - at) < 1 + length || !HBAbstractKey::IsValid(at)) return false;
    key = at;
    at += 1 + length;
    return true;
}

unsigned char* WriteFieldKey(unsigned char* at, const HBAbstractKey& key) {
    // A key longer than the form holds is cut to it, as the reader would cut it.
    const unsigned length = key.Length() <= kMaxKeyBytes ? key.Length() : kMaxKeyBytes;
    *at++ = static_cast<unsigned char>(length);
    std::memcpy(at, key.Bytes() + 1, length);
    return at + length;
}

}  // namespace

DBJoinPred::DBJoinPred(Type type) : mType(type) {
    mLeftField = KUnknown;
    mRightField = KUnknown;
    mUpperField = KUnknown;
}

DBJoinPred::DBJoinPred(Type type, const HBSerialKey<5>& left, const HBSerialKey<5>& right) : DBJoinPred(type) {
    mLeftField = left;
    mRightField = right;
}

DBJoinPred::Type DBJoinPred::Mirror(Type type) {
    switch (type) {
        case kLess: return kGreater;
        case kGreater: return kLess;
        case kLessOrEqual: return kGreaterOrEqual;
        case kGreaterOrEqual: return kLessOrEqual;
        default: return type;
    }
}

void DBJoinPred::Reverse() {
    std::swap(mLeftField, mRightField);
    mType = Mirror(mType);
}

unsigned DBJoinPred::Write(unsigned char* out, bool reversed) const {
    unsigned char* at = out;
    *at++ = static_cast<unsigned char>(reversed ? Mirror(mType) : mType);
    if (mType >= kEqual && mType <= kCartesian) {
        at = WriteFieldKey(at, reversed ? mRightField : mLeftField);
        at = WriteFieldKey(at, reversed ? mLeftField : mRightField);
    }
    return unsigned(at - out);
}

void DBJoinPred::Write(SwapOStream& stream, bool reversed) const {
    unsigned char bytes[kMaxStoredSize];
    stream.PutBytes(bytes, Write(bytes, reversed));
}

bool DBJoinPred::Read(const unsigned char* bytes, uint32_t size) {
    mType = kMerged;
    if (size == 0) return false;
    mType = static_cast<Type>(bytes[0]);
    if (bytes[0] > kLastStoredType) return false;
    const unsigned char* at = bytes + 1;
    const unsigned char* end = bytes + size;
    HBSerialKey<5> left, right;
    // A predicate whose keys cannot be read whole is unreadable, never half read.
    if (!ReadFieldKey(at, end, left) || !ReadFieldKey(at, end, right)) return false;
    mLeftField = left;
    mRightField = right;
    return true;
}

bool DBJoinPred::Read(HBPosition& position, const HBAbstractKey& key) {
    mType = kMerged;
    unsigned char bytes[kMaxStoredSize];
    uint32_t size = 0;
    if (position.Get(key, bytes, size, sizeof bytes) != HBPosition::kValue) return false;
    return Read(bytes, size);
}

bool DBJoinPred::SameStoredForm(const DBJoinPred& other) const {
    return mType == other.mType && mLeftField == other.mLeftField && mRightField == other.mRightField;
}

void DBJoinPred::OptimizeJoinPredicates(std::vector<DBJoinPred>& predicates) {
    if (predicates.size() < 2) return;
    // A lower and an upper bound on the same left field make one range.
    for (DBJoinPred& lower : predicates) {
        if (lower.mType != kGreater && lower.mType != kGreaterOrEqual) continue;
        for (DBJoinPred& upper : predicates) {
            if ((upper.mType != kLess && upper.mType != kLessOrEqual) || upper.mLeftField != lower.mLeftField)
                continue;
            lower.mLowerOperator = lower.mType;
            lower.mUpperOperator = upper.mType;
            lower.mUpperField = upper.mRightField;
            lower.mType = kRange;
            upper.mType = kMerged;
            break;
        }
    }
    // A not-equal narrows least: the first predicate that narrows goes first instead.
    if (predicates.front().mType != kNotEqual) return;
    for (size_t i = 1; i < predicates.size(); ++i) {
        if (predicates[i].mType == kNotEqual || predicates[i].mType == kMerged) continue;
        std::swap(predicates.front(), predicates[i]);
        break;
    }
}

}  // namespace Quarn
