#include "Mobile/QXClient-iPhone/Classes/Session/KeychainItem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "Platform/Files/FileSystem.h"
#include "Platform/Security/tests/PrivateKeyring.h"

namespace Quarn {
namespace {

using Platform::Security::PrivateKeyring;
using Platform::Security::SecretItem;
using Platform::Security::SecretStore;
using Platform::Security::SecretValue;
using Generic = Keychain<KeychainGenericPasswordItem>;
using Internet = Keychain<KeychainInternetPasswordItem>;

enum class StoreKind { kFile, kService };

class KeychainItemTest : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qx-keychain-items-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mRoot = pattern;
        mSavedRoot = Platform::Files::DataRoot();
        Platform::Files::SetDataRoot(mRoot);
        if (GetParam() == StoreKind::kService) {
            if (!PrivateKeyring::Available()) GTEST_SKIP() << "no keyring daemon";
            ASSERT_TRUE(mKeyring.Start(mRoot));
            auto store = SecretStore::OpenService(5000);
            ASSERT_TRUE(store);
            SecretStore::SetShared(std::move(store));
        } else {
            SecretStore::SetShared(SecretStore::OpenFile(SecretStore::FileStorePath()));
        }
        ClearKeychainFault();
    }
    void TearDown() override {
        SecretStore::SetShared(nullptr);
        Platform::Files::SetDataRoot(mSavedRoot);
        (void)Platform::Files::RemoveItem(mRoot);
    }
    std::string mRoot, mSavedRoot;
    PrivateKeyring mKeyring;
};

TEST_P(KeychainItemTest, FindsAddsAndWritesThrough) {
    // A service with no item: nil, and nothing reported.
    EXPECT_FALSE(Generic::matchingItemWithAttribute("service", SecretValue::Text("/Files/Tasks.qx")));
    EXPECT_EQ(LastKeychainFault(), "");

    auto added = Generic::addItemWithAttributes({"service", "account", "value", "isInvisible"},
                                                {SecretValue::Text("/Files/Tasks.qx"), SecretValue::Text("Admin"),
                                                 SecretValue::Data("pw"), SecretValue::Bool(false)});
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->persistentRef());
    EXPECT_EQ(added->value(), "pw");
    EXPECT_FALSE(added->isInvisible());  // stored false
    EXPECT_FALSE(added->isNegative());   // never set
    EXPECT_TRUE(added->creationDate());

    // Any case finds it; account written on a found item is stored at once and read back.
    auto found = Generic::matchingItemWithAttribute("service", SecretValue::Text("/files/TASKS.QX"));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->persistentRef(), added->persistentRef());
    found->setAccount("Guest");
    found->setValue("new password");
    auto fresh = Generic::matchingItemWithAttribute("account", SecretValue::Text("guest"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->account(), "Guest");
    EXPECT_EQ(fresh->value(), "new password");
    EXPECT_EQ(found->account(), "Guest");
    EXPECT_EQ(LastKeychainFault(), "");
}

TEST_P(KeychainItemTest, AllItemsAndDeleteEmptyTheClassAndLeaveOthers) {
    for (const char* service : {"/a", "/b", "/c"})
        ASSERT_TRUE(Generic::addItemWithAttribute("service", SecretValue::Text(service)));
    auto internet = Internet::addItemWithAttributes({"server", "protocol"}, {SecretValue::Text("h"), SecretValue::Number(30)});
    ASSERT_TRUE(internet);
    auto all = Generic::allItems();
    ASSERT_EQ(all.size(), 3u);
    for (auto& item : all) item.remove();
    all[0].remove();  // a second delete does nothing harmful
    EXPECT_FALSE(all[0].impl());
    EXPECT_FALSE(all[0].service());
    EXPECT_TRUE(Generic::allItems().empty());
    EXPECT_EQ(Internet::allItems().size(), 1u);
    EXPECT_EQ(LastKeychainFault(), "");
}

TEST_P(KeychainItemTest, EnumerationsTranslateBothWays) {
    auto item = Internet::addItemWithAttributes({"server", "protocol", "authenticationType", "accessible"},
                                                {SecretValue::Text("h"), SecretValue::Number(30),
                                                 SecretValue::Number(4), SecretValue::Number(99)});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->protocol(), 30);
    EXPECT_EQ(item->authenticationType(), 4);
    EXPECT_EQ(item->accessible(), -1);  // 99 wrote nothing
    SecretItem stored;
    ASSERT_EQ(SecretStore::Shared().Fetch(*item->persistentRef(), stored), SecretStore::kOK);
    EXPECT_EQ(stored.mAttributes.at("protocol"), SecretValue::Text("pop3s"));
    EXPECT_EQ(stored.mAttributes.count("accessible"), 0u);
    // A stored constant outside the table reads as -1.
    ASSERT_EQ(SecretStore::Shared().Update(stored.mRef, "protocol", SecretValue::Text("carrier-pigeon")), SecretStore::kOK);
    auto again = Internet::matchingItemWithAttribute("server", SecretValue::Text("h"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->protocol(), -1);
    // Matching by an enumeration goes through the same translation.
    item->setProtocol(13);
    EXPECT_EQ(Internet::matchingItemsWithAttribute("protocol", SecretValue::Number(13)).size(), 1u);
    EXPECT_TRUE(Internet::matchingItemsWithAttribute("protocol", SecretValue::Number(30)).empty());
}

INSTANTIATE_TEST_SUITE_P(Stores, KeychainItemTest, ::testing::Values(StoreKind::kFile, StoreKind::kService),
                         [](const auto& info) { return info.param == StoreKind::kFile ? "File" : "Service"; });

TEST(KeychainConstants, TablesAndTheirEdges) {
    const struct {
        KeychainEnumeration table;
        int number;
        const char* constant;  // null: nothing written
    } cases[] = {
        {KeychainEnumeration::kProtocol, 0, "ftp"},        {KeychainEnumeration::kProtocol, 30, "pop3s"},
        {KeychainEnumeration::kProtocol, 31, nullptr},     {KeychainEnumeration::kProtocol, -1, nullptr},
        {KeychainEnumeration::kAccessible, 5, "alwaysThisDeviceOnly"},
        {KeychainEnumeration::kAuthenticationType, 7, "default"},
        {KeychainEnumeration::kKeyClass, 2, "symmetric"},  {KeychainEnumeration::kKeyType, 0, "rsa"},
        {KeychainEnumeration::kKeyType, 1, nullptr},
    };
    for (const auto& c : cases) {
        const KeychainValue v = KeychainToSecConst(c.table, c.number);
        if (!c.constant) {
            EXPECT_FALSE(v) << c.number;
            continue;
        }
        ASSERT_TRUE(v) << c.number;
        EXPECT_EQ(v->mText, c.constant);
        EXPECT_EQ(SecToKeychainConst(c.table, v), c.number);
    }
    EXPECT_EQ(SecToKeychainConst(KeychainEnumeration::kProtocol, SecretValue::Number(3)), -1);
}

}  // namespace
}  // namespace Quarn
