// Sort and index keys. The first byte picks a mode:
//  0  the rest is key bytes from a file: the number and date readers refuse or decode them,
//     and a decoded value writes a key that reads back as the same value;
//  1  the rest is two numbers (a sign byte, then digits 0-9 with one point): their keys,
//     both directions, order as the numbers do and read back as the numbers;
//  2  the rest is UTF-16 text: every data type and form makes a well-formed key that the
//     descending form mirrors, and text keys give well-formed find fragments.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DBEngine/Sets/DBDateTimeKey.h"
#include "DBEngine/Sets/DBFixPtKey.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/TextIterator.h"

using namespace Quarn;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void FuzzStoredKey(const uint8_t* data, size_t size) {
    unsigned char raw[256] = {};
    const size_t n = size < 255 ? size : 255;
    std::memcpy(raw + 1, data, n);
    raw[0] = static_cast<unsigned char>(n);

    DBFixPtKey numberKey;
    numberKey = raw;
    FixPt number;
    const int numberResult = numberKey.Get(number);
    Check(numberResult == FixPt::kParseEmpty || numberResult == FixPt::kParseValid ||
          numberResult == FixPt::kParseNoNumber);
    if (numberResult == FixPt::kParseValid) {
        DBFixPtKey again;
        again.Set(number, false);
        FixPt back;
        Check(again.Get(back) == FixPt::kParseValid && back == number);
        DBFixPtKey twice;
        twice.Set(back, false);
        Check(twice == again);
    }

    DBDateTimeKey dateKey;
    dateKey = raw;
    DateTime date;
    const int dateResult = dateKey.Get(date);
    Check(dateResult == DateTime::kExact || dateResult == DateTime::kEmpty || dateResult == DateTime::kInvalid);
    Check(date.mLastParsingResults == dateResult);
    if (dateResult == DateTime::kExact) {
        DBDateTimeKey again;
        again.Set(date, false);
        DateTime back;
        Check(again.Get(back) == DateTime::kExact);
        DBDateTimeKey twice;
        twice.Set(back, false);
        Check(twice == again);
    }
}

// A sign byte, then digits with at most one point, up to a byte 0xFF or the end.
FixPt ReadNumber(const uint8_t*& p, const uint8_t* end) {
    std::vector<uint8_t> whole, fract;
    bool negative = p < end && (*p++ & 1);
    bool inFraction = false;
    while (p < end && *p != 0xFF) {
        const uint8_t b = *p++;
        if (b % 11 == 10) inFraction = true;
        else (inFraction ? fract : whole).push_back(b % 11);
    }
    if (p < end) ++p;
    FixPt value(16);
    value.Set(negative, whole, fract);
    return value;
}

int Sign(int c) { return (c > 0) - (c < 0); }

void FuzzNumberOrder(const uint8_t* data, size_t size) {
    const uint8_t* p = data;
    const FixPt a = ReadNumber(p, data + size), b = ReadNumber(p, data + size);
    if (a.IsNaN() || b.IsNaN()) return;
    // Keys hold at most 200 digits; the order is exact for numbers that fit.
    const auto digits = [](const FixPt& x) { return x.DecimalDigitsLeftOfDecPt() + 9 * x.GetFractUsed(); };
    const bool fits = digits(a) <= DBFixPtKey::kMaxDigits && digits(b) <= DBFixPtKey::kMaxDigits;
    DBFixPtKey ua, ub, da, db;
    ua.Set(a, false);
    ub.Set(b, false);
    da.Set(a, true);
    db.Set(b, true);
    Check(ua.IsValid() && da.IsValid() && ua.Length() <= 104 && da.Length() <= 104);
    const int expected = a < b ? -1 : b < a ? 1 : 0;
    if (fits) {
        Check(Sign(ua.Compare(ub)) == expected);
        FixPt back;
        Check(ua.Get(back) == FixPt::kParseValid && back == a);
    } else {
        // Cut keys may tie but never reverse the order.
        Check(Sign(ua.Compare(ub)) * expected >= 0);
    }
    Check(Sign(da.Compare(db)) == -Sign(ua.Compare(ub)));
    Check(DBMetaTree::KNullEntry < ua && ua < DBMetaTree::KInvalidEntry);
}

void FuzzText(const uint8_t* data, size_t size) {
    std::vector<unsigned short> units(size / 2);
    for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<unsigned short>(data[2 * i] | data[2 * i + 1] << 8);
    TextBuffer buffer;
    buffer.Set(units.data(), units.size());
    static const Locale locales[] = {Locale(Locale::kEnglish), Locale(Locale::kGerman), Locale(Locale::kJapanese)};
    const Locale& locale = locales[size % 3];
    for (DBDataType type : {kDBText, kDBNumber, kDBDate, kDBTime, kDBTimeStamp, kDBContainer}) {
        for (DBMetaTree::MakeKeyType form : {DBMetaTree::kSortKey, DBMetaTree::kValueKey, DBMetaTree::kWordKey}) {
            TextIterator it(buffer, locale);
            if (!it.GetNextValue()) continue;
            if (form != DBMetaTree::kValueKey && !it.GetNextWord()) continue;
            HBKey<255> up, down;
            DBMetaTree::MakeSortIndexKey(up, it, type, nullptr, form, false, 0);
            DBMetaTree::MakeSortIndexKey(down, it, type, nullptr, form, true, 0);
            Check(up.IsValid() && down.IsValid() && up.SubKeyCount() == 1 && down.SubKeyCount() == 1);
            Check(up.Length() <= 221 && down.Length() <= 223);
            if (type == kDBText) {
                HBKey<255> inverted;
                inverted = up;
                Check(inverted.Invert() && inverted == down);
                HBKey<255> fragment;
                fragment = up;
                DBMetaTree::ConvertToIndexKeyFragment(fragment);
                Check(fragment.IsValid() || fragment.Length() == 1);
                Check(fragment.Length() <= up.Length());
            }
        }
    }
    HBKey<255> whole;
    DBMetaTree::MakeIndexKey(whole, buffer, locale, kDBText, nullptr);
    Check(whole.IsValid());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 3) {
    case 0: FuzzStoredKey(data + 1, size - 1); break;
    case 1: FuzzNumberOrder(data + 1, size - 1); break;
    default: FuzzText(data + 1, size - 1); break;
    }
    return 0;
}
