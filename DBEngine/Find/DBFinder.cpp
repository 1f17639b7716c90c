// A finder's data: construction, the pattern editing done while a request is built, and
// the stored form carried in query programs.

#include "DBEngine/Find/DBFinder.h"

#include <istream>
#include <ostream>

#include "DBEngine/Find/DBTimeRegex.h"
#include "DBEngine/Sets/DBIndexTree.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn {

// The range constructor below delegates here, so these two defaults are in place before it copies
// its own bounds.
DBFinder::DBFinder(const DBFieldSpec& field, FindKind kind) : mKind(kind), mFieldSpec(field) {
    mBeginKey = KBegin;
    mEndKey = KEnd;
}

DBFinder::DBFinder(const DBFieldSpec& field, const HBAbstractKey& begin, const HBAbstractKey& end)
    : DBFinder(field, kKeyRange) {
    // A bound that CopyValid rejects is replaced by KBegin or KEnd, and the constructor reports
    // nothing, so a caller that must know has to check its keys first.
    if (!mBeginKey.CopyValid(begin, kKeyCapacity)) mBeginKey = KBegin;
    if (!mEndKey.CopyValid(end, kKeyCapacity)) mEndKey = KEnd;
}

// Defined here because the header only forward declares DBTimeRegex, and destroying the unique_ptr
// needs the complete type.
DBFinder::~DBFinder() = default;

// The star goes behind any leading single-character elements, which accepts the same texts:
// one-char, literal becomes one-char, star, literal. If a star already follows them, nothing is
// added.
void DBFinder::AddStarToFront() {
    if (mRegexTypes.empty()) {
        mRegexTypes.push_back(kRegexAnyChars);
        return;
    }
    if (mRegexTypes.front() == kRegexAnyChars) return;
    size_t at = 0;
    while (at < mRegexTypes.size() &&
           (mRegexTypes[at] == kRegexOneChar || mRegexTypes[at] == kRegexOptionalChar))
        ++at;
    if (at == mRegexTypes.size()) {
        mRegexTypes.push_back(kRegexAnyChars);
    } else if (mRegexTypes[at] != kRegexAnyChars) {
        mRegexTypes.insert(mRegexTypes.begin() + long(at), kRegexAnyChars);
    }
}

void DBFinder::AddStarToEnd() {
    if (mRegexTypes.empty() || mRegexTypes.back() != kRegexAnyChars) mRegexTypes.push_back(kRegexAnyChars);
}

// Inserts the element alone. A kRegexLiteral passed here would have no operand, and literals and
// operands pair up by order.
void DBFinder::AddToFront(DBRegexType element) { mRegexTypes.insert(mRegexTypes.begin(), element); }

// Example: literal, one-char becomes star, boundary, literal, word-char, boundary, star. An end
// that already has a star gets no boundary, since the word may continue there. The end is handled
// first, so front() is valid even for an empty pattern.
void DBFinder::UpgradeFromWordScope() {
    if (mRegexTypes.empty() || mRegexTypes.back() != kRegexAnyChars) {
        mRegexTypes.push_back(kRegexWordBoundary);
        mRegexTypes.push_back(kRegexAnyChars);
    }
    if (mRegexTypes.front() != kRegexAnyChars) {
        mRegexTypes.insert(mRegexTypes.begin(), {kRegexAnyChars, kRegexWordBoundary});
    }
    // A one-char right after a star or boundary stays as it is; later ones in a run become
    // word-char, so the match cannot run past the word. Index 0 is a star by now, so starting at 1
    // skips nothing.
    for (size_t i = 1; i < mRegexTypes.size(); ++i) {
        const DBRegexType before = mRegexTypes[i - 1];
        if (mRegexTypes[i] == kRegexOneChar && before != kRegexAnyChars && before != kRegexWordBoundary)
            mRegexTypes[i] = kRegexWordChar;
    }
}

void DBFinder::AddLiteral(const TextBuffer& text, bool foldAll) {
    auto operand = std::make_unique<DBFindOperand>();
    operand->Set(text, 0, text.GetLength());
    operand->mFoldAll = foldAll;
    mOperands.push_back(std::move(operand));
    mRegexTypes.push_back(kRegexLiteral);
}

// The editing methods don't enforce the limit, so call this after the last edit:
// UpgradeFromWordScope can add four elements, taking 1021 to 1025, which fails.
DBError DBFinder::CheckPattern() const { return mRegexTypes.size() > kMaxElements ? kPatternTooLong : 0; }

// An unlisted scope gets the plain value index even when kRelaxed is set.
int DBFinder::IndexKind() const {
    const bool relaxed = (mFlags & kRelaxed) != 0;
    switch (mScope) {
    case kWordScope: return relaxed ? DBIndexTree::kRelaxedWordIndex : DBIndexTree::kWordIndex;
    case kValueScope:
    case kFieldScope: return relaxed ? DBIndexTree::kRelaxedValueIndex : DBIndexTree::kValueIndex;
    default: return DBIndexTree::kValueIndex;
    }
}

unsigned long DBFinder::IndexOption() const { return DBIndexTree::KindOption(IndexKind()); }

// ---- stored form ----

void DBFinder::Write(SwapOStream& stream, const HBSerialKey<5>& table) const {
    stream.PutSwapped(uint8_t(mKind));
    stream.PutSwapped(uint8_t(mScope));
    stream.PutSwapped(mFlags);
    // A copy, so that the substituted table key reaches the stream but not this finder.
    DBFieldSpec spec = mFieldSpec;
    if (table != KUnknown) spec.SetTableKey(table);
    spec.Write(stream);
    if (mKind == kPatternMatch) {
        // The operands get no count of their own; Read expects one for each literal element.
        stream.PutSwapped(uint16_t(mRegexTypes.size()));
        for (DBRegexType element : mRegexTypes) stream.PutSwapped(uint8_t(element));
        for (const auto& operand : mOperands) {
            stream.PutSwapped(uint8_t(operand->mFoldAll ? 1 : 0));
            stream.Put(*operand);
        }
    } else if (mKind == kTimePattern) {
        if (mTimeRegex) mTimeRegex->Write(stream);
    } else {
        // Every remaining kind, record id and duplicate kinds included, stores both keys. The
        // extra byte is the length in front of the key.
        stream.PutBytes(mBeginKey.Bytes(), mBeginKey.Length() + 1);
        stream.PutBytes(mEndKey.Bytes(), mEndKey.Length() + 1);
    }
}

namespace {

void Fail(SwapIStream& stream) { stream.GetIStream().setstate(std::ios_base::failbit); }

// A key of at most the finder's capacity (a longer one is cut there and fails the stream)
// whose sub-keys are whole; a damaged one fails the stream and leaves the key as it was.
void ReadKey(SwapIStream& stream, HBAbstractKey& key) {
    unsigned char buffer[DBFinder::kKeyCapacity + 1];
    // If Get stores nothing, the check below sees a zero length instead of uninitialised memory.
    buffer[0] = 0;
    stream.Get(buffer, sizeof buffer);
    if (!HBAbstractKey::IsValid(buffer)) {
        Fail(stream);
        return;
    }
    key = buffer;
}

}  // namespace

bool DBFinder::Read(SwapIStream& stream) {
    std::istream& in = stream.GetIStream();
    uint8_t kind = 0, scope = 0, flags = 0;
    stream.GetSwapped(kind);
    stream.GetSwapped(scope);
    stream.GetSwapped(flags);
    if (!in.good()) return false;
    mKind = FindKind(kind);
    mScope = scope;
    mFlags = flags;
    if (!mFieldSpec.Read(stream) || !in.good()) return false;

    if (mKind == kPatternMatch) {
        uint16_t count = 0;
        stream.GetSwapped(count);
        if (!in.good()) return true;
        if (count > kMaxElements) {
            Fail(stream);
            return true;
        }
        size_t literals = 0;
        for (uint16_t i = 0; i < count && in.good(); ++i) {
            uint8_t element = 0;
            stream.GetSwapped(element);
            if (!in.good()) break;
            // Elements and operands are appended, so a finder that already held a pattern would
            // mix the two.
            mRegexTypes.push_back(DBRegexType(element));
            if (element == kRegexLiteral) ++literals;
        }
        size_t units = 0;
        for (size_t i = 0; i < literals && in.good(); ++i) {
            auto operand = std::make_unique<DBFindOperand>();
            uint8_t fold = 0;
            stream.GetSwapped(fold);
            operand->mFoldAll = fold != 0;
            stream.Get(*operand);
            units += operand->GetLength();
            // The limit covers all operands together: 65535 units pass, 65536 fail the stream,
            // which ends the loop and clears the pattern below.
            if (units > kMaxStoredOperandUnits) Fail(stream);
            mOperands.push_back(std::move(operand));
        }
        // A finder read only in part matches nothing: its pattern is not the one written.
        if (!in.good()) {
            mRegexTypes.clear();
            mOperands.clear();
        }
    } else if (mKind == kTimePattern) {
        mTimeRegex = std::make_unique<DBTimeRegex>();
        if (!mTimeRegex->Read(stream)) Fail(stream);
    } else {
        ReadKey(stream, mBeginKey);
        ReadKey(stream, mEndKey);
    }
    return true;
}

}  // namespace Quarn
