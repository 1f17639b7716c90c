// Saving a session at termination and restoring it at the next launch, beside writing the
// same bytes with write, fsync and rename and reading them back.
//
// - Save and restore: five files open in a session, each file user holding 1,000 text
//   variables; DBSession::SaveForHibernation (state into the cache files, each synced,
//   moved to the saved-session folder, the list written whole) then
//   RestoreFromHibernation (the files reopened with their saved logins, the cache files
//   adopted, the variables read back).
// - The peer: as many files of the same sizes as the saved session leaves (the cache files
//   and the list), each written under a temporary name, synced and renamed, then read.
// - Save: SaveForHibernation alone (the restore between saves not timed), beside the saved
//   bytes written to one file with one fsync.
//
// Files go to a fresh folder under QX_BENCH_DIR (default: the system's temporary folder),
// removed at exit.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Locks/DBLockMgr.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Values/DBData.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HPageLayer.h"
#include "Support/Files/Directory.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"
#include "bench/db_account_file.h"

using namespace Quarn;
using namespace Quarn::DBBench;

namespace {

constexpr int kFiles = 5;
constexpr int kVariables = 1000;

struct Fixture {
    std::string folder;

    Fixture() {
        folder = MakeScratchFolder("qxhibernbenchXXXXXX");
        unistring::SetupEncodingTable();
        Directory::SetDataRoot(PathOf(folder + "/root/x"));
        HBEngine::Startup(4096);
        HPageLayer::Install();
        HBEngine::sEngine->mFileExtension = U(".qx7");
        DBLockMgr::Startup();
        for (int i = 0; i < kFiles; ++i) Make(Name("file" + std::to_string(i) + ".qx7"));
    }
    ~Fixture() {
        DBLockMgr::Shutdown();
        HBEngine::Shutdown();
        Directory::SetDataRoot(UniversalPath());
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string Name(const std::string& file) const { return folder + "/" + file; }

    // A file with one full-access account, alice, which is also its automatic login.
    static void Make(const std::string& name) {
        HBFile file(PathOf(name));
        if (!file.CreateOpen(nullptr)) std::abort();
        WriteAccountFile(file);
        HBKey<HBAbstractKey::kMaxLength> data;
        data.Concat(KUserAccounts, KIndex);
        HBPosition accounts(&file, data);
        if (!accounts.Put(KName, U("alice")) || !accounts.Put(KRequests, U("pw"))) std::abort();
        accounts.Disassociate();
        if (!file.Close()) std::abort();
    }
};

// A session with a user level that holds the file users it opened, as windows do, until
// the session closes them: restored files stay open.
class HoldingSession : public DBSession {
public:
    using DBSession::DBSession;
    using DBSession::OpenFileUser;
    DBError OpenFileUser(RefCountedObjPtr<DBFileUser>& out, const std::vector<UniversalPath>& paths,
                         const DBFileUser* opener, const DBAuthenticationInfo& login, unsigned long flags) override {
        const DBError error = DBSession::OpenFileUser(out, paths, opener, login, flags);
        if (error == 0 && out) mHeld.push_back(out);
        return error;
    }
    DBError CloseFileUser(RefCountedObjPtr<DBFileUser>& fileUser) override {
        std::erase_if(mHeld, [&](const RefCountedObjPtr<DBFileUser>& held) { return held.Get() == fileUser.Get(); });
        return DBSession::CloseFileUser(fileUser);
    }
    std::vector<RefCountedObjPtr<DBFileUser>> mHeld;
};

// Made on first use and taken down by main before the process ends: the engine's
// shutdown still needs the main thread's per-thread converters.
std::unique_ptr<Fixture> gFixture;
Fixture& F() {
    if (!gFixture) gFixture = std::make_unique<Fixture>();
    return *gFixture;
}

// Opens the files in the session and gives each file user its variables.
bool OpenWithVariables(HoldingSession& session) {
    for (int i = 0; i < kFiles; ++i) {
        RefCountedObjPtr<DBFileUser> user;
        if (session.OpenFileUser(user, PathOf(F().Name("file" + std::to_string(i) + ".qx7")), nullptr, Account(), 0) !=
            0)
            return false;
        for (int v = 0; v < kVariables; ++v) {
            auto* value = new DBData;
            (void)value->SetAsText("value number " + std::to_string(v), Locale(Locale::kEnglish), kDBText);
            user->GetGlobalVars().SetVariableValue(U("$$variable" + std::to_string(v)), value);
        }
    }
    return true;
}

void BM_SaveAndRestore_Quarn(benchmark::State& state) {
    HoldingSession session(Account());
    if (!OpenWithVariables(session)) {
        state.SkipWithError("open failed");
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (session.SaveForHibernation() != 0) {
            state.SkipWithError("save failed");
            break;
        }
        if (bytes == 0)
            for (const auto& entry : std::filesystem::directory_iterator(DBSession::GetHibernationFolder()))
                bytes += entry.file_size();
        if (session.RestoreFromHibernation() != 0 || session.CountFileUsers() != kFiles) {
            state.SkipWithError("restore failed");
            break;
        }
    }
    state.counters["saved_bytes"] = double(bytes);
    (void)session.CloseAllFileUsers();
}
BENCHMARK(BM_SaveAndRestore_Quarn)->Unit(benchmark::kMillisecond);

// The save alone (the restore that reopens the files for the next save is not timed).
void BM_Save_Quarn(benchmark::State& state) {
    HoldingSession session(Account());
    if (!OpenWithVariables(session)) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (session.SaveForHibernation() != 0) {
            state.SkipWithError("save failed");
            break;
        }
        state.PauseTiming();
        const bool restored = session.RestoreFromHibernation() == 0 && session.CountFileUsers() == kFiles;
        state.ResumeTiming();
        if (!restored) {
            state.SkipWithError("restore failed");
            break;
        }
    }
    (void)session.CloseAllFileUsers();
}
BENCHMARK(BM_Save_Quarn)->Unit(benchmark::kMillisecond)->UseRealTime();

// The saved session's bytes written to one file with one fsync.
void BM_WriteFsync_Peer(benchmark::State& state) {
    const std::string name = F().Name("peer-one");
    const std::string bytes(size_t(state.range(0)), 'x');
    for (auto _ : state) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()) || ::fsync(fd) != 0 ||
            ::close(fd) != 0) {
            state.SkipWithError("write failed");
            return;
        }
    }
}
BENCHMARK(BM_WriteFsync_Peer)->Arg(307532)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same number of bytes in kFiles + 1 files, written durably and read back.
void BM_WriteFsyncRename_Peer(benchmark::State& state) {
    const uint64_t total = uint64_t(state.range(0));
    const std::string folder = F().Name("peer");
    std::filesystem::create_directories(folder);
    const std::string block(size_t(total / (kFiles + 1)), 'x');
    std::string back(block.size(), '\0');
    for (auto _ : state) {
        for (int i = 0; i <= kFiles; ++i) {
            const std::string name = folder + "/f" + std::to_string(i);
            const int fd = ::open((name + ".new").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::write(fd, block.data(), block.size()) != ssize_t(block.size()) || ::fsync(fd) != 0 ||
                ::close(fd) != 0 || ::rename((name + ".new").c_str(), name.c_str()) != 0) {
                state.SkipWithError("write failed");
                return;
            }
        }
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        (void)::fsync(dir);
        ::close(dir);
        for (int i = 0; i <= kFiles; ++i) {
            const int fd = ::open((folder + "/f" + std::to_string(i)).c_str(), O_RDONLY);
            if (fd < 0 || ::read(fd, back.data(), back.size()) != ssize_t(back.size())) state.SkipWithError("read failed");
            ::close(fd);
        }
    }
}
// The bytes the saved session holds, as the first benchmark counts them (saved_bytes).
BENCHMARK(BM_WriteFsyncRename_Peer)->Arg(307532)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gFixture.reset();
    return 0;
}
