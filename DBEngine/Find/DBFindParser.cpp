// Cutting a criterion into operators and operands.

#include "DBEngine/Find/DBFindParser.h"

#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/Text.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

namespace {

// One-character spellings of "...", "<=" and ">=", and the wide space that separates operands just
// as U+0020 does.
constexpr unsigned short kEllipsis = 0x2026, kLessEq = 0x2264, kGreaterEq = 0x2265, kIdeoSpace = 0x3000;

unsigned short Ascii(unsigned short ch) { return Unicode::ConvertToASCII(ch); }

}  // namespace

// Text and locale are kept by reference, so both must outlive the parser. The text is also written
// to: Substitute edits it during a walk.
DBFindParser::DBFindParser(Text& text, const Locale& locale, DBDataType type)
    : mText(text), mLocale(locale), mDataType(type) {}

DBFindParser::~DBFindParser() = default;

// The range test comes first because U+0009 to U+000D are control characters in Unicode, so their
// category would not show them as separators.
bool DBFindParser::IsWhite(unsigned short ch) {
    if (ch >= 0x09 && ch <= 0x0D) return true;
    const unsigned char c = Unicode::GetCategory(ch);
    return c == Unicode::kSeparatorSpace || c == Unicode::kSeparatorLine || c == Unicode::kSeparatorParagraph;
}

// Answers 0 from the end of the text on, so looking ahead needs no bounds check of its own.
unsigned short DBFindParser::At(unsigned long pos) const {
    return pos < mText.GetLength() ? mText.GetTextBuffer().GetChar(pos) : 0;
}

unsigned long DBFindParser::Length() const { return mText.GetLength(); }

// length is 1 for the ellipsis character, 2 or 3 for dots and 0 when there is no range. In "5..9"
// position 1 gives 2. In "1.5" the single dot is refused, which keeps a decimal point inside its
// operand.
bool DBFindParser::IsRangeOperation(unsigned long pos, unsigned long& length) const {
    length = 0;
    if (pos >= Length()) return false;
    const unsigned short c = Ascii(At(pos));
    if (c == kEllipsis || At(pos) == kEllipsis) {
        length = 1;
        return true;
    }
    if (c != '.' || pos + 1 >= Length() || Ascii(At(pos + 1)) != '.') return false;
    length = pos + 2 < Length() && Ascii(At(pos + 2)) == '.' ? 3 : 2;
    return true;
}

// Classifies what stands at pos without moving the walk. next is set behind the operator. For
// plain text it stays at pos, except after a lone "~", which is stepped over and reported through
// relaxed.
DBFindParser::Opcode DBFindParser::GetOpcode(unsigned long pos, unsigned long& next, bool& relaxed) const {
    relaxed = false;
    next = pos;
    const unsigned long len = Length();
    if (pos >= len) return kOpEndOfText;
    const unsigned short raw = At(pos);
    const unsigned short c = Ascii(raw);
    auto ascii = [&](unsigned long p) -> unsigned short { return p < len ? Ascii(At(p)) : 0; };
    switch (c) {
    case '=': {
        if (ascii(pos + 1) == '=') {
            // "==" with nothing behind it asks for an empty field, while "==Paris" compares the
            // field with the rest of the criterion.
            next = pos + 2;
            return next >= len ? kOpFieldEmpty : kOpFieldEqual;
        }
        next = pos + 1;
        if (next >= len) return kOpEmpty;
        // A "=" before a space or another operator stands alone: "= Smith" gives kOpEmpty, and
        // Smith is then read as a separate operand. "=Smith" gives kOpEqual.
        const unsigned short rawNext = At(next), n = Ascii(rawNext);
        if (rawNext == 0x20 || rawNext == kIdeoSpace || n == '!' || n == '<' || n == '=' || n == '>' || n == '?' ||
            n == kEllipsis || n == kLessEq || n == kGreaterEq)
            return kOpEmpty;
        return kOpEqual;
    }
    case '<':
        if (ascii(pos + 1) == '=') {
            next = pos + 2;
            return kOpLessOrEqual;
        }
        next = pos + 1;
        return kOpLess;
    case '>':
        if (ascii(pos + 1) == '=') {
            next = pos + 2;
            return kOpGreaterOrEqual;
        }
        next = pos + 1;
        return kOpGreater;
    case kLessEq: next = pos + 1; return kOpLessOrEqual;
    case kGreaterEq: next = pos + 1; return kOpGreaterOrEqual;
    case '!': next = pos + 1; return kOpDuplicates;
    case '?': next = pos + 1; return kOpInvalid;
    case '.':
    case kEllipsis: {
        unsigned long n = 0;
        if (IsRangeOperation(pos, n)) {
            next = pos + n;
            return kOpRange;
        }
        return kOpText;
    }
    case '~':
        relaxed = true;
        // "~=" and "~==" are the relaxed forms of "=" and "==". Any other "~" marks the text after
        // it as relaxed, so next skips the mark and the operand starts behind it.
        if (ascii(pos + 1) == '=') {
            if (ascii(pos + 2) == '=') {
                next = pos + 3;
                return kOpFieldEqual;
            }
            next = pos + 2;
            return kOpEqual;
        }
        next = pos + 1;
        return kOpText;
    case '\r': next = pos + 1; return kOpSeparator;
    case ' ':
        // A character that merely converts to a space, but is neither of these two, counts as text
        // and does not separate operands.
        if (raw == 0x20 || raw == kIdeoSpace) {
            next = pos + 1;
            return kOpSeparator;
        }
        return kOpText;
    default:
        if (raw == kIdeoSpace) {
            next = pos + 1;
            return kOpSeparator;
        }
        return kOpText;
    }
}

// Escaping backslashes are dropped and quote marks are kept, so Process still sees which part was
// quoted. Given "New York" in quotes and then <5, the operand is the quoted name with its marks,
// and reading stops at the space behind it.
unsigned long DBFindParser::GetNextText(Text& out, unsigned long& pos, unsigned long end) const {
    end = end < Length() ? end : Length();
    while (pos < end && IsWhite(At(pos))) ++pos;
    out.Set(static_cast<const unsigned short*>(nullptr), 0);
    if (pos >= end) return end;
    bool quoted = false, taken = false;
    int allowance = 0;
    // Where thousands are set apart by a space, "1 234" is one number. A space directly before a
    // digit then gets an allowance of one and is taken; in "1 abc" the space ends the operand.
    const bool spaceThousands = mDataType == kDBNumber && mLocale.IsSet() &&
                                Ascii(mLocale->GetThousandsSeparator()) == ' ';
    // Taken characters are gathered and appended in runs, so that the walk stays linear.
    unsigned short buffer[64];
    unsigned n = 0;
    auto take = [&](unsigned short ch) {
        buffer[n++] = ch;
        if (n == 64) {
            out.Append(buffer, n);
            n = 0;
        }
    };
    unsigned long p = pos;
    unsigned long result = end;
    while (p < end) {
        const unsigned short raw = At(p), c = Ascii(raw);
        // Inside quotes no operator or space ends the operand. A run that is never closed goes on
        // to the end.
        if (quoted) {
            if (c == '\\') {
                if (p + 1 < end) take(At(p + 1));
                p += 2;
                continue;
            }
            take(raw);
            if (c == '"') quoted = false;
            ++p;
            continue;
        }
        bool stop = false;
        switch (c) {
        case '<': case '=': case '>': case '!': case kEllipsis: case kLessEq: case kGreaterEq:
            stop = true;
            break;
        case '~':
            // "~" ends an operand just where it starts "~=" or "~=="; in "a~b" it is an ordinary
            // character.
            if (p + 1 < end && Ascii(At(p + 1)) == '=') stop = true;
            else {
                take(raw);
                ++p;
                continue;
            }
            break;
        case '.': {
            unsigned long len = 0;
            if (IsRangeOperation(p, len)) stop = true;
            break;
        }
        case '?':
            // In text "?" belongs to the operand; for the other types it ends it, and GetOpcode
            // then reads it as an operator.
            if (mDataType != kDBText) stop = true;
            break;
        case '\\':
            if (p + 1 < end) take(At(p + 1));
            taken = true;
            p += 2;
            continue;
        case '"':
            quoted = true;
            break;
        case '\r':
            if (mDataType == kDBText && taken) stop = true;
            break;
        default:
            break;
        }
        // Tested on the raw character too, because c has been converted and need not be the
        // ellipsis any more.
        if (raw == kEllipsis) stop = true;
        if (!stop && (raw == 0x20 || raw == kIdeoSpace)) {
            if (spaceThousands && p + 1 < end) {
                const unsigned short d = Ascii(At(p + 1));
                if (d >= '0' && d <= '9') allowance = 1;
            }
            if (taken && allowance == 0) stop = true;
            else if (allowance > 0) --allowance;
        }
        if (stop) {
            result = p;
            break;
        }
        take(raw);
        taken = true;
        ++p;
    }
    if (n) out.Append(buffer, n);
    // An escape advances by two, so a backslash as the last character leaves p one past end; the
    // answer is held to end.
    return p >= end ? end : result;
}

// Each turn skips white space, reads an operator, lets GetNextText cut its operand and hands both
// to Process. The walk goes on from next, which Process may have moved, and stops at the first
// error.
DBError DBFindParser::ParsePredicate() const {
    if (mDataType == kDBContainer) return 508;
    if (Length() > kMaxCriterionLength) return 508;
    unsigned long pos = 0, end = Length();
    Text operand, spare;
    bool rangeOpen = false, processed = false;
    DBError error;
    while (pos < end && error == 0) {
        while (pos < end && IsWhite(At(pos))) ++pos;
        if (pos >= end) break;
        bool relaxed = false;
        unsigned long next = pos;
        Opcode op = GetOpcode(pos, next, relaxed);
        pos = next;
        switch (op) {
        case kOpEqual: case kOpLess: case kOpLessOrEqual: case kOpGreater: case kOpGreaterOrEqual: {
            next = GetNextText(operand, pos, end);
            error = Process(operand, pos, op, relaxed, next, end);
            // An empty operand settles the answer whatever Process returned: "<" alone gives 508,
            // while "~=" alone is accepted.
            if (operand.GetLength() == 0) error = op == kOpEqual ? 0 : 508;
            processed = true;
            break;
        }
        case kOpFieldEqual:
            // The whole rest is taken as it stands, operators and spaces included: "==a<b" has the
            // operand "a<b". Setting next to end finishes the walk.
            operand.Set(mText, pos, end - pos);
            next = end;
            error = Process(operand, pos, op, relaxed, next, end);
            processed = true;
            break;
        case kOpRange: {
            next = GetNextText(operand, pos, end);
            // "...9" has no start, so Process first gets kOpRangeNoStart with an empty text and
            // then kOpRangeEnd with "9". After "5..." the start is already open, and kOpRangeNoEnd
            // follows.
            if (!rangeOpen) {
                unsigned long n2 = next, e2 = end;
                error = Process(spare, pos, kOpRangeNoStart, relaxed, n2, e2);
                next = n2;
                end = e2;
                if (error != 0) break;
            }
            error = Process(operand, pos, operand.GetLength() ? kOpRangeEnd : kOpRangeNoEnd, relaxed, next, end);
            rangeOpen = false;
            processed = true;
            break;
        }
        case kOpDuplicates: case kOpEmpty: case kOpFieldEmpty:
            next = pos;
            error = Process(spare, pos, op, relaxed, next, end);
            processed = true;
            break;
        case kOpInvalid: {
            while (pos < end && (At(pos) == 0x20 || At(pos) == kIdeoSpace)) ++pos;
            next = pos;
            // "?" is accepted only as the whole criterion, with spaces around it allowed. Anything
            // processed before it or left behind it gives 508.
            if (!processed && pos >= end) error = Process(spare, pos, op, relaxed, next, end);
            else error = 508;
            break;
        }
        case kOpText: {
            next = GetNextText(operand, pos, end);
            if (operand.GetLength() == 0) {
                // Nothing readable here (a lone "~"): step on so the walk always ends.
                if (next <= pos) next = pos + (pos < end ? 1 : 0);
                break;
            }
            unsigned long after = next;
            bool unused = false;
            // Looks behind the operand to learn its role. In "5 ...9" a separator follows and then
            // a range, so "5" is sent as kOpRangeStart. One separator is looked across, not
            // several.
            Opcode following = GetOpcode(next, after, unused);
            Opcode given = kOpText;
            unsigned long rangeLength = 0;
            if (following == kOpRange || (following == kOpSeparator && IsRangeOperation(after, rangeLength))) {
                given = kOpRangeStart;
                rangeOpen = true;
            } else if (following == kOpEndOfText && mDataType != kDBText) {
                given = kOpEqual;
            }
            error = Process(operand, pos, given, relaxed, next, end);
            processed = true;
            break;
        }
        default:
            break;
        }
        pos = next;
        operand.Set(static_cast<const unsigned short*>(nullptr), 0);
    }
    return error;
}

DBError DBFindParser::Substitute(const Text& replacement, const unsigned long& start, const unsigned long& length,
                                 unsigned long& pos1, unsigned long& pos2) const {
    // The arguments are copied first because start and length are references and may name the same
    // variables as pos1 and pos2.
    const unsigned long s = start, l = length, r = replacement.GetLength();
    DBError error = mText.Replace(replacement, s, l);
    if (error != 0) return error;
    // Both positions shift by the change in length: putting 5 characters in place of 2 moves 4 and
    // 10 to 7 and 13. Unsigned wrapping still gives the right result when the text shrinks. After
    // a failed Replace they are left alone.
    pos1 = pos1 + r - l;
    pos2 = pos2 + r - l;
    return 0;
}

}  // namespace Quarn
