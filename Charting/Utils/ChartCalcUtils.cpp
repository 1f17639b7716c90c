#include "Charting/Utils/ChartCalcUtils.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <vector>

#include "Charting/Data/ChartRecordCursor.h"
#include "DBEngine/Calc/CalcLocale.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Schema/DBRelationCatalog.h"
#include "DBEngine/Schema/DBTableAliasCatalog.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Tables/DBTableProxy.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "QXUserModel/Windows/QXFileUser.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/SwapStreams.h"
#include "Support/Text/Text.h"
#include "Support/Text/unistring.h"

namespace QXChart {

using namespace Quarn;

namespace {

std::atomic<bool> sViewStoredValues{true};

// Whether two locales are one and the same set locale: assigning one to the other changes
// nothing, and each is equivalent to the other.
bool SameLocale(const Locale& a, const Locale& b) {
    return a.IsSet() && a.GetVariation() == b.GetVariation() && a.operator->() == b.operator->();
}

}  // namespace

ChartCalculation::ChartCalculation(const HBSerialKey<5>& context, const DBCalcFormula* formula, short repetition) {
    if (!formula) return;
    // Solved as the window solves a layout calculation: in the context occurrence for the
    // repetition.
    mSolving = std::make_unique<DBCalcFormula>(formula->GetFileUser(), context, formula->GetCompiled());
    mSolving->mRepetition = repetition;
    mSolving->mKeepRepetition = true;
    mSolving->mEvaluateWhenEmpty = formula->mEvaluateWhenEmpty;
    // One field read of the context occurrence in the first repetition, and nothing after
    // it: the field opcode, its flags and the field.
    const auto& compiled = mSolving->GetCompiled();
    if (repetition > 1 || compiled.size() < 2 || compiled[0] != DBFieldRefArg::kDBFieldOp) return;
    const char* begin = reinterpret_cast<const char*>(compiled.data());
    BufferSwapIStream in(begin + 2, begin + compiled.size());
    DBFieldSpec spec;
    if (!spec.Read(in) || !in.good() || in.Offset() + 2 != compiled.size()) return;
    if (spec.GetTableKey() != context || DBTableAlias::IsTemporaryTable(context)) return;
    mSpec = spec;
    mOneField = true;
}

ChartCalculation::~ChartCalculation() = default;

DBError SolveCalculation(DBData& value, const HBSerialKey<5>& context, DBCalcFormula* formula, const DBCursor* cursor,
                         const DBCursor* cursor2, short repetition, const Locale& locale, unsigned short summaryLevel,
                         bool keepLineBreaks) {
    return ChartCalculation(context, formula, repetition).Solve(value, cursor, cursor2, locale, summaryLevel,
                                                               keepLineBreaks);
}

const DBField* ChartCalculation::OneField() {
    // As the solver finds its field objects: any change of the file user's catalogs may
    // lead the occurrence to another table; a change of the field's catalog, to another
    // definition.
    const DBFileUser& fileUser = mSolving->GetFileUser();
    const uint32_t generation = fileUser.GetCatalogGeneration();
    const uint32_t changes = fileUser.GetCatalogChangeCount();
    if (!mCatalog || mGeneration != generation || mCatalogChanges != changes) {
        mField.reset();
        mCatalog = RefCountedObjPtr<DBFieldCatalog>();
        DBTableAliasCatalog* occurrences = fileUser.GetTableAliasCatalog();
        if (occurrences) mCatalog = occurrences->GetFieldCatalog(mSpec.GetTableKey());
        if (!mCatalog) return nullptr;
        mGeneration = generation;
        mCatalogChanges = changes;
        mFieldChanges = mCatalog->GetChangeCount();
        mField = std::make_unique<DBField>(*mCatalog, mSpec.GetFieldKey());
    } else if (const uint32_t count = mCatalog->GetChangeCount(); count != mFieldChanges) {
        mFieldChanges = count;
        mField = std::make_unique<DBField>(*mCatalog, mSpec.GetFieldKey());
    }
    return mField.get();
}

bool ChartCalculation::ReadOneField(DBData& value, const DBCursor* cursor, const DBCursor* cursor2,
                                    unsigned short summaryLevel, DBError& error) {
    const DBFileUser& fileUser = mSolving->GetFileUser();
    // The cursor must already stand in the context occurrence, alone: the solver would
    // otherwise move it there, or choose between two cursors.
    if (!mOneField || !cursor || cursor2 || cursor->GetTableAliasKey() != mSpec.GetTableKey() ||
        cursor->GetTableAliasFile() != &fileUser)
        return false;
    // An error, an empty result or a failure leaves the value as it was but for its
    // contents, as the solver's own result would be: what the read changes of it is kept
    // aside.
    const DBDataType priorType = value.mDataType;
    const DBFileUser* const priorUser = value.mFileUser;
    const DBFileUser* const priorFontUser = value.mFontFileUser;
    const bool priorFind = value.mIsFindRequest;
    const int priorExtra = value.mNumber.GetExtraPrecision();
    // Most values are already in the file's locale, from the record before: that locale
    // is not copied to be put back.
    const Locale& fileLocale = fileUser.GetLocale();
    const bool inFileLocale = SameLocale(value.mLocale, fileLocale);
    std::optional<Locale> priorLocale;
    if (!inFileLocale) priorLocale.emplace(value.mLocale);
    const auto restore = [&] {
        value.Clear(kDBNone);
        value.mDataType = priorType;
        value.mFileUser = priorUser;
        value.mFontFileUser = priorFontUser;
        value.mIsFindRequest = priorFind;
        value.mNumber.SetExtraPrecision(priorExtra);
        value.mLocale = priorLocale ? *priorLocale : fileLocale;
    };
    try {
        const DBField* field = OneField();
        // A missing field, and one of many repetitions (read once for each), are left to
        // the solver.
        if (!field) return false;
        const DBField::FieldDefinition& definition = field->GetFieldDefinition();
        if (definition.mFieldType == DBField::kSummary ? field->GetMaxRepetitions() > 1 : definition.mMaxRepetitions > 1)
            return false;
        // The field is read into the value set up as the solver's fresh operand: an empty
        // text of its own in the file's locale and fonts, made current when the file's
        // locale is not the system's. The solver copies its operand into the value at the
        // end; reading in place leaves the value as that copy does.
        DBData& read = value;
        read.Clear(kDBText);
        if (!read.IsTextValid()) {
            (void)read.SetAsText(unistring(), fileUser.GetLocale(), kDBText);
            read.Clear(kDBText);
        }
        read.mNumber.SetExtraPrecision(FixPt::kDefaultExtraPrecision);
        read.mIsFindRequest = false;
        if (!inFileLocale) read.SetLocale(fileLocale);
        read.mFileUser = &fileUser;
        read.mFontFileUser = &fileUser;
        const International* international = fileLocale.operator->();
        if (!mLocaleChecked || international != mCheckedInternational ||
            fileLocale.GetVariation() != mCheckedVariation) {
            mSystemEquivalent = SystemLocaleValue().Equivalent(fileLocale);
            mCheckedInternational = international;
            mCheckedVariation = fileLocale.GetVariation();
            mLocaleChecked = true;
        }
        if (read.mTextValid && !mSystemEquivalent) read.mCurrentType = kDBText;

        // A read through the chart's cursor that offers decodes the entry it views itself, as
        // the engine's read would, so that the entry's bytes are what it offers.
        const unsigned char* bytes = nullptr;
        uint32_t size = 0;
        const DBFileUser* reader = nullptr;
        DBError result = 0;
        if (cursor != mOfferTo) {
            result = cursor->GetData(read, mSpec, *field, 65535, summaryLevel);
        } else if (mOffering && sViewStoredValues.load(std::memory_order_relaxed) &&
                   mOfferTo->ViewStoredValue(mSpec, *field, 65535, mTypedRoom, bytes, size, reader) &&
                   LoadStoredBytes(read, *reader, bytes, size, DBDataType(definition.mDataType)) == 0) {
            result = 0;
        } else {
            bytes = nullptr;
            result = mOfferTo->ReadField(read, mSpec, *field, 65535, summaryLevel);
        }
        const bool nonEmpty = result == 0 && !IsEmptyValue(read);
        // The end of the solver's evaluation: an error that ends it gives a question mark;
        // an empty field, when empty fields give an empty result, an empty text; else the
        // value read. The solver clears the value and asks it for its number's precision
        // before it starts; a copy clears it anyway.
        if (result == 7 || result == DBError::kCalculationUndefined) {
            restore();
            (void)value.GetAsNumber();
            DBDataArg(value).SetToQuestion();
        } else if (!mSolving->mEvaluateWhenEmpty && !nonEmpty) {
            restore();
            (void)value.GetAsNumber();
            value.Clear(kDBText);
        } else if (result == 0 && bytes) {
            // The entry as loaded, for the other series' reads of the field; the number is
            // read from it afterwards, if at all.
            mOffered = mOffering =
                mOfferTo->Offer(mSpec, *field, 65535, summaryLevel, value, *reader, bytes, size, nullptr);
        }
        error = result == 101 ? DBError(0) : result;
    } catch (...) {
        Withdraw();
        restore();
        value.SetAsText(unistring(1, u'?'), value.GetLocale(), kDBNone);
        error = 2;
    }
    return true;
}

void ChartCalculation::ViewStoredValues(bool view) { sViewStoredValues.store(view, std::memory_order_relaxed); }

bool ChartCalculation::ViewOneField(const DBCursor* cursor, const DBCursor* cursor2, const Locale& locale,
                                    const unsigned char*& bytes, uint32_t& size, DBDataType& type,
                                    const DBFileUser*& fileUser) {
    // ReadOneField's read, for a stored field of the cursor's own occurrence through the
    // chart's cursor, whose reads are the record cursor's.
    if (!mOneField || !mOfferTo || cursor != mOfferTo || cursor2 || !sViewStoredValues.load(std::memory_order_relaxed))
        return false;
    const DBFileUser& user = mSolving->GetFileUser();
    if (cursor->GetTableAliasFile() != &user ||
        !HBAbstractKey::SameKey(cursor->GetTableAliasKey(), mSpec.GetTableKey()))
        return false;
    const DBField* field = OneField();
    if (!field) return false;
    const DBField::FieldDefinition& definition = field->GetFieldDefinition();
    if (definition.mFieldType != DBField::kNormal || definition.mMaxRepetitions > 1) return false;
    if (!mOfferTo->ViewStoredValue(mSpec, *field, 65535, mTypedRoom, bytes, size, fileUser) || size == 0)
        return false;
    // The value is made in the locale of the file it is read for: one already in the
    // chart's is not translated.
    if (!SameLocale(fileUser->GetLocale(), locale)) return false;
    // As a solve leaves the calculation: nothing offered, the repetitions flag clear.
    mSolving->mMoreRepetitions = false;
    mOffered = false;
    type = DBDataType(definition.mDataType);
    return true;
}

void ChartCalculation::OfferViewed(const DBData& value, const DBFileUser& fileUser, const unsigned char* bytes,
                                   uint32_t size, const FixPt* number, unsigned short summaryLevel) {
    if (!mOffering || !mOfferTo || !mField) return;
    mOffered = mOffering =
        mOfferTo->Offer(mSpec, *mField, 65535, summaryLevel, value, fileUser, bytes, size, number);
}

DBError ChartCalculation::SolveLeavingLineBreaks(DBData& value, const DBCursor* cursor, const DBCursor* cursor2,
                                                 const Locale& locale, unsigned short summaryLevel) {
    if (!mSolving) {
        value.Clear(kDBNone);
        return 0;
    }
    // Each value is solved as by a fresh copy of the formula, whose more-repetitions flag
    // is clear. A field read straight clears the value itself.
    mSolving->mMoreRepetitions = false;
    DBError error = 0;
    mOffered = false;
    if (!mOneField || !ReadOneField(value, cursor, cursor2, summaryLevel, error)) {
        value.Clear(kDBNone);
        error = mSolving->Solve(value, cursor, cursor2, nullptr, nullptr, nullptr, summaryLevel);
    }
    if (TranslateTo(value, locale)) Withdraw();
    return error;
}

void ChartCalculation::Withdraw() {
    if (!mOffered) return;
    mOfferTo->Withdraw(mSpec);
    mOffered = false;
}

bool ChartCalculation::TranslateTo(DBData& value, const Locale& locale) {
    // A value already in the locale only loses its file user to the translation, which
    // leaves a container as it is.
    const DBDataType type = value.GetDataType();
    if (SameLocale(value.mLocale, locale) && type != kDBContainer && value.mCurrentType != kDBContainer) {
        value.mFileUser = nullptr;
        return false;
    }
    value.Translate(nullptr, type, locale);
    return true;
}

DBError ChartCalculation::Solve(DBData& value, const DBCursor* cursor, const DBCursor* cursor2, const Locale& locale,
                                unsigned short summaryLevel, bool keepLineBreaks) {
    if (!mSolving) {
        value.Clear(kDBNone);
        return 0;
    }
    const DBError error = SolveLeavingLineBreaks(value, cursor, cursor2, locale, summaryLevel);
    // A number held only natively has no text yet, and its formatted text has no line
    // breaks: it is left unformatted, as a chart's Y values are read as numbers.
    const DBDataType type = value.GetDataType();
    if (!value.IsTextValid() && (type == kDBNumber || type == kDBNumber7)) return error;
    const TextBuffer& buffer = value.GetAsText().GetTextBuffer();
    const unsigned long length = buffer.GetLength();
    if (length == 0) return error;
    // Most values have no carriage return: they are looked over where they lie, and only
    // copied to be changed.
    static const unsigned short kReturn = 0x000D;
    // Units that lie whole in place are taken there without the call that would bring them
    // together.
    const unsigned short* units = buffer.UnitsInPlace();
    if (!units) units = buffer.GetPointer(0, length);
    if (units) {
        if (std::find(units, units + length, kReturn) == units + length) return error;
    } else if (buffer.FindLiteral(&kReturn, 0, 1) == TextBuffer::kNoPosition) {
        return error;
    }
    unistring text;
    if (buffer.Get(text, 0, length) != 0) return error;
    bool changed = false;
    for (unsigned short& unit : text)
        if (unit == 0x000D) {
            unit = keepLineBreaks ? 0x000A : 0x0020;
            changed = true;
        }
    if (changed) {
        value->GetTextBuffer().Set(text);
        Withdraw();
    }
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
