// Saving a session of windows at termination and restoring it at the next launch, beside
// the engine's own saved session of the same files without windows and beside the saved
// bytes written to one file with one fsync.
//
// - Windows: five files open in a user-model session, ten windows on each (each with its
//   own name, view style, zoom and timer); QXSession::SaveForHibernation (each file's
//   windows into its record, the state into the cache files, each synced, moved to the
//   saved-session folder, the list written whole), then RestoreFromHibernation (the files
//   reopened, every window made again on its layout and restored).
// - No windows: the engine's session saving and restoring the same five files: the user
//   model's share is the difference.
// - Save: the windows' save alone (the restore between saves not timed), beside the
//   engine's save of the files alone and the saved bytes (saved_bytes of the first
//   benchmark) written to one file with one fsync.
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

#include "DBEngine/Locks/DBLockMgr.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/Tree/HPageLayer.h"
#include "QXLayout/QXLayout.h"
#include "QXLayout/QXLayoutCatalog.h"
#include "QXUserModel/QXFileUser.h"
#include "QXUserModel/QXSession.h"
#include "QXUserModel/QXWindowModel.h"
#include "Support/Files/Directory.h"
#include "bench/db_account_file.h"

using namespace Quarn;
using namespace Quarn::DBBench;

namespace {

constexpr int kFiles = 5;
constexpr int kWindows = 10;

std::string FileName(int i) { return "file" + std::to_string(i) + ".qx7"; }

struct Fixture {
    std::string folder;

    Fixture() {
        folder = MakeScratchFolder("qxumhibernbenchXXXXXX");
        unistring::SetupEncodingTable();
        Directory::SetDataRoot(PathOf(folder + "/root/x"));
        HBEngine::Startup(8192);
        HPageLayer::Install();
        HBEngine::sEngine->mFileExtension = U(".qx7");
        DBLockMgr::Startup();
        for (int i = 0; i < kFiles; ++i) Make(Name(FileName(i)));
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

// Holds the file users it opened until it closes them, as windows do for the user model.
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

std::unique_ptr<Fixture> gFixture;
Fixture& F() {
    if (!gFixture) gFixture = std::make_unique<Fixture>();
    return *gFixture;
}

// Opens the files in the user-model session, each with a layout and its windows.
bool OpenWithWindows(QXSession& session) {
    for (int i = 0; i < kFiles; ++i) {
        RefCountedObjPtr<DBFileUser> opened;
        if (session.OpenFileUser(opened, PathOf(F().Name(FileName(i))), nullptr, Account(), 0) != 0) return false;
        auto* file = dynamic_cast<QXFileUser*>(opened.Get());
        if (!file) return false;
        HBSerialKey<7> layoutKey{std::in_place, 0};
        {
            QXLayout layout(file->GetLayoutCatalog(), KNull);
            if (layout.Create(nullptr) != 0 || layout.SetName(U("Layout")) != 0 || layout.Commit(true, nullptr) != 0)
                return false;
            layoutKey = layout.GetKey();
        }
        for (int w = 0; w < kWindows; ++w) {
            const unistring name = U("Window " + std::to_string(i) + "." + std::to_string(w));
            QXWindowModel* window = session.OpenWindow(*file, nullptr, &name, nullptr, false, false, &layoutKey);
            if (!window) return false;
            (void)window->SetViewStyle(DataEntryView::ViewStyle(w % 3), true);
            window->SetScaleFactor(1.0f + 0.25f * float(w % 4));
            window->SetOnTimer(HBSerialKey<5>(3), HBSerialKey<5>(100 + uint64_t(w)), nullptr, 30.0 + w);
        }
    }
    return true;
}

uint64_t SavedBytes() {
    uint64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(DBSession::GetHibernationFolder()))
        bytes += entry.file_size();
    return bytes;
}

void BM_SaveAndRestore_Windows(benchmark::State& state) {
    QXSession session(Account());
    if (!OpenWithWindows(session)) {
        state.SkipWithError("open failed");
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (session.SaveForHibernation() != 0) {
            state.SkipWithError("save failed");
            break;
        }
        if (bytes == 0) bytes = SavedBytes();
        if (session.RestoreFromHibernation() != 0 || session.GetWindowCount() != kFiles * kWindows) {
            state.SkipWithError("restore failed");
            break;
        }
    }
    state.counters["saved_bytes"] = double(bytes);
    (void)session.CloseAllFileUsers();
}
BENCHMARK(BM_SaveAndRestore_Windows)->Unit(benchmark::kMillisecond);

void BM_SaveAndRestore_NoWindows(benchmark::State& state) {
    HoldingSession session(Account());
    for (int i = 0; i < kFiles; ++i) {
        RefCountedObjPtr<DBFileUser> user;
        if (session.OpenFileUser(user, PathOf(F().Name(FileName(i))), nullptr, Account(), 0) != 0) {
            state.SkipWithError("open failed");
            return;
        }
    }
    for (auto _ : state) {
        if (session.SaveForHibernation() != 0) {
            state.SkipWithError("save failed");
            break;
        }
        if (session.RestoreFromHibernation() != 0 || session.CountFileUsers() != kFiles) {
            state.SkipWithError("restore failed");
            break;
        }
    }
    (void)session.CloseAllFileUsers();
}
BENCHMARK(BM_SaveAndRestore_NoWindows)->Unit(benchmark::kMillisecond);

// The windows' save alone (the restore that reopens them for the next save is not timed).
void BM_Save_Windows(benchmark::State& state) {
    QXSession session(Account());
    if (!OpenWithWindows(session)) {
        state.SkipWithError("open failed");
        return;
    }
    for (auto _ : state) {
        if (session.SaveForHibernation() != 0) {
            state.SkipWithError("save failed");
            break;
        }
        state.PauseTiming();
        const bool restored = session.RestoreFromHibernation() == 0 && session.GetWindowCount() == kFiles * kWindows;
        state.ResumeTiming();
        if (!restored) {
            state.SkipWithError("restore failed");
            break;
        }
    }
    (void)session.CloseAllFileUsers();
}
BENCHMARK(BM_Save_Windows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The engine's save of the same files alone, without windows.
void BM_Save_NoWindows(benchmark::State& state) {
    HoldingSession session(Account());
    for (int i = 0; i < kFiles; ++i) {
        RefCountedObjPtr<DBFileUser> user;
        if (session.OpenFileUser(user, PathOf(F().Name(FileName(i))), nullptr, Account(), 0) != 0) {
            state.SkipWithError("open failed");
            return;
        }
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
BENCHMARK(BM_Save_NoWindows)->Unit(benchmark::kMillisecond)->UseRealTime();

// The saved session's bytes written to one file with one fsync. The argument is the
// saved_bytes the first benchmark reports.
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
BENCHMARK(BM_WriteFsync_Peer)->Arg(61772)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    gFixture.reset();
    return 0;
}
