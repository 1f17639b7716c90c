// Crash harness: kills a writer of a storage file at random moments and checks what a
// later session finds. Each trial starts a writer (this program run with --writer) that
// writes records through positions in batches and reports on a pipe each batch it starts
// ("W n"), each time pages of an unfinished batch reached the file early, as the flush
// thread writes them ("P n"), each flush it starts ("S n") and each batch it has flushed
// and synced ("F n"); a third of the batches end in a close of the file, reopened after. Trials of odd seeds are killed with SIGKILL after a random delay;
// trials of even seeds die inside the flush of a batch drawn from the seed: the volume
// takes only a number of bytes drawn below what that flush writes, and at the first
// refusal the writer reports "K n" and kills itself, so that what lies on disk is what a
// kill at that byte leaves. Then a verifier (this program with --verify) runs under a time
// limit: it checks the file read-only as qxcheck does, opens it for writing with the check
// on open, compares the checker's verdict with the independent tree walk, and reads every
// record: the file must open and hold exactly the last completed flush (after a kill in
// mid-batch with its flush unreported, the batch before or that batch, whole).
// The records workload (--workload records) writes a database file's records in record
// transactions instead, one committed and flushed per batch, with a field change whose
// table update runs over every record: every committed transaction must be wholly there
// and nothing of a later one, and a table update cut short must complete when the file is
// next opened; and after it the records are sorted and every index is built again from
// them, the file then holding either the indexes before the build or the whole new ones. Its even seeds die
// inside a batch's commit and flush, its odd ones are aimed at the table update or at the
// indexes' build.
// Each trial ends clean or wrong (a file refused on open, content other than the last
// completed flush, a crash or hang in open or check). The summary says how many kills
// landed inside a flush and how long the run took.
//   crashharness [--trials N] [--seed S] [--dir D] [--max-delay-us U] [--workload positions|records]
//                [--mode normal|low-space|eio|full] [--keep journal|log] [--filler F] [--quiet]
// --filler names the file that keeps a real volume nearly full: a verifier whose open is
// refused for the full volume deletes it and opens again, and the next trial makes it again.
// --keep log keeps the writer's file with the write-ahead log instead of the journal: the
// aimed kills land inside a commit's log records, its sync or the checkpoint after it (or
// the close's), and two trials in three, found with a log beside the file, first open it
// in a process that dies inside the replay, at a byte drawn from the seed.
// --mode full lets the volume take only a number of bytes drawn from the seed after the
// first flush: the writer goes on as an application would after the refusal, and the file
// must hold the last flush that completed.
// --mode low-space runs the writer as on a nearly full volume (every volume answers 20 MB
// free), where new pages take their disk space at once; --mode eio makes the aimed
// flush's syncs fail from one drawn from the seed on (positions workload only): the
// writer must not be told that flush, or any later one, succeeded.
// Trial i uses seed S + i; `crashharness --seed X --trials 1` replays the trial of seed X
// (its workload and kill delay; the moment the kill lands still depends on timing).
// Exits 0 when no trial was wrong, 1 otherwise, 2 on a usage or set-up failure.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/File/HBFileHeader.h"
#include "HBAM/File/HBJournal.h"
#include "HBAM/File/HBLog.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HBChecker.h"
#include "HBAM/Tree/HPageLayer.h"
#include "HBAM/Tree/HTreeCheck.h"
#include "Platform/Files/FileSystem.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/Thread.h"
#include "Support/Text/unistring.h"
#include "tools/crashharness/Harness.h"
#include "tools/crashharness/RecordsWorkload.h"

using namespace Quarn;
using CrashHarness::kClean;
using CrashHarness::kCleanWithLoss;
using CrashHarness::kDetected;
using CrashHarness::kWrong;
using CrashHarness::Report;
using CrashHarness::Verdict;
using CrashHarness::WriterFails;

namespace {

// ---- the workload ----

// Flat groups hold values under group/item; hierarchy groups hold item nodes with values
// under group/item/sub.
constexpr const char* kFlatGroups[] = {"f0", "f1", "f2", "f3", "f4"};
constexpr const char* kTreeGroups[] = {"h0", "h1", "h2"};
constexpr int kItems = 400;
constexpr int kSubs = 12;
constexpr int kFirstBatch = 0;    // the initial population
constexpr int kLastBatch = 150;   // the writer stops after this one and waits
constexpr unsigned long kWriterCacheKiB = 4096;
constexpr int kReportFd = 3;  // the writer's reports; its standard output stays free for logs

using Path = std::vector<std::string>;
using Model = std::map<Path, std::string>;  // every stored value by its full key

struct Op {
    bool put = true;
    bool checkFound = false;  // a delete of one value: the engine must agree on whether it was there
    bool found = false;
    Path path;
    std::string value;
};

std::string ItemName(int n) {
    char name[16];
    std::snprintf(name, sizeof name, "i%03d", n);
    // Names of varied length, so that keys of several sizes share pages.
    return name + std::string(static_cast<size_t>(n % 19), 'x');
}

std::string SubName(int n) {
    char name[8];
    std::snprintf(name, sizeof name, "s%02d", n);
    return name;
}

bool IsPrefix(const Path& prefix, const Path& path) {
    return prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
}

void EraseBelow(Model& model, const Path& prefix) {
    for (auto it = model.lower_bound(prefix); it != model.end() && IsPrefix(prefix, it->first);)
        it = model.erase(it);
}

// The operations of one batch, drawn from the trial's seed and the batch number alone, and
// applied to the model as they are drawn: the writer and the verifier replay the same.
std::vector<Op> MakeBatch(uint64_t seed, int batch, Model& model) {
    std::mt19937_64 random(seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(batch) * 1000003ull + 1);
    auto below = [&](uint64_t n) { return static_cast<int>(random() % n); };
    const int count = batch == kFirstBatch ? 300 : 10 + below(150);
    std::vector<Op> ops;
    ops.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Op op;
        const bool tree = below(4) == 0;
        if (tree) {
            op.path = {kTreeGroups[below(3)], ItemName(below(kItems / 4)), SubName(below(kSubs))};
        } else {
            op.path = {kFlatGroups[below(5)], ItemName(below(kItems))};
        }
        const int kind = batch == kFirstBatch ? 0 : below(100);
        if (kind < 72) {
            // Mostly small values, some that fill much of a page, some big values that are
            // stored as nodes of chunks.
            const int size = below(10);
            const int length = size < 7 ? below(60) : size < 9 ? 100 + below(800) : 1001 + below(9000);
            op.value.resize(static_cast<size_t>(length));
            uint64_t state = random();
            for (char& c : op.value) {
                state = state * 6364136223846793005ull + 1442695040888963407ull;
                c = static_cast<char>(state >> 56);
            }
            model[op.path] = op.value;
        } else {
            op.put = false;
            if (kind < 97) {
                op.checkFound = true;
                op.found = model.erase(op.path) == 1;
            } else if (kind < 99 || !tree) {
                // A whole item node of a hierarchy group, or the whole of a flat item.
                if (tree) op.path.pop_back();
                op.found = false;
                EraseBelow(model, op.path);
            } else {
                op.path.resize(1);  // a whole group
                EraseBelow(model, op.path);
            }
        }
        ops.push_back(std::move(op));
    }
    return ops;
}

Model ModelAfter(uint64_t seed, int lastBatch) {
    Model model;
    for (int batch = kFirstBatch; batch <= lastBatch; ++batch) MakeBatch(seed, batch, model);
    return model;
}

HBKey<255> KeyOf(const Path& path) {
    HBKey<255> key{std::in_place, 0};
    for (const std::string& sub : path)
        key.Append(reinterpret_cast<const unsigned char*>(sub.data()), static_cast<int>(sub.size()));
    return key;
}

UniversalPath PathOfName(const std::string& name) {
    UniversalPath path;
    unistring posix;
    posix.ConvertFromStdString(name, 1);
    path.SetCommandLineFormat(posix);
    return path;
}

// ---- the writer ----

// The bytes the volume still takes after the first flush, in --mode full, are drawn below
// this: it fills within the first third of the batches or so, closes and reopens among them.
constexpr uint64_t kFullVolumeBytes = uint64_t(24) << 20;

// Trials of even seeds end inside the flush of this batch (-1: none).
int AimedBatch(uint64_t seed) { return seed % 2 == 0 ? 1 + int((seed / 2) % 60) : -1; }

// Batches that end in a close of the file and a reopen rather than a flush alone: the
// close's flush writes the clean mark with the pages. One aimed kill in three lands in one.
bool ClosingBatch(uint64_t seed, int batch) { return batch > kFirstBatch && (uint64_t(batch) + seed / 2) % 3 == 0; }

// The bytes a flush of the file is about to write: its dirty pages, and the old images
// (and the journal's head) of those the journal does not hold yet.
uint64_t FlushBytes(HBFile& file, bool closing) {
    if (HBLog* log = HBLog::Active(&file)) {
        uint32_t dirty = 0;
        for (auto& frame : HBEngine::sEngine->mFrames) dirty += frame->mFile == &file && frame->mDirty;
        return log->BytesOfCommit(dirty, closing);
    }
    int64_t length = 0;
    file.PlatformGetEOF(&length);
    HBJournal* journal = HBJournal::Of(&file);
    const bool running = journal && journal->Running();
    // A journal that starts writes its head and gives the file a new flush id.
    uint64_t bytes = journal && !running ? HBJournal::kHeadSize + (file.mDataStart >= kFlushIdOffset + 8 ? 8 : 0) : 0;
    for (auto& frame : HBEngine::sEngine->mFrames) {
        if (frame->mFile != &file || !frame->mDirty) continue;
        bytes += kHPageSize;
        if (journal && !journal->IsProtected(frame->mPageNum) &&
            (running || file.PageOffset(frame->mPageNum) < length))
            bytes += kHPageSize + HBJournal::kRecordExtra;
    }
    return bytes;
}

[[noreturn]] void RunWriter(uint64_t seed, const std::string& name, int fd, const std::string& mode, bool logged) {
    Thread::InitializeSupport("Main");
    HBEngine::Startup(kWriterCacheKiB);
    HPageLayer::Install();
    HBEngine::sEngine->mLogMode = logged ? 1 : 0;
    // The flush thread stays idle: the writer writes pages early itself, at moments drawn
    // from the seed, so that a trial can be replayed.
    HBEngine::sEngine->SetFlushDelay(1000000);
    HBFile file(PathOfName(name));
    if (!file.CreateOpen(nullptr))
        WriterFails(fd, "cannot create the file, error " + std::to_string(int(file.mLastError)));
    auto root = std::make_unique<HBPosition>(&file, KNull);
    std::mt19937_64 timing(seed ^ 0x5DEECE66Dull);
    const bool full = mode == "full";
    uint64_t commits = HBLog::sCommits.load();
    // On a volume that fills up, the refusal ends the batch, as it would an application's
    // work: the writer reports it ("K n", or "C n" when the log had committed the batch
    // before a checkpoint was refused); after a refused flush it asks once more, which must
    // fail as long as the volume stays full; then it waits for its kill.
    // (A write refused outside the writer's own calls, as the cache's, takes the file out of
    // service: the writer's next call finds it closed.)
    auto refused = [&] {
        return Platform::Files::WriteCapacityForTesting() == 0 || file.mLastError.Code() == 809 ||
               (file.mLastError.Code() == 20404 && !file.IsOpen());
    };
    auto fails = [&](int batch, const std::string& why, bool flushing = false) {
        if (!full || !refused())
            WriterFails(fd, why + ", error " + std::to_string(int(file.mLastError)));
        Report(fd, (HBLog::sCommits.load() != commits ? "C " : "K ") + std::to_string(batch));
        if (flushing && file.IsOpen() && file.Flush()) WriterFails(fd, "a flush on the full volume answered success");
        for (;;) ::pause();
    };
    Model model;
    for (int batch = kFirstBatch; batch <= kLastBatch; ++batch) {
        Report(fd, "W " + std::to_string(batch));
        commits = HBLog::sCommits.load();
        for (const Op& op : MakeBatch(seed, batch, model)) {
            const HBKey<255> key = KeyOf(op.path);
            if (op.put) {
                if (!root->Put(key, op.value.data(), static_cast<uint32_t>(op.value.size())))
                    fails(batch, "put failed in batch " + std::to_string(batch));
            } else {
                const bool deleted = root->Delete(key);
                // A delete refused by the full volume answers false as well.
                if (full && !deleted && refused())
                    fails(batch, "delete failed in batch " + std::to_string(batch));
                if (op.checkFound && deleted != op.found)
                    WriterFails(fd, "delete answered " + std::to_string(deleted) + " in batch " +
                                        std::to_string(batch));
            }
            // The flush thread's incremental writes: a few dirty pages reach the file
            // before the batch is done.
            if (timing() % 8 == 0) {
                uint32_t written = 0;
                HBEngine::sEngine->FlushPages(1 + timing() % 64, &written);
                if (written > 0) Report(fd, "P " + std::to_string(batch));
                else if (full && refused()) fails(batch, "early writes refused");
            }
        }
        Report(fd, "S " + std::to_string(batch));
        const bool closing = ClosingBatch(seed, batch);
        auto flush = [&] {
            if (!closing) return file.Flush();
            root.reset();
            return file.Close();
        };
        if (batch == AimedBatch(seed) && mode == "eio") {
            // The syncs of this flush fail from one drawn from the seed on, as a device
            // that lost the pages would: the flush, and any after it, must answer false.
            std::mt19937_64 where(seed ^ 0xD1B54A32D192ED03ull);
            const uint64_t commits = HBLog::sCommits.load();
            Platform::Files::SetSyncFailureForTesting(int64_t(where() % 3), true);
            if (!flush()) {
                if (!closing && file.Flush())
                    WriterFails(fd, "a flush after a failed sync answered success in batch " + std::to_string(batch));
                // With the log, a close whose checkpoint fails after the batch's commit
                // leaves the batch committed: "C".
                Report(fd, (HBLog::sCommits.load() != commits ? "C " : "K ") + std::to_string(batch));
                ::kill(::getpid(), SIGKILL);
            }
            Platform::Files::SetSyncFailureForTesting(-1);
        } else if (batch == AimedBatch(seed) && !full) {
            // A kill inside this flush's writes, at a byte drawn from the seed: the volume
            // takes only that many more bytes, and the writer dies at the first refusal,
            // leaving on disk what a kill at that byte leaves. A close's flush writes the
            // two bytes of the clean mark after the pages, before the journal ends.
            std::mt19937_64 where(seed ^ 0xD1B54A32D192ED03ull);
            const uint64_t bytes = FlushBytes(file, closing) + (closing && !HBLog::Active(&file) ? 2 : 0);
            const uint64_t commits = HBLog::sCommits.load();
            Platform::Files::SetWriteCapacityForTesting(int64_t(bytes == 0 ? 0 : where() % bytes));
            if (!flush()) {
                // With the log, a failure after the batch's commit (in the close's checkpoint)
                // leaves the batch committed: "C".
                Report(fd, (HBLog::sCommits.load() != commits ? "C " : "K ") + std::to_string(batch));
                ::kill(::getpid(), SIGKILL);
            }
            Platform::Files::SetWriteCapacityForTesting(-1);
        } else if (!flush()) {
            fails(batch, "flush failed", true);
        }
        if (closing) {
            // The close completed the batch: a refused reopen ends the next one.
            if (!file.Open(File::kReadWritePermission)) fails(batch + 1, "reopen failed");
            root = std::make_unique<HBPosition>(&file, KNull);
        }
        Report(fd, "F " + std::to_string(batch));
        // The volume fills up from a byte drawn from the seed, after the first flush.
        if (full && batch == kFirstBatch) {
            std::mt19937_64 where(seed ^ 0xD1B54A32D192ED03ull);
            Platform::Files::SetWriteCapacityForTesting(int64_t(where() % kFullVolumeBytes));
        }
        // Idle between batches, as an application between transactions.
        ::usleep(static_cast<useconds_t>(timing() % 1500));
    }
    Report(fd, "D");
    for (;;) ::pause();
}

// ---- the verifier ----

std::string Describe(const Path& path) {
    std::string text;
    for (const std::string& sub : path) text += (text.empty() ? "" : "/") + sub;
    return text;
}

// The records as the file holds them, read through positions below each group.
bool ReadRecords(HBFile& file, Model& out, std::string& why) {
    HBPosition root(&file, KNull);
    auto walk = [&](HBPosition& at, std::vector<std::string>& names) {
        at.GetBegin();
        HBKey<255> key;
        NullBlobProxy none;
        for (int step = 0; step < 100000; ++step) {
            if (at.GetNext(key, none) == HBPosition::kNoEntry) return true;
            names.emplace_back(reinterpret_cast<const char*>(key.Bytes() + 2), key.Bytes()[1]);
        }
        why = "a walk of a node did not end";
        return false;
    };
    auto read = [&](HBPosition& at, const Path& path) {
        std::string value;
        StringProxy<char> proxy(value);
        const int found = at.Get(KeyOf({path.back()}), proxy);
        if (!at.IsWholeValue(found)) {
            why = Describe(path) + " cannot be read as a value (" + std::to_string(found) + ")";
            return false;
        }
        out[path] = value;
        return true;
    };
    auto group = [&](const char* name, bool tree) {
        HBPosition at;
        if (!at.GetAnchor(root, KeyOf({name}))) return true;
        std::vector<std::string> items;
        if (!walk(at, items)) return false;
        for (const std::string& item : items) {
            if (!tree) {
                if (!read(at, {name, item})) return false;
                continue;
            }
            HBPosition node;
            if (!node.GetAnchor(at, KeyOf({item}))) {
                why = "an item of a hierarchy group is no node";
                return false;
            }
            std::vector<std::string> subs;
            if (!walk(node, subs)) return false;
            for (const std::string& sub : subs)
                if (!read(node, {name, item, sub})) return false;
        }
        return true;
    };
    for (const char* name : kFlatGroups)
        if (!group(name, false)) return false;
    for (const char* name : kTreeGroups)
        if (!group(name, true)) return false;
    return true;
}

// The first difference between two sets of records, "" when equal.
std::string Difference(const Model& want, const Model& have) {
    auto a = want.begin();
    auto b = have.begin();
    for (; a != want.end() && b != have.end(); ++a, ++b) {
        if (a->first != b->first)
            return a->first < b->first ? "missing " + Describe(a->first) : "unexpected " + Describe(b->first);
        if (a->second != b->second)
            return "changed " + Describe(a->first) + " (" + std::to_string(b->second.size()) + " bytes, want " +
                   std::to_string(a->second.size()) + ")";
    }
    if (a != want.end()) return "missing " + Describe(a->first);
    if (b != have.end()) return "unexpected " + Describe(b->first);
    return "";
}

bool WalkTree(HBFile& file, std::string& why) {
    HBEngine::StorageLock lock(&file);
    return CheckTree(file, why);
}

// Checks the file a killed writer left. flushed is the batch flushed last with no write
// since, or -1 when the kill came while batch writing was being written (-1: not known:
// the file must hold the batch before it or, when its flush completed unreported, that
// batch). inFlush: the kill came inside a flush that did not complete, and flushed is the
// batch before. Every flush is atomic, so the file must open and hold exactly that.
// Prints one line. records: the records workload's file.
// filler: on a real volume kept nearly full, the file that fills it: an open refused for
// the full volume (a replay has to write) is tried again once it is deleted, as a user
// would after making room.
Verdict Verify(uint64_t seed, const std::string& name, int flushed, int writing, bool records, bool inFlush,
               const std::string& filler) {
    const UniversalPath path = PathOfName(name);
    std::string note;
    // As qxcheck: read-only, nothing in the file changes.
    {
        HBFile file(path);
        if (file.ForceOpen(File::kReadPermission)) {
            HVerifyStats stats;
            const Error result = HBChecker::VerifyAllPages(&file, &stats);
            std::string why;
            const bool walked = WalkTree(file, why);
            file.Close();
            if (result == 0 && !walked) {
                std::printf("WRONG: the read-only check passed a tree the walk refuses: %s\n", why.c_str());
                return kWrong;
            }
            if (result != 0)
                note = "read-only check " + std::to_string(int(result)) + ", walk: " + (walked ? "sound" : why);
            if (result != 0 && flushed >= 0 && !inFlush) {
                std::printf("WRONG: the read-only check refused a file flushed with no write since (%d)\n",
                            int(result));
                return kWrong;
            }
        } else {
            if (flushed >= 0 && !inFlush) {
                std::printf("WRONG: a file flushed with no write since cannot be opened read-only (error %d)\n",
                            int(file.mLastError));
                return kWrong;
            }
            note = "read-only open " + std::to_string(int(file.mLastError));
        }
    }
    // As the next session: opened for writing with the check on open, asked for by the
    // opening flags or, in the strict clean-close mode, by the mark the writer left open.
    HBFile file(path);
    if (seed % 2 == 0) file.SetOpeningFlags(HBFile::kAlwaysVerify);
    else HBEngine::sEngine->mCleanCloseMode = 1;
    bool opened = file.Open(File::kReadWritePermission);
    if (!opened && file.mLastError.Code() == 809 && !filler.empty() && std::filesystem::remove(filler)) {
        note += std::string(note.empty() ? "" : ", ") + "refused on the full volume, opened once room was made";
        opened = file.Open(File::kReadWritePermission);
    }
    if (!opened) {
        std::printf("WRONG: the file was refused on open (error %d%s%s)\n", int(file.mLastError),
                    note.empty() ? "" : ", ", note.c_str());
        return kWrong;
    }
    std::string why;
    if (!WalkTree(file, why)) {
        std::printf("WRONG: the check on open passed a tree the walk refuses: %s\n", why.c_str());
        return kWrong;
    }
    HVerifyStats stats;
    if (HBChecker::VerifyAllPages(&file, &stats) != 0 || stats.mBadBlocks != 0) {
        std::printf("WRONG: a second check of the opened file found %u bad pages\n", stats.mBadBlocks);
        return kWrong;
    }
    if (records) {
        std::string line;
        const Verdict verdict = CrashRecords::Verify(seed, file, flushed, writing, line);
        if (!file.Close() && verdict != kWrong) {
            std::printf("WRONG: the file could not be closed (error %d)\n", int(file.mLastError));
            return kWrong;
        }
        std::printf("%s%s%s\n", line.c_str(), note.empty() ? "" : "; ", note.c_str());
        return verdict;
    }
    Model have;
    if (!ReadRecords(file, have, why)) {
        std::printf("WRONG: the records cannot be read: %s\n", why.c_str());
        return kWrong;
    }
    std::string difference;
    if (flushed >= 0) {
        difference = Difference(ModelAfter(seed, flushed), have);
    } else {
        difference = Difference(ModelAfter(seed, writing - 1), have);
        if (!difference.empty() && Difference(ModelAfter(seed, writing), have).empty()) difference.clear();
    }
    if (!difference.empty()) {
        if (flushed >= 0) std::printf("WRONG: not as batch %d was flushed: %s\n", flushed, difference.c_str());
        else std::printf("WRONG: batch %d neither all there nor absent: %s\n", writing, difference.c_str());
        return kWrong;
    }
    if (!file.Close()) {
        std::printf("WRONG: the file could not be closed (error %d)\n", int(file.mLastError));
        return kWrong;
    }
    std::printf("clean (%zu records%s%s)\n", have.size(), note.empty() ? "" : ", ", note.c_str());
    return kClean;
}

// ---- the harness ----

using Clock = std::chrono::steady_clock;

std::string SelfPath() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

// Starts this program with the arguments, with the write end of pipeOut as its
// descriptor fd.
pid_t Spawn(const std::vector<std::string>& args, int pipeOut[2], int fd) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child != 0) return child;
    ::close(pipeOut[0]);
    if (pipeOut[1] != fd) {
        if (::dup2(pipeOut[1], fd) < 0) ::_exit(126);
        ::close(pipeOut[1]);
    }
    const std::string self = SelfPath();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(self.c_str(), argv.data());
    ::_exit(127);
}

// Reads what the pipe holds until the deadline, end of file, or a line for which stop
// answers true. Answers false at end of file.
template <class Stop>
bool ReadLines(int fd, std::string& pending, Clock::time_point deadline, Stop stop) {
    for (;;) {
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (stop(line)) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return true;
        pollfd wait = {fd, POLLIN, 0};
        if (::poll(&wait, 1, static_cast<int>(std::min<long long>(left, 1000))) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) return false;
        pending.append(buffer, static_cast<size_t>(got));
    }
}

// Waits for the child until the deadline, then kills it; answers its status.
int Reap(pid_t child, Clock::time_point deadline, bool& timedOut) {
    timedOut = false;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) return status;
        if (Clock::now() >= deadline) break;
        ::usleep(2000);
    }
    timedOut = true;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return status;
}

struct Outcome {
    Verdict verdict = kWrong;
    std::string text;
    bool inFlush = false;  // the kill landed inside a flush
};

// Opens the file for writing in a process of its own that dies at the first byte refused
// past capacity: inside the replay of the log beside it. Whether it died so.
bool KillInsideReplay(const std::string& name, int64_t capacity) {
    int none[2];
    if (::pipe(none) != 0) return false;
    const pid_t child = Spawn({"--replay", name, std::to_string(capacity)}, none, 3);
    ::close(none[1]);
    ::close(none[0]);
    bool timedOut = false;
    const int status = Reap(child, Clock::now() + std::chrono::seconds(60), timedOut);
    return !timedOut && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

Outcome RunTrial(uint64_t seed, const std::string& name, uint32_t maxDelayMicros, const std::string& workload,
                 const std::string& mode, const std::string& keep, const std::string& filler) {
    std::filesystem::remove(name);
    std::filesystem::remove(name + "~");
    std::filesystem::remove(name + "-log");
    std::filesystem::remove(name + "-journal");
    Outcome outcome;
    int report[2];
    if (::pipe(report) != 0) return {kWrong, "no pipe"};
    const pid_t writer = Spawn({"--writer", std::to_string(seed), name, workload, mode, keep}, report, kReportFd);
    ::close(report[1]);
    std::string pending;
    std::string last;     // the writer's last report
    std::string failure;  // an "E" report
    auto note = [&](const std::string& line) {
        if (line.empty() || std::strchr("EFWPDSKC", line[0]) == nullptr) return false;
        if (line.rfind("E ", 0) == 0) failure = line.substr(2);
        last = line;
        return false;
    };
    // The delay runs from the first flushed batch: the trial is about a file in use. Half
    // the trials of the records workload aim at its table update instead: a short delay
    // from the moment the update starts.
    // The other half die inside a flush (the records workload: inside a batch's commit and
    // flush), by themselves, at a byte drawn from the seed; only when the flush needed
    // fewer bytes does the delay run from its end.
    const bool aimed = workload == "records" && seed % 2 == 1;
    const bool full = mode == "full";
    const int inFlushBatch = full ? -1 : workload == "records" ? CrashRecords::AimedBatch(seed) : AimedBatch(seed);
    // Of the aimed trials, every other one aims at the indexes' build instead.
    const int aimedAt = seed % 4 == 3 ? CrashRecords::IndexBuildBatch(seed) : CrashRecords::UpdateBatch(seed);
    const std::string from = inFlushBatch >= 0 ? "F " + std::to_string(inFlushBatch)
                             : aimed           ? "W " + std::to_string(aimedAt)
                                               : "F 0";
    // A full volume's trial runs until the volume refuses a write (or the writer is done)
    // and dies within 2 ms of it, at its refused flush's second try or after.
    bool open = ReadLines(report[0], pending, Clock::now() + std::chrono::seconds(60), [&](const std::string& line) {
        note(line);
        return (line == from && !full) || line == "D" || line.rfind("K ", 0) == 0 || line.rfind("C ", 0) == 0 ||
               !failure.empty();
    });
    std::mt19937_64 random(seed);
    const uint64_t longest = full    ? 2000
                             : aimed ? std::min<uint64_t>(maxDelayMicros, CrashRecords::kUpdateMicros)
                                     : maxDelayMicros;
    const uint32_t delay = static_cast<uint32_t>(random() % (longest + 1));
    if (last == from || full)
        open = ReadLines(report[0], pending, Clock::now() + std::chrono::microseconds(delay), note);
    ::kill(writer, SIGKILL);
    bool timedOut = false;
    const int status = Reap(writer, Clock::now() + std::chrono::seconds(10), timedOut);
    // Whatever the writer reported before it died.
    if (open) ReadLines(report[0], pending, Clock::now() + std::chrono::seconds(10), note);
    ::close(report[0]);
    const std::string where = "killed after " + std::to_string(delay) + " us at '" + last + "': ";
    if (!failure.empty()) return {kWrong, where + "WRONG: the writer failed: " + failure};
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL))
        return {kWrong, where + "WRONG: the writer ended by itself, status " + std::to_string(status)};
    if (last.empty() || std::strchr("FWPDSKC", last[0]) == nullptr)
        return {kWrong, where + "WRONG: the writer reported nothing usable"};
    int flushed = -1;
    const bool inFlush = last[0] == 'K' || last[0] == 'C';
    if (last[0] == 'F' || last[0] == 'C') flushed = std::atoi(last.c_str() + 2);
    if (last[0] == 'K') flushed = std::atoi(last.c_str() + 2) - 1;
    if (last[0] == 'D') flushed = workload == "records" ? CrashRecords::kLastBatch : kLastBatch;
    if (last == "W 0") return {kWrong, where + "WRONG: killed before the first flush"};
    // Nothing was committed yet: whatever the file holds, no one was told of a record.
    if (full && (last == "K 0" || last == "C 0")) return {kClean, where + "the volume filled before the first flush"};

    // A replay killed before the verifier's open, which must then replay it again.
    std::string replayed;
    if (keep == "log" && seed % 3 != 2 && std::filesystem::exists(name + "-log")) {
        std::mt19937_64 at(seed ^ 0x94D049BB133111EBull);
        const int64_t logBytes = int64_t(std::filesystem::file_size(name + "-log"));
        // The replay writes each block once, far less than the log when blocks were written
        // many times: the range is a part of the log's length drawn from the seed.
        const int64_t range = logBytes >> (1 + at() % 4);
        const int64_t capacity = range > 0 ? int64_t(at() % uint64_t(range)) : 0;
        replayed = KillInsideReplay(name, capacity) ? "replay killed at byte " + std::to_string(capacity) + "; "
                                                    : "replay done within " + std::to_string(capacity) + " bytes; ";
    }
    int answer[2];
    if (::pipe(answer) != 0) return {kWrong, where + "no pipe"};
    const int writing = flushed < 0 ? std::atoi(last.c_str() + 2) : -1;
    const pid_t verifier = Spawn({"--verify", std::to_string(seed), name, std::to_string(flushed),
                                  std::to_string(writing), workload, inFlush ? "in-flush" : "-",
                                  filler.empty() ? "-" : filler},
                                 answer, 1);
    ::close(answer[1]);
    std::string pending2, said;
    ReadLines(answer[0], pending2, Clock::now() + std::chrono::seconds(120), [&](const std::string& line) {
        said += (said.empty() ? "" : "; ") + line;
        return false;
    });
    const int checked = Reap(verifier, Clock::now() + std::chrono::seconds(5), timedOut);
    ::close(answer[0]);
    if (timedOut) return {kWrong, where + "WRONG: open and check did not finish (" + said + ")"};
    if (WIFSIGNALED(checked))
        return {kWrong, where + "WRONG: open and check crashed with signal " + std::to_string(WTERMSIG(checked)) +
                            " (" + said + ")"};
    const int code = WIFEXITED(checked) ? WEXITSTATUS(checked) : -1;
    if (code < kClean || code > kCleanWithLoss)
        return {kWrong, where + "WRONG: the verifier ended with " + std::to_string(code) + " (" + said + ")"};
    return {static_cast<Verdict>(code), where + replayed + said, inFlush || last[0] == 'S'};
}

int Usage() {
    std::fprintf(stderr,
                 "usage: crashharness [--trials N] [--seed S] [--dir D] [--max-delay-us U] "
                 "[--workload positions|records] [--mode normal|low-space|eio|full] [--keep journal|log] "
                 "[--filler F] [--quiet]\n");
    return 2;
}

int RunHarness(int argc, char** argv) {
    long trials = 100;
    uint64_t seed = static_cast<uint64_t>(std::random_device()()) << 20;
    uint32_t maxDelay = 600000;
    std::string dir;
    std::string workload = "positions";
    std::string mode = "normal";
    std::string keep = "journal";
    bool quiet = false;
    std::string filler;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool more = i + 1 < argc;
        if (arg == "--trials" && more) trials = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--seed" && more) seed = std::strtoull(argv[++i], nullptr, 10);
        else if (arg == "--dir" && more) dir = argv[++i];
        else if (arg == "--max-delay-us" && more)
            maxDelay = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (arg == "--workload" && more) workload = argv[++i];
        else if (arg == "--mode" && more) mode = argv[++i];
        else if (arg == "--keep" && more) keep = argv[++i];
        else if (arg == "--filler" && more) filler = argv[++i];
        else if (arg == "--quiet") quiet = true;
        else return Usage();
    }
    if (trials < 1 || (workload != "positions" && workload != "records") ||
        (mode != "normal" && mode != "low-space" && mode != "eio" && mode != "full") ||
        (mode == "eio" && workload != "positions") ||
        (keep != "journal" && keep != "log"))
        return Usage();
    bool madeDir = false;
    if (dir.empty()) {
        std::string pattern = (std::filesystem::temp_directory_path() / "qxcrashXXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("crashharness: mkdtemp");
            return 2;
        }
        dir = pattern;
        madeDir = true;
    }
    const std::string name = dir + "/crash.qx7";
    long counts[4] = {0, 0, 0, 0};
    long inFlush = 0, replayKills = 0;
    const auto started = Clock::now();
    // The filler of a nearly full volume, made again before each trial when a verifier
    // deleted it to make room.
    std::error_code noFiller;
    const uintmax_t fillerBytes = filler.empty() ? 0 : std::filesystem::file_size(filler, noFiller);
    if (!filler.empty() && noFiller) {
        std::fprintf(stderr, "crashharness: no filler %s\n", filler.c_str());
        return 2;
    }
    for (long i = 0; i < trials; ++i) {
        const uint64_t trialSeed = seed + static_cast<uint64_t>(i);
        if (!filler.empty() && !std::filesystem::exists(filler)) {
            std::filesystem::remove(name);
            std::filesystem::remove(name + "-log");
            std::filesystem::remove(name + "-journal");
            const int made = ::open(filler.c_str(), O_CREAT | O_WRONLY, 0600);
            if (made < 0 || ::posix_fallocate(made, 0, off_t(fillerBytes)) != 0) {
                std::fprintf(stderr, "crashharness: cannot make the filler %s again\n", filler.c_str());
                return 2;
            }
            ::close(made);
        }
        const Outcome outcome = RunTrial(trialSeed, name, maxDelay, workload, mode, keep, filler);
        replayKills += outcome.text.find("replay killed") != std::string::npos;
        ++counts[outcome.verdict];
        inFlush += outcome.inFlush;
        if (outcome.verdict == kWrong) {
            // The file stays for a look: replay with --seed and --trials 1.
            const std::string kept = dir + "/wrong-" + std::to_string(trialSeed) + ".qx7";
            std::error_code error;
            std::filesystem::copy_file(name, kept, std::filesystem::copy_options::overwrite_existing, error);
            madeDir = false;
        }
        if (!quiet || outcome.verdict == kWrong)
            std::printf("trial %ld seed %llu: %s\n", i, static_cast<unsigned long long>(trialSeed),
                        outcome.text.c_str());
        std::fflush(stdout);
    }
    const long seconds =
        long(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count());
    std::printf("crashharness: %s workload, %s mode, kept with the %s, %ld trials from seed %llu in %ld s: %ld clean, "
                "%ld wrong; %ld kills landed inside a flush, %ld inside a replay\n",
                workload.c_str(), mode.c_str(), keep.c_str(), trials, static_cast<unsigned long long>(seed), seconds,
                counts[kClean] + counts[kCleanWithLoss] + counts[kDetected], counts[kWrong], inFlush, replayKills);
    if (madeDir) {
        std::error_code error;
        std::filesystem::remove_all(dir, error);
    } else if (counts[kWrong] > 0) {
        std::printf("crashharness: the files of the wrong trials are in %s\n", dir.c_str());
    }
    return counts[kWrong] == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 9 && std::strcmp(argv[1], "--verify") == 0) {
        Thread::InitializeSupport("Main");
        HBEngine::Startup(4096);
        HPageLayer::Install();
        const Verdict verdict =
            Verify(std::strtoull(argv[2], nullptr, 10), argv[3], std::atoi(argv[4]), std::atoi(argv[5]),
                   std::strcmp(argv[6], "records") == 0, std::strcmp(argv[7], "in-flush") == 0,
                   std::strcmp(argv[8], "-") == 0 ? std::string() : std::string(argv[8]));
        std::fflush(stdout);
        HBEngine::Shutdown();
        Thread::ShutdownSupport();
        return verdict;
    }
    if (argc == 7 && std::strcmp(argv[1], "--writer") == 0) {
        const bool logged = std::strcmp(argv[6], "log") == 0;
        if (std::strcmp(argv[5], "low-space") == 0) Platform::Files::SetFreeSpaceForTesting(int64_t(20) << 20);
        if (std::strcmp(argv[4], "records") == 0)
            CrashRecords::RunWriter(std::strtoull(argv[2], nullptr, 10), argv[3], kReportFd, logged,
                                    std::strcmp(argv[5], "full") == 0);
        RunWriter(std::strtoull(argv[2], nullptr, 10), argv[3], kReportFd, argv[5], logged);
    }
    if (argc == 4 && std::strcmp(argv[1], "--replay") == 0) {
        // Dies at the first byte the volume refuses past the capacity; a replay that needed
        // fewer ends as a kill after it would.
        Thread::InitializeSupport("Main");
        HBEngine::Startup(4096);
        HPageLayer::Install();
        HBEngine::sEngine->mLogMode = 1;
        Platform::Files::SetWriteCapacityForTesting(std::strtoll(argv[3], nullptr, 10));
        HBFile file(PathOfName(argv[2]));
        if (!file.Open(File::kReadWritePermission)) ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    return RunHarness(argc, argv);
}
