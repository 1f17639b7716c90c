#pragma once
// Stored formulas: three values under a key of the owner's choosing, KAlias (the context
// table occurrence), KPolish (the compiled stream that is evaluated) and KFormula (the
// token stream the text is shown from with today's names). DBCalcFormula enters, shows,
// loads, evaluates and repairs them; DBCalcTree binds one calculation of a field to its
// formula and writes the field's dependency record.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcScan.h"
#include "DBEngine/Values/DBError.h"
#include "HBAM/Keys/HBKey.h"
#include "Support/Runtime/RefCountedObj.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class CRCContext;
class DBCalc;
class DBCursor;
class DBData;
class DBField;
class DBFieldSpec;
class DBFileUser;
class DBTableAliasCatalog;
class HBPosition;
class Locale;
class SwapIStream;
class SwapOStream;
class Text;
struct RecoverInfo;

// A stored calculation loaded for evaluation: its context occurrence and compiled stream,
// with the runtime settings its owner sets before each evaluation.
class DBCalcFormula : public RefCountedObj {
public:
    // The empty formula (it evaluates to the empty value), of no occurrence.
    explicit DBCalcFormula(const DBFileUser& fileUser);
    // The formula whose node the position stands on: KAlias and KPolish.
    DBCalcFormula(const DBFileUser& fileUser, HBPosition& pos);
    // A formula of the occurrence and compiled stream given.
    DBCalcFormula(const DBFileUser& fileUser, const HBSerialKey<5>& context, std::basic_string<unsigned char> compiled);
    DBCalcFormula(const DBCalcFormula& other);
    DBCalcFormula& operator=(const DBCalcFormula& other);

    const DBFileUser& GetFileUser() const { return *mFileUser; }
    const HBSerialKey<5>& GetContext() const { return mContext; }
    const std::basic_string<unsigned char>& GetCompiled() const { return mCompiled; }
    // Feeds the compiled stream and then the context occurrence into a digest: equal
    // formulas digest alike.
    void UpdateCRC(CRCContext& context) const;

    // Evaluates the formula for the record cursor (and a second one) into result. Self is
    // the value given, or the field read through the cursors when no value is given. The
    // access value goes unchanged to every field read. Runs on the file user's solver when
    // it is free and the storage engine locks globally, else on a private one; the
    // runtime settings are copied in and the more-repetitions flag back. 2 and the result
    // "?" when the evaluation throws.
    DBError Solve(DBData& result, const DBCursor* cursor, const DBCursor* cursor2, const DBData* selfValue,
                  const DBFieldSpec* selfSpec, const DBField* selfField, uint16_t access) const;
    // The field form: the field (at its field spec) is Self, read when asked for; access 65535.
    DBError Solve(DBData& result, const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field,
                  const DBCursor* cursor2) const;

    // The loaded formula of the key below the position; null when the key does not exist.
    static RefCountedObjPtr<DBCalcFormula> Get(const DBFileUser& fileUser, const HBPosition& pos,
                                               const HBAbstractKey& key);
    // As Get, but the empty formula when the key does not exist.
    static RefCountedObjPtr<DBCalcFormula> GetAlways(const DBFileUser& fileUser, const HBPosition& pos,
                                                     const HBAbstractKey& key);
    // The node tree of the formula at the position (its KPolish value), owned by the
    // caller; null when there is none or it cannot be read.
    static DBCalc* LoadCalc(const DBFileUser& fileUser, HBPosition& pos);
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
    // Whether the formula under the key reads the field (KUnknown: any field) through one
    // of the occurrences; false for no occurrences or no formula.
    static bool UsesField(HBPosition& pos, const HBAbstractKey& key, const std::vector<HBSerialKey<5>>& tables,
                          const HBSerialKey<5>& field);

    // ---- recovery: each answers whether it repaired anything, and logs each repair ----
    // Repairs the token stream of the formula under the key in place.
    static bool Recover(const HBPosition& pos, const HBAbstractKey& key, RecoverInfo& info);
    // Copies a token stream, repairing what it can. A stream holding tokens it cannot
    // judge answers false, so that the stored stream stays as it was.
    static bool RecoverText(SwapIStream& in, SwapOStream& out, RecoverInfo& info);
    // Copies one field reference (flags byte and field spec), repairing what it can.
    static bool RecoverField(SwapIStream& in, SwapOStream& out, RecoverInfo& info);

    // Runtime settings, set by the owner before each evaluation.
    bool mKeepRepetition = false;
    bool mEvaluateWhenEmpty = true;
    int16_t mRepetition = 1;
    mutable bool mMoreRepetitions = false;

private:
    const DBFileUser* mFileUser;
    std::basic_string<unsigned char> mCompiled;
    HBSerialKey<5> mContext{std::in_place, 0};
};

// One calculation of a field bound to its stored formula: its node tree, and the field's
// dependency record written from it.
class DBCalcTree {
public:
    enum { kCalculation = 0, kAutoEnterCalculation = 1, kValidation = 2 };
    // Binds the field's calculation of the selector and loads it.
    DBCalcTree(const DBField& field, int selector);
    DBCalcTree(const DBCalcTree&) = delete;
    DBCalcTree& operator=(const DBCalcTree&) = delete;
    ~DBCalcTree();

    // Loads the formula of the key below the position (its occurrence and its tree, in
    // place of the one before); false when the key does not exist.
    bool Load(const HBPosition& pos, const HBAbstractKey& key);

    const DBField& GetField() const { return *mField; }
    int GetSelector() const { return mSelector; }
    const HBSerialKey<5>& GetContext() const { return mContext; }
    const DBCalc* GetCalc() const { return mCalc; }
    // The node under which the calculation records what it reads: KDirect (KValidation for
    // a validation) + the field's key below the root position WriteDependencies was given.
    HBPosition& GetDependPos() const;
    // The root position while WriteDependencies runs (relational dependencies go there);
    // null otherwise.
    HBPosition* GetRootPos() const { return mRootPos; }
    // Writes the field's dependency record for this calculation below the root position,
    // and for a field's formula its creation flags.
    void WriteDependencies(HBPosition& root) const;
    // Adds option bits to the field's definition unless all of them are set already.
    void SetFieldOption(unsigned long bits) const;

    // Same file, field and occurrence, and trees that are equal: spacing and comments of
    // the text do not count.
    bool operator==(const DBCalcTree& other) const;
    bool operator!=(const DBCalcTree& other) const { return !(*this == other); }

private:
    const DBField* mField;
    HBSerialKey<5> mContext{std::in_place, 0};
    DBCalc* mCalc = nullptr;
    int mSelector;
    mutable HBPosition* mRootPos = nullptr;
    mutable std::unique_ptr<HBPosition> mDependPos;
};

}  // namespace Quarn
