// The functions whose result does not follow from their operands' values alone: other
// repetitions, other records of the found or a related set, summaries, field names, list
// values, lookups, layout-object attributes, the host's external functions and Evaluate.

#include <memory>
#include <new>
#include <string>

#include "DBEngine/Calc/DBBindingEnv.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBCalcParse.h"
#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Calc/DBScanError.h"
#include "DBEngine/Cursors/DBCursor.h"
#include "DBEngine/Cursors/DBFieldIterator.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Find/DBQuery.h"
#include "DBEngine/Schema/DBPlugIn.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sets/DBRelatedSet.h"
#include "DBEngine/Sets/DBSortSpec.h"
#include "DBEngine/Sets/DBSummary.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/TextIterator.h"

namespace Quarn {

namespace {

constexpr uint16_t kAllStyles = 65535;
constexpr uint16_t kFullAccess = 65535;
constexpr int kBadRepetition = 14;
constexpr int kNoWalkingCursor = 5;
constexpr int kNoHandler = 3;

long long WholeNumber(const DBDataArg& value) {
    const FixPt& number = value.Value().GetAsNumber();
    if (number.IsNaN() || number.IsEmpty()) return 0;
    return number.AsLongLong();
}

int32_t Low32(long long n) { return static_cast<int32_t>(static_cast<uint32_t>(n)); }

unistring PlainText(const DBData& value) {
    const Text& text = value.GetAsText();
    unistring units;
    text.GetTextBuffer().Get(units, 0, text.GetLength());
    return units;
}

const DBFileUser* CursorUser(const DBCursor& cursor, const DBExpressionEnv& env) {
    if (const DBFileUser* user = cursor.GetTableAliasFile()) return user;
    if (cursor.GetRowSet() && cursor.GetRowSet()->GetFileUser()) return cursor.GetRowSet()->GetFileUser();
    return env.mFileUser;
}

// What a successful read of a field operand leaves: the flag, the opcode of the type read and
// the field spec read, so that the result is still a field operand.
void EndFieldResult(DBDataArg& x, const DBFieldSpec& spec, bool& nonEmpty) {
    nonEmpty = !x.Value().IsEmpty();
    x.SetOpcode(DBDataArg::OpcodeForType(x.Value().GetDataType()));
    x.FieldSpec() = spec;
}

}  // namespace

DBError DBDataArg::GetRepetition(const DBExpressionEnv& env, const DBDataArg& repetition, bool& nonEmpty,
                                 uint16_t access) {
    DBFieldSpec spec = mFieldSpec;
    const DBCursor* cursor = env.GetCursor(spec.GetTableKey());
    if (!env.mFileUser || !cursor) {
        SetToQuestion();  // no record to read, as for GetNthRecord: not an end of the evaluation
        return kNoWalkingCursor;
    }
    const DBField field(*env.mFileUser, spec);
    const int32_t n = Low32(WholeNumber(repetition));
    if (n < 1 || n > int32_t(field.GetMaxRepetitions())) {
        SetToQuestion();
        return kBadRepetition;
    }
    spec.SetRepetition(static_cast<short>(n));
    if (const DBError error = cursor->GetData(*mData, spec, field, kAllStyles, access); error != 0) return error;
    EndFieldResult(*this, spec, nonEmpty);
    return 0;
}

DBError DBDataArg::GetNthRecord(const DBExpressionEnv& env, const DBDataArg& number, bool& nonEmpty) {
    const DBFieldSpec spec = mFieldSpec;
    const HBSerialKey<5> occurrence = spec.GetTableKey();
    const DBCursor* cursor = env.GetCursor(occurrence);
    std::unique_ptr<DBCursor> walking;
    DBRelatedSetPtr related;
    if (cursor && cursor->GetTableAliasKey() == occurrence) {
        walking = cursor->MakeCursor();
    } else if (const auto* records = dynamic_cast<const DBRecordCursor*>(cursor)) {
        if (related.Reset(*records, occurrence, nullptr, nullptr, 0) == 0 && related)
            walking = std::make_unique<DBRecordCursor>(related);
    }
    DBError error = 0;
    if (!walking || !env.mFileUser) {
        error = kNoWalkingCursor;
    } else if (!walking->Get(WholeNumber(number))) {
        error = kBadRepetition;
    } else {
        const DBField field(*env.mFileUser, spec);
        error = walking->GetData(*mData, spec, field, kAllStyles, kFullAccess);
        if (error == 0) EndFieldResult(*this, spec, nonEmpty);
    }
    if (error != 0) SetToQuestion();
    return error;
}

DBError DBDataArg::Extend(const DBExpressionEnv& env, bool& nonEmpty) {
    DBFieldSpec spec = mFieldSpec;
    spec.SetRepetition(1);
    const DBCursor* cursor = env.GetCursor(spec.GetTableKey());
    if (!env.mFileUser || !cursor) {
        SetToQuestion();  // no record to read, as for GetNthRecord: not an end of the evaluation
        return kNoWalkingCursor;
    }
    const DBField field(*env.mFileUser, spec);
    if (const DBError error = cursor->GetData(*mData, spec, field, kAllStyles, kFullAccess); error != 0) return error;
    EndFieldResult(*this, spec, nonEmpty);
    return 0;
}

DBError DBDataArg::Last(const DBExpressionEnv& env, bool& nonEmpty) {
    DBFieldSpec spec = mFieldSpec;
    const HBSerialKey<5> occurrence = spec.GetTableKey();
    const DBCursor* cursor = env.GetCursor(occurrence);
    if (!env.mFileUser || !cursor) {
        SetToQuestion();  // no record to read, as for GetNthRecord: not an end of the evaluation
        return kNoWalkingCursor;
    }
    const DBField field(*env.mFileUser, spec);
    // The highest repetition of the record that holds a value, read into the node; false
    // when none holds one.
    auto lastRepetition = [&](const DBCursor& record, DBError& error) {
        DBFieldIterator repetitions;
        repetitions.Reset(record, spec, field);
        spec.SetRepetition(static_cast<short>(field.GetMaxRepetitions()));
        error = 0;
        if (repetitions.GetRepetition(spec, error) || repetitions.GetPrevRepetition(spec, error)) {
            error = record.GetData(*mData, spec, field, kAllStyles, kFullAccess);
            return true;
        }
        return false;
    };
    DBError result = 0;
    if (cursor->IsSameTableAlias(spec, field) || field.IsGlobal()) {
        if (!lastRepetition(*cursor, result)) mData->Clear(kDBNone);
    } else if (const auto* records = dynamic_cast<const DBRecordCursor*>(cursor)) {
        DBRelatedSetPtr related;
        if (const DBError error = related.Reset(*records, occurrence, nullptr, nullptr, 0); error != 0) return error;
        const DBAbstractRidList* list = related ? related->GetRowIdList() : nullptr;
        if (list && !list->IsClear()) {
            mData->Clear(kDBNone);
            DBRecordCursor walk(related);
            walk.Set(DBRow::MakeKey(KEnd));
            while (mData->IsEmpty() && walk.GetPrev()) lastRepetition(walk, result);
        }
    }
    if (result == 0) EndFieldResult(*this, spec, nonEmpty);
    return result;
}

DBError DBDataArg::GetSummary(const DBExpressionEnv& env, const DBDataArg& breakField, bool& nonEmpty) {
    if (!env.mFileUser) return 0;
    const DBField field(*env.mFileUser, mFieldSpec);
    if (field.GetFieldType() != DBField::kSummary) return 0;
    const auto* records = dynamic_cast<const DBRecordCursor*>(env.GetCursor(mFieldSpec.GetTableKey()));
    if (!records) return 0;
    DBError error = 0;
    const DBFieldSpec& other = breakField.GetFieldSpec();
    if (mFieldSpec == other) {
        error = DBSummary::GetData(*mData, *records, mFieldSpec, field, 0, DBSummary::kSumOpDefault);
    } else if (mFieldSpec.GetTableKey() == other.GetTableKey()) {
        const DBRowSet* set = records->GetRowSet().Get();
        if (!set || !set->IsSorted()) {
            mData->Clear(kDBNone);
        } else {
            const DBSortSpec& sort = set->GetSortSpec();
            const DBFileUser* setUser = set->GetFileUser();
            const DBFileUser* breakUser = breakField.Value().GetFileUser();
            auto level = [&](const DBFieldSpec& spec) -> uint16_t {
                if (!breakUser || !setUser) return 0;
                if (breakUser == setUser) return sort.FindEntryLevel(spec);
                return sort.FindEntryLevelByBaseTable(*setUser, *breakUser, spec);
            };
            uint16_t found = level(other);
            if (found == 0) {
                DBFieldSpec first = other;
                first.SetRepetition(1);
                found = level(first);
            }
            if (found == 0)
                mData->Clear(kDBNone);
            else
                error = DBSummary::GetData(*mData, *records, mFieldSpec, field, found, DBSummary::kSumOpDefault);
        }
    }
    nonEmpty = !mData->IsEmpty();
    mFieldSpec.SetTableKey(KUnknown);
    return error;
}

DBError DBDataArg::GetFieldName(const DBExpressionEnv& env) {
    if (!HoldsFieldValue()) return DBError::kFieldMissing;
    DBFieldSpec spec = mFieldSpec;
    const DBFileUser* naming = env.mFileUser;
    const DBFileUser* owner = mData->GetFileUser();
    if (!DBTableAlias::IsTableAlias(spec.GetTableKey()) && owner) {
        // A base table's field is named through the occurrence its formula is written for,
        // else the table's first occurrence.
        const DBField field(*owner, spec);
        if (const RefCountedObjPtr<DBCalcFormula> formula = field.GetCalculationCode(DBField::kCalculation0)) {
            spec.SetTableKey(formula->GetContext());
        } else if (const DBTableAliasCatalog* occurrences = owner->GetTableAliasCatalog()) {
            spec.SetTableKey(occurrences->GetFirstTableAliasKey(*owner, spec.GetTableKey()));
        }
        naming = owner;
    } else if (!naming) {
        return DBError::kFieldMissing;
    }
    SetValue(spec.GetName(*naming, 0), naming);
    return 0;
}

DBError DBDataArg::GetValue(const DBDataArg& position) {
    const int32_t n = Low32(WholeNumber(position));
    if (n < 1) {
        mData->Clear(kDBText);
        return 0;
    }
    Text text(mData->GetAsText());
    DBError error = 0;
    {
        TextIterator values(text, mData->GetLocale());
        int32_t seen = 0;
        bool found = false;
        while (values.GetNextValue()) {
            if (++seen == n) {
                found = true;
                break;
            }
        }
        if (!found) {
            text.Delete(0, text.GetLength());
        } else {
            const unsigned long start = values.ValueStart(), end = values.ValueEnd();
            if (end < text.GetLength()) text.Delete(end, text.GetLength() - end);
            error = text.Delete(0, start);
        }
    }
    SetValue(text, mData->GetFileUser());
    return error;
}

DBError DBDataArg::External(const DBDataArg& parameter) {
    const Text name(mData->GetAsText());
    if (DBPlugIn::DoExternal(name, parameter.Value(), *mData) != 0) return 0;
    SetValue(unistring(), nullptr);
    return kNoHandler;
}

DBError DBDataArg::IndexItems(DBCalcSolver&, const std::vector<DBCalc*>&) { return DBError::kCalculationUndefined; }

DBError DBDataArg::GetLayoutObjectAttribute(DBCalcSolver& solver, const std::vector<DBCalc*>& args) {
    if (!solver.mFileUser) return DBError::kFileMissing;
    const DBDataArg* object = args.size() > 0 && args[0] ? args[0]->AsDataArg() : nullptr;
    const DBDataArg* name = args.size() > 1 && args[1] ? args[1]->AsDataArg() : nullptr;
    if (!object || !name) return -1;
    const unistring objectName = PlainText(object->Value());
    const int32_t attribute = DBFileUser::FindAttribute(PlainText(name->Value()));
    short repetition = 0;
    long long row = 0;
    if (args.size() >= 3)
        if (const DBDataArg* value = args[2] ? args[2]->AsDataArg() : nullptr)
            repetition = static_cast<short>(static_cast<uint16_t>(WholeNumber(*value)));
    if (args.size() >= 4)
        if (const DBDataArg* value = args[3] ? args[3]->AsDataArg() : nullptr) row = WholeNumber(*value);
    const DBCursor* cursor = solver.mHasContextTable ? solver.mCursor : nullptr;
    mData->Clear(kDBText);
    return solver.mFileUser->GetLayoutObjectAttribute(cursor, objectName, attribute, row, repetition, *mData);
}

DBError DBFieldRefArg::Lookup(const std::vector<DBCalc*>& args, const DBExpressionEnv& env, DBDataArg& result,
                              bool& nonEmpty, bool next) {
    const DBDataArg* source = !args.empty() && args[0] ? args[0]->AsDataArg() : nullptr;
    if (!source) return -1;
    const DBFieldSpec& spec = source->GetFieldSpec();
    if (!env.mCursor) return 0;
    const auto* records = dynamic_cast<const DBRecordCursor*>(env.GetCursor(spec.GetTableKey()));
    if (!records) return 0;
    uint8_t type = 0;  // an exact match
    if (next) {
        const DBDataArg* direction = args.size() > 1 && args[1] ? args[1]->AsDataArg() : nullptr;
        if (!direction) return -1;
        type = Low32(WholeNumber(*direction)) == 0 ? 1 : 2;  // the next lower, else the next higher
    }
    HBSerialKey<9> found;
    found = KUnknown;
    const DBError error = DBQuery::Get().PerformLookup(*records, spec.GetRepetition(), spec.GetTableKey(), type, found);
    if (error == 0) {
        const DBFileUser* user = CursorUser(*records, env);
        if (!user) return DBError::kFileMissing;
        const DBRecordCursor target(*user, spec.GetTableKey(), found);
        const DBField field(*user, spec);
        if (const DBError read = target.GetData(result.Value(), spec, field, kAllStyles, kFullAccess); read != 0)
            return read;
        if (!nonEmpty && !result.Value().IsEmpty()) nonEmpty = true;
        return 0;
    }
    const DBDataArg* fallback = !next && args.size() == 2 && args[1] ? args[1]->AsDataArg() : nullptr;
    if (!fallback) return error;
    result.SetValue(*fallback);
    if (nonEmpty) return 0;
    if (!fallback->Value().IsEmpty()) {
        nonEmpty = true;
        return 0;
    }
    return error;
}

DBError DBDataArg::Evaluate(const DBExpressionEnv& env, DBDataArg& result, bool aggregateContext,
                            bool cursorMode) const {
    try {
        const Text text(mData->GetAsText());
        DBBindingEnv bindings;
        DBCalcParse parser(mData->GetLocale(), env.mFileUser ? env.mFileUser->GetTableAliasCatalog() : nullptr);
        // Self may stand in the text; the nested evaluation has none, so it is empty there.
        parser.SetOptions(parser.GetOptions() | DBCalcParse::kAllowSelf);
        if (cursorMode && env.mCursor)
            parser.GetScanner().SetAccessibleNamesOnly((env.mCursor->GetAccessFlags() & 0x20) != 0);
        DBCalc* parsed = nullptr;
        const Error parseError = parser.DoParse(parsed, text, env.mTable, bindings);
        if (parseError != 0) {
            delete parsed;
            bindings.Clear(nullptr);
            DBError error = parseError;
            DBScanError scan;
            if (scan.Retrieve(parseError)) {
                // The range is of the evaluated text, not of the formula that holds it.
                scan.mStart = 0;
                scan.mEnd = 0;
                error.Set(scan);
            }
            result.SetToQuestion();
            return error;
        }
        if (!parsed) {
            bindings.Clear(nullptr);
            result.Value().Clear(kDBText);
            return 0;
        }
        // Compiled into memory, as a stored formula would be.
        DBCalc* tree = parsed->Optimize(aggregateContext ? DBCalc::kResultPosition | DBCalc::kReferencePosition
                                                         : DBCalc::kResultPosition);
        StringSwapStream compiled;
        const DBError written = tree->WriteAsPolish(compiled);
        delete tree;
        if (written != 0) {
            // A partial stream would solve to a wrong value reported as a right one.
            bindings.Clear(nullptr);
            result.SetToQuestion();
            return written;
        }
        const std::string bytes = compiled.str();
        BufferSwapIStream in(bytes.data(), bytes.data() + bytes.size());
        DBCalcSolver solver(env, &in);
        solver.SetBindings(&bindings);
        const DBError error = solver.SolvePolish(result, kFullAccess);
        bindings.Clear(&solver);
        return error;
    } catch (const std::bad_alloc&) {
        result.SetToQuestion();
        return 2;
    }
}

}  // namespace Quarn
