/*
 * Builds the keys under which text, numbers and dates are filed, and walks and maintains a stored
 * tree whose bins lead down by links to lists of record ids. A place in the tree is a path of two
 * sub-keys, bin and entry. A walk reads the entries of one bin, goes down through links and comes
 * up through the parent link kept under KEnd. One open rid list, its iterator and the positions in
 * the current bin are shared by the walks, which hold mCacheMutex while using them. Changes go
 * through that same open list and adjust mRowCount by the difference in its count.
 */
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Sets/DBSortKeyMakers.h"

#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBBitmap.h"
#include "DBEngine/Sets/DBRowSet.h"
#include "Support/Runtime/Task.h"

#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"

#include <algorithm>
#include <cstring>

#include "DBEngine/Sets/DBDateTimeKey.h"
#include "DBEngine/Sets/DBFixPtKey.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/SCSU.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

// A key starts with the number of bytes that follow, then has each sub-key as its length and its
// bytes. Here 2 bytes follow: a sub-key of length 1 holding 0x01. Values with no content are filed
// under it.
const HBKey<2> DBMetaTree::KNullEntry(std::in_place, 2, 1, 0x01);
// The entry of values that cannot be read as their type, and of text that yields no collation
// bytes.
const HBKey<3> DBMetaTree::KInvalidEntry(std::in_place, 3, 2, 0xFE, 0xFF);
const HBKey<3> DBMetaTree::KTooLongEntry(std::in_place, 3, 2, 0xFF, 0x80);

namespace {

// The constant is copied first and the copy inverted, so the shared entry itself keeps its
// ascending form.
void SetEntry(HBAbstractKey& key, const HBAbstractKey& entry, bool descending) {
    key = entry;
    if (descending) key.Invert();
}

bool FinishTextKey(HBAbstractKey& key, unsigned char t, bool fit, bool descending);

// Picks the units to key by the form: a sort key runs from the word start to the end of the
// buffer, the other forms cover one value or one word. The collation bytes are made in place
// behind the header, which FinishTextKey writes afterwards. The answer is what MakeKey says about
// the text fitting.
bool TextRangeKey(HBAbstractKey& key, const TextIterator& it, const International* language,
                 DBMetaTree::MakeKeyType form, bool descending, int levels) {
    const unsigned long length = it.mBuffer->GetLength();
    unsigned long start = 0, end = 0;
    unsigned char capacity = DBMetaTree::kIndexKeyCapacity;
    switch (form) {
    case DBMetaTree::kSortKey:
        start = it.WordStart();
        end = length;
        capacity = DBMetaTree::kSortKeyCapacity;
        break;
    case DBMetaTree::kValueKey:
        start = it.ValueStart();
        end = it.ValueEnd();
        break;
    case DBMetaTree::kWordKey:
        start = it.WordStart();
        end = it.WordEnd();
        break;
    default:
        SetEntry(key, DBMetaTree::KNullEntry, descending);
        return true;
    }
    // The end is clipped to the buffer before the emptiness test, so a range that starts at or
    // past the end of the text also takes the null entry.
    if (end > length) end = length;
    if (start >= end) {
        SetEntry(key, DBMetaTree::KNullEntry, descending);
        return true;
    }
    if (!language) language = it.mInternational;
    // t goes in as the room for collation bytes and comes back as the number made.
    unsigned char t = capacity;
    // The 3 bytes left free are the key's length, the sub-key's length and the text marker.
    const bool fit = language->MakeKey(key.Bytes() + 3, t, *it.mBuffer, start, end - start,
                                       form != DBMetaTree::kSortKey, levels);
    return FinishTextKey(key, t, fit, descending);
}

// The text key around the t collation bytes made behind its header.
bool FinishTextKey(HBAbstractKey& key, unsigned char t, bool fit, bool descending) {
    // Units that produced no collation bytes at all are told apart here from an empty range, which
    // took the null entry earlier.
    if (t == 0) {
        SetEntry(key, DBMetaTree::KInvalidEntry, descending);
        return fit;
    }
    unsigned char* bytes = key.Bytes();
    // With t = 4 the sub-key holds the marker and 4 bytes, so bytes[1] is 5, and the whole key
    // adds the sub-key's length byte, so bytes[0] is 6.
    bytes[0] = static_cast<unsigned char>(t + 2);
    bytes[1] = static_cast<unsigned char>(t + 1);
    bytes[2] = DBMetaTree::kTextMarker;
    // Inverting comes last, when the lengths and the marker stand in the key.
    if (descending) key.Invert();
    return fit;
}

// The key of a number as its parse (FixPt's result) left it.
void NumberKey(HBAbstractKey& key, const FixPt& number, int parsed, bool descending) {
    switch (parsed) {
    case FixPt::kParseEmpty: SetEntry(key, DBMetaTree::KNullEntry, descending); break;
    case FixPt::kParseNoNumber:
    case FixPt::kParseNaN: SetEntry(key, DBMetaTree::KInvalidEntry, descending); break;
    default: {
        // Set is given the direction itself, so no Invert follows as it does for the fixed
        // entries.
        DBFixPtKey k;
        k.Set(number, descending);
        key = k;
    }
    }
}

// Answers true whatever was parsed, because unreadable text still gets an entry of its own.
bool NumberRangeKey(HBAbstractKey& key, const TextIterator& it, bool descending) {
    FixPt number;
    const int parsed = number.Set(it);
    NumberKey(key, number, parsed, descending);
    return true;
}

// Reads the value and checks that its parts suit the type. The answer is about completeness, not
// validity: it turns false just for a type other than date and time whose value lacks the full
// date style or a time of day.
bool MakeDateTimeKey(HBAbstractKey& key, const TextIterator& it, DBDataType type, bool descending) {
    DateTime value;
    switch (value.Set(it)) {
    case DateTime::kEmpty: SetEntry(key, DBMetaTree::KNullEntry, descending); return true;
    case DateTime::kInvalid: SetEntry(key, DBMetaTree::KInvalidEntry, descending); return true;
    default: break;
    }
    const bool hasDate = value.mDateStyle != 0, hasTime = value.mTimeStyle != 0;
    const bool timeOfDay = value.mTimeStyle == 3 || value.mTimeStyle == 4;
    bool valid = false, complete = true;
    switch (type) {
    // A date type refuses a value that also carries a time, and a time type one that also carries
    // a date; both then go under the invalid entry.
    case kDBDate: valid = hasDate && !hasTime; break;
    case kDBTime: valid = hasTime && !hasDate; break;
    default:
        complete = value.mDateStyle == 1 && timeOfDay;
        valid = hasDate || timeOfDay;
        // Times without a date all get the same day, so that their keys differ by the time alone.
        if (!hasDate) value.SetDate(1, 1, 1, false);
        break;
    }
    // A value of the wrong kind is as unreadable as text that is no date: it takes the
    // invalid entry's place in either direction.
    if (!valid) {
        SetEntry(key, DBMetaTree::KInvalidEntry, descending);
        // For a date or time type this is still true, although the key is the invalid entry.
        return complete;
    }
    DBDateTimeKey k;
    k.Set(value, descending);
    key = k;
    return complete;
}

}  // namespace

// Language, form and levels matter to text alone; numbers and dates are keyed from their value. An
// unknown type gives the invalid entry and still answers true.
bool DBMetaTree::MakeSortIndexKey(HBAbstractKey& key, const TextIterator& it, DBDataType type,
                                  const International* language, MakeKeyType form, bool descending, int levels) {
    switch (type) {
    case kDBText: return TextRangeKey(key, it, language, form, descending, levels);
    case kDBNumber: return NumberRangeKey(key, it, descending);
    case kDBDate:
    case kDBTime:
    case kDBTimeStamp: return MakeDateTimeKey(key, it, type, descending);
    default: SetEntry(key, KInvalidEntry, descending); return true;
    }
}

// The counterpart of TextRangeKey for units already cut out of their text. The same form has to
// use the same capacity and the same MakeKey flag in both, or a value would get two different
// keys.
bool MakeTextKeyOfUnits(HBAbstractKey& key, const unsigned short* units, unsigned long count,
                        const International& language, DBMetaTree::MakeKeyType form, bool descending, int levels) {
    if (count == 0 || (form != DBMetaTree::kSortKey && form != DBMetaTree::kValueKey && form != DBMetaTree::kWordKey)) {
        SetEntry(key, DBMetaTree::KNullEntry, descending);
        return true;
    }
    unsigned char t = form == DBMetaTree::kSortKey ? DBMetaTree::kSortKeyCapacity : DBMetaTree::kIndexKeyCapacity;
    const bool fit = language.MakeKey(key.Bytes() + 3, t, units, count, form != DBMetaTree::kSortKey, levels);
    return FinishTextKey(key, t, fit, descending);
}

TextValueKeyMatcher::TextValueKeyMatcher(const International& language)
    : mMatcher(language.GetCountryCode(), DBMetaTree::kIndexKeyCapacity) {}

namespace {

// The key of the usual stored number (ASCII digits after an optional minus, perhaps the
// decimal point and digits after it, nothing else, as the number reading takes it without
// its general pass), made from its digits under the rules: the value it reads as holds
// each of them. False for any other text, which is read first.
bool PlainNumberKey(HBAbstractKey& key, const unsigned short* units, unsigned long count, const International& rules,
                    bool descending) {
    // On "-12.50" the sign is noted, whole is "12" with a count of 2 and fract is "50" with a
    // count of 2. Anything the scan does not consume to the end is refused, and the key is left
    // untouched.
    const unsigned short point = rules.GetDecimalPoint();
    const unsigned short separator = rules.GetThousandsSeparator();
    auto isDigit = [](unsigned short c) { return c >= '0' && c <= '9'; };
    // Rules whose point or separator could be confused with a digit or the minus sign are left to
    // the general reading.
    if (count == 0 || point >= 0x80 || isDigit(point) || point == '-' || separator == '-' || separator >= 0xA0)
        return false;
    const unsigned short* p = units;
    const unsigned short* const end = units + count;
    const bool negative = *p == '-';
    if (negative) ++p;
    const unsigned short* const whole = p;
    while (p != end && isDigit(*p)) ++p;
    const size_t wholeCount = size_t(p - whole);
    const unsigned short* fract = p;
    size_t fractCount = 0;
    // Text such as ".5" or a lone minus has no whole digits and is refused. Leading zeros count
    // towards the limit, as the digits are counted and not weighed.
    if (wholeCount == 0 || wholeCount > DBFixPtKey::kMaxDecimalDigits) return false;
    if (p != end) {
        if (*p++ != point) return false;
        fract = p;
        while (p != end && isDigit(*p)) ++p;
        fractCount = size_t(p - fract);
        // Refuses "5." for its empty fraction and "1.2.3" for what follows the second run of
        // digits.
        if (p != end || fractCount == 0 || fractCount > DBFixPtKey::kMaxDecimalDigits) return false;
    }
    DBFixPtKey k;
    k.SetDecimal(negative, whole, wholeCount, fract, fractCount, descending);
    key = k;
    return true;
}

}  // namespace

// Tries the digits as they stand first, and parses the text to a FixPt when that is refused. Both
// ways have to give the same key for the same value.
void MakeNumberKeyOfUnits(HBAbstractKey& key, const unsigned short* units, unsigned long count, const Locale& locale,
                          bool descending) {
    const International* rules = locale.GetInternational();
    // The fallback rules serve the quick attempt; the full parse below is given the locale itself.
    if (!rules) rules = Locale::FixedInternationals(Locale::kUnicodeStandard);
    if (PlainNumberKey(key, units, count, *rules, descending)) return;
    FixPt number;
    const int parsed = number.Set(units, count, locale);
    NumberKey(key, number, parsed, descending);
}

// Makes the key straight from the stored bytes, without decoding the text. False leaves the key as
// it was and says that the entry must be read the general way.
bool MakeStoredNumberKey(HBKey<255>& key, const unsigned char* bytes, uint32_t size, const International& rules,
                         bool descending) {
    // The longest plain number: a minus, the most digits on either side and the point.
    constexpr uint32_t kMost = 2 + 2 * DBFixPtKey::kMaxDecimalDigits;
    // The size limit also bounds the digits array below, since each digit comes from one byte.
    if (size == 0 || size > kMost) return false;
    // Entries this short without a tag byte hold one unit a byte; the plain number's units
    // (digits, minus, a point below 0x80) are none of the tags below 0x20 nor line breaks,
    // so its text is one value of those units. Its digits are read as the bytes stand:
    // each is its unit xor the storage mask. A point below 0x20 is a tag where it stands.
    const unsigned short point = rules.GetDecimalPoint();
    const unsigned short separator = rules.GetThousandsSeparator();
    auto isDigit = [](unsigned short c) { return c >= '0' && c <= '9'; };
    // These are the refusals of PlainNumberKey; the two must agree on which rules allow the quick
    // way.
    if (point >= 0x80 || isDigit(point) || point == '-' || separator == '-' || separator >= 0xA0) return false;
    constexpr unsigned char kMask = kSCSUStorageMask;
    // No byte equals -1, so under such rules whole numbers still pass while text that goes on
    // after its first digits is refused.
    const int pointByte = point >= 0x20 ? int(point ^ kMask) : -1;
    unsigned char digits[kMost];
    size_t count = 0;
    const unsigned char* p = bytes;
    const unsigned char* const end = bytes + size;
    const bool negative = *p == ('-' ^ kMask);
    if (negative) ++p;
    // The subtraction is unsigned: a unit below '0' wraps to a huge number, so one comparison
    // rejects units on both sides of the digits.
    for (unsigned d; p != end && (d = unsigned((*p ^ kMask) - '0')) <= 9u; ++p) digits[count++] = uint8_t(d);
    const size_t wholeCount = count;
    if (wholeCount == 0 || wholeCount > DBFixPtKey::kMaxDecimalDigits) return false;
    if (p != end) {
        if (int(*p++) != pointByte) return false;
        for (unsigned d; p != end && (d = unsigned((*p ^ kMask) - '0')) <= 9u; ++p) digits[count++] = uint8_t(d);
        const size_t fractCount = count - wholeCount;
        if (p != end || fractCount == 0 || fractCount > DBFixPtKey::kMaxDecimalDigits) return false;
    }
    // The digits of both sides lie in one run without the point. "-12.50" arrives as 1, 2, 5, 0
    // with counts 2 and 2.
    DBFixPtKey::SetDigits(key, negative, digits, wholeCount, count - wholeCount, descending);
    return true;
}

// Makes an ascending key for text that is one plain number. False covers long or empty text, other
// text, and a buffer that gives no pointer to its units; the caller then takes the general way.
bool MakePlainNumberKey(HBAbstractKey& key, const TextBuffer& text, const International& rules) {
    constexpr unsigned long kMost = 2 + 2 * DBFixPtKey::kMaxDecimalDigits;
    const unsigned long count = text.GetLength();
    if (count == 0 || count > kMost) return false;
    const unsigned short* units = text.GetPointer(0, count);
    return units && PlainNumberKey(key, units, count, rules, false);
}

namespace {

bool MakeFirstValueKey(HBAbstractKey& key, TextIterator& it, DBDataType type, const International* language,
                       int levels) {
    // The iterator has to be moved to its first value before a key can be made from it. Later
    // values are not looked at, and text without a value is filed as null.
    if (!it.GetNextValue()) {
        key = DBMetaTree::KNullEntry;
        return true;
    }
    return DBMetaTree::MakeSortIndexKey(key, it, type, language, DBMetaTree::kValueKey, false, levels);
}

}  // namespace

bool DBMetaTree::MakeIndexKey(HBAbstractKey& key, const TextBuffer& text, const Locale& locale, DBDataType type,
                              const International* language, int levels) {
    TextIterator it(text, locale);
    return MakeFirstValueKey(key, it, type, language, levels);
}

bool DBMetaTree::MakeIndexKey(HBAbstractKey& key, const DBData& data, DBDataType type, const International* language,
                              int levels) {
    TextIterator it(data.GetAsText(), data.GetLocale());
    return MakeFirstValueKey(key, it, type, language, levels);
}

// Reduces a key to the part that a search for a beginning can match: the marker goes, and so does
// everything from the first level separator on. With content marker 12 34 00 00 05 the key starts
// 07 06; afterwards it is 03 02 12 34.
void DBMetaTree::ConvertToIndexKeyFragment(HBAbstractKey& key) {
    unsigned char* bytes = key.Bytes();
    if (bytes[0] == 0) return;
    // The sub-key's length is held against the key's own length, so that a length byte that is too
    // big does not lead past the key.
    unsigned count = bytes[1] < bytes[0] ? bytes[1] : bytes[0] - 1u;
    const unsigned char* content = bytes + 2;
    if (count > 0 && content[0] == kTextMarker) {
        ++content;
        --count;
    }
    // Without a separator the whole content is kept.
    unsigned keep = count;
    if (count >= 2 && content[0] == 0 && content[1] == 0) {
        // No primary weights: the fragment is the next level up to its end.
        content += 2;
        count -= 2;
        keep = 0;
        while (keep < count && content[keep] != 0) ++keep;
    } else {
        // Steps by whole weights of two bytes. In 12 00 00 34 the two zeros belong to different
        // weights and are not taken for a separator.
        for (unsigned i = 0; i + 1 < count; i += 2)
            if (content[i] == 0 && content[i + 1] == 0) {
                keep = i;
                break;
            }
    }
    // Source and target overlap, the content lying up to three bytes further on, so memcpy would
    // not do.
    std::memmove(bytes + 2, content, keep);
    bytes[1] = static_cast<unsigned char>(keep);
    bytes[0] = static_cast<unsigned char>(keep + 1);
}

// Takes the primary weight of the digit 0 as the line between marks and words. The answer 0 means
// that there is no such line; IsWordlessText then finds every nonzero weight at or above it and
// calls no text with primary weights wordless.
uint16_t DBMetaTree::FirstWordWeight(const International& language) {
    // The raw rules weigh each unit by its own value, which tells nothing of words.
    if (language.GetCountryCode() == Locale::kUnicodeRaw) return 0;
    static constexpr unsigned short kZero[] = {'0'};
    unsigned char weights[8];
    unsigned char length = sizeof weights;
    // One level is asked for, so the bytes are primary weights, and the first two are the digit's
    // weight with the high byte first.
    language.MakeKey(weights, length, kZero, 1, true, 1);
    return length >= 2 ? uint16_t(weights[0] << 8 | weights[1]) : 0;
}

// True for a key of a single text value whose primary weights all lie below firstWordWeight. Keys
// of several sub-keys or of other types answer false.
bool DBMetaTree::IsWordlessText(const HBAbstractKey& key, uint16_t firstWordWeight) {
    const unsigned char* bytes = key.Bytes();
    // One sub-key: its length byte, the text marker, then the collation bytes.
    if (bytes[0] < 3 || bytes[1] + 1u != bytes[0] || bytes[2] != kTextMarker) return false;
    const unsigned char* weights = bytes + 3;
    // The sub-key's length counts the marker, which is no weight.
    const unsigned count = bytes[1] - 1u;
    // The primary weights run two bytes each up to the level separator 00 00.
    for (unsigned i = 0; i + 1 < count; i += 2) {
        const uint16_t weight = uint16_t(weights[i] << 8 | weights[i + 1]);
        if (weight == 0) break;
        if (weight >= firstWordWeight) return false;
    }
    // Text with no primary weights at all arrives here as well, its first pair being the
    // separator.
    return true;
}

// A path that was not set reads as KBegin, so callers can compare without a null check; HasPath
// tells the two cases apart.
const HBAbstractKey& DBMetaTree::Path::GetBinPath() const {
    if (mData) return *mData;
    return KBegin;
}

}  // namespace Quarn

// ---- the stored tree ----

namespace Quarn {

// Conjoined to a bin key, these name the bin's two companions. The first holds, in another order,
// the keys of the bin's entries as data; the second gives, for an entry, its key in that order.
// MoveInBin reads the first, PlaceAt goes through the second.
const HBKey<2> DBMetaTree::KAltSortConjoin(std::in_place, 1, 0x00);
const HBKey<2> DBMetaTree::KAltLookupConjoin(std::in_place, 1, 0x01);

namespace {

// A bin key followed by an entry key.
void JoinPath(HBAbstractKey& path, const HBAbstractKey& bin, const HBAbstractKey& entry) {
    // Two keys that do not join become KBegin, so no half-made path goes on to the callers.
    if (!path.Concat(bin, entry)) path = KBegin;
}

// The two halves of a path [bin, entry]; false for anything else.
bool SplitPath(const HBAbstractKey& path, HBAbstractKey& bin, HBAbstractKey& entry) {
    if (!path.IsValid() || path.SubKeyCount() != 2) return false;
    path.Extract(bin, 1);
    path.ExtractLast(entry);
    return !bin.IsEmpty() && !entry.IsEmpty();
}

// A bin key: one serial sub-key.
bool IsBinKey(const HBAbstractKey& key) {
    // KBegin is excluded by name, because under the tree it holds the row count and not a bin.
    return key.IsValid() && key.SubKeyCount() == 1 && key.IsValidSerialKey() && key != KBegin;
}

}  // namespace

// With a shared cache the tree opens its lists in the cache passed in and under that cache's
// mutex, so trees that share it take turns with one open list. Without one it makes its own.
DBMetaTree::DBMetaTree(const HBPosition& position, const HBAbstractKey& keyWord, DBRowSet& owner, Cache* shared)
    : mRowSet(&owner),
      mOwnerPos(position),
      mOwnCache(shared ? nullptr : std::make_unique<Cache>()),
      mCachedPath(shared ? shared->mCachedPath : mOwnCache->mCachedPath),
      mCachedRidList(shared ? shared->mCachedRidList : mOwnCache->mCachedRidList),
      mCacheMutex(shared ? shared->mCacheMutex : mOwnCache->mCacheMutex),
      mCacheIter(shared ? shared->mCacheIter : mOwnCache->mCacheIter) {
    // Without a key word the tree hangs at the position itself; otherwise it is the node of that
    // key word below it.
    if (keyWord.IsEmpty()) {
        mTreePos = position;
        mIsEmpty = owner.GetError() != 0 || !mTreePos.IsValid();
    } else {
        mIsEmpty = !mTreePos.GetAnchor(position, keyWord);
        // The tree is not stored yet. The position is still set to where it would be, so that a
        // later build has a place to write to.
        if (mIsEmpty) mTreePos.SetAnchor(position, keyWord);
    }
    const DBFileUser* user = owner.GetFileUser();
    mInDatabaseFile = mTreePos.GetFilePtr() && (!user || mTreePos.GetFilePtr() != user->GetTempFile());
    // When the count cannot be read, mRowCount keeps its initial value and the tree still counts
    // as filled.
    if (!mIsEmpty) ReadCount(mTreePos, mRowCount);
}

DBMetaTree::~DBMetaTree() {
    if (mTempPos) mTempPos->RemoveNode();
}

// The temporary position is made on first use, so a tree that needs none creates no node; the
// destructor removes the node of one that did.
HBTempPosition& DBMetaTree::TempPosition() const {
    if (!mTempPos) {
        const DBFileUser* user = mRowSet->GetFileUser();
        mTempPos = std::make_unique<HBTempPosition>(user ? user->GetTempFile() : nullptr);
    }
    return *mTempPos;
}

// The count is stored under KBegin as eight bytes, high byte first. On false, count is left as it
// was.
bool DBMetaTree::ReadCount(const HBPosition& tree, long long& count) {
    unsigned char bytes[8];
    uint32_t size = 0;
    HBPosition at(tree);
    if (at.Get(KBegin, bytes, size, sizeof bytes) != HBPosition::kValue || size != sizeof bytes) return false;
    uint64_t value = 0;
    for (unsigned char b : bytes) value = (value << 8) | b;
    // A count no tree can hold is damage: the rows are still walked, only the count is unknown.
    if (value > uint64_t(INT64_MAX)) return false;
    count = static_cast<long long>(value);
    return true;
}

void DBMetaTree::StoreRowCount() const {
    unsigned char bytes[8];
    // A count at or below zero is written as 0, so the stored value stays one that ReadCount
    // accepts.
    uint64_t value = mRowCount > 0 ? uint64_t(mRowCount) : 0;
    for (int i = 7; i >= 0; --i, value >>= 8) bytes[i] = static_cast<unsigned char>(value);
    mTreePos.Put(KBegin, bytes, sizeof bytes);
}

// Answers null when the row set gives no cursor, which callers have to check for.
std::unique_ptr<DBCursor> DBMetaTree::MakeOwnerCursor() const {
    std::unique_ptr<DBCursor> cursor = mRowSet->MakeCursor();
    if (!cursor) return nullptr;
    cursor->SetTraversalMode(true);
    if (mInDatabaseFile) cursor->SetAccessFlags(short(cursor->GetAccessFlags() | 0xF0));
    return cursor;
}

// ---- the open rid list ----

bool DBMetaTree::OpenList(const HBAbstractKey& path, bool create) const {
    // Callers such as ListHolds and Step hold this mutex already, so it must be one that the same
    // thread can take again.
    MutexHolder hold(mCacheMutex);
    // The open list serves again if it is the one asked for and still has storage, which spares
    // reading it anew on every step of a walk.
    if (mCachedPath.HasPath() && mCachedPath.GetBinPath() == path && mCachedRidList.LockedHasStorage()) return true;
    if (create) {
        // To create a list the path must split into bin and entry, and the bin's node must exist
        // before a list is put under it.
        HBKey<255> bin{std::in_place, 0}, entry{std::in_place, 0};
        if (!SplitPath(path, bin, entry) || !EnsureNode(bin)) {
            // List and cached path are given up together. If the path stayed, the next call for it
            // could take the wrong list for the open one.
            mCachedRidList.Initialize(HBPosition(), KNull, false);
            mCachedPath.Free();
            return false;
        }
    }
    if (mCachedRidList.Initialize(mTreePos, path, create)) {
        mCachedPath.SetBinPath(path);
        return true;
    }
    mCachedPath.Free();
    return false;
}

bool DBMetaTree::OpenListReadingFirst(const HBAbstractKey& path) const {
    MutexHolder hold(mCacheMutex);
    if (mCachedPath.HasPath() && mCachedPath.GetBinPath() == path && mCachedRidList.LockedHasStorage()) return true;
    if (mCachedRidList.InitializeReadingFirst(mTreePos, path)) {
        mCachedPath.SetBinPath(path);
        return true;
    }
    mCachedPath.Free();
    return false;
}

// Opens the list where mBinPos stands, without a descent from the top of the tree. The position
// has to stand on the entry that path names, as it does right after MoveInBin answered kLeaf.
bool DBMetaTree::OpenListAtBin(const HBAbstractKey& path) const {
    MutexHolder hold(mCacheMutex);
    if (mCachedPath.HasPath() && mCachedPath.GetBinPath() == path && mCachedRidList.LockedHasStorage()) return true;
    if (mCachedRidList.InitializeAt(mBinPos)) {
        mCachedPath.SetBinPath(path);
        return true;
    }
    mCachedPath.Free();
    return false;
}

// The node is put just when it is not there already, so an existing bin is not written again.
bool DBMetaTree::EnsureNode(const HBAbstractKey& key) const {
    return mTreePos.Get(key) == HBPosition::kNode || mTreePos.PutNode(key);
}

bool DBMetaTree::SetCachedRidList(const DBRow& row) const {
    MutexHolder hold(mCacheMutex);
    const HBAbstractKey& path = row.mPath.GetBinPath();
    if (path == mCachedPath.GetBinPath()) return true;
    return OpenList(path, false);
}

bool DBMetaTree::ListHolds(const Path& path, const HBSerialKey<9>& rid) const {
    // KBegin and KEnd mark the edges of a walk and are no record ids.
    if (!path.HasPath() || rid == KBegin || rid == KEnd) return false;
    MutexHolder hold(mCacheMutex);
    return OpenList(path.GetBinPath(), false) && mCachedRidList.IsSet(rid);
}

// ---- bins ----

void DBMetaTree::ForgetBin() const {
    // All ones means that no place is remembered. TreeChangeCount uses the same value for an
    // unknown count, and NextList relies on neither being taken for a real one.
    mStandCount = ~uint64_t(0);
    mBinKey = KNull;
    mBinPos.Invalidate();
    mAltSortPos.Invalidate();
    mAltLookupPos.Invalidate();
    mAltOpen = false;
}

// Makes bin the current bin. For the bin already open and no rewind the positions stay where they
// stand, which lets NextList go on from its last list; otherwise the remembered standing place is
// void.
bool DBMetaTree::NewBin(const HBAbstractKey& bin, bool rewind) const {
    const bool same = bin == mBinKey && mBinPos.IsValid(true);
    if (!same || rewind) mStandCount = ~uint64_t(0);
    if (!same) {
        if (!(IsBinKey(bin) || IsRootBin(bin)) || !mBinPos.GetAnchor(mTreePos, bin)) {
            // After a failure nothing of the previous bin is kept, so mBinKey does not name a bin
            // in which the positions no longer stand.
            ForgetBin();
            return false;
        }
        mBinKey = bin;
    } else if (rewind) {
        mBinPos.GetBegin();
    }
    if (same && !rewind) return true;
    mAltOpen = false;
    // The other order counts as open just when both companions are there: one is needed to step
    // and the other to find a place. With one alone the bin is walked in key order.
    if (mHasAltOrders) {
        HBKey<31> alt{std::in_place, 0};
        alt = bin;
        if (alt.ConjoinData(KAltSortConjoin.Bytes()) && mAltSortPos.GetAnchor(mTreePos, alt)) {
            alt = bin;
            alt.ConjoinData(KAltLookupConjoin.Bytes());
            mAltOpen = mAltLookupPos.GetAnchor(mTreePos, alt);
        }
        if (!mAltOpen) mAltSortPos.Invalidate();
    }
    return true;
}

// One step from where the bin's position stands, to a list (kLeaf), a value (kLink, with data
// filled) or nothing. With the companions open, the sort companion names the next entry and
// mBinPos is then moved onto it, so that OpenListAtBin can be used in either order.
int DBMetaTree::MoveInBin(bool forward, HBAbstractKey& entry, HBAbstractKey& data) const {
    mStandCount = ~uint64_t(0);
    for (;;) {
        HBKey<255> key{std::in_place, 0};
        int kind;
        if (!mAltOpen) {
            kind = forward ? mBinPos.GetNext(key, data, 256) : mBinPos.GetPrev(key, data, 256);
            if (kind == HBPosition::kNoEntry) return kNoEntry;
        } else {
            HBKey<255> alt{std::in_place, 0};
            HBKey<221> target{std::in_place, 0};
            const int altKind = forward ? mAltSortPos.GetNext(alt, target, 222) : mAltSortPos.GetPrev(alt, target, 222);
            // The companion has run out, or it holds something that names no entry.
            if (altKind != HBPosition::kValue) return kNoEntry;
            key = target;
            kind = mBinPos.Get(key);
            if (kind == HBPosition::kValue && mBinPos.Get(key, data, 256) != HBPosition::kValue) kind = kNoEntry;
            if (kind == HBPosition::kNoEntry) return kNoEntry;
        }
        entry = key;
        // Entries past KEnd belong to index trees and are never walked; KBegin names the
        // place before the first entry and is never one (a damaged bin may hold it).
        if (key > KEnd) {
            // In key order, nothing that belongs to the walk can follow a key past KEnd. Going
            // back, such keys come first and are passed over one at a time.
            if (forward) return kNoEntry;
            continue;
        }
        if (key == KBegin) continue;
        // The parent link is a value too and comes out as kLink; callers recognise it by entry ==
        // KEnd.
        return kind == HBPosition::kValue ? kLink : kLeaf;
    }
}

int DBMetaTree::NextBin(HBAbstractKey& entry, HBAbstractKey& data) const { return MoveInBin(true, entry, data); }

int DBMetaTree::PrevBin(HBAbstractKey& entry, HBAbstractKey& data) const { return MoveInBin(false, entry, data); }

// Puts the bin's position on an entry, and with the companions open the sort companion on the same
// one, so that the next MoveInBin steps from there. KBegin and KEnd stand for the places before
// the first and after the last entry.
bool DBMetaTree::PlaceAt(const HBAbstractKey& entry) const {
    mStandCount = ~uint64_t(0);
    if (entry == KBegin) {
        mBinPos.GetBegin();
        if (mAltOpen) mAltSortPos.GetBegin();
        return true;
    }
    // The root bin has no parent link, so KEnd may not be stored; the end of the bin then stands
    // for it. Another entry that is not found is a failure.
    if (mBinPos.Get(entry) == HBPosition::kNoEntry) {
        if (entry != KEnd) return false;
        mBinPos.GetEnd();
    }
    if (mAltOpen) {
        if (entry == KEnd) {
            // The root's companion has no KEnd entry: its end.
            if (mAltSortPos.Get(KEnd) == HBPosition::kNoEntry) mAltSortPos.GetEnd();
        } else {
            // The entry's key in the other order is looked up first and then used to place the
            // sort companion.
            HBKey<255> alt{std::in_place, 0};
            if (mAltLookupPos.Get(entry, alt, 222) != HBPosition::kValue || !alt.IsValid() ||
                mAltSortPos.Get(alt) == HBPosition::kNoEntry)
                return false;
        }
    }
    return true;
}

// A bin's way up is stored as its own KEnd entry, and its value is the path [parent bin, entry]
// that leads down to the bin. path is written just when that value has this shape.
bool DBMetaTree::ReadParentLink(const HBAbstractKey& bin, HBAbstractKey& path) const {
    HBKey<255> key{std::in_place, 0};
    if (!key.Concat(bin, KEnd)) return false;
    HBKey<255> link{std::in_place, 0};
    if (mTreePos.Get(key, link, 256) != HBPosition::kValue) return false;
    HBKey<255> parent{std::in_place, 0}, entry{std::in_place, 0};
    if (!SplitPath(link, parent, entry) || !IsBinKey(parent)) return false;
    path = link;
    return true;
}

// The way down: the value at [bin, entry] is the key of the child bin. NextList uses this together
// with ReadParentLink to check that the two links agree.
bool DBMetaTree::ReadLink(const HBAbstractKey& bin, const HBAbstractKey& entry, HBAbstractKey& child) const {
    HBKey<255> key{std::in_place, 0};
    if (!key.Concat(bin, entry)) return false;
    HBKey<255> data{std::in_place, 0};
    if (mTreePos.Get(key, data, 256) != HBPosition::kValue || !IsBinKey(data) || data.Length() > 10) return false;
    child = data;
    return true;
}

// ---- walks ----

uint64_t DBMetaTree::TreeChangeCount() const {
    // For a file that is not local the count is given as unknown, and the shortcuts that depend on
    // an unchanged tree are then not taken.
    const HBFile* file = mTreePos.GetFilePtr();
    return file && file->IsLocal() ? file->GetChangeCount() : ~uint64_t(0);
}

// Moves path on to the next list that opens, in either direction. w is the height of path's bin: 1
// for a bin of lists, more for bins of links, 0 once a list is open. M limits how far up the walk
// may go, and counts turns true when it passes an entry at level m. Answers kEdge at the root's
// end and kFail when links do not agree.
DBMetaTree::Walk DBMetaTree::NextList(const HBAbstractKey& root, HBKey<255>& path, unsigned& w, bool forward,
                                      unsigned m, unsigned M, bool& counts) const {
    const unsigned levels = InternalLevelCount();
    bool placed = false;  // the bin's position stands on the entry of path already
    // Each round makes one move. Going forward from the last list of a bin: the first round reads
    // the parent link and climbs, w going from 1 to 2; the next goes down the parent's next link
    // to [child, KBegin] and w is 1 again; the third finds the child's first list, and w becomes
    // 0.
    for (;;) {
        // Taken before the reads, so that a change made while they run is noticed.
        const uint64_t count = TreeChangeCount();
        HBKey<255> bin{std::in_place, 0}, at{std::in_place, 0};
        // From the list this walk last gave, the tree unchanged since: the bin's positions
        // stand on its entry still.
        const bool stood = !placed && count != ~uint64_t(0) && count == mStandCount && path == mStandPath;
        if (!SplitPath(path, bin, at) || !NewBin(bin, false)) return Walk::kFail;
        if (stood && count == mStandCount) placed = true;  // not moved by opening the bin
        if (!(placed || PlaceAt(at))) return Walk::kFail;
        placed = false;
        HBKey<255> entry{std::in_place, 0}, data{std::in_place, 0};
        const int kind = MoveInBin(forward, entry, data);
        if (kind == kLeaf) {
            // Leaves stand only in the bins of the last level; a bin's parent link is never
            // one (a bin entered before its link was checked would otherwise walk it).
            if (w != 1 || (entry == KEnd && !mUpperChecked && bin == mUpperChild)) return Walk::kFail;
            if (m == 1) counts = true;
            JoinPath(path, bin, entry);
            if (OpenListAtBin(path)) {
                w = 0;
                // The place is remembered with the count taken before the reads. The next call for
                // this path skips PlaceAt if neither the count nor the bin has changed.
                mStandPath = path;
                mStandCount = count;
                return Walk::kList;
            }
            // A list that does not open is passed over: path names it already, so the next round
            // goes on from there.
            continue;
        }
        if (kind == kLink && entry != KEnd) {
            // Down into the child bin, which must name this entry as its parent.
            HBKey<255> child{std::in_place, 0}, back{std::in_place, 0}, here{std::in_place, 0};
            JoinPath(here, bin, entry);
            // Bins at level 1 hold lists, so a link found there is damage.
            if (w <= 1 || !IsBinKey(data) || data.Length() > 10) return Walk::kFail;
            child = data;
            const bool remember = count != ~uint64_t(0) && !mAltOpen && bin.Length() <= 30;
            // Into a bin of lists going forward, the bin's own parent link is read as its last
            // entry and checked before the walk leaves the bin (below), instead of being
            // looked up now: no descent of its own.
            const bool later = remember && forward && w == 2 && !mHasAltOrders;
            if (!later && (!ReadParentLink(child, back) || back != here)) return Walk::kFail;
            if (remember) {
                // The parent's position is kept together with the change count, so that coming
                // back up needs no new descent.
                mUpperPos = mBinPos;
                mUpperKey = bin;
                mUpperPath = here;
                mUpperChild = child;
                mUpperCount = count;
                mUpperChecked = !later;
            }
            if (w == m) counts = true;
            --w;
            // The child is entered at its edge: before its first entry going forward, at its
            // parent link going back.
            JoinPath(path, child, forward ? KBegin : KEnd);
            continue;
        }
        // The root has no parent link, so running out of entries there ends the walk in both
        // directions.
        if (kind == kNoEntry && bin == root) return Walk::kEdge;
        // Past the bin's end (forward) or before its start (back): up through the parent
        // link, which must lead back to this bin.
        if (kind == kNoEntry && forward) return Walk::kFail;
        // A bin entered without its parent link checked, the tree unchanged since: the link
        // must lead back to the entry the walk came down by. (After a change that memory is
        // void, and the way up below checks the link against its parent's entry.)
        if (!mUpperChecked && mUpperCount != ~uint64_t(0) && mUpperCount == count && bin == mUpperChild) {
            // Going forward the parent link has just been read as the bin's last entry, so
            // comparing it costs no lookup. Going back it was not met and is fetched.
            if (kind == kLink && entry == KEnd) {
                if (data != mUpperPath) return Walk::kFail;
            } else {
                HBKey<255> back{std::in_place, 0};
                if (!ReadParentLink(bin, back) || back != mUpperPath) return Walk::kFail;
            }
            mUpperChecked = true;
        }
        if (mUpperCount != ~uint64_t(0) && mUpperCount == count && !mHasAltOrders && bin == mUpperChild) {
            // Back up the link just come down, the tree unchanged since: the parent bin's
            // position goes back to that link's entry.
            ++w;
            if (w > M || w > levels) return Walk::kFail;
            path = mUpperPath;
            mBinPos = mUpperPos;
            mBinKey = mUpperKey;
            mAltOpen = false;
            // The memory is of one link and is used up by climbing it.
            mUpperCount = ~uint64_t(0);
            placed = true;
            continue;
        }
        // The general way up follows the parent link and then reads the link down from there; both
        // must name each other.
        HBKey<255> parent{std::in_place, 0}, parentBin{std::in_place, 0}, parentEntry{std::in_place, 0},
            child{std::in_place, 0};
        if (!ReadParentLink(bin, parent) || !SplitPath(parent, parentBin, parentEntry) ||
            !ReadLink(parentBin, parentEntry, child) || child != bin)
            return Walk::kFail;
        ++w;
        // Climbing higher than the tree has levels means links that do not lead to the root. M
        // stops a walk that is to stay within its group.
        if (w > M || w > levels) return Walk::kFail;
        path = parent;
    }
}

// Finds the place of a record id in the kept order and remembers it in mLast for the next call.
bool DBMetaTree::WalkOrder::Find(uint64_t rid, size_t& at) const {
    // A walk asks for the row it was last given, or one beside it.
    for (size_t near : {mLast, mLast + 1, mLast - 1}) {
        // With mLast at 0, mLast - 1 wraps to the largest size_t and fails this range test.
        if (near < mRids.size() && mRids[near] == rid) {
            at = mLast = near;
            return true;
        }
    }
    // The index by id is sorted on the first request that the neighbours do not answer. For ids 7,
    // 3, 5 it holds the places 1, 2, 0, and looking for 5 finds the middle one, place 2.
    if (mByRid.size() != mRids.size()) {
        mByRid.resize(mRids.size());
        for (size_t i = 0; i < mByRid.size(); ++i) mByRid[i] = uint32_t(i);
        std::sort(mByRid.begin(), mByRid.end(), [this](uint32_t a, uint32_t b) { return mRids[a] < mRids[b]; });
    }
    const auto found = std::lower_bound(mByRid.begin(), mByRid.end(), rid,
                                        [this](uint32_t place, uint64_t id) { return mRids[place] < id; });
    if (found == mByRid.end() || mRids[*found] != rid) return false;
    at = mLast = *found;
    return true;
}

// Takes over an order of all rows made elsewhere. mRowCount has to be final by then, since an
// order of any other size is dropped.
void DBMetaTree::KeepWalkOrder(std::unique_ptr<WalkOrder> order) const {
    MutexHolder hold(mCacheMutex);
    mWalkOrder = std::move(order);
    if (!mWalkOrder) return;
    // The change count is the order's seal: HeldWalkOrder drops the order as soon as the file's
    // count differs.
    mWalkOrder->mCount = TreeChangeCount();
    // Row places are 32-bit; an order no walk could trust is not kept.
    if (mWalkOrder->mCount == ~uint64_t(0) || mWalkOrder->Size() >= 0xFFFFFFFFu ||
        (long long)mWalkOrder->Size() != mRowCount)
        mWalkOrder.reset();
}

// To be called with mCacheMutex held. An outdated order is freed here, so the pointer is good just
// as long as the mutex is held and nothing changes.
const DBMetaTree::WalkOrder* DBMetaTree::HeldWalkOrder() const {
    if (!mWalkOrder) return nullptr;
    if (mHasAltOrders || mWalkOrder->mCount != TreeChangeCount()) {
        mWalkOrder.reset();
        return nullptr;
    }
    return mWalkOrder.get();
}

bool DBMetaTree::WalksKeptOrder() const {
    MutexHolder hold(mCacheMutex);
    return HeldWalkOrder() != nullptr;
}

// Answers whether the kept order could serve the step; on false the row is untouched and Step
// walks the bins. stepped then tells whether a row was reached or the walk ran over the edge.
bool DBMetaTree::StepInOrder(DBRow& row, long long n, bool forward, bool& stepped) const {
    // The order covers the whole tree row by row, so walks by group or within a group are refused.
    if (row.mMinLevel != 0 || row.mMaxLevel < InternalLevelCount()) return false;
    const WalkOrder* order = HeldWalkOrder();
    if (!order) return false;
    const HBAbstractKey& start = forward ? static_cast<const HBAbstractKey&>(KBegin) : KEnd;
    const HBAbstractKey& finish = forward ? static_cast<const HBAbstractKey&>(KEnd) : KBegin;
    const long long size = (long long)order->Size();
    // The walk's place: -1 before the first row, size after the last.
    long long at;
    if (row.mKey == start) {
        if (row.mPath.HasPath()) return false;  // from the edge of one list
        at = forward ? -1 : size;
    } else {
        uint64_t id;
        size_t found;
        if (!row.mPath.HasPath() || row.mKey == finish || !DBBitmap::RidValue(row.mKey, id) ||
            !order->Find(id, found))
            return false;
        const unsigned char* path = order->PathOf(found);
        // The id must be in the list that the row names. path[0] is the key's length, and the
        // comparison includes that byte.
        if (std::memcmp(row.mPath.GetBinPath().Bytes(), path, size_t(path[0]) + 1) != 0) return false;
        at = (long long)found;
    }
    // n is compared with the rows left before it is added, so a huge n cannot overflow. With 10
    // rows and at = 7, n = 5 exceeds the 3 left and gives 10, past the end; going back from at =
    // 2, n = 3 gives -1.
    const long long target = forward ? (n > size - at ? size : at + n) : (n > at + 1 ? -1 : at - n);
    if (target < 0 || target >= size) {
        row.SetKey(DBRow::MakeKey(finish));
        stepped = false;
        return true;
    }
    // As SetKey and then SetBinPath, the row's own copy of a path written over rather than
    // freed and made again: a walk steps a row along every row of the set.
    row.mKey = HBSerialKey<9>(order->Rid(size_t(target)));
    // Offsets count from 1, places in the order from 0.
    row.mOffset = target + 1;
    row.mPath.SetBinPath(order->PathOf(size_t(target)));
    stepped = true;
    return true;
}

// Moves row by n, taking rows from the open list through mCacheIter and calling NextList when that
// list is used up. With mMinLevel 0 each row counts. With 1, counts falls after a row and rises
// again at the next list, so each step forward lands on the first row of a list. Running out puts
// the row on the far edge and answers false.
bool DBMetaTree::Step(DBRow& row, long long n, bool forward) const {
    if (n < 0) return false;
    if (n == 0) return true;
    MutexHolder hold(mCacheMutex);
    if (bool stepped; StepInOrder(row, n, forward, stepped)) return stepped;
    const unsigned m = row.mMinLevel, M = row.mMaxLevel;
    const HBAbstractKey& start = forward ? static_cast<const HBAbstractKey&>(KBegin) : KEnd;
    const HBAbstractKey& finish = forward ? static_cast<const HBAbstractKey&>(KEnd) : KBegin;
    const bool fromEdge = row.mKey == start;
    bool counts = fromEdge || m == 0;
    HBSerialKey<9> r = row.mKey;
    HBKey<255> path{std::in_place, 0};
    HBKey<255> root{std::in_place, 0};
    InternalBinOne(row, root);
    unsigned w = 0;
    bool inList = false;
    if (row.mPath.HasPath()) {
        path = row.mPath.GetBinPath();
        // When the list is gone the walk goes on from its entry, w = 1 making NextList look for
        // the list after it.
        if (OpenList(path, false)) inList = !fromEdge && row.mKey != finish && mCachedRidList.IsSet(r);
        else w = 1;
        mCacheIter.GotoRid(r);
    } else if (fromEdge && !mIsEmpty && InternalLevelCount() > 0) {
        // Without a path the walk enters at the root's edge, at the height of the whole tree.
        JoinPath(path, root, start);
        w = InternalLevelCount();
    } else {
        if (fromEdge || mIsEmpty) {
            row.SetKey(DBRow::MakeKey(finish));
            return false;
        }
        return false;
    }
    long long remaining = n;
    HBKey<255> rowPath{std::in_place, 0};
    rowPath = path;
    while (remaining > 0) {
        if (w == 0) {
            // While counts is false the rest of the open list is skipped and the next list is
            // sought.
            if (counts) {
                HBSerialKey<9> next;
                if (forward ? mCacheIter.NextRid(next) : mCacheIter.PrevRid(next)) {
                    r = next;
                    rowPath = path;
                    --remaining;
                    counts = m == 0;
                    continue;
                }
            }
            // A window with mMaxLevel 0 ends with the list that it began in.
            if (M == 0) break;
            w = 1;
        }
        const Walk walk = NextList(root, path, w, forward, m, M, counts);
        if (walk == Walk::kList) {
            if (forward)
                mCacheIter.GetBegin();
            else
                mCacheIter.GetEnd();
            continue;
        }
        if (walk == Walk::kEdge) {
            row.SetKey(DBRow::MakeKey(finish));
            return false;
        }
        break;
    }
    if (remaining > 0) {
        // A window bound or a damaged tree: the walk ends as at the far end, so that no
        // caller steps again from where it stopped.
        row.SetKey(DBRow::MakeKey(finish));
        return false;
    }
    // Offsets number rows, so a walk that skips rows by group leaves the offset at 0, which means
    // unknown.
    long long offset = 0;
    if (m == 0) {
        const long long old = row.mOffset;
        if (forward) {
            // If the old row is no longer in its list, the row after it has moved into its number.
            // From offset 5, one step gives 6 when the row is still there and 5 when it is not.
            if (fromEdge) offset = n;
            else if (old > 0) offset = old + n - (inList ? 0 : 1);
        } else {
            // Counted from the far end: with 10 rows, one step back from KEnd gives offset 10.
            if (fromEdge) offset = InternalRowCount(row.mFlavor) - n + 1;
            else if (old > 0) offset = old - n;
        }
        if (offset < 0) offset = 0;
    }
    // The path is set after SetKey, which does not keep the row's old one.
    row.SetKey(r, offset);
    row.mPath.SetBinPath(rowPath);
    return true;
}

// Steps from the list named by path to the next one, across the whole tree whatever window the row
// has. On false, path may already have moved.
bool DBMetaTree::NextRidList(HBKey<255>& path, const DBRow& row) const {
    MutexHolder hold(mCacheMutex);
    HBKey<255> root{std::in_place, 0};
    InternalBinOne(row, root);
    unsigned w = 1;
    bool counts = false;
    return NextList(root, path, w, true, 0, 0xFFFF, counts) == Walk::kList;
}

bool DBMetaTree::StepForward(DBRow& row, const long long& n) const { return Step(row, n, true); }

bool DBMetaTree::StepBack(DBRow& row, const long long& n) const { return Step(row, n, false); }

// Goes down from the root bin by the first or last entry of each bin until it opens a list. A list
// that does not open gives way to its neighbour in the same bin.
bool DBMetaTree::EdgeRidList(DBRow& row, bool first) const {
    if (mIsEmpty) return false;
    MutexHolder hold(mCacheMutex);
    unsigned level = InternalLevelCount();
    HBKey<255> bin{std::in_place, 0};
    InternalBinOne(row, bin);
    if (level == 0 || !NewBin(bin, true)) return false;
    // Going back starts on the parent link, so that the first move gives the last real entry.
    if (!first && !PlaceAt(KEnd)) return false;
    for (;;) {
        HBKey<255> entry{std::in_place, 0}, data{std::in_place, 0};
        const int kind = MoveInBin(first, entry, data);
        if (kind == kLeaf) {
            if (level != 1) return false;
            HBKey<255> path{std::in_place, 0};
            JoinPath(path, bin, entry);
            if (OpenList(path, false)) {
                row.mPath.SetBinPath(path);
                return true;
            }
            continue;
        }
        // An empty bin gives its parent link at once when read forward, and that must not be
        // followed as a way down.
        if (kind != kLink || entry == KEnd || level <= 1 || !IsBinKey(data) || data.Length() > 10) return false;
        HBKey<255> here{std::in_place, 0}, back{std::in_place, 0};
        JoinPath(here, bin, entry);
        if (!ReadParentLink(data, back) || back != here) return false;
        bin = data;
        --level;
        if (!NewBin(bin, true) || (!first && !PlaceAt(KEnd))) return false;
    }
}

bool DBMetaTree::FirstRidList(DBRow& row) const { return EdgeRidList(row, true); }

bool DBMetaTree::LastRidList(DBRow& row) const { return EdgeRidList(row, false); }

bool DBMetaTree::GetRowKeyRelative(const long long& delta, DBRow& row) const {
    // A delta of 0 moves nothing and just makes sure that the row has a path.
    if (delta == 0) return row.mPath.HasPath() || InternalFind(row, false);
    const bool edge = row.mKey == KBegin || row.mKey == KEnd;
    // A row in the middle needs its list to step from; the two edges do not.
    if (!row.mPath.HasPath() && !edge && !InternalFind(row, false)) return false;
    return delta > 0 ? StepForward(row, delta) : StepBack(row, -delta);
}

bool DBMetaTree::GetRowKeyAbsolute(const long long& k, DBRow& row) const {
    const long long count = InternalRowCount(row.mFlavor);
    if (k <= 0) {
        row.SetKey(DBRow::MakeKey(KBegin));
        return false;
    }
    if (k > count) {
        row.SetKey(DBRow::MakeKey(KEnd));
        return false;
    }
    // o is the row's known offset, or 0 when the walk can start from an edge alone.
    long long o = row.mPath.HasPath() && row.mOffset > 0 && row.mKey != KBegin && row.mKey != KEnd ? row.mOffset : 0;
    if (o == 0) row.SetKey(DBRow::MakeKey(KBegin));
    // Offsets count every row, so the row's level window is opened for the walk and put back
    // before returning.
    const uint16_t minLevel = row.mMinLevel, maxLevel = row.mMaxLevel;
    row.mMinLevel = 0;
    row.mMaxLevel = 0xFFFF;
    const long long distance = k > o ? k - o : o - k;
    auto from = [&](long long d) { return d >= 0 ? StepForward(row, d) : StepBack(row, -d); };
    bool found;
    // Takes the shortest of three ways: from the start, from the end or from the row. With 100
    // rows, k = 90 and o = 50, the end is 11 steps away and the row 40, so it steps back 11 from
    // KEnd.
    if (k < count - k + 1) {
        if (k < distance) {
            row.SetKey(DBRow::MakeKey(KBegin));
            found = StepForward(row, k);
        } else {
            found = from(k - o);
        }
    } else if (count - k + 1 < distance) {
        row.SetKey(DBRow::MakeKey(KEnd));
        found = StepBack(row, count - k + 1);
    } else {
        found = from(k - o);
    }
    row.mMinLevel = minLevel;
    row.mMaxLevel = maxLevel;
    return found;
}

// Answers the row's number in the whole tree, from the kept order if there is one, otherwise by
// adding up lists. The row may come out with a new path.
bool DBMetaTree::GetRowOffset(DBRow& row) const {
    MutexHolder hold(mCacheMutex);
    if (const WalkOrder* order = HeldWalkOrder()) {
        uint64_t id;
        size_t at;
        if (DBBitmap::RidValue(row.mKey, id) && order->Find(id, at)) {
            const unsigned char* path = order->PathOf(at);
            if (!row.mPath.HasPath() ||
                std::memcmp(row.mPath.GetBinPath().Bytes(), path, size_t(path[0]) + 1) == 0) {
                HBKey<255> list{std::in_place, 0};
                list = path;
                row.mPath.SetBinPath(list);
                row.mOffset = (long long)at + 1;
                return true;
            }
        }
    }
    // A path whose list no longer holds the row is searched anew, provided the row still belongs
    // to the set.
    if (!ListHolds(row.mPath, row.mKey) && !(mRowSet->HasRow(row.mKey) && InternalFind(row, false))) {
        row.mOffset = 0;
        return false;
    }
    HBKey<255> path{std::in_place, 0};
    path = row.mPath.GetBinPath();
    if (!OpenList(path, false)) return false;
    // A separate row takes the offset within the list, leaving the caller's row as it is until the
    // sum is complete.
    DBRow inList(row.mKey, 0);
    if (!mCachedRidList.GetRowOffset(inList)) return false;
    // The rows of every list before this one.
    long long offset = inList.mOffset;
    Task task(134, 0, 0, InternalRowCount(row.mFlavor));
    task.Begin();
    HBKey<255> root{std::in_place, 0};
    InternalBinOne(row, root);
    unsigned w = 1;
    bool counts = false;
    for (;;) {
        const Walk walk = NextList(root, path, w, false, 0, 0xFFFF, counts);
        if (walk == Walk::kEdge) break;
        if (walk == Walk::kFail) {
            row.mOffset = 0;
            return false;
        }
        // NextList has left the earlier list open, so its count can be added. For lists of 4, 6
        // and 3 rows, the second row of the third has offset 2 + 6 + 4 = 12.
        offset += mCachedRidList.GetCount();
        w = 1;
        task.Continue(offset);
    }
    row.mOffset = offset;
    return true;
}

// Moves the row to the first row of its group at mMaxLevel. It climbs level - 1 parent links and
// then goes down as many bins by their first entries; at level 0 the row's own list is the group.
bool DBMetaTree::GoToBeginningOfLevel(DBRow& row) const {
    if (!row.mPath.HasPath() && !InternalFind(row, false)) return false;
    const unsigned levels = InternalLevelCount();
    unsigned level = row.mMaxLevel;
    // An open window asks for more levels than there are, so the tree's height bounds the climb.
    if (level > levels) level = levels;
    if (level != 0) {
        HBKey<255> bin{std::in_place, 0}, entry{std::in_place, 0};
        if (!SplitPath(row.mPath.GetBinPath(), bin, entry)) return false;
        for (unsigned i = 1; i < level; ++i) {
            HBKey<255> parent{std::in_place, 0};
            if (!ReadParentLink(bin, parent) || !SplitPath(parent, bin, entry)) return false;
        }
        MutexHolder hold(mCacheMutex);
        for (unsigned i = 1; i < level; ++i) {
            HBKey<255> data{std::in_place, 0};
            if (!NewBin(bin, true) || MoveInBin(true, entry, data) != kLink || entry == KEnd || !IsBinKey(data))
                return false;
            bin = data;
        }
        HBKey<255> data{std::in_place, 0};
        if (!NewBin(bin, true) || MoveInBin(true, entry, data) != kLeaf) return false;
        HBKey<255> path{std::in_place, 0};
        JoinPath(path, bin, entry);
        row.mPath.SetBinPath(path);
    }
    MutexHolder hold(mCacheMutex);
    HBSerialKey<9> first;
    const bool opened = SetCachedRidList(row);
    if (opened && mCachedRidList.NextAfter(DBRow::MakeKey(KBegin), first)) {
        // The path is held aside, because setting the key would lose it.
        const Path path = row.mPath;
        row.SetKey(first, 0);
        row.mPath = path;
        return true;
    }
    // An empty list: on to the first row after it, within the group.
    const Path path = row.mPath;
    row.SetKey(DBRow::MakeKey(KBegin), 0);
    row.mPath = path;
    return StepForward(row, 1);
}

// Answers the path of the entry at the given level above the row: 1 is the row's own list, and
// each further level follows one parent link. 0xFFFF asks for the topmost. KBegin is the answer
// when there is none.
void DBMetaTree::GetRowBinPath(const DBRow& row, unsigned short level, HBKey<255>& result) const {
    result = KBegin;
    if (mIsEmpty || level == 0) return;
    // Works on a copy, so a search for the row does not change the caller's.
    DBRow found(row);
    if (!found.mPath.HasPath() && !InternalFind(found, false)) return;
    result = found.mPath.GetBinPath();
    unsigned l = level == 0xFFFF ? InternalLevelCount() : level;
    for (; l > 1; --l) {
        HBKey<255> bin{std::in_place, 0}, entry{std::in_place, 0}, parent{std::in_place, 0};
        if (!SplitPath(result, bin, entry) || !ReadParentLink(bin, parent)) {
            result = KBegin;
            return;
        }
        result = parent;
    }
}

// ---- changes ----

void DBMetaTree::Add(const DBRow& row) {
    std::unique_ptr<DBCursor> cursor = MakeOwnerCursor();
    if (!cursor) return;
    cursor->Set(row.mKey);
    // The placed copy carries its path on to InternalPostAdd, as the caller's row is const.
    DBRow placed(row);
    InternalAdd(*cursor, placed);
    InternalPostAdd(false, placed.mPath, cursor.get());
}

// Puts the row into the list of its neighbour, without looking at the row's own values. A
// neighbour that is nowhere in the tree sends the row to the last list.
void DBMetaTree::AddAt(const DBRow& row, const DBRow& neighbour) {
    DBRow near(neighbour);
    if (!ListHolds(near.mPath, near.mKey) && !InternalFind(near, false)) {
        AddAtEnd(row);
        return;
    }
    {
        MutexHolder hold(mCacheMutex);
        if (!OpenList(near.mPath.GetBinPath(), true)) return;
        // The count grows by what the list really gained, so a row that was there already adds
        // nothing.
        const long long before = mCachedRidList.GetCount();
        mCachedRidList.Add(row.mKey);
        mCachedRidList.FlushCache();
        mRowCount += mCachedRidList.GetCount() - before;
        mIsEmpty = false;
        InternalPlaced(row.mKey, near.mPath.GetBinPath());
    }
    InternalPostAdd(false, near.mPath, nullptr);
}

void DBMetaTree::AddAtEnd(const DBRow& row) {
    // While AddAll builds the tree row by row, mLockHeld is set and nothing is added at the end.
    if (mLockHeld) return;
    DBRow last(row);
    {
        MutexHolder hold(mCacheMutex);
        InternalForceLastBinList(last);
        // Without a cached path no last list could be opened or created, and the tree stays as it
        // was.
        if (!mCachedPath.HasPath()) return;
        const long long before = mCachedRidList.GetCount();
        mCachedRidList.Add(row.mKey);
        mCachedRidList.FlushCache();
        mRowCount += mCachedRidList.GetCount() - before;
        mIsEmpty = false;
        last.mPath = mCachedPath;
        InternalPlaced(row.mKey, last.mPath.GetBinPath());
    }
    InternalPostAdd(false, last.mPath, nullptr);
}

// As for one row, but the lists are united in one go, and the count again follows the difference.
void DBMetaTree::AddAtEnd(const DBAbstractRidList& list) {
    if (mLockHeld || list.IsClear()) return;
    DBRow last;
    {
        MutexHolder hold(mCacheMutex);
        InternalForceLastBinList(last);
        if (!mCachedPath.HasPath()) return;
        const long long before = mCachedRidList.GetCount();
        mCachedRidList.OrRids(list);
        mCachedRidList.FlushCache();
        mRowCount += mCachedRidList.GetCount() - before;
        mIsEmpty = false;
        last.mPath = mCachedPath;
        InternalPlacedMany();
    }
    InternalPostAdd(false, last.mPath, nullptr);
}

// Builds the tree from the owner's rows, in bulk where that is possible and otherwise one row at a
// time. Answers 0 for a built tree and 1 when the task was stopped, in which case the tree is
// cleared.
DBError DBMetaTree::AddAll(long taskId, const unistring* name) {
    (void)name;
    const DBAbstractRidList* rows = mRowSet->GetRowIdList();
    Task task(taskId, 1, 0, mRowSet->GetRowCount());
    task.Begin();
    std::unique_ptr<DBCursor> cursor = MakeOwnerCursor();
    if (rows && !rows->IsClear() && !cursor) return DBRowSet::kSetUnavailable;
    // A stop, not an empty result, is what fails the build: records whose values give no
    // place (an index of records that hold nothing) leave a built, empty tree.
    bool stopped = false;
    // A negative answer, also used when bulk building is not tried, means row by row; 1 means
    // stopped; anything else means that the rows are in place. An existing tree is not built in
    // bulk.
    const int bulk = rows && !rows->IsClear() && cursor && mIsEmpty ? InternalBulkAdd(*cursor, task) : -1;
    if (bulk == 1) {
        // Clear returns at once on an empty tree, so the flag is dropped first to have the
        // half-built lists removed.
        mIsEmpty = false;
        Clear();
        stopped = true;
    } else if (bulk < 0 && rows && !rows->IsClear() && cursor) {
        cursor->SetPrefetchCount(5000);
        // The mutex is held for the whole build, as each InternalAdd may leave its list open for
        // the next.
        MutexHolder hold(mCacheMutex);
        mLockHeld = true;
        long long done = 0;
        cursor->BeginIteration();
        while (cursor->GetNext()) {
            DBRow scratch(cursor->GetRowKey(), 0);
            InternalAdd(*cursor, scratch);
            if (!task.Continue(++done)) {
                mLockHeld = false;
                mIsEmpty = false;
                Clear();
                stopped = true;
                break;
            }
        }
        cursor->EndIteration();
        mLockHeld = false;
        // What the last open list still holds is written here.
        mCachedRidList.FlushCache();
    }
    if (!stopped) {
        mIsEmpty = false;
        Path scratch;
        InternalPostAdd(true, scratch, cursor.get());
    }
    task.End();
    return stopped ? DBError(1) : DBError(0);
}

// Without an order of its own to check, this tree moves no row between lists; false tells
// Reconcile that nothing changed.
bool DBMetaTree::InternalResortBin(DBAbstractRidList&, DBRidList&, const HBAbstractKey&, const DBRow&, DBCursor&) {
    return false;
}

void DBMetaTree::InternalPostResort(const DBAbstractRidList&, DBCursor&, bool&) {}

// False sends Reconcile on to its walk over all bins.
bool DBMetaTree::InternalTakeOut(const DBAbstractRidList&, bool&) { return false; }

// Rows that belong to the set but stood in no list are put into the last one.
void DBMetaTree::InternalPostReconcile(const DBAbstractRidList& leftovers, bool& changed) {
    if (leftovers.IsClear()) return;
    MutexHolder hold(mCacheMutex);
    DBRow scratch;
    InternalForceLastBinList(scratch);
    if (!mCachedPath.HasPath()) return;
    const long long before = mCachedRidList.GetCount();
    mCachedRidList.OrRids(leftovers);
    mCachedRidList.FlushCache();
    mRowCount += mCachedRidList.GetCount() - before;
    mIsEmpty = false;
    InternalPlacedMany();
    changed = true;
}

// Leaves the last list of the tree open, creating one under the root bin when there is none. The
// callers check mCachedPath afterwards, since creating it can fail.
void DBMetaTree::InternalForceLastBinList(DBRow& row) {
    MutexHolder hold(mCacheMutex);
    if (LastRidList(row)) return;
    HBKey<255> root{std::in_place, 0}, path{std::in_place, 0};
    InternalBinOne(row, root);
    // The first list of an empty tree is filed under the invalid entry, as no value is known for
    // it.
    JoinPath(path, root, KInvalidEntry);
    if (OpenList(path, true)) row.mPath.SetBinPath(path);
}

// Brings the lists into line with the owner's rows: rows that left the set are dropped, and rows
// in no list are placed afterwards. With resort, rows may also move to another list. takeOut
// narrows this to a few rows and is ignored without resort.
DBError DBMetaTree::Reconcile(bool resort, const DBAbstractRidList* takeOut) {
    if (mIsEmpty) return 0;
    if (!resort) takeOut = nullptr;
    const DBAbstractRidList* rows = mRowSet->GetRowIdList();
    Task task(130, 1, 0, mRowSet->GetRowCount());
    task.Begin();
    // A few changed rows are taken out where they stand and placed again: the cost follows
    // the change, not the tree.
    bool takenOut = false;
    if (takeOut) {
        std::unique_ptr<DBCursor> cursor = MakeOwnerCursor();
        if (cursor && InternalTakeOut(*takeOut, takenOut)) {
            InternalPostResort(*takeOut, *cursor, takenOut);
            task.End();
            return 0;
        }
    }
    // The rows that belong and are in no list yet.
    DBTempRidList working(mTreePos.GetFilePtr());
    // Starts as all rows of the set. Without resort each list then prunes its own rows from it, so
    // what is left at the end is in no list.
    if (!takeOut && rows) working.Copy(*rows);
    std::unique_ptr<DBCursor> cursor;
    if (resort) cursor = MakeOwnerCursor();
    bool changed = takenOut;
    DBError error = 0;
    long long progress = 0;
    // The bins are read one after another by their keys, not along their links, and with positions
    // of their own, because opening lists moves the shared ones.
    HBPosition bins(mTreePos);
    bins.GetBegin();
    HBKey<255> bin{std::in_place, 0};
    HBKey<255> unused{std::in_place, 0};
    while (error == 0 && bins.GetNext(bin, unused, 256) != HBPosition::kNoEntry) {
        if (!IsBinKey(bin)) continue;
        HBPosition entries;
        if (!entries.GetAnchor(mTreePos, bin)) continue;
        entries.GetBegin();
        HBKey<255> entry{std::in_place, 0};
        for (;;) {
            const int kind = entries.GetNext(entry, unused, 256);
            if (kind == HBPosition::kNoEntry || entry > KEnd) break;
            // Lists are nodes; links and the parent link are values and are passed over.
            if (kind != HBPosition::kNode || entry == KBegin) continue;
            HBKey<255> path{std::in_place, 0};
            JoinPath(path, bin, entry);
            MutexHolder hold(mCacheMutex);
            if (!OpenList(path, false)) continue;
            const long long before = mCachedRidList.GetCount();
            if (!takeOut) {
                // Rows that are no longer in the set leave the list here; a set without a row list
                // empties every list.
                if (rows) mCachedRidList.AndRids(*rows);
                else mCachedRidList.Clear();
                if (!resort) {
                    working.PruneRids(mCachedRidList);
                } else if (cursor) {
                    DBRow row(DBRow::MakeKey(KBegin), 0);
                    row.mPath.SetBinPath(path);
                    if (InternalResortBin(working, mCachedRidList, entry, row, *cursor)) changed = true;
                }
            } else {
                mCachedRidList.PruneRids(*takeOut);
            }
            const long long after = mCachedRidList.GetCount();
            if (after != before) changed = true;
            // The difference is negative when rows were dropped, and the tree's count follows it
            // list by list.
            mRowCount += after - before;
            mCachedRidList.FlushCache();
            progress += after;
            if (!task.Continue(progress)) {
                error = 1;
                break;
            }
            // The list may have been written to since the position was read, so it is placed on
            // its key again before the next move. The same is done for the bin below.
            entries.Get(entry);
        }
        bins.Get(bin);
    }
    if (error != 0) {
        // A stopped run has trimmed some lists and not others, so the tree is cleared rather than
        // kept half done.
        Clear();
    } else if (resort) {
        if (cursor) InternalPostResort(takeOut ? *takeOut : working, *cursor, changed);
    } else {
        InternalPostReconcile(working, changed);
    }
    task.End();
    return error;
}

// Removes the stored tree and everything remembered about it. It does nothing on a tree marked
// empty, so callers that break off a build reset mIsEmpty first.
void DBMetaTree::Clear() {
    if (mIsEmpty) return;
    MutexHolder hold(mCacheMutex);
    mWalkOrder.reset();
    // The open list is let go before the storage under it is removed, so that it cannot be used or
    // flushed afterwards.
    mCachedRidList.Initialize(HBPosition(), KNull, false);
    mCachedPath.Free();
    InternalClear();
    mRowCount = 0;
    mIsEmpty = true;
    mHasAltOrders = false;
    ForgetBin();
    // The temporary node itself stays for further use; the destructor removes it.
    if (mTempPos) mTempPos->DeleteBelow();
}

}  // namespace Quarn
