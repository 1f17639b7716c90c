/*
 * Carries one value through a calculation: an operation computes from its operands into a separate
 * number or truth value and then stores the result over the left operand. The store helpers keep
 * the value, the opcode that tells its kind and the field spec in step; a computed result resets
 * the spec's table key, so the node stops counting as a field's value. Comparisons go through
 * ComparisonTruth, which walks two current texts directly and otherwise picks the way to compare
 * from a type table. Addition and subtraction take their result type from a second table. Date and
 * time conversions check before they store, while arithmetic stores first and then returns its
 * error.
 */
#include "DBEngine/Calc/DBDataArg.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "DBEngine/Calc/CalcLocale.h"
#include "DBEngine/Calc/Comparator.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/International.h"
#include "Support/Numbers/DateTime.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

namespace {

constexpr unsigned short kFullWidthZero = 0xFF10;
constexpr unsigned short kFullWidthNine = 0xFF19;
// The distance from an ASCII character to its full-width form: 0x30 ('0') + 0xFEE0 = 0xFF10.
constexpr unsigned short kFullWidthShift = 0xFEE0;

bool IsDecimalDigit(unsigned short ch) { return Unicode::GetCategory(ch) == Unicode::kNumberDecimalDigit; }

// Decimal digits of every script come in runs of ten, from zero to nine, so a digit's value
// is its distance from the start of its run, modulo ten where runs adjoin.
int DigitValue(unsigned short ch) {
    // Walks back to the first digit of the run: for '7' (0x37) it stops at 0x30 and the answer is
    // 7. The test against 0 keeps start - 1 from wrapping.
    unsigned short start = ch;
    while (start > 0 && IsDecimalDigit(static_cast<unsigned short>(start - 1))) --start;
    return (ch - start) % 10;
}

// The whole number in plain ASCII digits, with a leading '-' when negative: never grouped,
// never in scientific form, whatever the file's locale writes.
unistring PlainDigits(const FixPt& number) {
    unistring text;
    // A zero that carries a negative sign is still written as plain 0.
    if (number.IsNegative() && !number.IsZero()) text.push_back('-');
    const int digits = number.DecimalDigitsLeftOfDecPt();
    // A value with no digits before the point would otherwise give an empty text.
    if (digits <= 0) {
        text.push_back('0');
        return text;
    }
    // Positions count up from the units digit at 0, so the walk runs downwards to write the
    // highest digit first.
    for (int position = digits - 1; position >= 0; --position)
        text.push_back(static_cast<unsigned short>('0' + number.GetDecimalDigit(position)));
    return text;
}

}  // namespace

// Works on the last digit run and leaves the text on both sides of it alone. INV-0099 with 1: the
// run is units 4 to 7, read as 99, advanced to 100, padded to 0100 and put back. A run may also
// grow: A9-x becomes A10-x. The locale has no influence on the result.
void DBDataArg::IncrementSerialNumber(unistring& text, const FixPt& increment, const Locale&) {
    // Comes before the increment is looked at, so an empty text becomes 1 even for a zero,
    // negative or not-a-number increment.
    if (text.empty()) {
        text.assign(1, static_cast<unsigned short>('1'));
        return;
    }
    FixPt step(increment);
    // The fraction is cut off, not rounded: an increment of 2.7 adds 2.
    step.Truncate(0);
    if (step.IsNaN()) return;  // no number to add: the serial stays as it was

    // The last run of decimal digits.
    size_t end = text.size();
    while (end > 0 && !IsDecimalDigit(text[end - 1])) --end;
    // No digit anywhere: the increment itself becomes the serial, so ABC with 5 gives ABC5 and
    // with -5 gives ABC-5.
    if (end == 0) {
        text.append(PlainDigits(step));
        return;
    }
    size_t begin = end;
    bool wide = false;
    std::vector<uint8_t> digits;
    while (begin > 0 && IsDecimalDigit(text[begin - 1])) --begin;
    digits.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        const unsigned short ch = text[i];
        // One full-width digit is enough to have the whole run written back in full width; digits
        // of other scripts come back as ASCII.
        if (ch >= kFullWidthZero && ch <= kFullWidthNine) wide = true;
        digits.push_back(static_cast<uint8_t>(DigitValue(ch)));
    }

    // The run is read as a whole number of any length and advanced exactly, so a long run
    // never wraps or loses its low digits.
    FixPt number(step.GetPrecision());
    number.Set(false, digits, {});
    number += step;
    if (number.IsNaN()) return;  // beyond what a number can hold: left as it was

    unistring advanced = PlainDigits(number);
    // Padded back to the run's width after any sign, so that INV-0099 becomes INV-0100.
    const size_t width = end - begin;
    // The sign counts towards the width, and the zeros go in behind it: 005 less 7 is -2, which
    // becomes -02. A result as long as the run or longer gets no padding.
    if (advanced.size() < width) {
        const size_t signLength = advanced[0] == '-' ? 1 : 0;
        advanced.insert(signLength, width - advanced.size(), static_cast<unsigned short>('0'));
    }
    // A minus sign is shifted along with the digits: 0x2D + 0xFEE0 = 0xFF0D, the full-width
    // hyphen-minus.
    if (wide)
        for (unsigned short& ch : advanced) ch = static_cast<unsigned short>(ch + kFullWidthShift);
    // The width is that of the old run, even when the new digits are longer; using the new length
    // here would eat into the text that follows.
    text.replace(begin, width, advanced);
}

// ---- The value node ----------------------------------------------------------------------

namespace {

// Whether a text holds a malformed number: a second decimal point with no exponent marker
// since the first. The general reader still collects its digits (12.3.4 reads as 12.34);
// GetAsNumber takes no number from it.
bool HoldsMalformedNumber(const DBData& value) {
    if (value.GetDataType() != kDBText) return false;
    const International* international = value.GetLocale().GetInternational();
    const unsigned short point = international ? international->GetDecimalPoint() : u'.';
    // The locale's decimal point and the text's units pass through the same folding, so they are
    // compared in one form. Units below 0x00A0 stay as they are.
    const auto fold = [](unsigned short ch) { return ch < 0x00A0 ? ch : Unicode::ConvertToASCII(ch); };
    const unsigned short decimal = fold(point);
    const Text& text = value.GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    bool pointSeen = false, exponent = false;
    for (const unsigned short unit : units) {
        const unsigned short ch = fold(unit);
        if (ch == decimal) {
            // In 12.3.4 the second point finds pointSeen set and no exponent, so the text is
            // malformed. In 1.5e2.5 the marker in between lets the second point pass, but it also
            // clears the flag, so a further point would need another marker.
            if (pointSeen && !exponent) return true;
            pointSeen = true;
            exponent = false;
        } else if (ch == u'e' || ch == u'E') {
            exponent = true;
        }
    }
    return false;
}

// A type above 6 counts as a number in the type tables.
int TableType(int type) { return type < 0 || type > 6 ? 2 : type; }

// Indexed by the types of the two operands, in the order none, text, number, date, time,
// timestamp, container; the entry is the result's type in the same numbering. The table is
// symmetric and serves both addition and subtraction: two dates give a number (2), a date and a
// time give a timestamp (5), two timestamps give a time (4).
constexpr int32_t nativeTypeMatrix[7][7] = {
    {0, 0, 0, 0, 0, 0, 0},  // none
    {0, 2, 2, 3, 4, 5, 2},  // text
    {0, 2, 2, 3, 4, 5, 2},  // number
    {0, 3, 3, 2, 5, 4, 2},  // date
    {0, 4, 4, 5, 4, 5, 2},  // time
    {0, 5, 5, 4, 5, 4, 2},  // timestamp
    {0, 2, 2, 2, 2, 2, 2},  // container
};

// Indexed like the table above, but the entry names a way of comparing, not a type. Text against
// any type but none compares as text, even against a container, and 6 needs containers on both
// sides. A time and a timestamp have 0 in both orders, so they do not compare.
constexpr int32_t compareTypeMatrix[7][7] = {
    {0, 0, 0, 0, 0, 0, 0},  // none
    {0, 1, 1, 1, 1, 1, 1},  // text
    {0, 1, 2, 2, 2, 2, 2},  // number
    {0, 1, 2, 2, 2, 2, 2},  // date
    {0, 1, 2, 2, 2, 0, 2},  // time
    {0, 1, 2, 2, 0, 2, 2},  // timestamp
    {0, 1, 2, 2, 2, 2, 6},  // container
};

bool IsTimeKind(int type) { return type == kDBTime || type == kDBTimeStamp; }

// The seconds since 0001-01-01 00:00:00 of a value's date at midnight.
FixPt SecondsAtMidnight(const DBData& value) {
    DateTime date = value.GetAsDate();
    date.mHour = 0;
    date.mMinute = 0;
    date.mSec = 0;
    date.mMicroSec = 0;
    return date.GetSecondsSinceEpoch();
}

// A fresh zero with the number's precision and guard digits.
FixPt ZeroLike(const FixPt& number) {
    FixPt zero(number.GetPrecision());
    // The guard digits are set only when they differ from what a new number of this precision
    // already has.
    if (number.GetExtraPrecision() != zero.GetExtraPrecision()) zero.SetExtraPrecision(number.GetExtraPrecision());
    return zero;
}

// Era table, latest first: the first day number of each era.
struct EraRow {
    DBDataArg::Emperors era;
    long firstDay;
};
// GetEmperor takes the first row that starts on or before its day, so the rows must stay in
// descending order; a new era goes on top.
constexpr EraRow kEras[] = {
    {DBDataArg::kReiwa, 737180},   // 2019-05-01
    {DBDataArg::kHeisei, 726110},  // 1989-01-08
    {DBDataArg::kShowa, 703450},   // 1926-12-25
    {DBDataArg::kTaisho, 698189},  // 1912-07-30
    {DBDataArg::kMeiji, 682159},   // 1868-09-08
};

int YearOfDay(long long day) {
    DateTime date;
    date.SetDaysSinceEpoch(day);
    return date.mYear;
}

}  // namespace

// The node keeps a pointer and does not own the value, so the value must outlive the node.
DBDataArg::DBDataArg(DBData& value) : DBCalc(OpcodeForType(value.GetDataType())), mData(&value) {}

// Booleans are stored by this class as kDBNumber, so their type leads to kNumberOp here; code that
// has to keep a boolean a boolean must carry the opcode over as well.
uint16_t DBDataArg::OpcodeForType(DBDataType type) {
    switch (type) {
    case kDBText: return kTextOp;
    case kDBNumber: return kNumberOp;
    case kDBDate:
    case kDBTime:
    case kDBTimeStamp: return kDateTimeOp;
    case kDBContainer: return kContainerOp;
    case kDBNumber7: return kBooleanOp;
    default: return kEmptyOp;
    }
}

int DBDataArg::GetReturnNativeType(int first, int second) {
    // TableType folds types outside 0 to 6 into the number row and column, which keeps both
    // lookups inside their tables.
    return nativeTypeMatrix[TableType(first)][TableType(second)];
}

int DBDataArg::GetCompareNativeType(int first, int second) {
    return compareTypeMatrix[TableType(first)][TableType(second)];
}

// The table key is the mark: storing a computed result sets it to KUnknown, while copying from
// another node brings that node's key along.
bool DBDataArg::HoldsFieldValue() const { return mFieldSpec.GetTableKey() != KUnknown; }

// The opcode is copied, not derived from the data type, so a boolean stays a boolean, and the
// copied spec keeps a field operand a field operand. Two nodes may point to one value, hence the
// test on the pointers and not on the nodes.
void DBDataArg::SetValue(const DBDataArg& other) {
    if (mData != other.mData) *mData = *other.mData;
    SetOpcode(other.GetOpcode());
    mFieldSpec = other.mFieldSpec;
}

void DBDataArg::TakeValue(DBDataArg& other) {
    // AsPoolable is null for a plain node, whose value belongs to someone else, and for a
    // DBSymbolArg; those are copied so that their value stays intact. Nodes sharing one value go
    // this way too, which avoids moving a value onto itself.
    if (!other.AsPoolable() || mData == other.mData) return SetValue(other);
    *mData = std::move(*other.mData);
    SetOpcode(other.GetOpcode());
    mFieldSpec = other.mFieldSpec;
}

void DBDataArg::SetValue(const DBData& value) {
    if (mData != &value) *mData = value;
    mFieldSpec.SetTableKey(KUnknown);
    // Derived after the assignment and from the node's own value, so it also holds when the caller
    // passed that very value.
    SetOpcode(OpcodeForType(mData->GetDataType()));
}

void DBDataArg::SetValue(bool value) { StoreBool(value); }

void DBDataArg::SetValue(long value) { StoreNumber(FixPt(value, FixPt::kMinPrecision)); }

// The node gets the number opcode whatever type is passed, even for a date or time type.
void DBDataArg::SetValue(const FixPt& number, DBDataType type) {
    mData->SetAsNumber(number, type);
    mFieldSpec.SetTableKey(KUnknown);
    SetOpcode(kNumberOp);
}

void DBDataArg::SetValue(const unistring& text, const DBFileUser* fileUser) {
    mData->SetAsText(text, fileUser ? fileUser->GetLocale() : SystemLocaleValue(), kDBText);
    mFieldSpec.SetTableKey(KUnknown);
    SetOpcode(kTextOp);
}

void DBDataArg::SetValue(const Text& text, const DBFileUser* fileUser) {
    mData->SetAsText(text, fileUser, kDBText);
    mFieldSpec.SetTableKey(KUnknown);
    SetOpcode(kTextOp);
}

// The invalid result is an ordinary number store of the not-a-number value, so the type is
// kDBNumber and the opcode kNumberOp.
void DBDataArg::SetToQuestion() { StoreNumber(FixPt::kNaN); }

void DBDataArg::StoreNumber(const FixPt& number, uint16_t opcode) {
    mData->SetAsNumber(number, kDBNumber);
    mFieldSpec.SetTableKey(KUnknown);
    SetOpcode(opcode);
}

void DBDataArg::StoreNumber(FixPt&& number) {
    mData->SetAsNumber(std::move(number), kDBNumber);
    mFieldSpec.SetTableKey(KUnknown);
    SetOpcode(kNumberOp);
}

// True and false are the numbers 1 and 0; kBooleanOp is what tells them from plain numbers.
void DBDataArg::StoreBool(bool value) { StoreNumber(value ? FixPt::kOne : FixPt::kZero, kBooleanOp); }

// Sameness of nodes, not the calculation's equality: opcode, data type and content must all agree,
// so the text 1 and the number 1 differ here although IsEqual may find them equal. The field spec
// takes no part.
bool DBDataArg::operator==(const DBCalc& other) const {
    if (GetOpcode() != other.GetOpcode()) return false;
    const DBDataArg* that = other.AsDataArg();
    if (!that) return false;
    const DBDataType type = mData->GetDataType();
    return type == that->mData->GetDataType() && DBData::ExactEqual(*mData, *that->mData, type);
}

// With a solver the copy is a node obtained from that solver; without one it is allocated with
// new, and the caller has to see to its release.
DBCalc* DBDataArg::DeepCopy(DBCalcSolver* solver) const {
    DBDataArg* copy;
    if (solver) {
        copy = solver->GetConstantArg();
        *copy->mData = *mData;
    } else {
        copy = new DBConstantArg(*mData);
    }
    // Needed for both branches: a new constant starts without the field's spec, and a node from
    // the solver must not keep an earlier one.
    copy->mFieldSpec = mFieldSpec;
    return copy;
}

bool DBDataArg::AsBool() const {
    if (GetOpcode() == kBooleanOp) {
        const FixPt& number = mData->GetAsNumber();
        // An empty number counts as false.
        return !number.IsEmpty() && !number.IsZero();
    }
    return mData->GetAsBoolean();
}

long DBDataArg::EraFirstDay(Emperors era) {
    for (const EraRow& row : kEras)
        if (row.era == era) return row.firstDay;
    // No row matches, as for kNoEra.
    return 0;
}

void DBDataArg::GetEmperor(Emperors& era, short& year) const {
    const long long day = mData->GetAsDate().GetDaysSinceEpoch();
    era = kNoEra;
    long base = 0;
    for (const EraRow& row : kEras) {
        if (row.firstDay <= day) {
            era = row.era;
            base = row.firstDay;
            break;
        }
    }
    // Era years follow calendar years, not anniversaries, and start at 1. Day 737179 (2019-04-30)
    // falls in Heisei: 2019 - 1989 + 1 = 31. One day later the Reiwa row matches and the year is
    // 2019 - 2019 + 1 = 1. Before the first era the 1 is not added.
    year = static_cast<short>(YearOfDay(day) - YearOfDay(base) + (era != kNoEra ? 1 : 0));
}

// ---- Conversions -------------------------------------------------------------------------

DBError DBDataArg::GetAsText() {
    const Text text(mData->GetAsText());  // a copy: the value's own text is replaced
    SetValue(text, mData->GetFileUser());
    return 0;
}

DBError DBDataArg::GetAsNumber() {
    // An empty value is left wholly as it is, so an empty text keeps its text type and opcode.
    if (mData->IsEmpty()) return 0;
    const FixPt& number = mData->GetAsNumber();
    // The parsing result belongs to the number just read, so it is asked for after GetAsNumber. A
    // loose parse alone is no reason for refusal; it takes a second decimal point as well, which
    // saves scanning texts that parsed cleanly.
    if (number.GetLastParsingResults() == FixPt::kParseNoNumber ||
        (number.GetLastParsingResults() == FixPt::kParseLoose && HoldsMalformedNumber(*mData))) {
        StoreNumber(FixPt());  // a malformed number reads as an empty one
    } else {
        // A copy is handed over because the number refers into the value that the store is about
        // to replace.
        StoreNumber(FixPt(number));
    }
    return 0;
}

DBError DBDataArg::GetAsDate() {
    // Unlike the number, time and timestamp conversions, an empty value does not keep its type
    // here: the node becomes a text.
    if (mData->IsEmpty()) {
        SetValue(Unicode::kEmptyString, mData->GetFileUser());
        return 0;
    }
    const DateTime date = mData->GetAsDate();
    // Checked before anything is stored, so on 500 the node's type, opcode and field spec are
    // unchanged. The time and timestamp conversions keep the same order.
    if (!date.IsValidDate()) return 500;
    mData->SetDateTime(date, kDBDate, kDBDate);
    mFieldSpec.SetTableKey(KUnknown);
    SetOpcode(kDateTimeOp);
    return 0;
}

DBError DBDataArg::GetAsTime() {
    if (mData->IsEmpty()) return 0;
    const DateTime time = mData->GetAsTime();
    if (!time.IsValidTime()) return 501;
    mData->SetDateTime(time, kDBTime, kDBTime);
    mFieldSpec.SetTableKey(KUnknown);
    SetOpcode(kDateTimeOp);
    return 0;
}

DBError DBDataArg::GetAsTimestamp() {
    if (mData->IsEmpty()) return 0;
    DateTime stamp = mData->GetAsTimeStamp();
    if (!stamp.IsValidTimeStamp()) return 500;
    stamp.mTimeStyle = 3;
    mData->SetDateTime(stamp, kDBTimeStamp, kDBTimeStamp);
    mFieldSpec.SetTableKey(KUnknown);
    SetOpcode(kDateTimeOp);
    return 0;
}

DBError DBDataArg::GetAsBoolean() {
    StoreBool(AsBool());
    return 0;
}

DBError DBDataArg::IsValid() {
    StoreBool(mData->IsValid());
    return 0;
}

DBError DBDataArg::IsEmpty() {
    // The test is finished before the store, which then replaces the tested value with the answer;
    // IsValid works the same way.
    StoreBool(mData->IsEmpty());
    return 0;
}

DBError DBDataArg::True() {
    StoreBool(true);
    return 0;
}

DBError DBDataArg::False() {
    StoreBool(false);
    return 0;
}

DBError DBDataArg::Negate() {
    if (mData->IsEmpty()) return 0;
    FixPt number(mData->GetAsNumber());
    // Empty and not-a-number values pass through with their type; any other value, a date
    // included, comes out as a plain number.
    if (number.IsNaN()) return 0;
    number.Negate();  // zero stays zero
    StoreNumber(std::move(number));
    return 0;
}

// ---- Comparisons -------------------------------------------------------------------------

bool DBDataArg::Compare(const DBDataArg& other, Relation relation) const {
    const DBData& a = *mData;
    const DBData& b = *other.mData;
    const int t1 = a.GetDataType();
    const int t2 = b.GetDataType();
    const auto numbers = [relation](const FixPt& x, const FixPt& y) {
        switch (relation) {
        case Relation::kEqual: return x == y;
        case Relation::kLess: return x < y;
        case Relation::kLessOrEqual: return x < y || x == y;
        }
        return false;
    };
    // Must come before the table lookup: the table gives 2 for a date against a time or timestamp,
    // which would compare the date's own number with a count of seconds. Taken at midnight, a date
    // equals a timestamp of the same day only when that stamp reads 00:00:00.
    if (t1 == kDBDate && IsTimeKind(t2)) return numbers(SecondsAtMidnight(a), b.GetAsNumber());
    if (IsTimeKind(t1) && t2 == kDBDate) return numbers(a.GetAsNumber(), SecondsAtMidnight(b));
    switch (GetCompareNativeType(t1, t2)) {
    case 1: {
        const Text& x = a.GetAsText();
        const Text& y = b.GetAsText();
        // The left operand's locale decides, so swapping operands of different locales may change
        // the outcome.
        const Locale& locale = a.GetLocale();
        if (relation == Relation::kEqual) return EqualityComparator(x, y, locale).Run();
        if (relation == Relation::kLess) return LessThanComparator(x, y, locale).Run();
        // Less or equal in one walk.
        return OrderComparator(x, y, locale).Order() <= 0;
    }
    case 6:
        switch (relation) {
        case Relation::kEqual: return DBData::Equal(a, b, kDBContainer);
        case Relation::kLess: return DBData::Compare(a, b, kDBContainer) == -1;
        case Relation::kLessOrEqual: return DBData::Compare(a, b, kDBContainer) <= 0;
        }
        return false;
    case 2: return numbers(a.GetAsNumber(), b.GetAsNumber());
    // Pairs that do not compare answer false to all three relations, equality included. Callers
    // that invert an answer must therefore rule such pairs out first.
    default: return false;
    }
}

namespace {

// A comparison's truth for two texts, as the walks of Compare answer it for each opcode.
bool TextComparisonTruth(uint16_t opcode, const Text& x, const Text& y, const Locale& locale) {
    // The opcodes 66 and 67, 69 and 70, and 71 and 72 are pairs with one meaning each: less or
    // equal, not equal, greater or equal. Opcode 73 reaches the default, greater than.
    switch (opcode) {
    case 65: return LessThanComparator(x, y, locale).Run();
    case 66:
    case 67: return OrderComparator(x, y, locale).Order() <= 0;
    case 68: return EqualityComparator(x, y, locale).Run();
    case 69:
    case 70: return !EqualityComparator(x, y, locale).Run();
    case 71:
    case 72: return !LessThanComparator(x, y, locale).Run();
    default: return OrderComparator(x, y, locale).Order() > 0;
    }
}

}  // namespace

bool DBDataArg::ComparisonTruth(uint16_t opcode, const DBDataArg& other) const {
    // Two values of text whose text is current, as a text field and a text constant are:
    // their texts are walked where they lie, with nothing to convert or ask first.
    const DBData& a = *mData;
    const DBData& b = *other.mData;
    // A shortcut that must give the same answers as the text case of Compare: the same comparators
    // and the left value's locale. The flags and pointers are tested first because the texts are
    // then dereferenced directly.
    if (a.mDataType == kDBText && b.mDataType == kDBText && a.mTextValid && b.mTextValid && a.mText && b.mText)
        return TextComparisonTruth(opcode, *a.mText, *b.mText, a.mLocale);
    switch (opcode) {
    case 65: return Compare(other, Relation::kLess);
    case 66:
    case 67: return Compare(other, Relation::kLessOrEqual);
    case 68: return Compare(other, Relation::kEqual);
    default: break;
    }
    // The derived comparisons: the inverse of a basic one, and 0 for a pair that never compares.
    if (GetCompareNativeType(mData->GetDataType(), other.mData->GetDataType()) == 0) return false;
    // Inverting is sound only for pairs that do compare. For a time against a timestamp Compare
    // answers false to equality, and without the test above the inverse would report not equal,
    // greater and greater or equal as true.
    switch (opcode) {
    case 69:
    case 70: return !Compare(other, Relation::kEqual);
    case 71:
    case 72: return !Compare(other, Relation::kLess);
    default: return !Compare(other, Relation::kLessOrEqual);
    }
}

DBError DBDataArg::IsEqual(const DBDataArg& other) {
    // The truth is worked out in full before StoreBool overwrites the left operand; the other
    // comparison methods rely on the same order.
    StoreBool(ComparisonTruth(68, other));
    return 0;
}

DBError DBDataArg::IsLessThan(const DBDataArg& other) {
    StoreBool(ComparisonTruth(65, other));
    return 0;
}

DBError DBDataArg::IsLessThanOrEql(const DBDataArg& other) {
    StoreBool(ComparisonTruth(66, other));
    return 0;
}

DBError DBDataArg::IsNotEqual(const DBDataArg& other) {
    StoreBool(ComparisonTruth(69, other));
    return 0;
}

DBError DBDataArg::IsGrtrThan(const DBDataArg& other) {
    // 73 has no case of its own in ComparisonTruth or TextComparisonTruth; it takes their default
    // branches.
    StoreBool(ComparisonTruth(73, other));
    return 0;
}

DBError DBDataArg::IsGrtrThanOrEql(const DBDataArg& other) {
    StoreBool(ComparisonTruth(71, other));
    return 0;
}

// ---- Arithmetic --------------------------------------------------------------------------

DBError DBDataArg::AddOrSubtract(const DBDataArg& other, bool subtract) {
    const DBData& a = *mData;
    const DBData& b = *other.mData;
    // Two empty operands leave the node empty. With one empty operand the calculation goes on,
    // using whatever number that value reads as.
    if (a.IsEmpty() && b.IsEmpty()) return 0;
    const int t1 = a.GetDataType();
    const int t2 = b.GetDataType();
    int r = GetReturnNativeType(t1, t2);
    // The result is built apart from the operands, because x may point into the value that it will
    // replace. Its precision and guard digits come from the left operand.
    FixPt result = ZeroLike(a.GetAsNumber());
    // A date meeting a time or timestamp counts as the seconds of its midnight.
    std::optional<FixPt> midnight;  // made only when a date meets a time
    const FixPt* x = &a.GetAsNumber();
    const FixPt* y = &b.GetAsNumber();
    if (t1 == kDBDate && IsTimeKind(t2)) {
        x = &midnight.emplace(SecondsAtMidnight(a));
    } else if (IsTimeKind(t1) && t2 == kDBDate) {
        y = &midnight.emplace(SecondsAtMidnight(b));
    }
    if (subtract)
        x->Subtract(*y, result);
    else
        x->Add(*y, result);
    const bool notPositive = !result.IsNaN() && (result.IsZero() || result.IsNegative());
    const bool dateKind = r == kDBDate || r == kDBTimeStamp;
    // A date or timestamp that falls to zero or below is kept as a plain number: a time less a
    // date has the result type timestamp, but its seconds come out negative. This must precede the
    // store, which fixes the type, and it also skips the validity checks below.
    if (subtract && dateKind && notPositive) r = kDBNumber;
    mData->SetAsNumber(std::move(result), static_cast<DBDataType>(r));
    mFieldSpec.SetTableKey(KUnknown);
    SetOpcode(kNumberOp);
    // The sum keeps its date or timestamp type but is not checked for validity.
    if (!subtract && dateKind && notPositive) return 0;
    switch (r) {
    // The checks read the value already stored, so on 500 or 501 the node holds the result that
    // was refused.
    case kDBTime: return mData->GetAsTime().IsValidTime() ? 0 : 501;
    case kDBTimeStamp: return mData->GetAsTimeStamp().IsValidTimeStamp() ? 0 : 500;
    case kDBDate: return mData->GetAsDate().IsValidDate() ? 0 : 500;
    default: return 0;
    }
}

DBError DBDataArg::Add(const DBDataArg& other) { return AddOrSubtract(other, false); }

DBError DBDataArg::Subtract(const DBDataArg& other) { return AddOrSubtract(other, true); }

DBError DBDataArg::Multiply(const DBDataArg& other) {
    if (mData->IsEmpty() && other.mData->IsEmpty()) return 0;
    const FixPt& a = mData->GetAsNumber();
    FixPt result = ZeroLike(a);
    a.Multiply(other.mData->GetAsNumber(), result);
    // The product is a plain number even when a date or time went in; the other operations below
    // store theirs the same way.
    StoreNumber(std::move(result));
    return 0;
}

DBError DBDataArg::Divide(const DBDataArg& other) {
    if (mData->IsEmpty() && other.mData->IsEmpty()) return 0;
    const FixPt& a = mData->GetAsNumber();
    FixPt result = ZeroLike(a);
    // The error is held back until the result is stored, so a failed division still replaces the
    // left operand. Mod and Power do likewise.
    const int error = a.Divide(other.mData->GetAsNumber(), result);
    StoreNumber(std::move(result));
    return error;
}

DBError DBDataArg::Div(const DBDataArg& other) {
    // Not redundant with the same test in Divide: that one also returns 0, and the floor step
    // below would then store a number over the empty value.
    if (mData->IsEmpty() && other.mData->IsEmpty()) return 0;
    const DBError error = Divide(other);
    // On an error the node keeps what Divide stored.
    if (error != 0) return error;
    FixPt quotient(mData->GetAsNumber());
    quotient.Floor(true);
    StoreNumber(std::move(quotient));
    return 0;
}

DBError DBDataArg::Mod(const DBDataArg& other) {
    if (mData->IsEmpty() && other.mData->IsEmpty()) return 0;
    // Read in place: the value is replaced only once the remainder is taken.
    const FixPt& a = mData->GetAsNumber();
    FixPt result = ZeroLike(a);
    const int error = a.Mod(other.mData->GetAsNumber(), result);
    StoreNumber(std::move(result));
    return error;
}

DBError DBDataArg::Power(const DBDataArg& other) {
    if (mData->IsEmpty() && other.mData->IsEmpty()) return 0;
    // Works from a copy of the base, unlike Mod, which reads its left operand in place.
    const FixPt a(mData->GetAsNumber());
    FixPt result = ZeroLike(a);
    const int error = a.Power(other.mData->GetAsNumber(), result);
    StoreNumber(std::move(result));
    return error;
}

// ---- Constants ---------------------------------------------------------------------------

DBConstantArg::DBConstantArg(const DBFileUser* fileUser, const FixPt& number)
    : DBDataArg(kNumberOp, &mValue), mValue(fileUser, nullptr, kDBNumber) {
    // The base class is constructed before mValue, so it can take no more than the address; the
    // number is set here, once the member exists.
    mValue.SetAsNumber(number, kDBNumber);
}

DBConstantArg::DBConstantArg(const DBFileUser* fileUser, bool value)
    : DBDataArg(kBooleanOp, &mValue), mValue(fileUser, nullptr, kDBNumber) {
    mValue.SetAsNumber(value ? FixPt::kOne : FixPt::kZero, kDBNumber);
}

// The argument's type selects this constructor over the bool one, so an opcode must be passed as
// uint16_t; a plain int converts equally well to both and does not compile.
DBConstantArg::DBConstantArg(const DBFileUser* fileUser, uint16_t opcode)
    : DBDataArg(opcode, &mValue), mValue(fileUser, nullptr, kDBText) {}

DBConstantArg::DBConstantArg(const DBFileUser* fileUser, const unistring& text)
    : DBDataArg(kTextOp, &mValue), mValue(fileUser, nullptr, kDBText) {
    mValue.SetAsText(text, fileUser ? fileUser->GetLocale() : SystemLocaleValue(), kDBText);
}

DBConstantArg::DBConstantArg(const DBFileUser* fileUser, long value, int precision)
    : DBDataArg(kNumberOp, &mValue), mValue(fileUser, nullptr, kDBNumber) {
    // The caller chooses the precision, whereas SetValue(long) uses the smallest.
    mValue.SetAsNumber(FixPt(value, precision), kDBNumber);
}

// Copies the value into this node's own member, so the new constant does not depend on the other
// node's lifetime. Taking the opcode from the node keeps a boolean a boolean.
DBConstantArg::DBConstantArg(const DBDataArg& other) : DBDataArg(other.GetOpcode(), &mValue), mValue(other.Value()) {
    mFieldSpec = other.GetFieldSpec();
    // A virtual call: a plain value node answers 0, a constant its stored word.
    mFormatOptions = other.GetFormatOptions();
}

// With only a bare value to go by, the opcode follows the data type: a 1 stored as kDBNumber
// becomes a number, not a boolean. The field spec and format options keep their defaults.
DBConstantArg::DBConstantArg(const DBData& value)
    : DBDataArg(OpcodeForType(value.GetDataType()), &mValue), mValue(value) {}

}  // namespace Quarn
