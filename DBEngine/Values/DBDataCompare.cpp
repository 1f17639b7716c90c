// The comparisons of two values in a given data type: ordering for sorts and aggregates,
// equality under the locale's matching rules, exact equality, equality and ordering as
// index entries, and the search of a value among the lines of a list text. Each brings both
// values into the type's representation first and leaves that representation in them.

#include <algorithm>
#include <cstring>

#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/ByteBuffer.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

// Ordering compares primary collation weights only: case and accents never order two texts.
constexpr int kPrimaryLevels = 1;

int Sign(long long a, long long b) { return a < b ? -1 : a > b ? 1 : 0; }

// An unreadable number (not a number) orders after every number and equals another one,
// as the invalid entry of an index sorts after every value: without that, x against it and
// it against x would both answer "after", and no sort could rely on the order.
int CompareNumbers(const FixPt& a, const FixPt& b) {
    if (a.IsNaN() || b.IsNaN()) return a.IsNaN() == b.IsNaN() ? 0 : a.IsNaN() ? 1 : -1;
    if (a == b) return 0;
    return a < b ? -1 : 1;
}

// The collation rules of a value's locale; the system's for a value whose locale was left
// unset, which has none.
const International& RulesOf(const DBData& value) {
    if (const International* rules = value.GetLocale().GetInternational()) return *rules;
    static const Locale system(Locale::kSystem);
    return *system;
}

// Dates, times and timestamps whose text did not read order after every other one and equal
// one another, as equality and the index's invalid entry have them; the fields an unread
// text leaves behind (the 154th of March) are no moment. An empty timestamp is the moment
// its slot holds, before every other, as an empty date is.
int CompareDateTimes(const DateTime& a, const DateTime& b, DBDataType type) {
    if (a.IsInvalid() || b.IsInvalid()) return a.IsInvalid() == b.IsInvalid() ? 0 : a.IsInvalid() ? 1 : -1;
    switch (type) {
        case kDBDate: return Sign(a.GetDaysSinceEpoch(), b.GetDaysSinceEpoch());
        case kDBTime: return CompareNumbers(a.GetSecsSinceMidnight(), b.GetSecsSinceMidnight());
        default:
            if (a.IsEmpty() || b.IsEmpty()) return a.IsEmpty() == b.IsEmpty() ? 0 : a.IsEmpty() ? -1 : 1;
            return CompareNumbers(a.GetSecondsSinceEpoch(), b.GetSecondsSinceEpoch());
    }
}

int CompareTexts(const DBData& a, const DBData& b) {
    const Text& first = a.GetAsText();
    const Text& second = b.GetAsText();
    return first.GetTextBuffer().SortCompare(second.GetTextBuffer(), RulesOf(a), kPrimaryLevels);
}

// The second text matches the whole first one by the first value's collation rules.
bool MatchTexts(const DBData& a, const DBData& b) {
    const Text& first = a.GetAsText();
    const Text& second = b.GetAsText();
    unsigned long matched = 0;
    if (!first.GetTextBuffer().IsMatchWithLocale(second.GetTextBuffer(), 0, matched, a.GetLocale(), false))
        return false;
    return matched == first.GetLength();
}

bool SameUnits(const DBData& a, const DBData& b) { return a.GetAsText().GetTextBuffer() == b.GetAsText().GetTextBuffer(); }

bool SameBytes(const ByteBuffer& a, const ByteBuffer& b) {
    if (&a == &b) return true;
    const uint32_t length = a.GetLength();
    if (length != b.GetLength()) return false;
    char x[1024], y[1024];
    for (uint32_t from = 0; from < length;) {
        const uint32_t count = std::min<uint32_t>(sizeof x, length - from);
        // Bytes that cannot be read are no evidence of equality.
        if (a.Get(x, from, count) != 0 || b.Get(y, from, count) != 0) return false;
        if (std::memcmp(x, y, count) != 0) return false;
        from += count;
    }
    return true;
}

// Equal content: the same streams, type by type and byte by byte. This is what equal
// content digests stand for, without the digest's blind spot: it runs the streams together,
// so a byte moved from the end of one stream past the next type code would digest alike.
// A container bound to a library member holds no streams of its own yet; two such are the
// same content when they name the same member.
bool SameContent(const DBBinaryData& a, const DBBinaryData& b) {
    if (&a == &b) return true;
    const unsigned long count = a.CountStreams();
    if (count != b.CountStreams()) return false;
    if (count == 0) {
        if (a.IsBound() != b.IsBound()) return false;
        return !a.IsBound() || (a.GetFileUser() == b.GetFileUser() && a.GetTableKey() == b.GetTableKey() &&
                                a.GetLibraryKey() == b.GetLibraryKey());
    }
    for (unsigned long i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        if (a.GetType(index) != b.GetType(index)) return false;
        ByteBuffer* x = nullptr;
        ByteBuffer* y = nullptr;
        if (a.GetData(index, x) != 0 || b.GetData(index, y) != 0 || !x || !y) return false;
        if (!SameBytes(*x, *y)) return false;
    }
    return true;
}

// The index key of the first value (line) of a text; the null entry when it has none.
void FirstValueKey(HBAbstractKey& key, TextIterator& it, DBDataType type, const International& international) {
    key = DBMetaTree::KNullEntry;
    if (it.GetNextValue()) DBMetaTree::MakeSortIndexKey(key, it, type, &international, DBMetaTree::kValueKey, false, 0);
}

}  // namespace

int DBData::Compare(const DBData& a, const DBData& b, DBDataType type) {
    switch (type) {
        case kDBText: return CompareTexts(a, b);
        case kDBNumber: return CompareNumbers(a.GetAsNumber(), b.GetAsNumber());
        case kDBDate:
        case kDBTime:
        case kDBTimeStamp: return CompareDateTimes(a.GetAsDateType(type), b.GetAsDateType(type), type);
        case kDBContainer: {
            if (const int names = CompareTexts(a, b); names != 0) return names;
            return DBBinaryData::Compare(*a.GetBinaryData(), *b.GetBinaryData());
        }
        default: return 0;
    }
}

bool DBData::Equal(const DBData& a, const DBData& b, DBDataType type) {
    switch (type) {
        case kDBText: return MatchTexts(a, b);
        case kDBNumber: return a.GetAsNumber() == b.GetAsNumber();
        case kDBDate: return a.GetAsDate() == b.GetAsDate();
        case kDBTime: return a.GetAsTime() == b.GetAsTime();
        case kDBTimeStamp: return a.GetAsTimeStamp() == b.GetAsTimeStamp();
        case kDBContainer: return MatchTexts(a, b) && SameContent(*a.GetBinaryData(), *b.GetBinaryData());
        default: return true;
    }
}

bool DBData::ExactEqual(const DBData& a, const DBData& b, DBDataType type) {
    switch (type) {
        case kDBText: return SameUnits(a, b);
        case kDBContainer: return SameUnits(a, b) && SameContent(*a.GetBinaryData(), *b.GetBinaryData());
        default: return Equal(a, b, type);
    }
}

bool DBData::IndexEqual(const DBData& a, const DBData& b, DBDataType type) {
    if (type != kDBText) return Equal(a, b, type);
    return IndexCompare(a, b.GetAsText(), kDBText, RulesOf(a)) == 0;
}

int DBData::IndexCompare(const DBData& a, const Text& b, DBDataType type, const International& international) {
    HBKey<255> first, second;
    TextIterator it(a.GetAsText(), international);
    FirstValueKey(first, it, type, international);
    it.Reset(b);
    FirstValueKey(second, it, type, international);
    if (first == second) return 0;
    return first < second ? -1 : 1;
}

int DBData::FindValueInList(const DBData& sought, int& index, bool remove, bool indexMatch) {
    struct Scratch {
        DBData* value = GrabTempBuffer();
        ~Scratch() { ReleaseTempBuffer(value); }
    } scratch;
    DBData& entry = *scratch.value;
    index = 0;
    MakeTextCurrent();
    TextIterator it(*mText, Locale(Locale::kSystem));
    while (it.GetNextValue()) {
        // Declared afresh for every entry: translating one moves the scratch value into the
        // sought value's locale, and the next entry is still written in the list's.
        entry.SetTextState(mFileUser, mDataType);
        entry.mLocale = mLocale;
        entry.MakeTextCurrent();
        if (it.GetValue(*entry.mText)) {
            entry.Translate(nullptr, mDataType, sought.mLocale);
            const bool match = indexMatch ? IndexCompare(entry, sought.GetAsText(), kDBText, RulesOf(entry)) == 0
                                          : Equal(entry, sought, kDBText);
            if (match) {
                const unsigned long start = it.ValueStart();
                if (remove) {
                    MakeTextCurrent();
                    // The break after the value (one unit) goes with it; the last value has none.
                    const unsigned long end = it.ValueEnd();
                    const unsigned long breakLength = end < mText->GetLength() ? 1 : 0;
                    mText->Delete(start, end - start + breakLength);
                }
                return static_cast<int>(start);
            }
        }
        ++index;
    }
    return -1;
}

}  // namespace Quarn
