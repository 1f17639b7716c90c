#pragma once
// The engine's user-visible texts (error messages, names of built-in objects, catalog
// names, log messages, ...) live in one resource file, a storage file opened read-only
// at engine start. A text is addressed by group, id and sub-item and lies under
//     serial(group) / KItems / serial(id + 1) / serial(sub)
// as a stored text. Texts may hold numbered placeholders: U+007F followed by the ASCII
// decimal digits of the parameter number, filled by SetParamText.
//
// DBResourceCacher keeps the texts already read, keyed by the whole (group, id, sub), so
// that texts asked for again and again are read from the file once. It may be used from
// any thread while the resource is open.

#include <cstdint>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "Support/Locale/Locale.h"
#include "Support/Text/unistring.h"

namespace Quarn {

class HBAbstractKey;
class HBFile;
class HBPosition;
class UniversalPath;

class DBResource {
public:
    static constexpr char16_t kPlaceholderMark = 0x7F;
    // The name of the resource file, looked for in the localized resources folder and
    // then in the application's folder.
    static constexpr wchar_t kResourceFileName[] = L"QXStrs.dls";

    // Opens the resource file and makes the default cache; true when a file opened.
    // Without a running storage engine nothing can be opened. An open resource is closed
    // first.
    static bool OpenResource();
    // The same from a given file.
    static bool OpenResource(const UniversalPath& path);
    // Drops the cache, closes the file; false when no file was open or closing failed.
    static bool CloseResource();

    // A file left open when the storage engine shuts down gives no texts and no counts
    // under the engines started after it, until it is opened again.
    // The text, or an empty text when no file is open or the entry is missing or damaged.
    static unistring GetResourceString(unsigned long group, unsigned long long id, unsigned long sub);
    // The number of entries (ids) of a group; 0 when no file is open or the group is missing.
    static uint32_t GetStringCount(unsigned long group);
    // The language the texts are in, named by text 1 of group 129, id 0.
    static Locale::Type GetLocaleTypeOfResources();

    // Replaces every placeholder n of text by value. A placeholder matches only its whole
    // number (placeholder 1 leaves placeholder 12 alone); the scan goes on after each
    // inserted value, so a value is never filled itself.
    static void SetParamText(unistring& text, const unistring& value, short n);
    // Replaces placeholder i by values[i] for every i, in one scan of the text: values
    // are inserted as they are, never filled by later parameters. Placeholders without a
    // value stay.
    static void SetParamText(unistring& text, const std::vector<unistring>& values);
    // Reads a text and fills it as above.
    static unistring SetParamText(unsigned long group, unsigned long long id, unsigned long sub,
                                  const unistring& value, short n);
    static unistring SetParamText(unsigned long group, unsigned long long id, unsigned long sub,
                                  const std::vector<unistring>& values);

    // The key path of a text below the file's root; false when there is none (an id of
    // 2^64 - 1 has no place, as the stored id is one higher).
    static bool MakeKeyPath(unsigned long group, unsigned long long id, unsigned long sub, HBAbstractKey& path);
    // Stores a text in a resource file being written, at its key path below root.
    static bool PutResourceString(HBPosition& root, unsigned long group, unsigned long long id, unsigned long sub,
                                  const unistring& text);

    // Whether texts can be read now: a file is open under the running engine.
    static bool IsReadable();

    // The open resource file; null while closed.
    static HBFile* sResourceFile;
};

class DBResourceCacher {
public:
    // The cached text, read from the resource file on first use (an empty text is kept
    // like any other). The reference stays valid until the cacher is deleted.
    const unistring& GetResourceString(unsigned long group, unsigned long long id, unsigned long sub);
    const unistring& GetCachedString(unsigned long group, unsigned long long id, unsigned long sub) {
        return GetResourceString(group, id, sub);
    }
    size_t CachedCount() const;

    // The process-wide cache: made by OpenResource, deleted by CloseResource. Those who
    // use it do so between the two.
    static DBResourceCacher* sDefaultResourceCacher;

private:
    struct Key {
        unsigned long group;
        unsigned long long id;
        unsigned long sub;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& key) const;
    };
    mutable std::shared_mutex mMutex;
    // Entries are never changed once in, and keep their place when the table grows.
    std::unordered_map<Key, unistring, KeyHash> mTexts;
};

}  // namespace Quarn
