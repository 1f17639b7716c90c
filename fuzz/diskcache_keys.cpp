// Disk-cache keys from callers: whatever the key parts hold, no file or folder appears,
// changes or vanishes outside the cache's root, every key the cache accepts is its own
// device form below the root, and an object just added reads back with its bytes.
//
// Input: one byte of settings (bit 0: parts are raw UTF-16 little-endian, else UTF-8;
// bits 1-2: memory budget; bit 3: write-through; bits 4-5: disk budget), then parts
// separated by a zero (a zero byte, or a zero unit in UTF-16). Parts go in pairs: the
// first unit of the first is the operation, the rest of it the second key part (folder
// path below the root); the second is the name.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "Support/Files/CacheEntry.h"
#include "Support/Files/DiskCache.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Text/unistring.h"

using namespace Quarn;
namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxPairs = 24;
constexpr uint64_t kNoLimit = ~uint64_t(0);

struct Place {
    fs::path top;   // private folder of this process, walked after each input
    fs::path root;  // the cache's root, a few levels down so that parent steps stay inside top
};

const Place& ThePlace() {
    static const Place place = [] {
        unistring::SetupEncodingTable();
        Place made;
        std::string pattern = (fs::temp_directory_path() / "qxfuzzcacheXXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        made.top = pattern;
        made.root = made.top / "a" / "b" / "c" / "root";
        fs::create_directories(made.root.parent_path());
        // Removed at exit through a plain copy of its name, which outlives every destructor.
        static char topName[4096];
        std::snprintf(topName, sizeof topName, "%s", made.top.c_str());
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(topName, ignored);
        });
        std::string victim = (made.top / "a" / "victim").string();
        if (FILE* file = std::fopen(victim.c_str(), "wb")) {
            std::fputs("keep", file);
            std::fclose(file);
        }
        return made;
    }();
    return place;
}

// Every entry below top outside the root, with its size (links and folders as -1).
std::map<std::string, long long> Outside(const Place& place) {
    std::map<std::string, long long> seen;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(place.top, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (error) std::abort();
        const fs::path& path = it->path();
        if (path == place.root) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) std::abort();
        seen[path.string()] = S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : -1;
    }
    return seen;
}

unistring FromUTF8(const std::string& bytes) {
    unistring text;
    if (text.ConvertFromStdString(bytes, 1)) return text;
    text.clear();
    for (unsigned char c : bytes) text += static_cast<unsigned short>(c);  // not UTF-8: bytes as Latin-1
    return text;
}

std::vector<unistring> Parts(const uint8_t* data, size_t size, bool utf16) {
    std::vector<unistring> parts(1);
    if (utf16) {
        for (size_t i = 0; i + 1 < size; i += 2) {
            unsigned short unit = static_cast<unsigned short>(data[i] | data[i + 1] << 8);
            if (unit == 0)
                parts.emplace_back();
            else
                parts.back() += unit;
        }
        return parts;
    }
    std::string current;
    std::vector<std::string> raw;
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            raw.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    raw.push_back(current);
    parts.clear();
    for (const std::string& part : raw) parts.push_back(FromUTF8(part));
    return parts;
}

std::string Bytes(const CacheItem& item) {
    return std::string(reinterpret_cast<const char*>(item.mData), item.mSize);
}

// The key as the path code reads it: it must come back unchanged, below the root, with
// no parent step.
void CheckKey(const unistring& key, const unistring& root) {
    if (key.empty()) return;
    if (key.size() <= root.size() || unistring(key, 0, root.size()) != root) std::abort();
    UniversalPath path;
    if (!path.SetCommandLineFormat(key)) return;  // too long for a device path: no file either
    if (path.mPath.find(UniversalPath::kCharParentDirectory) != unistring::npos) std::abort();
    const unistring again = path.GetCommandLineFormat();
    if (!again.empty() && again != key) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const Place& place = ThePlace();
    std::error_code ignored;
    fs::remove_all(place.root, ignored);
    const std::map<std::string, long long> before = Outside(place);

    const uint8_t settings = data[0];
    static const unsigned long kMemory[] = {0, 1, 16, 1000000};
    static const uint64_t kDisk[] = {0, 8, 64, kNoLimit};
    unistring rootText;
    rootText.ConvertFromStdString(place.root.string() + "/", 1);
    {
        DiskCache cache(kMemory[(settings >> 1) & 3], kDisk[(settings >> 4) & 3], 0, (settings & 8) != 0, rootText);
        std::vector<unistring> parts = Parts(data + 1, size - 1, (settings & 1) != 0);
        std::map<unistring, std::string> model;  // key text -> bytes of its last add
        std::vector<std::unique_ptr<CacheItem>> held;
        std::map<std::pair<unistring, unistring>, int> retains;
        unsigned counter = 0;

        for (size_t pair = 0; pair < kMaxPairs && 2 * pair + 1 < parts.size(); ++pair) {
            const unistring& first = parts[2 * pair];
            const unistring name = parts[2 * pair + 1];
            const unsigned op = first.empty() ? 0 : first[0] % 8;
            const unistring subpath = first.empty() ? unistring() : unistring(first, 1);
            const unistring key = cache.ValidateAndConcatenatePaths(unistring(), subpath, name);
            CheckKey(key, rootText);
            switch (op) {
                case 0:
                case 1: {
                    std::string bytes = "object " + std::to_string(counter++) + " " + std::to_string(name.size());
                    void* block = std::malloc(bytes.size());
                    std::memcpy(block, bytes.data(), bytes.size());
                    CacheItem* raw = nullptr;
                    if (cache.AddObject(block, bytes.size(), unistring(), subpath, name, &raw) != 0) {
                        if (raw) std::abort();
                        std::free(block);
                        break;
                    }
                    if (key.empty() || !raw) std::abort();  // a refused key was stored
                    std::unique_ptr<CacheItem> item(raw);
                    if (Bytes(*item) != bytes) std::abort();
                    const unistring stored = cache.ValidateAndConcatenatePaths(unistring(), subpath, item->mObjectName);
                    CheckKey(stored, rootText);
                    if (stored.empty()) std::abort();
                    model[stored] = bytes;
                    // Held by its item, the object reads back under the name it was given.
                    CacheItem* back = nullptr;
                    if (cache.GetObject(unistring(), subpath, item->mObjectName, DigestText(bytes.data(), uint32_t(bytes.size())),
                                        &back) != 0 || !back)
                        std::abort();
                    if (Bytes(*back) != bytes) std::abort();
                    delete back;
                    if (op == 1) held.push_back(std::move(item));
                    break;
                }
                case 2: {
                    CacheItem* raw = nullptr;
                    Error error = cache.GetObject(unistring(), subpath, name, unistring(), &raw);
                    std::unique_ptr<CacheItem> item(raw);
                    if (!item) break;
                    if (error != 0 || key.empty()) std::abort();
                    auto known = model.find(key);
                    if (known == model.end() || Bytes(*item) != known->second) std::abort();
                    held.push_back(std::move(item));
                    break;
                }
                case 3: cache.RemoveObject(unistring(), subpath, name); break;
                case 4:
                    held.push_back(std::make_unique<CacheItem>(&cache, unistring(), subpath, name, nullptr, 0));
                    break;
                case 5:
                    cache.RetainObject(unistring(), subpath, name);
                    ++retains[{subpath, name}];
                    break;
                case 6: cache.ReleaseObject(unistring(), subpath, name); break;
                default:
                    if (!held.empty()) held.erase(held.begin());
                    cache.PurgeCacheEntries();
                    break;
            }
            // What an item holds stays whole while it lives.
            for (const auto& item : held) {
                if (!item->mData) continue;
                auto known = model.find(cache.ValidateAndConcatenatePaths(unistring(), item->mSubpath, item->mObjectName));
                if (known == model.end() || Bytes(*item) != known->second) std::abort();
            }
        }
        held.clear();
        for (const auto& [parts, count] : retains)
            for (int i = 0; i < count; ++i) cache.ReleaseObject(unistring(), parts.first, parts.second);
    }
    if (Outside(place) != before) std::abort();
    fs::remove_all(place.root, ignored);
    return 0;
}
