// The status a session reads while it makes the cache file of a file just opened, over
// any stored bytes: the modification count and the locale record under KStatus. The
// first input byte chooses which are stored and the count's length; the rest is the
// locale record. The outcome is 0 or the damaged-file error; the count is taken only when
// it has four bytes; a record that reads is taken and left as it is, a damaged one leaves
// the file's locale and record alone, and a file without one gets the System locale's.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "DBEngine/Sessions/DBFile.h"
#include "DBEngine/Sessions/DBSession.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Locale/International.h"
#include "Support/Locale/Locale.h"
#include "Support/Runtime/BlobProxy.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/StorageFuzz.h"

using namespace Quarn;

namespace {

using PathKey = HBKey<HBAbstractKey::kMaxLength>;

void Check(bool condition) {
    if (!condition) std::abort();
}

PathKey StatusKey(const HBAbstractKey& leaf) {
    PathKey key{std::in_place, 0};
    key.Concat(KStatus, leaf);
    return key;
}

std::string Record(const Locale& locale) {
    StringSwapStream out;
    locale.Write(out);
    out.flush();
    return out.str();
}

// The value at the path, or "<none>".
std::string Stored(HBFile* file, const HBAbstractKey& path) {
    HBPosition root;
    Check(root.SetAnchorToRoot(file));
    std::string bytes;
    StringProxy<char> proxy(bytes);
    const bool read = root.Get(path) == HBPosition::kValue && root.Get(path, proxy) == HBPosition::kValue;
    root.Disassociate();
    return read ? bytes : std::string("<none>");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<HBFile> storage = StorageFuzz::FreshFile("status.qx7");
    static DBFile file(storage.get());
    static DBSession session(1);
    static const std::string system = Record(Locale(Locale::kSystem));
    StorageFuzz::Reader in{data, size};
    const uint8_t choice = in.Byte();
    const bool withLocale = choice & 0x80;
    const size_t countLength = choice & 0x07;
    std::string count;
    for (size_t i = 0; i < countLength; ++i) count.push_back(char(in.Byte()));
    const std::string record(reinterpret_cast<const char*>(data) + in.at, size - in.at);

    HBPosition root;
    Check(root.SetAnchorToRoot(storage.get()));
    PathKey status{std::in_place, 0};
    status.Append(KStatus);
    root.Delete(status);
    if (choice & 0x40) Check(root.Put(StatusKey(KModified), count.data(), uint32_t(count.size())));
    if (withLocale) Check(root.Put(StatusKey(KFormat), record.data(), uint32_t(record.size())));
    root.Disassociate();

    file.mLocale = Locale(Locale::kGerman);
    file.mModifiedCount = 0xFFFFFFFF;
    DBError error;
    std::unique_ptr<HBFile> cache(session.InternalCreateTempFile(&file, DBSession::kFileJustOpened, error));
    Check(cache != nullptr);
    Check(error == 0 || error == DBSession::kFileDamaged);

    uint32_t expected = 0;
    if ((choice & 0x40) && countLength == 4)
        for (char c : count) expected = expected << 8 | uint8_t(c);
    Check(file.mModifiedCount.load() == expected);

    if (error != 0) {
        Check(withLocale);
        Check(file.mLocale == Locale(Locale::kGerman));
        Check(Stored(storage.get(), StatusKey(KFormat)) == record);
        return 0;
    }
    const std::string taken = Record(file.mLocale);
    if (withLocale) {
        Check(Stored(storage.get(), StatusKey(KFormat)) == record);
        // What was taken reads back as itself.
        BufferSwapIStream again(taken.data(), taken.data() + taken.size());
        const Locale back(again);
        Check(!again.fail() && Record(back) == taken);
    } else {
        Check(taken == system);
        Check(Stored(storage.get(), StatusKey(KFormat)) == system);
    }
    Check(Stored(cache.get(), StatusKey(KFormat)) == Stored(storage.get(), StatusKey(KFormat)));
    return 0;
}
