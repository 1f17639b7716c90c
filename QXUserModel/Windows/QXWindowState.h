#pragma once
// The saved state of a window kept in a file user's storage file: the window's flags and
// rectangles, the ruler and grid settings, the T-square and the object alignments. Its
// stored form is 34 bytes, big-endian, read and written through 42-byte stack streams.

#include <cstddef>
#include <cstdint>

#include "QXUserModel/Drawing/XRect.h"
#include "Support/Numbers/Coordinate.h"

namespace Quarn {

class HBAbstractKey;
class HBPosition;
class SwapIStream;
class SwapOStream;

struct WindowState {
    static constexpr size_t kStoredSize = 34;
    static constexpr size_t kSlotSize = 42;
    static constexpr uint32_t kDefaultFlags = 0x2014282;
    // Never kept in a saved state: they belong to one run of the window.
    static constexpr uint32_t kUnsavedFlags = 0x100000 | 0x4000000 | 0x8000000 | 0x40000000;

    XRect mWindowRect;
    XRect mAltWindowRect;
    uint32_t Flags = kDefaultFlags;
    uint32_t RulerUnits = 0;
    uint32_t GridUnits = 2;
    int16_t GridOffset = 6;
    CoordPoint TSquarePos{40.0f, 50.0f};
    uint32_t ObjHAlign = 0;
    uint32_t ObjVAlign = 0;

    WindowState() { Initialize(); }
    bool operator==(const WindowState&) const = default;

    // The defaults; the ruler is metric when the system locale is.
    void Initialize();
    // The value at key below the position; false (and the defaults) when nothing, or too
    // little, is stored there. A longer value keeps its first fields but not the T-square
    // and the alignments.
    bool Read(HBPosition& position, const HBAbstractKey& key);
    void Write(HBPosition& position, const HBAbstractKey& key) const;

    // The stored form from and to a stream; ReadFrom answers as Read does.
    bool ReadFrom(SwapIStream& stream);
    void WriteTo(SwapOStream& stream) const;
};

}  // namespace Quarn
