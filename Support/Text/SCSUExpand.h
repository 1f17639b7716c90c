#pragma once
// The SCSU expander: takes masked bytes one at a time or in runs and pushes the decoded
// UTF-16 units into a target. A plain SCSUExpand decodes into nothing (to skip a string).

#include <cstddef>
#include <cstdint>

#include "Support/Text/SCSU.h"

namespace Quarn {

class unistring;
class TextBuffer;
class Text;

class SCSUExpand : public SCSU {
public:
    SCSUExpand() = default;
    SCSUExpand(const SCSUExpand&) = delete;
    SCSUExpand& operator=(const SCSUExpand&) = delete;

    // The target: emptied, fed unit by unit, told the string is complete, and told how
    // many units to expect (a hint only: it may be wrong when the bytes are damaged).
    virtual void ResetBuffer() {}
    virtual void AppendUnichar(uint16_t) {}
    // A run of units, in order; by default unit by unit through AppendUnichar.
    virtual void AppendUnichars(const uint16_t* units, size_t count);
    virtual void FinalizeBuffer() {}
    virtual void SetSizeExpected(uint32_t) {}
    virtual ~SCSUExpand() = default;

    // Decodes one masked byte, delivering 0, 1 or 2 units; false when it is not acceptable.
    bool NextByte(char byte);
    // Decodes a run; false at the first byte that is not acceptable.
    bool NextBytes(const char* bytes, size_t count) {
        size_t taken;
        return NextBytes(bytes, count, taken);
    }
    // The same, telling how many bytes were taken: all of them, or up to and including the
    // byte refused.
    bool NextBytes(const char* bytes, size_t count, size_t& taken);
    // Ends a string: false when the input stopped inside a multi-byte sequence.
    bool Finish();
    // Prepares for the next string: target emptied, windows reset.
    void ReStart();

    // Units delivered for this string; a character above U+FFFF counts 2.
    uint32_t GetUnitsProduced() const { return mUnitsProduced; }

private:
    enum State : int32_t {
        kSingleByte,
        kWindowOffset,       // after SDn or UDn; then single-byte mode
        kExtendedHigh,       // first byte after SDX or UDX
        kExtendedLow,        // second byte after SDX or UDX; then single-byte mode
        kQuotedUnitHigh,     // after SQU
        kQuotedUnitLow,      // then single-byte mode
        kQuotedByte,         // after SQn
        kUnicode,
        kUnicodeQuotedHigh,  // after UQU
        kUnicodeQuotedLow,   // then Unicode mode
        kUnicodeLow,         // low byte of a Unicode-mode unit
    };

    // Decoded units gather here and reach the target a run at a time, so that a long
    // text costs one call of the target per run rather than one per unit.
    static constexpr uint32_t kRunSize = 256;

    bool Reject() {
        mError = true;
        return false;
    }
    void Deliver(uint32_t cp);
    // The start of the window a window offset byte places; false for the reserved bytes.
    static bool WindowStart(uint32_t offset, uint32_t& start);
    bool Decode(uint8_t b);
    void Flush() {
        if (mRunFill) AppendUnichars(mRun, mRunFill);
        mRunFill = 0;
    }

    int32_t mState = kSingleByte;
    uint32_t mPendingByte = 0;
    int32_t mQuoteStatic = 0;
    int32_t mQuoteDynamic = 0;
    uint32_t mUnitsProduced = 0;
    uint32_t mRunFill = 0;
    uint16_t mRun[kRunSize];
};

// Decodes into a string, emptied first. Restarting keeps the string's block, so that
// one expander reading string after string into the same target allocates once.
class SCSUExpandToUnistring : public SCSUExpand {
public:
    explicit SCSUExpandToUnistring(unistring& target);
    void ResetBuffer() override;
    void AppendUnichar(uint16_t unit) override;
    void AppendUnichars(const uint16_t* units, size_t count) override;
    // Reserves room for n units (within the string's limit).
    void SetSizeExpected(uint32_t n) override;

private:
    unistring& mTarget;
};

// Decodes one character at a time for a reader: feed bytes until GetUnichar yields a unit.
// One byte yields at most two units; take them before feeding the next byte.
class SCSUExpandToStream : public SCSUExpand {
public:
    SCSUExpandToStream() = default;
    void ResetBuffer() override { mTaken = mStored = 0; }
    void AppendUnichar(uint16_t unit) override;
    // The oldest unit not yet taken; false when every stored unit has been taken.
    bool GetUnichar(uint16_t& unit);

private:
    uint16_t mUnits[2] = {0, 0};
    uint32_t mTaken = 0;
    uint32_t mStored = 0;
};

// Decodes into a text buffer, emptied first. A unit the buffer cannot take (out of memory)
// is dropped and marks the target failed; readers then fail the string instead of taking a
// shortened text as whole.
class SCSUExpandToText : public SCSUExpand {
public:
    explicit SCSUExpandToText(TextBuffer& target);
    // Into the characters of a styled text; its style runs are the caller's to keep in step.
    explicit SCSUExpandToText(Text& target);
    void ResetBuffer() override;
    void AppendUnichar(uint16_t unit) override;
    void AppendUnichars(const uint16_t* units, size_t count) override;
    // Empties the buffer with room for n units.
    void SetSizeExpected(uint32_t n) override;
    bool HasFailed() const { return mFailed; }

private:
    TextBuffer& mTarget;
    bool mFailed = false;
};

}  // namespace Quarn
