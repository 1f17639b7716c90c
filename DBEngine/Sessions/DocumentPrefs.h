#pragma once
// The document preferences a database file keeps under KStatus + KDefaults: option
// flags, the scripts run when the file opens and closes, the layout its windows open on
// and a few small values the user level keeps. Stored big-endian in 13 to 28 bytes:
//
//   4  flags                 1  low byte of the small value     1  switch (non-zero: true)
//   1 + n  open script key   1 + n  close script key            1 + n  open layout key
//   2  first count           2  second count
//
// where each key is its length byte and at most 5 key bytes. A missing, short or
// malformed record reads as the defaults, never as a mix of read and default fields.

#include <cstdint>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class HBPosition;

class DocumentPrefs {
public:
    // Option bits copied into the database file's sharing flags.
    static constexpr uint32_t kShareBit = 0x80;
    static constexpr uint32_t kShareSecondBit = 0x1000;
    static constexpr uint32_t kDefaultFlags = 0x403;

    DocumentPrefs() { SetDefaults(); }

    // Loads the record stored under path below position's anchor; true when it was read
    // whole. Otherwise every field takes its default.
    bool Read(HBPosition& position, const HBAbstractKey& path);
    // Stores the record under path; a storage failure shows in the file's own error.
    void Write(HBPosition& position, const HBAbstractKey& path) const;
    void SetDefaults();

    uint32_t mFlags;
    int32_t mSmallValue;  // only its low 8 bits are stored
    bool mSwitch;
    HBSerialKey<5> mOpenScript;
    HBSerialKey<5> mCloseScript;
    HBSerialKey<5> mOpenLayout;
    uint16_t mFirstCount;
    uint16_t mSecondCount;
};

}  // namespace Quarn
