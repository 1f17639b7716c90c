#include "DBEngine/Calc/DBCalcFormula.h"

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"

namespace Quarn::SchemaTest {
namespace {

class DBCalcFormulaTest : public SchemaFile {
protected:
    struct Stored {
        const char* alias;  // null: not stored
        const char* text;
        const char* polish;
    };
    // A stored formula under its own key below the formulas' node.
    void Store(uint64_t id, const Stored& formula) {
        const HBSerialKey<5> key = Key(id);
        HBPosition node(mStorage.get(), MakePath({&kFormulas, &key}));
        node.Disassociate();
        if (formula.alias) Put(MakePath({&kFormulas, &key}), KAlias, formula.alias);
        if (formula.text) Put(MakePath({&kFormulas, &key}), KFormula, formula.text);
        if (formula.polish) Put(MakePath({&kFormulas, &key}), KPolish, formula.polish);
    }
    const HBKey<3> kFormulas{std::in_place, 2, 1, 0x77};
};

TEST_F(DBCalcFormulaTest, FormulasAreEqualWhenTheirStoredFormsAre) {
    const Stored base{"\x80\x01", "Price * 2", "\x16\x01"};
    const struct {
        const char* what;
        Stored other;
        bool equal;
    } cases[] = {
        {"same stored form", base, true},
        {"other compiled stream", {"\x80\x01", "Price * 2", "\x16\x02"}, false},
        {"other text", {"\x80\x01", "Price*2", "\x16\x01"}, false},
        {"other context", {"\x80\x02", "Price * 2", "\x16\x01"}, false},
        {"no compiled stream", {"\x80\x01", "Price * 2", nullptr}, false},
        {"text only, twice", {nullptr, "1", nullptr}, false},
    };
    DBField field(*mUser, kTableA, Key(1));
    Store(1, base);
    HBPosition formulas(mStorage.get(), kFormulas);
    DBCalcTree first(field, DBCalcTree::kCalculation);
    ASSERT_TRUE(first.Load(formulas, Key(1)));
    uint64_t id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Store(++id, c.other);
        DBCalcTree second(field, DBCalcTree::kCalculation);
        ASSERT_TRUE(second.Load(formulas, Key(id)));
        EXPECT_EQ(first == second, c.equal);
        EXPECT_EQ(second == first, c.equal);
        EXPECT_EQ(first != second, !c.equal);
    }
    formulas.Disassociate();
}

TEST_F(DBCalcFormulaTest, NothingStoredLoadsNothing) {
    DBField field(*mUser, kTableA, Key(1));
    Store(1, {nullptr, nullptr, nullptr});  // an empty node
    Store(2, {"\x80\x01", "1", "\x13"});
    HBPosition formulas(mStorage.get(), kFormulas);
    DBCalcTree empty(field, DBCalcTree::kValidation);
    DBCalcTree missing(field, DBCalcTree::kValidation);
    DBCalcTree unloaded(field, DBCalcTree::kValidation);
    DBCalcTree loaded(field, DBCalcTree::kValidation);
    EXPECT_FALSE(empty.Load(formulas, Key(1)));
    EXPECT_FALSE(missing.Load(formulas, Key(9)));
    EXPECT_FALSE(missing.Load(formulas, KNull));
    ASSERT_TRUE(loaded.Load(formulas, Key(2)));
    EXPECT_TRUE(empty == missing);
    EXPECT_TRUE(missing == unloaded);
    EXPECT_FALSE(unloaded == loaded);
    // A failed load forgets what was loaded before.
    EXPECT_FALSE(loaded.Load(formulas, Key(9)));
    EXPECT_TRUE(loaded == unloaded);
    formulas.Disassociate();
}

TEST_F(DBCalcFormulaTest, WithoutTheFormulaEngineNothingIsLoaded) {
    HBPosition root(mStorage.get(), KNull);
    EXPECT_FALSE(DBCalcFormula::Get(*mUser, root, KFormula));
    root.Disassociate();
    EXPECT_TRUE(DBCalcScan::ValidFieldName(*mUser->GetTableAliasCatalog(), ValueTest::U(u"Price")));
}

TEST(DBCalcScan, QuoteNameWrapsTheNameInDollarBraces) {
    const struct {
        std::u16string name;
        std::u16string quoted;
    } cases[] = {
        {u"Price", u"${Price}"},
        {u"Unit Price", u"${Unit Price}"},
        {u"", u"${}"},
        {u"Pre\u00e7o \uff11", u"${Pre\u00e7o \uff11}"},
        {u"a::b", u"${a::b}"},
    };
    for (const auto& c : cases) {
        unistring name = ValueTest::U(c.name);
        DBCalcScan::QuoteName(name);
        EXPECT_EQ(name, ValueTest::U(c.quoted));
    }
}

}  // namespace
}  // namespace Quarn::SchemaTest
