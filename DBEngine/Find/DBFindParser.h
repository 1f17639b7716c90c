#pragma once
// The small language of a find request field: operators ("=", "==", "<", "<=", ">", ">=",
// "...", "!", "?", "~") followed by operands, quoted runs, escapes and ranges. The parser
// walks one criterion and hands each operand with its operator to Process; builders,
// translators and validators derive from it and decide what a pair means.

#include <cstdint>

#include "DBEngine/Values/DBError.h"

namespace Quarn {

class Locale;
class Text;
enum DBDataType : int32_t;

class DBFindParser {
public:
    enum Opcode : int32_t {
        kOpEndOfText = 0,
        kOpEqual = 1,
        kOpFieldEqual = 2,
        kOpLess = 3,
        kOpLessOrEqual = 4,
        kOpGreater = 5,
        kOpGreaterOrEqual = 6,
        kOpRange = 7,
        kOpRangeStart = 8,
        kOpRangeEnd = 9,
        kOpRangeNoStart = 10,
        kOpRangeNoEnd = 11,
        kOpDuplicates = 12,
        kOpEmpty = 14,
        kOpInvalid = 16,
        kOpSeparator = 17,
        kOpText = 18,
        kOpFieldEmpty = 19,
    };
    // Longest criterion read: stored forms count their lengths in 16 bits.
    static constexpr unsigned long kMaxCriterionLength = 65535;

    DBFindParser(Text& text, const Locale& locale, DBDataType type);
    virtual ~DBFindParser();

    // One operand with its operator. next is where the walk goes on and end the end of the
    // criterion; an implementation may rewrite the criterion (Substitute) and move both.
    virtual DBError Process(const Text& operand, unsigned long start, Opcode op, bool relaxed,
                            unsigned long& next, unsigned long& end) const = 0;
    // Reads one operand from pos (white space first skipped, pos moved onto its start);
    // answers the position after it.
    virtual unsigned long GetNextText(Text& out, unsigned long& pos, unsigned long end) const;

    Opcode GetOpcode(unsigned long pos, unsigned long& next, bool& relaxed) const;
    bool IsRangeOperation(unsigned long pos, unsigned long& length) const;
    DBError ParsePredicate() const;
    DBError Substitute(const Text& replacement, const unsigned long& start, const unsigned long& length,
                       unsigned long& pos1, unsigned long& pos2) const;

    // White space of criteria: space, line and paragraph separators and U+0009 to U+000D.
    static bool IsWhite(unsigned short ch);

protected:
    unsigned short At(unsigned long pos) const;
    unsigned long Length() const;

    Text& mText;
    const Locale& mLocale;
    DBDataType mDataType;
};

}  // namespace Quarn
