#include <gtest/gtest.h>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"

namespace Quarn::FieldTest {
namespace {

using F = DBField;

class DBFieldRulesTest : public FieldFile {};

TEST_F(DBFieldRulesTest, FixedRecordsCountOnlyAtTheirExactSizeWithSoundKeys) {
    StoreField(1, {F::kSummary, kDBNumber});
    const std::string summary = SummaryBytes(4, 0x11, Unknown(), FieldKey(2), OtherTable(), FieldKey(3));
    std::string longKey = summary;
    longKey[2] = 6;  // a key length past the key's storage
    std::string badSubKey = summary;
    badSubKey[8] = char(HBSerialKey<5>(2).Length() + 1);  // the count disagrees with the sub-key
    struct Case {
        std::string record;
        bool read;
    };
    for (const Case& c : {Case{summary, true}, Case{summary.substr(0, 29), false}, Case{summary + '\0', false},
                          Case{longKey, false}, Case{badSubKey, false}}) {
        PutRaw(FieldKey(1), KSummary, c.record);
        F field(*mCatalog, FieldKey(1));
        F::SummaryDef def;
        EXPECT_EQ(c.read, field.GetSummaryDef(def)) << c.record.size();
        EXPECT_EQ(c.read ? 4 : 1, def.mKind);
        EXPECT_EQ(c.read ? 0x11 : 0, def.mOptions);
        EXPECT_EQ(c.read ? FieldKey(2) : Unknown(), def.mSummarized.GetFieldKey());
        EXPECT_EQ(c.read ? OtherTable() : Unknown(), def.mAuxiliary.GetTableKey());
    }
    // Only a summary field has a summary.
    StoreField(2, {F::kNormal, kDBNumber});
    PutRaw(FieldKey(2), KSummary, summary);
    F::SummaryDef def;
    EXPECT_FALSE(F(*mCatalog, FieldKey(2)).GetSummaryDef(def));

    const std::string lookup = std::string{char(2), char(1)} + SpecBytes(OtherTable(), FieldKey(5), 3) +
                               KeyBytes6(Table());
    for (const Case& c : {Case{lookup, true}, Case{lookup.substr(0, 21), false}, Case{lookup + 'x', false}}) {
        PutRaw(FieldKey(2), KLookup, c.record);
        F::LookupDef read;
        EXPECT_EQ(c.read, F(*mCatalog, FieldKey(2)).GetLookupDef(read)) << c.record.size();
        EXPECT_EQ(c.read ? F::LookupDef::kNextHigher : F::LookupDef::kNoCopy, read.mType);
        EXPECT_EQ(c.read ? Table() : Unknown(), read.mFromOccurrence);
    }

    const std::string entry = KeyBytes6(FieldKey(7)) + KeyBytes6(FieldKey(8)) + std::string{char(-2), 0};
    for (const Case& c : {Case{entry, true}, Case{entry.substr(0, 13), false}, Case{entry + 'x', false}}) {
        PutRaw(FieldKey(2), KEntry, c.record);
        F field(*mCatalog, FieldKey(2));
        HBSerialKey<5> list, reading;
        F::YomiganaInput mode;
        EXPECT_EQ(c.read, field.GetValidValueListKey(list)) << c.record.size();
        EXPECT_EQ(c.read, field.GetYomiganaInput(mode, reading)) << c.record.size();
        EXPECT_EQ(c.read ? FieldKey(7) : Unknown(), list);
        EXPECT_EQ(c.read ? FieldKey(8) : Unknown(), reading);
        EXPECT_EQ(c.read ? -2 : 0, int(mode));
    }
}

TEST_F(DBFieldRulesTest, ValueListKeyOfKUnknownIsNoValueList) {
    StoreField(1, {});
    PutRaw(FieldKey(1), KEntry, KeyBytes6(Unknown()) + KeyBytes6(FieldKey(8)) + std::string(2, '\0'));
    F field(*mCatalog, FieldKey(1));
    HBSerialKey<5> list;
    EXPECT_FALSE(field.GetValidValueListKey(list));
    EXPECT_EQ(Unknown(), list);
    HBSerialKey<5> reading;
    F::YomiganaInput mode;
    EXPECT_TRUE(field.GetYomiganaInput(mode, reading));
}

TEST_F(DBFieldRulesTest, EntrySettersChangeNothingOutsideAnEdit) {
    StoreField(1, {});
    F field(*mCatalog, FieldKey(1));
    field.SetValidValueListKey(FieldKey(4));
    field.SetYomiganaInput(F::YomiganaInput(1), FieldKey(5));
    HBSerialKey<5> list;
    EXPECT_FALSE(field.GetValidValueListKey(list));
    Path path = NodePath(Table(), FieldKey(1));
    path.Append(KEntry);
    EXPECT_EQ(0, Stored(path));
}

TEST_F(DBFieldRulesTest, SummarizedAndAuxiliaryFieldRules) {
    struct Case {
        uint8_t kind;
        F::FieldType type;
        DBDataType data;
        int summarized;
        int auxiliary;
    };
    const Case cases[] = {
        {1, F::kNormal, kDBNumber, 0, 0},
        {1, F::kNormal, kDBText, 1221, 0},
        {3, F::kNormal, kDBText, 0, 0},
        {3, F::kNormal, kDBContainer, 0, 0},
        {4, F::kCalculation, kDBDate, 0, 0},
        {2, F::kNormal, kDBText, 1221, 1221},
        {7, F::kNormal, kDBText, 1221, 0},
        {7, F::kNormal, kDBContainer, 1221, 1220},
        {2, F::kNormal, kDBContainer, 1221, 1221},
        {1, F::kSummary, kDBNumber, 1220, 1220},
        {1, F::kTypeNotSet, kDBNumber, 1220, 1220},
        {3, F::kNormal, kDBNone, 1220, 1220},
    };
    for (const Case& c : cases) {
        F::SummaryDef def;
        def.mKind = c.kind;
        auto field = MakeField(1, {c.type, c.data});
        EXPECT_EQ(c.summarized, def.ValidateSummarizedField(*field)) << int(c.kind) << " " << c.type << " " << c.data;
        EXPECT_EQ(c.auxiliary, def.ValidateAuxField(*field)) << int(c.kind) << " " << c.type << " " << c.data;
    }
    F::SummaryDef def;
    struct Need {
        uint8_t kind, options;
        bool needs;
    };
    for (const Need& n : {Need{2, 0x01, true}, Need{7, 0x01, true}, Need{2, 0, false}, Need{6, 0x01, false},
                          Need{1, 0x10, true}, Need{3, 0x14, true}, Need{1, 0x04, false}}) {
        def.mKind = n.kind;
        def.mOptions = n.options;
        EXPECT_EQ(n.needs, def.NeedsAuxField()) << int(n.kind) << " " << int(n.options);
    }
}

TEST_F(DBFieldRulesTest, SummaryResultTypes) {
    struct Case {
        uint8_t kind;
        DBDataType summarized;
        DBDataType given;
        DBDataType want;
    };
    const Case cases[] = {
        {1, kDBDate, kDBNone, kDBNumber},     {1, kDBTimeStamp, kDBNone, kDBNumber},
        {1, kDBTime, kDBNone, kDBTime},       {4, kDBDate, kDBNone, kDBDate},
        {5, kDBTimeStamp, kDBNone, kDBTimeStamp}, {2, kDBNumber, kDBNone, kDBNumber},
        {3, kDBText, kDBNone, kDBNumber},     {6, kDBDate, kDBNone, kDBNumber},
        {7, kDBText, kDBNone, kDBNumber},     {8, kDBText, kDBNone, kDBText},
        {4, kDBDate, kDBTime, kDBTime},       {1, kDBNumber, kDBDate, kDBNumber},
    };
    for (const Case& c : cases) {
        StoreField(1, {F::kNormal, c.summarized});
        mCatalog->ClearCachedData();
        F::SummaryDef def;
        def.mKind = c.kind;
        def.mSummarized.mFieldKey = FieldKey(1);
        EXPECT_EQ(c.want, def.GetResultType(*mCatalog, c.given)) << int(c.kind) << " " << c.summarized;
    }
    // A summarized field of another table is not read.
    F::SummaryDef other;
    other.mKind = 4;
    other.mSummarized.mTableKey = OtherTable();
    other.mSummarized.mFieldKey = FieldKey(1);
    EXPECT_EQ(kDBNone, other.GetResultType(*mCatalog, kDBNone));
}

TEST_F(DBFieldRulesTest, ValidateDefinitionTable) {
    // Fields the summaries refer to.
    StoreField(2, {F::kNormal, kDBText});
    StoreField(3, {F::kNormal, kDBNumber});
    StoreField(4, {F::kSummary, kDBNumber});
    struct Case {
        const char* what;
        Definition definition;
        std::string summary;  // none when empty
        int want;
    };
    const Case cases[] = {
        {"no data type", {F::kNormal, kDBNone}, "", 408},
        {"no field type", {F::kTypeNotSet, kDBText}, "", 413},
        {"plain text", {F::kNormal, kDBText}, "", 0},
        {"summary record missing", {F::kSummary, kDBNumber}, "", 10},
        {"summary of another table",
         {F::kSummary, kDBNumber},
         SummaryBytes(1, 0, OtherTable(), FieldKey(3), Unknown(), Unknown()),
         10},
        {"summarizes itself", {F::kSummary, kDBNumber}, SummaryBytes(1, 0, Unknown(), FieldKey(1), Unknown(), Unknown()), 1219},
        {"count of text", {F::kSummary, kDBNumber}, SummaryBytes(3, 0, Unknown(), FieldKey(2), Unknown(), Unknown()), 0},
        {"total of text", {F::kSummary, kDBNumber}, SummaryBytes(1, 0, Unknown(), FieldKey(2), Unknown(), Unknown()), 1221},
        {"total of a summary", {F::kSummary, kDBNumber}, SummaryBytes(1, 0, Unknown(), FieldKey(4), Unknown(), Unknown()), 1220},
        {"total of a missing field", {F::kSummary, kDBNumber}, SummaryBytes(1, 0, Unknown(), FieldKey(9), Unknown(), Unknown()), 1220},
        {"weighted average by text", {F::kSummary, kDBNumber}, SummaryBytes(2, 1, Unknown(), FieldKey(3), Unknown(), FieldKey(2)), 1221},
        {"weighted average by number", {F::kSummary, kDBNumber}, SummaryBytes(2, 1, Unknown(), FieldKey(3), Unknown(), FieldKey(3)), 0},
        {"fraction grouped by text", {F::kSummary, kDBNumber}, SummaryBytes(7, 1, Unknown(), FieldKey(3), Unknown(), FieldKey(2)), 0},
        {"restarts at itself", {F::kSummary, kDBNumber}, SummaryBytes(1, 0x10, Unknown(), FieldKey(3), Unknown(), FieldKey(1)), 1219},
        {"restarts at a missing field", {F::kSummary, kDBNumber}, SummaryBytes(1, 0x10, Unknown(), FieldKey(3), Unknown(), FieldKey(9)), 1220},
        {"restarts in a missing table", {F::kSummary, kDBNumber}, SummaryBytes(1, 0x10, Unknown(), FieldKey(3), OtherTable(), FieldKey(9)), 0},
    };
    for (const Case& c : cases) {
        StoreField(1, c.definition);
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        ASSERT_TRUE(node.GetAnchor(root, NodePath(Table(), FieldKey(1))));
        node.Delete(KSummary);
        node.Disassociate();
        if (!c.summary.empty()) PutRaw(FieldKey(1), KSummary, c.summary);
        mCatalog->ClearCachedData();
        F field(*mCatalog, FieldKey(1));
        EXPECT_EQ(c.want, field.Validate(nullptr)) << c.what;
    }
}

TEST_F(DBFieldRulesTest, UniqueValidationIndexesOrRefuses) {
    struct Case {
        Definition definition;
        int want;
        unsigned long indexFlags;
    };
    const Case cases[] = {
        {{F::kNormal, kDBNumber, 0, F::kUnique}, 0, F::kIndexKind0},
        {{F::kNormal, kDBText, F::kIndexKind1, F::kExisting}, 0, F::kIndexKind0 | F::kIndexKind1},
        {{F::kNormal, kDBNumber, F::kGlobal, F::kUnique}, 8207, 0},
        {{F::kCalculation, kDBNumber, F::kUnstored, F::kUnique}, 0, 0},  // a calculation has no validation
        {{F::kNormal, kDBNumber, F::kNotIndexable, F::kExisting}, 8207, 0},
        {{F::kNormal, kDBContainer, 0, F::kUnique}, 0, 0},  // containers lose the check itself
    };
    for (const Case& c : cases) {
        auto field = MakeField(1, c.definition);
        EXPECT_EQ(c.want, field->Validate(nullptr)) << std::hex << c.definition.mOptions;
        EXPECT_EQ(c.indexFlags, field->GetOptions() & F::kIndexFlags) << std::hex << c.definition.mOptions;
    }
    // An external table's fields are not indexed for it.
    mCatalog = new DBFieldCatalog(*mUser, Table(), true);
    auto external = MakeField(1, {F::kNormal, kDBNumber, F::kSupplemental, F::kUnique});
    EXPECT_EQ(0, external->Validate(nullptr));
    EXPECT_EQ(0u, external->GetOptions() & F::kIndexFlags);
}

TEST_F(DBFieldRulesTest, SummariesHaveTheSameFormulaWhenTheirRecordsAgree) {
    const std::string total = SummaryBytes(1, 0, Unknown(), FieldKey(5), Unknown(), Unknown());
    StoreField(1, {F::kSummary, kDBNumber});
    StoreField(2, {F::kSummary, kDBNumber});
    StoreField(3, {F::kSummary, kDBNumber});
    StoreField(4, {F::kNormal, kDBNumber});
    StoreField(6, {F::kNormal, kDBNumber});
    PutRaw(FieldKey(1), KSummary, total);
    PutRaw(FieldKey(2), KSummary, total);
    std::string repetition = total;
    repetition[15] = 2;
    PutRaw(FieldKey(3), KSummary, repetition);
    const F a(*mCatalog, FieldKey(1)), b(*mCatalog, FieldKey(2)), c(*mCatalog, FieldKey(3));
    const F normal(*mCatalog, FieldKey(4)), otherNormal(*mCatalog, FieldKey(6)), none(*mCatalog, FieldKey(9));
    EXPECT_TRUE(F::HasSameFormula(a, b));
    EXPECT_FALSE(F::HasSameFormula(a, c));
    EXPECT_FALSE(F::HasSameFormula(a, normal));
    EXPECT_TRUE(F::HasSameFormula(normal, otherNormal));
    // A summary without its record is never the same.
    StoreField(7, {F::kSummary, kDBNumber});
    EXPECT_FALSE(F::HasSameFormula(F(*mCatalog, FieldKey(7)), F(*mCatalog, FieldKey(7))));
    EXPECT_FALSE(F::HasSameFormula(none, normal));
}

TEST_F(DBFieldRulesTest, DeletingAskedOfAFileWithoutPrivilegeSetsIsRefused) {
    StoreField(1, {});
    F field(*mCatalog, FieldKey(1));
    EXPECT_EQ(3, field.DoDeleteProcessing(nullptr));
}

TEST_F(DBFieldRulesTest, UnknownFormulaSelectorFindsNothing) {
    StoreField(1, {F::kCalculation, kDBNumber});
    F field(*mCatalog, FieldKey(1));
    EXPECT_EQ(nullptr, field.GetCalculationCode(F::CalculationSelector(7)).Get());
}

}  // namespace
}  // namespace Quarn::FieldTest
