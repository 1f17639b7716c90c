// Logins per second: the account's password test (TestQXPassword: the account's node, its
// status, the stored record and the hash of the typed password under its salt) on an
// account of a file, beside a bare PKCS5_PBKDF2_HMAC call of the same shape (HMAC-SHA1,
// one iteration, 10-byte salt, 20 bytes out) over a password of the same length, and the
// record match alone. Both hash in memory; the engine's test also reads the account's
// node and record from the file's cache. Each run makes its file in a scratch folder,
// removed when the process ends, also when a benchmark fails.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Schema/DBPassword.h"
#include "DBEngine/Schema/DBUserAccount.h"
#include "bench/db_bench_fixture.h"

using namespace Quarn;

namespace {

// The built-in sets exist; nothing else is asked.
class BenchContext : public DBAccountContext {
public:
    bool GetPrivilegeRules(const DBFileUser&, const HBAbstractKey&, DBAccountPrivilegeRules& rules) const override {
        rules = DBAccountPrivilegeRules{0x7FFF, 0, 0};
        return true;
    }
    DBError CreateSecurityCatalogs(const DBFileUser&) const override { return 0; }
};

const char kPassword[] = "correct horse battery";

unistring Password() {
    unistring text;
    text.AppendAscii(kPassword);
    return text;
}

void BM_TestQXPassword(benchmark::State& state) {
    DBBench::StartEngine(4096);
    DBBench::GrantingLockManager locks;
    DBLockManager* previous = DBLockManager::Install(&locks);
    DBBench::Database db;
    db.CreateDatabase(DBBench::MakeFolder("qxpasswordXXXXXX"));
    BenchContext context;
    {
        RefCountedObjPtr<DBUserAccountCatalog> catalog(new DBUserAccountCatalog(*db.user, &context));
        if (catalog->Create(nullptr, Password()) != 0 || catalog->Commit(true, nullptr) != 0) std::abort();
        unistring admin;
        admin.AppendAscii("Admin");
        DBUserAccount account(*catalog, admin);
        const unistring password = Password();
        for (auto _ : state) {
            DBError result = account.TestQXPassword(password);
            benchmark::DoNotOptimize(result);
            if (result != 0) std::abort();
        }
        state.SetItemsProcessed(state.iterations());
    }
    db.user.reset();
    db.dbFile.reset();
    db.file->Close();
    DBLockManager::Install(previous);
    HBEngine::Shutdown();
}
BENCHMARK(BM_TestQXPassword);

void BM_MatchRecord(benchmark::State& state) {
    unsigned char record[DBPassword::kMaxRecordLength];
    size_t length = 0;
    const unistring password = Password();
    if (!DBPassword::MakeRecord(password, record, length)) std::abort();
    for (auto _ : state) {
        bool match = DBPassword::MatchRecord(record, length, password);
        benchmark::DoNotOptimize(match);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MatchRecord);

// The peer: the hash alone, as OpenSSL computes it.
void BM_BarePBKDF2(benchmark::State& state) {
    unsigned char input[2 * (sizeof kPassword - 1)];
    for (size_t i = 0; i < sizeof kPassword - 1; ++i) {
        input[2 * i] = 0;
        input[2 * i + 1] = static_cast<unsigned char>(kPassword[i]);
    }
    const unsigned char salt[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    unsigned char out[20];
    for (auto _ : state) {
        int ok = PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(input), sizeof input, salt, sizeof salt, 1, EVP_sha1(),
                                   sizeof out, out);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BarePBKDF2);

}  // namespace
