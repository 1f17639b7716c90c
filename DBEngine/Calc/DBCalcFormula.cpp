#include "DBEngine/Calc/DBCalcFormula.h"

#include <memory>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalc.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBScanError.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/SwapStreams.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/CRC.h"
#include "Support/Text/Text.h"

namespace Quarn {

namespace {

// The value under the key below the node, read whole; false when it is absent or cannot be
// read whole.
bool ReadValue(HBPosition& node, const HBAbstractKey& key, std::basic_string<unsigned char>& bytes) {
    bytes.clear();
    StringProxy<unsigned char> into(bytes);
    if (node.IsWholeValue(node.Get(key, into))) return true;
    bytes.clear();
    return false;
}

// The stored context occurrence; KUnknown when none (or no valid key) is stored.
HBSerialKey<5> ReadTable(HBPosition& node) {
    HBSerialKey<5> stored;
    HBSerialKey<5> table;
    table = KUnknown;
    if (node.Get(KAlias, stored, 6) == HBPosition::kValue && !stored.IsEmpty() && stored.IsValid()) table = stored;
    return table;
}

}  // namespace

DBCalcFormula::DBCalcFormula(const DBFileUser& fileUser) : mFileUser(&fileUser), mCompiled(1, 0) {
    mContext = KUnknown;
}

DBCalcFormula::DBCalcFormula(const DBFileUser& fileUser, HBPosition& pos) : mFileUser(&fileUser) {
    mContext = ReadTable(pos);
    if (!ReadValue(pos, KPolish, mCompiled)) mCompiled.assign(1, 0);  // the empty value
}

DBCalcFormula::DBCalcFormula(const DBFileUser& fileUser, const HBSerialKey<5>& context,
                             std::basic_string<unsigned char> compiled)
    : mFileUser(&fileUser), mCompiled(std::move(compiled)), mContext(context) {
    if (mCompiled.empty()) mCompiled.assign(1, 0);
}

DBCalcFormula::DBCalcFormula(const DBCalcFormula& other)
    : RefCountedObj(),
      mKeepRepetition(other.mKeepRepetition),
      mEvaluateWhenEmpty(other.mEvaluateWhenEmpty),
      mRepetition(other.mRepetition),
      mMoreRepetitions(other.mMoreRepetitions),
      mFileUser(other.mFileUser),
      mCompiled(other.mCompiled),
      mContext(other.mContext) {}

DBCalcFormula& DBCalcFormula::operator=(const DBCalcFormula& other) {
    mFileUser = other.mFileUser;
    mCompiled = other.mCompiled;
    mContext = other.mContext;
    mKeepRepetition = other.mKeepRepetition;
    mEvaluateWhenEmpty = other.mEvaluateWhenEmpty;
    mRepetition = other.mRepetition;
    mMoreRepetitions = other.mMoreRepetitions;
    return *this;
}

void DBCalcFormula::UpdateCRC(CRCContext& context) const {
    context.Update(mCompiled.data(), mCompiled.size());
    mContext.UpdateCRC(context);
}

RefCountedObjPtr<DBCalcFormula> DBCalcFormula::Get(const DBFileUser& fileUser, const HBPosition& pos,
                                                   const HBAbstractKey& key) {
    HBPosition node;
    RefCountedObjPtr<DBCalcFormula> formula;
    if (!key.IsEmpty() && node.GetAnchor(pos, key)) formula = new DBCalcFormula(fileUser, node);
    node.Disassociate();
    return formula;
}

RefCountedObjPtr<DBCalcFormula> DBCalcFormula::GetAlways(const DBFileUser& fileUser, const HBPosition& pos,
                                                         const HBAbstractKey& key) {
    RefCountedObjPtr<DBCalcFormula> formula = Get(fileUser, pos, key);
    if (!formula) formula = new DBCalcFormula(fileUser);
    return formula;
}

DBError DBCalcFormula::Get(const HBPosition& pos, const HBAbstractKey& key, Text& text, HBSerialKey<5>& table,
                           DBTableAliasCatalog* occurrences, const Locale& locale) {
    table = KUnknown;
    HBPosition node;
    if (key.IsEmpty() || !node.GetAnchor(pos, key)) {
        node.Disassociate();
        return 0;
    }
    std::basic_string<unsigned char> tokens;
    if (!ReadValue(node, KFormula, tokens)) {
        node.Disassociate();
        return 0;
    }
    table = ReadTable(node);
    node.Disassociate();
    DBCalcScan scanner(locale, occurrences, nullptr);
    const char* begin = reinterpret_cast<const char*>(tokens.data());
    BufferSwapIStream in(begin, begin + tokens.size());
    Text rebuilt;
    const DBError error = scanner.UnTokenize(rebuilt, in);
    text.Delete(0, text.GetLength());
    text.Append(rebuilt);
    return error;
}

bool DBCalcFormula::ShouldAutoQuote(const DBError& error, unsigned long options) {
    const int code = int(error);
    DBScanError scan;
    const bool atStart = scan.Retrieve(error) && scan.mStart == 0;
    switch (options & 7) {
        case 1:
            return code == 1218 || ((code == 102 || code == 106) && atStart);
        case 2:
            return (code == 102 || code == 106 || code == 1204) && atStart;
        case 4:
            return code != 0;
        default:
            return false;
    }
}

DBError DBCalcFormula::Set(HBPosition& pos, const HBAbstractKey& key, const Text& text, const HBSerialKey<5>& table,
                           DBTableAliasCatalog* occurrences, const Locale& locale, unsigned long flags) {
    if (key.IsEmpty()) return 1;
    if (text.GetLength() == 0) {
        HBPosition node;
        if (node.GetAnchor(pos, key)) {
            node.Disassociate();
            if (!pos.Delete(key)) return 1;
        }
        node.Disassociate();
        return 0;
    }

    // Everything is built in memory first, so that a failure stores nothing.
    StringSwapStream polish;
    StringSwapStream tokens;
    {
        DBCalcParse parser(locale, occurrences);
        parser.SetOptions(flags);
        DBBindingEnv env;
        DBCalc* tree = nullptr;
        const DBError parsed = parser.DoParse(tree, text, table, env);
        env.Clear(nullptr);
        if (parsed != 0 || !tree) {
            delete tree;
            if (parsed != 0 && ShouldAutoQuote(parsed, flags)) {
                Text quoted(text);
                quoted.MakeLiteral(false);
                const unsigned short quote = u'"';
                quoted.Insert(&quote, 0, 1);
                quoted.Append(&quote, 1);
                return Set(pos, key, quoted, table, occurrences, locale, 0);
            }
            return parsed != 0 ? parsed : DBError(DBError::kCalculationUndefined);
        }
        tree = tree->Optimize(DBCalc::kResultPosition);
        const DBError written = tree ? tree->WriteAsPolish(polish) : DBError(DBError::kCalculationUndefined);
        delete tree;
        if (written != 0) return written;
        if (!polish.good()) return 2;
        const DBError tokenized = parser.GetScanner().Tokenize(tokens, &text, table);
        if (tokenized != 0) return tokenized;
        if (!tokens.good()) return 2;
    }
    const std::string polishBytes = polish.str();
    const std::string tokenBytes = tokens.str();

    // SetAnchor answers false for a node that is already there: a stored calculation is
    // then replaced in place.
    HBPosition node;
    if (!node.SetAnchor(pos, key) && !node.GetAnchor(pos, key)) {
        node.Disassociate();
        return 1;
    }
    const bool stored = node.Put(KAlias, table) &&
                        node.Put(KPolish, polishBytes.data(), uint32_t(polishBytes.size())) &&
                        node.Put(KFormula, tokenBytes.data(), uint32_t(tokenBytes.size()));
    node.Disassociate();
    return stored ? 0 : 1;
}

DBError DBCalcFormula::Solve(DBData& result, const DBCursor* cursor, const DBCursor* cursor2,
                             const DBData* selfValue, const DBFieldSpec* selfSpec, const DBField* selfField,
                             uint16_t access) const {
    // The solver goes back to the file user however the evaluation ends: the pooled one,
    // or a spare one.
    struct Pooled {
        const DBFileUser* user;
        DBCalcSolver* solver;
        std::unique_ptr<DBCalcSolver> spare;
        ~Pooled() {
            if (solver) user->ReleaseCalcSolver(solver);
            if (spare) user->ReturnSpareCalcSolver(std::move(spare));
        }
    };
    try {
        // The bindings outlive the solver's give-back: an evaluation that throws leaves the
        // solver pointing at them, and the give-back clears them through it.
        DBBindingEnv bindings;
        // The pooled solver when no other evaluation has it, else a spare one: in the storage
        // engine's per-file locking mode evaluations run beside each other on any thread, and
        // an evaluation may start another inside itself (an unstored calculation reached
        // through others). The pool's flag hands the pooled solver to one of them at a time,
        // so a solver's stream is always its evaluation's own.
        Pooled pooled{mFileUser, mFileUser->GetCalcSolver(), nullptr};
        if (!pooled.solver) pooled.spare = mFileUser->TakeSpareCalcSolver();
        DBCalcSolver* solver = pooled.solver ? pooled.solver : pooled.spare.get();
        const char* begin = reinterpret_cast<const char*>(mCompiled.data());
        solver->Reset(mContext, &solver->OwnStream(begin, begin + mCompiled.size()));
        DBDataArg value(result);
        solver->mSelf.Set(selfValue, selfSpec, selfField);
        solver->mCursor = cursor;
        solver->mCursor2 = cursor2;
        solver->mMoreRepetitions = mMoreRepetitions;
        solver->mEvaluateWhenEmpty = mEvaluateWhenEmpty;
        solver->mKeepRepetition = mKeepRepetition;
        solver->mRepetition = mRepetition;
        solver->SetBindings(&bindings);
        const DBError error = solver->SolvePolish(value, access);
        mMoreRepetitions = solver->mMoreRepetitions;
        solver->SetBindings(nullptr);
        solver->mSelf.Set(nullptr, nullptr, nullptr);
        // The solver is cleared as it goes back, to the pool or to the spares.
        bindings.Clear(nullptr);
        return error;
    } catch (...) {
        result.SetAsText(unistring(1, u'?'), result.GetLocale(), kDBNone);
        return 2;
    }
}

DBError DBCalcFormula::Solve(DBData& result, const DBCursor& cursor, const DBFieldSpec& spec, const DBField& field,
                             const DBCursor* cursor2) const {
    return Solve(result, &cursor, cursor2, nullptr, &spec, &field, 65535);
}

}  // namespace Quarn
