#pragma once
// Window state shared by the SCSU compressor and expander: the compression in which
// every stored and transmitted string is written (one byte per character for alphabetic
// scripts, two for ideographs).

#include <cstdint>

namespace Quarn {

// Every stored SCSU byte is the coder's byte exclusive-or this value; the compressor masks
// each byte it hands out and the expander unmasks each byte it takes. Shared by every
// writer and reader of stored strings: changing it changes the file format.
inline constexpr uint8_t kSCSUStorageMask = 0x5A;

class SCSU {
public:
    SCSU() { Reset(); }

    // The standard's initial state: the eight default dynamic windows, window 0 active.
    void Reset();
    // Set when an operation of the compressor or expander failed.
    bool HasError() const { return mError; }

    static const uint32_t sStaticOffset[8];
    static const uint32_t sFixedOffset[7];  // selected by the window offset bytes 0xF9-0xFF

    // Tags of single-byte mode.
    enum : uint8_t {
        kSQ0 = 0x01,  // SQ0-SQ7: quote one character from window n
        kSDX = 0x0B,  // define an extended window (two bytes follow)
        kSRS = 0x0C,  // reserved
        kSQU = 0x0E,  // quote one UTF-16 unit (two bytes follow)
        kSCU = 0x0F,  // change to Unicode mode
        kSC0 = 0x10,  // SC0-SC7: change to window n
        kSD0 = 0x18,  // SD0-SD7: define window n (offset byte follows) and change to it
    };
    // Tags of Unicode mode.
    enum : uint8_t {
        kUC0 = 0xE0,  // UC0-UC7: change to window n and to single-byte mode
        kUD0 = 0xE8,  // UD0-UD7: define window n and change to single-byte mode
        kUQU = 0xF0,  // quote one unit whose high byte would read as a tag
        kUDX = 0xF1,  // define an extended window and change to single-byte mode
        kURS = 0xF2,  // reserved
    };
    static constexpr uint8_t kFixedOffsetByte = 0xF9;

    // Whether cp lies in the 128 code points of the window starting at start.
    static bool InWindow(uint32_t start, uint32_t cp) { return cp >= start && cp - start < 0x80; }

protected:
    int32_t mActiveWindow;
    bool mError;
    uint32_t mDynamicWindows[8];
};

}  // namespace Quarn
