#include "DBEngine/Sessions/DBResource.h"

#include <memory>
#include <mutex>
#include <string>

#include "DBEngine/Catalogs/DBGlobals.h"
#include "HBAM/Cache/HBEngine.h"
#include "HBAM/File/HBFile.h"
#include "HBAM/Keys/HBKey.h"
#include "HBAM/Keys/HBKeyWords.h"
#include "HBAM/Positions/HBPosition.h"
#include "Support/Files/Directory.h"
#include "Support/Files/UniversalPath.h"
#include "Support/Runtime/BlobProxy.h"

namespace Quarn {

HBFile* DBResource::sResourceFile = nullptr;
DBResourceCacher* DBResourceCacher::sDefaultResourceCacher = nullptr;

namespace {

// Room for three serial sub-keys of at most 10 bytes each and KItems.
using ResourcePath = HBKey<40>;

bool MakeGroupPath(unsigned long group, HBAbstractKey& path) {
    HBSerialKey<10> groupKey(group);
    return !groupKey.IsEmpty() && path.Concat(groupKey, KItems);
}

// The placeholder's text: ASCII digits whatever the system's number conventions, as the
// resource file holds them.
unistring PlaceholderText(long n) {
    unistring mark(1, static_cast<unsigned short>(DBResource::kPlaceholderMark));
    for (char digit : std::to_string(n)) mark.push_back(static_cast<unsigned short>(static_cast<unsigned char>(digit)));
    return mark;
}

bool IsDigit(unsigned short unit) { return unit >= '0' && unit <= '9'; }

// Whether a placeholder of the given text stands whole at pos: not the first digits of a
// longer number.
bool WholePlaceholderAt(const unistring& text, unistring::size_type pos, const unistring& mark) {
    const unistring::size_type end = pos + mark.length();
    return text.compare(pos, mark.length(), mark) == 0 && (end >= text.length() || !IsDigit(text[end]));
}

// The engine the open resource file was opened under: its pages are cached there.
uint64_t gResourceEngine = 0;

bool OpenAt(const UniversalPath& path) {
    auto file = std::make_unique<HBFile>(path);
    if (!file->Open(File::kReadPermission)) return false;
    DBResource::sResourceFile = file.release();
    gResourceEngine = HBEngine::sEngine->mGeneration;
    return true;
}

// The open resource file while the engine it was opened under runs; null otherwise. A file
// left open past its engine's shutdown is not read under a later engine, which knows
// nothing of it and would leave it linked to its frames once they are gone too.
HBFile* ReadableResource() {
    HBFile* file = DBResource::sResourceFile;
    return file && HBEngine::sEngine && HBEngine::sEngine->mGeneration == gResourceEngine ? file : nullptr;
}

}  // namespace

bool DBResource::OpenResource() {
    CloseResource();
    bool opened = false;
    if (HBEngine::sEngine) {
        const unistring name(kResourceFileName);
        for (auto type : {Directory::kLocalizedDirectory, Directory::kApplicationDirectory}) {
            Directory* folder = Directory::GetDirectory(type);
            if (folder && !folder->GetUniversalPath().mPath.empty() && OpenAt(folder->MakeUniversalPath(name))) {
                opened = true;
                break;
            }
        }
    }
    DBResourceCacher::sDefaultResourceCacher = new DBResourceCacher;
    return opened;
}

bool DBResource::OpenResource(const UniversalPath& path) {
    CloseResource();
    const bool opened = HBEngine::sEngine && OpenAt(path);
    DBResourceCacher::sDefaultResourceCacher = new DBResourceCacher;
    return opened;
}

bool DBResource::CloseResource() {
    delete DBResourceCacher::sDefaultResourceCacher;
    DBResourceCacher::sDefaultResourceCacher = nullptr;
    if (!sResourceFile) return false;
    std::unique_ptr<HBFile> file(sResourceFile);
    sResourceFile = nullptr;
    return file->Close();
}

bool DBResource::MakeKeyPath(unsigned long group, unsigned long long id, unsigned long sub, HBAbstractKey& path) {
    if (id == ~0ull) return false;
    HBSerialKey<10> idKey(id + 1);
    HBSerialKey<10> subKey(sub);
    ResourcePath groupPath;
    return MakeGroupPath(group, groupPath) && !idKey.IsEmpty() && !subKey.IsEmpty() &&
           path.Concat(groupPath, idKey, subKey);
}

bool DBResource::PutResourceString(HBPosition& root, unsigned long group, unsigned long long id, unsigned long sub,
                                   const unistring& text) {
    ResourcePath path;
    return MakeKeyPath(group, id, sub, path) && root.Put(path, text);
}

bool DBResource::IsReadable() { return ReadableResource() != nullptr; }

unistring DBResource::GetResourceString(unsigned long group, unsigned long long id, unsigned long sub) {
    unistring text;
    ResourcePath path;
    HBFile* file = ReadableResource();
    if (!file || !MakeKeyPath(group, id, sub, path)) return text;
    HBPosition root(file, KNull);
    if (!root.IsWholeValue(root.Get(path, text))) text.clear();
    return text;
}

uint32_t DBResource::GetStringCount(unsigned long group) {
    ResourcePath path;
    HBFile* file = ReadableResource();
    if (!file || !MakeGroupPath(group, path)) return 0;
    HBPosition root(file, KNull);
    HBPosition items;
    if (!items.GetAnchor(root, path)) return 0;
    items.GetBegin();
    uint32_t count = 0;
    HBKey<255> key;
    NullBlobProxy skip;
    while (items.GetNext(key, skip) != HBPosition::kNoEntry && count < UINT32_MAX) ++count;
    return count;
}

Locale::Type DBResource::GetLocaleTypeOfResources() {
    const unistring language = GetResourceString(129, 0, 1);
    return Locale::GetTypeFromNonLocalizedLanguage(language.c_str());
}

void DBResource::SetParamText(unistring& text, const unistring& value, short n) {
    const unistring mark = PlaceholderText(n);
    unistring::size_type pos = 0;
    while ((pos = text.find(mark, pos)) != unistring::npos) {
        if (!WholePlaceholderAt(text, pos, mark)) {
            pos += mark.length();
            continue;
        }
        text.replace(pos, mark.length(), value);
        pos += value.length();
    }
}

void DBResource::SetParamText(unistring& target, const std::vector<unistring>& values) {
    if (values.empty()) return;
    const unistring& text = target;
    unistring filled;
    unistring::size_type done = 0;  // units of text already in filled
    unistring::size_type pos = 0;
    while ((pos = text.find(static_cast<unsigned short>(kPlaceholderMark), pos)) != unistring::npos) {
        // The whole run of digits is the number, written without leading zeros.
        unistring::size_type end = pos + 1;
        while (end < text.length() && IsDigit(text[end])) ++end;
        const unistring::size_type digits = end - pos - 1;
        unsigned long long number = 0;
        for (unistring::size_type i = pos + 1; i < end && number < values.size(); ++i) number = number * 10 + (text[i] - '0');
        if (digits == 0 || (digits > 1 && text[pos + 1] == '0') || number >= values.size()) {
            pos = end;
            continue;
        }
        filled.append(text, done, pos - done);
        filled.append(values[number]);
        done = pos = end;
    }
    if (done == 0) return;
    filled.append(text, done, unistring::npos);
    target = filled;
}

unistring DBResource::SetParamText(unsigned long group, unsigned long long id, unsigned long sub,
                                   const unistring& value, short n) {
    unistring text = GetResourceString(group, id, sub);
    SetParamText(text, value, n);
    return text;
}

unistring DBResource::SetParamText(unsigned long group, unsigned long long id, unsigned long sub,
                                   const std::vector<unistring>& values) {
    unistring text = GetResourceString(group, id, sub);
    SetParamText(text, values);
    return text;
}

size_t DBResourceCacher::KeyHash::operator()(const Key& key) const {
    // The three numbers mixed so that neighbouring ids, sub-items and groups spread.
    uint64_t h = key.id * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t(key.group) << 8 ^ uint64_t(key.sub)) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    return size_t(h ^ h >> 29);
}

const unistring& DBResourceCacher::GetResourceString(unsigned long group, unsigned long long id, unsigned long sub) {
    const Key key{group, id, sub};
    {
        std::shared_lock<std::shared_mutex> reading(mMutex);
        auto found = mTexts.find(key);
        if (found != mTexts.end()) return found->second;
    }
    // Read without the lock; when another thread cached the text meanwhile, its entry stays.
    unistring text = DBResource::GetResourceString(group, id, sub);
    std::unique_lock<std::shared_mutex> writing(mMutex);
    return mTexts.try_emplace(key, std::move(text)).first->second;
}

size_t DBResourceCacher::CachedCount() const {
    std::shared_lock<std::shared_mutex> reading(mMutex);
    return mTexts.size();
}

}  // namespace Quarn
