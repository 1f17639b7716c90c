// The stored locale record: written from any Locale's International, read back into a
// Saved_International, and digested (MD5) to tell sets of conventions apart.

#include "Support/Locale/Locale_Saved.h"

#include <cstring>

#include "Support/Runtime/CRC.h"
#include "Support/Runtime/Mutex.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"

namespace Quarn {

namespace {

// Brings an index into 0 to n - 1, for n above zero. The C++ remainder takes the sign of the
// dividend, so -1 % 7 is -1 and becomes 6 only by adding n. The getters below rely on this to stay
// inside their arrays.
int Wrap(int i, int n) {
    const int r = i % n;
    return r < 0 ? r + n : r;
}

// Bits of the rule word.
constexpr int kHourLeadingZeroBit = 31;
constexpr int kDayLeadingZeroBit = 30;
constexpr int kMonthLeadingZeroBit = 29;
constexpr int kShowCenturyBit = 28;
constexpr int kAMPMFormatBit = 27;
// Position 26 has no constant: Write leaves it at zero and ReadRecord does not look at it. Moving
// a constant changes the meaning of records already stored.
constexpr int kNumLeadingZeroBit = 25;
constexpr int kMetricBit = 24;
constexpr int kCurrencyLeadingBit = 23;
// The constant bytes of the fixed part.
constexpr uint8_t kReservedByte = 0;
// ReadRecord skips this byte and the reserved one without comparing them. Both still enter the
// digest, so another value would set new records apart from old ones with equal conventions.
constexpr uint8_t kMarkerByte = 2;

bool IsKnownDateElement(int code) {
    return (code >= International::kNoElement && code <= International::kYear) || code == International::kEra;
}

void PutString(SwapOStream& stream, const unistring& text) {
    SCSUCompressFromUnistring compressed(text);
    stream.Put(compressed);
}

// The text is cleared first because a caller may reuse a string, as ReadRecord does with the sign.
bool GetString(SwapIStream& stream, unistring& text) {
    text.clear();
    SCSUExpandToUnistring expanded(text);
    return static_cast<bool>(stream.Get(expanded));
}

// Digest of every byte of the stream; the read position is kept. False when no digest
// could be computed.
bool DigestStream(SwapIStream& stream, CRC& crc) {
    std::istream& in = stream.GetIStream();
    // Taken before the state is cleared: on a failed stream tellg gives -1, and the function then
    // does not seek back at the end.
    const std::istream::pos_type position = in.tellg();
    // A seek is refused while failbit is set. Reading starts at offset 0, wherever the caller had
    // got to.
    in.clear();
    in.seekg(0);
    CRCContext context;
    char buffer[4096];
    while (in) {
        in.read(buffer, sizeof buffer);
        // A short last read sets eofbit and failbit, yet its bytes still count. For 5000 bytes the
        // reads give 4096 and 904, and the loop ends after the second is added; for exactly 4096
        // the second gives 0 and breaks out.
        const std::streamsize got = in.gcount();
        if (got <= 0) break;
        context.Update(buffer, static_cast<size_t>(got));
    }
    const bool done = context.Finalize(crc);
    // Reading to the end left the stream failed, and the seek back would not work in that state.
    in.clear();
    if (position != std::istream::pos_type(-1)) in.seekg(position);
    return done;
}

// Digests what Write produces, so two locales with equal answers match whether their rules are
// fixed or were read from a record. The stream state has to be tested first, because DigestStream
// clears it and would digest a failed write as well.
bool RecordDigest(const Locale& locale, CRC& crc) {
    StringSwapStream record;
    locale.Write(record);
    if (!record) return false;
    return DigestStream(record, crc);
}

}  // namespace

// ---- Saved_International ---------------------------------------------------------------

Saved_International::Saved_International() : International(true) {}

Saved_International::~Saved_International() = default;

// Takes the fields in the order Locale::Write puts them. After false the object is only partly
// filled and mBase has not been set here, so the functions that forward to it must not be used;
// GetCountryCode still serves Locale::Read.
bool Saved_International::ReadRecord(SwapIStream& stream) {
    std::istream& in = stream.GetIStream();
    int32_t type = 0;
    uint8_t ignored = 0;
    uint32_t rules = 0;
    stream.GetSwapped(type);
    if (!in) return false;
    // Stored before anything later can fail, because Locale::Read picks its fallback rules by it.
    mType = static_cast<Locale::Type>(type);
    stream.GetSwapped(ignored);
    stream.GetSwapped(rules);
    // Same order as the separator list in Write. Two entries exchanged here would swap, say,
    // decimal point and thousands separator without any error.
    unsigned short* units[7] = {&mGeneralSeparator, &mLeadingSmartQuote, &mTrailingSmartQuote, &mThousandsSeparator,
                                &mDecimalPoint,     &mDateSeparator,     &mTimeSeparator};
    for (unsigned short* unit : units) {
        uint16_t value = 0;
        stream.GetSwapped(value);
        *unit = value;
    }
    uint8_t order = 0;
    uint8_t elements[4] = {};
    stream.GetSwapped(ignored);
    stream.GetSwapped(order);
    for (uint8_t& element : elements) stream.GetSwapped(element);
    // A failed stream stays failed, so this one test covers all reads since the language number,
    // before the rule bits are used.
    if (!in) return false;

    mHourLeadingZero = Locale::GetBooleanBit(rules, kHourLeadingZeroBit);
    mDayLeadingZero = Locale::GetBooleanBit(rules, kDayLeadingZeroBit);
    mMonthLeadingZero = Locale::GetBooleanBit(rules, kMonthLeadingZeroBit);
    mShowCentury = Locale::GetBooleanBit(rules, kShowCenturyBit);
    mAMPMFormat = Locale::GetBooleanBit(rules, kAMPMFormatBit);
    mNumLeadingZero = Locale::GetBooleanBit(rules, kNumLeadingZeroBit);
    mMetric = Locale::GetBooleanBit(rules, kMetricBit);
    mCurrencyLeading = Locale::GetBooleanBit(rules, kCurrencyLeadingBit);
    // Date formatting indexes its tables with these: refuse what no writer produces.
    if (order > kYearDayMonth) return false;
    mDateOrder = order;
    for (int i = 0; i < 4; ++i) {
        if (!IsKnownDateElement(elements[i])) return false;
        mDateElements[i] = static_cast<DateElement>(elements[i]);
    }

    unistring sign;
    // The && operators keep the reads in record order and stop at the first failure. The last two
    // strings are the plus and minus signs, which Write puts as constants; they are read only to
    // get past them.
    bool good = GetString(stream, mAMString) && GetString(stream, mPMString) && GetString(stream, m24HrString) &&
                GetString(stream, mCurrencySymbol) && GetString(stream, sign) && GetString(stream, sign);
    // The seven full names come before the seven short ones, and months and quarters follow the
    // same pattern. With good in the loop condition, nothing is read after a failure.
    for (unistring* names : {mDayNames, mAbbreviatedDayNames})
        for (int i = 0; i < 7 && good; ++i) good = GetString(stream, names[i]);
    for (unistring* names : {mMonthNames, mAbbreviatedMonthNames})
        for (int i = 0; i < 12 && good; ++i) good = GetString(stream, names[i]);
    for (unistring* names : {mQuarterNames, mAbbreviatedQuarterNames})
        for (int i = 0; i < 4 && good; ++i) good = GetString(stream, names[i]);
    for (int i = 0; i < 5 && good; ++i) good = GetString(stream, mDateElementSeparators[i]);
    if (!good) return false;

    // The record holds no word or sorting rules, so the fixed class of the same language supplies
    // them.
    mBase = Locale::FixedInternationals(mType);
    return true;
}

Locale::Type Saved_International::GetCountryCode() const { return mType; }
int Saved_International::GetDateOrder() const { return mDateOrder; }
// Date elements and their separators count from 0; days, months and quarters count from 1.
International::DateElement Saved_International::GetDateElement(int i) const { return mDateElements[Wrap(i, 4)]; }
bool Saved_International::HourLeadingZero() const { return mHourLeadingZero; }
bool Saved_International::DayLeadingZero() const { return mDayLeadingZero; }
bool Saved_International::MonthLeadingZero() const { return mMonthLeadingZero; }
bool Saved_International::ShowCentury() const { return mShowCentury; }
bool Saved_International::AMPMFormat() const { return mAMPMFormat; }
bool Saved_International::NumLeadingZero() const { return mNumLeadingZero; }
bool Saved_International::Metric() const { return mMetric; }
unsigned short Saved_International::GetGeneralSeparator() const { return mGeneralSeparator; }
unsigned short Saved_International::GetLeadingSmartQuote() const { return mLeadingSmartQuote; }
unsigned short Saved_International::GetTrailingSmartQuote() const { return mTrailingSmartQuote; }
unsigned short Saved_International::GetDateSeparator() const { return mDateSeparator; }
unsigned short Saved_International::GetTimeSeparator() const { return mTimeSeparator; }
unistring Saved_International::GetAMString() const { return mAMString; }
unistring Saved_International::GetPMString() const { return mPMString; }
unistring Saved_International::Get24HrString() const { return m24HrString; }
// Day 1 is entry 0. Values outside 1 to 7 go round the week: day 0 gives entry 6 and day 8 entry
// 0.
unistring Saved_International::GetDayName(int day) const { return mDayNames[Wrap(day - 1, 7)]; }
unistring Saved_International::GetAbbreviatedDayName(int day) const { return mAbbreviatedDayNames[Wrap(day - 1, 7)]; }
unistring Saved_International::GetMonthName(int month) const { return mMonthNames[Wrap(month - 1, 12)]; }
unistring Saved_International::GetAbbreviatedMonthName(int month) const {
    return mAbbreviatedMonthNames[Wrap(month - 1, 12)];
}
unistring Saved_International::GetQuarterName(int quarter) const { return mQuarterNames[Wrap(quarter - 1, 4)]; }
unistring Saved_International::GetAbbreviatedQuarterName(int quarter) const {
    return mAbbreviatedQuarterNames[Wrap(quarter - 1, 4)];
}
unistring Saved_International::GetDateElementSeparator(int i) const { return mDateElementSeparators[Wrap(i, 5)]; }
unsigned short Saved_International::GetDecimalPoint() const { return mDecimalPoint; }
unsigned short Saved_International::GetThousandsSeparator() const { return mThousandsSeparator; }
unistring Saved_International::GetCurrencySymbol() const { return mCurrencySymbol; }
bool Saved_International::IsCurrencyLeading() const { return mCurrencyLeading; }

// From here on the answers come from mBase, which a successful ReadRecord has set.
unsigned short Saved_International::GetRelaxedCharacter(unsigned short ch) const {
    return mBase->GetRelaxedCharacter(ch);
}
bool Saved_International::IsWordBreak(const unsigned short* text, unsigned long length, unsigned long pos) const {
    return mBase->IsWordBreak(text, length, pos);
}
bool Saved_International::IsWordBegin(const unsigned short* text, unsigned long length, unsigned long pos) const {
    return mBase->IsWordBegin(text, length, pos);
}
bool Saved_International::IsWordEnd(const unsigned short* text, unsigned long length, unsigned long pos) const {
    return mBase->IsWordEnd(text, length, pos);
}
void Saved_International::LevelCountAndReversal(bool primaryOnly, int levelCount, int& levelMask,
                                                int& reversalMask) const {
    mBase->LevelCountAndReversal(primaryOnly, levelCount, levelMask, reversalMask);
}
bool Saved_International::TailorWeights(KeyBuilder& builder) const { return mBase->TailorWeights(builder); }
bool Saved_International::IsNumericWordBreakException(unsigned short ch) const {
    return mBase->IsNumericWordBreakException(ch);
}
// Through this a Catalan record still joins letters at the middle dot, as CAT_International does.
bool Saved_International::IsAlphabeticWordBreakException(unsigned short ch) const {
    return mBase->IsAlphabeticWordBreakException(ch);
}

// Made on first use and never deleted, so the reference stays valid while the program shuts down.
// The stream constructor of Locale reads it under SystemMutex.
CRC& LocaleRecord::SystemDigest() {
    static CRC* const digest = new CRC();
    return *digest;
}

// ---- Locale: the record ----------------------------------------------------------------

void Locale::Write(SwapOStream& stream) const {
    static const unistring kPlus(reinterpret_cast<const unsigned short*>(u"+"));
    static const unistring kMinus(reinterpret_cast<const unsigned short*>(u"-"));
    const International* intl = mInternational.Get();
    if (!intl) {
        // An unset Locale has no record.
        stream.GetOStream().setstate(std::ios::failbit);
        // Nothing has been written yet, and the failed state tells RecordDigest that there is
        // nothing to digest.
        return;
    }
    // Starting from zero keeps the positions without a rule equal in all records, so they cannot
    // upset the digest.
    uint32_t rules = 0;
    SetBooleanBit(rules, kHourLeadingZeroBit, intl->HourLeadingZero());
    SetBooleanBit(rules, kDayLeadingZeroBit, intl->DayLeadingZero());
    SetBooleanBit(rules, kMonthLeadingZeroBit, intl->MonthLeadingZero());
    SetBooleanBit(rules, kShowCenturyBit, intl->ShowCentury());
    SetBooleanBit(rules, kAMPMFormatBit, intl->AMPMFormat());
    SetBooleanBit(rules, kNumLeadingZeroBit, intl->NumLeadingZero());
    SetBooleanBit(rules, kMetricBit, intl->Metric());
    SetBooleanBit(rules, kCurrencyLeadingBit, intl->IsCurrencyLeading());

    // Only virtual getters are asked, so a locale read from a record can be written again.
    // ReadRecord mirrors this sequence, and each byte enters the digest: a field moved, added or
    // dropped breaks stored records and changes their digests. By the widths of their types, the
    // fields before the strings take 4 + 1 + 4 + 14 + 1 + 1 + 4 = 29 bytes.
    stream.PutSwapped(static_cast<int32_t>(intl->GetCountryCode()));
    stream.PutSwapped(kReservedByte);
    stream.PutSwapped(rules);
    for (unsigned short unit : {intl->GetGeneralSeparator(), intl->GetLeadingSmartQuote(),
                                intl->GetTrailingSmartQuote(), intl->GetThousandsSeparator(), intl->GetDecimalPoint(),
                                intl->GetDateSeparator(), intl->GetTimeSeparator()})
        stream.PutSwapped(static_cast<uint16_t>(unit));
    stream.PutSwapped(kMarkerByte);
    stream.PutSwapped(static_cast<uint8_t>(intl->GetDateOrder()));
    for (int i = 0; i < 4; ++i) stream.PutSwapped(static_cast<uint8_t>(intl->GetDateElement(i)));

    PutString(stream, intl->GetAMString());
    PutString(stream, intl->GetPMString());
    PutString(stream, intl->Get24HrString());
    PutString(stream, intl->GetCurrencySymbol());
    PutString(stream, kPlus);
    PutString(stream, kMinus);
    for (int day = 1; day <= 7; ++day) PutString(stream, intl->GetDayName(day));
    for (int day = 1; day <= 7; ++day) PutString(stream, intl->GetAbbreviatedDayName(day));
    for (int month = 1; month <= 12; ++month) PutString(stream, intl->GetMonthName(month));
    for (int month = 1; month <= 12; ++month) PutString(stream, intl->GetAbbreviatedMonthName(month));
    for (int quarter = 1; quarter <= 4; ++quarter) PutString(stream, intl->GetQuarterName(quarter));
    for (int quarter = 1; quarter <= 4; ++quarter) PutString(stream, intl->GetAbbreviatedQuarterName(quarter));
    for (int i = 0; i < 5; ++i) PutString(stream, intl->GetDateElementSeparator(i));
}

// The Locale gets rules either way; failure shows only in the stream state. The variation is
// kUnset while the rules are exchanged and gets its final value afterwards, so it does not
// describe rules that are not yet in place.
void Locale::Read(SwapIStream& stream) {
    RefCountedObjPtr<Saved_International> saved(new Saved_International());
    if (saved->ReadRecord(stream)) {
        SetVariation(kUnset);
        SetInternational(saved.Get());
        SetVariation(kRecord);
        return;
    }
    // A truncated or malformed record: the stream stays failed and the Locale takes the
    // fixed rules of the language number it names (the standard rules when even that is
    // missing).
    stream.GetIStream().setstate(std::ios::failbit);
    SetVariation(kUnset);
    SetInternational(FixedInternationals(saved->GetCountryCode()));
    SetVariation(kFixed);
}

Locale::Locale(SwapIStream& stream) {
    {
        // The system locale and its digest are looked at under one lock, and the inner braces
        // release it before Read, so parsing runs outside it. The digest covers the whole stream,
        // so a single byte beside the record makes the match fail and the record is parsed.
        MutexHolder hold(SystemMutex());
        Locale& system = SystemLocale();
        if (system.GetVariation() != kUnset) {
            CRC digest;
            if (DigestStream(stream, digest) && digest == LocaleRecord::SystemDigest()) {
                Assign(system);
                return;
            }
        }
    }
    Read(stream);
}

void Locale::StreamCRC(SwapIStream& stream, CRC& crc) { DigestStream(stream, crc); }

// A Locale without rules has no record and gives a default-made CRC, the same for all such
// locales.
void Locale::GetCRC(CRC& crc) const {
    if (!RecordDigest(*this, crc)) crc = CRC();
}

// Sorts by digest bytes, an order that is consistent but says nothing about the languages. Test
// the result first: order is 0 for equal records, but also when either locale has no record. From
// memcmp only the sign counts, not the size.
bool Locale::CompareRecordDigests(const Locale& a, const Locale& b, int& order) {
    CRC first, second;
    order = 0;
    if (!RecordDigest(a, first) || !RecordDigest(b, second)) return false;
    order = std::memcmp(first.mBytes, second.mBytes, sizeof first.mBytes);
    return true;
}

}  // namespace Quarn
