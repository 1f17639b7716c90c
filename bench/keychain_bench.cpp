// Finding one saved login among 1,000 of this program's items: through our store on the
// secret service beside libsecret's own lookup of the same item on the same keyring, and
// through the sealed file store beside that same lookup. The keyring runs on a private
// session bus the benchmark starts.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <benchmark/benchmark.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Platform/Files/FileSystem.h"
#include "Platform/Security/SecretStore.h"
#include "Platform/Security/tests/PrivateKeyring.h"

using namespace Quarn::Platform;
namespace qs = Quarn::Platform::Security;
using qs::FoldSecretText;
using qs::kSecretClassAttribute;
using qs::PrivateKeyring;

namespace {

constexpr int kItems = 1000;
constexpr int kWanted = 617;

std::string ServiceName(int i) { return "/Files/Database " + std::to_string(i) + ".qx"; }

struct Setup {
    std::string mRoot;
    PrivateKeyring mKeyring;
    std::unique_ptr<qs::SecretStore> mService, mFile;
    Setup() {
        char pattern[] = "/tmp/qx-keychain-bench-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        mRoot = pattern;
        Files::SetDataRoot(mRoot);
        if (!PrivateKeyring::Available() || !mKeyring.Start(mRoot)) std::abort();
        mService = qs::SecretStore::OpenService(5000);
        mFile = qs::SecretStore::OpenFile(qs::SecretStore::FileStorePath());
        if (!mService) std::abort();
        for (int i = 0; i < kItems; ++i)
            for (qs::SecretStore* store : {mService.get(), mFile.get()}) {
                qs::SecretItem added;
                if (store->Add({{kSecretClassAttribute, qs::SecretValue::Number(1)},
                                {"service", qs::SecretValue::Text(ServiceName(i))},
                                {"account", qs::SecretValue::Text("Admin")}},
                               "password " + std::to_string(i), added) != qs::SecretStore::kOK)
                    std::abort();
            }
    }
    ~Setup() {
        mService.reset();
        (void)Files::RemoveItem(mRoot);
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

void Find(benchmark::State& state, qs::SecretStore& store) {
    const qs::SecretAttributes query = {{kSecretClassAttribute, qs::SecretValue::Number(1)},
                                    {"service", qs::SecretValue::Text(ServiceName(kWanted))}};
    std::vector<qs::SecretItem> found;
    for (auto _ : state) {
        if (store.Find(query, false, found) != qs::SecretStore::kOK || found[0].mSecret.empty()) std::abort();
        benchmark::DoNotOptimize(found);
    }
}

void BM_OurServiceStore(benchmark::State& state) { Find(state, *TheSetup().mService); }
void BM_OurFileStore(benchmark::State& state) { Find(state, *TheSetup().mFile); }

// The peer: libsecret's lookup of the same stored item by the same attributes, through a
// schema that names them (name checking off, as ours marks its items by attribute).
void BM_LibsecretLookup(benchmark::State& state) {
    TheSetup();
    static const SecretSchema schema = [] {
        SecretSchema s = {};
        s.name = "org.quarn.Keychain";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"class", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"service:folded", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    const std::string folded = FoldSecretText(ServiceName(kWanted));
    for (auto _ : state) {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(&schema, nullptr, &error, "class", "n:1", "service:folded",
                                                    folded.c_str(), nullptr);
        if (!secret) std::abort();
        benchmark::DoNotOptimize(secret);
        secret_password_free(secret);
    }
}

}  // namespace

BENCHMARK(BM_OurServiceStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OurFileStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LibsecretLookup)->Unit(benchmark::kMicrosecond);
