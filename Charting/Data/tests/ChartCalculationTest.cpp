// A chart calculation that is one field of the context occurrence is read straight from
// the record: for every kind of field it gives what the calculation engine gives.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Charting/Data/ChartDataGenerator.h"
#include "Charting/Data/ChartDataGeneratorImpl.h"
#include "Charting/Data/tests/ChartDataFixture.h"
#include "Charting/Utils/ChartCalcUtils.h"
#include "DBEngine/Calc/CalcLocale.h"
#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/DBFieldCatalog.h"
#include "DBEngine/Locks/DBTransaction.h"
#include "DBEngine/Schema/DBPrivileges.h"
#include "DBEngine/Schema/DBSchema.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "DBEngine/Values/DBData.h"
#include "DBEngine/Values/DBDataBytes.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/Text.h"

namespace QXChart {

class ChartCalculationTestAccess {
public:
    static bool ReadsStraight(const ChartCalculation& calculation) { return calculation.mOneField; }
    static bool Offering(const ChartCalculation& calculation) { return calculation.mOffering; }
    // The value as the calculation engine solves it.
    static Quarn::DBError Solver(ChartCalculation& calculation, Quarn::DBData& value, const Quarn::DBCursor* cursor,
                                 const Quarn::DBCursor* cursor2, unsigned short level) {
        value.Clear(Quarn::kDBNone);
        calculation.mSolving->mMoreRepetitions = false;
        return calculation.mSolving->Solve(value, cursor, cursor2, nullptr, nullptr, nullptr, level);
    }
    static void TranslateTo(Quarn::DBData& value, const Quarn::Locale& locale) {
        ChartCalculation::TranslateTo(value, locale);
    }
    // The straight read; false when it leaves the value to the engine.
    static bool Straight(ChartCalculation& calculation, Quarn::DBData& value, const Quarn::DBCursor* cursor,
                         const Quarn::DBCursor* cursor2, unsigned short level, Quarn::DBError& error) {
        value.Clear(Quarn::kDBNone);
        return calculation.ReadOneField(value, cursor, cursor2, level, error);
    }
};

}  // namespace QXChart

namespace Quarn::ChartDataTest {
namespace {

using QXChart::ChartCalculation;
using QXChart::ChartCalculationTestAccess;
using Rows = std::map<unsigned long, std::map<int, Cell>>;

const HBSerialKey<5> kGlobalField(20), kRepeatingField(21), kCalcField(22), kSummaryField(23), kHiddenField(24),
    kStoredCalcField(25);

// Every field readable but those the test hides.
class HidingPrivileges : public DBPrivileges {
public:
    int GetFieldAccess(const HBSerialKey<5>&, const HBAbstractKey& field) const override {
        for (const HBSerialKey<5>& hidden : mHidden)
            if (field == hidden) return 1;
        return 3;
    }
    int GetRowAccessLevel(const HBSerialKey<5>&, int) const override { return 1; }
    std::vector<HBSerialKey<5>> mHidden;
};

std::string Describe(const DBData& value, DBError error) {
    unistring text;
    const TextBuffer& buffer = value.GetAsText().GetTextBuffer();
    if (buffer.GetLength() != 0) (void)buffer.Get(text, 0, buffer.GetLength());
    std::string out = "error " + std::to_string(int(error)) + " type " + std::to_string(int(value.GetDataType())) +
                      " current " + std::to_string(int(value.GetCurrentType())) +
                      (value.IsEmpty() ? " empty" : " filled") + (value.IsTextValid() ? " text" : "") + " \"";
    for (unsigned short unit : text) out += unit < 128 ? char(unit) : '?';
    const double number = value.GetAsNumber().AsFloat();
    out += "\" " + (std::isnan(number) ? std::string("NaN") : std::to_string(number));
    out += " precision " + std::to_string(value.GetAsNumber().GetPrecision());
    out += value.GetFileUser() ? " user" : " no user";
    out += value.GetLocale().Equivalent(SystemLocaleValue()) ? " system locale" : " file locale";
    return out;
}

class ChartFieldReads : public ChartFiles {
protected:
    void SetUp() override {
        ChartFiles::SetUp();
        if (HasFatalFailure()) return;
        AddField(kGlobalField, "Glob", DBField::kNormal, kDBNumber, DBField::kGlobal);
        AddField(kRepeatingField, "Rep", DBField::kNormal, kDBText, 0, 3);
        AddField(kCalcField, "Twice", DBField::kCalculation, kDBNumber, DBField::kUnstored, 1, u"Amount * 2");
        AddField(kStoredCalcField, "Thrice", DBField::kCalculation, kDBNumber, 0, 1, u"Amount * 3");
        AddField(kSummaryField, "Total", DBField::kSummary, kDBNumber, 0);
        AddField(kHiddenField, "Hidden", DBField::kNormal, kDBText, 0);
        MakeFoundSet();
    }

    void AddField(const HBSerialKey<5>& key, const char* name, DBField::FieldType type, DBDataType data,
                  unsigned long options, uint16_t repetitions = 1, const char16_t* formula = nullptr) {
        DBSchema schema(*mFile);
        DBFieldCatalog* fields = schema.GetFieldCatalog(kTable, false);
        ASSERT_NE(fields, nullptr);
        if (!fields->IsOpen()) {
            ASSERT_EQ(int(fields->Open()), 0);
        }
        {
        DBField field(*fields, KNull);
        ASSERT_EQ(int(field.Create(&key)), 0);
        ASSERT_EQ(int(field.SetName(U(name))), 0);
        field.SetFieldType(type);
        field.SetDataType(data);
        field.SetOptions(options);
        field.SetMaxRepetitions(repetitions);
        if (type == DBField::kSummary) {
            DBField::SummaryDef summary;
            HBSerialKey<5> unknown;
            unknown = KUnknown;
            summary.mSummarized = DBFieldSpec(unknown, kAmountField, 1);
            summary.mAuxiliary = DBFieldSpec(unknown, unknown, 1);
            field.SetMemberData(KSummary, &summary, sizeof summary);
        }
        ASSERT_EQ(int(field.Commit(true, nullptr)), 0);
        }
        ASSERT_EQ(int(schema.Commit(nullptr)), 0);
        if (!formula) return;
        // The formula written into the field's node, where the field reads it.
        HBKey<HBAbstractKey::kMaxLength> at{std::in_place, 0};
        at.Concat(kTable, KCatalog, KItems, key);
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mFile->GetDatabaseStorage()));
        ASSERT_TRUE(node.GetAnchor(root, at));
        EXPECT_EQ(int(DBCalcFormula::Set(node, KFormula, Text(Units(formula)), Main(), mFile->GetTableAliasCatalog(),
                                         mFile->GetLocale(), 0)),
                  0);
        node.Disassociate();
        HBKey<HBAbstractKey::kMaxLength> path{std::in_place, 0};
        path.Concat(kTable, KCatalog, KItems, key);
        mFile->NotifyCatalogChange(path, true);
    }

    // The formula compiled in the context occurrence, as a chart compiles its series.
    const DBCalcFormula* Compile(const std::u16string& text, const HBSerialKey<5>& context) {
        mCalcs = std::make_unique<QXChart::ChartTempCalcs>();
        mCalcs->AllocateRoomFor(1);
        EXPECT_TRUE(mCalcs->SetAtIndex(Units(text), context, *mFile, mFile->GetLocale(), 0, 0));
        return mCalcs->GetFromIndex(0);
    }
};

TEST_F(ChartFieldReads, AFieldReadStraightGivesWhatTheEngineGives) {
    HidingPrivileges privileges;
    privileges.mHidden.push_back(kHiddenField);
    struct Case {
        const char16_t* formula;
        bool straight;  // read without the engine
    };
    const Case cases[] = {
        {u"Key", true},                  // stored text
        {u"Amount", true},               // stored number, empty in every thirteenth record
        {u"Main::Group", true},          // named with its occurrence
        {u"Glob", true},                 // global, never set
        {u"Rep", true},                  // repeating: left to the engine
        {u"Rep[2]", false},              // a later repetition
        {u"Twice", true},                // unstored calculation
        {u"Thrice", true},               // stored calculation, nothing stored
        {u"Total", true},                // summary over the found set
        {u"Hidden", true},               // no access (with limited privileges)
        {u"Child::Value", false},        // related
        {u"Amount + 0", false},          // more than a field
        {u"Length(Key)", false},
    };
    for (bool limited : {false, true}) {
        if (limited) {
            mFile->SetPrivileges(KNull, false);
            External().mTestPrivileges = &privileges;
        }
        // Values shared by every formula in turn, as a chart's series share one value: each
        // read starts from what another field left.
        DBData shared, sharedEngine;
        for (const Case& c : cases) {
            const std::u16string text(c.formula);
            SCOPED_TRACE(std::string(text.begin(), text.end()) + (limited ? " limited" : ""));
            const DBCalcFormula* formula = Compile(text, Main());
            ASSERT_NE(formula, nullptr);
            for (bool evaluateWhenEmpty : {true, false}) {
                const_cast<DBCalcFormula*>(formula)->mEvaluateWhenEmpty = evaluateWhenEmpty;
                ChartCalculation straight(Main(), formula, 1), engine(Main(), formula, 1);
                // A formula of one field is read straight; which repetition is the read's own.
                const bool oneField = ChartCalculationTestAccess::ReadsStraight(straight);
                EXPECT_EQ(oneField, c.straight);
                DBRecordCursor cursor(DBRecordSetPtr(mFound.Get()), DBRow::MakeKey(KBegin));
                // The whole solves reuse their values from record to record, as a chart does.
                DBData whole, wholeEngine;
                int records = 0;
                while (cursor.GetNext() && records < 30) {
                    if (!cursor.RowExists()) continue;
                    ++records;
                    const unsigned short level = QXChart::GetCalcSummaryLevel(cursor);
                    DBData expected, got;
                    const DBError expectedError = ChartCalculationTestAccess::Solver(engine, expected, &cursor, nullptr, level);
                    DBError gotError = 0;
                    const bool answered =
                        ChartCalculationTestAccess::Straight(straight, got, &cursor, nullptr, level, gotError);
                    if (!answered) {
                        EXPECT_FALSE(oneField && text.rfind(u"Rep", 0) != 0) << "record " << records;
                        continue;
                    }
                    EXPECT_EQ(Describe(got, gotError), Describe(expected, expectedError)) << "record " << records;
                    // And through the whole solve, translated for the chart's locale.
                    const DBError wholeError =
                        straight.Solve(whole, &cursor, nullptr, mFile->GetLocale(), level, true);
                    const DBError engineError =
                        engine.Solve(wholeEngine, &cursor, nullptr, mFile->GetLocale(), level, true);
                    EXPECT_EQ(Describe(whole, wholeError), Describe(wholeEngine, engineError)) << "record " << records;
                    const DBError sharedError =
                        straight.Solve(shared, &cursor, nullptr, mFile->GetLocale(), level, true);
                    const DBError sharedEngineError =
                        engine.Solve(sharedEngine, &cursor, nullptr, mFile->GetLocale(), level, true);
                    EXPECT_EQ(Describe(shared, sharedError), Describe(sharedEngine, sharedEngineError))
                        << "record " << records;
                }
                EXPECT_EQ(records, 30);
                // Two cursors (a related chart's) always go to the engine.
                DBRecordCursor first(DBRecordSetPtr(mFound.Get()), HBSerialKey<9>(uint64_t(5)));
                DBData value;
                DBError error = 0;
                EXPECT_FALSE(ChartCalculationTestAccess::Straight(straight, value, &first, &first, 0, error));
            }
        }
    }
    External().mTestPrivileges = nullptr;
    mFile->SetPrivileges(KNull, true);
}

// A restricted account's chart: the fields it may not see give, row for row, what the
// calculation engine gives them, read straight or not, as labels and as numbers.
TEST_F(ChartFieldReads, ARestrictedAccountsChartGivesWhatTheEngineGivesItsRefusedFields) {
    HidingPrivileges privileges;
    privileges.mHidden = {kHiddenField, kAmountField};
    mFile->SetPrivileges(KNull, false);
    External().mTestPrivileges = &privileges;
    struct Case {
        const char16_t* x;
        std::vector<std::u16string> ys;
    };
    const Case cases[] = {
        {u"Hidden", {u"Amount", u"Main::Amount", u"Amount + 1", u"Key", u"Length(Key)"}},
        {u"Key", {u"Hidden", u"Twice", u"Total", u"Glob"}},
        {u"Amount", {u"Amount * 2", u"Hidden & \"x\""}},
    };
    for (bool asZero : {true, false})
        for (const Case& c : cases) {
            const std::u16string x(c.x);
            SCOPED_TRACE(std::string(x.begin(), x.end()) + (asZero ? " as zero" : " as no point"));
            QXChart::ChartDataDefinition definition = FoundSetDefinition();
            QXChart::ChartDataDefinitionTestAccess::SetInvalidPointsAsZero(definition, asZero);
            SetCalcs(definition, x, c.ys);
            RecordingContainer chart;
            QXChart::ChartDataGenerator generator;
            ASSERT_EQ(generator.BeginChartGeneration(chart, definition), 0);
            float progress = 0;
            EXPECT_EQ(generator.GenerateChartData(0.0f, progress, true), QXChart::IChartDataGeneratorImpl::kComplete);
            generator.EndChartGeneration();

            // The same rows solved by the engine for each record, one value shared by the
            // series in turn as the chart shares it.
            std::vector<std::unique_ptr<ChartCalculation>> calcs;
            calcs.push_back(std::make_unique<ChartCalculation>(Main(), definition.GetXSeriesFormula(), 1));
            for (int i = 0; i < definition.GetNumYSeries(); ++i)
                calcs.push_back(std::make_unique<ChartCalculation>(Main(), definition.GetYSeriesFormula(i), 1));
            RecordingContainer expected;
            QXChart::ChartLabelWriter labels;
            DBRecordCursor cursor(DBRecordSetPtr(mFound.Get()), DBRow::MakeKey(KBegin));
            DBData value;
            const double empty = QXChart::EmptyChartValue(definition);
            uint32_t row = 0;
            while (cursor.GetNext()) {
                if (!cursor.RowExists()) continue;
                const unsigned short level = QXChart::GetCalcSummaryLevel(cursor);
                (void)ChartCalculationTestAccess::Solver(*calcs[0], value, &cursor, nullptr, level);
                ChartCalculationTestAccess::TranslateTo(value, definition.GetLocale());
                labels.Write(expected, row, value.GetAsText(), QXChart::RecordSetChartDataGenerator::kMaxLabelLength, true);
                for (size_t i = 1; i < calcs.size(); ++i) {
                    (void)ChartCalculationTestAccess::Solver(*calcs[i], value, &cursor, nullptr, level);
                    ChartCalculationTestAccess::TranslateTo(value, definition.GetLocale());
                    expected.SetValue(row, int(i), value.IsEmpty() ? empty : value.GetAsNumber().AsFloat());
                }
                ++row;
            }
            ASSERT_EQ(row, uint32_t(kRecords));
            EXPECT_EQ(chart.mRows, expected.mRows);
        }
    External().mTestPrivileges = nullptr;
    mFile->SetPrivileges(KNull, true);
}

// A solved value is translated for the chart's locale as the engine translates it without
// a file user, whether it is already in that locale or not.
TEST_F(ChartFieldReads, ASolvedValueIsTranslatedAsTheEngineTranslatesIt) {
    const Locale& file = mFile->GetLocale();
    const Locale german(Locale::kGerman);
    const std::function<void(DBData&)> makers[] = {
        [&](DBData& v) { ASSERT_EQ(int(v.SetAsText(std::string("a b"), file, kDBText)), 0); },
        [&](DBData& v) { ASSERT_EQ(int(v.SetAsText(std::string("1234.5"), file, kDBNumber)), 0); },
        [&](DBData& v) { ASSERT_EQ(int(v.SetAsText(std::string("1234,5"), german, kDBNumber)), 0); },
        [&](DBData& v) {
            FixPt number;
            ASSERT_EQ(number.Set(Units(u"-7.25"), file), FixPt::kParseValid);
            v.SetAsNumber(number, kDBNumber);
        },
        [&](DBData& v) { ASSERT_EQ(int(v.SetAsText(std::string("3/4/2021"), file, kDBDate)), 0); },
        [&](DBData& v) { ASSERT_EQ(int(v.SetAsText(std::string("12:30:00"), file, kDBTime)), 0); },
        [&](DBData& v) {
            ASSERT_EQ(int(v.SetAsText(std::string(">1.5"), file, kDBNumber)), 0);
            v.mIsFindRequest = true;
        },
        [&](DBData& v) { v.Clear(kDBContainer); },
        [&](DBData& v) {
            v.SetLocale(file);
            v.Clear(kDBContainer);
        },
        [&](DBData& v) {
            v.SetLocale(file);
            v.Clear(kDBNumber);
        },
        [&](DBData&) {},
    };
    const auto state = [](const DBData& v) {
        std::string out = std::to_string(int(v.mCurrentType)) + " " + std::to_string(int(v.mDataType)) +
                          (v.mTextValid ? " text" : "") + (v.mNativeValid ? " native" : "") +
                          (v.mIsFindRequest ? " find" : "");
        if (v.mText) {
            unistring text;
            (void)v.mText->GetTextBuffer().Get(text, 0, v.mText->GetLength());
            out += " \"";
            for (unsigned short unit : text) out += unit < 128 ? char(unit) : '?';
            out += "\"";
        }
        char pointers[64];
        std::snprintf(pointers, sizeof pointers, " %p %p %p %d", static_cast<const void*>(v.mFileUser),
                      static_cast<const void*>(v.mFontFileUser), static_cast<const void*>(v.mLocale.operator->()),
                      int(v.mLocale.GetVariation()));
        return out + pointers;
    };
    const Locale targets[] = {file, Locale(file), german, Locale()};
    for (size_t m = 0; m < std::size(makers); ++m)
        for (size_t t = 0; t < std::size(targets); ++t)
            for (bool withUser : {false, true}) {
                SCOPED_TRACE("value " + std::to_string(m) + " locale " + std::to_string(t) +
                             (withUser ? " with file user" : ""));
                DBData engine, chart;
                makers[m](engine);
                makers[m](chart);
                if (withUser) {
                    engine.mFileUser = engine.mFontFileUser = mFile;
                    chart.mFileUser = chart.mFontFileUser = mFile;
                }
                ASSERT_EQ(state(chart), state(engine));
                engine.Translate(nullptr, engine.GetDataType(), targets[t]);
                ChartCalculationTestAccess::TranslateTo(chart, targets[t]);
                EXPECT_EQ(state(chart), state(engine));
                EXPECT_EQ(Describe(chart, 0), Describe(engine, 0));
            }
}


// ---- reads given from another series' read ----

// A generation's rows, whole, with the reads of the calculations given what the series read
// before them, or read again.
Rows GenerateRows(const QXChart::ChartDataDefinition& definition, bool offers, RecordingContainer& container) {
    QXChart::ChartRecordCursor::TakeOffers(offers);
    QXChart::ChartDataGenerator generator;
    EXPECT_EQ(generator.BeginChartGeneration(container, definition), 0);
    float progress = 0;
    EXPECT_EQ(generator.GenerateChartData(0.0f, progress, true), QXChart::IChartDataGeneratorImpl::kComplete);
    generator.EndChartGeneration();
    QXChart::ChartRecordCursor::TakeOffers(true);
    return container.mRows;
}

class ChartOfferedReads : public ChartFieldReads {
protected:
    // Stores the text as the field's value of the record, as an edit does.
    void Edit(int id, const HBSerialKey<5>& fieldKey, const std::u16string& text) {
        RefCountedObjPtr<DBFieldCatalog> fields = mFile->GetFieldCatalog(kTable);
        ASSERT_TRUE(fields);
        DBField field(*fields, fieldKey);
        DBData value;
        ASSERT_EQ(int(value.SetAsText(Units(text), mFile->GetLocale(), field.GetDataType())), 0);
        DBTransaction transaction;
        DBRecordCursor cursor(*mFile, kTable, HBSerialKey<9>(uint64_t(id)));
        ASSERT_TRUE(cursor.SetTableAlias(*mFile, Main()));
        ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(Main(), fieldKey, 1), field, nullptr, false)), 0);
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    }
};

// Random charts (seed printed) whose calculations use the fields their series read, and
// others: each gives, row for row, the same values with the reads given and read again, in
// found sets sorted or not, from the first record or another, for every record or each
// group's last, with full access and with fields hidden.
TEST_F(ChartOfferedReads, RandomChartsGiveWhatReadingAgainGives) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays another)");
    std::mt19937 random(seed);
    const std::vector<std::u16string> fields = {u"Key", u"Amount", u"Main::Amount", u"Group", u"Glob", u"Rep",
                                                u"Twice", u"Thrice", u"Total", u"Hidden"};
    const std::vector<std::u16string> calcs = {
        u"Amount * 2 + Amount", u"Amount / 3", u"Round(Amount; 1) - Main::Amount", u"Length(Key) * 2",
        u"Key & Group", u"If(Amount > 500; Amount; -Amount)", u"Case(Group = \"g3\"; Amount; Length(Hidden))",
        u"Amount + Twice", u"Position(Key; \"0\"; 1; 1)", u"GetAsNumber(Key)", u"Amount * Amount",
        u"Hidden & Amount", u"Rep & Amount", u"Let(x = Amount; x * x - Amount)", u"Amount - Amount + Key"};
    HidingPrivileges privileges;
    const auto pick = [&](const std::vector<std::u16string>& from) { return from[random() % from.size()]; };
    const uint64_t takenBefore = QXChart::ChartRecordCursor::TakenOffers();
    for (int round = 0; round < 24; ++round) {
        const bool limited = round % 3 == 2;
        privileges.mHidden = {random() % 2 ? kAmountField : kHiddenField};
        mFile->SetPrivileges(KNull, !limited);
        External().mTestPrivileges = limited ? &privileges : nullptr;
        const int order = int(random() % 3);
        if (order == 0) MakeFoundSet();
        else if (order == 1) MakeFoundSet({{kGroupField, false}, {kTextField, false}});
        else MakeFoundSet({{kAmountField, true}, {kTextField, false}});
        QXChart::ChartDataDefinition definition = FoundSetDefinition();
        if (random() % 3 == 0) definition.SetRowKey(HBSerialKey<9>(uint64_t(1 + random() % kRecords)));
        if (order == 1 && random() % 2 == 0) {
            definition.SetRecordSelector(QXChart::ChartDataDefinition::kLastRecordOfGroup);
            definition.SetMinTraversalLevel(mSort.FindEntryLevel(DBFieldSpec(Main(), kGroupField, 1)));
        }
        QXChart::ChartDataDefinitionTestAccess::SetInvalidPointsAsZero(definition, random() % 2 == 0);
        const std::u16string x = random() % 4 == 0 ? pick(calcs) : pick(fields);
        std::vector<std::u16string> ys;
        for (size_t n = 1 + random() % 4; n > 0; --n) ys.push_back(random() % 2 ? pick(fields) : pick(calcs));
        std::string described(x.begin(), x.end());
        for (const std::u16string& y : ys) described += " | " + std::string(y.begin(), y.end());
        SCOPED_TRACE("round " + std::to_string(round) + (limited ? " limited: " : ": ") + described);
        SetCalcs(definition, x, ys);
        RecordingContainer given, read;
        const Rows offered = GenerateRows(definition, true, given);
        const Rows again = GenerateRows(definition, false, read);
        EXPECT_EQ(offered.size(), again.size());
        for (const auto& [row, point] : offered) {
            const auto other = again.find(row);
            if (other == again.end() || other->second != point) {
                ADD_FAILURE() << "row " << row << " differs";
                const std::map<int, Cell> none;
                EXPECT_EQ(point, other == again.end() ? none : other->second);
                break;
            }
        }
        EXPECT_FALSE(offered.empty());
    }
    // A chart of one field and a calculation over it takes offers: the rounds above did.
    External().mTestPrivileges = nullptr;
    mFile->SetPrivileges(KNull, true);
    MakeFoundSet();
    QXChart::ChartDataDefinition definition = FoundSetDefinition();
    SetCalcs(definition, u"Key", {u"Amount", u"Amount * 2 + Amount"});
    RecordingContainer given, read;
    const uint64_t before = QXChart::ChartRecordCursor::TakenOffers();
    const Rows offered = GenerateRows(definition, true, given);
    // The calculation's read of the amount (however many it makes) in every record but
    // those without one: an empty value is read again.
    EXPECT_GE(QXChart::ChartRecordCursor::TakenOffers() - before, uint64_t(kRecords - kRecords / 13));
    EXPECT_EQ(offered, GenerateRows(definition, false, read));
    EXPECT_GT(QXChart::ChartRecordCursor::TakenOffers() - takenBefore, uint64_t(kRecords));
}

// A record edited between a series' read and a calculation's read of the same field (here
// from the container, as each value is set) is read again: the calculation shows the new
// value, with the reads given as when read again. A record deleted there is read as the
// engine reads a missing record, its fields empty: the same both ways.
TEST_F(ChartOfferedReads, ARecordChangedWithinAPointIsReadAgain) {
    MakeFoundSet();
    QXChart::ChartDataDefinition definition = FoundSetDefinition();
    SetCalcs(definition, u"Key", {u"Amount", u"Amount * 2 + Amount", u"Length(Key) + Amount"});
    const auto generate = [&](bool offers, int id, const std::function<void()>& change) {
        RecordingContainer container;
        // The record's first Y value is set (it was read with its label): then the change.
        bool done = false;
        container.mOnSet = [&] {
            if (done || container.mRows.size() != size_t(id) || container.mRows.rbegin()->second.size() != 1) return;
            done = true;
            change();
        };
        return GenerateRows(definition, offers, container);
    };
    const auto u16 = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
    for (bool offers : {true, false}) {
        SCOPED_TRACE(offers ? "given" : "read again");
        Rows rows = generate(offers, 40, [&] { Edit(40, kAmountField, u"7.5"); });
        EXPECT_EQ(rows.at(39).at(1).number, std::stod(Amount(40)));  // read before the edit
        EXPECT_EQ(rows.at(39).at(2).number, 22.5);
        EXPECT_EQ(rows.at(39).at(3).number, 5 + 7.5);
        Edit(40, kAmountField, u16(Amount(40)));
        rows = generate(offers, 41, [&] { Edit(41, kTextField, u"abcdefgh"); });
        EXPECT_EQ(rows.at(40).at(0).text, Name(41));
        EXPECT_EQ(rows.at(40).at(3).number, 8 + std::stod(Amount(41)));
        Edit(41, kTextField, u16(Name(41)));
    }
    // A record deleted there: its point is the same both ways, each on a file of its own.
    const auto deletedPoint = [&](bool offers) {
        MakeFoundSet();
        definition = FoundSetDefinition();
        SetCalcs(definition, u"Key", {u"Amount", u"Amount * 2 + Amount", u"Length(Key) + Amount"});
        return generate(offers, 101, [&] { DeleteRecord(101); }).at(100);
    };
    const std::map<int, Cell> given = deletedPoint(true);
    // The label and the first series were read before the deletion; the calculations read
    // the record as missing, every field of it empty, and never the next record's values.
    EXPECT_EQ(given.at(0).text, Name(101));
    EXPECT_EQ(given.at(1).number, std::stod(Amount(101)));
    EXPECT_EQ(given.at(2).number, 0.0);
    EXPECT_EQ(given.at(3).number, 0.0);
    TearDown();
    mRef.Exec("DROP TABLE main; DROP TABLE child");
    SetUp();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(given, deletedPoint(false));
}

// The count of taken offers is each thread's own: a generation on this thread counts its
// calculation's reads, and another thread, asking all the while, sees its own count stand.
TEST_F(ChartOfferedReads, EachThreadCountsOnlyTheOffersItsOwnReadsTook) {
    MakeFoundSet();
    QXChart::ChartDataDefinition definition = FoundSetDefinition();
    SetCalcs(definition, u"Key", {u"Amount", u"Amount * 2 + Amount"});
    std::atomic<bool> started{false}, done{false};
    std::atomic<uint64_t> changes{0};
    std::thread watcher([&] {
        const uint64_t first = QXChart::ChartRecordCursor::TakenOffers();
        started = true;
        uint64_t changed = 0;
        while (!done) changed += QXChart::ChartRecordCursor::TakenOffers() != first ? 1 : 0;
        changes = changed + (QXChart::ChartRecordCursor::TakenOffers() - first);
    });
    while (!started) std::this_thread::yield();
    RecordingContainer given;
    const uint64_t before = QXChart::ChartRecordCursor::TakenOffers();
    EXPECT_FALSE(GenerateRows(definition, true, given).empty());
    const uint64_t taken = QXChart::ChartRecordCursor::TakenOffers() - before;
    done = true;
    watcher.join();
    EXPECT_GE(taken, uint64_t(kRecords - kRecords / 13));
    EXPECT_EQ(changes.load(), 0u);
}

// A value offered on a record is given to reads on that record only: after the cursor is
// assigned another record of its set (no move it makes itself) the calculation reads that
// record, and after it goes away and back, or is put in its occurrence again, the offer
// still holds for the record it stands on.
TEST_F(ChartOfferedReads, AnOfferHoldsOnlyWhileTheCursorStandsOnItsRecord) {
    const DBRecordSetPtr set(mFound.Get());
    QXChart::ChartRecordCursor cursor(DBRecordCursor(set, HBSerialKey<9>(uint64_t(5))));
    ChartCalculation series(Main(), Compile(u"Amount", Main()), 1);
    series.OfferReadsTo(&cursor);
    ChartCalculation calculation(Main(), Compile(u"Amount * 2 + Amount", Main()), 1);
    const Locale& locale = mFile->GetLocale();
    DBData read, solved;
    const auto solve = [&] {
        const uint64_t before = QXChart::ChartRecordCursor::TakenOffers();
        EXPECT_EQ(int(calculation.Solve(solved, &cursor, nullptr, locale, 0xFFFF, true)), 0);
        return QXChart::ChartRecordCursor::TakenOffers() - before;
    };
    const auto offer = [&] {
        cursor.NextRecord();
        EXPECT_EQ(int(series.Solve(read, &cursor, nullptr, locale, 0xFFFF, true)), 0);
        EXPECT_EQ(read.GetAsNumber().AsFloat(), std::stod(Amount(int(cursor.GetRowKey().GetSerialKeyValue()))));
    };
    offer();
    static_cast<DBRecordCursor&>(cursor) = DBRecordCursor(set, HBSerialKey<9>(uint64_t(6)));
    EXPECT_EQ(solve(), 0u);
    EXPECT_EQ(solved.GetAsNumber().AsFloat(), 3 * std::stod(Amount(6)));

    offer();
    cursor.Set(HBSerialKey<9>(uint64_t(7)));
    cursor.Set(HBSerialKey<9>(uint64_t(6)));
    EXPECT_EQ(solve(), 1u);
    EXPECT_EQ(solved.GetAsNumber().AsFloat(), 3 * std::stod(Amount(6)));
    offer();
    ASSERT_TRUE(cursor.SetTableAlias(*mFile, Main()));
    EXPECT_EQ(solve(), 1u);
    EXPECT_EQ(solved.GetAsNumber().AsFloat(), 3 * std::stod(Amount(6)));
    offer();
    cursor.Set(HBSerialKey<9>(uint64_t(8)));
    EXPECT_EQ(solve(), 0u);
    EXPECT_EQ(solved.GetAsNumber().AsFloat(), 3 * std::stod(Amount(8)));
}

// An offer a series made under full access is given to a calculation's read of the field
// only while the reader may see the field: switched to a set that hides it before the read,
// the read is refused as the engine refuses it; full access again gives the offer. Each
// read answers as reading again without offers does. (The first read takes the offer, so
// that the series goes on offering past its first records.)
TEST_F(ChartOfferedReads, AnOfferIsGivenOnlyToAReadTheFieldsAccessAllows) {
    const DBRecordSetPtr set(mFound.Get());
    QXChart::ChartRecordCursor cursor(DBRecordCursor(set, HBSerialKey<9>(uint64_t(5))));
    ChartCalculation series(Main(), Compile(u"Amount", Main()), 1);
    series.OfferReadsTo(&cursor);
    ChartCalculation calculation(Main(), Compile(u"Amount * 2 + Amount", Main()), 1);
    const Locale& locale = mFile->GetLocale();
    HidingPrivileges privileges;
    privileges.mHidden = {kAmountField};
    const auto limit = [&](bool hidden) {
        mFile->SetPrivileges(KNull, !hidden);
        External().mTestPrivileges = hidden ? &privileges : nullptr;
    };
    struct Case {
        const char* what;
        bool hidden;
        uint64_t taken;
    };
    const Case cases[] = {{"full access", false, 1},
                          {"the amount hidden", true, 0},
                          {"full access again", false, 1},
                          {"the amount hidden again", true, 0},
                          {"full access once more", false, 1}};
    for (const Case& c : cases) {
        limit(false);
        cursor.NextRecord();
        DBData read, solved, again;
        EXPECT_EQ(int(series.Solve(read, &cursor, nullptr, locale, 0xFFFF, true)), 0) << c.what;
        EXPECT_EQ(read.GetAsNumber().AsFloat(), std::stod(Amount(5))) << c.what;
        limit(c.hidden);
        const uint64_t before = QXChart::ChartRecordCursor::TakenOffers();
        const DBError error = calculation.Solve(solved, &cursor, nullptr, locale, 0xFFFF, true);
        EXPECT_EQ(QXChart::ChartRecordCursor::TakenOffers() - before, c.taken) << c.what;
        QXChart::ChartRecordCursor::TakeOffers(false);
        const DBError errorAgain = calculation.Solve(again, &cursor, nullptr, locale, 0xFFFF, true);
        QXChart::ChartRecordCursor::TakeOffers(true);
        EXPECT_EQ(Describe(solved, error), Describe(again, errorAgain)) << c.what;
        EXPECT_EQ(int(error), c.hidden ? 202 : 0) << c.what;
        if (!c.hidden) {
            EXPECT_EQ(solved.GetAsNumber().AsFloat(), 3 * std::stod(Amount(5))) << c.what;
        }
    }
    limit(false);
}

// A series whose offers no read took on the first records stops offering, while one whose
// offers a calculation takes goes on offering on every record; offers switched off while
// learning stop nothing.
TEST_F(ChartOfferedReads, ASeriesStopsOfferingWhatNoReadTakes) {
    const DBRecordSetPtr set(mFound.Get());
    QXChart::ChartRecordCursor cursor(DBRecordCursor(set, DBRow::MakeKey(KBegin)));
    ChartCalculation key(Main(), Compile(u"Key", Main()), 1), amount(Main(), Compile(u"Amount", Main()), 1);
    ChartCalculation calculation(Main(), Compile(u"Amount * 2 + Amount", Main()), 1);
    key.OfferReadsTo(&cursor);
    amount.OfferReadsTo(&cursor);
    const Locale& locale = mFile->GetLocale();
    DBData keyValue, amountValue, solved;
    int records = 0;
    uint64_t taken = 0;
    while (cursor.GetNext() && records < 40) {
        if (!cursor.RowExists()) continue;
        ++records;
        const int id = int(cursor.GetRowKey().GetSerialKeyValue());
        cursor.NextRecord();
        QXChart::ChartRecordCursor::TakeOffers(records != 1);
        EXPECT_EQ(int(key.Solve(keyValue, &cursor, nullptr, locale, 0xFFFF, true)), 0);
        EXPECT_EQ(int(amount.Solve(amountValue, &cursor, nullptr, locale, 0xFFFF, true)), 0);
        QXChart::ChartRecordCursor::TakeOffers(true);
        const uint64_t before = QXChart::ChartRecordCursor::TakenOffers();
        EXPECT_EQ(int(calculation.Solve(solved, &cursor, nullptr, locale, 0xFFFF, true)), 0);
        const uint64_t now = QXChart::ChartRecordCursor::TakenOffers() - before;
        taken += now;
        if (HasAmount(id)) {
            EXPECT_EQ(solved.GetAsNumber().AsFloat(), 3 * std::stod(Amount(id))) << "record " << id;
            if (records > 1) {
                EXPECT_GE(now, 1u) << "record " << id;
            }
        }
        EXPECT_EQ(ChartCalculationTestAccess::Offering(key), records <= 2) << "record " << id;
        EXPECT_TRUE(ChartCalculationTestAccess::Offering(amount)) << "record " << id;
    }
    EXPECT_EQ(records, 40);
    EXPECT_GT(taken, 30u);
}

// Two generations of one chart in lockstep, one giving the calculations the series' reads
// and one reading again, while another session edits the record being charted between a
// series' read and the calculations' (the same edit in both), and between points deletes
// records ahead, adds records that this one puts in the set, and edits records ahead: point
// for point the same rows. Seed printed.
TEST_F(ChartOfferedReads, AnotherSessionsChangesDuringAGenerationGiveWhatReadingAgainGives) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays another)");
    std::mt19937 random(seed);
    mFile->GetDatabaseFile()->mShared.store(true);
    ChartSession other(Login());
    RefCountedObjPtr<DBFileUser> theirs;
    ASSERT_EQ(int(other.OpenFileUser(theirs, PathOf("Chart.qx7"), nullptr, DBAuthenticationInfo(), 0)), 0);
    ASSERT_TRUE(theirs);
    RefCountedObjPtr<DBFieldCatalog> theirFields = theirs->GetFieldCatalog(kTable);
    ASSERT_TRUE(theirFields);
    std::map<uint64_t, std::string> amounts;
    for (int id = 1; id <= kRecords; ++id)
        if (HasAmount(id)) amounts[uint64_t(id)] = Amount(id);
    const auto theirEdit = [&](uint64_t id, const std::string& text) {
        DBField field(*theirFields, kAmountField);
        DBData value;
        ASSERT_EQ(int(value.SetAsText(text, theirs->GetLocale(), kDBNumber)), 0);
        DBTransaction transaction;
        DBRecordCursor cursor(*theirs, kTable, HBSerialKey<9>(id));
        ASSERT_TRUE(cursor.SetTableAlias(*theirs, Main()));
        ASSERT_EQ(int(cursor.PutData(transaction, value, DBFieldSpec(Main(), kAmountField, 1), field, nullptr, false)),
                  0);
        ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
    };
    QXChart::ChartDataDefinition definition = FoundSetDefinition();
    SetCalcs(definition, u"Key", {u"Amount", u"Amount * 2 + Amount", u"Key & Amount", u"Group"});
    RecordingContainer given, read;
    std::unique_ptr<QXChart::IChartDataGeneratorImpl> offering(QXChart::GetDataGeneratorImpl(definition, given));
    std::unique_ptr<QXChart::IChartDataGeneratorImpl> reading(QXChart::GetDataGeneratorImpl(definition, read));
    // The record of the point being made, from its label; 0 for a record without a key.
    const auto charted = [](const RecordingContainer& container) -> uint64_t {
        const std::string& label = container.mRows.rbegin()->second.at(0).text;
        const size_t digits = label.find_first_of("0123456789");
        return digits == std::string::npos ? 0 : std::stoull(label.substr(digits));
    };
    // The edit within a point: made once the point's first Y value is set.
    std::string within;
    uint64_t editedId = 0;
    const auto hook = [&](RecordingContainer& container) {
        container.mOnSet = [&] {
            if (within.empty() || container.mRows.empty() || container.mRows.rbegin()->second.size() != 1) return;
            const uint64_t id = charted(container);
            if (id != 0 && amounts.count(id) != 0 && (editedId == 0 || editedId == id)) {
                editedId = id;
                theirEdit(id, within);
            }
            within.clear();
        };
    };
    hook(given);
    hook(read);
    size_t points = 0, editsWithin = 0, deleted = 0, made = 0;
    for (int code = QXChart::IChartDataGeneratorImpl::kMoreData; code == QXChart::IChartDataGeneratorImpl::kMoreData;
         ++points) {
        ASSERT_LT(points, size_t(3 * kRecords));
        const std::string amount = std::to_string(random() % 100000) + "." + std::to_string(random() % 100);
        const int what = int(random() % 10);
        editedId = 0;
        within = what < 3 ? amount : std::string();
        QXChart::ChartRecordCursor::TakeOffers(true);
        const int offered = offering->GetNextSeriesValues();
        // The record is put back for the other generation, which makes the edit again.
        const uint64_t edited = editedId;
        if (edited != 0) {
            theirEdit(edited, amounts[edited]);
            mSession->ProcessNotifications();
            within = amount;
        }
        QXChart::ChartRecordCursor::TakeOffers(false);
        code = reading->GetNextSeriesValues();
        QXChart::ChartRecordCursor::TakeOffers(true);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(offered, code) << "point " << points;
        ASSERT_EQ(given.mRows, read.mRows) << "point " << points;
        if (edited != 0) {
            ASSERT_EQ(editedId, edited) << "point " << points;
            amounts[edited] = amount;
            ++editsWithin;
        }
        within.clear();
        if (code != QXChart::IChartDataGeneratorImpl::kMoreData) break;
        // Between points, in both alike.
        const uint64_t at = charted(given);
        const uint64_t ahead = (at != 0 ? at : uint64_t(kRecords)) + 1 + random() % 30;
        if (what == 3 || what == 4) {
            DBTransaction transaction;
            DBRecordCursor cursor(*theirs, kTable, HBSerialKey<9>(ahead));
            if (cursor.Delete(transaction, 1, nullptr) == 0 && transaction.Commit(nullptr, false, false) == 0) {
                amounts.erase(ahead);
                ++deleted;
            }
        } else if (what == 5) {
            DBTransaction transaction;
            DBRecordCursor cursor(*theirs, kTable, DBRow::MakeKey(KEnd));
            ASSERT_EQ(int(cursor.Create(transaction, nullptr, true)), 0);
            ASSERT_EQ(int(transaction.Commit(nullptr, false, false)), 0);
            const uint64_t id = cursor.GetRowKey().GetSerialKeyValue();
            theirEdit(id, amount);
            amounts[id] = amount;
            (void)mFound->AddRow(DBRow(HBSerialKey<9>(id), 0));
            ++made;
        } else if (what == 6 && amounts.count(ahead) != 0) {
            theirEdit(ahead, amount);
            amounts[ahead] = amount;
        }
        mSession->ProcessNotifications();
    }
    EXPECT_GT(points, size_t(kRecords / 2));
    EXPECT_GT(editsWithin, 0u);
    EXPECT_GT(deleted, 0u);
    EXPECT_GT(made, 0u);
}

// A series whose value changes after its read (its returns made line feeds) offers nothing:
// a calculation reading the field finds the returns the record holds.
TEST_F(ChartOfferedReads, AValueTheSeriesChangedIsNotGiven) {
    Edit(5, kTextField, u"a\rb\rc");
    MakeFoundSet();
    QXChart::ChartDataDefinition definition = FoundSetDefinition();
    SetCalcs(definition, u"Group", {u"Key", u"Position(Key; \"\u00B6\"; 1; 1)", u"PatternCount(Key; \"\u00B6\")"});
    for (bool offers : {true, false}) {
        SCOPED_TRACE(offers ? "given" : "read again");
        RecordingContainer container;
        const Rows rows = GenerateRows(definition, offers, container);
        EXPECT_EQ(rows.at(4).at(2).number, 2.0);
        EXPECT_EQ(rows.at(4).at(3).number, 2.0);
    }
}

// A value as a read leaves it, every part of it told: its state, users and locale, its
// number word by word, and its text when it holds one.
std::string Exactly(const DBData& value, DBError error) {
    const FixPt& number = value.mNumber;
    std::string out = "error " + std::to_string(int(error)) + " type " + std::to_string(int(value.mDataType)) +
                      " current " + std::to_string(int(value.mCurrentType)) + (value.mTextValid ? " text" : "") +
                      (value.mNativeValid ? " native" : "") + (value.mIsFindRequest ? " find" : "") +
                      (value.mFileUser ? " user" : "") + (value.mFontFileUser ? " fonts" : "") +
                      (value.mLocale.Equivalent(SystemLocaleValue()) ? " system" : " file") + " number " +
                      (number.IsNegative() ? "-" : "+") + std::to_string(number.GetTotalPrecision()) + "/" +
                      std::to_string(number.GetExtraPrecision()) + "/" + std::to_string(number.GetFractUsed()) + "/" +
                      std::to_string(number.GetWholeUsed()) + (number.IsEmpty() ? " empty" : "") + " parsed " +
                      std::to_string(number.GetLastParsingResults());
    for (int word = -number.GetFractUsed(); word < number.GetWholeUsed(); ++word)
        out += " " + std::to_string(number.GetDigit(word));
    if (value.mTextValid) out += " \"" + Describe(value, error) + "\"";
    return out;
}

// A calculation's read of a number field for its number alone, given the number a series
// read from the record's entry, leaves the value as the engine's read for the number alone
// leaves it, plain stored numbers and other texts alike, into a fresh value, one holding a
// text and one holding a number of the least precision. A value holding a number of more
// precision, and a stored text the number's reading does not take (a tag in its bytes), are
// given the whole value instead, as the engine's read of the whole value leaves it.
TEST_F(ChartOfferedReads, ANumberAloneIsGivenAsTheEnginesReadForItLeavesIt) {
    const std::vector<std::u16string> numbers = {u"12.5", u"-3",  u"0",   u"-0",  u"0012.50", u".5",   u"1,5",
                                                 u"abc",  u" 7 ", u"1e3", u"12\r", u"999999999999.123456789",
                                                 u"123456789.5", u"-0.000", u"5.", u""};
    for (size_t i = 0; i < numbers.size(); ++i) Edit(int(i) + 1, kAmountField, numbers[i]);
    const DBRecordSetPtr set(mFound.Get());
    QXChart::ChartRecordCursor cursor(DBRecordCursor(set, HBSerialKey<9>(uint64_t(1))));
    ChartCalculation series(Main(), Compile(u"Amount", Main()), 1);
    series.OfferReadsTo(&cursor);
    RefCountedObjPtr<DBFieldCatalog> fields = mFile->GetFieldCatalog(kTable);
    ASSERT_TRUE(fields);
    const DBField field(*fields, kAmountField);
    const DBFieldSpec spec(Main(), kAmountField, 1);
    const Locale& locale = mFile->GetLocale();
    // The states a reader's value may hold before the read.
    const auto prepare = [&](DBData& value, int state) {
        value.Clear(kDBNone);
        if (state == 1) (void)value.SetAsText(Units(u"x y"), locale, kDBText);
        if (state == 2) value.SetAsNumber(FixPt(7, FixPt::kMinPrecision), kDBNumber);
        if (state == 3) value.SetAsNumber(FixPt(7, 30), kDBNumber);
    };
    uint64_t given = 0;
    for (size_t i = 0; i < numbers.size(); ++i) {
        for (int state = 0; state < 4; ++state) {
            SCOPED_TRACE("\"" + std::string(numbers[i].begin(), numbers[i].end()) + "\" state " +
                         std::to_string(state));
            cursor.Set(HBSerialKey<9>(uint64_t(i + 1)));
            // The series' read as the generator makes it, and its offer.
            cursor.NextRecord();
            DBData read;
            const unsigned char* bytes = nullptr;
            uint32_t size = 0;
            DBDataType type = kDBNone;
            const DBFileUser* reader = nullptr;
            const bool viewed = series.ViewOneField(&cursor, nullptr, locale, bytes, size, type, reader);
            EXPECT_EQ(viewed, !numbers[i].empty());
            if (viewed) {
                read.mNumber.SetExtraPrecision(FixPt::kDefaultExtraPrecision);
                const bool fresh = QXChart::ChartRecordCursor::FreshNumber(read.mNumber);
                if (const FixPt* number = LoadStoredNumber(read, *reader, bytes, size))
                    series.OfferViewed(read, *reader, bytes, size, fresh ? number : nullptr, 0xFFFF);
                else if (LoadStoredBytes(read, *reader, bytes, size, type) == 0)
                    series.OfferViewed(read, *reader, bytes, size, nullptr, 0xFFFF);
            }
            DBData taken, alone, whole;
            prepare(taken, state);
            prepare(alone, state);
            prepare(whole, state);
            const uint64_t before = QXChart::ChartRecordCursor::TakenOffers();
            const DBError error = cursor.GetData(taken, spec, field, 65535 | kLoadNumberAlone, 0xFFFF);
            given += QXChart::ChartRecordCursor::TakenOffers() - before;
            QXChart::ChartRecordCursor::TakeOffers(false);
            const DBError aloneError = cursor.GetData(alone, spec, field, 65535 | kLoadNumberAlone, 0xFFFF);
            const DBError wholeError = cursor.GetData(whole, spec, field, 65535, 0xFFFF);
            QXChart::ChartRecordCursor::TakeOffers(true);
            const bool asAlone = state != 3 && numbers[i].find(u'\r') == std::u16string::npos;
            EXPECT_EQ(Exactly(taken, error), asAlone ? Exactly(alone, aloneError) : Exactly(whole, wholeError));
        }
    }
    // Every stored text but the empty one was given.
    EXPECT_EQ(given, uint64_t(4 * (numbers.size() - 1)));
}

// ---- series taken from their entries' bytes ----

// Rows as exact texts: each number by its bits, so that -0 and 0 and every last bit differ.
std::vector<std::string> ExactRows(const Rows& rows) {
    std::vector<std::string> out;
    for (const auto& [row, point] : rows) {
        std::string line = std::to_string(row);
        for (const auto& [series, cell] : point) {
            char number[40];
            std::snprintf(number, sizeof number, "%a", cell.number);
            line += " | " + std::to_string(series);
            line += cell.isText ? " \"" + cell.text + "\"" : std::string(" ") + number;
        }
        out.push_back(line);
    }
    return out;
}

// Random stored texts and numbers (seed printed): labels with a leading minus, carriage
// returns and line feeds, past the label's limit or about it, not ASCII, empty; numbers
// valid, empty, not numbers, too long for a quick read. A chart whose series take their
// fields' entries as bytes gives, row for row and bit for bit, what the engine's reads give,
// with the calculations given the series' reads and reading again.
TEST_F(ChartOfferedReads, SeriesTakenAsTheirEntriesBytesGiveWhatTheEnginesReadsGive) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays another)");
    std::mt19937 random(seed);
    const auto pick = [&](const std::vector<std::u16string>& from) { return from[random() % from.size()]; };
    const std::vector<std::u16string> pieces = {u"a",  u"-",       u"Zz 9", u"\r",     u"\n",   u"\u00E9",
                                                u"~",  u"\u007F",  u"\t",   u"\u65E5", u"\U0001F600", u" ",
                                                u"\\", u"item 12", u"--",   u"0"};
    const auto text = [&] {
        const int kind = int(random() % 8);
        if (kind == 0) return std::u16string();
        std::u16string out = kind == 1 ? u"-" : u"";
        if (kind == 2) {
            // About the label's limit of units, the backslash counted.
            const size_t limit = QXChart::RecordSetChartDataGenerator::kMaxLabelLength;
            out.append(limit - 2 + random() % 5, char16_t(u'a' + random() % 26));
            if (random() % 2) out[0] = u'-';
            return out;
        }
        for (int n = 1 + int(random() % 6); n > 0; --n) out += pick(pieces);
        return out;
    };
    const std::vector<std::u16string> numbers = {
        u"12.5",    u"-3",     u"0",         u"-0",  u"abc",  u"1,5",   u"1e3",    u" 7 ",         u"0012.50",
        u".5",      u"-",      u"1.2.3",     u"\u2212" u"5", u"12\r", u"999999999999.123456789",
        u"3.14159265358979323846264338327950288", u"123456789012345678901234567890123456789", u"7\u00A0000"};
    std::set<int> edited;
    for (int n = 0; n < 150; ++n) {
        const int id = 1 + int(random() % kRecords);
        edited.insert(id);
        if (random() % 2) Edit(id, kTextField, text());
        if (random() % 2) Edit(id, kAmountField, random() % 5 == 0 ? std::u16string() : pick(numbers));
    }
    struct Chart {
        const char16_t* x;
        std::vector<std::u16string> ys;
    };
    const Chart charts[] = {
        {u"Key", {u"Amount", u"Amount * 2 + Amount", u"Main::Amount"}},
        {u"Amount", {u"Key", u"Length(Key)", u"Amount"}},
        {u"Group", {u"Amount", u"Key & Amount", u"Position(Key; \"-\"; 1; 1)"}},
        {u"Main::Key", {u"Amount + Length(Key)", u"Amount"}},
    };
    // The first row that differs, if any, shown whole.
    const auto same = [](const std::vector<std::string>& got, const std::vector<std::string>& expected,
                         const char* how) {
        for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
            const std::string a = i < got.size() ? got[i] : "(none)", b = i < expected.size() ? expected[i] : "(none)";
            if (a != b) {
                ADD_FAILURE() << how << ": row " << i << "\n  got      " << a.substr(0, 300) << "\n  expected "
                              << b.substr(0, 300);
                return;
            }
        }
    };
    const auto generate = [&](const QXChart::ChartDataDefinition& definition, bool views, bool offers) {
        ChartCalculation::ViewStoredValues(views);
        RecordingContainer container;
        const Rows rows = GenerateRows(definition, offers, container);
        ChartCalculation::ViewStoredValues(true);
        return ExactRows(rows);
    };
    // And for an account that may not see the amounts, or the keys.
    HidingPrivileges privileges;
    const auto limit = [&](int hidden) {
        privileges.mHidden = {hidden == 1 ? kAmountField : kTextField};
        mFile->SetPrivileges(KNull, hidden == 0);
        External().mTestPrivileges = hidden != 0 ? &privileges : nullptr;
    };
    // Every chart both ways under full access; the first, its points as no point, for each
    // limited account.
    struct Round {
        const Chart* chart;
        bool asZero;
        int hidden;  // 0 nothing, 1 the amounts, 2 the keys
    };
    std::vector<Round> rounds;
    for (const Chart& chart : charts)
        for (bool asZero : {true, false}) rounds.push_back({&chart, asZero, 0});
    for (int hidden : {1, 2}) rounds.push_back({&charts[0], false, hidden});
    for (const Round& round : rounds) {
        const Chart& chart = *round.chart;
        const bool asZero = round.asZero;
        const int hidden = round.hidden;
        limit(hidden);
        const std::u16string x(chart.x);
        SCOPED_TRACE(std::string(x.begin(), x.end()) + (asZero ? " as zero" : " as no point") +
                     (hidden == 0 ? "" : hidden == 1 ? ", amounts hidden" : ", keys hidden"));
        MakeFoundSet();
        QXChart::ChartDataDefinition definition = FoundSetDefinition();
        QXChart::ChartDataDefinitionTestAccess::SetInvalidPointsAsZero(definition, asZero);
        SetCalcs(definition, x, chart.ys);
        const std::vector<std::string> engine = generate(definition, false, false);
        ASSERT_EQ(engine.size(), size_t(kRecords));
        const uint64_t taken = QXChart::ChartRecordCursor::TakenOffers();
        same(generate(definition, true, true), engine, "bytes given");
        if (hidden == 0 && chart.ys[1].find(u"Amount * 2") == 0) {
            EXPECT_GT(QXChart::ChartRecordCursor::TakenOffers() - taken, uint64_t(kRecords / 2));
        }
        same(generate(definition, true, false), engine, "bytes read again");
        same(generate(definition, false, true), engine, "values given");
    }
    limit(0);
    EXPECT_GT(edited.size(), 100u);
}

}  // namespace
}  // namespace Quarn::ChartDataTest
