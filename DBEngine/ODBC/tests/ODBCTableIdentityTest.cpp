/*
 * Tests how tables of an ODBC source are listed, named and identified. TableTypeList turns the
 * list criteria into the text of wanted types, and TableNameHintCollection gathers rows of
 * catalog, schema and table and returns a display name and an identity for each. The remaining
 * tests take the identity alone: what makes two of them equal, and how it is written to a stream
 * and read back. The source's key is part of the comparison but not of the stored form.
 */
#include "DBEngine/ODBC/ODBCTableIdentity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DBEngine/ODBC/tests/QueryRows.h"
#include "Support/Runtime/SwapStreams.h"

namespace Quarn::QXODBC {
namespace {

using ODBCTest::FromUTF8;
using ODBCTest::UTF8;

HBSerialKey<5> SourceKey(uint64_t serial) { return HBSerialKey<5>(serial); }

TEST(ODBCTableIdentity, TheTypeListFollowsTheRestriction) {
    // The kinds count only when restrict is set, and they appear in a fixed order. The result is
    // empty in two cases: a restriction that names no kind, and no restriction even with all three
    // kinds set.
    const struct {
        bool restrict, tables, views, system;
        const char* list;
    } cases[] = {
        {true, false, true, false, "'VIEW'"},
        {true, true, false, true, "'TABLE', 'SYSTEM TABLE'"},
        {true, true, true, true, "'TABLE', 'VIEW', 'SYSTEM TABLE'"},
        {true, false, false, false, ""},
        {false, true, true, true, ""},
    };
    for (const auto& c : cases) {
        TableListCriteria criteria;
        criteria.mRestrictTypes = c.restrict;
        criteria.mTables = c.tables;
        criteria.mViews = c.views;
        criteria.mSystemTables = c.system;
        EXPECT_EQ(UTF8(TableTypeList(criteria)), c.list);
    }
}

TEST(ODBCTableIdentity, NamesAreQualifiedOnlyAsFarAsTheRowsDiffer) {
    using Rows = std::vector<std::vector<const char*>>;
    // One form is used for the whole list. A single row with schema "x" gives the dbo rows their
    // schema too, and differing catalogs bring in all three parts even where the schema is the
    // same. An empty catalog counts as a different one and leaves a leading dot, as in ".dbo.b".
    const struct {
        const char* what;
        Rows rows;
        std::vector<std::string> shown;
    } cases[] = {
        {"one catalog and schema", {{"C1", "dbo", "a"}, {"C1", "dbo", "b"}}, {"a", "b"}},
        {"two schemas", {{"C1", "dbo", "a"}, {"C1", "dbo", "b"}, {"C1", "x", "c"}}, {"dbo.a", "dbo.b", "x.c"}},
        {"two catalogs", {{"C1", "dbo", "a"}, {"C2", "dbo", "b"}}, {"C1.dbo.a", "C2.dbo.b"}},
        {"an empty catalog", {{"C1", "dbo", "a"}, {"", "dbo", "b"}}, {"C1.dbo.a", ".dbo.b"}},
        {"catalogs differing in case", {{"c1", "s", "a"}, {"C1", "s", "b"}}, {"c1.s.a", "C1.s.b"}},
        {"no rows", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TableNameHintCollection hints(SourceKey(7));
        // All rows go in before the list is taken, since a later row can change how the earlier
        // ones are shown.
        for (const auto& row : c.rows) hints.Add(FromUTF8(row[0]), FromUTF8(row[1]), FromUTF8(row[2]));
        std::vector<TableInfo> list;
        hints.GetTableList(list);
        std::vector<std::string> shown;
        // The index pairs each entry with its input row, so the list must keep the order of the
        // Add calls.
        for (size_t i = 0; i < list.size(); ++i) {
            shown.push_back(UTF8(list[i].mName));
            // Each row's identity: the source's key and the row's own names.
            const ODBCTableIdentity expected(SourceKey(7), FromUTF8(c.rows[i][0]), FromUTF8(c.rows[i][1]),
                                             FromUTF8(c.rows[i][2]));
            ASSERT_TRUE(list[i].mIdentity);
            EXPECT_TRUE(*list[i].mIdentity == expected);
        }
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(ODBCTableIdentity, EqualOnlyForTheSameSourceAndNamesUnitForUnit) {
    const ODBCTableIdentity base(SourceKey(1), FromUTF8("c"), FromUTF8("s"), FromUTF8("t"));
    const struct {
        const char* what;
        ODBCTableIdentity other;
        bool equal;
    } cases[] = {
        {"the same", ODBCTableIdentity(SourceKey(1), FromUTF8("c"), FromUTF8("s"), FromUTF8("t")), true},
        {"another source", ODBCTableIdentity(SourceKey(2), FromUTF8("c"), FromUTF8("s"), FromUTF8("t")), false},
        {"case of the table", ODBCTableIdentity(SourceKey(1), FromUTF8("c"), FromUTF8("s"), FromUTF8("T")), false},
        {"catalog and schema swapped", ODBCTableIdentity(SourceKey(1), FromUTF8("s"), FromUTF8("c"), FromUTF8("t")),
         false},
        {"a longer schema", ODBCTableIdentity(SourceKey(1), FromUTF8("c"), FromUTF8("s "), FromUTF8("t")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(base == c.other, c.equal);
        EXPECT_EQ(c.other == base, c.equal);
    }
    // An identity of the other class is unequal even with the same key, whichever side is asked.
    DBTable::QuillarexTableIdentity local;
    local.mFileRefKey = SourceKey(1);
    EXPECT_FALSE(base.operator==(local));
    EXPECT_FALSE(local.operator==(base));
}

TEST(ODBCTableIdentity, TheStoredFormIsThreeStringsAndAShortOneChangesNothing) {
    const ODBCTableIdentity written(SourceKey(3), FromUTF8("db"), unistring(), FromUTF8("caf\u00e9 \U0001F600"));
    StringSwapStream stream;
    ASSERT_TRUE(written.WriteToStream(stream));
    const std::string bytes = stream.str();
    // Each name a count of its units, then its text; the key is not stored.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes.substr(0, 1), "\x02");
    // The key must match the written one from the start, because reading doesn't supply it.
    ODBCTableIdentity read(SourceKey(3), FromUTF8("x"), FromUTF8("y"), FromUTF8("z"));
    ASSERT_TRUE(read.ReadFromStream(stream));
    EXPECT_TRUE(read == written);
    // Each proper prefix of the bytes is tried, from none to all but the last. A cut inside the
    // table name comes after a whole catalog and schema, yet the old "x" and "y" must still be
    // there.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        BufferSwapIStream shortened(bytes.data(), bytes.data() + cut);
        ODBCTableIdentity kept(SourceKey(3), FromUTF8("x"), FromUTF8("y"), FromUTF8("z"));
        EXPECT_FALSE(kept.ReadFromStream(shortened));
        EXPECT_EQ(UTF8(kept.mCatalog) + UTF8(kept.mSchema) + UTF8(kept.mTable), "xyz");
    }
}

}  // namespace
}  // namespace Quarn::QXODBC
