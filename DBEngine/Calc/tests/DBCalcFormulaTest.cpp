#include "DBEngine/Calc/DBCalcFormula.h"

#include <gtest/gtest.h>

#include <string>

#include "DBEngine/Fields/DBField.h"
#include "DBEngine/Schema/tests/SchemaTestSupport.h"
#include "DBEngine/Values/tests/ValueTestSupport.h"

namespace Quarn::SchemaTest {
namespace {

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
