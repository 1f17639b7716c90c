// Whole storage files from fuzz bytes, opened as a clean file is: without the check. The
// first byte chooses the form: even, the rest is a file image (at most a few pages);
// odd, the rest edits a real file of several data pages under an index, marked clean
// (a page chosen by the first byte, then two offset bytes and a value byte each): below
// 0x80 a file of values at the top level, from 0x80 a file of tables of records. The
// open is followed by a walk over every entry of the top two levels, some new values, a
// close, and an open with the check. Nothing may crash or hang: every walk ends within
// as many steps as the file could hold entries, and the file never grows past its
// length and the pages the new values need. The top-level nodes are also stepped through
// as a record cursor steps, each from the one before with its entries copied at the step,
// and every read of the copy answers as the position's own read (on a file that checks
// sound: a damaged page may answer two reads otherwise); and walked as an index
// build walks a table's records, looking below each node and viewing a field of it and of
// the nodes beside it on its page. The records below each top-level node are stepped
// through the same way, one after another, so that the steps take records copied ahead of
// them, with now and then a record ahead written between steps; and walked as a walk
// reading one field of each record does, viewing it in a page's run of records at once.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Positions/HBAM.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBAMSlot.h"
#include "HBAM/Positions/HBBulkPosition.h"
#include "HBAM/Positions/HBEntryCache.h"
#include "HBAM/Positions/HBPosition.h"
#include "HBAM/Tree/HBChecker.h"
#include "Support/Runtime/BlobProxy.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

constexpr size_t kMaxPages = 8;
constexpr int kNewValues = 12;
constexpr size_t kNewValueBytes = 700;
constexpr int kAheadWrites = 6;
constexpr unsigned kKeptEntries = 48;

[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

// Two reads of a damaged page may answer otherwise (a walk along it and a search on it find
// different entries there): a difference is a fault where the file checks sound.
bool Differs(HBFile& file, const char* why) {
    if (HBChecker::VerifyAllPages(&file, nullptr) == 0) Fail(why);
    return true;
}

std::string ReadAll(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

HBKey<255> Name(int n, bool second) {
    const unsigned char raw[8] = {4, 'k', static_cast<unsigned char>('0' + n / 100 % 10),
                                  static_cast<unsigned char>('0' + n / 10 % 10), static_cast<unsigned char>('0' + n % 10),
                                  1, static_cast<unsigned char>(second ? 'w' : 'v'), 0};
    HBKey<255> key{std::in_place, 0};
    if (!key.Append(raw, 7)) std::abort();
    return key;
}

HBKey<255> Path(std::initializer_list<std::string> parts) {
    HBKey<255> key{std::in_place, 0};
    for (const std::string& part : parts)
        if (!key.Append(reinterpret_cast<const unsigned char*>(part.data()), int(part.size()))) std::abort();
    return key;
}

std::string Record(int n) { return "r" + std::to_string(1000 + n); }
std::string Field(int f) { return "f" + std::to_string(f); }

// A real file, marked clean: a root over several data pages of values.
std::string MakeTemplate() {
    auto file = StorageFuzz::FreshFile("walk-template.qx7");
    HBAMSlot slot = StorageFuzz::RootSlot(*file);
    std::string value(50, 'v');
    for (int n = 0; n < 160; ++n) {
        for (bool second : {false, true}) {
            BlobProxy proxy(value.data(), static_cast<uint32_t>(value.size()));
            if (!slot.S_Put(Name(n, second).Bytes(), static_cast<unsigned short>(value.size()), proxy, false))
                std::abort();
        }
    }
    if (!file->Close()) std::abort();
    return ReadAll(StorageFuzz::Folder() + "/walk-template.qx7");
}

// A real file of tables, marked clean: three top-level nodes, each over records that are
// nodes of a few fields, as a record cursor and an index build step through them.
std::string MakeTablesTemplate() {
    auto file = StorageFuzz::FreshFile("walk-tables.qx7");
    HBAMSlot slot = StorageFuzz::RootSlot(*file);
    for (const char* table : {"s", "t", "u"}) {
        for (int n = 0; n < 60; ++n) {
            for (int f = 0; f < 3; ++f) {
                std::string field(8 + 4 * f, static_cast<char>('a' + n % 26));
                BlobProxy proxy(field.data(), static_cast<uint32_t>(field.size()));
                if (!slot.S_Put(Path({table, Record(n), Field(f)}).Bytes(), static_cast<unsigned short>(field.size()),
                                proxy, false))
                    std::abort();
            }
        }
    }
    if (!file->Close()) std::abort();
    return ReadAll(StorageFuzz::Folder() + "/walk-tables.qx7");
}

// A top-level node and the keys of the entries the walk found below it.
struct Node {
    HBKey<255> key;
    std::vector<HBKey<255>> entries;
};

// What a read answers: its kind and the bytes it wrote.
std::pair<int, std::string> Read(HBPosition& position, HBEntryCache* cache, const HBAbstractKey& key) {
    std::string bytes;
    StringProxy<char> proxy(bytes);
    const int found = cache ? cache->Peek(position, key, proxy) : position.Peek(key, proxy);
    return {found, bytes};
}

// Steps from node to node as a record cursor does, through the entry cache beside a plain
// position: the steps and every read of the entries found below answer alike. A file
// closed by force under a step or a read ends the walk.
void StepWithCopy(HBFile& file, const std::vector<Node>& nodes) {
    if (nodes.size() < 2 || !file.IsOpen()) return;
    HBPosition root(&file, KNull);
    HBPosition reader;
    if (!reader.GetAnchor(root, nodes[0].key)) return;
    HBEntryCache cache;
    for (size_t n = 1; n < nodes.size() && file.IsOpen(); ++n) {
        HBPosition plain(reader);
        const int expected = plain.StepAnchor(nodes[n].key);
        const int stepped = cache.StepAnchor(reader, nodes[n].key);
        if (!file.IsOpen()) return;
        if (expected != stepped && Differs(file, "a step that copies answers otherwise than a plain step")) return;
        if (stepped != 1) {
            if (!reader.GetAnchor(root, nodes[n].key)) return;
            continue;
        }
        for (const HBKey<255>& entry : nodes[n].entries) {
            const auto direct = Read(plain, nullptr, entry);
            const auto copied = Read(reader, &cache, entry);
            if (!file.IsOpen()) return;
            if (direct != copied && Differs(file, "a read of the copy answers otherwise than the position")) return;
        }
    }
}

// Steps through the entries found below each top-level node as through a table's records,
// each from the one before, through the entry cache beside a plain position: every step
// onto the record beside the last takes it as copied ahead of it where the page allows.
// The steps and every read of the fields answer alike, and so they do after a record ahead
// is written between two steps.
void StepRecordsWithCopy(HBFile& file, const std::vector<Node>& nodes, int& writes) {
    const HBKey<255> probes[] = {Path({Field(0)}), Path({Field(1)}), Path({Field(2)}), Path({"zz"}),
                                 Path({Field(0), "x"})};
    HBPosition root(&file, KNull);
    for (const Node& node : nodes) {
        if (node.entries.size() < 3 || !file.IsOpen()) continue;
        HBKey<255> first = node.key;
        if (!first.Append(node.entries[0])) continue;
        HBPosition reader;
        if (!reader.GetAnchor(root, first)) continue;
        HBEntryCache cache;
        for (size_t n = 1; n < node.entries.size() && file.IsOpen(); ++n) {
            if (n % 5 == 3 && writes < kAheadWrites && n + 1 < node.entries.size()) {
                // A field of the record after the next written: the copy of it must not be
                // served.
                HBKey<255> ahead = node.key;
                if (ahead.Append(node.entries[n + 1])) {
                    ++writes;
                    HBPosition other(root, ahead);
                    const std::string value(10, 'w');
                    (void)other.Put(probes[writes % 3], value.data(), uint32_t(value.size()));
                }
                if (!file.IsOpen()) return;
            }
            HBPosition plain(reader);
            const int expected = plain.StepAnchor(node.entries[n]);
            const int stepped = cache.StepAnchor(reader, node.entries[n]);
            if (!file.IsOpen()) return;
            if (expected != stepped &&
                Differs(file, "a step onto a record copied ahead answers otherwise than a plain step"))
                return;
            if (stepped != 1) break;
            for (const HBKey<255>& probe : probes) {
                const auto direct = Read(plain, nullptr, probe);
                const auto copied = Read(reader, &cache, probe);
                if (!file.IsOpen()) return;
                if (direct != copied &&
                    Differs(file, "a read of a record copied ahead answers otherwise than the position"))
                    return;
            }
        }
    }
}

// Walks the top level with a bulk reader as an index build walks a table's records, looking
// below each node for the entries the walk found there and one that is not: the walk ends
// within limit steps, and every look stays within its page (the sanitizers tell).
void WalkWithLooks(HBFile& file, const std::vector<Node>& nodes, uint64_t limit) {
    if (!file.IsOpen()) return;
    HBBulkPosition bulk;
    if (!bulk.GrabRoot(&file)) return;
    HBKey<255> key{std::in_place, 0};
    uint64_t steps = 0, sum = 0;
    size_t next = 0;
    while (file.IsOpen() && bulk.StepOver(key)) {
        if (++steps > limit) Fail("the walk with looks does not end");
        for (; next < nodes.size() && nodes[next].key < key; ++next) {
        }
        if (next >= nodes.size() || nodes[next].key != key) continue;
        std::vector<HBKey<255>> probes(nodes[next].entries.begin(),
                                       nodes[next].entries.begin() + std::min<size_t>(16, nodes[next].entries.size()));
        probes.push_back(Name(999, true));
        for (const HBKey<255>& probe : probes) {
            // The probe viewed in this node and its siblings on the page at once, as a walk
            // reading one field of record after record does: every byte of each view is read.
            HBBulkPosition::SiblingChild views[8];
            const int viewed = bulk.ViewSiblingsChild(probe, views, 8);
            for (int v = 0; v < viewed; ++v) {
                for (unsigned i = 0; i < views[v].mKeyLength; ++i) sum += views[v].mKey[i];
                for (uint32_t i = 0; views[v].mFound == HBBulkPosition::ChildLook::kValue && i < views[v].mLength; ++i)
                    sum += views[v].mValue[i];
            }
            HBBulkPosition::ChildLook look;
            if (!bulk.LookBelow(probe, look)) continue;
            // Every byte of a value found is read.
            for (uint32_t i = 0; look.mFound == HBBulkPosition::ChildLook::kValue && i < look.mLength; ++i)
                sum += look.mValue[i];
        }
    }
    bulk.Release();
    if (sum == 1) std::printf("%c", 0);  // keeps the reads
}

// Walks the entries below each top-level node with a bulk reader as a walk reading one field
// of each of a table's records does: a field of each and of its siblings on the page viewed
// at once, each view as a look into that record would find it. The walk ends within limit
// steps.
void WalkRecordsWithViews(HBFile& file, const std::vector<Node>& nodes, uint64_t limit) {
    const HBKey<255> fields[] = {Path({Field(0)}), Path({Field(2)}), Path({"zz"})};
    HBPosition root(&file, KNull);
    uint64_t steps = 0, sum = 0;
    for (const Node& node : nodes) {
        if (node.entries.size() < 2 || !file.IsOpen()) continue;
        HBPosition items;
        if (!items.GetAnchor(root, node.key)) continue;
        HBBulkPosition bulk;
        if (!bulk.Grab(items)) continue;
        HBKey<255> key{std::in_place, 0};
        while (file.IsOpen() && bulk.StepOver(key)) {
            if (++steps > limit) Fail("the walk over records does not end");
            for (const HBKey<255>& field : fields) {
                HBBulkPosition::SiblingChild views[8];
                const int viewed = bulk.ViewSiblingsChild(field, views, 8);
                for (int v = 0; v < viewed; ++v) {
                    for (unsigned i = 0; i < views[v].mKeyLength; ++i) sum += views[v].mKey[i];
                    for (uint32_t i = 0; views[v].mFound == HBBulkPosition::ChildLook::kValue && i < views[v].mLength; ++i)
                        sum += views[v].mValue[i];
                }
                HBBulkPosition::ChildLook look;
                const bool looked = bulk.LookBelow(field, look, false);
                if (viewed > 0) {
                    // The first view is the record the reader stands on, as a look finds it.
                    if (!looked || look.mFound != views[0].mFound ||
                        (look.mFound == HBBulkPosition::ChildLook::kValue &&
                         (look.mLength != views[0].mLength ||
                          std::memcmp(look.mValue, views[0].mValue, look.mLength) != 0))) {
                        bulk.Release();
                        Differs(file, "a view of a record's field answers otherwise than a look into it");
                        return;
                    }
                }
            }
        }
        bulk.Release();
    }
    if (sum == 1) std::printf("%c", 0);  // keeps the reads
}

// Steps over every entry below the root and below each top-level entry; the steps
// taken. A walk longer than limit revisits entries: it would not end. The top-level nodes
// and the keys below them are kept in nodes (a few of each).
uint64_t WalkTwoLevels(HBFile& file, uint64_t limit, std::vector<Node>* nodes = nullptr) {
    const uint32_t top = HBAM::GetNewHBAM(&file);
    const uint32_t below = HBAM::GetNewHBAM(&file);
    if (!top || !below) std::abort();
    HBAMSlot& t = *HBAM::SlotOf(top);
    t.S_SetupRootId(&file);
    t.S_GetBegin(false);
    uint64_t steps = 0;
    unsigned char key[256];
    while (file.IsOpen()) {
        NullBlobProxy none;
        bool isValue = false;
        if (!t.S_Next(key, none, &isValue, false)) break;
        if (++steps > limit) Fail("the walk over the top level does not end");
        if (isValue || !t.S_GetPtr(key, below, false)) continue;
        const bool kept = nodes && nodes->size() < 400;
        if (kept) {
            nodes->emplace_back();
            nodes->back().key = key;
        }
        HBAMSlot& b = *HBAM::SlotOf(below);
        b.S_GetBegin(false);
        while (file.IsOpen() && b.S_Next(key, none, &isValue, false)) {
            if (++steps > limit) Fail("the walk below a top-level entry does not end");
            if (kept && nodes->back().entries.size() < kKeptEntries && key[0] != 0) {
                nodes->back().entries.emplace_back();
                nodes->back().entries.back() = key;
            }
        }
    }
    HBAM::FreeLocalID(below);
    HBAM::FreeLocalID(top);
    return steps;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string tmpl = MakeTemplate();
    static const std::string tables = MakeTablesTemplate();
    if (size == 0) return 0;
    std::string bytes;
    if (data[0] % 2 == 0) {
        bytes.assign(reinterpret_cast<const char*>(data + 1), std::min(size - 1, (kMaxPages + 1) * kHPageSize));
    } else {
        // Below 0x80 the file of values, from it the file of tables.
        bytes = data[0] < 0x80 ? tmpl : tables;
        const size_t pages = bytes.size() / kHPageSize;  // the header block counts as page 0
        const size_t page = ((data[0] & 0x7f) >> 1) % pages;
        for (size_t at = 1; at + 3 <= size; at += 3) {
            const size_t offset = size_t(data[at]) << 8 | data[at + 1];
            bytes[page * kHPageSize + (offset % kHPageSize)] = static_cast<char>(data[at + 2]);
        }
    }
    const std::string name = StorageFuzz::Folder() + "/walk.qx7";
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
    // Every entry takes at least a byte of a page's node area.
    auto limitFor = [](uint64_t length) { return (length / kHPageSize + 1) * kHNodeAreaSize; };
    // New values take at most a chunk page each, and the index above them a page more.
    // The writes between record steps may split a page each, and the index above it.
    const uint64_t bound =
        std::max<uint64_t>(bytes.size(), 3 * kHPageSize) + (2 * kNewValues + 2 * kAheadWrites + 8) * kHPageSize;

    HBEngine::sEngine->mCleanCloseMode = 0;
    {
        HBFile file(StorageFuzz::FilePath("walk.qx7"));
        if (!file.Open(File::kReadWritePermission)) return 0;
        std::vector<Node> nodes;
        WalkTwoLevels(file, limitFor(bytes.size()), &nodes);
        StepWithCopy(file, nodes);
        int writes = 0;
        StepRecordsWithCopy(file, nodes, writes);
        WalkRecordsWithViews(file, nodes, limitFor(bytes.size()));
        WalkWithLooks(file, nodes, limitFor(bytes.size()));
        if (file.IsOpen()) {
            const uint32_t id = HBAM::GetNewHBAM(&file);
            HBAM::SlotOf(id)->S_SetupRootId(&file);
            std::string value(kNewValueBytes, 'n');
            for (int n = 0; n < kNewValues && file.IsOpen(); ++n) {
                BlobProxy proxy(value.data(), static_cast<uint32_t>(value.size()));
                HBAM::SlotOf(id)->S_Put(Name(900 + n, false).Bytes(), static_cast<unsigned short>(value.size()), proxy,
                                        false);
            }
            HBAM::FreeLocalID(id);
        }
        if (file.IsOpen()) file.Close();
    }
    if (uint64_t(std::filesystem::file_size(name)) > bound) Fail("the file grew past its bound");

    HBFile checked(StorageFuzz::FilePath("walk.qx7"));
    checked.SetOpeningFlags(HBFile::kAlwaysVerify);
    if (!checked.Open(File::kReadWritePermission)) return 0;
    WalkTwoLevels(checked, limitFor(std::filesystem::file_size(name)));
    checked.Close();
    if (uint64_t(std::filesystem::file_size(name)) > bound) Fail("the file grew past its bound");
    return 0;
}
