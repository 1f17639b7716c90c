#include "Charting/Utils/ChartCalcUtils.h"

#include <set>
#include <vector>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace QXChart {

using namespace Quarn;

ChartCalculation::ChartCalculation(const HBSerialKey<5>& context, const DBCalcFormula* formula, short repetition) {
    if (!formula) return;
    // Solved as the window solves a layout calculation: in the context occurrence for the
    // repetition.
    mSolving = std::make_unique<DBCalcFormula>(formula->GetFileUser(), context, formula->GetCompiled());
    mSolving->mRepetition = repetition;
    mSolving->mKeepRepetition = true;
    mSolving->mEvaluateWhenEmpty = formula->mEvaluateWhenEmpty;
}

ChartCalculation::~ChartCalculation() = default;

DBError SolveCalculation(DBData& value, const HBSerialKey<5>& context, DBCalcFormula* formula, const DBCursor* cursor,
                         const DBCursor* cursor2, short repetition, const Locale& locale, unsigned short summaryLevel,
                         bool keepLineBreaks) {
    return ChartCalculation(context, formula, repetition).Solve(value, cursor, cursor2, locale, summaryLevel,
                                                               keepLineBreaks);
}

DBError ChartCalculation::Solve(DBData& value, const DBCursor* cursor, const DBCursor* cursor2, const Locale& locale,
                                unsigned short summaryLevel, bool keepLineBreaks) {
    value.Clear(kDBNone);
    if (!mSolving) return 0;
    // Each value is solved as by a fresh copy of the formula, whose more-repetitions flag
    // is clear.
    mSolving->mMoreRepetitions = false;
    const DBError error = mSolving->Solve(value, cursor, cursor2, nullptr, nullptr, nullptr, summaryLevel);
    value.Translate(nullptr, value.GetDataType(), locale);
    // A number held only natively has no text yet, and its formatted text has no line
    // breaks: it is left unformatted, as a chart's Y values are read as numbers.
    const DBDataType type = value.GetDataType();
    if (!value.IsTextValid() && (type == kDBNumber || type == kDBNumber7)) return error;
    if (value.GetAsText().GetLength() == 0) return error;
    const TextBuffer& buffer = value.GetAsText().GetTextBuffer();
    // Most values have no carriage return: they are not copied to be looked over.
    static const unsigned short kReturn = 0x000D;
    if (buffer.FindLiteral(&kReturn, 0, 1) == TextBuffer::kNoPosition) return error;
    unistring text;
    if (buffer.Get(text, 0, buffer.GetLength()) != 0) return error;
    bool changed = false;
    for (unsigned short& unit : text)
        if (unit == 0x000D) {
            unit = keepLineBreaks ? 0x000A : 0x0020;
            changed = true;
        }
    if (changed) value->GetTextBuffer().Set(text);
    return error;
}

void SetRowLevels(DBCursor& cursor, uint16_t minLevel, uint16_t maxLevel) {
    DBRow row = cursor.GetRow();
    row.mMinLevel = minLevel;
    row.mMaxLevel = maxLevel;
    cursor.Set(row);
}

unsigned short GetCalcSummaryLevel(const DBRecordCursor& cursor) {
    const DBRow& row = cursor.GetRow();
    if (row.mMinLevel != 0) return row.mMinLevel;
    if (row.mMaxLevel == 0xFFFF) return 0xFFFF;
    return static_cast<unsigned short>(row.mMaxLevel + 1);
}

bool CalcDependsOn(const unistring& text, unsigned long options, const HBSerialKey<5>& context,
                   const QXFileUser& fileUser, Locale locale, const DBFieldSpec& field) {
    unistring source = text;
    if (source.empty()) source = unistring(L"\"\"");
    HBTempPosition position;
    if (DBCalcFormula::Set(position, KFormula, Text(source), context, fileUser.GetTableAliasCatalog(), locale,
                           options) != 0)
        return false;
    const std::vector<HBSerialKey<5>> tables{field.GetTableKey()};
    return DBCalcFormula::UsesField(position, KFormula, tables, field.GetFieldKey());
}

HBSerialKey<9> GetTableModCount(const DBFileUser& fileUser, const HBSerialKey<5>& occurrence) {
    HBSerialKey<9> count(0);
    DBTableAliasCatalog* catalog = fileUser.GetTableAliasCatalog();
    if (!catalog || !catalog->MemberExists(occurrence)) return count;
    DBTableAlias alias(*catalog, occurrence);
    if (const DBTableProxy* proxy = alias.GetTableProxy()) count.SetSerialKeyValue(proxy->GetDataModCount());
    return count;
}

namespace {

uint32_t OccurrenceCount(DBTableAliasCatalog& catalog, const HBSerialKey<5>& occurrence) {
    DBTableAlias alias(catalog, occurrence);
    const DBTableProxy* proxy = alias.GetTableProxy();
    if (!proxy) return 0;
    uint32_t count = proxy->GetDataModCount();
    // A table of another file changes with that file's schema too.
    if (&proxy->GetFileUser() != &catalog.GetFileUser()) count += proxy->GetFileUser().GetCatalogChangeCount();
    return count;
}

}  // namespace

HBSerialKey<9> GetRelatedSumModCount(DBTableAliasCatalog& catalog, const HBSerialKey<5>& from,
                                     const HBSerialKey<5>& to) {
    // Walked as a loop: a path never takes more steps than there are occurrences, and one
    // that comes back to an occurrence it has passed ends there instead of going round.
    uint64_t sum = 0;
    std::set<uint64_t> passed;
    HBSerialKey<5> at = from;
    const DBRelationCatalog* relations = catalog.GetFileUser().GetRelationCatalog();
    for (;;) {
        if (at == to || !catalog.MemberExists(at) || !catalog.MemberExists(to) || !relations) break;
        if (!passed.insert(at.GetSerialKeyValue()).second) break;
        HBKey<9> relationKey;
        if (!catalog.GetNextRelation(at, to, relationKey)) break;
        if (!relations->MemberExists(relationKey)) break;
        DBRelation relation(*const_cast<DBRelationCatalog*>(relations), relationKey);
        const HBSerialKey<5> next = relation.GetLeftTable() == at ? relation.GetRightTable() : relation.GetLeftTable();
        sum += OccurrenceCount(catalog, at);
        at = next;
    }
    // Where the path ends (at its goal, or where it breaks off) the goal's count is added.
    if (catalog.MemberExists(to)) sum += OccurrenceCount(catalog, to);
    HBSerialKey<9> result(0);
    result.SetSerialKeyValue(sum);
    return result;
}

}  // namespace QXChart
