#include "Platform/Security/Keychain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "Platform/Files/FileSystem.h"

namespace Quarn::Platform {
namespace {

class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qx-keychain-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mRoot = pattern;
        mSavedRoot = Files::DataRoot();
        Files::SetDataRoot(mRoot);
    }
    void TearDown() override {
        Files::SetDataRoot(mSavedRoot);
        (void)Files::RemoveItem(mRoot);
    }
    std::string mRoot, mSavedRoot;
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    // The test vectors of the base64 encoding's own definition.
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(Keychain::EncodeBase64(bytes), text);
        std::string decoded;
        EXPECT_TRUE(Keychain::DecodeBase64(text, decoded)) << text;
        EXPECT_EQ(decoded, bytes);
    }
}

TEST(Base64, RefusesEverythingButTheStrictForm) {
    for (const char* text : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "=Zm9", "Zg==Zg==", "Zm-v"}) {
        std::string decoded = "left over";
        EXPECT_FALSE(Keychain::DecodeBase64(text, decoded)) << text;
        EXPECT_TRUE(decoded.empty()) << text;
    }
}

TEST_F(KeychainTest, ASealedSecretOpensOnlyWithItsKeyAndAssociatedData) {
    std::string sealed;
    ASSERT_TRUE(Keychain::Seal("pass word", "serial 7", sealed));
    EXPECT_EQ(sealed.find("pass"), std::string::npos);
    std::string secret;
    EXPECT_TRUE(Keychain::Open(sealed, "serial 7", secret));
    EXPECT_EQ(secret, "pass word");

    // A fresh nonce each time: the same secret seals differently.
    std::string again;
    ASSERT_TRUE(Keychain::Seal("pass word", "serial 7", again));
    EXPECT_NE(again, sealed);

    EXPECT_FALSE(Keychain::Open(sealed, "serial 8", secret));
    EXPECT_TRUE(secret.empty());
    std::string bytes;
    ASSERT_TRUE(Keychain::DecodeBase64(sealed, bytes));
    for (size_t at : {size_t(0), size_t(1), size_t(14), bytes.size() - 1}) {
        std::string changed = bytes;
        changed[at] = char(changed[at] ^ 1);
        EXPECT_FALSE(Keychain::Open(Keychain::EncodeBase64(changed), "serial 7", secret)) << at;
    }
    EXPECT_FALSE(Keychain::Open(Keychain::EncodeBase64(bytes.substr(0, 20)), "serial 7", secret));

    // Another key (the key file lost and made again) opens nothing sealed before.
    ASSERT_EQ(::unlink(Keychain::KeyFilePath().c_str()), 0);
    EXPECT_FALSE(Keychain::Open(sealed, "serial 7", secret));
    ASSERT_TRUE(Keychain::Seal("", "", again));
    EXPECT_TRUE(Keychain::Open(again, "", secret));
    EXPECT_TRUE(secret.empty());
}

TEST_F(KeychainTest, TheKeyFileIsPrivateAndAnUnsafeOneIsNoKey) {
    std::string sealed, secret;
    ASSERT_TRUE(Keychain::Seal("x", "a", sealed));
    struct stat info = {};
    ASSERT_EQ(::lstat(Keychain::KeyFilePath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);

    // Opened to others, the key is not trusted: nothing opens with it.
    ASSERT_EQ(::chmod(Keychain::KeyFilePath().c_str(), 0644), 0);
    EXPECT_FALSE(Keychain::Open(sealed, "a", secret));
    ASSERT_EQ(::chmod(Keychain::KeyFilePath().c_str(), 0600), 0);
    EXPECT_TRUE(Keychain::Open(sealed, "a", secret));
    EXPECT_EQ(secret, "x");
}

}  // namespace
}  // namespace Quarn::Platform
