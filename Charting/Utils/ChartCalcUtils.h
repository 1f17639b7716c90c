#pragma once
// Chart calculations against the database: solving one for a record, the summary level of
// a record cursor, whether a text uses a field, and the modification counts by which the
// renderer drops cached chart data.

#include <cstdint>
#include <memory>

#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/Text.h"

namespace Quarn {
class DBCalcFormula;
class DBCursor;
class DBData;
class DBField;
class DBFieldCatalog;
class DBFieldSpec;
class DBFileUser;
class DBRecordCursor;
class DBTableAliasCatalog;
class FixPt;
class QXFileUser;
class unistring;
}  // namespace Quarn

namespace QXChart {

class ChartRecordCursor;

// One chart calculation solved for many records: a copy of the formula, made once, in the
// context occurrence for the repetition, so that the shared stored formula is left as it
// is. A null formula gives an empty value and no error.
class ChartCalculation {
public:
    ChartCalculation(const Quarn::HBSerialKey<5>& context, const Quarn::DBCalcFormula* formula, short repetition);
    ~ChartCalculation();
    ChartCalculation(const ChartCalculation&) = delete;
    ChartCalculation& operator=(const ChartCalculation&) = delete;

    // As SolveCalculation.
    Quarn::DBError Solve(Quarn::DBData& value, const Quarn::DBCursor* cursor, const Quarn::DBCursor* cursor2,
                         const Quarn::Locale& locale, unsigned short summaryLevel, bool keepLineBreaks);
    // As Solve, leaving the value's carriage returns as they are: for a caller that reads
    // the text through and turns them itself.
    Quarn::DBError SolveLeavingLineBreaks(Quarn::DBData& value, const Quarn::DBCursor* cursor,
                                          const Quarn::DBCursor* cursor2, const Quarn::Locale& locale,
                                          unsigned short summaryLevel);

    // A formula of one stored field read straight from the cursor, whose read would decode
    // the record's entry whole into a value in the locale: the entry's bytes (valid until
    // the cursor's next read or move), the field's type and the file user the value would
    // be made for, for a caller that makes of the bytes what it needs of the value; the
    // calculation counts as solved, its value not made or offered. False where the read
    // goes any other way, or the value would be translated: nothing read, the caller
    // solves.
    bool ViewOneField(const Quarn::DBCursor* cursor, const Quarn::DBCursor* cursor2, const Quarn::Locale& locale,
                      const unsigned char*& bytes, uint32_t& size, Quarn::DBDataType& type,
                      const Quarn::DBFileUser*& fileUser);
    // Offers what ViewOneField gave the caller, who took it as the value (and number, when
    // not null, as what it read from the bytes into the value's number from the shape of a
    // fresh one), to the cursor's later reads of the field on the record.
    void OfferViewed(const Quarn::DBData& value, const Quarn::DBFileUser& fileUser, const unsigned char* bytes,
                     uint32_t size, const Quarn::FixPt* number, unsigned short summaryLevel);
    // Whether one-field calculations hand over their entries' bytes (on by default; tests
    // compare both ways).
    static void ViewStoredValues(bool view);

    // A field read straight from this cursor is offered to the cursor's later reads of the
    // same record, until the value is changed (null: nothing offered).
    void OfferReadsTo(const ChartRecordCursor* cursor) {
        mOfferTo = cursor;
        mOffering = cursor != nullptr;
    }

private:
    friend class ChartCalculationTestAccess;
    // A formula that is nothing but one field of the context occurrence is read straight
    // from the cursor, as the solver reads it; false when the solver must answer.
    bool ReadOneField(Quarn::DBData& value, const Quarn::DBCursor* cursor, const Quarn::DBCursor* cursor2,
                      unsigned short summaryLevel, Quarn::DBError& error);
    const Quarn::DBField* OneField();
    // Translates the value for the locale, as DBData::Translate without a file user does;
    // whether anything but the value's file user changed.
    static bool TranslateTo(Quarn::DBData& value, const Quarn::Locale& locale);
    void Withdraw();

    std::unique_ptr<Quarn::DBCalcFormula> mSolving;
    bool mOneField = false;
    Quarn::DBFieldSpec mSpec;
    // The field object, made again as the solver makes its own: when the file user's
    // catalogs or the field's catalog change.
    Quarn::RefCountedObjPtr<Quarn::DBFieldCatalog> mCatalog;
    std::unique_ptr<Quarn::DBField> mField;
    uint32_t mGeneration = 0, mCatalogChanges = 0, mFieldChanges = 0;
    // Whether the file's locale is the system's, for the state of a value before its read.
    const void* mCheckedInternational = nullptr;
    int32_t mCheckedVariation = 0;
    bool mLocaleChecked = false, mSystemEquivalent = false;
    // Where a value typed on screen is looked for by a view of the field's entry.
    Quarn::DBData mTypedRoom;
    const ChartRecordCursor* mOfferTo = nullptr;
    bool mOffered = false;  // the value solved last is offered
    bool mOffering = false;  // until the cursor tells that it makes no more offers of it
};

// Evaluates the formula (null: an empty value, no error) in the context occurrence for the
// cursors, repetition and summary level, translates the value for the locale, and turns
// each carriage return into a line feed (keepLineBreaks) or a space.
Quarn::DBError SolveCalculation(Quarn::DBData& value, const Quarn::HBSerialKey<5>& context,
                                Quarn::DBCalcFormula* formula, const Quarn::DBCursor* cursor,
                                const Quarn::DBCursor* cursor2, short repetition, const Quarn::Locale& locale,
                                unsigned short summaryLevel, bool keepLineBreaks);

// Whether a value is empty, as its IsEmpty answers: a value whose text holds something is
// told where it lies (most chart values are), the others are asked.
inline bool IsEmptyValue(const Quarn::DBData& value) {
    if (value.mTextValid && value.mText && value.mText->GetLength() != 0) return false;
    return value.IsEmpty();
}

// The cursor row's minimum level when it is not 0; else its maximum level plus one (65535
// stays 65535).
unsigned short GetCalcSummaryLevel(const Quarn::DBRecordCursor& cursor);

// Sets the level window the cursor's row steps through its sorted set in.
void SetRowLevels(Quarn::DBCursor& cursor, uint16_t minLevel, uint16_t maxLevel);

// Whether the calculation text (empty: the empty text literal) uses the field; false when
// it does not parse.
bool CalcDependsOn(const Quarn::unistring& text, unsigned long options, const Quarn::HBSerialKey<5>& context,
                   const Quarn::QXFileUser& fileUser, Quarn::Locale locale, const Quarn::DBFieldSpec& field);

// The modification count of the occurrence's table (0 for an occurrence the file lacks).
Quarn::HBSerialKey<9> GetTableModCount(const Quarn::DBFileUser& fileUser, const Quarn::HBSerialKey<5>& occurrence);

// The sum of the counts of the occurrences on the relationship path from one occurrence to
// another, both ends included; a table of another file adds that file's change count. A
// path that comes back to an occurrence it passed ends there.
Quarn::HBSerialKey<9> GetRelatedSumModCount(Quarn::DBTableAliasCatalog& catalog, const Quarn::HBSerialKey<5>& from,
                                            const Quarn::HBSerialKey<5>& to);

}  // namespace QXChart
