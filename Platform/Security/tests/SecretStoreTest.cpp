/*
 * Exercises the secret store through its public calls and checks the text forms that items and
 * values are stored in. The parameterised fixture runs the same test bodies against the file store
 * and against the secret service, each time in a fresh temporary data root. The remaining tests
 * cover what concerns one store alone: foreign items in the service stay hidden and untouched, and
 * the file keeps secrets unreadable, outlives damage and is not written over foreign content. The
 * surroundings (data root, bus address or keyring) are set up before a store is opened, because
 * the choice of store depends on them.
 */
#include "Platform/Security/SecretStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Files/FileSystem.h"
#include "Platform/Security/tests/PrivateKeyring.h"

namespace Quarn::Platform::Security {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

enum class StoreKind { kFile, kService };

class SecretStoreTest : public ::testing::TestWithParam<StoreKind> {
protected:
    // A failed ASSERT or a GTEST_SKIP here returns at once and keeps the test body from running,
    // but TearDown still runs, so mStore may be null there.
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/qx-secrets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mRoot = pattern;
        Files::SetDataRoot(mRoot);
        if (GetParam() == StoreKind::kService) {
            if (!PrivateKeyring::Available()) GTEST_SKIP() << "no keyring daemon";
            ASSERT_TRUE(mKeyring.Start(mRoot));
            mStore = SecretStore::ChooseStore(5000);
            ASSERT_TRUE(mStore);
            // ChooseStore can also settle on the file, so the kind is checked; otherwise this run
            // could pass without touching the service.
            ASSERT_STREQ(mStore->Kind(), "secret service");
        } else {
            // No bus at all: the choice falls to the file.
            ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + mRoot + "/no-bus").c_str(), 1);
            mStore = SecretStore::ChooseStore(200);
            ASSERT_STREQ(mStore->Kind(), "file");
        }
    }
    void TearDown() override {
        // The store goes first, while its folder still exists; after that the data root is cleared
        // and the folder deleted.
        mStore.reset();
        Files::SetDataRoot({});
        (void)Files::RemoveItem(mRoot);
    }

    SecretItem AddLogin(const std::string& service, const std::string& account, const std::string& secret) {
        SecretItem added;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
        // void functions.
        EXPECT_EQ(mStore->Add({{kSecretClassAttribute, SecretValue::Number(1)},
                               {"service", SecretValue::Text(service)},
                               {"account", SecretValue::Text(account)}},
                              secret, added),
                  SecretStore::kOK);
        return added;
    }

    std::string mRoot;
    PrivateKeyring mKeyring;
    std::unique_ptr<SecretStore> mStore;
};

TEST_P(SecretStoreTest, AddsFindsWithoutRegardToCaseAndReadsBackFresh) {
    const SecretItem added = AddLogin("/Files/Tasks.qx", "Admin", "s3cret\xc3\xa9");
    EXPECT_FALSE(added.mRef.empty());
    EXPECT_EQ(added.mSecret, "s3cret\xc3\xa9");
    // The test passed no such attribute, so its presence shows that Add supplied it.
    EXPECT_EQ(added.mAttributes.count(kSecretCreatedAttribute), 1u);

    std::vector<SecretItem> found;
    const std::pair<std::string, SecretStore::Status> cases[] = {
        {"/Files/Tasks.qx", SecretStore::kOK},
        {"/FILES/tasks.QX", SecretStore::kOK},
        {"/Files/Other.qx", SecretStore::kNotFound},
    };
    // The rounds share found: the last case starts with the item of the second one still in it, so
    // the check for empty proves that a Find without a match clears the vector.
    for (const auto& [service, status] : cases) {
        EXPECT_EQ(mStore->Find({{"service", SecretValue::Text(service)}}, false, found), status) << service;
        if (status != SecretStore::kOK) {
            EXPECT_TRUE(found.empty());
            continue;
        }
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].mRef, added.mRef);
        EXPECT_EQ(found[0].mSecret, "s3cret\xc3\xa9");
        EXPECT_EQ(found[0].mAttributes.at("account"), SecretValue::Text("Admin"));
    }

    // A set of typed attributes is stored at once and read back as stored.
    EXPECT_EQ(mStore->Update(added.mRef, "account", SecretValue::Text("Guest")), SecretStore::kOK);
    EXPECT_EQ(mStore->Update(added.mRef, "isInvisible", SecretValue::Bool(false)), SecretStore::kOK);
    // The explicit length 3 keeps the leading zero byte; built from the pointer alone, the string
    // would be empty.
    EXPECT_EQ(mStore->Update(added.mRef, "generic", SecretValue::Data(std::string("\0\x01\xff", 3))), SecretStore::kOK);
    EXPECT_EQ(mStore->UpdateSecret(added.mRef, "changed"), SecretStore::kOK);
    SecretItem fresh;
    ASSERT_EQ(mStore->Fetch(added.mRef, fresh), SecretStore::kOK);
    EXPECT_EQ(fresh.mAttributes.at("account"), SecretValue::Text("Guest"));
    EXPECT_EQ(fresh.mAttributes.at("isInvisible"), SecretValue::Bool(false));
    EXPECT_EQ(fresh.mAttributes.at("generic"), SecretValue::Data(std::string("\0\x01\xff", 3)));
    EXPECT_EQ(fresh.mSecret, "changed");
    // Matching a number, a truth value and bytes is exact.
    EXPECT_EQ(mStore->Find({{"isInvisible", SecretValue::Bool(false)}, {kSecretClassAttribute, SecretValue::Number(1)}},
                           true, found),
              SecretStore::kOK);
    EXPECT_EQ(mStore->Find({{"isInvisible", SecretValue::Bool(true)}}, true, found), SecretStore::kNotFound);
}

TEST_P(SecretStoreTest, FindAllAndRemoveEmptyOurClassOnly) {
    for (int i = 0; i < 3; ++i) AddLogin("/f" + std::to_string(i), "a", "p");
    SecretItem other;
    ASSERT_EQ(mStore->Add({{kSecretClassAttribute, SecretValue::Number(2)}, {"server", SecretValue::Text("h")}}, "x",
                          other),
              SecretStore::kOK);
    std::vector<SecretItem> found;
    ASSERT_EQ(mStore->Find({{kSecretClassAttribute, SecretValue::Number(1)}}, true, found), SecretStore::kOK);
    ASSERT_EQ(found.size(), 3u);
    // Remove is given just the reference, and found keeps its three entries, so found[0].mRef can
    // be used again for the second removal.
    for (const auto& item : found) EXPECT_EQ(mStore->Remove(item.mRef), SecretStore::kOK);
    // Removing twice is harmless: the item is just not there.
    EXPECT_EQ(mStore->Remove(found[0].mRef), SecretStore::kNotFound);
    EXPECT_EQ(mStore->Find({{kSecretClassAttribute, SecretValue::Number(1)}}, true, found), SecretStore::kNotFound);
    SecretItem kept;
    EXPECT_EQ(mStore->Fetch(other.mRef, kept), SecretStore::kOK);
    EXPECT_EQ(kept.mSecret, "x");
}

// Each TEST_P body runs once per kind. The lambda names the runs File and Service, where the
// default would be a bare index.
INSTANTIATE_TEST_SUITE_P(Stores, SecretStoreTest, ::testing::Values(StoreKind::kFile, StoreKind::kService),
                         [](const auto& info) { return info.param == StoreKind::kFile ? "File" : "Service"; });

TEST(SecretServiceStore, LeavesOtherProgramsSecretsAlone) {
    char pattern[] = "/tmp/qx-secrets-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string root = pattern;
    if (!PrivateKeyring::Available() || std::system("command -v secret-tool >/dev/null") != 0)
        GTEST_SKIP() << "no keyring daemon or secret-tool";
    {
        // The inner scope ends the store and the keyring before the folder they use is removed.
        PrivateKeyring keyring;
        ASSERT_TRUE(keyring.Start(root));
        // Another program's secret, stored by the service's own command-line client, under
        // the very attribute names and values ours use.
        ASSERT_EQ(std::system("printf foreign | secret-tool store --label=Other service s:/f account s:a"), 0);
        auto store = SecretStore::ChooseStore(5000);
        ASSERT_TRUE(store);
        std::vector<SecretItem> found;
        // The query equals the foreign item's own attribute, so matching by attributes alone would
        // return it; the store has to tell its own items apart by something more.
        EXPECT_EQ(store->Find({{"service", SecretValue::Text("/f")}}, true, found), SecretStore::kNotFound);
        EXPECT_EQ(store->Find({}, true, found), SecretStore::kNotFound);
        FILE* lookup = ::popen("secret-tool lookup service s:/f account s:a", "r");
        ASSERT_NE(lookup, nullptr);
        char buffer[64] = {};
        const size_t n = ::fread(buffer, 1, sizeof buffer - 1, lookup);
        ::pclose(lookup);
        EXPECT_EQ(std::string(buffer, n), "foreign");
    }
    (void)Files::RemoveItem(root);
}

class SecretFileStore : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qx-secrets-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        mRoot = pattern;
        Files::SetDataRoot(mRoot);
        mPath = SecretStore::FileStorePath();
        mStore = SecretStore::OpenFile(mPath);
    }
    void TearDown() override {
        Files::SetDataRoot({});
        (void)Files::RemoveItem(mRoot);
    }
    std::string mRoot, mPath;
    std::unique_ptr<SecretStore> mStore;
};

TEST_F(SecretFileStore, KeepsSecretsSealedInAPrivateFile) {
    SecretItem a, b;
    ASSERT_EQ(mStore->Add({{"service", SecretValue::Text("/one")}}, "first-password", a), SecretStore::kOK);
    ASSERT_EQ(mStore->Add({{"service", SecretValue::Text("/two")}}, "second-password", b), SecretStore::kOK);
    struct stat info = {};
    ASSERT_EQ(::stat(mPath.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries; what is left must be read and
    // write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string bytes = ReadAll(mPath);
    EXPECT_EQ(bytes.find("password"), std::string::npos);

    // Swapping the two sealed secrets (each bound to its item) loses both passwords but
    // not the items; changing one byte of one loses that one only.
    std::vector<SecretItem> items;
    std::vector<std::string> unreadable;
    // ParseSecretFile hands the secrets back as the file holds them, still sealed, so one can be
    // altered and written back without being opened.
    ASSERT_TRUE(ParseSecretFile(bytes, items, unreadable));
    ASSERT_EQ(items.size(), 2u);
    std::string tampered = items[1].mSecret;
    // Puts 'A' in the middle, or 'B' where an 'A' already stands, so the byte differs in either
    // case.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    items[1].mSecret = tampered;
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before Fetch. The change is made behind the open store, so Fetch has to look at the file
    // again to notice it.
    std::ofstream(mPath, std::ios::binary | std::ios::trunc) << FormatSecretFile(items, unreadable);
    SecretItem read;
    ASSERT_EQ(mStore->Fetch(a.mRef, read), SecretStore::kOK);
    EXPECT_EQ(read.mSecret, "first-password");
    ASSERT_EQ(mStore->Fetch(b.mRef, read), SecretStore::kOK);
    // A secret that no longer opens comes back as an empty string with kOK, and the item's
    // attributes remain readable.
    EXPECT_EQ(read.mSecret, "");
    EXPECT_EQ(read.mAttributes.at("service"), SecretValue::Text("/two"));
}

TEST_F(SecretFileStore, KeepsLinesItCannotReadAndNeverWritesOverAForeignFile) {
    SecretItem a;
    ASSERT_EQ(mStore->Add({{"service", SecretValue::Text("/one")}}, "p", a), SecretStore::kOK);
    const std::string garbage = "not\tan\titem";
    std::ofstream(mPath, std::ios::binary | std::ios::app) << garbage << "\n";
    SecretItem b;
    ASSERT_EQ(mStore->Add({{"service", SecretValue::Text("/two")}}, "q", b), SecretStore::kOK);
    EXPECT_NE(ReadAll(mPath).find(garbage + "\n"), std::string::npos);
    std::vector<SecretItem> found;
    EXPECT_EQ(mStore->Find({}, true, found), SecretStore::kOK);
    EXPECT_EQ(found.size(), 2u);

    std::ofstream(mPath, std::ios::binary | std::ios::trunc) << "some other file\n";
    // Content that the store does not recognise as its own makes Add fail and leaves the file as
    // it was.
    EXPECT_EQ(mStore->Add({{"service", SecretValue::Text("/three")}}, "r", b), SecretStore::kFailed);
    EXPECT_EQ(ReadAll(mPath), "some other file\n");
}

TEST(SecretValue, StoredFormsReadBackAndBadFormsAreRefused) {
    // Covers the awkward values: an empty text, a text with a colon, tab and line break, bytes
    // with a zero among them, and the smallest 64-bit number, written as a subtraction because
    // 9223372036854775808 does not fit a signed literal.
    const SecretValue values[] = {SecretValue::Text(""), SecretValue::Text("a:b\tc\n"),
                                  SecretValue::Data(std::string("\0\xff", 2)), SecretValue::Number(-9223372036854775807 - 1),
                                  SecretValue::Number(30), SecretValue::Bool(true), SecretValue::Bool(false),
                                  SecretValue::Date(1798502483)};
    for (const auto& value : values) {
        SecretValue read;
        ASSERT_TRUE(SecretValue::Decode(value.Encode(), read)) << value.Encode();
        EXPECT_EQ(read, value) << value.Encode();
    }
    // Among these are a form without a colon, a number with no digits, one with a trailing letter
    // and one beyond the 64-bit range. Each must be refused whole, not read as far as it goes.
    for (const char* bad : {"", "s", "x:1", "n:", "n:1a", "n:99999999999999999999", "b:2", "d:!!", "t:-"}) {
        SecretValue read;
        EXPECT_FALSE(SecretValue::Decode(bad, read)) << bad;
    }
}

}  // namespace
}  // namespace Quarn::Platform::Security
