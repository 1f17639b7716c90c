#include "QXLayout/Formatting/TextSymbolSupport.h"

#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

constexpr unsigned short kTabChar = 0x0009;
constexpr unsigned short kReturnChar = 0x000D;
constexpr unsigned short kTokenMark = 0x0001;
constexpr unsigned short kKeySeparatorMark = 0xE000;
// A packed field-spec key: its length byte and at most 15 bytes of sub-keys.
constexpr unsigned kFieldKeyCapacity = 16;
constexpr unsigned kMaxSubKeyBytes = 220;
// "<<", the mark, the flag and the character after it come before the key text.
constexpr uint32_t kKeyTextOffset = 5;

bool IsPairSymbol(unsigned short c) {
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '#':
        case '@':
        case '|':
            return true;
        default:
            return false;
    }
}

int HexValue(unsigned short c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool ParseFieldKeyText(const unsigned short* units, unsigned long count, unsigned char* bytes, unsigned capacity) {
    if (capacity == 0) return false;
    unsigned total = 0;
    for (unsigned long start = 0; start < count;) {
        unsigned long end = start;
        while (end < count && units[end] != '.' && units[end] != kKeySeparatorMark) ++end;
        const unsigned long digits = end - start;
        const unsigned long size = (digits + 1) / 2;
        if (size > kMaxSubKeyBytes || total + 1 + 1 + size > capacity) return false;
        unsigned char* sub = bytes + 1 + total;
        sub[0] = static_cast<unsigned char>(size);
        // From the right: the last digit is the low half of the last byte.
        for (unsigned long d = 0; d < digits; ++d) {
            const int value = HexValue(units[end - 1 - d]);
            if (value < 0) return false;
            unsigned char& b = sub[size - d / 2];
            b = static_cast<unsigned char>(d % 2 == 0 ? value : b | (value << 4));
        }
        total += 1 + static_cast<unsigned>(size);
        start = end + 1;
    }
    bytes[0] = static_cast<unsigned char>(total);
    return true;
}

QXTextSymbolScanner::QXTextSymbolScanner(Text& text) : mText(&text) {}

QXTextSymbolScanner::QXTextSymbolScanner() : mText(new Text), mOwnsText(true) {}

QXTextSymbolScanner::~QXTextSymbolScanner() {
    if (mOwnsText) delete mText;
}

void QXTextSymbolScanner::Reset() {
    mScanPos = 0;
    mSymbolStart = mSymbolEnd = 0;
    mHaveSymbol = false;
}

unsigned short QXTextSymbolScanner::At(unsigned long position) const { return mText->GetTextBuffer().GetChar(position); }

bool QXTextSymbolScanner::LookForNextSymbol(unsigned long& position) const {
    const unsigned long length = mText->GetLength();
    while (position < length) {
        const unsigned short c = At(position);
        if (position + 1 < length && At(position + 1) == c) {
            if (IsPairSymbol(c)) return true;
            if (c == '/') {
                // "://" as in a web address is no date.
                if (position > 0 && At(position - 1) == ':') {
                    position += 2;
                    continue;
                }
                return true;
            }
            ++position;  // another doubled character: look again from its second
            continue;
        }
        if (c == kTabChar) return true;
        ++position;
    }
    return false;
}

bool QXTextSymbolScanner::GetNextSymbol() const {
    mHaveSymbol = false;
    unsigned long position = mScanPos;
    for (;;) {
        if (!LookForNextSymbol(position)) {
            mScanPos = uint32_t(position);
            return false;
        }
        const unsigned short c = At(position);
        if (c == '<') {
            const unsigned long start = position;
            unsigned long p = start + 2;
            bool closed = false;
            while (LookForNextSymbol(p)) {
                if (At(p) == '>') {
                    closed = true;
                    break;
                }
                // Step over what lies inside: a pair whole, a tab alone (two characters
                // from a tab could step into the closing brackets).
                p += At(p) == kTabChar ? 1 : 2;
            }
            // The next search starts inside the field, so that it steps over the closing
            // brackets and reports what the field's name holds.
            mScanPos = uint32_t(start + 2);
            if (!closed) return false;
            mSymbolStart = uint32_t(start);
            mSymbolEnd = uint32_t(p + 1);
            mHaveSymbol = true;
            return true;
        }
        if (c == '>') {
            position += 2;
            continue;
        }
        mSymbolStart = uint32_t(position);
        if (c == kTabChar) {
            mSymbolEnd = uint32_t(position);
            mScanPos = uint32_t(position + 1);
        } else {
            mSymbolEnd = uint32_t(position + 1);
            mScanPos = uint32_t(position + 2);
        }
        mHaveSymbol = true;
        return true;
    }
}

bool QXTextSymbolScanner::GetNextSymbolType(SymbolType type) const {
    while (GetNextSymbol())
        if (GetSymbolType() == type) return true;
    return false;
}

QXTextSymbolScanner::SymbolType QXTextSymbolScanner::GetSymbolType() const {
    if (!mHaveSymbol) return kTab;
    switch (At(mSymbolStart)) {
        case '/': return kDate;
        case ':': return kTime;
        case '|': return kUserName;
        case '#': return kPageNumber;
        case '@': return kRecordNumber;
        case '<': {
            const unsigned short third = At(mSymbolStart + 2);
            return third == kTokenMark ? kTokenizedMergeField : third == '$' ? kMergeVariable : kMergeField;
        }
        default: return kTab;
    }
}

bool QXTextSymbolScanner::IsMergeFieldCurrent() const {
    return mHaveSymbol && At(mSymbolStart) == '<' && mSymbolEnd >= mSymbolStart + 3;
}

bool QXTextSymbolScanner::GetTokenizedMergeFieldSpec(DBFieldSpec& spec) const {
    if (!mHaveSymbol || GetSymbolType() != kTokenizedMergeField) return false;
    // The key text runs up to the character before the closing brackets.
    if (mSymbolEnd < mSymbolStart + kKeyTextOffset + 3) return false;
    const unsigned long count = mSymbolEnd - 1 - (mSymbolStart + kKeyTextOffset);
    if (count < 2) return false;
    const unsigned short* units = mText->GetTextBuffer().GetPointer(mSymbolStart + kKeyTextOffset, count);
    if (!units) return false;
    HBKey<kFieldKeyCapacity - 1> key;
    if (!ParseFieldKeyText(units, count, key.Bytes(), kFieldKeyCapacity)) return false;
    spec.Set(key);
    return true;
}

bool QXTextSymbolScanner::GetMergeVariable(unistring& name) const {
    if (!mHaveSymbol || mSymbolEnd < mSymbolStart + 3) return false;
    return mText->GetTextBuffer().Get(name, mSymbolStart + 2, mSymbolEnd - mSymbolStart - 3) == 0;
}

bool QXTextSymbolScanner::ReplaceInner(const unsigned short* units, unsigned long count) {
    if (!IsMergeFieldCurrent()) {
        mHaveSymbol = false;
        return false;
    }
    mHaveSymbol = false;
    const unsigned long start = mSymbolStart;
    if (count == 0) {
        if (mText->Delete(start, mSymbolEnd - start + 1) != 0) return false;
        mScanPos = uint32_t(start);
        return true;
    }
    const unsigned long inner = mSymbolEnd - start - 3;
    if (inner > 0 && mText->Delete(start + 2, inner) != 0) return false;
    if (mText->Insert(units, start + 2, count) != 0) {
        mScanPos = uint32_t(start + 2);
        return false;
    }
    // On the last ">", past the inserted text: a value holding "<<x>>" is not merged again.
    mScanPos = uint32_t(start + 2 + count + 1);
    return true;
}

bool QXTextSymbolScanner::ReplaceMergeField(const unistring& text) { return ReplaceInner(text.data(), text.size()); }

bool QXTextSymbolScanner::ReplaceWhole(const Text* styled, const unsigned short* units, unsigned long count) {
    if (!mHaveSymbol) return false;
    mHaveSymbol = false;
    unsigned long end = mSymbolEnd;
    const unsigned long length = mText->GetLength();
    if (count == 0 && (mSymbolStart == 0 || At(mSymbolStart - 1) == kReturnChar) && end + 1 < length &&
        At(end + 1) == kReturnChar)
        ++end;
    mText->SetSelection(mSymbolStart, end + 1);
    const Error e = styled ? mText->InputSelection(*styled) : mText->InputSelection(units, count);
    if (e != 0) return false;
    mScanPos = uint32_t(mSymbolStart + count);
    return true;
}

bool QXTextSymbolScanner::ReplaceSymbolText(const unistring& text) { return ReplaceWhole(nullptr, text.data(), text.size()); }

bool QXTextSymbolScanner::ReplaceSymbolText(const Text& text) { return ReplaceWhole(&text, nullptr, text.GetLength()); }

bool QXTextSymbolScanner::ConvertMergeFieldKeyToName(const DBFileUser& fileUser) {
    if (!mHaveSymbol || GetSymbolType() != kTokenizedMergeField) {
        mHaveSymbol = false;
        return false;
    }
    const bool noOccurrence = mSymbolEnd > mSymbolStart + 3 && At(mSymbolStart + 3) == kTokenMark;
    DBFieldSpec spec;
    unistring name;
    const int options = DBFieldSpec::kAccessErrorText | (noOccurrence ? int(DBFieldSpec::kNoOccurrence) : 0);
    if (GetTokenizedMergeFieldSpec(spec))
        name = spec.GetName(fileUser, options);
    else
        name = DBError(102).GetErrorString();
    return ReplaceMergeField(name);
}

}  // namespace Quarn
