// The text functions of the value node: slices by character, word and value, searching and
// substitution, trimming, case, filters, codes, quoting, joining, serial numbers and the
// URL, CSS and SVG forms. Positions and counts the user sees are graphemes; searches work
// on code units. Each edits the node's styled text in place, so the characters that stay
// keep their styles, and no result grows past kMaxTextUnits.

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBCalcTextSupport.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBFontMapper.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBBinaryData.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"
#include "Support/Text/unistring.h"

namespace Quarn {

namespace CalcText {

// Gives the case functions and FilterValues the country code that selects their folding rules, or
// 0 when the locale has no International.
int LocaleTypeOf(const DBData& value) {
    const International* international = value.GetLocale().GetInternational();
    return international ? international->GetCountryCode() : 0;
}

}  // namespace CalcText

using namespace CalcText;

namespace {

// The methods that compute the size beforehand return this before editing, so the node then still
// holds its old text.
constexpr int kTooLong = 2;  // the result would pass the text limit
constexpr unsigned short kReturn = 0x000D;
constexpr unsigned short kSpace = 0x0020;
constexpr unsigned short kIdeographicSpace = 0x3000;

// Carries the code of a text-layer error over into a database error; 0 stays 0 and means success.
DBError Status(const Error& error) { return DBError(error.Code()); }

// Keeps [from, to) of the text and deletes the rest, the end first.
DBError Keep(Text& text, unsigned long from, unsigned long to) {
    // Removing the front first would shift the position of `to`. With "abcdef", from 2 and to 4,
    // the units from 4 on go first, then the first two, which leaves "cd". The caller must pass
    // from no greater than to, both as code unit positions.
    DBError error = 0;
    const unsigned long length = text.GetLength();
    if (to < length) error = Status(text.Delete(to, length - to));
    if (from > 0) error = Status(text.Delete(0, from));
    return error;
}

// An already empty text is a success without a call to Delete.
DBError Empty(Text& text) { return text.GetLength() == 0 ? DBError(0) : Status(text.Delete(0, text.GetLength())); }

// The values of a return-separated list: [start, end) of each, an empty one between two
// breaks included, none after a break that ends the text.
struct Span {
    // Both positions are code units of the text as it was scanned, so an edit makes them stale.
    unsigned long start, end;
};
// With | for a break, "a||b|" gives [0,1), [2,2) and [3,4). A lone break gives one empty value,
// and an empty text gives none, which is why callers test for an empty list before they index it.
std::vector<Span> ValuesOf(const TextBuffer& buffer) {
    std::vector<Span> values;
    const unsigned long length = buffer.GetLength();
    unsigned long start = 0;
    for (unsigned long p = 0; p < length; ++p) {
        if (!TextBuffer::IsLineBreak(buffer.GetChar(p))) continue;
        values.push_back({start, p});
        start = p + 1;
    }
    if (start < length) values.push_back({start, length});
    return values;
}

// The text of a value as it is now, without changing the value.
unistring UnitsOf(const TextBuffer& buffer) {
    // The copy stays valid while the text it came from is edited, which InternalSubstitute and
    // TrimAll depend on.
    unistring units;
    buffer.Get(units, 0, buffer.GetLength());
    return units;
}

// What a node's file user is for a text result: its own, else the other value's.
const DBFileUser* ResultUser(const DBDataArg& node, const DBDataArg& other) {
    // Callers fetch this before they edit or store anything, so the choice rests on the values as
    // they came in.
    const DBFileUser* user = node.Value().GetFileUser();
    return user ? user : other.Value().GetFileUser();
}

// Goes through the ASCII conversion, so any unit that converts to a space counts as one. Trim uses
// this test, whereas TrimAll compares units exactly.
bool IsTrimSpace(unsigned short ch) { return Unicode::ConvertToASCII(ch) == kSpace; }

// A text's units and the edits of a trim: [from, to) replaced by `with` (none, or one space).
struct TrimEdit {
    // Positions refer to the text before any edit. TrimAll adds the edits in rising order without
    // overlap, and ApplyTrimEdits needs that order to work backwards.
    unsigned long from, to;
    bool space;
};

DBError ApplyTrimEdits(Text& text, const std::vector<TrimEdit>& edits) {
    DBError error = 0;
    // From the end, so that the positions before each edit stay where they were.
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit) {
        // Three cases: a plain removal, a space inserted where none stood, and a run cut down to
        // one space.
        if (!edit->space) {
            if (edit->to > edit->from) error = Status(text.Delete(edit->from, edit->to - edit->from));
        } else if (edit->to == edit->from) {
            error = Status(text.Insert(&kSpace, edit->from, 1));
        } else {
            // A run that already starts with a normal space keeps that very unit, and with it its
            // style. For [3,6) unit 3 stays and units 4 and 5 go. A run that starts with an
            // ideographic space has its first unit replaced.
            if (text.GetTextBuffer().GetChar(edit->from) != kSpace) error = Status(text.Replace(&kSpace, 1, edit->from, 1));
            if (edit->to > edit->from + 1) error = Status(text.Delete(edit->from + 1, edit->to - edit->from - 1));
        }
        if (error != 0) return error;
    }
    return 0;
}

// The class runs of TrimAll's type 1.
int TrimClass(unsigned short ch) {
    // The ideographic space has to be tested first, since 0x3000 lies above 0x2EFF and would
    // otherwise fall into class 4. The space test must likewise precede the general one, or it
    // would land in class 1.
    if (ch == kIdeographicSpace) return 3;
    if (ch == kSpace) return 2;
    if (ch < kSpace) return 0;
    return ch <= 0x2EFF ? 1 : 4;
}

// The limit meets that of TrimClass: 0x2EFF is the last narrow unit and 0x2F00 the first wide one.
bool IsWide(unsigned short ch) { return ch >= 0x2F00; }

}  // namespace

// ---- Character slices --------------------------------------------------------------------

DBError DBDataArg::Left(const DBDataArg& count) {
    // The count is in graphemes and After turns it into a code unit position, so a base letter and
    // its accent are not torn apart. When the text is shorter than the count, After gives
    // kNoPosition and the text stays whole. Zero or a negative count empties it.
    const int32_t n = Int32Of(count);
    Text& text = EditText(*this);
    DBError error = 0;
    if (n <= 0) {
        error = Empty(text);
    } else {
        const unsigned long end = After(text.GetTextBuffer(), 0, static_cast<unsigned long>(n));
        if (end != TextBuffer::kNoPosition) error = Keep(text, 0, end);
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

// The mirror of Left: it steps back n graphemes from the end. A start of 0 or no position means
// the whole text is wanted, and nothing is deleted.
DBError DBDataArg::Right(const DBDataArg& count) {
    const int32_t n = Int32Of(count);
    Text& text = EditText(*this);
    DBError error = 0;
    if (n <= 0) {
        error = Empty(text);
    } else {
        const TextBuffer& buffer = text.GetTextBuffer();
        const unsigned long start = buffer.PreviousGraphemes(buffer.GetLength(), static_cast<unsigned long>(n));
        if (start != TextBuffer::kNoPosition && start > 0) error = Keep(text, start, buffer.GetLength());
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

DBError DBDataArg::Middle(const DBDataArg& start, const DBDataArg& count) {
    // A start below 1 is raised to 1 without shortening the count, so start 0 and count 2 on
    // "abcdef" give "ab".
    const int32_t first = std::max<int32_t>(Int32Of(start), 1);
    const int32_t n = Int32Of(count);
    Text& text = EditText(*this);
    const TextBuffer& buffer = text.GetTextBuffer();
    DBError error = 0;
    const unsigned long from = After(buffer, 0, static_cast<unsigned long>(first - 1));
    // A start past the last character gives an empty text, not an error.
    if (n <= 0 || from == TextBuffer::kNoPosition || from >= buffer.GetLength()) {
        error = Empty(text);
    } else {
        unsigned long to = After(buffer, from, static_cast<unsigned long>(n));
        // A count that runs past the end takes whatever is left: start 5 and count 10 on "abcdef"
        // give "ef".
        if (to == TextBuffer::kNoPosition) to = buffer.GetLength();
        error = Keep(text, from, to);
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

// ---- Word slices -------------------------------------------------------------------------

DBError DBDataArg::LeftWords(const DBDataArg& count) {
    // Word numbers start at 0 in the iterator, hence n - 1. The slice begins at the first word,
    // not at position 0, so anything before that word is dropped; two words of "  one two three"
    // are "one two".
    const int32_t n = Int32Of(count);
    Text& text = EditText(*this);
    TextIterator words(text, mData->GetLocale());
    unsigned long firstStart = 0, firstEnd = 0, start = 0, end = 0;
    DBError error = 0;
    if (n <= 0 || !words.FindWord(0, firstStart, firstEnd)) {
        error = Empty(text);
    } else {
        // With fewer words than asked for, the last word's end is used. It must exist, because the
        // first word was found just above.
        if (!words.FindWord(static_cast<unsigned long>(n - 1), start, end)) words.FindWordFromEnd(0, start, end);
        error = Keep(text, firstStart, end);
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

// The mirror of LeftWords: the slice ends at the last word's end, so anything after it is dropped.
// When there are fewer than n words it starts at the first one.
DBError DBDataArg::RightWords(const DBDataArg& count) {
    const int32_t n = Int32Of(count);
    Text& text = EditText(*this);
    TextIterator words(text, mData->GetLocale());
    unsigned long lastStart = 0, lastEnd = 0, start = 0, end = 0;
    DBError error = 0;
    if (n <= 0 || !words.FindWordFromEnd(0, lastStart, lastEnd)) {
        error = Empty(text);
    } else {
        if (!words.FindWordFromEnd(static_cast<unsigned long>(n - 1), start, end)) words.FindWord(0, start, end);
        error = Keep(text, start, lastEnd);
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

// Takes the start word by number and then walks on from it, one word at a time. A start word that
// does not exist gives an empty text.
DBError DBDataArg::MiddleWords(const DBDataArg& start, const DBDataArg& count) {
    const int32_t first = std::max<int32_t>(Int32Of(start), 1);
    const int32_t n = Int32Of(count);
    Text& text = EditText(*this);
    TextIterator words(text, mData->GetLocale());
    unsigned long from = 0, to = 0;
    DBError error = 0;
    if (n <= 0 || !words.FindWord(static_cast<unsigned long>(first - 1), from, to)) {
        error = Empty(text);
    } else {
        // A change of value is no word: the walk passes on to the next value's words.
        for (int32_t taken = 1; taken < n;) {
            // The first word is already counted, so taken starts at 1. When a value has no more
            // words the walk moves to the next value without counting, and when the values run out
            // too, the slice ends at the last word found.
            if (words.GetNextWord()) {
                ++taken;
                to = words.WordEnd();
            } else if (!words.GetNextValue()) {
                break;
            }
        }
        // The text is cut after the walk has ended, because the iterator's positions belong to the
        // unedited text.
        error = Keep(text, from, to);
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

// Nothing is edited, so the text is read through GetAsText. The count is stored after the walk,
// since SetValue replaces the value being walked.
DBError DBDataArg::WordCount() {
    const Text& text = mData->GetAsText();
    TextIterator words(text, mData->GetLocale());
    long count = 0;
    while (words.GetNextValue())
        while (words.GetNextWord()) ++count;
    SetValue(count);
    return 0;
}

// ---- Value slices ------------------------------------------------------------------------

namespace {

// Keeps values [first, last] (0-based) with the breaks between them and ends the result
// with one return.
DBError KeepValues(Text& text, const std::vector<Span>& values, size_t first, size_t last) {
    // The list must not be empty and first must not exceed last. From "a", "b", "c" with first 0
    // and last 1 the result is "a", a return, "b" and a return. The added return is the one unit
    // by which a result can outgrow its source.
    DBError error = Keep(text, values[first].start, values[last].end);
    if (error == 0) error = Status(text.Append(&kReturn, 1));
    return error;
}

}  // namespace

// Scans the spans before any edit and passes them on while they are still valid. A count larger
// than the list keeps every value.
DBError DBDataArg::LeftValues(const DBDataArg& count) {
    const int32_t n = Int32Of(count);
    Text& text = EditText(*this);
    const std::vector<Span> values = ValuesOf(text.GetTextBuffer());
    DBError error = 0;
    if (n <= 0 || values.empty()) {
        error = Empty(text);
    } else if (text.GetLength() >= kMaxTextUnits) {
        // The limit is tested on the whole source text, before the cut, so that the return
        // KeepValues appends has room.
        error = kTooLong;
    } else {
        error = KeepValues(text, values, 0, std::min<size_t>(size_t(n), values.size()) - 1);
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

DBError DBDataArg::RightValues(const DBDataArg& count) {
    const int32_t n = Int32Of(count);
    Text& text = EditText(*this);
    const std::vector<Span> values = ValuesOf(text.GetTextBuffer());
    DBError error = 0;
    if (n <= 0 || values.empty()) {
        error = Empty(text);
    } else if (text.GetLength() >= kMaxTextUnits) {
        error = kTooLong;
    } else {
        // With five values and a count of 2, k is 2 and the values at indexes 3 and 4 are kept.
        // Since k cannot exceed the size, the subtraction below does not go under zero.
        const size_t k = std::min<size_t>(size_t(n), values.size());
        error = KeepValues(text, values, values.size() - k, values.size() - 1);
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

DBError DBDataArg::MiddleValues(const DBDataArg& start, const DBDataArg& count) {
    // As in Middle, a start below 1 becomes 1 and the count stays as given.
    const int32_t first = std::max<int32_t>(Int32Of(start), 1);
    const int32_t n = Int32Of(count);
    Text& text = EditText(*this);
    const std::vector<Span> values = ValuesOf(text.GetTextBuffer());
    DBError error = 0;
    // This also catches an empty list, because first is at least 1.
    if (n <= 0 || size_t(first) > values.size()) {
        error = Empty(text);
    } else if (text.GetLength() >= kMaxTextUnits) {
        error = kTooLong;
    } else {
        // For start 2 and count 3 on three values this gives min(4, 3) - 1 = 2, so indexes 1 and 2
        // are kept. The sum is made in size_t, where a large count does not overflow 32 bits.
        const size_t last = std::min<size_t>(size_t(first) - 1 + size_t(n), values.size()) - 1;
        error = KeepValues(text, values, size_t(first) - 1, last);
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

// A break at the end does not add a value, so "a", return, "b" counts 2 with or without a final
// return.
DBError DBDataArg::ValueCount() {
    SetValue(long(ValuesOf(mData->GetAsText().GetTextBuffer()).size()));
    return 0;
}

namespace {

// A value folded as the case-ignoring match folds it, one unit for one.
std::u16string FoldedValue(const TextBuffer& buffer, unsigned long from, unsigned long to, int type) {
    // Both sides of the comparison in FilterValues must be folded here with the same type, or
    // equal values would miss each other in the set.
    std::u16string folded;
    folded.reserve(to - from);
    for (unsigned long p = from; p < to; ++p)
        folded.push_back(static_cast<char16_t>(Unicode::FoldCase(buffer.GetChar(p), Unicode::kLowerCase, type)));
    return folded;
}

}  // namespace

// Keeps the values that also occur in the allowed list, ignoring case, in their own order and with
// their own spelling. A text of "a", "b", "c" against "A", "C" leaves "a" and "c", each followed
// by a return.
DBError DBDataArg::FilterValues(const DBDataArg& allowed) {
    const TextBuffer& list = allowed.Value().GetAsText().GetTextBuffer();
    // The locale of the filtered value decides the folding for both sides.
    const int type = LocaleTypeOf(*mData);
    // The allowed values folded once, so that a long text against a long list stays linear.
    std::unordered_set<std::u16string> kept;
    for (const Span& value : ValuesOf(list)) kept.insert(FoldedValue(list, value.start, value.end, type));
    Text& text = EditText(*this);
    DBError error = 0;
    for (unsigned long position = 0; position < text.GetLength();) {
        const TextBuffer& buffer = text.GetTextBuffer();
        unsigned long end = position;
        while (end < buffer.GetLength() && !TextBuffer::IsLineBreak(buffer.GetChar(end))) ++end;
        // An empty value is treated like any other and stays only if the allowed list has an empty
        // value too.
        if (!kept.count(FoldedValue(buffer, position, end, type))) {
            // The value goes with the break after it; the next value moves up to here.
            error = Status(text.Delete(position, std::min(end + 1, buffer.GetLength()) - position));
            if (error != 0) break;
            continue;
        }
        // The last value has no break of its own, so it gets one here and the result ends with a
        // return, as the value slices do.
        if (end == buffer.GetLength()) {
            error = Status(text.Append(&kReturn, 1));
            break;
        }
        position = end + 1;
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

// Deletes every grapheme that does not occur in the allowed text. Position moves on only past a
// grapheme that stays; after a deletion the next one is read from the same place.
DBError DBDataArg::Filter(const DBDataArg& allowed) {
    const TextBuffer& characters = allowed.Value().GetAsText().GetTextBuffer();
    // Which single units occur in the allowed text as whole graphemes' ends, found in one
    // pass; a longer grapheme is sought in the allowed text once and its answer kept.
    std::vector<bool> single(0x10000, false);
    // Testing the boundary after the unit keeps a base letter from being allowed by its accented
    // form: a letter followed by a combining accent marks the accent's unit and not the letter's.
    for (unsigned long p = 0; p < characters.GetLength(); ++p)
        if (characters.IsGraphemeBoundary(p + 1)) single[characters.GetChar(p)] = true;
    std::unordered_map<std::u16string, bool> longer;
    Text& text = EditText(*this);
    DBError error = 0;
    unistring grapheme;
    for (unsigned long position = 0; position < text.GetLength();) {
        // The grapheme is read afresh from the edited text on each round, and the return value is
        // the position just after it.
        const unsigned long end = text.GetTextBuffer().GetGrapheme(grapheme, position);
        bool found;
        if (grapheme.size() == 1) {
            found = single[grapheme[0]];
        } else {
            const std::u16string key(grapheme.begin(), grapheme.end());
            const auto known = longer.find(key);
            // The assignment inside the expression stores the answer in the map and yields it as
            // well, so a repeated grapheme is not searched for again, even when it was not found.
            found = known != longer.end()
                        ? known->second
                        : (longer[key] = characters.FindGrapheme(grapheme.data(), 0, grapheme.size()) !=
                                         TextBuffer::kNoPosition);
        }
        if (found) {
            position = end;
            continue;
        }
        error = Status(text.Delete(position, end - position));
        if (error != 0) break;
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

// ---- Searching and substitution ----------------------------------------------------------

DBError DBDataArg::Position(const DBDataArg& search, const DBDataArg& start, const DBDataArg& occurrence) {
    // Four empty inputs give an empty text, so an unfilled calculation does not show 0. As soon as
    // one of them has a value, the result is a number.
    if (mData->IsEmpty() && search.Value().IsEmpty() && start.Value().IsEmpty() && occurrence.Value().IsEmpty()) {
        SetValue(Unicode::kEmptyString, mData->GetFileUser());
        return 0;
    }
    const int32_t occurrences = Int32Of(occurrence);
    const int32_t first = std::max<int32_t>(Int32Of(start), 1);
    const TextBuffer& pattern = search.Value().GetAsText().GetTextBuffer();
    const TextBuffer& buffer = mData->GetAsText().GetTextBuffer();
    const unistring sought = UnitsOf(pattern);
    const long length = long(buffer.GetLength());
    const long patternLength = long(sought.size());

    // The start arrives as a character number from 1 and is turned into a code unit position here;
    // the result makes the opposite trip at the end.
    unsigned long p = After(buffer, 0, static_cast<unsigned long>(first - 1));
    bool beyond = p == TextBuffer::kNoPosition || long(p) >= length;
    // A backward search that starts beyond the end begins at the last unit instead. A forward one
    // finds nothing there.
    if (beyond && occurrences < 0 && length > 0) {
        p = static_cast<unsigned long>(length - 1);
        beyond = false;
    }
    // Stays -1 unless the exact occurrence asked for is reached, so asking for the third of two
    // matches reports 0.
    long found = -1;
    if (!beyond && patternLength > 0 && occurrences != 0) {
        if (occurrences > 0) {
            for (int32_t k = 0; k < occurrences; ++k) {
                const unsigned long match = buffer.FindFoldingCase(pattern, p, 0);
                if (match == TextBuffer::kNoPosition) break;
                if (k + 1 == occurrences) found = long(match);
                // The next search starts after the whole match, so matches do not overlap: in
                // "aaaa" the second "aa" is at position 3, not 2.
                p = match + static_cast<unsigned long>(patternLength);
            }
        } else {
            long from = long(p);
            // The count is negated in 64 bits, because the lowest 32-bit number has no positive
            // counterpart in 32 bits.
            for (int64_t k = 0; k < -int64_t(occurrences); ++k) {
                const unsigned long match =
                    buffer.FindPrevLiteralFoldingCase(sought.data(), static_cast<unsigned long>(from), sought.size(), 0);
                if (match == TextBuffer::kNoPosition) break;
                if (k + 1 == -int64_t(occurrences)) found = long(match);
                // Steps back a full pattern length so that occurrences do not overlap. A match at
                // 1 with a pattern of 3 gives -2, which ends the walk before the value is turned
                // into an unsigned position.
                from = long(match) - patternLength;
                if (from < 0) break;
            }
        }
    }
    SetValue(found < 0 ? 0L : long(GraphemeIndexOf(buffer, static_cast<unsigned long>(found))));
    return 0;
}

// Counts matches that do not overlap, ignoring case, so "aa" occurs twice in "aaaa".
DBError DBDataArg::PatternCount(const DBDataArg& search) {
    const TextBuffer& pattern = search.Value().GetAsText().GetTextBuffer();
    const TextBuffer& buffer = mData->GetAsText().GetTextBuffer();
    long count = 0;
    const unsigned long patternLength = pattern.GetLength();
    // An empty pattern must be kept out: p would not move on after a match, and the loop has no
    // other way to end than a failed search.
    if (buffer.GetLength() != 0 && patternLength != 0 && patternLength <= buffer.GetLength()) {
        for (unsigned long p = 0;;) {
            const unsigned long match = buffer.FindFoldingCase(pattern, p, 0);
            if (match == TextBuffer::kNoPosition) break;
            ++count;
            p = match + patternLength;
        }
    }
    SetValue(count);
    return 0;
}

DBError DBDataArg::InternalSubstitute(const Text& search, const DBDataArg& replacement) {
    // The search text is read once, before anything is edited: it may be this value's own.
    const unistring sought = UnitsOf(search.GetTextBuffer());
    const unsigned long patternLength = sought.size();
    {
        // The inner block keeps this length local, since it describes the text before EditText and
        // the edits.
        const unsigned long length = mData->GetAsText().GetLength();
        // With nothing that could match, the value is left exactly as it was, its type included.
        // Once a search has run, even without a match, the result is stored as a text.
        if (length == 0 || patternLength == 0 || patternLength > length) return 0;
    }
    const DBFileUser* user = ResultUser(*this, replacement);
    // The replacement's font ids are brought to this value's file table first, because its styled
    // runs are about to become part of this text.
    if (mData->GetFileUser()) replacement.Value().TranslateFonts(*mData->GetFileUser());
    Text& text = EditText(*this);
    const Text& given = replacement.Value().GetAsText();
    std::unique_ptr<Text> own;
    // The replacement can be the very text being edited. A copy is then taken, or each replacement
    // would change what the next one inserts.
    if (&given == &text) own = std::make_unique<Text>(given);
    const Text& with = own ? *own : given;
    const unsigned long withLength = with.GetLength();
    const TextBuffer& buffer = text.GetTextBuffer();

    // Every match first, so that the result's length is known before anything is built.
    std::vector<unsigned long> matches;
    for (unsigned long p = 0;;) {
        // FindLiteral is used here, not the case-folding search of Position and PatternCount.
        const unsigned long match = buffer.FindLiteral(sought.data(), p, sought.size());
        if (match == TextBuffer::kNoPosition) break;
        matches.push_back(match);
        p = match + patternLength;
    }
    if (matches.empty()) {
        SetValue(text, user);
        return 0;
    }
    // Ten units with two matches of three units, replaced by five units each, give 10 - 6 + 10 =
    // 14. Matches do not overlap, so the units taken away never exceed the length and the unsigned
    // subtraction cannot wrap.
    const unsigned long long resulting =
        (unsigned long long)buffer.GetLength() - (unsigned long long)matches.size() * patternLength +
        (unsigned long long)matches.size() * withLength;
    if (resulting > kMaxTextUnits) return kTooLong;
    DBError error = 0;
    if (text.GetCharacterStyleBuffer().GetRunCount() == 0 && text.GetParagraphStyleBuffer().GetRunCount() == 0 &&
        with.GetCharacterStyleBuffer().GetRunCount() == 0 && with.GetParagraphStyleBuffer().GetRunCount() == 0) {
        // Plain text on both sides: the result is built once rather than edited per match.
        const unsigned long length = buffer.GetLength();
        // Both pointers lead straight into the buffers and are used only until Set, which replaces
        // the text they point into. The result is therefore built in a string of its own.
        const unsigned short* units = buffer.GetPointer(0, length);
        const unsigned short* withUnits = with.GetTextBuffer().GetPointer(0, withLength);
        if (!units || !withUnits) return kTooLong;
        unistring result;
        result.reserve(static_cast<size_t>(resulting));
        unsigned long from = 0;
        for (const unsigned long match : matches) {
            result.append(units + from, match - from);
            result.append(withUnits, withLength);
            from = match + patternLength;
        }
        // Adds what follows the last match. It may be nothing at all, when that match ends the
        // text.
        result.append(units + from, length - from);
        error = Status(text.Set(result.data(), result.size()));
    } else {
        // From the last match, so that the earlier ones stay where they were found.
        for (auto match = matches.rbegin(); match != matches.rend() && error == 0; ++match)
            error = Status(text.Replace(with, *match, patternLength));
    }
    SetValue(text, user);
    return error;
}

// Accepts either one search and replacement as two arguments, or a series of bracketed pairs.
// Pairs run one after another on the result so far: with a to b and then b to c, "a" ends as "c".
DBError DBDataArg::Substitute(DBCalcSolver&, const DBCalcList& args) {
    if (args.size() < 2) return 0;
    const auto apply = [this](DBCalc* search, DBCalc* replacement, bool& stop) -> DBError {
        const DBDataArg* sought = search ? search->AsDataArg() : nullptr;
        const DBDataArg* with = replacement ? replacement->AsDataArg() : nullptr;
        if (!sought || !with) {
            // A pair whose parts are not both values ends the series without an error, and the
            // pairs already applied keep their effect.
            stop = true;
            return 0;
        }
        return InternalSubstitute(sought->Value().GetAsText(), *with);
    };
    bool stop = false;
    // The second argument alone decides the form. Once it is a list, every further argument must
    // be one too.
    if (args[1] && args[1]->IsList()) {
        for (size_t i = 1; i < args.size() && !stop; ++i) {
            // A damaged stream may put any node where a pair belongs: its kind is tested first.
            if (!args[i] || !args[i]->IsList()) return 0;
            const auto* pair = static_cast<const DBListArg*>(args[i]);
            if (pair->CountArgs() < 2) return 0;
            const DBError error = apply(pair->GetArgs()[0], pair->GetArgs()[1], stop);
            if (error != 0) return error;
        }
        return 0;
    }
    if (args.size() < 3) return 0;
    return apply(args[1], args[2], stop);
}

DBError DBDataArg::Replace(const DBDataArg& start, const DBDataArg& count, const DBDataArg& replacement) {
    const long length = long(mData->GetAsText().GetLength());
    // Start and count are characters while length is in code units. A text has no more graphemes
    // than units, so this clamp is just a rough upper bound that keeps the numbers in range; After
    // finds the exact places below.
    long s = std::clamp<long>(long(Int32Of(start)) - 1, 0, length);
    long c = std::max<long>(Int32Of(count), 0);
    c = std::max<long>(std::min(c, length - s), 0);
    const DBFileUser* user = ResultUser(*this, replacement);
    if (mData->GetFileUser()) replacement.Value().TranslateFonts(*mData->GetFileUser());
    const Text& with = replacement.Value().GetAsText();
    Text& text = EditText(*this);
    const TextBuffer& buffer = text.GetTextBuffer();
    unsigned long from = After(buffer, 0, static_cast<unsigned long>(s));
    // The start can pass the clamp and still lie beyond the last character when graphemes take
    // several units. The replacement is then added at the end and nothing is removed.
    if (from == TextBuffer::kNoPosition) {
        from = buffer.GetLength();
        c = 0;
    }
    unsigned long to = After(buffer, from, static_cast<unsigned long>(c));
    if (to == TextBuffer::kNoPosition) to = buffer.GetLength();
    // The removed part is subtracted first, so a long text can still be edited as long as the
    // result fits. The test precedes the edit, which leaves the text whole on failure.
    if ((unsigned long long)buffer.GetLength() - (to - from) + with.GetLength() > kMaxTextUnits) return kTooLong;
    const DBError error = Status(text.Replace(with, from, to - from));
    SetValue(text, user);
    return error;
}

// ---- Trimming ----------------------------------------------------------------------------
// Both trim the value's text in place: the node keeps its type and its field.

DBError DBDataArg::Trim() {
    // There is no SetValue here, in contrast to most functions of this group: storing the text
    // that way would turn a number or date into a text.
    Text& text = EditText(*this);
    const TextBuffer& buffer = text.GetTextBuffer();
    DBError error = 0;
    unsigned long lead = 0;
    while (lead < buffer.GetLength() && IsTrimSpace(buffer.GetChar(lead))) ++lead;
    if (lead > 0) error = Status(text.Delete(0, lead));
    // Buffer is a live reference, so this length is the one after the leading spaces went. A text
    // of nothing but spaces is empty by now and the second loop does not run.
    unsigned long end = buffer.GetLength();
    while (end > 0 && IsTrimSpace(buffer.GetChar(end - 1))) --end;
    if (error == 0 && end < buffer.GetLength()) error = Status(text.Delete(end, buffer.GetLength() - end));
    return error;
}

// Works in two stages: a scan over a copy of the units lists the edits, and ApplyTrimEdits carries
// them out. The scan can therefore use fixed positions throughout.
DBError DBDataArg::TrimAll(const DBDataArg& wideSpaces, const DBDataArg& type) {
    const FixPt& flag = wideSpaces.Value().GetAsNumber();
    // An empty, zero or non-numeric flag means that ideographic spaces count as ordinary
    // characters.
    const bool wide = !flag.IsEmpty() && !flag.IsNaN() && !flag.IsZero();
    const int32_t kind = Int32Of(type);
    Text& text = EditText(*this);
    const TextBuffer& buffer = text.GetTextBuffer();
    const unistring units = UnitsOf(buffer);
    const unsigned long length = units.size();
    const auto isSpace = [&](unsigned long p) {
        return units[p] == kSpace || (wide && units[p] == kIdeographicSpace);
    };
    std::vector<TrimEdit> edits;
    unsigned long p = 0;
    // Leading spaces go whatever the type.
    while (p < length && isSpace(p)) ++p;
    if (p > 0) edits.push_back({0, p, false});
    // Counts only spaces that will be inserted where none stood, the one kind of edit here that
    // lengthens the text.
    unsigned long growth = 0;
    if (kind == 1) {
        while (p < length) {
            const int runClass = TrimClass(units[p]);
            unsigned long q = p;
            while (q < length && !isSpace(q) && TrimClass(units[q]) == runClass) q = buffer.NextGrapheme(q);
            if (q >= length) break;
            unsigned long g = q;
            while (g < length && isSpace(g)) ++g;
            // Spaces that reach the end of the text go completely, whatever classes came before.
            if (g == length) {
                edits.push_back({q, g, false});
                break;
            }
            const int after = TrimClass(units[g]);
            // One space is kept or inserted between two narrow runs and between a narrow and a
            // wide one, in either order. Narrow letters directly followed by a wide character thus
            // gain a space, which counts as growth, while spaces between two wide runs disappear.
            const bool keepOne = (runClass == 1 && (after == 1 || after == 4)) || (runClass == 4 && after == 1);
            if (keepOne && q == g) ++growth;
            edits.push_back({q, g, keepOne});
            p = g;
        }
    } else {
        for (; p < length; ++p) {
            if (!isSpace(p)) continue;
            unsigned long end = p;
            while (end < length && isSpace(end)) ++end;
            // Type 3 removes every space, type 2 those between two wide characters, and any other
            // type those with a wide character on at least one side. What is not dropped shrinks
            // to one space. Reading units[p - 1] needs p above 0, which holds because the leading
            // spaces were skipped.
            bool drop;
            if (kind == 3 || end == length)
                drop = true;
            else if (kind == 2)
                drop = IsWide(units[p - 1]) && IsWide(units[end]);
            else
                drop = IsWide(units[p - 1]) || IsWide(units[end]);
            edits.push_back({p, end, !drop});
            // The loop's own step then passes the unit at end, which is known not to be a space.
            p = end;
        }
    }
    // An upper bound, as it leaves the removals out. It has to be tested before the first edit is
    // applied.
    if ((unsigned long long)length + growth > kMaxTextUnits) return kTooLong;
    const DBError error = ApplyTrimEdits(text, edits);
    return error;
}

// ---- Case, codes, comparison, length -------------------------------------------------------

DBError DBDataArg::Upper() {
    Text& text = EditText(*this);
    // Folding happens inside the buffer over its full length, so no new text is built and the
    // style runs are not handed round.
    const DBError error =
        Status(text.GetTextBuffer().FoldCase(Unicode::kUpperCase, LocaleTypeOf(*mData), 0, text.GetLength()));
    SetValue(text, mData->GetFileUser());
    return error;
}

// The same path as Upper with the other case, under the folding rules of the value's own locale.
DBError DBDataArg::Lower() {
    Text& text = EditText(*this);
    const DBError error =
        Status(text.GetTextBuffer().FoldCase(Unicode::kLowerCase, LocaleTypeOf(*mData), 0, text.GetLength()));
    SetValue(text, mData->GetFileUser());
    return error;
}

DBError DBDataArg::Proper() {
    Text& text = EditText(*this);
    // ProperCase takes a whole locale, where Upper and Lower pass on just its country code.
    const Locale locale(mData->GetLocale());
    const DBError error = Status(text.GetTextBuffer().ProperCase(locale));
    SetValue(text, mData->GetFileUser());
    return error;
}

// Turns a number into characters, five decimal digits for each. 6600065 splits into 00065 and 66,
// which gives "AB": the lowest group comes first. Code does the reverse.
DBError DBDataArg::Char(const DBExpressionEnv&) {
    FixPt number(mData->GetAsNumber());
    if (number.IsNaN()) {
        SetValue(Unicode::kEmptyString, mData->GetFileUser());
        return 503;
    }
    unistring text;
    // Only the whole part counts. An empty, negative or zero number gives an empty text.
    number.Truncate(0);
    if (!number.IsEmpty() && !number.IsNegative() && !number.IsZero()) {
        // Five decimal digits at a time from the lowest: each group is one code unit.
        const int digits = number.DecimalDigitsLeftOfDecPt();
        for (int group = 0; group * 5 < digits; ++group) {
            uint32_t value = 0;
            for (int i = 4; i >= 0; --i) {
                const int position = group * 5 + i;
                // Reads the group from its highest digit down. Positions past the number's last
                // digit count as 0, so the top group may have fewer than five digits.
                value = value * 10 + uint32_t(position < digits ? number.GetDecimalDigit(position) : 0);
            }
            // Five digits reach 99999, beyond one code unit, so the remainder is taken: 65601
            // gives 65, the letter A. A group that comes to 0 adds no character.
            const auto unit = static_cast<unsigned short>(value % 65536);
            if (unit != 0) text.push_back(unit);
        }
    }
    SetValue(text, mData->GetFileUser());
    return 0;
}

// Writes every code unit as five digits, the first in the lowest place. "AB" becomes 00066
// followed by 00065, so the number is 6600065.
DBError DBDataArg::Code(const DBExpressionEnv&) {
    if (mData->IsEmpty()) {
        SetValue(Unicode::kEmptyString, mData->GetFileUser());
        return 0;
    }
    const TextBuffer& buffer = mData->GetAsText().GetTextBuffer();
    // At five digits a unit, 80 units make a number of at most 400 digits; a longer text is
    // refused with error 503 and the value stays.
    if (buffer.GetLength() > 80) return 503;
    // The first unit in the lowest five digits: the digits run from the last unit down.
    std::vector<uint8_t> digits;
    digits.reserve(buffer.GetLength() * 5);
    for (unsigned long i = buffer.GetLength(); i-- > 0;) {
        unsigned value = buffer.GetChar(i);
        uint8_t five[5];
        for (int k = 4; k >= 0; --k) {
            // The digits come off from the lowest up, so the five places are filled from the back
            // and keep their leading zeros.
            five[k] = uint8_t(value % 10);
            value /= 10;
        }
        digits.insert(digits.end(), five, five + 5);
    }
    while (digits.size() > 1 && digits.front() == 0) digits.erase(digits.begin());
    // The digits now run from highest to lowest without zeros in front. At least one digit is
    // left, even for a text that holds just a zero unit.
    FixPt number(FixPt::kMinPrecision);
    number.Set(false, digits, {});
    SetValue(number, kDBNumber);
    return 0;
}

DBError DBDataArg::Quote() {
    Text& text = EditText(*this);
    // Each unit grows to two at most, and the quotes add two.
    if ((unsigned long long)text.GetLength() * 2 + 2 > kMaxTextUnits) {
        // Doubling the length was just a quick bound. A text that fails it is counted exactly
        // here, with one more for each quote, paragraph sign or backslash, so a long text with few
        // of these can still pass.
        unsigned long long grown = text.GetLength() + 2;
        const TextBuffer& buffer = text.GetTextBuffer();
        for (unsigned long i = 0; i < buffer.GetLength(); ++i) {
            const unsigned short ch = buffer.GetChar(i);
            const unsigned short ascii = Unicode::ConvertToASCII(ch);
            if (ascii == 0x22 || ascii == 0xB6 || ascii == 0x5C) ++grown;
        }
        if (grown > kMaxTextUnits) return kTooLong;
    }
    // The escaping must come before the outer quotes are added, or those would be escaped as well.
    text.MakeLiteral(false);
    static const unsigned short kQuote = 0x22;
    DBError error = Status(text.Insert(&kQuote, 0, 1));
    if (error == 0) error = Status(text.Append(&kQuote, 1));
    SetValue(text, mData->GetFileUser());
    return error;
}

DBError DBDataArg::Exact(const DBDataArg& other) {
    bool same;
    // Two containers are compared as containers. In every other pairing both sides are read as
    // text and their buffers compared, so the number 5 equals the text "5" and styles play no
    // part.
    if (mData->GetDataType() == kDBContainer && other.Value().GetDataType() == kDBContainer)
        same = DBData::ExactEqual(*mData, other.Value(), kDBContainer);
    else
        same = mData->GetAsText().GetTextBuffer() == other.Value().GetAsText().GetTextBuffer();
    SetValue(same);
    return 0;
}

// A container reports the total size of its binary data; anything else reports characters as
// graphemes, so a letter with a combining accent counts as 1.
DBError DBDataArg::Length() {
    long length;
    if (mData->GetDataType() == kDBContainer)
        length = long(mData->GetBinaryData()->GetTotalSize());
    else
        length = long(mData->GetAsText().GetTextBuffer().CountGraphemes());
    SetValue(length);
    return 0;
}

// ---- Joining -----------------------------------------------------------------------------

DBError DBDataArg::Concat(const DBDataArg& other) {
    const DBFileUser* user = ResultUser(*this, other);
    // The appended text keeps its styles, so its font ids must first refer to the same file table
    // as this text's.
    if (mData->GetFileUser()) other.Value().TranslateFonts(*mData->GetFileUser());
    const Text& tail = other.Value().GetAsText();
    Text& text = EditText(*this);
    if ((unsigned long long)text.GetLength() + tail.GetLength() > kMaxTextUnits) return kTooLong;
    DBError error = 0;
    if (&tail == &text) {
        // Appending a text to itself would read from the buffer that is growing, so the tail is
        // copied first.
        const Text copy(tail);
        error = Status(text.Append(copy));
    } else {
        error = Status(text.Append(tail));
    }
    SetValue(text, user);
    return error;
}

DBError DBDataArg::ParagraphSign() {
    SetValue(unistring(1, kReturn), mData->GetFileUser());
    return 0;
}

// ---- Serial numbers ----------------------------------------------------------------------

DBError DBDataArg::SerialIncrement(const DBDataArg& increment) {
    // Works on a plain string copy; the buffer's units are read once and the result is stored as a
    // new text.
    unistring serial;
    const TextBuffer& buffer = mData->GetAsText().GetTextBuffer();
    if (const Error error = buffer.Get(serial, 0, buffer.GetLength()); error != 0) return Status(error);
    const FixPt& step = increment.Value().GetAsNumber();
    const Locale locale(mData->GetLocale());
    // An empty serial has no digits to count up, so the increment itself becomes the first value,
    // written by the locale's rules.
    if (serial.empty())
        step.GetText(serial, locale);
    else
        IncrementSerialNumber(serial, step, locale);
    // The step can lengthen the serial, as from 99 to 100, so the limit is tested on the finished
    // string.
    if (serial.size() > kMaxTextUnits) return kTooLong;
    SetValue(serial, mData->GetFileUser());
    return 0;
}

// ---- Styled text conversions ----------------------------------------------------------------

DBError DBDataArg::GetAsURLEncoded(const DBExpressionEnv&) {
    // The encoding runs on a copy, so a refusal for size leaves the value unchanged.
    Text text(mData->GetAsText());
    // Three characters per UTF-8 byte at most: the encoded length is known before it is made.
    const TextBuffer& buffer = text.GetTextBuffer();
    unsigned long long grown = 0;
    for (unsigned long i = 0; i < buffer.GetLength(); ++i) {
        const unsigned short ch = buffer.GetChar(i);
        // Each UTF-8 byte may become a percent sign and two digits: 3 for an ASCII unit, 6 for a
        // two-byte character, 9 for a three-byte one. A surrogate pair takes four bytes, 12
        // characters, so each half counts 6.
        grown += ch < 0x80 ? 3 : ch < 0x800 ? 6 : (ch >= 0xD800 && ch <= 0xDFFF) ? 6 : 9;
    }
    if (grown > kMaxTextUnits) return kTooLong;
    text.URLEncode();
    SetValue(text, mData->GetFileUser());
    return 0;
}

namespace {

// The room a CSS or SVG rendering of a text may take: each character at most ten units
// encoded, each run at most its declarations and its longest font name.
bool ExportFits(const Text& text) {
    // One more than the run count, so that a text without any style runs still has room reserved
    // for one. With 1000 units and 3 runs the estimate is 10000 + 4 * 2048 = 18192.
    const unsigned long long runs = text.GetCharacterStyleBuffer().GetRunCount() + 1;
    return (unsigned long long)text.GetLength() * 10 + runs * 2048 <= DBDataArg::kMaxTextUnits;
}

}  // namespace

// The estimate refuses an oversized text before the work is done, and the finished output is then
// measured as well. The conversion reads a copy and writes to a separate text, so the value
// changes only at SetValue.
DBError DBDataArg::GetAsCSS() {
    const Text copy(mData->GetAsText());
    if (!ExportFits(copy)) return kTooLong;
    // Font names are looked up through the font file user when there is one, since the value's ids
    // may belong to a different file from its own user; otherwise the value's file user serves.
    const DBFontMapper fonts(mData->GetFontFileUser() ? mData->GetFontFileUser() : mData->GetFileUser());
    Text out;
    copy.GetAsCSS(out, fonts, Unicode::kEmptyString);
    if (out.GetLength() > kMaxTextUnits) return kTooLong;
    SetValue(out, mData->GetFileUser());
    return 0;
}

// Follows the same steps as GetAsCSS, from the shared size estimate to the final check, with SVG
// as the output.
DBError DBDataArg::GetAsSVG() {
    const Text copy(mData->GetAsText());
    if (!ExportFits(copy)) return kTooLong;
    const DBFontMapper fonts(mData->GetFontFileUser() ? mData->GetFontFileUser() : mData->GetFileUser());
    Text out;
    copy.GetAsSVG(out, fonts);
    if (out.GetLength() > kMaxTextUnits) return kTooLong;
    SetValue(out, mData->GetFileUser());
    return 0;
}

}  // namespace Quarn
