/*
 * Fills, compares, copies and serialises the display attributes of a layout object.
 * TLayoutObjectAttrs::Write and Read run through the parts in one fixed order and ask the object
 * which optional parts belong to the record. The number, date and time styles have fixed stored
 * sizes: Store lays the fields into a stack buffer through Cursor, Load takes them back through
 * Reader, and WriteStyle and ReadStyle move that buffer to or from the stream in one call. Store
 * and Load of a style must therefore stay in step with each other and with kStoredSize.
 */
#include "QXLayout/Objects/TLayoutObjectAttrs.h"

#include "DBEngine/Sessions/DBResource.h"
#include "QXLayout/Objects/LayoutObject.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

// Engine texts of group 129: the default true and false texts of a number style.
constexpr unsigned long kTextsGroup = 129;
constexpr unsigned long long kTrueTextId = 97;
constexpr unsigned long long kFalseTextId = 98;

void PutUnit(SwapOStream& stream, char16_t unit) { stream.PutSwapped(static_cast<uint16_t>(unit)); }

// value starts as the present unit, so if the stream leaves it untouched on a failed read, the
// unit keeps what it had.
void GetUnit(SwapIStream& stream, char16_t& unit) {
    uint16_t value = unit;
    stream.GetSwapped(value);
    unit = static_cast<char16_t>(value);
}

// mRefCount is left out on purpose of the comparison: it says how often a style is held, not how
// it looks.
bool SameCharacterStyle(const CharacterStyle& a, const CharacterStyle& b) {
    return a.mFont == b.mFont && a.mSize == b.mSize && a.mFace == b.mFace && a.mColor == b.mColor &&
           a.mDirection == b.mDirection && a.mMask == b.mMask;
}

}  // namespace

// All N units are zeroed first because the defaulted operator== and the stored form cover the
// whole array, including what follows the text. "US$" in 6 units becomes three units and three
// zeros; a text of 6 or more units fills the array with no closing zero. units must not point into
// mUnits, which would be cleared before the copy.
template <size_t N>
void UnicharArray<N>::Set(const char16_t* units, size_t count) {
    for (size_t i = 0; i < N; ++i) mUnits[i] = 0;
    for (size_t i = 0; i < N && i < count; ++i) {
        mUnits[i] = units[i];
        if (units[i] == 0) break;
    }
}

// Relies on the text's units being 16 bits wide, as the cast only reinterprets them.
template <size_t N>
void UnicharArray<N>::Set(const unistring& text) {
    Set(reinterpret_cast<const char16_t*>(text.data()), text.size());
}

// Gives N when the array is full, so callers must not count on a zero unit at the end.
template <size_t N>
size_t UnicharArray<N>::Length() const {
    size_t n = 0;
    while (n < N && mUnits[n] != 0) ++n;
    return n;
}

template <size_t N>
void UnicharArray<N>::Write(SwapOStream& stream) const {
    for (char16_t unit : mUnits) PutUnit(stream, unit);
}

template <size_t N>
void UnicharArray<N>::Read(SwapIStream& stream) {
    for (char16_t& unit : mUnits) GetUnit(stream, unit);
}

// The member templates are defined in this source file, so a further size used elsewhere needs its
// own instantiation here to link.
template struct UnicharArray<6>;
template struct UnicharArray<8>;
template struct UnicharArray<10>;

namespace {

// Builds and takes apart a style's stored bytes in memory: each style is one write and one
// read of the record stream.
struct Cursor {
    // Moves forward with each put and knows no end: the buffer must have room for everything Store
    // writes.
    unsigned char* p;
    void Byte(uint8_t v) { *p++ = v; }
    void Word(uint16_t v) {
        *p++ = static_cast<unsigned char>(v >> 8);
        *p++ = static_cast<unsigned char>(v);
    }
    template <size_t N>
    void Units(const UnicharArray<N>& text) {
        for (char16_t unit : text.mUnits) Word(static_cast<uint16_t>(unit));
    }
};

struct Reader {
    const unsigned char* p;
    uint8_t Byte() { return *p++; }
    uint16_t Word() {
        // Most significant byte first, the reverse of Cursor::Word: bytes 0x01 0x2C give 0x012C,
        // which is 300.
        const uint16_t v = static_cast<uint16_t>(p[0] << 8 | p[1]);
        p += 2;
        return v;
    }
    template <size_t N>
    void Units(UnicharArray<N>& text) {
        for (char16_t& unit : text.mUnits) unit = static_cast<char16_t>(Word());
    }
};

// kStoredSize must equal what Store puts out. For a date style that is 4 single bytes, 2 for the
// separator, 4 for the elements and 5 * 16 for the element separators, 90 in all.
template <class Style>
void WriteStyle(const Style& style, SwapOStream& stream) {
    unsigned char bytes[Style::kStoredSize];
    Cursor out{bytes};
    style.Store(out);
    stream.PutBytes(bytes, sizeof bytes);
}

template <class Style>
void ReadStyle(Style& style, SwapIStream& stream) {
    unsigned char bytes[Style::kStoredSize];
    // On a short read the style keeps its old values; callers learn of the failure from the
    // stream's state.
    if (!stream.GetBytes(bytes, sizeof bytes)) return;
    Reader in{bytes};
    style.Load(in);
}

}  // namespace

// The fields add up to kStoredSize: 2 + 1 + 1 + 12 + 2 + 2 + 4 + 2 + 16 + 16 = 58.
template <class Out>
void TNumericStyle::Store(Out& out) const {
    out.Word(flags);
    out.Byte(charStyle);
    out.Byte(negativeStyle);
    out.Units(currencySymbol);
    out.Word(thousandsSep);
    out.Word(decimalPoint);
    LayoutBytes::Put32(out.p, negativeColor);  // as held: red, green, blue, 0
    // The colour is put straight at p, as Cursor has no 32-bit put, so p is moved past its four
    // bytes by hand.
    out.p += 4;
    out.Word(static_cast<uint16_t>(decimalDigits));
    out.Units(trueString);
    out.Units(falseString);
}

template <class In>
void TNumericStyle::Load(In& in) {
    flags = in.Word();
    charStyle = in.Byte();
    negativeStyle = in.Byte();
    in.Units(currencySymbol);
    thousandsSep = in.Word();
    decimalPoint = in.Word();
    negativeColor = LayoutBytes::Get32(in.p);
    in.p += 4;
    // The cast through int16_t brings back negative values: -1 is stored as 0xFFFF and read as -1.
    decimalDigits = static_cast<int16_t>(in.Word());
    in.Units(trueString);
    in.Units(falseString);
}

template <class Out>
void TDateStyle::Store(Out& out) const {
    out.Byte(format);
    out.Byte(charStyle);
    out.Byte(monthStyle);
    out.Byte(dayStyle);
    out.Word(separator);
    for (int32_t code : element) out.Byte(static_cast<uint8_t>(code & 0xFF));  // the low byte only
    for (const UnicharArray<8>& text : elementSep) out.Units(text);
}

template <class In>
void TDateStyle::Load(In& in) {
    format = in.Byte();
    charStyle = in.Byte();
    monthStyle = in.Byte();
    dayStyle = in.Byte();
    separator = in.Word();
    // Comes back as 0 to 255, since one byte was stored; a code outside that range does not
    // survive a round trip.
    for (int32_t& code : element) code = in.Byte();
    for (UnicharArray<8>& text : elementSep) in.Units(text);
}

template <class Out>
void TTimeStyle::Store(Out& out) const {
    out.Word(flags);
    out.Byte(charStyle);
    out.Byte(hourStyle);
    out.Byte(minsecStyle);
    // Carried through storage and comparison like the other fields, so a record read and written
    // again keeps this byte.
    out.Byte(unused);
    out.Word(separator);
    out.Units(amString);
    out.Units(pmString);
    out.Units(ampmString);
}

template <class In>
void TTimeStyle::Load(In& in) {
    flags = in.Word();
    charStyle = in.Byte();
    hourStyle = in.Byte();
    minsecStyle = in.Byte();
    unused = in.Byte();
    separator = in.Word();
    in.Units(amString);
    in.Units(pmString);
    in.Units(ampmString);
}

void TNumericStyle::Write(SwapOStream& stream) const { WriteStyle(*this, stream); }
void TNumericStyle::Read(SwapIStream& stream) { ReadStyle(*this, stream); }
void TDateStyle::Write(SwapOStream& stream) const { WriteStyle(*this, stream); }
void TDateStyle::Read(SwapIStream& stream) { ReadStyle(*this, stream); }
void TTimeStyle::Write(SwapOStream& stream) const { WriteStyle(*this, stream); }
void TTimeStyle::Read(SwapIStream& stream) { ReadStyle(*this, stream); }

// The members are default-initialised before the assignment runs, and the assignment keeps the
// reference count found in the target.
TLayoutObjectAttrs::TLayoutObjectAttrs(const TLayoutObjectAttrs& other) { *this = other; }

TLayoutObjectAttrs& TLayoutObjectAttrs::operator=(const TLayoutObjectAttrs& other) {
    if (this == &other) return *this;
    // The count belongs to this object's holders, not to the look being copied, so it is saved
    // across the assignment of the whole style.
    const int32_t refCount = textFormat.mRefCount;
    textFormat = other.textFormat;
    textFormat.mRefCount = refCount;
    fontHeight = other.fontHeight;
    paraStyle = other.paraStyle;
    numFormat = other.numFormat;
    dateFormat = other.dateFormat;
    timeFormat = other.timeFormat;
    graphicFormat = other.graphicFormat;
    fieldBorders = other.fieldBorders;
    drawFormat = other.drawFormat;
    altLineStyle = other.altLineStyle;
    return *this;
}

bool TLayoutObjectAttrs::operator==(const TLayoutObjectAttrs& other) const {
    return SameCharacterStyle(textFormat, other.textFormat) && fontHeight == other.fontHeight &&
           paraStyle == other.paraStyle && paraStyle.mMask == other.paraStyle.mMask &&
           numFormat == other.numFormat && dateFormat == other.dateFormat && timeFormat == other.timeFormat &&
           graphicFormat == other.graphicFormat && fieldBorders == other.fieldBorders &&
           drawFormat == other.drawFormat && altLineStyle == other.altLineStyle;
}

// Works on a used object as well as a new one. The character style is set member by member, which
// leaves its reference count alone, while the paragraph, number and time styles are first reset as
// a whole.
void TLayoutObjectAttrs::Init(const Locale& locale, int font, int size) {
    // An unset locale answers with the system's conventions.
    const Locale system = locale.IsSet() ? Locale() : Locale(Locale::kSystem);
    // rules may belong to system, which is therefore a named local that lives until the method
    // ends.
    const International* rules = locale.IsSet() ? locale.GetInternational() : system.GetInternational();

    textFormat.mFont = static_cast<int16_t>(font);
    textFormat.mSize = static_cast<int16_t>(size);
    textFormat.mFace = 0;
    textFormat.mColor = CharacterStyle::Color{CharacterStyle::kColor_Black};
    textFormat.mDirection = 0;
    textFormat.mMask.mBits = CharacterStyle::kMaskComplete;
    fontHeight = 0;

    paraStyle = ParagraphStyle();
    paraStyle.mLeftMargin = Coord::kZero;
    paraStyle.mSpaceLeading = Coord::kOne;
    paraStyle.mJustification = 1;
    paraStyle.mMask.mBits = ParagraphStyle::kMaskComplete;

    numFormat = TNumericStyle();
    // The two values differ in bit 0x0800, set when the currency symbol leads.
    numFormat.flags = rules->IsCurrencyLeading() ? 0x0900 : 0x0100;
    numFormat.currencySymbol.Set(rules->GetCurrencySymbol());
    numFormat.thousandsSep = rules->GetThousandsSeparator();
    numFormat.decimalPoint = rules->GetDecimalPoint();
    numFormat.negativeColor = 0x000000DD;
    numFormat.decimalDigits = 2;
    // Texts longer than 8 units are cut by Set.
    numFormat.trueString.Set(DBResource::GetResourceString(kTextsGroup, kTrueTextId, 1));
    numFormat.falseString.Set(DBResource::GetResourceString(kTextsGroup, kFalseTextId, 1));

    // The fifth separator (after the last element) is left as it was.
    dateFormat.format = 0;
    dateFormat.charStyle = 0;
    dateFormat.monthStyle = rules->MonthLeadingZero() ? 1 : 0;
    dateFormat.dayStyle = rules->DayLeadingZero() ? 1 : 0;
    dateFormat.separator = rules->GetDateSeparator();
    for (int i = 0; i < 4; ++i) {
        dateFormat.element[i] = rules->GetDateElement(i);
        dateFormat.elementSep[i].Set(rules->GetDateElementSeparator(i));
    }

    timeFormat = TTimeStyle();
    // The two values differ in bit 0x10, set when the locale does not use AM and PM.
    timeFormat.flags = rules->AMPMFormat() ? 0x008F : 0x009F;
    timeFormat.minsecStyle = 1;
    timeFormat.separator = rules->GetTimeSeparator();
    timeFormat.amString.Set(rules->GetAMString());
    timeFormat.pmString.Set(rules->GetPMString());
    timeFormat.ampmString.Set(rules->Get24HrString());

    graphicFormat = 5;
    fieldBorders = 0;
    drawFormat = DrawStyle{kPatternSolid, 1, kColorBlack, kPatternNone, 0, kColorWhite};
    altLineStyle = LineStyle{7, 1, kColorBlack};
}

// The record carries no mark of which parts it holds; obj alone decides. A field adds a tail of 21
// bytes: 2 for the picture format, 1 for the borders, and 18 for the draw and line styles
// together.
bool TLayoutObjectAttrs::Write(const LayoutObject& obj, SwapOStream& stream) const {
    if (!textFormat.Write(stream)) return false;
    stream.PutSwapped(fontHeight);
    paraStyle.Write(stream, true);
    if (obj.CarriesFormatStyles()) {
        numFormat.Write(stream);
        dateFormat.Write(stream);
        timeFormat.Write(stream);
    }
    if (obj.objType == LayoutObject::kField) {
        stream.PutSwapped(graphicFormat);
        stream.PutSwapped(fieldBorders);
        drawFormat.Write(stream);
        unsigned char held[LineStyle::kHeldSize];
        altLineStyle.ToHeld(held);
        stream.PutBytes(held, sizeof held);
    }
    return bool(stream.GetOStream());
}

// obj must give the same type and the same answer from CarriesFormatStyles as at writing, or later
// parts are read from the wrong place. Members whose part is not in the record keep their values,
// and a failure midway leaves the earlier parts already replaced.
bool TLayoutObjectAttrs::Read(const LayoutObject& obj, SwapIStream& stream) {
    if (!stream.GetIStream()) return false;
    if (!textFormat.Read(stream)) return false;
    stream.GetSwapped(fontHeight);
    if (!paraStyle.Read(stream)) return false;
    if (obj.CarriesFormatStyles()) {
        numFormat.Read(stream);
        dateFormat.Read(stream);
        timeFormat.Read(stream);
    }
    if (obj.objType == LayoutObject::kField) {
        stream.GetSwapped(graphicFormat);
        stream.GetSwapped(fieldBorders);
        drawFormat.Read(stream);
        unsigned char held[LineStyle::kHeldSize];
        // held has no content until all its bytes have arrived, so the line style is replaced only
        // then.
        if (stream.GetBytes(held, sizeof held)) altLineStyle.FromHeld(held);
    }
    return bool(stream.GetIStream());
}

}  // namespace Quarn
