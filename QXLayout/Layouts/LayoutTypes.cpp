/*
 * Turns line and fill styles into their stored held bytes and back: pattern, then width or effect,
 * then the colour low byte first. A draw style is a line's six bytes followed by a fill's six,
 * converted through the two smaller types, and its stream methods move those twelve bytes as one
 * block.
 */
#include "QXLayout/Layouts/LayoutTypes.h"

#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

using namespace LayoutBytes;

void LineStyle::ToHeld(unsigned char* out) const {
    out[0] = static_cast<unsigned char>(linePat);
    out[1] = static_cast<unsigned char>(lineWidth);
    Put32(out + 2, lineColor);
}

void LineStyle::FromHeld(const unsigned char* in) {
    linePat = static_cast<int8_t>(in[0]);
    // The signed cast brings a negative width back: a hairline of -1 is held as 0xFF.
    lineWidth = static_cast<int8_t>(in[1]);
    lineColor = Get32(in + 2);
}

void FillStyle::ToHeld(unsigned char* out) const {
    out[0] = static_cast<unsigned char>(fillPat);
    out[1] = static_cast<unsigned char>(fillEffect);
    Put32(out + 2, fillColor);
}

void FillStyle::FromHeld(const unsigned char* in) {
    fillPat = static_cast<int8_t>(in[0]);
    fillEffect = static_cast<int8_t>(in[1]);
    fillColor = Get32(in + 2);
}

void DrawStyle::ToHeld(unsigned char* out) const {
    LineStyle{linePat, lineWidth, lineColor}.ToHeld(out);
    FillStyle{fillPat, fillEffect, fillColor}.ToHeld(out + 6);
}

void DrawStyle::FromHeld(const unsigned char* in) {
    LineStyle line;
    line.FromHeld(in);
    FillStyle fill;
    fill.FromHeld(in + 6);
    *this = DrawStyle{line.linePat, line.lineWidth, line.lineColor, fill.fillPat, fill.fillEffect, fill.fillColor};
}

void DrawStyle::Write(SwapOStream& stream) const {
    unsigned char held[kHeldSize];
    ToHeld(held);
    stream.PutBytes(held, sizeof held);
}

bool DrawStyle::Read(SwapIStream& stream) {
    unsigned char held[kHeldSize];
    // A failed read returns before decoding, so the style keeps its earlier value.
    if (!stream.GetBytes(held, sizeof held)) return false;
    FromHeld(held);
    return true;
}

}  // namespace Quarn
