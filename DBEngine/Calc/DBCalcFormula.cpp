#include "DBEngine/Calc/DBCalcFormula.h"

#include <atomic>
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
std::atomic<DBCalcEngine*> sCalcEngine{nullptr};
}

DBCalcEngine* DBCalcEngine::Install(DBCalcEngine* engine) { return sCalcEngine.exchange(engine); }

DBCalcEngine* DBCalcEngine::Get() { return sCalcEngine.load(); }

void DBCalcFormula::UpdateCRC(CRCContext& context) const {
    context.Update(mContext.Bytes(), mContext.Length() + 1u);
    context.Update(mCompiled.data(), mCompiled.size());
}

DBError DBCalcFormula::Solve(DBData& result, const DBCursor& context, const DBField* field,
                             uint16_t repetition) const {
    DBCalcEngine* engine = DBCalcEngine::Get();
    if (!engine) return kNotImplemented;
    return engine->Solve(*this, result, context, field, repetition);
}

namespace {

// The value under the key below the node, read whole; false when it is absent or cannot be
// read whole.
bool ReadValue(HBPosition& node, const HBAbstractKey& key, std::basic_string<unsigned char>& bytes) {
    bytes.clear();
    StringProxy<unsigned char> into(bytes);
    if (node.Get(key, into) == HBPosition::kValue) return true;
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

RefCountedObjPtr<DBCalcFormula> DBCalcFormula::Get(const DBFileUser& fileUser, const HBPosition& pos,
                                                   const HBAbstractKey& key) {
    HBPosition node;
    if (key.IsEmpty() || !node.GetAnchor(pos, key)) {
        node.Disassociate();
        return nullptr;
    }
    std::basic_string<unsigned char> polish;
    if (!ReadValue(node, KPolish, polish)) polish.assign(1, 0);  // the empty value
    DBCalcFormula* formula = new DBCalcFormula(ReadTable(node), std::move(polish));
    node.Disassociate();
    formula->mFileUser = &fileUser;
    return formula;
}

RefCountedObjPtr<DBCalcFormula> DBCalcFormula::GetAlways(const DBFileUser& fileUser, const HBPosition& pos,
                                                         const HBAbstractKey& key) {
    RefCountedObjPtr<DBCalcFormula> formula = Get(fileUser, pos, key);
    if (formula) return formula;
    HBSerialKey<5> table;
    table = KUnknown;
    DBCalcFormula* empty = new DBCalcFormula(table, std::basic_string<unsigned char>(1, 0));
    empty->mFileUser = &fileUser;
    return empty;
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

    HBPosition node;
    if (!node.SetAnchor(pos, key)) {
        node.Disassociate();
        return 1;
    }
    const bool stored = node.Put(KAlias, table) &&
                        node.Put(KPolish, polishBytes.data(), uint32_t(polishBytes.size())) &&
                        node.Put(KFormula, tokenBytes.data(), uint32_t(tokenBytes.size()));
    node.Disassociate();
    return stored ? 0 : 1;
}

DBError DBCalcFormula::Evaluate(DBData& result, const DBCursor* cursor, const DBCursor* cursor2,
                                uint16_t access) const {
    // The file user's pooled solver when it is free; a private one when it is taken, as in
    // a calculation that reads another unstored calculation.
    struct Pooled {
        const DBFileUser* user;
        DBCalcSolver* solver;
        ~Pooled() {
            if (solver) user->ReleaseCalcSolver(solver);
        }
    };
    try {
        const char* begin = reinterpret_cast<const char*>(mCompiled.data());
        BufferSwapIStream in(begin, begin + mCompiled.size());
        DBDataArg value(result);
        DBBindingEnv bindings;
        Pooled pooled{mFileUser, mFileUser ? mFileUser->GetCalcSolver() : nullptr};
        std::unique_ptr<DBCalcSolver> own;
        DBCalcSolver* solver = pooled.solver;
        if (solver) {
            solver->Reset(mContext, &in);
        } else {
            own = std::make_unique<DBCalcSolver>(mFileUser, mContext, &in);
            solver = own.get();
        }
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
        solver->Clear();
        bindings.Clear(nullptr);
        return error;
    } catch (...) {
        result.SetAsText(unistring(1, u'?'), result.GetLocale(), kDBNone);
        return 2;
    }
}

DBCalcTree::DBCalcTree(const DBField& field, int selector) : mField(&field), mSelector(selector) {}

bool DBCalcTree::Load(const HBPosition& pos, const HBAbstractKey& key) {
    mLoaded = false;
    mAlias.clear();
    mText.clear();
    mPolish.clear();
    HBPosition node;
    if (key.IsEmpty() || !node.GetAnchor(pos, key)) {
        node.Disassociate();
        return false;
    }
    struct Part {
        const HBAbstractKey& key;
        std::basic_string<unsigned char>& bytes;
    };
    bool found = false;
    for (const Part& part : {Part{KAlias, mAlias}, Part{KFormula, mText}, Part{KPolish, mPolish}}) {
        StringProxy<unsigned char> into(part.bytes);
        if (node.Get(part.key, into) == HBPosition::kValue) {
            found = true;
        } else {
            part.bytes.clear();  // a part that cannot be read whole counts as absent
        }
    }
    node.Disassociate();
    mLoaded = found;
    return found;
}

bool DBCalcTree::operator==(const DBCalcTree& other) const {
    if (mLoaded != other.mLoaded) return false;
    return !mLoaded || (mAlias == other.mAlias && mText == other.mText && mPolish == other.mPolish);
}

}  // namespace Quarn
