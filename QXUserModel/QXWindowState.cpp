/*
 * Holds a window's saved state and moves it between memory and a stream in one fixed field order,
 * which ReadFrom and WriteTo must share. Read and Write open the stream on a stored key and pass
 * it on. A state that is absent or cut short becomes the defaults of Initialize, never a mix of
 * old and new fields.
 */
#include "QXUserModel/QXWindowState.h"

#include <istream>
#include <ostream>

#include "HBAM/Streams/HBCharStreams.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"

namespace Quarn {

namespace {

using StateSlot = char[WindowState::kSlotSize];

void PutRect(SwapOStream& out, const XRect& rect) {
    out.PutSwapped(rect.top);
    out.PutSwapped(rect.left);
    out.PutSwapped(rect.bottom);
    out.PutSwapped(rect.right);
}

// The sides are read into a copy, so a stream that ends part way leaves rect as it was.
bool GetRect(SwapIStream& in, XRect& rect) {
    XRect read = rect;
    in.GetSwapped(read.top);
    in.GetSwapped(read.left);
    in.GetSwapped(read.bottom);
    if (!in.GetSwapped(read.right).good()) return false;
    rect = read;
    return true;
}

// These fields are 32 bits wide in memory but one byte in the stream, so WriteTo keeps their low
// eight bits: 258 would come back as 2.
bool GetByte(SwapIStream& in, uint32_t& value) {
    uint8_t byte = 0;
    if (!in.GetSwapped(byte).good()) return false;
    value = byte;
    return true;
}

}  // namespace

void WindowState::Initialize() {
    mWindowRect = XRect{};
    mAltWindowRect = mWindowRect;
    Flags = kDefaultFlags;
    const Locale system(Locale::kSystem);
    RulerUnits = system.GetInternational() && system->Metric() ? 1 : 0;
    GridUnits = 2;
    GridOffset = 6;
    TSquarePos = CoordPoint(40.0f, 50.0f);
    ObjHAlign = 0;
    ObjVAlign = 0;
}

bool WindowState::ReadFrom(SwapIStream& in) {
    WindowState read = *this;
    bool ok = GetRect(in, read.mWindowRect) && GetRect(in, read.mAltWindowRect) &&
              in.GetSwapped(read.Flags).good() && GetByte(in, read.RulerUnits) && GetByte(in, read.GridUnits) &&
              in.GetSwapped(read.GridOffset).good() && in.Get(read.TSquarePos).good() &&
              GetByte(in, read.ObjHAlign);
    // The record may end exactly after this byte, which good() could reject as the end of the
    // stream, so this field is tested with fail() alone.
    if (ok) {
        uint8_t last = 0;
        in.GetSwapped(last);
        ok = !in.GetIStream().fail();
        read.ObjVAlign = last;
    }
    if (!ok) {
        Initialize();
        return false;
    }
    // A further byte after the record resets both alignments and the square position to their
    // defaults; the other fields stay as read.
    uint8_t extra = 0;
    if (in.GetIStream().good() && in.GetSwapped(extra).good()) {
        read.ObjHAlign = 0;
        read.ObjVAlign = 0;
        read.TSquarePos = CoordPoint(40.0f, 50.0f);
    }
    *this = read;
    return true;
}

void WindowState::WriteTo(SwapOStream& out) const {
    PutRect(out, mWindowRect);
    PutRect(out, mAltWindowRect);
    out.PutSwapped(Flags);
    out.PutSwapped(uint8_t(RulerUnits));
    out.PutSwapped(uint8_t(GridUnits));
    out.PutSwapped(GridOffset);
    out.Put(TSquarePos);
    out.PutSwapped(uint8_t(ObjHAlign));
    out.PutSwapped(uint8_t(ObjVAlign));
}

bool WindowState::Read(HBPosition& position, const HBAbstractKey& key) {
    HBStackIStream<StateSlot> in(position, key);
    if (in.Kind() == HBCharIStreamBuffer::kAbsent || in.fail()) {
        Initialize();
        return false;
    }
    return ReadFrom(in);
}

void WindowState::Write(HBPosition& position, const HBAbstractKey& key) const {
    HBStackOStream<StateSlot> out(position, key);
    WriteTo(out);
}

}  // namespace Quarn
