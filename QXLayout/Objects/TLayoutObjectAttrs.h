#pragma once
// The display attributes of a layout object: its character and paragraph styles, the
// number, date and time styles by which a field (or a text object with merge fields)
// formats values, and a field's picture format, borders, draw style and the line between
// its repetitions. Stored per object under its data key; which parts a stored record holds
// depends on the object it was written with.

#include <cstddef>
#include <cstdint>

#include "QXLayout/Layouts/LayoutTypes.h"
#include "Support/Text/TextStyle.h"

namespace Quarn {

class LayoutObject;
class Locale;
class SwapIStream;
class SwapOStream;
class unistring;

// N UTF-16 units, ending at the first zero unit when the text is shorter. Stored as N
// units, each most significant byte first.
template <size_t N>
struct UnicharArray {
    static constexpr size_t kUnits = N;
    char16_t mUnits[N] = {};

    bool operator==(const UnicharArray&) const = default;
    // Copies unit by unit up to N; the copy ends after the first zero unit.
    void Set(const unistring& text);
    void Set(const char16_t* units, size_t count);
    // The units before the first zero.
    size_t Length() const;
    void Write(SwapOStream& stream) const;
    void Read(SwapIStream& stream);
};

struct TNumericStyle {
    static constexpr size_t kStoredSize = 58;
    uint16_t flags = 0;
    uint8_t charStyle = 0;
    uint8_t negativeStyle = 0;
    UnicharArray<6> currencySymbol;
    char16_t thousandsSep = 0;
    char16_t decimalPoint = 0;
    uint32_t negativeColor = 0;  // red in the low byte
    int16_t decimalDigits = 0;
    UnicharArray<8> trueString;
    UnicharArray<8> falseString;

    bool operator==(const TNumericStyle&) const = default;
    void Write(SwapOStream& stream) const;
    void Read(SwapIStream& stream);
    // The stored bytes through a byte cursor.
    template <class Out>
    void Store(Out& out) const;
    template <class In>
    void Load(In& in);
};

struct TDateStyle {
    static constexpr size_t kStoredSize = 90;
    uint8_t format = 0;
    uint8_t charStyle = 0;
    uint8_t monthStyle = 0;
    uint8_t dayStyle = 0;
    char16_t separator = 0;
    int32_t element[4] = {0, 0, 0, 0};  // stored as one byte each
    UnicharArray<8> elementSep[5];

    bool operator==(const TDateStyle&) const = default;
    void Write(SwapOStream& stream) const;
    void Read(SwapIStream& stream);
    template <class Out>
    void Store(Out& out) const;
    template <class In>
    void Load(In& in);
};

struct TTimeStyle {
    static constexpr size_t kStoredSize = 60;
    uint16_t flags = 0;
    uint8_t charStyle = 0;
    uint8_t hourStyle = 0;
    uint8_t minsecStyle = 0;
    uint8_t unused = 0;
    char16_t separator = 0;
    UnicharArray<8> amString;
    UnicharArray<8> pmString;
    UnicharArray<10> ampmString;  // the suffix of 24-hour times

    bool operator==(const TTimeStyle&) const = default;
    void Write(SwapOStream& stream) const;
    void Read(SwapIStream& stream);
    template <class Out>
    void Store(Out& out) const;
    template <class In>
    void Load(In& in);
};

class TLayoutObjectAttrs {
public:
    // Bits of fieldBorders.
    static constexpr uint8_t kBorderTop = 0x01;
    static constexpr uint8_t kBorderLeft = 0x02;
    static constexpr uint8_t kBorderBottom = 0x04;
    static constexpr uint8_t kBorderRight = 0x08;
    static constexpr uint8_t kBorderBetweenReps = 0x10;
    // The bytes of a field's tail: picture format, borders, draw style, line style.
    static constexpr size_t kFieldTailSize = 21;

    TLayoutObjectAttrs() = default;
    // Member-wise; the copy's character style starts with a reference count of 0.
    TLayoutObjectAttrs(const TLayoutObjectAttrs& other);
    TLayoutObjectAttrs& operator=(const TLayoutObjectAttrs& other);

    // Every member to its default: the locale's separators, symbols and date and time
    // conventions, and the engine's texts for true and false.
    void Init(const Locale& locale, int font, int size);

    // The stored form for obj. Both are true when the stream is good afterwards; Read
    // does nothing on a stream already failed, Write stops when the character style could
    // not be written.
    bool Write(const LayoutObject& obj, SwapOStream& stream) const;
    bool Read(const LayoutObject& obj, SwapIStream& stream);

    // Equal stored members (the character style's reference count aside).
    bool operator==(const TLayoutObjectAttrs& other) const;

    CharacterStyle textFormat;
    int16_t fontHeight = 0;
    ParagraphStyle paraStyle;
    TNumericStyle numFormat;
    TDateStyle dateFormat;
    TTimeStyle timeFormat;
    uint16_t graphicFormat = 0;
    uint8_t fieldBorders = 0;
    DrawStyle drawFormat;
    LineStyle altLineStyle;
};

}  // namespace Quarn
