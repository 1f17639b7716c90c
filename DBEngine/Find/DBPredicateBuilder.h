#pragma once
// Turns the criteria typed into find requests into finders: one find row per request and,
// for every field of a request that holds a criterion, the finders that its operators and
// operands give (word prefixes, exact words, whole-field matches, index ranges, empty and
// invalid values, duplicates, text patterns with "*", "@", "#", quotes and escapes). Date,
// time and timestamp criteria go to the date and time parser.

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Find/DBFindParser.h"
#include "Support/Text/Text.h"

namespace Quarn {

class DBData;
class DBField;
class DBFind;
class DBFinder;
class DBFindOperand;
class DBFindRow;
class DBRequestSetPtr;
class TextBuffer;

class DBPredicateBuilder : public DBFindParser {
public:
    // Fills the find with one row per request of the set that gives finders; 400 when none
    // does. The first error stops the walk; the rows built so far stay.
    static DBError ParseRequestSet(DBFind& find, const DBRequestSetPtr& set);

    // A builder over the value's text, read in the value's locale as the field's type.
    DBPredicateBuilder(DBData& value, const DBField& field, const DBFieldSpec& spec);
    ~DBPredicateBuilder() override;

    // Adds the finders of the criterion to the row.
    DBError BuildFinders(DBFindRow& row) const;

    DBError Process(const Text& operand, unsigned long start, Opcode op, bool relaxed, unsigned long& next,
                    unsigned long& end) const override;
    // As the parser's, but escapes stay for the pattern reader and doubled quotation marks
    // become escaped ones.
    unsigned long GetNextText(Text& out, unsigned long& pos, unsigned long end) const override;

    // Reads the pattern of operand from i to end into the finder.
    DBError GetRegExpr(DBFinder& finder, const Text& operand, unsigned long& i, unsigned long end, Opcode op) const;
    // Copies a literal run from i into out; answers where it stops.
    unsigned long ScanForRegExDelimiter(Text& out, const Text& operand, unsigned long i, unsigned long end,
                                        bool fieldScope) const;
    static void AddRegexData(DBFinder& finder, const TextBuffer& text, bool foldAll);
    // One comparison operand from i; false when a number field's operand is no number.
    bool GetOperand(DBFindOperand& out, const Text& operand, unsigned long& i, unsigned long end) const;
    static bool IsRomanOnlyText(const TextBuffer& text);

private:
    // The index key of an operand as the field's index files it; false when it cannot be a
    // finder's key.
    bool OperandKey(HBAbstractKey& key, const TextBuffer& operand) const;
    DBError AddFinder(DBFinder* finder) const;

    const DBField* mField;
    DBFieldSpec mFieldSpec;
    mutable DBFindRow* mRow = nullptr;
    mutable Text mScratch;
};

}  // namespace Quarn
