// The currency check of a cached member against its source file, with the source's and
// the cache's stored bytes taken from the input: any bytes as the member's modification
// counts on either side and as the catalog's serial counter, the member's node present on
// either side or not, any member key and any known remote count. The check never writes
// the source, never drops the cached copy while calling it stale, and drops it only when
// the source has no such member and its counter has passed the key; the query runner's
// answers always fit their keys.
#include <cstdint>
#include <memory>
#include <string>

#include "DBEngine/Find/DBQueryProgramRunner.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "fuzz/CatalogFuzz.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using StorageFuzz::Reader;
using CatalogFuzz::Check;
using CatalogFuzz::Join;
using CatalogFuzz::Path;

std::string Bytes(Reader& in) { return CatalogFuzz::Bytes(in, 12); }

// What lies at a path: "-" nothing, "/" a node, else "=" and the value's bytes.
std::string Entry(HBPosition& root, const HBAbstractKey& path) {
    const int found = root.Get(path);
    if (found == HBPosition::kNoEntry) return "-";
    if (found == HBPosition::kNode) return "/";
    unsigned char buffer[64];
    uint32_t size = 0;
    root.Get(path, buffer, size, sizeof buffer);
    return "=" + std::string(reinterpret_cast<char*>(buffer), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<HBFile> source = [] {
        unistring::SetupEncodingTable();
        return StorageFuzz::FreshFile("source.qx7");
    }();
    static const std::unique_ptr<HBFile> cache = StorageFuzz::FreshFile("cache.qx7");
    static DBFile database(source.get());
    static DBSession session(1);

    Reader in{data, size};
    const uint8_t flags = in.Byte();
    HBSerialKey<7> key{std::in_place, 0};
    key.SetSerialKeyValue(in.Word() % 100000);
    const std::string sourceCount = Bytes(in), localCount = Bytes(in), counter = Bytes(in), remoteBytes = Bytes(in);

    const Path member = Join({&KValueLists, &KItems, &key});
    const Path count = Join({&KValueLists, &KItems, &key, &KModCount});
    const Path serial = Join({&KValueLists, &KIndex, &KSerNum});
    HBPosition sourceRoot, cacheRoot;
    Check(sourceRoot.SetAnchorToRoot(source.get()) && cacheRoot.SetAnchorToRoot(cache.get()));
    sourceRoot.Delete(KValueLists);
    cacheRoot.Delete(KValueLists);
    if (flags & 1) sourceRoot.PutNode(member);
    if (flags & 2) sourceRoot.Put(count, sourceCount.data(), uint32_t(sourceCount.size()));
    if (flags & 4) sourceRoot.Put(serial, counter.data(), uint32_t(counter.size()));
    if (flags & 8) cacheRoot.PutNode(member);
    if (flags & 16) cacheRoot.Put(count, localCount.data(), uint32_t(localCount.size()));
    HBSerialKey<9> remote{std::in_place, 0};
    if (remoteBytes.size() < sizeof remote) remote.Set(remoteBytes.data(), int(remoteBytes.size()));

    DBFileUser user(Locale(Locale::kEnglish), &session, &database);
    const DBQueryProgramRunner runner(user);
    HBSerialKey<9> answered;
    const bool exists = runner.MemberExists(source.get(), count, answered, member);
    Check(exists == (sourceRoot.Get(member) == HBPosition::kNode));
    Check(answered.Length() < 9 && (exists ? !answered.IsEmpty() : answered.IsEmpty()));
    HBKey<9> read;
    if (runner.Get(source.get(), serial, read, 9)) Check(read.Length() < 9);

    const std::string sourceBefore = Entry(sourceRoot, member) + Entry(sourceRoot, count) + Entry(sourceRoot, serial);
    const bool cachedBefore = cacheRoot.Get(member) != HBPosition::kNoEntry;
    {
        CatalogFuzz::PlainCatalog catalog(user);
        DBCatalogMember object(catalog, key);
        const bool current = object.IsCurrent(source.get(), cacheRoot, member, (flags & 32) ? &remote : nullptr);
        const bool cachedAfter = cacheRoot.Get(member) != HBPosition::kNoEntry;
        Check(Entry(sourceRoot, member) + Entry(sourceRoot, count) + Entry(sourceRoot, serial) == sourceBefore);
        if (!cachedBefore) Check(!current && !cachedAfter);
        if (!current) Check(cachedAfter == cachedBefore);
        if (cachedBefore && !cachedAfter) {
            // Dropped: the source has no such member, and its counter has issued the key.
            Check(current && !exists && ((flags & 32) == 0 || remote.IsEmpty()));
            HBKey<9> issued;
            Check(runner.Get(source.get(), serial, issued, 9) && !(issued < key));
            // Nothing is left to call current.
            Check(!object.IsCurrent(source.get(), cacheRoot, member, nullptr));
        }
    }
    sourceRoot.Disassociate();
    cacheRoot.Disassociate();
    return 0;
}
