#pragma once
// What the field code asks of stored calculations until the formula engine joins: a
// stored formula (its text under KFormula and its compiled stream KPolish below it) can
// be found and compared in its stored form, but not yet solved or scanned. Whatever
// cannot be answered without the formula engine is refused, never guessed.

#include <string>

#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class DBField;
class DBFileUser;
class DBTableAliasCatalog;
class HBPosition;
class Locale;
class Text;

// A stored calculation. Get answers null until formulas can be loaded.
class DBCalcFormula : public RefCountedObj {
public:
    static RefCountedObjPtr<DBCalcFormula> Get(const DBFileUser& fileUser, const HBPosition& pos,
                                               const HBAbstractKey& key);
    // The formula's text and context occurrence: 10 (none stored) until stored texts can
    // be read back, with both left empty.
    static DBError Get(const HBPosition& pos, const HBAbstractKey& key, Text& text, HBSerialKey<5>& table,
                       DBTableAliasCatalog* occurrences, const Locale& locale);
    // Parses and stores a formula under the key: refused with 1223 (nothing stored) until
    // formulas can be parsed.
    static DBError Set(HBPosition& pos, const HBAbstractKey& key, const Text& text, const HBSerialKey<5>& table,
                       DBTableAliasCatalog* occurrences, const Locale& locale, unsigned long flags);

    static constexpr int kNoFormula = 10;
    static constexpr int kNotImplemented = 1223;
};

// A field's formula as a tree; equal trees have equal stored forms.
class DBCalcTree {
public:
    enum { kCalculation = 0, kAutoEnterCalculation = 1, kValidation = 2 };
    DBCalcTree(const DBField& field, int selector);
    // Reads the stored formula at the key below the position: its context occurrence
    // (KAlias), its text (KFormula) and its compiled stream (KPolish); false when none of
    // them is stored.
    bool Load(const HBPosition& pos, const HBAbstractKey& key);
    // Whether two formulas have the same stored context, text and compiled stream (two
    // that were never loaded are equal).
    bool operator==(const DBCalcTree& other) const;
    bool operator!=(const DBCalcTree& other) const { return !(*this == other); }

private:
    const DBField* mField;
    int mSelector;
    bool mLoaded = false;
    std::basic_string<unsigned char> mAlias;
    std::basic_string<unsigned char> mText;
    std::basic_string<unsigned char> mPolish;
};

class DBCalcScan {
public:
    // Whether the formula scanner accepts the text as a field name. Without the scanner no
    // name can be confirmed: false.
    static bool ValidFieldName(const DBTableAliasCatalog& occurrences, const unistring& name);
    // Quotes a name so that the scanner accepts it: "${" name "}".
    static void QuoteName(unistring& name);
    // Whether a formula can name the text without quoting. Without the scanner no name
    // can be confirmed: false.
    static bool IsValidName(const unistring& name);
};

}  // namespace Quarn
