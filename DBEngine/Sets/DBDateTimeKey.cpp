/*
 * Converts between date-time values and the bytes of a single index sub-key that sorts in time
 * order. Set encodes and Get decodes, while the two midnight-date methods do the same for plain
 * dates without a DateTime. All four share one table of midnight bytes, and Set and Get go to
 * DBFixPtKey when that table does not apply. Byte 0 counts the bytes after it, byte 1 the
 * sub-key's own, bytes 2 to 4 hold the date word and the seconds start at byte 5. Only Set writes
 * descending keys; both readers expect ascending ones.
 */
#include "DBEngine/Sets/DBDateTimeKey.h"

#include <cstring>

#include "DBEngine/Sets/DBFixPtKey.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"

namespace Quarn {

namespace {

// The seconds content of midnight, ascending and descending: most keys carry it (every
// date field's), and it is written and read without the number work.
struct Midnight {
    // The first index is 0 for ascending and 1 for descending, so Set can index it with its bool.
    unsigned char content[2][DBFixPtKey::kMaxContent];
    unsigned count[2];
    Midnight() {
        const FixPt zero = DateTime().GetSecsSinceMidnight();
        for (int d = 0; d < 2; ++d) count[d] = DBFixPtKey::SetContent(content[d], zero, d == 1);
    }
};

const Midnight& MidnightContent() {
    // Built on the first call, which C++ makes thread-safe, and unchanged afterwards.
    static const Midnight midnight;
    return midnight;
}

// Looks at the time fields alone, so a value without a date also takes the midnight path.
bool AtMidnight(const DateTime& value) {
    return value.mHour == 0 && value.mMinute == 0 && value.mSec == 0 && value.mMicroSec == 0;
}

}  // namespace

void DBDateTimeKey::Set(const DateTime& value, bool descending) {
    if (value.IsEmpty() || value.IsInvalid()) {
        *this = value.IsEmpty() ? static_cast<const HBAbstractKey&>(DBMetaTree::KNullEntry)
                                : static_cast<const HBAbstractKey&>(DBMetaTree::KInvalidEntry);
        if (descending) Invert();
        return;
    }
    uint32_t word = 0x800000;
    // Year 0 means no date: month and day are dropped, and the bare word sorts before every dated
    // one. For 15 March 2024 the word is 0x9FA0CF.
    if (value.mYear != 0)
        word |= uint32_t(value.mYear & 0x1FFF) << 10 | uint32_t(value.mMonth & 0xF) << 6 | uint32_t(value.mDay & 0x3F);
    // Complementing makes later dates smaller; the mask keeps the word to 24 bits. 0x9FA0CF
    // becomes 0x605F30.
    if (descending) word = ~word & 0xFFFFFF;
    // High byte first, so comparing bytes compares year, then month, then day.
    mKeyString[2] = static_cast<unsigned char>(word >> 16);
    mKeyString[3] = static_cast<unsigned char>(word >> 8);
    mKeyString[4] = static_cast<unsigned char>(word);
    // The seconds of a day fit in a few bytes, but a duration's hour may run to 2^31.
    unsigned char time[DBFixPtKey::kMaxContent];
    const unsigned char* content = time;
    unsigned n = 0;
    if (AtMidnight(value)) {
        const Midnight& midnight = MidnightContent();
        content = midnight.content[descending];
        n = midnight.count[descending];
    } else {
        n = DBFixPtKey::SetContent(time, value.GetSecsSinceMidnight(), descending);
    }
    if (5 + n > sizeof mKeyString) {  // no DateTime's fields reach this far
        *this = DBMetaTree::KInvalidEntry;
        if (descending) Invert();
        return;
    }
    for (unsigned i = 0; i < n; ++i) mKeyString[5 + i] = content[i];
    mKeyString[1] = static_cast<unsigned char>(3 + n);
    mKeyString[0] = static_cast<unsigned char>(4 + n);
}

int DBDateTimeKey::Get(DateTime& value) const {
    value.Reset();
    if (*this == DBMetaTree::KNullEntry) return DateTime::kEmpty;
    const unsigned length = mKeyString[0];
    const Midnight& midnight = MidnightContent();
    if (length == 4 + midnight.count[0] && mKeyString[1] + 1u == length &&
        std::memcmp(mKeyString + 5, midnight.content[0], midnight.count[0]) == 0) {
        // Midnight: the value the number decode below gives for these bytes.
        const uint32_t word = uint32_t(mKeyString[2]) << 16 | uint32_t(mKeyString[3]) << 8 | mKeyString[4];
        value.SetDate(static_cast<short>((word >> 6) & 0xF), static_cast<short>(word & 0x3F),
                      static_cast<short>((word >> 10) & 0x1FFF), true);
        value.SetTime(0, 0, 0, 0, true);
        value.mLastParsingResults = DateTime::kExact;
        return DateTime::kExact;
    }
    FixPt seconds;
    // The length test comes first: at 4 or less, length - 4 would leave no seconds bytes or wrap
    // around, being unsigned.
    if (length <= 4 || mKeyString[1] + 1u != length ||
        DBFixPtKey::GetContent(mKeyString + 5, length - 4, seconds) != FixPt::kParseValid) {
        // Keeps an undecodable key from being marked empty, the state reserved for the null entry.
        value.mIsEmpty = false;
        value.mLastParsingResults = DateTime::kInvalid;
        return DateTime::kInvalid;
    }
    const uint32_t word = uint32_t(mKeyString[2]) << 16 | uint32_t(mKeyString[3]) << 8 | mKeyString[4];
    value.SetDate(static_cast<short>((word >> 6) & 0xF), static_cast<short>(word & 0x3F),
                  static_cast<short>((word >> 10) & 0x1FFF), true);
    value.SetSecsSinceMidnight(seconds);
    value.mLastParsingResults = DateTime::kExact;
    return DateTime::kExact;
}

bool DBDateTimeKey::GetMidnightDate(const HBAbstractKey& key, int& year, int& month, int& day) {
    const unsigned char* k = key.Bytes();
    const Midnight& midnight = MidnightContent();
    const unsigned n = midnight.count[0];
    // Both counts must match before the content is compared. The top bit is set in every ascending
    // date word and clear in a complemented one.
    if (k[0] != 4 + n || k[1] != 3 + n || (k[2] & 0x80) == 0) return false;
    for (unsigned i = 0; i < n; ++i)
        if (k[5 + i] != midnight.content[0][i]) return false;
    const uint32_t word = uint32_t(k[2]) << 16 | uint32_t(k[3]) << 8 | k[4];
    year = int((word >> 10) & 0x1FFF);
    month = int((word >> 6) & 0xF);
    day = int(word & 0x3F);
    // Also guards the table below, since month - 1 must lie between 0 and 11.
    if (year < 1 || year > 4000 || month < 1 || month > 12 || day < 1) return false;
    static const unsigned char kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 29 February exceeds the table's 28 and passes only in a leap year, so 29 February 2023 gives
    // false.
    return day <= kDays[month - 1] || (month == 2 && day == 29 && Calendar::IsLeapYear(year));
}

void DBDateTimeKey::SetMidnightDate(int year, int month, int day) {
    const Midnight& midnight = MidnightContent();
    const unsigned n = midnight.count[0];
    // Arguments are masked, not checked, so the caller must pass a real date: month 16 would be
    // stored as 0.
    const uint32_t word = 0x800000 | uint32_t(year & 0x1FFF) << 10 | uint32_t(month & 0xF) << 6 | uint32_t(day & 0x3F);
    mKeyString[0] = static_cast<unsigned char>(4 + n);
    mKeyString[1] = static_cast<unsigned char>(3 + n);
    mKeyString[2] = static_cast<unsigned char>(word >> 16);
    mKeyString[3] = static_cast<unsigned char>(word >> 8);
    mKeyString[4] = static_cast<unsigned char>(word);
    std::memcpy(mKeyString + 5, midnight.content[0], n);
}

}  // namespace Quarn
