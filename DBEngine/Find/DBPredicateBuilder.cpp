// From typed criteria to finders: the request walk of a find, the operators of one
// criterion and the pattern language of text operands.

#include "DBEngine/Find/DBPredicateBuilder.h"

#include <memory>

#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBFinder.h"
#include "DBEngine/Find/DBRequestCursor.h"
#include "DBEngine/Find/DBRequestSet.h"
#include "DBEngine/Find/DBTimeParser.h"
#include "DBEngine/Sessions/DBFileError.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBMetaTree.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

namespace {

// Returned where no finder can be made: a field that does not exist, a container field, an
// overlong date text, an operand whose key does not fit, or a pattern with too many elements.
constexpr int kInvalidCriterion = 508;
constexpr int kNothingFiled = 401;
constexpr int kNotANumber = 502;
constexpr unsigned short kEllipsis = 0x2026, kIdeoSpace = 0x3000;
// The highest sort weight: joined to a key, it bounds every key that begins with it.
constexpr unsigned char kMaxSortWeightKey[2] = {0xFF, 0xFE};
// Word-break classes of ideographs, kana and the prolonged sound mark.
constexpr int kFirstIdeographicClass = 3, kLastIdeographicClass = 6;

// The scanners compare the converted character with their operators but copy the raw one into the
// operand. Only GetNextText writes ASCII characters of its own, for a doubled quotation mark.
unsigned short Ascii(unsigned short ch) { return Unicode::ConvertToASCII(ch); }

bool IsDateTimeType(DBDataType type) { return type == kDBDate || type == kDBTime || type == kDBTimeStamp; }

// Error 100 naming the storage file of the field's file (an empty path without one).
DBError FileGone(const DBFileUser& user) {
    unistring path, name;
    if (const HBFile* storage = user.GetDatabaseStorage()) {
        path = storage->GetUniversalPath().GetUserEntryFormat();
        name = storage->GetUniversalPath().mName;
    }
    DBError error(DBError::kFileMissing);
    error.Set(DBFileError(DBError::kFileMissing, Error(DBError::kFileMissing), path, path, name, unistring()));
    return error;
}

// key joined with the highest sort weight in its last sub-key; false when that does not
// fit in a finder's key.
bool JoinMaxWeight(const HBAbstractKey& key, HBAbstractKey& out) {
    // Byte 0 of a key holds the total length and each sub-key starts with its own length byte.
    // Bytes {3, 2, a, b} therefore become {5, 4, a, b, FF, FE}: both lengths grow by 2 and the
    // weight lands behind b.
    if (key.Length() + 2 > DBFinder::kKeyCapacity || key.SubKeyCount() == 0) return false;
    HBKey<255> joined{std::in_place, 0};
    joined = key;
    unsigned char* bytes = joined.Bytes();
    unsigned last = 1;
    // Hops from length byte to length byte, so last ends on the length byte of the final sub-key,
    // the one that has to grow.
    for (unsigned pos = 1; pos <= bytes[0]; pos += 1u + bytes[pos]) last = pos;
    // A sub-key's length is a single byte, so anything above 253 would wrap when 2 is added.
    if (bytes[last] > 253) return false;
    bytes[last] = static_cast<unsigned char>(bytes[last] + 2);
    bytes[bytes[0] + 1] = kMaxSortWeightKey[0];
    bytes[bytes[0] + 2] = kMaxSortWeightKey[1];
    bytes[0] = static_cast<unsigned char>(bytes[0] + 2);
    out = joined;
    return true;
}

// Answers 0 past the end, so a look at the next character needs no check of its own; 0 matches
// none of the operators.
unsigned short CharAt(const Text& text, unsigned long pos) {
    return pos < text.GetLength() ? text.GetTextBuffer().GetChar(pos) : 0;
}

}  // namespace

// ---- the request walk ----

DBError DBPredicateBuilder::ParseRequestSet(DBFind& find, const DBRequestSetPtr& set) {
    if (!set || !set->GetFileUser()) return DBFind::kNoRequests;
    const DBFileUser& user = *set->GetFileUser();
    DBError error = 0;
    DBRequestCursor cursor(set, DBRow::MakeKey(KBegin));
    DBData value;
    while (error == 0) {
        if (!cursor.GetNext()) {
            // Running out of requests is the normal end and leaves error at 0; it becomes an error
            // only when the find holds no row at all.
            if (find.mRows.empty()) error = DBFind::kNoRequests;
            break;
        }
        auto row = std::make_unique<DBFindRow>(find, cursor.GetOmitState());
        DBRowDataIterator fields;
        if (fields.Reset(cursor, false) == 0) {
            DBFieldSpec spec;
            while (error == 0 && fields.GetNext(spec)) {
                const DBField field(user, spec);
                if (!field.GetFieldCatalog().GetFileUser().IsOpen()) {
                    error = FileGone(field.GetFieldCatalog().GetFileUser());
                    break;
                }
                // Such a field is passed over before its value is read, so it adds no finder and
                // raises no error.
                if (field.GetAccessLevel() == 1) continue;
                error = cursor.GetData(value, spec, field, 0, 0xFFFF);
                if (error != 0) break;
                if (value.IsEmpty()) continue;
                // Tested after the empty check on purpose: a missing field stops the walk only
                // when the request really holds a criterion for it.
                if (!field.Exists()) {
                    error = kInvalidCriterion;
                    break;
                }
                // The builder keeps a pointer to field, so it must not outlive this pass of the
                // loop.
                const DBPredicateBuilder builder(value, field, spec);
                error = builder.BuildFinders(*row);
            }
        }
        // Reached after an error too, so the row of the failing request is handed over with the
        // finders it got before the failure.
        find.AppendRow(std::move(row));
    }
    return error;
}

// Clears the find, builds its rows and optimizes their finders only once every request has parsed.
// After an error the rows stay as built, not optimized. A null set or one without a file user
// comes back as an error before mFileUser is dereferenced below.
DBError DBFind::Parse(const DBRequestSetPtr& set) {
    Clear();
    if (set && set->GetFileUser()) {
        mFileUser = set->GetFileUser();
        mTableKey = set->GetTableKey();
    }
    const DBError error = DBPredicateBuilder::ParseRequestSet(*this, set);
    if (error != 0) return error;
    for (auto& row : mRows) {
        row->mTableFinders.Optimize(*mFileUser);
        row->mDeferredFinders.Optimize(*mFileUser);
        for (DBFindSubRow& related : row->mRelatedSubRows) related.Optimize(*mFileUser);
    }
    return 0;
}

// ---- one criterion ----

DBPredicateBuilder::DBPredicateBuilder(DBData& value, const DBField& field, const DBFieldSpec& spec)
    : DBFindParser(*value.operator->(), value.GetLocale(), field.GetDataType()), mField(&field), mFieldSpec(spec) {}

DBPredicateBuilder::~DBPredicateBuilder() = default;

// Process and AddFinder file into mRow, which points to the row only during this call. One builder
// therefore cannot serve two calls at once, and neither of them may run outside BuildFinders.
DBError DBPredicateBuilder::BuildFinders(DBFindRow& row) const {
    mRow = &row;
    DBError error = 0;
    if (IsDateTimeType(mDataType)) {
        if (mText.GetLength() > kMaxCriterionLength) {
            error = kInvalidCriterion;
        } else {
            const unsigned long length = mText.GetLength();
            // The cleaner works on a copy, and mText is replaced only when the result differs. The
            // replacement is bracketed by Replace_Begin with the old length and Replace_End with
            // the new one.
            TextBuffer copy(mText.GetTextBuffer());
            if (length != 0 && copy.NumberDateTimeCleaner(true, 0, length) && !(copy == mText.GetTextBuffer())) {
                mText.Replace_Begin(0, length, length);
                mText.Set(copy);
                mText.Replace_End(0, length, mText.GetLength());
            }
            DBTimeParser parser(mLocale, false, false);
            error = parser.Parse(mText.GetTextBuffer(), mDataType, false);
            // Finders are added only after the whole text has parsed, so a bad date leaves the row
            // untouched.
            if (error == 0) parser.AddFinders(mFieldSpec, row);
        }
    } else {
        error = ParsePredicate();
    }
    mRow = nullptr;
    return error;
}

// Takes ownership of the finder at once, so callers may pass a fresh new expression. They must not
// delete the finder afterwards, whatever the result.
DBError DBPredicateBuilder::AddFinder(DBFinder* finder) const { return mRow->Add(*mField, std::unique_ptr<DBFinder>(finder)); }

bool DBPredicateBuilder::OperandKey(HBAbstractKey& key, const TextBuffer& operand) const {
    const International* language = nullptr;
    // Only text keys depend on a language, and it has to be the one the field is indexed in;
    // otherwise the key would not line up with the index entries.
    if (mDataType == kDBText) language = Locale::FixedInternationals(Locale::Type(mField->GetIndexLanguage()));
    // Made in a 255-byte key first, because the length is known only afterwards and the caller's
    // key may hold just kKeyCapacity bytes.
    HBKey<255> made{std::in_place, 0};
    DBMetaTree::MakeIndexKey(made, operand, mLocale, mDataType, language);
    if (made.Length() > DBFinder::kKeyCapacity) return false;
    key = made;
    return true;
}

// Marker operators file one finder and return. The others walk the operand piece by piece: the
// first piece is read under op, whatever follows it as kOpText. For \">5 10\" that gives a range
// above 5 and then a text pattern for 10.
DBError DBPredicateBuilder::Process(const Text& operand, unsigned long, Opcode op, bool relaxed, unsigned long&,
                                    unsigned long&) const {
    if (mDataType == kDBContainer) return kInvalidCriterion;
    const bool text = mDataType == kDBText;
    // Comparisons on text run over the word entries, on other types over the value entries.
    const int32_t scopeByType = text ? DBFinder::kWordScope : DBFinder::kValueScope;
    auto keyFinder = [&](DBFinder::FindKind kind, const HBAbstractKey& key, int32_t scope) {
        auto* f = new DBFinder(mFieldSpec, kind);
        f->mBeginKey = key;
        f->mScope = scope;
        return AddFinder(f);
    };
    switch (op) {
    case kOpDuplicates: return AddFinder(new DBFinder(mFieldSpec, DBFinder::kDuplicates));
    // The empty and invalid markers are value-index entries.
    case kOpInvalid: return keyFinder(DBFinder::kKeyMatch, DBMetaTree::KInvalidEntry, DBFinder::kValueScope);
    case kOpEmpty: return keyFinder(DBFinder::kKeyMatch, DBMetaTree::KNullEntry, DBFinder::kValueScope);
    // Differs from kOpEmpty only in its scope.
    case kOpFieldEmpty: return keyFinder(DBFinder::kKeyMatch, DBMetaTree::KNullEntry, DBFinder::kFieldScope);
    // Files the range from the null to the invalid entry; a following kOpRangeEnd then lowers its
    // end. An open start up to 5 thus begins as null to invalid and ends as null to 5, with 5
    // included.
    case kOpRangeNoStart: {
        auto* f = new DBFinder(mFieldSpec, DBMetaTree::KNullEntry, DBMetaTree::KInvalidEntry);
        f->mScope = DBFinder::kValueScope;
        return AddFinder(f);
    }
    default: break;
    }

    DBError error = 0;
    const unsigned long n = operand.GetLength();
    unsigned long i = 0;
    auto skipWhite = [&] {
        while (i < n && IsWhite(CharAt(operand, i))) ++i;
    };
    while (i < n && error == 0) {
        const unsigned long before = i;
        switch (op) {
        case kOpEqual:
        case kOpFieldEqual:
        case kOpText: {
            auto f = std::make_unique<DBFinder>(mFieldSpec, DBFinder::kPatternMatch);
            if (relaxed) f->mFlags |= DBFinder::kRelaxed;
            f->mScope = !text ? DBFinder::kValueScope
                              : op == kOpFieldEqual ? DBFinder::kFieldScope : DBFinder::kWordScope;
            error = GetRegExpr(*f, operand, i, n, op);
            if (error != 0) break;
            // A lone \"*\" leaves one any-characters element and no literal. It is turned into
            // \"not the null entry\", that is, any field that is not empty, which needs no pattern
            // matching. The null entry is filed in the value index, hence the change from word to
            // value scope.
            if (f->mRegexTypes.size() == 1 && f->mRegexTypes[0] == kRegexAnyChars) {
                f->mKind = DBFinder::kKeyNotMatch;
                f->mBeginKey = DBMetaTree::KNullEntry;
                if (f->mScope == DBFinder::kWordScope) f->mScope = DBFinder::kValueScope;
                f->mRegexTypes.clear();
            }
            error = mRow->Add(*mField, std::move(f));
            // GetRegExpr reads the operand to its end, so nothing is left for another piece.
            i = n;
            break;
        }
        case kOpLess:
        case kOpLessOrEqual:
        case kOpGreater:
        case kOpGreaterOrEqual:
        case kOpRangeStart: {
            DBFindOperand value;
            const bool got = GetOperand(value, operand, i, n);
            const bool below = op == kOpLess || op == kOpLessOrEqual;
            // Happens when a number field's operand is no number. A range start then still files
            // the full range, because the end that follows needs a range to attach to; the other
            // comparisons file nothing.
            if (!got) {
                if (op == kOpRangeStart) {
                    auto* f = new DBFinder(mFieldSpec, DBMetaTree::KNullEntry, DBMetaTree::KInvalidEntry);
                    f->mScope = scopeByType;
                    error = AddFinder(f);
                }
                break;
            }
            HBKey<DBFinder::kKeyCapacity> key{std::in_place, 0};
            if (!OperandKey(key, value)) {
                error = kInvalidCriterion;
                break;
            }
            // The missing side is closed by a marker entry that no flag here includes. \"<=5\"
            // runs from null (excluded) to 5 (included), so empty fields do not match; \">5\" runs
            // from 5 (excluded) to invalid (excluded).
            auto* f = below ? new DBFinder(mFieldSpec, DBMetaTree::KNullEntry, key)
                            : new DBFinder(mFieldSpec, key, DBMetaTree::KInvalidEntry);
            f->mScope = scopeByType;
            if (op == kOpLessOrEqual) f->mFlags |= DBFinder::kIncludeEnd;
            if (op == kOpGreaterOrEqual || op == kOpRangeStart) f->mFlags |= DBFinder::kIncludeBegin;
            // A shadow field's finder also carries the operand itself, not just the index key made
            // from it.
            if (mField->IsShadow()) {
                f->mExternalInfo = std::make_unique<DBExternalFindInfo>(DBExternalFindInfo::kRange);
                if (below) f->mExternalInfo->SetRangeEnd(value);
                else f->mExternalInfo->SetRangeStart(value);
            }
            error = AddFinder(f);
            skipWhite();
            break;
        }
        case kOpRangeEnd: {
            DBFindOperand value;
            if (!GetOperand(value, operand, i, n)) break;
            // The range is found through the row's last added finder, so no other finder may be
            // added between a range's start and its end.
            DBFinder* range = mRow->mLastAdded;
            // Only the range its start filed takes an end.
            if (!range || range->mKind != DBFinder::kKeyRange) break;
            const unsigned long length = value.GetLength();
            HBKey<DBFinder::kKeyCapacity> key{std::in_place, 0};
            // An end such as \"b*\" must take in every key that begins with b. The star is cut off
            // and the highest sort weight joined to the key of \"b\", which bounds \"bzz\" as
            // well. A \"*\" standing alone has no stem and is keyed as it is.
            if (text && length > 1 && Ascii(value.GetChar(length - 1)) == '*') {
                TextBuffer stem;
                stem.Set(value, 0, length - 1);
                HBKey<DBFinder::kKeyCapacity> stemKey{std::in_place, 0};
                if (!OperandKey(stemKey, stem) || !JoinMaxWeight(stemKey, key)) {
                    error = kInvalidCriterion;
                    break;
                }
            } else if (!OperandKey(key, value)) {
                error = kInvalidCriterion;
                break;
            }
            range->mEndKey = key;
            range->mFlags |= DBFinder::kIncludeEnd;
            if (mField->IsShadow()) {
                // A range filed without a usable start has no external info yet, so it is made
                // here.
                if (!range->mExternalInfo)
                    range->mExternalInfo = std::make_unique<DBExternalFindInfo>(DBExternalFindInfo::kRange);
                range->mExternalInfo->SetRangeEnd(value);
            }
            skipWhite();
            break;
        }
        default: i = n; break;
        }
        // Every piece moves the walk on, whatever it gave.
        if (i == before) i = n;
        // The operator belongs to the first piece only.
        op = kOpText;
    }
    // Looks at the whole row, so finders from earlier fields of the request also count.
    if (error == 0 && mRow->IsEmpty()) error = kNothingFiled;
    return error;
}

// ---- the pattern language ----

DBError DBPredicateBuilder::GetRegExpr(DBFinder& f, const Text& operand, unsigned long& i, unsigned long end,
                                       Opcode op) const {
    // With field scope, spaces and returns belong to the literal; otherwise they separate words.
    const bool fieldScope = f.mScope == DBFinder::kFieldScope;
    bool quoted = false;
    TextBuffer pending;
    // Adds the plain text from i up to the next delimiter as one literal. At the end of the
    // operand the scratch text is empty and AddRegexData drops it.
    auto literalRun = [&] {
        const unsigned long stop = ScanForRegExDelimiter(mScratch, operand, i, end, fieldScope);
        if (stop == i && i < end) {
            // An operator next (a wildcard after a wildcard, a quote): the walk reads it.
            const unsigned short next = Ascii(CharAt(operand, i));
            if (next == '"' || next == '#' || next == '*' || next == '@') return;
            // Nothing the run takes and no operator either: the character is literal.
            const unsigned short ch = CharAt(operand, i);
            TextBuffer one;
            one.Set(&ch, 1);
            AddRegexData(f, one, false);
            ++i;
            return;
        }
        AddRegexData(f, mScratch.GetTextBuffer(), false);
        i = stop;
    };
    while (i < end) {
        const unsigned short raw = CharAt(operand, i), c = Ascii(raw);
        if (quoted) {
            if (c == '"') {
                AddRegexData(f, pending, true);
                pending.Set(static_cast<const unsigned short*>(nullptr), 0);
                quoted = false;
                ++i;
            } else if (c == '\\') {
                if (i + 1 < end) {
                    // Inside quotes a backslash makes the next character literal, so an escaped
                    // quotation mark does not close the quote. A backslash in last place is
                    // dropped.
                    const unsigned short next = CharAt(operand, i + 1);
                    pending.Append(&next, 1);
                }
                i += 2;
            } else {
                pending.Append(&raw, 1);
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"':
            quoted = true;
            ++i;
            break;
        case '#':
            f.mRegexTypes.push_back(kRegexDigit);
            ++i;
            literalRun();
            break;
        case '@':
            // \"*@\" and \"@*\" mean the same, at least one character. The single character is put
            // in front of the star, so both give the same element order and a star that follows
            // still meets the earlier one at the end.
            if (!f.mRegexTypes.empty() && f.mRegexTypes.back() == kRegexAnyChars)
                f.mRegexTypes.insert(f.mRegexTypes.end() - 1, kRegexOneChar);
            else
                f.mRegexTypes.push_back(kRegexOneChar);
            ++i;
            literalRun();
            break;
        case '*':
            f.AddStarToEnd();
            ++i;
            literalRun();
            break;
        case ' ':
        case '\r':
            if (!fieldScope)
                while (i < end && IsWhite(CharAt(operand, i))) ++i;
            literalRun();
            break;
        default: literalRun(); break;
        }
    }
    // A quote left open counts as closed at the end of the operand.
    if (quoted && !pending.IsEmpty()) AddRegexData(f, pending, true);
    if (f.mRegexTypes.size() > DBFinder::kMaxElements) return kInvalidCriterion;

    // Equal counts mean that each element has its literal, so this must be tested before
    // boundaries or stars are added. For \"red blue\" the elements are two literals; they become a
    // phrase with a star at the end, so \"red blueberry\" matches too. Under kOpEqual no star is
    // added.
    if (op == kOpText && !f.mRegexTypes.empty() && mDataType == kDBText &&
        f.mRegexTypes.size() == f.mOperands.size()) {
        bool allLiteral = true;
        for (DBRegexType e : f.mRegexTypes) allLiteral = allLiteral && e == kRegexLiteral;
        if (allLiteral) {
            f.mIsPhrase = true;
            const auto language = Locale::Type(mField->GetIndexLanguage());
            if ((language == Locale::kJapanese || language == Locale::kChinese ||
                 language == Locale::kChineseStroke) &&
                !IsRomanOnlyText(*f.mOperands.front())) {
                // Text in these languages need not have spaces between words, so the match may
                // start inside a longer run, hence the star in front. If the first character is
                // not of an ideographic class, a word boundary is added first and ends up behind
                // that star.
                const int breakClass = Unicode::GetWordBreakClass(f.mOperands.front()->GetChar(0));
                if (breakClass < kFirstIdeographicClass || breakClass > kLastIdeographicClass)
                    f.AddToFront(kRegexWordBoundary);
                f.AddStarToFront();
            }
            f.AddStarToEnd();
        }
    }
    return 0;
}

// The run ends before a quote or wildcard and, outside field scope, before a return or space.
// Escapes are resolved here: \"a\\*b\" gives the literal a*b. A backslash in last place stands for
// itself.
unsigned long DBPredicateBuilder::ScanForRegExDelimiter(Text& out, const Text& operand, unsigned long i,
                                                        unsigned long end, bool fieldScope) const {
    out.Set(static_cast<const unsigned short*>(nullptr), 0);
    if (i >= end) return end;
    const bool spaceThousands = mDataType == kDBNumber && mLocale.IsSet() &&
                                Ascii(mLocale->GetThousandsSeparator()) == ' ';
    unsigned short buffer[64];
    unsigned n = 0;
    // Characters are gathered 64 at a time to spare the text an append for each one; the rest is
    // flushed after the loop.
    auto take = [&](unsigned short ch) {
        buffer[n++] = ch;
        if (n == 64) {
            out.Append(buffer, n);
            n = 0;
        }
    };
    while (i < end) {
        const unsigned short raw = CharAt(operand, i), c = Ascii(raw);
        if (c == '"' || c == '#' || c == '*' || c == '@') break;
        if (!fieldScope && raw == '\r') break;
        if (!fieldScope && raw == 0x20) {
            // Where the locale groups digits with spaces, \"1 000\" stays one number because a
            // digit follows the space; \"1 abc\" still ends at it.
            const unsigned short d = i + 1 < end ? Ascii(CharAt(operand, i + 1)) : 0;
            if (!(spaceThousands && d >= '0' && d <= '9')) break;
        }
        if (c == '\\' && i + 1 < end) {
            take(CharAt(operand, i + 1));
            i += 2;
            continue;
        }
        take(raw);
        ++i;
    }
    if (n) out.Append(buffer, n);
    return i;
}

// Empty text, as from a pair of quotes with nothing between them, adds no element.
void DBPredicateBuilder::AddRegexData(DBFinder& f, const TextBuffer& text, bool foldAll) {
    if (text.IsEmpty()) return;
    f.AddLiteral(text, foldAll);
}

// Leaves i behind the closing quote or the white space after the operand, where Process starts its
// next piece.
bool DBPredicateBuilder::GetOperand(DBFindOperand& out, const Text& operand, unsigned long& i,
                                    unsigned long end) const {
    out.Set(static_cast<const unsigned short*>(nullptr), 0);
    while (i < end && IsWhite(CharAt(operand, i))) ++i;
    bool quoted = false;
    if (i < end && Ascii(CharAt(operand, i)) == '"') {
        quoted = true;
        ++i;
    }
    const bool number = mDataType == kDBNumber;
    const unsigned short thousands =
        number && mLocale.IsSet()
            ? Ascii(mLocale->GetThousandsSeparator())
            : 0;
    while (i < end) {
        const unsigned short raw = CharAt(operand, i), c = Ascii(raw);
        if (c == '\\' && i + 1 < end) {
            // Escapes the operand reader kept: the character itself.
            const unsigned short next = CharAt(operand, i + 1);
            out.Append(&next, 1);
            i += 2;
            continue;
        }
        if (quoted) {
            if (c == '"') {
                ++i;
                // Set only when the closing quote is found; an operand whose quote stays open is
                // taken without it.
                out.mFoldAll = true;
                break;
            }
        } else if (raw == 0x20 || raw == '\r' || raw == kIdeoSpace) {
            const unsigned short d = i + 1 < end ? Ascii(CharAt(operand, i + 1)) : 0;
            if (!(number && c == thousands && d >= '0' && d <= '9')) {
                while (i < end && IsWhite(CharAt(operand, i))) ++i;
                break;
            }
        }
        out.Append(&raw, 1);
        ++i;
    }
    if (number && DBData::ValidateAsNumber(out, mLocale, false) == kNotANumber) return false;
    return true;
}

// True when each character lies below U+1100 or is a full-width form from U+FF01 to U+FF5E. \"é\"
// (U+00E9) passes, \"あ\" (U+3042) does not; empty text gives true.
bool DBPredicateBuilder::IsRomanOnlyText(const TextBuffer& text) {
    const unsigned long length = text.GetLength();
    for (unsigned long p = 0; p < length; ++p) {
        const unsigned short ch = text.GetChar(p);
        if (ch >= 0x1100 && !(ch >= 0xFF01 && ch <= 0xFF5E)) return false;
    }
    return true;
}

// ---- reading operands ----

unsigned long DBPredicateBuilder::GetNextText(Text& out, unsigned long& pos, unsigned long end) const {
    // Copies one operand into out and answers where it stopped, with pos moved past leading white
    // space. It ends before an operator or, once something has been taken, before a space. Quoted
    // and escaped characters never end it.
    end = end < Length() ? end : Length();
    while (pos < end && IsWhite(At(pos))) ++pos;
    out.Set(static_cast<const unsigned short*>(nullptr), 0);
    if (pos >= end) return end;
    bool quoted = false, taken = false;
    // Lets one space through when it groups digits: in \"1 000 x\" the first space sets it to 1
    // and uses it up, while the second finds 0 and ends the operand.
    int allowance = 0;
    const bool spaceThousands = mDataType == kDBNumber && mLocale.IsSet() &&
                                Ascii(mLocale->GetThousandsSeparator()) == ' ';
    unsigned short buffer[64];
    unsigned n = 0;
    auto take = [&](unsigned short ch) {
        buffer[n++] = ch;
        if (n == 64) {
            out.Append(buffer, n);
            n = 0;
        }
        taken = true;
    };
    unsigned long p = pos;
    unsigned long result = end;
    while (p < end) {
        const unsigned short raw = At(p), c = Ascii(raw);
        if (c == '\\') {
            take(raw);
            // The backslash is kept with its character, because GetRegExpr and GetOperand resolve
            // escapes later. One in last place is copied alone, and p then passes end, which the
            // return statement allows for.
            if (p + 1 < end) take(At(p + 1));
            p += 2;
            continue;
        }
        if (c == '"' && p + 1 < end && Ascii(At(p + 1)) == '"') {
            // Two quotation marks stand for one, escaped.
            take('\\');
            take('"');
            p += 2;
            continue;
        }
        if (quoted) {
            take(raw);
            if (c == '"') quoted = false;
            ++p;
            continue;
        }
        bool stop = false;
        switch (c) {
        case '<': case '=': case '>': case '!': case kEllipsis: case 0x2264: case 0x2265:
            stop = true;
            break;
        case '~':
            if (p + 1 < end && Ascii(At(p + 1)) == '=') {
                stop = true;
            } else {
                // Written without setting taken, so a space after the tilde does not end the
                // operand.
                buffer[n++] = raw;
                if (n == 64) {
                    out.Append(buffer, n);
                    n = 0;
                }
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
            // Only in text fields is a question mark part of the operand.
            if (mDataType != kDBText) stop = true;
            break;
        case '"':
            quoted = true;
            break;
        case '\r':
            if (mDataType == kDBText && taken) stop = true;
            break;
        default: break;
        }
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
        ++p;
    }
    if (n) out.Append(buffer, n);
    return p >= end ? end : result;
}

}  // namespace Quarn
