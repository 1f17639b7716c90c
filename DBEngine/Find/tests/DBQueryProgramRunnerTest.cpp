/*
 * Builds a small tree of nodes and values, then puts the same existence, count and read questions
 * to DBQueryProgramRunner twice, once through the file itself and once through its hosted
 * counterpart. Both passes run against one table of expected answers, so a difference between the
 * two routes fails under the "local" or "hosted" trace. Keys are compared as raw bytes, length
 * included.
 */
#include "DBEngine/Find/DBQueryProgramRunner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "DBEngine/Sessions/DBFileUser.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Remote/tests/InProcessHostTest.h"

namespace Quarn {
namespace {

using TreeTest::Key;

// Bytes() starts with the length byte, hence the extra one: a key of length 3 gives a 4-byte
// string, and keys of different lengths can't compare equal.
std::string KeyBytes(const HBAbstractKey& key) {
    return std::string(reinterpret_cast<const char*>(key.Bytes()), key.Length() + 1);
}

// The same questions asked of a file directly and of the same file through its host
// must get the same answers.
class DBQueryProgramRunnerTest : public TreeTest::InProcessHostTest {
protected:
    void SetUp() override {
        InProcessHostTest::SetUp();
        mHosted = MakeHostedFile();
    }
    // The hosted file goes first, while what the base fixture set up for it still exists.
    void TearDown() override {
        mHosted.reset();
        InProcessHostTest::TearDown();
    }
    // Stores the key's content without its leading length byte, as the value's own size already
    // carries the length.
    bool PutKey(const HBKey<255>& at, const HBAbstractKey& value) {
        return PutValue(at, std::string(reinterpret_cast<const char*>(value.Bytes()) + 1, value.Length()));
    }

    DBFileUser mUser{Locale(Locale::kEnglish)};
    std::unique_ptr<HBFile> mHosted;
};

TEST_F(DBQueryProgramRunnerTest, LocalAndHostedFilesAnswerAlike) {
    const HBSerialKey<9> seven(7);
    ASSERT_TRUE(HBAM::SlotOf(mId)->S_PutHierarchy(Key({"M"}).Bytes(), false));
    ASSERT_TRUE(PutKey(Key({"M", "c"}), seven));
    ASSERT_TRUE(HBAM::SlotOf(mId)->S_PutHierarchy(Key({"U"}).Bytes(), false));  // no count
    ASSERT_TRUE(PutValue(Key({"V"}), "xy"));
    ASSERT_TRUE(PutValue(Key({"L"}), std::string(20, 'z')));  // too long for a count

    struct Row {
        const char* what;
        HBKey<255> node, count;
        bool exists;
        std::string expected;  // the count's bytes
    } rows[] = {
        {"a member with a count", Key({"M"}), Key({"M", "c"}), true, KeyBytes(seven)},
        {"a member without one", Key({"U"}), Key({"U", "c"}), true, KeyBytes(KBegin)},
        {"no member", Key({"N"}), Key({"N", "c"}), false, KeyBytes(KNull)},
        {"a value is no member", Key({"V"}), Key({"V", "c"}), false, KeyBytes(KNull)},
        {"an oversized count", Key({"M"}), Key({"L"}), true, KeyBytes(KBegin)},
    };
    const DBQueryProgramRunner runner(mUser);
    for (const HBFile* file : {static_cast<const HBFile*>(mFile.get()), static_cast<const HBFile*>(mHosted.get())}) {
        SCOPED_TRACE(file == mFile.get() ? "local" : "hosted");
        for (const Row& row : rows) {
            SCOPED_TRACE(row.what);
            // Starts at 99, which no row expects, so a call that left the count untouched would
            // fail. A missing member must give KNull, and an existing one without a usable count
            // KBegin.
            HBSerialKey<9> count(99);
            EXPECT_EQ(runner.MemberExists(file, row.count, count, row.node), row.exists);
            EXPECT_EQ(KeyBytes(count), row.expected);
        }
        EXPECT_TRUE(runner.NodeExists(file, Key({"M"})));
        EXPECT_FALSE(runner.NodeExists(file, Key({"V"})));
        EXPECT_FALSE(runner.NodeExists(file, Key({"N"})));
        HBKey<9> value;
        // KEnd differs from the stored 7, so the first read must really write the key. The failed
        // reads further down then have to leave that 7 in place.
        value = KEnd;
        EXPECT_TRUE(runner.Get(file, Key({"M", "c"}), value, 9));
        EXPECT_EQ(KeyBytes(value), KeyBytes(seven));
        EXPECT_FALSE(runner.Get(file, Key({"L"}), value, 9)) << "longer than the caller's key";
        EXPECT_FALSE(runner.Get(file, Key({"N"}), value, 9));
        EXPECT_FALSE(runner.Get(file, Key({"M"}), value, 9)) << "a node is no value";
        EXPECT_EQ(KeyBytes(value), KeyBytes(seven)) << "a failed read leaves the key alone";
    }
    EXPECT_FALSE(runner.NodeExists(nullptr, Key({"M"})));
}

}  // namespace
}  // namespace Quarn
