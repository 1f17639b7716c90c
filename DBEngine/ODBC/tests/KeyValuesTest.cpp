/*
 * Tests what a multi-column key turns into: a digest, stored bytes and a unique id text. Each
 * result is held against a second source, which is a Python program, bytes spelled out by hand or
 * the key the text came from. Key builds the input, and Hex and PythonDigest bring both digests to
 * lowercase hex. The fixture supplies a real file with a temporary position, where GetBytes shows
 * what Write stored and PutBytes plants damaged forms for Read. The unique id tests go from key to
 * text and back to the list of keys that write it.
 */
#include "DBEngine/ODBC/KeyValues.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBEngine/ODBC/tests/QueryRows.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/tests/HBTestSupport.h"
#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Streams/HBCharStreams.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Runtime/tests/TestSeed.h"
#include "Support/Text/SCSUCompress.h"

namespace Quarn::QXODBC {
namespace {

using ODBCTest::FromUTF8;
using ODBCTest::UTF8;

// A key of the given columns; nullptr for a null one.
KeyValues Key(std::initializer_list<const char*> columns) {
    // A null column also puts an empty string into values, so both vectors keep the same length
    // and only the flag in nulls tells nullptr from "".
    std::vector<unistring> values;
    std::vector<bool> nulls;
    for (const char* column : columns) {
        values.push_back(column ? FromUTF8(column) : unistring());
        nulls.push_back(column == nullptr);
    }
    KeyValues key(values.size());
    key.SetData(values, nulls);
    return key;
}

std::string Hex(const unsigned char* bytes, size_t count) {
    std::string hex;
    for (size_t i = 0; i < count; ++i) hex += "0123456789abcdef"[bytes[i] >> 4], hex += "0123456789abcdef"[bytes[i] & 15];
    return hex;
}

// The digest as an independent reading of its layout computes it, in Python.
std::string PythonDigest(const std::string& program) {
    // The shell hands on what stands in single quotes unchanged, backslashes included, so the
    // program itself may hold no single quote. If the pipe can't be opened the result is empty and
    // the comparison fails.
    const std::string command = "/usr/bin/python3 -c '" + program + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    char buffer[256];
    while (pipe && fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pipe) pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

TEST(KeyValues, TheDigestIsTheRightAlignedPrefixAndTheMD5OfUnitsAndNullBytes) {
    const struct {
        KeyValues key;
        const char* python;  // the columns as a Python list, None for null
    } cases[] = {
        {Key({"42"}), "[\"42\"]"},
        {Key({"abcdefghijklmnop"}), "[\"abcdefghijklmnop\"]"},
        {Key({"abcdefghijklmnoq"}), "[\"abcdefghijklmnoq\"]"},
        {Key({nullptr, "x"}), "[None, \"x\"]"},
        {Key({"", "x"}), "[\"\", \"x\"]"},
        {Key({"caf\u00e9", "\U0001F600", nullptr}), "[\"caf\\u00e9\", \"\\U0001F600\", None]"},
        {Key({"\u0141"}), "[\"\\u0141\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.python);
        // A value feeds the MD5 its UTF-16 big-endian bytes and a closing 00, a null just 01. The
        // prefix takes the low byte of each unit, or 01 for a null, and is padded on the left to
        // 14 bytes. {null, "x"} thus gives twelve zero bytes, 01 and 78, while {"", "x"} gives
        // thirteen zero bytes and 78.
        const std::string program =
            "import hashlib\n"
            "cols = " + std::string(c.python) + "\n"
            "md5 = hashlib.md5(); prefix = b\"\"; length = 0\n"
            "for v in cols:\n"
            "    if v is None:\n"
            "        md5.update(b\"\\x01\"); prefix += b\"\\x01\"; length += 1\n"
            "    else:\n"
            "        u = v.encode(\"utf-16-be\"); md5.update(u + b\"\\x00\")\n"
            "        prefix += bytes(u[i + 1] for i in range(0, len(u), 2)); length += len(u) // 2\n"
            "prefix = bytes(14 - min(length, 14)) + prefix[:14]\n"
            "print((prefix[:14] + md5.digest()).hex())\n";
        // Fourteen prefix bytes and sixteen of MD5 make 30, so a kDigestBytes of another size
        // fails here too.
        EXPECT_EQ(Hex(c.key.GetDigest().data(), KeyValues::kDigestBytes), PythonDigest(program));
    }
    // Twelve zero bytes, then "4" and "2".
    EXPECT_EQ(Hex(Key({"42"}).GetDigest().data(), 14), "0000000000000000000000003432");
    // Keys that differ after their 14th character share the prefix, not the digest.
    const KeyValues p = Key({"abcdefghijklmnop"}), q = Key({"abcdefghijklmnoq"});
    EXPECT_EQ(Hex(p.GetDigest().data(), 14), Hex(q.GetDigest().data(), 14));
    EXPECT_NE(p.GetDigest(), q.GetDigest());
    // A null column and an empty one differ.
    EXPECT_NE(Key({nullptr}).GetDigest(), Key({""}).GetDigest());
}

class KeyValuesStored : public HBTest::EngineTest {
protected:
    void SetUp() override {
        HBTest::EngineTest::SetUp();
        HPageLayer::Install();
        mFile = std::make_unique<HBFile>(PathOf("keys.qx7"));
        ASSERT_TRUE(mFile->CreateOpen(nullptr));
        mNode = std::make_unique<HBTempPosition>(mFile.get());
        ASSERT_TRUE(mNode->IsValid());
    }
    void TearDown() override {
        // The position was made on the file, so it goes first. It may still be null here, as a
        // failed ASSERT leaves SetUp early.
        mNode.reset();
        if (mFile) mFile->Close();
        mFile.reset();
        HBTest::EngineTest::TearDown();
    }
    void PutBytes(const std::string& bytes) {
        HBCharOStream out(*mNode, KItems);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        ASSERT_TRUE(out.Flush());
    }
    std::string GetBytes() {
        // Stream buffer iterators skip no whitespace and don't stop at zero bytes, so the string
        // holds the item byte for byte.
        HBCharIStream in(*mNode, KItems);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::unique_ptr<HBFile> mFile;
    std::unique_ptr<HBTempPosition> mNode;
};

TEST_F(KeyValuesStored, TheStoredFormIsFlagsAndValuesAndReadsBackWhole) {
    const KeyValues key = Key({"ab", nullptr, ""});
    ASSERT_TRUE(key.Write(*mNode, KItems));
    // Per column its null byte, then a present value's count and SCSU text.
    std::string scsu;
    {
        const unistring ab = FromUTF8("ab");
        SCSUCompressFromUnicharString compress(ab.data(), uint32_t(ab.size()));
        for (char byte = 0; compress.NextByte(byte);) scsu.push_back(byte);
    }
    // For this key that is 00 02 a b, then 01, then 00 00: a null has no count, an empty value has
    // a count of zero. The lengths are passed because the literals hold zero bytes.
    EXPECT_EQ(GetBytes(), std::string("\x00\x02", 2) + scsu + std::string("\x01" "\x00\x00", 3));
    KeyValues read(3);
    ASSERT_EQ(int(read.Read(*mNode, KItems)), 0);
    EXPECT_TRUE(read.SameValues(key));
    EXPECT_EQ(read.GetDigest(), key.GetDigest());
    EXPECT_TRUE(read.IsNull(1));
    EXPECT_FALSE(read.IsNull(2));
    EXPECT_TRUE(read.IsNull(3));  // past the columns
    EXPECT_EQ(UTF8(read[7]), "");

    // Each entry but the empty one alters the intact form 00 02 a b 01 00 00 in one place. The
    // first claims five units and holds two, the second ends after the null's flag. The literals
    // are split after an escape such as \x05, since the a of "ab" would otherwise be read as one
    // more hex digit.
    const struct {
        const char* name;
        std::string bytes;
    } damaged[] = {
        {"short value", std::string("\x00\x05" "ab", 4)},
        {"missing column", std::string("\x00\x02" "ab" "\x01", 5)},
        {"flag neither 0 nor 1", std::string("\x00\x02" "ab" "\x02" "\x00\x00", 7)},
        {"bytes after the last column", std::string("\x00\x02" "ab" "\x01" "\x00\x00" "\x01", 8)},
        {"nothing", std::string()},
    };
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        PutBytes(d.bytes);
        // Starting from a filled key shows whether a read that fails halfway has already cleared
        // or resized it.
        KeyValues kept = key;
        EXPECT_EQ(int(kept.Read(*mNode, KItems)), 101);
        EXPECT_TRUE(kept.SameValues(key));  // a failed read changes nothing
    }
    KeyValues none(3);
    EXPECT_EQ(int(none.Read(*mNode, KBegin)), 101);
}

TEST(KeyValues, UniqueIdsWriteEachColumnAndReadBackEveryReading) {
    // A value starts with "!", a null is "*" and an empty value "$". Inside a value all three
    // signs are doubled, so "a!b" becomes "!a!!b".
    EXPECT_EQ(UTF8(Key({"a!b", nullptr, ""}).FormatUniqueId()), "!a!!b*$");
    EXPECT_EQ(UTF8(Key({"$*!"}).FormatUniqueId()), "!$$**!!");
    // Three marks between a and b are a doubled mark and a separator, in either order. That gives
    // two readings for two columns and none for one. With four marks, a single column reads them
    // as two doubled ones.
    const struct {
        const char* text;
        size_t columns;
        int error;
        std::vector<std::vector<const char*>> readings;
    } cases[] = {
        {"!a!!b*$", 3, 0, {{"a!b", nullptr, ""}}},
        {"*", 1, 0, {{nullptr}}},
        {"$", 1, 0, {{""}}},
        {"!x", 1, 0, {{"x"}}},
        // Ambiguous: both keys write this text.
        {"!a!!!b", 2, 0, {{"a!", "b"}, {"a", "!b"}}},
        {"!a!!!!b", 1, 0, {{"a!!b"}}},
        {"!a!!!b", 1, 101, {}},
        {"!", 1, 101, {}},
        {"!", 2, 101, {}},
        {"x", 1, 101, {}},
        {"", 1, 101, {}},
        {"!a", 2, 101, {}},
        {"!a!b", 1, 101, {}},
        // "!" right before a separator would be an empty value, which is written "$".
        {"!*", 2, 101, {}},
        {"**", 1, 101, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.columns));
        std::vector<KeyValues> readings;
        EXPECT_EQ(int(KeyValues::ParseUniqueId(FromUTF8(c.text), c.columns, readings)), c.error);
        std::vector<std::string> got, expected;
        // Both sides are put into words and sorted, so the order of the readings doesn't matter.
        // NULL stands without quotes and can't be mistaken for a value spelled that way.
        for (const KeyValues& reading : readings) {
            std::string shown;
            for (size_t column = 0; column < reading.GetColumnCount(); ++column)
                shown += (reading.IsNull(column) ? "NULL" : "'" + UTF8(reading[column]) + "'") + " ";
            got.push_back(shown);
            EXPECT_EQ(UTF8(reading.FormatUniqueId()), c.text);
        }
        for (const auto& columns : c.readings) {
            std::string shown;
            for (const char* column : columns) shown += (column ? "'" + std::string(column) + "'" : "NULL") + " ";
            expected.push_back(shown);
        }
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(got, expected);
    }
}

// Every key is among the readings of its own text, and every reading writes that text.
TEST(KeyValues, EveryKeyIsAReadingOfItsUniqueId) {
    const unsigned seed = TestSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (QX_SEED replays it)");
    std::mt19937 random(seed);
    const char* pieces[] = {"!", "*", "$", "a", "!!", "b"};
    for (int round = 0; round < 500; ++round) {
        const size_t columns = 1 + random() % 4;
        std::vector<unistring> values(columns);
        std::vector<bool> nulls(columns);
        for (size_t column = 0; column < columns; ++column) {
            // About one column in five is null. A present one gets up to three pieces, and with
            // none it stays an empty value.
            nulls[column] = random() % 5 == 0;
            if (!nulls[column])
                for (int n = int(random() % 4); n > 0; --n) values[column] += FromUTF8(pieces[random() % 6]);
        }
        KeyValues key(columns);
        key.SetData(values, nulls);
        const unistring text = key.FormatUniqueId();
        SCOPED_TRACE(UTF8(text));
        std::vector<KeyValues> readings;
        const DBError parsed = KeyValues::ParseUniqueId(text, columns, readings);
        // A refused text gives no list to search, so the round ends once the error code is
        // checked.
        if (parsed != 0) {
            // Only a text with more readings than are looked at.
            EXPECT_EQ(int(parsed), 101);
            continue;
        }
        bool found = false;
        for (const KeyValues& reading : readings) {
            found = found || reading.SameValues(key);
            EXPECT_EQ(reading.FormatUniqueId(), text);
        }
        EXPECT_TRUE(found);
    }
    // A text with a great many readings is refused, not walked.
    unistring many = FromUTF8("!a");
    for (int i = 0; i < 400; ++i) many += FromUTF8("!!");
    std::vector<KeyValues> readings;
    // The refusal has the same code as a malformed text, and it must leave no partial list behind.
    EXPECT_EQ(int(KeyValues::ParseUniqueId(many, 8, readings)), 101);
    EXPECT_TRUE(readings.empty());
}

}  // namespace
}  // namespace Quarn::QXODBC
