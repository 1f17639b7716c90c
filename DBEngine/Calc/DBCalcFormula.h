#pragma once
// What the field code asks of stored calculations until the formula engine joins: a
// stored formula (its text under KFormula and its compiled stream KPolish below it) can
// be found and compared in its stored form, but not yet parsed or solved. Whatever
// cannot be answered without the formula engine is refused, never guessed. The scanner
// and the name rules are in DBCalcScan.h.

#include <cstdint>
#include <string>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class CRCContext;
class DBCursor;
class DBData;
class DBField;
class DBFileUser;
class DBTableAliasCatalog;
class HBPosition;
class Locale;
class Text;

// A stored calculation: its context occurrence and compiled stream; copies are plain
// values (a related set keeps its own filter).
class DBCalcFormula : public RefCountedObj {
public:
    DBCalcFormula() = default;
    DBCalcFormula(const HBSerialKey<5>& context, std::basic_string<unsigned char> compiled)
        : mContext(context), mCompiled(std::move(compiled)) {}
    DBCalcFormula(const DBCalcFormula& other)
        : RefCountedObj(other),
          mKeepRepetition(other.mKeepRepetition),
          mEvaluateWhenEmpty(other.mEvaluateWhenEmpty),
          mRepetition(other.mRepetition),
          mMoreRepetitions(other.mMoreRepetitions),
          mContext(other.mContext),
          mCompiled(other.mCompiled),
          mSolveOption(other.mSolveOption),
          mFileUser(other.mFileUser) {}
    DBCalcFormula& operator=(const DBCalcFormula& other) {
        mContext = other.mContext;
        mCompiled = other.mCompiled;
        mSolveOption = other.mSolveOption;
        mFileUser = other.mFileUser;
        mKeepRepetition = other.mKeepRepetition;
        mEvaluateWhenEmpty = other.mEvaluateWhenEmpty;
        mRepetition = other.mRepetition;
        mMoreRepetitions = other.mMoreRepetitions;
        return *this;
    }

    const HBSerialKey<5>& GetContext() const { return mContext; }
    const std::basic_string<unsigned char>& GetCompiled() const { return mCompiled; }
    // Feeds the context occurrence and the compiled stream into a digest: equal formulas
    // digest alike.
    void UpdateCRC(CRCContext& context) const;
    // Record validation, window calculations and filters set it to 1 before they solve.
    void SetSolveOption(uint8_t option) { mSolveOption = option; }
    uint8_t GetSolveOption() const { return mSolveOption; }
    // Evaluates the formula for the cursor's record into result (field: the field it is
    // solved for, or null; repetition 0xFFFF: the context's). Answers the installed
    // engine's result; kNotImplemented while no formula engine is installed.
    DBError Solve(DBData& result, const DBCursor& context, const DBField* field, uint16_t repetition) const;

    static RefCountedObjPtr<DBCalcFormula> Get(const DBFileUser& fileUser, const HBPosition& pos,
                                               const HBAbstractKey& key);
    // The node tree of the formula at the position (its KPolish value), owned by the
    // caller; null when there is none or it cannot be read.
    static DBCalc* LoadCalc(const DBFileUser& fileUser, HBPosition& pos);
    // The loaded formula (context occurrence and compiled stream) of the key below the
    // position; GetAlways gives an empty formula (the empty value) when there is none.
    static RefCountedObjPtr<DBCalcFormula> GetAlways(const DBFileUser& fileUser, const HBPosition& pos,
                                                     const HBAbstractKey& key);
    // The formula's text, rebuilt from its token stream with the names the file has now,
    // and its context occurrence (KUnknown when none is stored). A missing key or text
    // answers 0 with the text left alone.
    static DBError Get(const HBPosition& pos, const HBAbstractKey& key, Text& text, HBSerialKey<5>& table,
                       DBTableAliasCatalog* occurrences, const Locale& locale);
    // Parses the text in the context of the occurrence (options: the scanner's, their low
    // three bits the auto-quote mode), optimises and compiles it, tokenizes the text, and
    // only when all of that succeeded stores the three values under the key: a failure
    // leaves the earlier formula as it was. An empty text removes the formula.
    static DBError Set(HBPosition& pos, const HBAbstractKey& key, const Text& text, const HBSerialKey<5>& table,
                       DBTableAliasCatalog* occurrences, const Locale& locale, unsigned long flags);
    // Whether a text that failed to parse with the error is stored as a quoted text.
    static bool ShouldAutoQuote(const DBError& error, unsigned long options);
    // Evaluates the compiled stream for the record cursor (and a second one) on the file
    // user's solver, or a private one while that is in use, the runtime settings below
    // copied in and the more-repetitions flag copied back. 2 and the result "?" when the
    // evaluation throws.
    DBError Evaluate(DBData& result, const DBCursor* cursor, const DBCursor* cursor2, uint16_t access) const;

    // Runtime settings, set by the owner before each evaluation.
    bool mKeepRepetition = false;
    bool mEvaluateWhenEmpty = true;
    int16_t mRepetition = 1;
    mutable bool mMoreRepetitions = false;

    static constexpr int kNoFormula = 10;
    static constexpr int kNotImplemented = 1223;

private:
    HBSerialKey<5> mContext{std::in_place, 0};
    std::basic_string<unsigned char> mCompiled;
    uint8_t mSolveOption = 0;
    const DBFileUser* mFileUser = nullptr;
};

// Evaluates formulas for DBCalcFormula::Solve. None is installed until the formula engine
// joins, so that no formula answers a guess; tests install one that answers as they script.
class DBCalcEngine {
public:
    virtual ~DBCalcEngine() = default;
    virtual DBError Solve(const DBCalcFormula& formula, DBData& result, const DBCursor& context,
                          const DBField* field, uint16_t repetition) = 0;
    // Installs an engine (null: none); returns the one before.
    static DBCalcEngine* Install(DBCalcEngine* engine);
    static DBCalcEngine* Get();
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


}  // namespace Quarn
