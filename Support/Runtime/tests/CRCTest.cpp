/*
 * Checks the digest, keyed digest, password and obscuring code against published vectors, against
 * OpenSSL called directly and against byte strings laid out by hand. The small helpers run one
 * computation each and return lower-case hex, so that a test can compare it with a literal. Much
 * of the rest pins down byte order, since a change there would alter every stored or exchanged
 * digest without causing an error. The last tests cover text normalisation and what is left behind
 * when an input is missing.
 */
#include "Support/Runtime/CRC.h"
#include "Support/Text/unistring.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Quarn;

namespace {

// ConvertDataToBase16 gives capitals and the expected literals are lower case. The cast is needed
// because tolower is undefined for negative char values.
std::string Hex(const unsigned char* b, size_t n) {
    std::string s = CRC::ConvertDataToBase16(b, n);
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A chunk of 0 means one single Update, as the step is then longer than the data; empty data gets
// no Update at all. Failures are reported with EXPECT because the ASSERT macros return without a
// value and so cannot be used in a function that returns a string.
std::string Md5(const std::string& data, size_t chunk = 0) {
    CRCContext context;
    if (chunk == 0) chunk = data.size() + 1;
    for (size_t i = 0; i < data.size(); i += chunk) context.Update(data.data() + i, std::min(chunk, data.size() - i));
    CRC digest;
    EXPECT_TRUE(context.Finalize(digest));
    return Hex(digest.mBytes, 16);
}

std::string HmacSha256(const std::string& key, const std::string& data) {
    // Giving the context a key makes the result an HMAC instead of a plain SHA-256.
    SHA256Context context(key.data(), key.size());
    context.Update(data.data(), data.size());
    SHA256 digest;
    EXPECT_TRUE(context.Finalize(digest));
    return Hex(digest.mBytes, 32);
}

std::string Pbkdf2(const std::string& password, const std::string& salt, unsigned iterations, size_t length) {
    std::vector<unsigned char> out(length);
    EXPECT_TRUE(PasswordHash::DeriveKey(password.data(), password.size(), salt.data(), salt.size(), iterations,
                                        out.data(), length));
    return Hex(out.data(), length);
}

}  // namespace

TEST(CRC, Md5MatchesTheReferenceSuite) {
    struct Case {
        std::string data;
        const char* digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Md5(c.data), c.digest) << c.data;
        // Pieces of 7 never line up with the 64-byte blocks of MD5. The 80-byte case takes eleven
        // full pieces and one of 3, crossing a block border inside a piece.
        EXPECT_EQ(Md5(c.data, 7), c.digest) << "in pieces: " << c.data;
    }
}

TEST(CRC, UnitsAreFedMostSignificantByteFirstAndContextsAreReusable) {
    // Each 16-bit unit counts as two bytes, so 0x61 is fed as 00 61. The expected value comes
    // straight from OpenSSL, so that an error in the wrapper cannot hide on both sides.
    const uint16_t abc[] = {0x61, 0x62, 0x63};
    CRCContext context;
    context.Update(abc, 3);
    CRC units;
    ASSERT_TRUE(context.Finalize(units));
    unsigned char expected[16];
    unsigned int length = 0;
    const unsigned char bytes[] = {0x00, 0x61, 0x00, 0x62, 0x00, 0x63};
    ASSERT_EQ(EVP_Digest(bytes, sizeof bytes, expected, &length, EVP_md5(), nullptr), 1);
    EXPECT_EQ(0, std::memcmp(units.mBytes, expected, 16));

    // Long runs of units go through in pieces.
    std::vector<uint16_t> many(1000);
    std::string laidOut;
    for (size_t i = 0; i < many.size(); ++i) {
        // The low byte is 7 throughout and the high byte follows i, wrapping after 255: unit 255
        // is 0xFF07 and unit 256 is 0x0007. Swapped bytes or a lost piece would change the digest.
        many[i] = uint16_t(0x0100 * i + 7);
        laidOut.push_back(char(many[i] >> 8));
        laidOut.push_back(char(many[i] & 0xFF));
    }
    // A finalized context is started again with Initialize before it takes new data.
    context.Initialize();
    context.Update(many.data(), many.size());
    CRC digest;
    ASSERT_TRUE(context.Finalize(digest));
    EXPECT_EQ(Hex(digest.mBytes, 16), Md5(laidOut));
}

TEST(CRC, LocaleTypesAreFedAsFourBytesMostSignificantFirst) {
    CRCContext context;
    context.Update(Locale::kTurkish);
    CRC digest;
    ASSERT_TRUE(context.Finalize(digest));
    // The length is given explicitly because the string begins with zero bytes; 0x2B is 43.
    EXPECT_EQ(Hex(digest.mBytes, 16), Md5(std::string("\0\0\0\x2B", 4)));  // type 43
}

TEST(CRC, Base16IsUpperCaseHighNibbleFirst) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x9F};
    EXPECT_EQ(CRC::ConvertDataToBase16(bytes, 3), "00AB9F");
    EXPECT_EQ(CRC::ConvertDataToBase16(bytes, 0), "");
}

TEST(CRC, HmacSha256MatchesTheReferenceVectors) {
    std::string key4;
    for (int i = 1; i <= 25; ++i) key4.push_back(char(i));
    // 131 bytes is longer than the 64-byte block of SHA-256, so HMAC has to hash the key before
    // using it.
    const std::string big(131, '\xaa');
    struct Case {
        std::string key, data;
        const char* mac;
    };
    const Case cases[] = {
        {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {big, "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {big,
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
         "be hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Case& c : cases) EXPECT_EQ(HmacSha256(c.key, c.data), c.mac) << c.data;
}

// The default key is shared by the contexts built without one. The test signs with the default,
// with the same key given explicitly, with a replaced setting and with the default restored.
TEST(CRC, SigningKeyIsASettingWithABuiltInDefault) {
    auto sign = [](SHA256Context& context) {
        UUniqueID id;
        // Fixed bytes instead of a generated id, so that two digests can differ only through the
        // key.
        std::memcpy(id.mBytes, "0123456789abcdef", 16);
        id.UpdateSHA256(context);
        SHA256 digest;
        EXPECT_TRUE(context.Finalize(digest));
        return digest;
    };
    SHA256Context builtIn;
    SHA256Context explicitKey(SHA256Context::kDefaultSigningKey, SHA256Context::kKeyLength);
    SHA256 a = sign(builtIn);
    EXPECT_EQ(a, sign(explicitKey));

    const unsigned char other[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    SHA256Context::SetSigningKey(other);
    SHA256Context rekeyed;
    SHA256 b = sign(rekeyed);
    // Put back before the comparison, since the setting outlives this test and would change what
    // later default contexts sign.
    SHA256Context::SetSigningKey(SHA256Context::kDefaultSigningKey);
    EXPECT_FALSE(a == b);
    SHA256Context again;
    EXPECT_EQ(a, sign(again));
}

TEST(CRC, Pbkdf2MatchesTheReferenceVectors) {
    EXPECT_EQ(Pbkdf2("password", "salt", 1, 20), "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6");
    EXPECT_EQ(Pbkdf2("password", "salt", 2, 20), "ea600e44311f192490414fa62d3027f05da0c066");
    EXPECT_EQ(Pbkdf2("password", "salt", 4096, 20), "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633");
    // PBKDF2 with SHA-1 yields 20 bytes per block, so 25 bytes need a second block and use 5 bytes
    // of it.
    EXPECT_EQ(Pbkdf2("passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25),
              "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
    // The explicit lengths keep the embedded zero bytes; passwords and salts must not end at the
    // first one.
    EXPECT_EQ(Pbkdf2(std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16),
              "56fa6aa75548099dcc37d7f03425e0c3");
}

// The byte order depends on the mask. Without one, 0x0061 0x0162 becomes 61 00 62 01; with one,
// the high byte goes first, giving 00 61 01 62, and the three mask bytes are repeated as needed.
// Changing either layout would make existing password hashes stop matching.
TEST(CRC, PasswordBytesAreLaidOutByTheMaskRule) {
    const unsigned char salt[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const uint16_t password[] = {0x0061, 0x0162};
    auto hashOf = [&](const std::string& bytes) {
        PasswordHash h;
        EXPECT_TRUE(PasswordHash::DeriveKey(bytes.data(), bytes.size(), salt, sizeof salt, 1, h.mBytes, 20));
        return h;
    };
    PasswordHash plain;
    ASSERT_TRUE(PasswordHash::ComputePasswordHashOfUnits(password, 2, salt, sizeof salt, nullptr, 0, plain));
    EXPECT_EQ(plain, hashOf(std::string("\x61\x00\x62\x01", 4)));  // least significant byte first

    const unsigned char mask[3] = {0x01, 0x02, 0x03};
    PasswordHash masked;
    ASSERT_TRUE(PasswordHash::ComputePasswordHashOfUnits(password, 2, salt, sizeof salt, mask, 3, masked));
    EXPECT_EQ(masked, hashOf(std::string("\x01\x63\x02\x63", 4)));  // 00^01 61^02 01^03 62^01

    PasswordHash emptyMasked, empty;
    ASSERT_TRUE(PasswordHash::ComputePasswordHashOfUnits(nullptr, 0, salt, sizeof salt, mask, 3, emptyMasked));
    ASSERT_TRUE(PasswordHash::ComputePasswordHashOfUnits(nullptr, 0, salt, sizeof salt, nullptr, 0, empty));
    // With no password bytes there is nothing to mask, so the mask makes no difference.
    EXPECT_EQ(emptyMasked, empty);
    EXPECT_EQ(empty, hashOf(""));
    EXPECT_FALSE(plain == masked);
}

TEST(CRC, ObscuringIsItsOwnInverse) {
    PasswordHash hash;
    for (int i = 0; i < 20; ++i) hash.mBytes[i] = static_cast<unsigned char>(i * 13);
    const unsigned char salt[] = "salty";
    // The lengths cover less than one 20-byte PBKDF2 block, exactly one, many, and both sides of
    // 256.
    for (int length : {1, 20, 255, 256, 257, 5000}) {
        std::vector<unsigned char> original(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i) original[size_t(i)] = static_cast<unsigned char>(i * 31 + 7);
        std::vector<unsigned char> buffer = original;
        ASSERT_TRUE(Encrypt_ObscureBytes(buffer.data(), length, salt, 5, hash));
        // For length 1 this needs a first keystream byte other than zero; the hash and salt are
        // fixed, so the outcome is the same on every run.
        EXPECT_NE(buffer, original) << length;
        // The keystream is PBKDF2 of the hash under the salt.
        std::vector<unsigned char> stream(static_cast<size_t>(length));
        ASSERT_TRUE(PasswordHash::DeriveKey(hash.mBytes, 20, salt, 5, 1, stream.data(), stream.size()));
        // Comparing the first and last byte shows that the keystream starts at its beginning and
        // is not restarted along the way.
        EXPECT_EQ(buffer[0], original[0] ^ stream[0]);
        EXPECT_EQ(buffer.back(), original.back() ^ stream.back());
        // The same call undoes the first, because XOR with an equal keystream cancels out; hash
        // and salt must be the same both times.
        ASSERT_TRUE(Encrypt_ObscureBytes(buffer.data(), length, salt, 5, hash));
        EXPECT_EQ(buffer, original) << length;
    }
}

TEST(CRC, XorGivesTheSameResultAlignedOrNot) {
    // Rows of 80 bytes keep the second row on a 16-byte boundary too, so in the first run both
    // operands are aligned.
    alignas(16) unsigned char storage[2][80];
    for (int i = 0; i < 80; ++i) {
        storage[0][i] = static_cast<unsigned char>(i * 3);
        storage[1][i] = static_cast<unsigned char>(i * 7 + 1);
    }
    std::vector<unsigned char> expected(64);
    // Worked out byte by byte, as a reference that does not depend on how xorset groups its work.
    for (int i = 0; i < 64; ++i) expected[size_t(i)] = storage[0][i] ^ storage[1][i];
    alignas(16) unsigned char aligned[64];
    std::memcpy(aligned, storage[0], 64);
    xorset(aligned, storage[1], 64);
    EXPECT_EQ(0, std::memcmp(aligned, expected.data(), 64));

    unsigned char unaligned[65];
    std::memcpy(unaligned + 1, storage[0], 64);
    xorset(unaligned + 1, storage[1], 64);
    EXPECT_EQ(0, std::memcmp(unaligned + 1, expected.data(), 64));
}

TEST(CRC, UniqueIdsAreVersionFourAndDiffer) {
    UUniqueID a, b;
    ASSERT_TRUE(a.Generate());
    ASSERT_TRUE(b.Generate());
    EXPECT_FALSE(a == b);
    // A version 4 id has 4 in the high half of byte 6 and the bits 10 at the top of byte 8; the
    // other bits are random.
    EXPECT_EQ(a.mBytes[6] & 0xF0, 0x40);
    EXPECT_EQ(a.mBytes[8] & 0xC0, 0x80);
    CRCContext context;
    a.UpdateCRC(context);
    CRC viaId;
    ASSERT_TRUE(context.Finalize(viaId));
    // UpdateCRC has to feed the 16 bytes in the order they are stored.
    EXPECT_EQ(Hex(viaId.mBytes, 16), Md5(std::string(reinterpret_cast<char*>(a.mBytes), 16)));
}

TEST(CRC, UnistringMembersFeedUnitsAndGiveHexText) {
    CRCContext context;
    context.Update(unistring(reinterpret_cast<const unsigned short*>(u"abc"), 3));
    CRC digest;
    ASSERT_TRUE(context.Finalize(digest));
    EXPECT_EQ(Hex(digest.mBytes, 16), Md5(std::string("\0a\0b\0c", 6)));

    const unsigned char bytes[] = {0x00, 0xAB, 0x9F};
    EXPECT_TRUE(CRC::ConvertDataToBase16String(bytes, 3) == unistring(reinterpret_cast<const unsigned short*>(u"00AB9F"), 6));
    EXPECT_TRUE(CRC::ConvertDataToBase16String(bytes, 0).empty());
}

// The same text is given with accented letters as single units, 13 in all, and as letter plus
// combining mark, 16 in all. Both must give one hash, or a password typed on another system could
// be refused.
TEST(CRC, ComposedAndDecomposedPasswordsHashAlike) {
    const unsigned char salt[10] = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    unsigned char mask[30];
    for (int i = 0; i < 30; ++i) mask[i] = static_cast<unsigned char>(0x30 + i);
    const unistring composed(reinterpret_cast<const unsigned short*>(u"caf\u00E9 \u00C5ngstr\u00F6m"), 13);
    const unistring decomposed(reinterpret_cast<const unsigned short*>(u"cafe\u0301 A\u030Angstro\u0308m"), 16);
    for (bool withMask : {false, true}) {
        PasswordHash a, b, units;
        // The mask length stays 30 even when the mask is null, so the null pointer alone has to
        // mean no masking.
        ASSERT_TRUE(PasswordHash::ComputePasswordHash(composed, salt, 10, withMask ? mask : nullptr, 30, a));
        ASSERT_TRUE(PasswordHash::ComputePasswordHash(decomposed, salt, 10, withMask ? mask : nullptr, 30, b));
        EXPECT_EQ(a, b);
        ASSERT_TRUE(PasswordHash::ComputePasswordHashOfUnits(decomposed.c_str(), decomposed.size(), salt, 10,
                                                             withMask ? mask : nullptr, 30, units));
        // The raw units of the decomposed text give the same hash, which shows that decomposed is
        // the form being hashed. Its 32 bytes outrun the 30-byte mask, so the mask also wraps.
        EXPECT_EQ(a, units);
    }
}

TEST(CRC, MissingInputsFailClosed) {
    PasswordHash a, b;
    // A null password with a length of 4 is an error, unlike the null password of length 0 that is
    // accepted above.
    EXPECT_FALSE(PasswordHash::ComputePasswordHashOfUnits(nullptr, 4, nullptr, 0, nullptr, 0, a));
    EXPECT_FALSE(PasswordHash::ComputePasswordHashOfUnits(nullptr, 4, nullptr, 0, nullptr, 0, b));
    // Two failures must not look like a matching password, even though both calls had the same
    // inputs.
    EXPECT_FALSE(a == b) << "failed hashes never compare equal";
    unsigned char buffer[4] = {1, 2, 3, 4};
    // The salt is null but claims 8 bytes, so no keystream can be made. The buffer is zeroed on
    // failure, so a caller that still needs the original bytes must keep its own copy.
    EXPECT_FALSE(Encrypt_ObscureBytes(buffer, 4, nullptr, 8, a));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), std::string(4, '\0')) << "wiped, not sent in the clear";
}
