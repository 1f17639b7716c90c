#include "DBEngine/Schema/DBPassword.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Support/Text/unistring.h"

namespace Quarn {
namespace {

std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back((unsigned char)std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

std::string Hex(const unsigned char* bytes, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 15]);
    }
    return out;
}

struct Vector {
    std::vector<unsigned short> units;  // the password as typed
    const char* salt;
    const char* hash;
    const char* record;
};

// Made by tools/passwordvectors/passwordvectors.py (Python's hashlib.pbkdf2_hmac over the
// masked UTF-16 of the NFD form).
const Vector kVectors[] = {
    {{}, "00010203040506070809", "d01baafb99ee68abdc0a46087ca9f2eb92c7318a", "0100010203040506070809d01baafb99ee68abdc0a46087ca9f2eb92c7318ad01aa8f89deb6eacd4039613d6526b05fa6ced809612d4516f00fc"},
    {{0x0061}, "00010203040506070809", "9c8a03732dd2d40ac1d49a34f7fadd53a2a5cd9d", "01000102030405060708099c8a03732dd2d40ac1d49a34f7fadd53a2a5cd9d9c8b017029d7d20dc9dd"},
    {{0x0070, 0x0061, 0x0073, 0x0073, 0x0077, 0x006F, 0x0072, 0x0064}, "00112233445566778899", "863d8c9a1bc67a2d447df479c1751ab5ae1c9e69", "0100112233445566778899863d8c9a1bc67a2d447df479c1751ab5ae1c9e69862caea95f931c5acce472444def0173d431da1472556fdc4526b24652"},
    {{0x0050, 0x0061, 0x0073, 0x0073, 0x0077, 0x00F6, 0x0072, 0x0064}, "f0e1d2c3b4a596877869", "092d8aae622afdc7a33eabb5ddb06658dd969a51", "01f0e1d2c3b4a596877869092d8aae622afdc7a33eabb5ddb06658dd969a51f9cc586dd68f6b40db57a29857"},
    {{0x0050, 0x0061, 0x0073, 0x0073, 0x0077, 0x006F, 0x0308, 0x0072, 0x0064}, "f0e1d2c3b4a596877869", "092d8aae622afdc7a33eabb5ddb06658dd969a51", "01f0e1d2c3b4a596877869092d8aae622afdc7a33eabb5ddb06658dd969a51f9cc586dd68f6b40db57a29857"},
    {{0x65E5, 0x672C, 0x8A9E}, "0102030405060708090a", "3bae87e24401f68ecbae57bc32c2198a0b65da72", "010102030405060708090a3bae87e24401f68ecbae57bc32c2198a0b65da723aac84e64107f186c2a46c12b520"},
    {{0xD83D, 0xDD11, 0x006B, 0x0065, 0x0079}, "a5a5a5a5a5a5a5a5a5a5", "059099871f0d27740213a822273ccfcdc6c29658", "01a5a5a5a5a5a5a5a5a5a5059099871f0d27740213a822273ccfcdc6c29658a0353c22baa882d1a7b6adb2bebbd0c0"},
    {{0x0063, 0x006F, 0x0072, 0x0072, 0x0065, 0x0063, 0x0074, 0x0020, 0x0068, 0x006F, 0x0072, 0x0073, 0x0065, 0x0020, 0x0062, 0x0061, 0x0074, 0x0074, 0x0065, 0x0072, 0x0079, 0x0020, 0x0073, 0x0074, 0x0061, 0x0070, 0x006C, 0x0065}, "ffffffffffffffffffff", "d158262582bed6b6ea76e0bb17a58e5d7aee7686", "01ffffffffffffffffffffd158262582bed6b6ea76e0bb17a58e5d7aee76862ea7d9da7d412949158931e331800ce3ac589cf0ce1cce7f"},
    {{0x005B, 0xE01A, 0x005D}, "5b5be01a5d5d00000000", "81200df7b96f6e2aae895c31c8b2b1e44de3e7eb", "015b5be01a5d5d0000000081200df7b96f6e2aae895c31c8b2b1e44de3e7eb"},
};

unistring Text(const std::vector<unsigned short>& units) {
    unistring text;
    for (unsigned short unit : units) text.push_back(unit);
    return text;
}

TEST(DBPassword, HashesAndRecordsMatchTheOutsideVectors) {
    for (const Vector& v : kVectors) {
        const unistring password = Text(v.units);
        SCOPED_TRACE(v.hash);
        const auto salt = FromHex(v.salt);
        unsigned char saltBytes[DBPassword::kSaltLength];
        std::memcpy(saltBytes, salt.data(), sizeof saltBytes);
        PasswordHash hash;
        ASSERT_TRUE(DBPassword::ComputePasswordHash(password, saltBytes, hash));
        EXPECT_EQ(Hex(hash.mBytes, sizeof hash.mBytes), v.hash);
        unsigned char record[DBPassword::kMaxRecordLength];
        const size_t length = DBPassword::BuildRecord(saltBytes, hash, record);
        EXPECT_EQ(Hex(record, length), v.record);
        EXPECT_TRUE(DBPassword::MatchRecord(record, length, password));
        unistring other = password;
        other.push_back('x');
        EXPECT_FALSE(DBPassword::MatchRecord(record, length, other));
    }
}

// Every length from 0 to 64 against the rule: exactly 31, or 31 + (byte 12 & 0x1F) with
// every filler byte its XOR. Records of random salts and hashes cover every filler length.
TEST(DBPassword, RecordsAreAcceptedOnlyAtTheirLengthWithTheRightFiller) {
    const unsigned seed = 4711;
    std::mt19937 random(seed);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(round));
        unsigned char salt[DBPassword::kSaltLength];
        PasswordHash hash;
        for (auto& b : salt) b = (unsigned char)random();
        for (auto& b : hash.mBytes) b = (unsigned char)random();
        unsigned char full[DBPassword::kMaxRecordLength];
        const size_t built = DBPassword::BuildRecord(salt, hash, full);
        const size_t filler = hash.mBytes[1] & 0x1F;
        ASSERT_EQ(built, 31 + filler);
        // The longest byte string the rule could ever accept, padded past it.
        std::vector<unsigned char> bytes(full, full + built);
        bytes.resize(64, (unsigned char)random());
        for (size_t length = 0; length <= bytes.size(); ++length) {
            DBPassword::Record record;
            const bool expected = length == 31 || length == built;
            EXPECT_EQ(DBPassword::ParseRecord(bytes.data(), length, record), expected) << length;
            if (expected) {
                EXPECT_EQ(0, std::memcmp(record.mBytes, full, 31));
            }
        }
        // One wrong filler byte anywhere refuses the record.
        for (size_t i = 31; i < built; ++i) {
            std::vector<unsigned char> damaged(full, full + built);
            damaged[i] ^= 0x01;
            DBPassword::Record record;
            EXPECT_FALSE(DBPassword::ParseRecord(damaged.data(), damaged.size(), record)) << i;
        }
    }
}

TEST(DBPassword, OnlyVersionOneMatches) {
    unistring password;
    password.AppendAscii("swordfish");
    unsigned char record[DBPassword::kMaxRecordLength];
    size_t length = 0;
    ASSERT_TRUE(DBPassword::MakeRecord(password, record, length));
    EXPECT_TRUE(DBPassword::MatchRecord(record, length, password));
    for (unsigned char version : {0, 2, 0xFF}) {
        record[0] = version;
        DBPassword::Record parsed;
        EXPECT_TRUE(DBPassword::ParseRecord(record, length, parsed)) << "the version is not the filler's business";
        EXPECT_FALSE(DBPassword::MatchRecord(record, length, password)) << int(version);
    }
}

TEST(DBPassword, FreshRecordsHaveTheirOwnSaltsAndMatchTheirPassword) {
    unistring password;
    password.AppendAscii("same password");
    unsigned char a[DBPassword::kMaxRecordLength], b[DBPassword::kMaxRecordLength];
    size_t la = 0, lb = 0;
    ASSERT_TRUE(DBPassword::MakeRecord(password, a, la));
    ASSERT_TRUE(DBPassword::MakeRecord(password, b, lb));
    EXPECT_NE(0, std::memcmp(a + 1, b + 1, DBPassword::kSaltLength));
    EXPECT_TRUE(DBPassword::MatchRecord(a, la, password));
    EXPECT_TRUE(DBPassword::MatchRecord(b, lb, password));
}

TEST(DBPassword, AnotherMaskMakesStoredHashesUnmatchable) {
    unistring password;
    password.AppendAscii("masked");
    unsigned char record[DBPassword::kMaxRecordLength];
    size_t length = 0;
    ASSERT_TRUE(DBPassword::MakeRecord(password, record, length));
    unsigned char other[DBPassword::kMaskLength];
    std::memcpy(other, DBPassword::kDefaultSecret, sizeof other);
    other[0] ^= 0x80;
    DBPassword::SetSecret(other);
    EXPECT_FALSE(DBPassword::MatchRecord(record, length, password));
    DBPassword::SetSecret(DBPassword::kDefaultSecret);
    EXPECT_TRUE(DBPassword::MatchRecord(record, length, password));
}

TEST(DBPassword, MinimumLengthTravelsWithTheError) {
    const Error error = DBMinPassLengthError::Make(8);
    EXPECT_EQ(error, 208);
    DBMinPassLengthError info;
    ASSERT_TRUE(info.Retrieve(error));
    EXPECT_EQ(info.mMinLength, 8u);
    EXPECT_EQ(info.mCode, 208);
    Error copy = error;
    DBMinPassLengthError again;
    EXPECT_TRUE(again.Retrieve(copy));
    EXPECT_EQ(again.mMinLength, 8u);
    DBMinPassLengthError none(3);
    EXPECT_FALSE(none.Retrieve(Error(208)));
    ErrorCount count(208);
    Error other;
    other.Set(count);
    EXPECT_FALSE(none.Retrieve(other));
    EXPECT_EQ(none.mMinLength, 3u);
}

}  // namespace
}  // namespace Quarn
