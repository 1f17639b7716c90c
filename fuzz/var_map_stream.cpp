// The stored variable maps of a saved file user as a restore reads them: names, types and
// keys from the saved stream, values loaded from the cache file. Whatever the bytes,
// reading stops without harm, and the map read writes out and reads back to the same
// names and types.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DBEngine/Sessions/DBFileUser.h"
#include "DBEngine/Sessions/DBVarMap.h"
#include "DBEngine/Values/DBData.h"
#include "Support/Runtime/SwapStreams.h"
#include "fuzz/CatalogFuzz.h"

using namespace Quarn;

namespace {

// A file user working with the target's file as its cache file.
class CachedUser : public DBFileUser {
public:
    CachedUser(DBSession& session, DBFile& file, HBFile& cache) : DBFileUser(Locale(Locale::kEnglish), &session, &file) {
        mCacheFile = &cache;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CatalogFuzz::Setting setting("var_map_stream.qx7");
    RefCountedObjPtr<CachedUser> user(new CachedUser(setting.session, setting.database, *setting.file));
    BufferSwapIStream in(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    DBVarMap map;
    StreamInVarMap(in, *user, map);

    StringSwapStream out;
    if (!StreamOutVarMap(out, *user, map)) std::abort();
    DBVarMap again;
    StreamInVarMap(out, *user, again);
    if (again.size() != map.size()) std::abort();
    auto first = map.begin();
    for (const auto& [name, value] : again) {
        if (name != first->first || value->GetDataType() != first->second->GetDataType()) std::abort();
        ++first;
    }
    return 0;
}
