// Cutting a quick-find text into words and building each word's find over the fields.

#include "DBEngine/Find/DBQuickFind.h"

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Find/DBFind.h"
#include "DBEngine/Find/DBPredicateBuilder.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextBuffer.h"
#include "Support/Text/Unicode.h"
#include "Support/Text/UnicodeFolding.h"

namespace Quarn {

namespace {

constexpr int kInvalidCriterion = 508;
constexpr unsigned short kNoBreakSpace = 0x00A0;

// The folded unit is used for comparing alone; the words keep the characters as they were typed.
unsigned short Ascii(unsigned short ch) { return Unicode::ConvertToASCII(ch); }

// The characters an unquoted word searches for as themselves.
bool IsFindOperator(unsigned short ch) {
    const unsigned short c = Ascii(ch);
    switch (c) {
    case 0x21: case 0x22: case 0x23: case 0x27: case 0x2A: case 0x5C: case 0x7E: return true;
    default: break;
    }
    return (c >= 0x3C && c <= 0x40) || c == 0x2026 || c == 0x2264 || c == 0x2265;
}

// Field-level refusals of a word: it is no valid date, time or criterion for the field,
// or gives the field no finder; the field simply takes no part in the word.
bool IsFieldRefusal(int code) { return code == 500 || code == 501 || code == 508 || code == 401; }

unistring ToUnistring(const Text& text) {
    const TextBuffer& buffer = text.GetTextBuffer();
    std::vector<unsigned short> units(text.GetLength());
    for (unsigned long i = 0; i < units.size(); ++i) units[i] = buffer.GetChar(i);
    return unistring(units.data(), units.size());
}

}  // namespace

DBQuickFindEntry::DBQuickFindEntry() = default;
DBQuickFindEntry::DBQuickFindEntry(const unistring& word, std::unique_ptr<DBFind> find)
    : mWord(word), mFind(std::move(find)) {}
DBQuickFindEntry::DBQuickFindEntry(DBQuickFindEntry&&) noexcept = default;
DBQuickFindEntry& DBQuickFindEntry::operator=(DBQuickFindEntry&&) noexcept = default;
DBQuickFindEntry::~DBQuickFindEntry() {
    // An entry that was moved from, as when mWords grows, holds no find, hence the test.
    if (mFind) mFind->Clear();
}

DBQuickFind::DBQuickFind(const DBFileUser& fileUser, Locale locale, const HBSerialKey<5>& table)
    : mFileUser(&fileUser), mLocale(std::move(locale)), mTableAliasKey(table) {}

DBQuickFind::~DBQuickFind() = default;

DBError DBQuickFind::ParseString(const unistring& text) {
    if (text.size() > kMaxTextLength) return kInvalidCriterion;
    const Text words(text);
    // The finds are appended to mWords, which is not emptied first, so a second call would add its
    // words to those of the first.
    return DBQuickFindBuilder::BuildQuickFind(*this, words);
}

bool DBQuickFindBuilder::IsWhite(unsigned short ch) {
    // The no-break space has the category of a space separator, so it must be ruled out before the
    // category is asked. Tab and line feed are control characters there, not separators, and so do
    // not end a word.
    if (ch == kNoBreakSpace) return false;
    const unsigned char c = Unicode::GetCategory(ch);
    return c == Unicode::kSeparatorSpace || c == Unicode::kSeparatorLine || c == Unicode::kSeparatorParagraph;
}

// Takes the text word by word until its end or the first error. The finds built before an error
// stay in the quick find, so a caller that gets an error may still see words.
DBError DBQuickFindBuilder::BuildQuickFind(DBQuickFind& quick, const Text& text) {
    DBError result = 0;
    const unsigned long length = text.GetLength();
    const TextBuffer& buffer = text.GetTextBuffer();
    unsigned long pos = 0;
    while (pos < length && IsWhite(buffer.GetChar(pos))) ++pos;
    Text word;
    while (pos < length && result == 0) {
        unsigned long end = pos;
        GetNextWord(text, pos, end, word);
        // A cut always moves on; a word that cannot be cut ends the text.
        if (end <= pos) break;
        if (word.GetLength() != 0) result = BuildSingleFind(quick, word);
        pos = end;
        while (pos < length && IsWhite(buffer.GetChar(pos))) ++pos;
    }
    return result;
}

// Expects start on a character that is not white; on a white one the word is empty and end equals
// start. An unquoted word gets a backslash before each operator: from "ab*c d" the word is ab\*c
// and end is 4, on the space.
void DBQuickFindBuilder::GetNextWord(const Text& text, unsigned long start, unsigned long& end, Text& word) {
    end = start;
    word.Set(static_cast<const unsigned short*>(nullptr), 0);
    const unsigned long length = text.GetLength();
    if (start >= length) return;
    const TextBuffer& buffer = text.GetTextBuffer();
    std::vector<unsigned short> out;
    const unsigned short backslash = '\\', quote = '"';
    unsigned long p = start;
    // A phrase keeps its white space and both its quotes, by which BuildSingleFind knows it again.
    // A quote further inside a word opens no phrase: a"b c" is cut into a\"b and c\".
    if (Ascii(buffer.GetChar(p)) == '"') {
        out.push_back(buffer.GetChar(p++));
        bool escaped = false, closed = false;
        while (p < length) {
            const unsigned short ch = buffer.GetChar(p);
            if (!escaped && Ascii(ch) == '"') {
                out.push_back(ch);
                ++p;
                closed = true;
                break;
            }
            // The escaped character is copied unchanged after its backslash.
            escaped = !escaped && ch == backslash;
            // The flag tells whether the next character is escaped, so in "a\"b" the middle quote
            // does not close the phrase, while after two backslashes a quote does.
            out.push_back(ch);
            ++p;
        }
        if (!closed) {
            // A backslash left escaping nothing is doubled, so that it stands for itself.
            if (escaped) out.push_back(backslash);
            // An open phrase has taken the rest of the text. A quote with nothing after it becomes
            // \" and is searched as a character; "ab c without its end gets the closing quote.
            if (out.size() == 1) out.insert(out.begin(), backslash);
            else out.push_back(quote);
        }
        end = closed ? p : length;
    } else {
        while (p < length) {
            const unsigned short ch = buffer.GetChar(p);
            if (IsWhite(ch)) break;
            const unsigned short c = Ascii(ch);
            // The pair is copied as it stands. Left to the operator case, its backslash and its
            // quote would each get a backslash of their own.
            if (c == '\\' && p + 1 < length && Ascii(buffer.GetChar(p + 1)) == '"') {
                out.push_back(ch);
                out.push_back(buffer.GetChar(p + 1));
                p += 2;
            } else if (IsFindOperator(ch)) {
                out.push_back(backslash);
                out.push_back(ch);
                ++p;
            } else if (c == '.' && p + 1 < length && Ascii(buffer.GetChar(p + 1)) == '.') {
                // Two or three dots in a row are escaped one by one, so 1..5 becomes 1\.\.5, while
                // the single dot of 3.5 stays bare. Of four dots the first three are escaped and
                // the fourth is looked at anew.
                const unsigned long dots = p + 2 < length && Ascii(buffer.GetChar(p + 2)) == '.' ? 3 : 2;
                for (unsigned long d = 0; d < dots; ++d) {
                    out.push_back(backslash);
                    out.push_back(buffer.GetChar(p + d));
                }
                p += dots;
            } else {
                out.push_back(ch);
                ++p;
            }
        }
        end = p;
    }
    word.Set(out.data(), out.size());
}

// Tries the word on each field and gathers a row for each one that takes it. A word that no field
// takes leaves no entry in mWords, so it does not narrow the found set.
DBError DBQuickFindBuilder::BuildSingleFind(DBQuickFind& quick, const Text& word) {
    const DBFileUser& user = *quick.mFileUser;
    auto find = std::make_unique<DBFind>(user, quick.mTableAliasKey);
    find->mQuickFind = true;
    DBError result = 0;
    const unsigned long length = word.GetLength();
    const TextBuffer& units = word.GetTextBuffer();
    const bool quotedWord =
        length >= 2 && Ascii(units.GetChar(0)) == '"' && Ascii(units.GetChar(length - 1)) == '"';
    DBData value;
    for (const DBFieldSpec& spec : quick.mFieldSpecs) {
        const DBField field(user, spec);
        // A field whose file is not open, or that the user may not see (access level 1), is passed
        // over without an error.
        if (!field.GetFieldCatalog().GetFileUser().IsOpen() || field.GetAccessLevel() == 1) continue;
        auto row = std::make_unique<DBFindRow>(*find, false);
        const DBDataType type = field.GetDataType();
        // A quoted number or date is searched as that value; text fields search the phrase.
        const Text typed = quotedWord && type != kDBText ? Text(word, 1, length - 2) : Text(word);
        // For a number field the phrase "1234" with its quotes has length 6, and the four units
        // from position 1 are read. The text is read in the quick find's locale, then translated
        // to the file user's before the finders are built.
        DBError error = value.SetAsText(typed, quick.mLocale, type).Code();
        if (error == 0) {
            value.Translate(nullptr, type, user.GetLocale());
            const DBPredicateBuilder builder(value, field, spec);
            error = builder.BuildFinders(*row);
        }
        if (error == 0) {
            // The find takes the row over only here; the row of a refusing field goes away with
            // this pass of the loop, so no row without finders gets in.
            find->AppendRow(std::move(row));
        } else if (!IsFieldRefusal(error.Code())) {
            result = error;
            break;
        }
    }
    // This is reached after an error too, so the rows made before it are kept while the error is
    // returned.
    if (!find->mRows.empty()) quick.mWords.emplace_back(ToUnistring(word), std::move(find));
    return result;
}

}  // namespace Quarn
