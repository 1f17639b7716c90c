#pragma once
// Quick find: a line of words typed into a search box, searched across the fields of a
// layout. Each word becomes a find of its own, one normal row per field that the word
// gives finders for (so a record is found when any field matches the word); a found set
// keeps the records that every word's find finds. Find operators in an unquoted word are
// searched as characters; a quoted phrase stays one word.

#include <memory>
#include <vector>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBFileUser;
class DBFind;
class Text;

struct DBQuickFindEntry {
    DBQuickFindEntry();
    DBQuickFindEntry(const unistring& word, std::unique_ptr<DBFind> find);
    DBQuickFindEntry(DBQuickFindEntry&&) noexcept;
    DBQuickFindEntry& operator=(DBQuickFindEntry&&) noexcept;
    ~DBQuickFindEntry();

    unistring mWord;  // as cut from the text, with the escapes the cut added
    std::unique_ptr<DBFind> mFind;
};

class DBQuickFind {
public:
    // The longest search text read.
    static constexpr unsigned long kMaxTextLength = 65535;

    // words: read in the locale (the window's); table: the layout's occurrence.
    DBQuickFind(const DBFileUser& fileUser, Locale locale, const HBSerialKey<5>& table);
    DBQuickFind(const DBQuickFind&) = delete;
    DBQuickFind& operator=(const DBQuickFind&) = delete;
    ~DBQuickFind();

    // A field to search; added twice, it is searched twice.
    void AddFieldSpec(const DBFieldSpec& spec) { mFieldSpecs.push_back(spec); }
    // Builds the word finds; called once, after the fields are added. 508 for a text
    // longer than kMaxTextLength (nothing is built then).
    DBError ParseString(const unistring& text);

    const DBFileUser& GetFileUser() const { return *mFileUser; }

    const DBFileUser* mFileUser;
    Locale mLocale;
    HBSerialKey<5> mTableAliasKey;
    std::vector<DBFieldSpec> mFieldSpecs;
    std::vector<DBQuickFindEntry> mWords;
};

class DBQuickFindBuilder {
public:
    // Cuts the word that begins at start; end becomes the position after it.
    static void GetNextWord(const Text& text, unsigned long start, unsigned long& end, Text& word);
    // The find of one word, recorded when some field gave it finders.
    static DBError BuildSingleFind(DBQuickFind& quick, const Text& word);
    static DBError BuildQuickFind(DBQuickFind& quick, const Text& text);
    // White space between words: space, line and paragraph separators (the no-break space
    // is none).
    static bool IsWhite(unsigned short ch);
};

}  // namespace Quarn
