/*
 * Exercises the rules for field definitions against a stored file: which raw records are accepted,
 * what summaries and indexes a field may have, when two formulas count as equal, and what work a
 * changed field leaves for the table update. The first half stores definitions and records
 * directly and reads them through mCatalog, whose cache is cleared when a field is stored again
 * under the same key. The second half works with DBSchema edits, where a field is opened, changed
 * and committed or deleted inside an opened catalog, and its deferred flags are read before the
 * edit is aborted.
 */
#include <gtest/gtest.h>

#include "DBEngine/Calc/DBCalcFormula.h"
#include "DBEngine/Calc/DBCalcNodes.h"
#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Fields/tests/FieldTestSupport.h"
#include "Support/Runtime/ErrorString.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::FieldTest {
namespace {

using F = DBField;

class DBFieldRulesTest : public FieldFile {};

TEST_F(DBFieldRulesTest, FixedRecordsCountOnlyAtTheirExactSizeWithSoundKeys) {
    StoreField(1, {F::kSummary, kDBNumber});
    // The record is 30 bytes: kind, options, then two specs of 14 bytes, made of a 6-byte table
    // key, a 6-byte field key and a 2-byte repetition. A key starts with its length, so offset 2
    // is the length of the first table key and offset 8 that of the first field key.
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
        // A refused record leaves the definition at kind 1, options 0 and unknown keys. It must
        // not be half filled, as could happen with a bad length at offset 8 behind a readable kind
        // byte.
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

    // The lookup record is 22 bytes: the type, one more byte, a 14-byte spec and a 6-byte table
    // key. 21 and 23 bytes are refused, and the type then reads as kNoCopy.
    const std::string lookup = std::string{char(2), char(1)} + SpecBytes(OtherTable(), FieldKey(5), 3) +
                               KeyBytes6(Table());
    for (const Case& c : {Case{lookup, true}, Case{lookup.substr(0, 21), false}, Case{lookup + 'x', false}}) {
        PutRaw(FieldKey(2), KLookup, c.record);
        F::LookupDef read;
        EXPECT_EQ(c.read, F(*mCatalog, FieldKey(2)).GetLookupDef(read)) << c.record.size();
        EXPECT_EQ(c.read ? F::LookupDef::kNextHigher : F::LookupDef::kNoCopy, read.mType);
        EXPECT_EQ(c.read ? Table() : Unknown(), read.mFromOccurrence);
    }

    // The entry record is 14 bytes: value list key, reading key, the input mode and one more byte.
    // The mode is signed, so char(-2) comes back as -2 and not as 254.
    const std::string entry = KeyBytes6(FieldKey(7)) + KeyBytes6(FieldKey(8)) + std::string{char(-2), 0};
    for (const Case& c : {Case{entry, true}, Case{entry.substr(0, 13), false}, Case{entry + 'x', false}}) {
        PutRaw(FieldKey(2), KEntry, c.record);
        F field(*mCatalog, FieldKey(2));
        HBSerialKey<5> list, reading;
        // The mode has no initial value here, so the 0 expected for a refused record must be
        // written by GetYomiganaInput even though it returns false.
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
    // An unknown list key in a well-formed record means no list but does not spoil the record: the
    // reading stored beside it is still found.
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
    // Looks at the file itself, since the getter alone could not tell a missing entry record from
    // one written with an unknown key.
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
    // 1220 answers for a field that is no candidate: a summary, or one without a field type or
    // data type. 1221 answers for a proper field of the wrong data type: kind 1 refuses to
    // summarize text, while kind 3 takes even a container. Kind 7 differs for the auxiliary field,
    // where text passes and a container gives 1220 instead of 1221.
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
    // Which option bit asks for an auxiliary field depends on the kind: 0x01 does so for kinds 2
    // and 7 but not 6, 0x10 for kinds 1 and 3. 0x14 counts because of its 0x10 part, while 0x04
    // alone does not.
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
    // A given type other than kDBNone takes the place of the summarized field's own, so kind 4
    // over a date yields kDBTime when given kDBTime. The kind's rule still applies afterwards:
    // kind 1 turns a given date into a number, as it does a stored one, while a time stays a time.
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
        // The rows store field 1 anew under the same key; without this the catalog could answer
        // with the previous row's data type.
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
    // Field 1 does exist in this table with a data type, so anything but kDBNone would mean that
    // the table key was ignored.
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
    // Field 1 is the one under test and field 9 is never stored; an unknown table key means the
    // field's own table. 1219 marks a summary that refers to itself, through either spec. A
    // foreign table is treated differently by the two specs: a summarized field there fails with
    // 10, while an auxiliary field there is accepted even though it is missing.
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
        // Removes the summary record a previous row may have left, so that a row with an empty
        // summary really has none.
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
    // Checking for unique or existing values needs an index, so Validate switches on kIndexKind0
    // itself and keeps what was set: the text row goes in with kIndexKind1 and comes out with
    // both. Where no index is possible, as for a global or kNotIndexable field, it answers 8207
    // and adds none.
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
    // This field belongs to the new catalog, where kUnique neither adds an index nor fails with
    // 8207.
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
    // Byte 15 falls in the repetition of the summarized spec, which starts at 2 + 6 + 6 = 14, so
    // this record names the same field and still has to count as different.
    repetition[15] = 2;
    PutRaw(FieldKey(3), KSummary, repetition);
    const F a(*mCatalog, FieldKey(1)), b(*mCatalog, FieldKey(2)), c(*mCatalog, FieldKey(3));
    const F normal(*mCatalog, FieldKey(4)), otherNormal(*mCatalog, FieldKey(6)), none(*mCatalog, FieldKey(9));
    EXPECT_TRUE(F::HasSameFormula(a, b));
    EXPECT_FALSE(F::HasSameFormula(a, c));
    EXPECT_FALSE(F::HasSameFormula(a, normal));
    // Two normal fields have no summary to tell them apart and count as the same, whereas a field
    // that is not stored does not match a normal one.
    EXPECT_TRUE(F::HasSameFormula(normal, otherNormal));
    // A summary without its record is never the same.
    StoreField(7, {F::kSummary, kDBNumber});
    EXPECT_FALSE(F::HasSameFormula(F(*mCatalog, FieldKey(7)), F(*mCatalog, FieldKey(7))));
    EXPECT_FALSE(F::HasSameFormula(none, normal));
}

TEST_F(DBFieldRulesTest, CalculationsHaveTheSameFormulaWhenTheirTreesAgree) {
    // A stored formula is a node under KFormula: its context, its text and its compiled
    // stream; only the context and the compiled tree count, not how the text was typed.
    auto storeFormula = [&](uint64_t n, const std::string& text, uint16_t opcode, const HBSerialKey<5>& context) {
        StoreField(n, {F::kCalculation, kDBNumber});
        // The context goes into both operands as well as under KAlias, so field 4 differs from
        // field 1 inside its compiled tree too.
        const DBOperation tree(opcode, new DBFieldRefArg(DBFieldSpec(context, FieldKey(8), 1), 0),
                               new DBFieldRefArg(DBFieldSpec(context, FieldKey(9), 1), 0));
        StringSwapStream out;
        ASSERT_EQ(int(tree.WriteAsPolish(out)), 0);
        const std::string polish = out.str();
        HBPosition root, node;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        Path path = NodePath(Table(), FieldKey(n));
        path.Append(KFormula);
        node.SetAnchor(root, path);
        node.Put(KAlias, context);
        node.Put(KFormula, text.data(), uint32_t(text.size()));
        node.Put(KPolish, polish.data(), uint32_t(polish.size()));
        node.Disassociate();
    };
    storeFormula(1, "a+b", 37, Table());
    storeFormula(2, "a + b // sum", 37, Table());
    storeFormula(3, "a-b", 38, Table());
    storeFormula(4, "a+b", 37, OtherTable());
    StoreField(5, {F::kCalculation, kDBNumber});
    const F a(*mCatalog, FieldKey(1));
    // The formulas stored with fields 2 to 5 loaded as field 1's.
    const DBCalcTree first(a, DBCalcTree::kCalculation);
    // Loading with field 1 as the owner takes the owning field out of the comparison;
    // HasSameFormula tells fields 1 and 2 apart although their trees agree. Field 5 has no
    // formula, so Load fails and leaves a tree unlike the first. Comparing both ways shows that
    // the equality is symmetric.
    auto sameAs = [&](uint64_t n) {
        HBPosition root, node;
        EXPECT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        EXPECT_TRUE(node.GetAnchor(root, NodePath(Table(), FieldKey(n))));
        DBCalcTree other(a, DBCalcTree::kCalculation);
        const bool loaded = other.Load(node, KFormula);
        node.Disassociate();
        EXPECT_EQ(loaded, n != 5) << n;
        return first == other && other == first;
    };
    EXPECT_TRUE(sameAs(2));  // spacing and comments do not count
    EXPECT_FALSE(sameAs(3));
    EXPECT_FALSE(sameAs(4));
    EXPECT_FALSE(sameAs(5));
    EXPECT_TRUE(F::HasSameFormula(a, F(*mCatalog, FieldKey(1))));
    EXPECT_FALSE(F::HasSameFormula(a, F(*mCatalog, FieldKey(2)))) << "another field";
    // Unlike a summary without its record, a calculation without a formula is the same as itself.
    EXPECT_TRUE(F::HasSameFormula(F(*mCatalog, FieldKey(5)), F(*mCatalog, FieldKey(5))));
    DBCalcTree tree(a, DBCalcTree::kCalculation);
    EXPECT_TRUE(tree.GetCalc());
    // The tree already holds a formula here. The kValidation request finds none and has to empty
    // the tree as well, or a caller that ignores the result would go on with the calculation's
    // formula.
    EXPECT_TRUE(a.GetCalculationCode(F::kCalculation0, tree));
    EXPECT_FALSE(a.GetCalculationCode(F::kValidation, tree));
    EXPECT_FALSE(tree.GetCalc());
}

TEST_F(DBFieldRulesTest, DeletingAskedOfAFileWithoutPrivilegeSetsIsRefused) {
    StoreField(1, {});
    F field(*mCatalog, FieldKey(1));
    // With no privilege sets to ask about the field, the answer is a refusal and not a silent
    // go-ahead; DeleteFlagsAndRefusals gets the same 3 through Delete.
    EXPECT_EQ(3, field.DoDeleteProcessing(nullptr));
}

TEST_F(DBFieldRulesTest, UnknownFormulaSelectorFindsNothing) {
    StoreField(1, {F::kCalculation, kDBNumber});
    F field(*mCatalog, FieldKey(1));
    EXPECT_EQ(nullptr, field.GetCalculationCode(F::CalculationSelector(7)).Get());
}

}  // namespace
}  // namespace Quarn::FieldTest

namespace Quarn::FieldTest {
namespace {

using F = DBField;

// Commit and delete processing of fields committed through schema edits: the flags the
// table update later works from.
class DBFieldProcessingTest : public FieldFile {
protected:
    void SetUp() override {
        FieldFile::SetUp();
        // Needs the base fixture set up first. The catalog stored here is the one the schema edits
        // below open.
        StoreCatalog(Table());
    }
    // Opens the field in a schema edit, applies the change, commits the field and gives
    // the deferred flags it recorded; the schema edit is dropped.
    template <class Change>
    unsigned long FlagsOfCommit(const HBSerialKey<5>& key, Change change) {
        DBSchema schema(*mUser);
        DBFieldCatalog* catalog = schema.GetFieldCatalog(Table(), false);
        EXPECT_NE(catalog, nullptr);
        EXPECT_EQ(0, catalog->Open());
        DBField field(*catalog, key);
        EXPECT_EQ(0, field.Open());
        change(field);
        EXPECT_EQ(0, field.Commit(true, nullptr));
        // Read before Abort, because the flags belong to the edit. A new DBField on the same key
        // finds them, so they are kept by key and not by object.
        const unsigned long flags = catalog->GetDeferredOps(DBField(*catalog, key));
        schema.Abort();
        return flags;
    }
    // Passes Delete's error out through result and gives the flags either way, so a refused delete
    // can be checked for having recorded nothing. As the edit is aborted, the field survives and
    // the same key can be deleted again.
    unsigned long FlagsOfDelete(const HBSerialKey<5>& key, DBError& result) {
        DBSchema schema(*mUser);
        DBFieldCatalog* catalog = schema.GetFieldCatalog(Table(), false);
        EXPECT_EQ(0, catalog->Open());
        DBField field(*catalog, key);
        result = field.Delete(nullptr);
        const unsigned long flags = catalog->GetDeferredOps(DBField(*catalog, key));
        schema.Abort();
        return flags;
    }
};

TEST_F(DBFieldProcessingTest, CommitFlagsTable) {
    const unsigned long kIndexed = F::kIndexKind0;
    struct Case {
        const char* what;
        Definition before;
        Definition after;
        const char* newName;  // null: unchanged
        unsigned long flags;
    };
    // The flags add up from separate bits. A changed data type gives 0x40, with 0x400 for text to
    // date or 0x800 for text to timestamp, and 0x10 if the field is indexed: 0x0450 for the
    // indexed text. Going global is 0x40 + 0x01, and going back adds 0x02. Fewer repetitions give
    // 0x1000 + 0x40 + 0x04, but an unstored calculation gets 0x1000 alone. Language 21 yields 0
    // because the field already has that language.
    const Case cases[] = {
        {"rename", {F::kNormal, kDBText}, {F::kNormal, kDBText}, "Renamed", 0x0200},
        {"text to date", {F::kNormal, kDBText}, {F::kNormal, kDBDate}, nullptr, 0x0440},
        {"indexed text to date", {F::kNormal, kDBText, kIndexed}, {F::kNormal, kDBDate, kIndexed}, nullptr, 0x0450},
        {"text to timestamp", {F::kNormal, kDBText}, {F::kNormal, kDBTimeStamp}, nullptr, 0x0840},
        {"timestamp to date", {F::kNormal, kDBTimeStamp}, {F::kNormal, kDBDate}, nullptr, 0x0040},
        {"container to text", {F::kNormal, kDBContainer}, {F::kNormal, kDBText}, nullptr, 0x0048},
        {"stored to global", {F::kNormal, kDBNumber}, {F::kNormal, kDBNumber, F::kGlobal}, nullptr, 0x41},
        {"global to stored", {F::kNormal, kDBNumber, F::kGlobal}, {F::kNormal, kDBNumber}, nullptr, 0x43},
        {"repetitions 5 to 3", {F::kNormal, kDBText, 0, 0, 5}, {F::kNormal, kDBText, 0, 0, 3}, nullptr, 0x1044},
        {"repetitions 3 to 5", {F::kNormal, kDBText, 0, 0, 3}, {F::kNormal, kDBText, 0, 0, 5}, nullptr, 0x0040},
        {"index added", {F::kNormal, kDBNumber}, {F::kNormal, kDBNumber, kIndexed}, nullptr, 0x10},
        {"index removed", {F::kNormal, kDBNumber, kIndexed}, {F::kNormal, kDBNumber}, nullptr, 0x20},
        {"index language", {F::kNormal, kDBText, kIndexed}, {F::kNormal, kDBText, kIndexed, 0, 1, 0, 31}, nullptr, 0x10},
        {"same language spelled out", {F::kNormal, kDBText, kIndexed}, {F::kNormal, kDBText, kIndexed, 0, 1, 0, 21}, nullptr, 0},
        {"auto-enter calculation", {F::kNormal, kDBText}, {F::kNormal, kDBText, F::kAutoEnterCalc}, nullptr, 0x80},
        {"lookup kept", {F::kNormal, kDBText, F::kLookup}, {F::kNormal, kDBText, F::kLookup}, nullptr, 0x80},
        {"unstored calculation to 3 repetitions",
         {F::kCalculation, kDBNumber, F::kUnstored, 0, 5},
         {F::kCalculation, kDBNumber, F::kUnstored, 0, 3},
         nullptr,
         0x1000},
        {"nothing", {F::kNormal, kDBNumber}, {F::kNormal, kDBNumber}, nullptr, 0},
    };
    uint64_t n = 0;
    for (const Case& c : cases) {
        // The edits are aborted, but the fields from CommitField stay in the file, so their names
        // are numbered to keep them distinct.
        const std::string name = "Field " + std::to_string(++n);
        const HBSerialKey<5> key = CommitField(name.c_str(), c.before);
        const unsigned long flags = FlagsOfCommit(key, [&](DBField& field) {
            Define(field, c.after);
            if (c.newName) {
                EXPECT_EQ(0, field.SetName(Text(c.newName)));
            }
        });
        EXPECT_EQ(c.flags, flags) << c.what << std::hex << " got 0x" << flags;
    }
}

TEST_F(DBFieldProcessingTest, DataModCountGrowsWithRecordWork) {
    const HBSerialKey<5> key = CommitField("Counted", {F::kNormal, kDBText});
    auto count = [&] {
        HBKey<11> value;
        value = KNull;
        F(*mCatalog, key).GetMemberData(KDataModCount, value, 11);
        return value;
    };
    auto commit = [&](auto change) {
        DBSchema schema(*mUser);
        DBFieldCatalog* catalog = schema.GetFieldCatalog(Table(), false);
        ASSERT_EQ(0, catalog->Open());
        DBField field(*catalog, key);
        ASSERT_EQ(0, field.Open());
        change(field);
        EXPECT_EQ(0, field.Commit(true, nullptr));
        // Unlike FlagsOfCommit, this commits the schema itself, since the count is read outside
        // the edit.
        const DBError committed = schema.Commit(nullptr);
        EXPECT_TRUE(committed == 0 || committed == 3) << committed;
        // The count is read through mCatalog, which could otherwise still know the field as it was
        // before the edit.
        mCatalog->ClearCachedData();
    };
    const HBKey<11> before = count();
    commit([](DBField& field) { EXPECT_EQ(0, field.SetName(Text("Renamed"))); });
    EXPECT_EQ(before, count()) << "a rename leaves the records alone";
    commit([](DBField& field) { field.SetDataType(kDBNumber); });
    // Turning text into a number reworks the records once, so the expected count is the old one
    // plus exactly 1.
    HBKey<11> after = before;
    after.IncrementSerialKey(1);
    EXPECT_EQ(after, count());
}

TEST_F(DBFieldProcessingTest, DeleteFlagsAndRefusals) {
    FixedPrivilegeSets sets;
    struct Case {
        Definition definition;
        unsigned long flags;
    };
    // The unstored calculation shows the common part, 0x01E0. A field with stored data adds 0x01,
    // a global a further 0x02 and a container 0x08, so the container row is 0x01E0 + 0x01 + 0x08 =
    // 0x01E9.
    const Case cases[] = {
        {{F::kCalculation, kDBNumber, F::kUnstored}, 0x01E0},
        {{F::kNormal, kDBText}, 0x01E1},
        {{F::kNormal, kDBText, F::kGlobal}, 0x01E3},
        {{F::kNormal, kDBContainer}, 0x01E9},
    };
    uint64_t n = 0;
    for (const Case& c : cases) {
        const std::string name = "Field " + std::to_string(++n);
        const HBSerialKey<5> key = CommitField(name.c_str(), c.definition);
        DBError result;
        // The same field is tried three times: nobody to ask gives 3, a set that uses it gives
        // 8210 with the set's name attached, and an unused field is deleted. The pointer is reset
        // here because the previous pass ends with the sets in place.
        mTestUser->mPrivilegeSets = nullptr;
        FlagsOfDelete(key, result);
        EXPECT_EQ(3, result) << "no privilege sets to ask";
        mTestUser->mPrivilegeSets = &sets;
        sets.mUses = true;
        EXPECT_EQ(0u, FlagsOfDelete(key, result));
        EXPECT_EQ(8210, result);
        ErrorString named(result);
        EXPECT_EQ("Data Entry", CatalogTest::Std(named.mString));
        sets.mUses = false;
        EXPECT_EQ(c.flags, FlagsOfDelete(key, result)) << n;
        EXPECT_EQ(0, result);
    }
}

TEST_F(DBFieldProcessingTest, ANameAnotherFieldHasIsADuplicate) {
    const HBSerialKey<5> amount = CommitField("Amount", {F::kNormal, kDBNumber});
    const HBSerialKey<5> lead = CommitField(" Lead", {F::kNormal, kDBText});
    struct Case {
        const char* name;
        const HBSerialKey<5>* asker;
        int want;
    };
    const HBSerialKey<5> other = FieldKey(99);
    // The name " Lead" gives 12 when another field asks and 8200 when its owner does, so the
    // duplicate check comes before the one that refuses the name itself. A field's own name is no
    // duplicate, hence 0 for "Amount" asked by its owner.
    for (const Case& c : {Case{"Amount", &other, 12}, Case{" Lead", &other, 12}, Case{"Amount", &amount, 0},
                          Case{" Lead", &lead, 8200}, Case{"Total", &other, 0}}) {
        EXPECT_EQ(c.want, F(*mCatalog, *c.asker).ValidateName(Text(c.name))) << c.name;
    }
}

TEST_F(DBFieldProcessingTest, EntrySettersInsideAnEditKeepTheOtherPart) {
    const HBSerialKey<5> key = CommitField("Listed", {F::kNormal, kDBText});
    FlagsOfCommit(key, [&](DBField& field) {
        // Both parts share one KEntry record, so a setter has to carry over the part it does not
        // change. The list key is set second; the reading and mode 2 must survive it.
        field.SetYomiganaInput(F::YomiganaInput(2), FieldKey(8));
        field.SetValidValueListKey(FieldKey(7));
        HBSerialKey<5> list, reading;
        F::YomiganaInput mode;
        EXPECT_TRUE(field.GetValidValueListKey(list));
        EXPECT_TRUE(field.GetYomiganaInput(mode, reading));
        EXPECT_EQ(FieldKey(7), list);
        EXPECT_EQ(FieldKey(8), reading);
        EXPECT_EQ(2, int(mode));
    });
}

TEST_F(DBFieldProcessingTest, ForcedOptionsOutsideAnEditReachTheFile) {
    const HBSerialKey<5> key = CommitField("Forced", {F::kNormal, kDBNumber, F::kIndexKind0});
    {
        const F field(*mCatalog, key);
        // Forced, the options go to the file although no edit is open. This object's scope ends
        // before the cache is cleared, so the next read has to come from the file.
        field.OverrideOptions(F::kIndexKind0 | F::kEvaluationFlag, true);
    }
    mCatalog->ClearCachedData();
    EXPECT_EQ(F::kIndexKind0 | F::kEvaluationFlag, F(*mCatalog, key).GetOptions());
    // Unforced, outside an edit: memory only.
    {
        const F field(*mCatalog, key);
        field.OverrideOptions(0, false);
        EXPECT_EQ(0u, field.GetOptions());
    }
    mCatalog->ClearCachedData();
    EXPECT_EQ(F::kIndexKind0 | F::kEvaluationFlag, F(*mCatalog, key).GetOptions());
}

TEST_F(DBFieldProcessingTest, OverridingIntoAnUnstoredFieldDropsItsIndexAndData) {
    const HBSerialKey<5> key = CommitField("Calc", {F::kCalculation, kDBNumber, F::kIndexKind0});
    DBSchema schema(*mUser);
    DBFieldCatalog* catalog = schema.GetFieldCatalog(Table(), false);
    ASSERT_EQ(0, catalog->Open());
    const F field(*catalog, key);
    // Stands for an index build already waiting when the field becomes unstored. The override must
    // take back this 0x10 and record 0x20 for dropping the index and 0x01 for the data, together
    // 0x21. kIndexKind0 is passed along with kUnstored and still has to vanish from the options.
    catalog->PutDeferredOps(field, 0x10);
    field.OverrideOptions(F::kIndexKind0 | F::kUnstored, false);
    EXPECT_EQ(F::kUnstored, field.GetOptions());
    EXPECT_EQ(0x21u, catalog->GetDeferredOps(field));
    schema.Abort();
}

}  // namespace
}  // namespace Quarn::FieldTest
