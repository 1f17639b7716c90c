// The stored form of a value: its text, in the language of the file it is stored in,
// compressed under the value's key, with the character and paragraph style runs (when the
// text has any) under K + KEnd + the run key. A container with streams is stored as the
// text form of its library member's key followed by U+E000; its streams live in the
// table's container library.
//
// Stored texts are outside bytes: a damaged text or run node gives an error and an empty
// text or no runs, and nothing is ever read past the stored value.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBContainerLibrary.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBBigValue.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "HBAM/Streams/HBUnicodeIStream.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Text/SCSUCompress.h"
#include "Support/Text/SCSUExpand.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace {

constexpr int kEmptyResult = 8;
constexpr int kDataMissing = 10;
constexpr int kOutOfMemory = 2;
constexpr int kWriteFailed = 20410;  // input or output error
constexpr int kDamaged = HBBigValue::kDamagedFile;

// The load mask that only asks whether a value is stored.
constexpr unsigned long kExistsOnly = 0xFF00;

// The flags word stored with a text.
constexpr uint32_t kCharacterRuns = 1;
constexpr uint32_t kParagraphRuns = 2;
constexpr uint32_t kSimpleUnits = 4;  // every unit a grapheme of its own

constexpr unsigned short kContainerMark = 0xE000;

// The room of a library key: its count byte and five key bytes.
constexpr unsigned kLibraryKeyCapacity = sizeof(HBSerialKey<5>);
static_assert(kLibraryKeyCapacity == 6);

std::atomic<DBContainerSaver> sContainerSaver{nullptr};

// K + KEnd + run key; false when the key would be too long.
bool RunKey(HBKey<255>& out, const HBAbstractKey& key, const HBAbstractKey& run) { return out.Concat(key, KEnd, run); }

// The characters, then the runs the flags name, each run kind under its key.
DBError WriteText(HBCharOStream*& stream, Text& text, uint32_t flags, HBPosition& position, const HBAbstractKey& key,
                  const HBAbstractKey& characterKey, const HBAbstractKey& paragraphKey) {
    if (stream)
        stream->Reposition(position, key);
    else
        stream = new HBCharOStream(position, key);
    SCSUCompressFromText compressor(text);
    char chunk[1024];
    size_t written = 0;
    for (bool more = true; more && stream->good();) {
        more = compressor.NextBytes(chunk, sizeof chunk, written);
        stream->write(chunk, static_cast<std::streamsize>(written));
    }
    if (!compressor.IsComplex()) flags |= kSimpleUnits;
    stream->SetItemCount(compressor.GetLength());
    stream->SetFlags(flags);
    bool ok = stream->good() && stream->Flush();
    if (ok && (flags & kCharacterRuns)) {
        stream->Reposition(position, characterKey);
        ok = text.SaveCharacterStyles(*stream, false) && stream->good() && stream->Flush();
    }
    if (ok && (flags & kParagraphRuns)) {
        stream->Reposition(position, paragraphKey);
        ok = text.SaveParagraphStyles(*stream, false) && stream->good() && stream->Flush();
    }
    return ok ? DBError() : DBError(kWriteFailed);
}

// What a key held before a text is written over it in several steps (the characters, then
// each kind of run, the runs stored inside the characters' node): a copy on a private node
// of the engine's temporary file (of the value's own file when there is none), put back
// whole when a later step fails, so that a failed write leaves the old text with its runs
// rather than half of either.
class PriorValue {
    static constexpr HBKey<3> kCopyKey{std::in_place, 2, 1, 0x01};  // below the private node

public:
    // Keeps what key holds; false when it could not be kept (the key is left as it was).
    bool Keep(HBPosition& position, const HBAbstractKey& key) {
        HBPosition probe(position);  // the caller's position keeps its place
        mHeld = probe.Get(key) != HBPosition::kNoEntry;
        if (!mHeld) return true;
        mCopy = std::make_unique<HBTempPosition>();
        if (!mCopy->IsValid(true)) mCopy = std::make_unique<HBTempPosition>(position.GetFilePtr());
        return mCopy->IsValid(true) && mCopy->CopyFrom(position, key, kCopyKey, 0, nullptr) != 0;
    }
    // Puts back what the key held: nothing, or the kept copy.
    void Restore(const HBPosition& position, const HBAbstractKey& key) {
        HBPosition target(position);
        target.Delete(key);
        if (mHeld && mCopy) target.CopyFrom(*mCopy, kCopyKey, key, 0, nullptr);
    }

private:
    bool mHeld = false;
    std::unique_ptr<HBTempPosition> mCopy;
};

// Whether the value under key has style runs stored with it. The runs lie below the
// text's own entry, so a text stored as a plain value (the usual case) has none; the
// probes read in place, without a position of their own. Local positions only.
bool HasRuns(HBPosition& position, const HBAbstractKey& key) {
    NullBlobProxy nothing;
    if (position.Peek(key, nothing) != HBPosition::kNode) return false;
    HBKey<255> runKey{std::in_place, 0};
    for (const HBAbstractKey* run : {static_cast<const HBAbstractKey*>(&DBData::KCharacterRunKey),
                                     static_cast<const HBAbstractKey*>(&DBData::KParagraphRunKey)})
        if (RunKey(runKey, key, *run) && position.Peek(runKey, nothing) != HBPosition::kNoEntry) return true;
    return false;
}

// Writes text under key through the value's reusable output stream: the compressed units
// with their count and the flags word, then the style runs the flags name.
DBError StoreText(HBCharOStream*& stream, Text& text, HBPosition& position, const HBAbstractKey& key) {
    // The text may be a window onto the very value about to be overwritten.
    if (Error e = text.GetTextBuffer().LoadFromStream(); e != 0) return e;
    uint32_t flags = static_cast<uint32_t>(text.HasNonDefaultStyle(true)) & (kCharacterRuns | kParagraphRuns);
    HBKey<255> characterKey{std::in_place, 0}, paragraphKey{std::in_place, 0};
    if ((flags & kCharacterRuns) && !RunKey(characterKey, key, DBData::KCharacterRunKey)) return kWriteFailed;
    if ((flags & kParagraphRuns) && !RunKey(paragraphKey, key, DBData::KParagraphRunKey)) return kWriteFailed;
    try {
        // A single value is stored whole or not at all by the stream itself; what a text
        // with runs, or one replacing a text with runs, overwrites is kept first (on local
        // files: a hosted position writes as before).
        PriorValue prior;
        const bool steps = position.IsValid(true) && ((flags & (kCharacterRuns | kParagraphRuns)) != 0 ||
                                                      HasRuns(position, key));
        // A value that cannot be copied is written as before, without the copy.
        const bool kept = steps && prior.Keep(position, key);
        const DBError stored = WriteText(stream, text, flags, position, key, characterKey, paragraphKey);
        if (stored != 0 && kept) prior.Restore(position, key);
        return stored;
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

// The bytes of one entry, read by a caller that decodes them at once: room on the stack
// for the usual short value, on the heap for a longer one.
class EntryBytes final : public BlobProxy {
public:
    EntryBytes() : BlobProxy(mInline, sizeof mInline) {}
    EntryBytes(const EntryBytes&) = delete;
    EntryBytes& operator=(const EntryBytes&) = delete;

    bool SetSize(uint32_t size) override {
        try {
            mHeap.resize(size);
        } catch (const std::bad_alloc&) {
            mOutOfMemory = true;
            return false;
        }
        if (mData == mInline) std::memcpy(mHeap.data(), mInline, std::min(mPosition, size));
        mData = reinterpret_cast<unsigned char*>(mHeap.data());
        mSize = size;
        if (mPosition > mSize) mPosition = mSize;
        return true;
    }
    // Room for the whole value could not be had: what was read is cut.
    bool OutOfMemory() const { return mOutOfMemory; }

private:
    unsigned char mInline[256];
    std::string mHeap;
    bool mOutOfMemory = false;
};

// ExpandEntry for any text but the short one without a tag: through the expander.
[[gnu::noinline]] bool ExpandCompressed(const unsigned char* bytes, uint32_t size, TextBuffer& text) {
    SCSUExpandToText expander(text);
    // An entry without a header stores no count of units: room for one a byte.
    expander.SetSizeExpected(size);
    const bool sound = (size == 0 || expander.NextBytes(reinterpret_cast<const char*>(bytes), size)) &&
                       expander.Finish() && !expander.HasFailed();
    if (!sound) text.Reset(0ul);
    return sound;
}

// Expands a text stored whole in one entry into text; false (and text empty) when the
// bytes are no sound compressed text. Made in its caller: the usual short text is a few
// words looked at and one widening.
[[gnu::always_inline]] inline bool ExpandEntry(const unsigned char* bytes, uint32_t size, TextBuffer& text) {
    // The usual short text has no tag byte: in the expander's first window every byte is
    // the unit of the same value, taken here without the expander.
    constexpr uint32_t kQuick = 64;
    if (size <= kQuick) {
        uint32_t plain = 0;
        // Eight bytes at a time while none of them is a tag (a unit below 0x20).
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kMask = kOnes * kSCSUStorageMask;
        auto anyTag = [&](uint32_t at) {
            uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            word ^= kMask;
            // A byte below 0x20 sets its top bit here (bytes of 0x80 and up never do).
            return ((word - kOnes * 0x20) & ~word & kOnes * 0x80) != 0;
        };
        if (size >= 8 && size <= 32) {
            // Four words, the later ones drawn back to end at the last byte: the length,
            // which changes from value to value, chooses no way through.
            const uint32_t last = size - 8;
            const bool tagged = anyTag(0) | anyTag(std::min(8u, last)) | anyTag(std::min(16u, last)) | anyTag(last);
            plain = tagged ? 0 : size;
        } else if (size >= 4 && size < 8) {
            // The first four bytes and the last four, as one word each.
            auto anyTagIn4 = [&](uint32_t at) {
                uint32_t word;
                std::memcpy(&word, bytes + at, 4);
                word ^= uint32_t(kMask);
                return ((word - uint32_t(kOnes) * 0x20) & ~word & uint32_t(kOnes) * 0x80) != 0;
            };
            plain = anyTagIn4(0) | anyTagIn4(size - 4) ? 0 : size;
        } else if (size >= 8) {
            for (; plain + 8 <= size && !anyTag(plain); plain += 8) {
            }
            // The last bytes looked at as the last eight, the same answer without a loop of
            // single bytes.
            if (plain + 8 > size && plain != size && !anyTag(size - 8)) plain = size;
        } else {
            for (; plain < size; ++plain)
                if ((bytes[plain] ^ kSCSUStorageMask) < 0x20) break;
        }
        if (plain == size) {
            // No tag: the units are made in one pass straight into the text. Every unit
            // lies below U+0100: a grapheme of its own.
            const bool sound = text.SetMaskedLatin1Bytes(bytes, size, kSCSUStorageMask) == 0;
            if (!sound) text.Reset(0ul);
            return sound;
        }
    }
    return ExpandCompressed(bytes, size, text);
}

// The text holds runs or styles of any kind.
template <class Table>
bool HasStyles(const Table& table) {
    return table.GetRunCount() != 0 || table.GetStyleCount() != 0;
}
bool HasStyles(const Text& text) {
    return HasStyles(text.GetCharacterStyleBuffer()) || HasStyles(text.GetParagraphStyleBuffer()) ||
           HasStyles(text.GetSpellingStyleBuffer());
}

// Reads the style runs stored under runKey into the text; false when the node is damaged
// or names places beyond the text (the text then has no runs of that kind).
template <class Load, class Runs>
bool LoadRuns(const HBPosition& position, const HBAbstractKey& runKey, Text& text, Load load, Runs runs) {
    HBCharIStream in(position, runKey);
    if (in.Kind() == HBCharIStreamBuffer::kAbsent) return true;  // written without: none
    bool ok = load(in) && in.GetError() == 0;
    if (ok) {
        const auto& table = runs();
        for (size_t i = 0; ok && i < table.GetRunCount(); ++i) ok = table.GetRun(i).mStart <= text.GetLength();
    }
    return ok;
}

// The hexadecimal value of a digit; -1 for anything else.
int HexDigit(unsigned short c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses the text form of a key ("812C", "05.01FF") from the first count units of the
// text: each segment between separators ("." or U+E000) one sub-key of hexadecimal digits
// (an odd count gives a first byte of one digit; an empty segment an empty sub-key), and a
// separator at the very end ignored. The key's bytes, its count byte included, must fit
// capacity. The empty text gives the empty key; any character other than a hexadecimal
// digit or a separator fails.
bool ParseKeyText(const TextBuffer& text, unsigned long count, HBKey<255>& key, unsigned capacity) {
    unsigned char* bytes = key.Bytes();
    unsigned total = 0;
    for (unsigned long start = 0; start < count;) {
        unsigned long end = start;
        while (end < count && text.GetChar(end) != '.' && text.GetChar(end) != kContainerMark) ++end;
        const unsigned long digits = end - start;
        const unsigned long size = (digits + 1) / 2;
        // The sub-key's count byte and data must end before capacity.
        if (size > 220 || total + 1 + size >= capacity) return false;
        unsigned char* sub = bytes + 1 + total;
        sub[0] = static_cast<unsigned char>(size);
        // From the end backwards: the last digit is the low nybble of the last byte.
        for (unsigned long d = 0; d < digits; ++d) {
            const int value = HexDigit(text.GetChar(end - 1 - d));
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

}  // namespace

DBContainerSaver SetContainerSaver(DBContainerSaver saver) { return sContainerSaver.exchange(saver); }

const HBPosition* DBData::WrittenThrough() const { return mTextStream ? &mTextStream->OwnPosition() : nullptr; }

DBError DBData::Save(const DBFileUser& fileUser, HBPosition& position, const HBAbstractKey& key, DBDataType type,
                     const HBSerialKey<5>& tableKey) {
    if (type == kDBContainer) {
        DBBinaryData* container = GetBinaryData();
        const bool filled = container->CountStreams() > 0;
        // A container loaded from its reference holds no streams of its own: they are in
        // the library already, and the reference is all there is to store.
        if (filled || container->IsBound()) {
            if (filled) {
                const DBContainerSaver saver = sContainerSaver.load();
                const DBError e = saver ? saver(*container, fileUser, tableKey) : container->Save(fileUser, tableKey);
                if (e != 0) return e;
            }
            try {
                // Built apart from the value's own text, which may be borrowed.
                unistring reference;
                container->GetLibraryKey().InternalKeyToText(reference);
                reference.append(1, kContainerMark);
                Text scratch(reference);
                return StoreText(mTextStream, scratch, position, key);
            } catch (const std::bad_alloc&) {
                return kOutOfMemory;
            }
        }
    }
    Translate(&fileUser, type, fileUser.GetLocale());
    const Text& text = GetAsText();
    if (IsEmpty()) {
        if (position.Delete(key)) return DBError();
        // Nothing was deleted: fine when nothing is there.
        HBPosition probe(position);
        return probe.Get(key) == HBPosition::kNoEntry && probe.IsValid() ? DBError() : DBError(kWriteFailed);
    }
    return StoreText(mTextStream, const_cast<Text&>(text), position, key);
}

namespace {

std::atomic<bool> sQuickAsciiTexts{true};

// The compressed form of a text of ASCII units alone, as most numbers, dates and short
// texts are, shorter than limit: the compressor starts in its single-byte mode, where each
// such unit but a control other than NUL, tab, line feed and return is the byte of its
// value, masked. False, bytes empty, for any other text, which the compressor takes.
bool AsciiStoredBytes(const TextBuffer& buffer, uint32_t limit, std::string& bytes) {
    if (!sQuickAsciiTexts.load(std::memory_order_relaxed)) return false;
    const unsigned short* units = buffer.UnitsInPlace();
    const unsigned long length = buffer.GetLength();
    if (!units || length >= limit) return false;
    constexpr uint32_t kPlainControls = (1u << 0) | (1u << 0x09) | (1u << 0x0A) | (1u << 0x0D);
    bytes.resize(length);
    for (unsigned long i = 0; i < length; ++i) {
        const unsigned unit = units[i];
        if (unit >= 0x80 || (unit < 0x20 && ((1u << unit) & kPlainControls) == 0)) {
            bytes.clear();
            return false;
        }
        bytes[i] = static_cast<char>(unit ^ kSCSUStorageMask);
    }
    return true;
}

}  // namespace

void QuickAsciiTexts(bool quick) { sQuickAsciiTexts.store(quick, std::memory_order_relaxed); }
bool IsQuickAsciiTexts() { return sQuickAsciiTexts.load(std::memory_order_relaxed); }

bool EncodeStoredBytes(DBData& value, const DBFileUser& fileUser, DBDataType type, uint32_t limit,
                       std::string& bytes) {
    bytes.clear();
    if (type == kDBContainer) return false;
    // As Save: the text in the file's language, and then as StoreText writes it.
    value.Translate(&fileUser, type, fileUser.GetLocale());
    if (value.IsEmpty()) return false;
    Text& text = const_cast<Text&>(value.GetAsText());
    try {
        if (text.GetTextBuffer().LoadFromStream() != 0) return false;
        if ((static_cast<uint32_t>(text.HasNonDefaultStyle(true)) & (kCharacterRuns | kParagraphRuns)) != 0)
            return false;
        if (AsciiStoredBytes(text.GetTextBuffer(), limit, bytes)) return true;
        SCSUCompressFromText compressor(text);
        char chunk[256];
        size_t written = 0;
        for (bool more = true; more;) {
            more = compressor.NextBytes(chunk, sizeof chunk, written);
            bytes.append(chunk, written);
            if (bytes.size() >= limit) return false;
        }
        // The stream stores a count of units that differs from the bytes in a header.
        const uint32_t units = compressor.GetLength();
        return units == 0 || units == bytes.size();
    } catch (const std::bad_alloc&) {
        bytes.clear();
        return false;
    }
}

DBError LoadStoredBytes(DBData& value, const DBFileUser& fileUser, const unsigned char* bytes, uint32_t size,
                        DBDataType type) {
    // The state Load leaves before it reads the entry's text.
    value.SetTextState(&fileUser, type);
    value.SetIsFindRequest(false);
    // The text state just set makes the text current: the text is the value's own, as
    // operator-> would hand it out, taken without the call where it is there.
    Text& text = value.mText ? *value.mText : *value.operator->();
    value.mTextClear = false;
    try {
        // A text read before has no runs, mostly: nothing to empty then.
        if (HasStyles(text)) text.ResetAllStyleBuffers();
        if (!ExpandEntry(bytes, size, text.GetTextBuffer())) {
            text.Reset(nullptr);
            return kDamaged;
        }
    } catch (const std::bad_alloc&) {
        text.Reset(nullptr);
        return kOutOfMemory;
    }
    return DBError();
}

namespace {
// The state a number read for itself leaves: the number current, its text not made.
void SetNumberRead(DBData& value) {
    value.mTextValid = false;
    value.mNativeValid = true;
    value.mCurrentType = kDBNumber;
}
}  // namespace

const FixPt* LoadStoredNumber(DBData& value, const DBFileUser& fileUser, const unsigned char* bytes, uint32_t size) {
    // Texts ExpandEntry widens at once, byte by byte, and short enough for the number's
    // quick reading.
    constexpr uint32_t kMost = 32;
    if (size == 0 || size > kMost) return nullptr;
    // The usual stored number (digits, a minus and a point: no tag among its bytes) is read
    // from the bytes where they lie, in the locale the state below gives the value.
    if (value.mNumber.SetPlainMaskedBytes(bytes, size, kSCSUStorageMask, fileUser.GetLocale())) {
        value.SetTextState(&fileUser, kDBNumber);
        value.SetIsFindRequest(false);
        SetNumberRead(value);
        return &value.mNumber;
    }
    unsigned short units[kMost];
    for (uint32_t i = 0; i < size; ++i) {
        const unsigned unit = bytes[i] ^ kSCSUStorageMask;
        if (unit < 0x20) return nullptr;  // a tag: compressed text
        units[i] = static_cast<unsigned short>(unit);
    }
    value.SetTextState(&fileUser, kDBNumber);
    value.SetIsFindRequest(false);
    value.mNumber.Set(units, size, value.mLocale);
    SetNumberRead(value);
    return &value.mNumber;
}

void LoadReadNumber(DBData& value, const DBFileUser& fileUser, const FixPt& number) {
    value.SetTextState(&fileUser, kDBNumber);
    value.SetIsFindRequest(false);
    value.mNumber = number;
    SetNumberRead(value);
}

void DBData::WriteText(HBPosition& position, const HBAbstractKey& key) {
    StoreText(mTextStream, MakeText(), position, key);
}

DBError DBData::ReadText(HBPosition& position, const HBAbstractKey& key, unsigned long loadMask,
                         HBEntryCache* cache) {
    Text& text = MakeText();
    if (loadMask == kExistsOnly) {
        text.Reset(nullptr);
        HBPosition probe(position);
        if (probe.Get(key) != HBPosition::kNoEntry) return DBError();
        return position.IsValid(true) ? kEmptyResult : kDataMissing;
    }
    try {
        // A text read before has no runs, mostly: nothing to empty then.
        if (HasStyles(text)) text.ResetAllStyleBuffers();
        if (cache) {
            // The cache's copy of the record's entries is decoded in place; its answer also
            // tells that the position is valid.
            const unsigned char* stored = nullptr;
            uint32_t size = 0;
            const int found = cache->View(position, key, stored, size);
            if (found == HBPosition::kNoEntry) {
                text.Reset(nullptr);
                return DBError();
            }
            if (found == HBPosition::kValue) {
                if (!ExpandEntry(stored, size, text.GetTextBuffer())) {
                    text.Reset(nullptr);
                    return kDamaged;
                }
                return DBError();
            }
        }
        if (position.IsValid(true)) {
            // One look at the entry: a value stored in it is decoded from its bytes at once,
            // and only a big value (a node of chunks) is read through a stream.
            EntryBytes bytes;
            const int found = position.Peek(key, bytes);
            if (bytes.OutOfMemory()) {
                text.Reset(nullptr);
                return kOutOfMemory;
            }
            if (found == HBPosition::kNoEntry) {
                text.Reset(nullptr);
                return DBError();
            }
            if (found == HBPosition::kValue) {
                if (!ExpandEntry(bytes.GetData(), bytes.GetPosition(), text.GetTextBuffer())) {
                    text.Reset(nullptr);
                    return kDamaged;
                }
                return DBError();
            }
        }
        auto* stream = new HBUnicodeIStream(position, key);
        HBCharIStream& bytes = static_cast<HBUnicodeIStreamBuffer*>(stream->rdbuf())->Bytes();
        const int kind = bytes.Kind();
        const uint32_t flags = bytes.Flags();
        const bool sound = bytes.GetError() == 0 && (!bytes.HasItemCount() || bytes.ItemCount() <= 2 * bytes.SizeOf());
        if (kind != HBCharIStreamBuffer::kChunked || !sound) {
            delete stream;
            if (kind == HBCharIStreamBuffer::kAbsent) {
                text.Reset(nullptr);
                return position.IsValid(true) ? DBError() : DBError(kDataMissing);
            }
            // A plain value is small: decoded whole, and checked, at once.
            if (!sound || position.Get(key, text.GetTextBuffer()) == HBPosition::kNoEntry) {
                text.Reset(nullptr);
                return kDamaged;
            }
            return DBError();
        }
        // A big value becomes a window onto the stored text, decoded as it is read. It is
        // first decoded once to its end, so that a text whose bytes are cut, refused or
        // fewer than its stored count of units never shows units it does not have.
        if (!stream->CheckStream()) {
            delete stream;
            text.Reset(nullptr);
            return kDamaged;
        }
        stream->Reposition(position, key);
        if (Error e = text.Reset(stream); e != 0) {
            text.Reset(nullptr);
            return kDamaged;
        }
        DBError result;
        HBKey<255> runKey{std::in_place, 0};
        if ((loadMask & flags & kCharacterRuns) && RunKey(runKey, key, KCharacterRunKey) &&
            !LoadRuns(position, runKey, text, [&](SwapIStream& in) { return text.LoadCharacterStyles(in); },
                      [&]() -> const auto& { return text.GetCharacterStyleBuffer(); })) {
            text.ResetAllStyleBuffers();
            result = kDamaged;
        }
        if ((loadMask & flags & kParagraphRuns) && RunKey(runKey, key, KParagraphRunKey) &&
            !LoadRuns(position, runKey, text, [&](SwapIStream& in) { return text.LoadParagraphStyles(in); },
                      [&]() -> const auto& { return text.GetParagraphStyleBuffer(); })) {
            text.ResetAllStyleBuffers();
            result = kDamaged;
        }
        return result;
    } catch (const std::bad_alloc&) {
        text.Reset(nullptr);
        return kOutOfMemory;
    }
}

DBError DBData::Load(const DBFileUser& fileUser, HBPosition& position, const HBAbstractKey& key, DBDataType type,
                     unsigned long loadMask, const HBSerialKey<5>& tableKey, HBEntryCache* cache) {
    SetTextState(&fileUser, type);
    mIsFindRequest = false;
    const DBError result = ReadText(position, key, loadMask, cache);
    if (type == kDBContainer && loadMask != kExistsOnly) {
        const Text& text = *mText;
        const unsigned long length = text.GetLength();
        HBKey<255> libraryKey{std::in_place, 0};
        if (length > 0 && text.GetTextBuffer().GetChar(length - 1) == kContainerMark &&
            ParseKeyText(text.GetTextBuffer(), length - 1, libraryKey, kLibraryKeyCapacity)) {
            if (!mBinaryData) mBinaryData = new DBBinaryData;
            mBinaryData->Reset(&fileUser, tableKey, libraryKey);
            mText->Reset(nullptr);
            mText->ResetAllStyleBuffers();
            mTextValid = false;
            mCurrentType = kDBContainer;
            mNativeValid = true;
        }
    }
    return result;
}

const std::array<bool, 256>& PlainStoredTextBytes() {
    static const std::array<bool, 256> plain = [] {
        std::array<bool, 256> table{};
        for (unsigned b = 0; b < 256; ++b) {
            const unsigned unit = b ^ kSCSUStorageMask;
            table[b] = unit >= 0x20 && !TextBuffer::IsLineBreak(static_cast<unsigned short>(unit));
        }
        return table;
    }();
    return plain;
}

}  // namespace Quarn
