#pragma once
// One criterion of a find on one field: the field's value (any repetition) has an index
// key equal to or within keys, contains a key fragment, matches a text pattern, is a
// duplicate, is a given record id, or matches a date and time pattern. A finder answers
// over a base list of record ids, from the field's index when it can, by reading the
// records otherwise. Finders travel inside query programs in a stored form that is read
// from other processes and so is bounded and checked.

#include <cstdint>
#include <memory>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Text/CollationMatch.h"
#include "Support/Text/TextBuffer.h"

namespace Quarn {

class DBAbstractRidList;
class DBExternalFindInfo;
class DBField;
class DBFileUser;
class DBTimeRegex;
class HBPosition;
class Locale;
class SwapIStream;
class SwapOStream;
class Task;

// The elements of a text pattern.
enum DBRegexType : int32_t {
    kRegexLiteral = 0,        // the next operand
    kRegexOneChar = 1,        // one grapheme
    kRegexDigit = 2,          // one character of a number category
    kRegexAnyChars = 3,       // any run of graphemes, empty included
    kRegexOptionalChar = 4,   // zero or one grapheme
    kRegexWordChar = 5,       // one grapheme inside a word
    kRegexWordBoundary = 6,   // nothing, at a word break, a word's beginning or the end
};

// One literal piece of a pattern; compared with full folding, or else by collation.
class DBFindOperand : public TextBuffer {
public:
    DBFindOperand() = default;
    DBFindOperand(const DBFindOperand&) = default;
    DBFindOperand& operator=(const DBFindOperand&) = default;
    bool mFoldAll = false;
};

// What a finder needs of an external SQL table beside its keys: the criterion's kind and
// texts.
class DBExternalFindInfo {
public:
    enum Kind : int32_t { kExact = 0, kRange = 1, kBeginsWith = 2, kWordBeginsWith = 3 };
    explicit DBExternalFindInfo(int32_t kind) : mKind(kind) {}
    void SetRangeStart(const TextBuffer& text) { mRangeStart = std::make_unique<TextBuffer>(text); }
    void SetRangeEnd(const TextBuffer& text) { mRangeEnd = std::make_unique<TextBuffer>(text); }
    int32_t GetKind() const { return mKind; }
    const TextBuffer* GetRangeStart() const { return mRangeStart.get(); }
    const TextBuffer* GetRangeEnd() const { return mRangeEnd.get(); }

private:
    int32_t mKind;
    std::unique_ptr<TextBuffer> mRangeStart;
    std::unique_ptr<TextBuffer> mRangeEnd;
};

class DBFinder {
public:
    enum FindKind : int32_t {
        kKeyMatch = 0,
        kKeyNotMatch = 1,
        kKeyRange = 2,
        kKeyFragment = 3,
        kRowIdMatch = 4,
        kRowIdNotMatch = 5,
        kRowIdRange = 6,
        kDuplicates = 7,
        kPatternMatch = 8,
        kTimePattern = 9,
        kDuplicatesAfterFirst = 10,
    };
    enum Scope : int32_t { kWordScope = 0, kValueScope = 1, kFieldScope = 2 };
    enum Flags : uint8_t {
        kIncludeBegin = 0x01,
        kIncludeEnd = 0x02,
        kRelaxed = 0x04,
        kIncludeTooLong = 0x08,
        kKeepOrder = 0x20,
        kEvaluateLocally = 0x40,
        kPrefilter = 0x80,
    };

    // Keys a finder holds: index keys are at most this long.
    static constexpr unsigned kKeyCapacity = 220;
    // The most elements a pattern may have; each element costs a walk over the value.
    static constexpr size_t kMaxElements = 1024;
    // The most UTF-16 units of operand text a stored finder may carry.
    static constexpr size_t kMaxStoredOperandUnits = 65535;
    // A pattern with too many elements.
    static constexpr int kPatternTooLong = 508;
    // What needs a part of the engine that is not there yet.
    static constexpr int kUnavailable = 3;

    DBFinder(const DBFieldSpec& field, FindKind kind);
    // A key range; neither bound included until the caller sets the flags.
    DBFinder(const DBFieldSpec& field, const HBAbstractKey& begin, const HBAbstractKey& end);
    DBFinder(const DBFinder&) = delete;
    DBFinder& operator=(const DBFinder&) = delete;
    ~DBFinder();

    // ---- pattern editing ----
    void AddStarToFront();
    void AddStarToEnd();
    void AddToFront(DBRegexType element);
    // Rewrites a pattern for single words into one that finds the same words in a value.
    void UpgradeFromWordScope();
    // Appends a literal element with its operand.
    void AddLiteral(const TextBuffer& text, bool foldAll);
    // 0, or kPatternTooLong for a pattern of more than kMaxElements elements.
    DBError CheckPattern() const;

    // ---- stored form ----
    // table: the table key written in place of the field reference's (KUnknown: its own).
    void Write(SwapOStream& stream, const HBSerialKey<5>& table) const;
    // Fills a freshly made finder; true when the stream was good after the field reference.
    // A damaged or oversized body leaves the stream failed.
    bool Read(SwapIStream& stream);

    // ---- answering ----
    // result := the ids of base that satisfy the criterion.
    DBError Find(const DBFileUser& fileUser, DBAbstractRidList& result, const DBAbstractRidList& base,
                 bool baseIsAll, Task& task) const;

    // The index kind and the field option the finder's scope and relaxing ask for.
    int IndexKind() const;
    unsigned long IndexOption() const;

    FindKind mKind;
    int32_t mScope = kValueScope;
    uint8_t mFlags = 0;
    DBFieldSpec mFieldSpec;
    HBKey<kKeyCapacity> mBeginKey;
    HBKey<kKeyCapacity> mEndKey;
    std::vector<DBRegexType> mRegexTypes;
    std::vector<std::unique_ptr<DBFindOperand>> mOperands;
    std::unique_ptr<DBTimeRegex> mTimeRegex;
    std::unique_ptr<DBExternalFindInfo> mExternalInfo;
    bool mIsPhrase = false;

private:
    // wordless, for a text field, is the first word weight of its index language (text
    // keys below it are text without words, which finds count as invalid); -1 otherwise.
    DBError DoIndexMatch(const DBFileUser& user, HBPosition& index, int wordless, DBAbstractRidList& result,
                         const DBAbstractRidList& base, bool baseIsAll, Task& task) const;
    DBError DoIndexRange(HBPosition& index, int wordless, DBAbstractRidList& result, const DBAbstractRidList& base,
                         bool baseIsAll, Task& task) const;
    DBError DoIndexScan(HBPosition& index, DBAbstractRidList& result, const DBAbstractRidList& base,
                        bool baseIsAll, Task& task) const;
    DBError DoIndexFindDuplicates(bool dropFirst, const DBFileUser& user, HBPosition& index, int wordless,
                                  DBAbstractRidList& result, const DBAbstractRidList& base, bool baseIsAll,
                                  Task& task) const;
    DBError DoFindRowIdMatch(DBAbstractRidList& result, const DBAbstractRidList& base) const;
    DBError DoFindRowIdRange(const DBFileUser& user, DBAbstractRidList& result, const DBAbstractRidList& base,
                             bool baseIsAll, Task& task) const;
    DBError DoFindKeyMatch(const DBFileUser& user, DBAbstractRidList& result, const DBAbstractRidList& base,
                           Task& task) const;
    DBError DoFindKeyRange(const DBFileUser& user, DBAbstractRidList& result, const DBAbstractRidList& base,
                           Task& task) const;
    DBError DoMatch(const DBFileUser& user, DBAbstractRidList& result, const DBAbstractRidList& base,
                    Task& task) const;
    DBError DoIndexTimeScan(const DBField& field, HBPosition& index, DBAbstractRidList& result,
                            const DBAbstractRidList& base, bool baseIsAll, Task& task) const;
    DBError DoTimeScan(const DBFileUser& user, const DBField& field, DBAbstractRidList& result,
                       const DBAbstractRidList& base, Task& task) const;
    DBError DoFindDuplicates(bool dropFirst, const DBFileUser& user, DBAbstractRidList& result,
                             const DBAbstractRidList& base, bool baseIsAll, Task& task) const;
};

// The verdict of a text pattern on a whole text: a forward walk over the set of text
// positions each element can start at, so that a value costs at most elements × length
// steps whatever the pattern. steps, when given, counts the positions visited.
class DBFindMatcher {
public:
    DBFindMatcher(const DBFinder& finder, const Locale& locale) : mFinder(finder), mLocale(locale) {}
    bool IsMatch(const TextBuffer& text, uint64_t* steps = nullptr) const;

private:
    const DBFinder& mFinder;
    const Locale& mLocale;
    mutable std::vector<uint8_t> mFrom;
    mutable std::vector<uint8_t> mTo;
    // The literals' collation keys, made at the first match (the finder's operands stay as
    // they are while it is matched), and the keys of the text being matched.
    mutable std::vector<CollationPattern> mPatterns;
    mutable const International* mPatternsFor = nullptr;
    mutable bool mPatternsMade = false;
    // For a pattern that begins with a star and a keyed literal (its walk keys every
    // position anyway), the literals with a first key of their own: a text lacking one of
    // those keys is answered at once.
    mutable std::vector<size_t> mRequired;
    mutable CollationText mKeyed;
};

}  // namespace Quarn
