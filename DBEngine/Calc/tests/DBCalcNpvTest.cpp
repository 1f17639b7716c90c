// Npv over the stored repetitions of a field in a record: empty repetitions and values that
// read as no number take no period, "?" makes the sum "?", and no value gives 0 without
// raising the non-empty flag. Expected sums are the discounted terms worked in Python's
// decimal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/Calc/DBCalcSolver.h"
#include "DBEngine/Calc/DBDataArg.h"
#include "DBEngine/Cursors/DBRecordCursor.h"
#include "DBEngine/Cursors/tests/CursorTestSupport.h"
#include "DBEngine/Fields/DBFieldSpec.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/Locale.h"
#include "Support/Numbers/FixPt.h"
#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

class NpvOverRepetitions : public CursorTest::RecordFile<> {
protected:
    void Store(uint64_t id, const HBSerialKey<5>& field, short repetition, const char* text) {
        HBPosition root;
        ASSERT_TRUE(root.SetAnchorToRoot(mStorage.get()));
        HBPosition record(root, RecordPath(id));
        DBData value;
        ASSERT_EQ(0, value.SetAsText(std::string(text), mUser->GetLocale(), kDBText));
        HBKey<HBAbstractKey::kMaxLength> key;
        DBFieldSpec(Table(), field, repetition).GetFieldRepetitionKey(key);
        ASSERT_EQ(0, value.Save(*mUser, record, key, kDBText, Table()));
    }

    struct Outcome {
        int error;
        std::string value;
        bool nonEmpty;
    };
    Outcome Npv(uint64_t id, const HBSerialKey<5>& field, const char* rate) {
        const DBRecordCursor cursor = Cursor(id);
        DBExpressionEnv env(mUser.get());
        env.mTable = Table();
        env.mCursor = &cursor;
        DBConstantArg payments(mUser.get(), FixPt(16));
        payments.FieldSpec() = DBFieldSpec(Table(), field, 1);
        DBConstantArg rateNode(mUser.get(), unistring());
        FixPt r(16);
        r.Set(rate, std::char_traits<char>::length(rate), Locale(Locale::kEnglish));
        rateNode.SetValue(r, kDBNumber);
        bool nonEmpty = false;
        const DBError error = payments.Npv(env, rateNode, nonEmpty);
        unistring text;
        payments.Value().GetAsNumber().GetText(text, Locale(Locale::kEnglish));
        return {int(error), std::string(text.begin(), text.end()), nonEmpty};
    }
};

TEST_F(NpvOverRepetitions, TakesEachStoredValueOnePeriodFurther) {
    FieldTest::Definition repeated;
    repeated.mRepetitions = 6;
    const HBSerialKey<5> field = StoreField(1, repeated);
    // Record 1: 100, (empty), 110. Record 2: a text that reads as no number between them.
    // Record 3: "?" among the payments.
    Store(1, field, 1, "100");
    Store(1, field, 3, "110");
    Store(2, field, 1, "100");
    Store(2, field, 2, "abc");
    Store(2, field, 5, "110");
    Store(3, field, 2, "100");
    Store(3, field, 4, "?");
    // Python: Decimal(100) / Decimal('1.1') + Decimal(110) / Decimal('1.21').
    const Outcome first = Npv(1, field, "0.1");
    EXPECT_EQ(first.error, 0);
    EXPECT_EQ(first.value, "181.8181818181818182");
    EXPECT_TRUE(first.nonEmpty);
    EXPECT_EQ(Npv(2, field, "0.1").value, "181.8181818181818182");
    const Outcome invalid = Npv(3, field, "0.1");
    EXPECT_EQ(invalid.error, 0);
    EXPECT_EQ(invalid.value, "?");
    // A rate of -1 divides by a zero power: the division's error, and "?".
    const Outcome zero = Npv(1, field, "-1");
    EXPECT_EQ(zero.error, FixPt::kDivideByZero);
    EXPECT_EQ(zero.value, "?");
    // No stored value: 0, the flag left down.
    const HBSerialKey<5> other = StoreField(2, repeated);
    const Outcome none = Npv(1, other, "0.1");
    EXPECT_EQ(none.error, 0);
    EXPECT_EQ(none.value, "0");
    EXPECT_FALSE(none.nonEmpty);
}

}  // namespace
}  // namespace Quarn
