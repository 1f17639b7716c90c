// The secret service store (libsecret) and the sealed file store.

#include "Platform/Security/SecretStore.h"

// Items are reached by their object path, which the path calls of libsecret give.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "Platform/Files/DurableFile.h"
#include "Platform/Files/FileSystem.h"
#include "Platform/Security/Keychain.h"

namespace Quarn::Platform::Security {

namespace {

// Marks this program's items in the secret service, so that nothing else is touched.
constexpr const char* kSchemaName = "org.quarn.Keychain";
// This attribute is written with each item and put in each search, and IsOurs and ReadPath test it
// before an item is used.
constexpr const char* kSchemaAttribute = "xdg:schema";
// Ends the names of the extra attributes that hold case-folded texts. The service compares strings
// exactly, so a search that ignores case must look for the folded copy.
constexpr const char* kFoldedSuffix = ":folded";
constexpr const char* kFileHeader = "QXKeychain 1";

// Reads a whole decimal int64 and leaves n alone on failure. An empty text, a lone '-', a leading
// '+' or any other character is refused. Twenty characters are enough for the longest value,
// -9223372036854775808.
bool ParseNumber(const std::string& text, int64_t& n) {
    const bool negative = !text.empty() && text[0] == '-';
    const size_t first = negative ? 1 : 0;
    if (text.size() == first || text.size() > 20) return false;
    // The negative side reaches one further than the positive, so the magnitude is gathered
    // unsigned against its own limit.
    const uint64_t limit = negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    uint64_t v = 0;
    for (size_t i = first; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const unsigned d = unsigned(text[i] - '0');
        // Tests before multiplying, so v cannot overflow. With v = 922337203685477580 and the
        // positive limit, a last digit of 7 passes, since (limit - 7) / 10 equals v, while 8 gives
        // a quotient one smaller and is refused.
        if (v > (limit - d) / 10) return false;
        v = v * 10 + d;
    }
    n = negative ? int64_t(0 - v) : int64_t(v);
    return true;
}

// The query with its texts folded once.
SecretAttributes FoldedQuery(const SecretAttributes& query) {
    // Matches compares text with the items' folded copies, so the query must be folded by the same
    // function. Other kinds stay as they are.
    SecretAttributes folded = query;
    for (auto& [name, value] : folded)
        if (value.mKind == SecretValue::kText) value.mText = FoldSecretText(value.mText);
    return folded;
}

// Whether an item's attributes (with its texts' folded copies) equal a folded query.
bool Matches(const SecretAttributes& have, const std::map<std::string, std::string>& folded,
             const SecretAttributes& query) {
    // Every attribute asked for must match, so an empty query matches every item. Attributes the
    // item has beyond the query do not matter.
    for (const auto& [name, want] : query) {
        if (want.mKind == SecretValue::kText) {
            // The folded map holds text values only, so a text query never matches a number or
            // data stored under the same name.
            const auto it = folded.find(name);
            if (it == folded.end() || it->second != want.mText) return false;
            continue;
        }
        const auto it = have.find(name);
        if (it == have.end() || !(it->second == want)) return false;
    }
    return true;
}

// ---- The secret service ----

struct GErrorOwner {
    // One owner may serve several calls in a row as long as each later call is made only after the
    // earlier ones succeeded: GLib expects the error to be null when a call starts.
    GError* mError = nullptr;
    ~GErrorOwner() { g_clear_error(&mError); }
};

// Builds the string table the service stores or searches. Storing the text account = "Bob" writes
// both account = "s:Bob" and account:folded = "bob"; a query for it has only the folded entry, so
// "BOB" finds it too. The table owns its strings, hence the g_strdup on each, and the caller
// releases the table.
GHashTable* NewServiceAttributes(const SecretAttributes& attributes, bool forQuery) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup(kSchemaAttribute), g_strdup(kSchemaName));
    for (const auto& [name, value] : attributes) {
        // The service keeps these two dates itself; ItemFrom and ReadPath take them from the
        // item's properties.
        if (name == kSecretCreatedAttribute || name == kSecretModifiedAttribute) continue;
        if (value.mKind == SecretValue::kText) {
            g_hash_table_insert(table, g_strdup((name + kFoldedSuffix).c_str()),
                                g_strdup(FoldSecretText(value.mText).c_str()));
            if (forQuery) continue;
        }
        g_hash_table_insert(table, g_strdup(name.c_str()), g_strdup(value.Encode().c_str()));
    }
    return table;
}

bool IsOurs(GHashTable* table) {
    if (!table) return false;
    const auto* schema = static_cast<const char*>(g_hash_table_lookup(table, kSchemaAttribute));
    return schema && std::string(schema) == kSchemaName;
}

// Turns a libsecret item into the store's own form. The item must be one whose secret was loaded
// if the secret is wanted; otherwise mSecret stays empty. It borrows the item, which the caller
// still has to release.
SecretItem ItemFrom(::SecretItem* item) {
    SecretItem out;
    out.mRef = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
    if (GHashTable* table = secret_item_get_attributes(item)) {
        GHashTableIter it;
        gpointer key, val;
        g_hash_table_iter_init(&it, table);
        while (g_hash_table_iter_next(&it, &key, &val)) {
            const std::string name = static_cast<const char*>(key);
            SecretValue value;
            // The marker and the folded copies are made anew by NewServiceAttributes, so they are
            // kept out of what callers see. A value that does not decode is left out as well.
            if (name == kSchemaAttribute || name.ends_with(kFoldedSuffix)) continue;
            if (SecretValue::Decode(static_cast<const char*>(val), value)) out.mAttributes[name] = value;
        }
        g_hash_table_unref(table);
    }
    // Set after the loop, so the service's own dates win over stored attributes of the same names.
    // Find's sorting relies on the creation date being present.
    out.mAttributes[kSecretCreatedAttribute] = SecretValue::Date(int64_t(secret_item_get_created(item)));
    out.mAttributes[kSecretModifiedAttribute] = SecretValue::Date(int64_t(secret_item_get_modified(item)));
    if (::SecretValue* secret = secret_item_get_secret(item)) {
        gsize length = 0;
        const gchar* bytes = secret_value_get(secret, &length);
        // The length is passed along because a secret may hold zero bytes.
        out.mSecret.assign(bytes, length);
        secret_value_unref(secret);
    }
    return out;
}

class ServiceStore final : public SecretStore {
public:
    // Takes over the caller's references to both objects; the destructor releases them.
    ServiceStore(::SecretService* service, ::SecretCollection* collection)
        : mService(service), mCollection(collection) {}
    ~ServiceStore() override {
        g_object_unref(mCollection);
        g_object_unref(mService);
    }
    const char* Kind() const override { return "secret service"; }

    Status Find(const SecretAttributes& query, bool all, std::vector<SecretItem>& found) override {
        found.clear();
        // The table serves both searches below, so it is released on the early return and again
        // only after the second search.
        GHashTable* table = NewServiceAttributes(query, true);
        GErrorOwner error;
        gchar** unlocked = nullptr;
        gchar** locked = nullptr;
        const bool searched = secret_service_search_for_dbus_paths_sync(mService, nullptr, table, nullptr, &unlocked,
                                                                        &locked, &error.mError);
        // Noted before the list is freed; only the fact that something is locked is needed later.
        const bool anyLocked = locked && locked[0];
        g_strfreev(locked);
        if (!searched) {
            g_hash_table_unref(table);
            return kFailed;
        }
        // Unlocked items are read by path, with no item objects made; locked ones need the
        // service's unlocking through item objects.
        for (gchar** path = unlocked; path && *path; ++path) {
            SecretItem item;
            // An item that cannot be read, for example because it was deleted after the search, is
            // passed over and does not fail the whole search.
            if (ReadPath(*path, item)) found.push_back(std::move(item));
        }
        g_strfreev(unlocked);
        if (anyLocked) {
            // Without the ALL flag the search would stop at the first match.
            const int flags = SECRET_SEARCH_LOAD_SECRETS | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_ALL;
            GList* items = secret_service_search_sync(mService, nullptr, table, SecretSearchFlags(flags), nullptr,
                                                      &error.mError);
            for (GList* l = items; l; l = l->next) {
                SecretItem item = ItemFrom(static_cast<::SecretItem*>(l->data));
                // This second search also returns the unlocked items read above, so those already
                // found are skipped by their path.
                if (std::none_of(found.begin(), found.end(), [&](const SecretItem& f) { return f.mRef == item.mRef; }))
                    found.push_back(std::move(item));
            }
            g_list_free_full(items, g_object_unref);
        }
        g_hash_table_unref(table);
        // The service answers in no set order: oldest first, as the file store does.
        std::stable_sort(found.begin(), found.end(), [](const SecretItem& a, const SecretItem& b) {
            return a.mAttributes.at(kSecretCreatedAttribute).mNumber < b.mAttributes.at(kSecretCreatedAttribute).mNumber;
        });
        // The cut comes after the sorting, so a search for one item gives the oldest and not
        // whichever the service named first. Items of the same second keep the order they were
        // found in.
        if (!all && found.size() > 1) found.resize(1);
        return found.empty() ? kNotFound : kOK;
    }

    Status Fetch(const std::string& ref, SecretItem& item) override {
        ::SecretItem* stored = Load(ref);
        // Load also gives null for a malformed reference, another program's item or a failed call,
        // so all of these come out as not found.
        if (!stored) return kNotFound;
        item = ItemFrom(stored);
        g_object_unref(stored);
        return kOK;
    }

    Status Add(const SecretAttributes& attributes, const std::string& secret, SecretItem& added) override {
        GHashTable* table = NewServiceAttributes(attributes, false);
        const auto label = attributes.find("label");
        // The label is what a keyring viewer shows for the item; a fixed name stands in when no
        // text label was given.
        const std::string name =
            label != attributes.end() && label->second.mKind == SecretValue::kText ? label->second.mText : "Quarn";
        ::SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
        GErrorOwner error;
        ::SecretItem* item = secret_item_create_sync(mCollection, nullptr, table, name.c_str(), value,
                                                     SECRET_ITEM_CREATE_NONE, nullptr, &error.mError);
        secret_value_unref(value);
        g_hash_table_unref(table);
        if (!item) return kFailed;
        // The answer is read back, so that it holds what the service stored.
        const std::string ref = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
        g_object_unref(item);
        return Fetch(ref, added) == kOK ? kOK : kFailed;
    }

    Status Update(const std::string& ref, const std::string& name, const SecretValue& value) override {
        ::SecretItem* stored = Load(ref);
        if (!stored) return kNotFound;
        SecretItem item = ItemFrom(stored);
        // The call below replaces the whole attribute set, so the other attributes are read first
        // and sent back together with the changed one. Rebuilding the table also renews the folded
        // copy of a changed text.
        item.mAttributes[name] = value;
        GHashTable* table = NewServiceAttributes(item.mAttributes, false);
        GErrorOwner error;
        bool good = secret_item_set_attributes_sync(stored, nullptr, table, nullptr, &error.mError);
        g_hash_table_unref(table);
        // The item's label is a property apart from its attributes, so it must be changed as well
        // to stay in step.
        if (good && name == "label" && value.mKind == SecretValue::kText)
            good = secret_item_set_label_sync(stored, value.mText.c_str(), nullptr, &error.mError);
        g_object_unref(stored);
        return good ? kOK : kFailed;
    }

    Status UpdateSecret(const std::string& ref, const std::string& secret) override {
        ::SecretItem* stored = Load(ref);
        if (!stored) return kNotFound;
        ::SecretValue* value = secret_value_new(secret.data(), gssize(secret.size()), "text/plain");
        GErrorOwner error;
        const bool good = secret_item_set_secret_sync(stored, value, nullptr, &error.mError);
        secret_value_unref(value);
        g_object_unref(stored);
        return good ? kOK : kFailed;
    }

    Status Remove(const std::string& ref) override {
        ::SecretItem* stored = Load(ref);
        if (!stored) return kNotFound;
        GErrorOwner error;
        const bool good = secret_item_delete_sync(stored, nullptr, &error.mError);
        g_object_unref(stored);
        return good ? kOK : kFailed;
    }

private:
    // Reads an unlocked item of ours by its path: its properties in one call, its secret in
    // another. False when it is not ours or cannot be read.
    bool ReadPath(const char* path, SecretItem& item) {
        GErrorOwner error;
        GDBusConnection* bus = g_dbus_proxy_get_connection(G_DBUS_PROXY(mService));
        // The wait of -1 is GDBus's default timeout. The declared reply type makes a reply of
        // another shape an error, so the first child can be taken without a check.
        GVariant* answer = g_dbus_connection_call_sync(
            bus, g_dbus_proxy_get_name(G_DBUS_PROXY(mService)), path, "org.freedesktop.DBus.Properties", "GetAll",
            g_variant_new("(s)", "org.freedesktop.Secret.Item"), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, &error.mError);
        if (!answer) return false;
        GVariant* properties = g_variant_get_child_value(answer, 0);
        // The lookup returns a reference of its own, so attributes outlives the two containers
        // released below. The dates stay 0 if the service does not give them.
        GVariant* attributes = g_variant_lookup_value(properties, "Attributes", G_VARIANT_TYPE("a{ss}"));
        guint64 created = 0, modified = 0;
        (void)g_variant_lookup(properties, "Created", "t", &created);
        (void)g_variant_lookup(properties, "Modified", "t", &modified);
        g_variant_unref(properties);
        g_variant_unref(answer);
        if (!attributes) return false;
        bool ours = false;
        item = {};
        item.mRef = path;
        GVariantIter it;
        const gchar* key;
        const gchar* val;
        g_variant_iter_init(&it, attributes);
        // The "&s" format lends pointers into the variant, so key and val need no freeing but are
        // valid only until attributes is released.
        while (g_variant_iter_next(&it, "{&s&s}", &key, &val)) {
            const std::string name = key;
            // The marker can come at any place in the list, so the verdict waits until the loop
            // has ended.
            if (name == kSchemaAttribute) ours = std::string(val) == kSchemaName;
            SecretValue value;
            if (name == kSchemaAttribute || name.ends_with(kFoldedSuffix)) continue;
            if (SecretValue::Decode(val, value)) item.mAttributes[name] = value;
        }
        g_variant_unref(attributes);
        // Leaving here means the secret of another program's item is never asked for. The item is
        // partly filled by now, and Find drops it when the answer is false.
        if (!ours) return false;
        item.mAttributes[kSecretCreatedAttribute] = SecretValue::Date(int64_t(created));
        item.mAttributes[kSecretModifiedAttribute] = SecretValue::Date(int64_t(modified));
        ::SecretValue* secret = secret_service_get_secret_for_dbus_path_sync(mService, path, nullptr, &error.mError);
        if (!secret) return false;
        gsize length = 0;
        const gchar* bytes = secret_value_get(secret, &length);
        item.mSecret.assign(bytes, length);
        secret_value_unref(secret);
        return true;
    }

    // The stored item behind ref when it is one of ours, with its secret; else null.
    ::SecretItem* Load(const std::string& ref) {
        // The reference comes from the caller and need not be a path. One from the file store, 32
        // hex digits with no leading slash, ends here without a call to the service.
        if (!g_variant_is_object_path(ref.c_str())) return nullptr;
        GErrorOwner error;
        ::SecretItem* item =
            secret_item_new_for_dbus_path_sync(mService, ref.c_str(), SECRET_ITEM_LOAD_SECRET, nullptr, &error.mError);
        if (!item) return nullptr;
        // This call hands over a reference to the table, which is released whether or not the item
        // is ours. The item itself goes to the caller, who must release it.
        GHashTable* attrs = secret_item_get_attributes(item);
        const bool ours = IsOurs(attrs);
        if (attrs) g_hash_table_unref(attrs);
        if (!ours) {
            g_object_unref(item);
            return nullptr;
        }
        return item;
    }

    ::SecretService* mService;
    ::SecretCollection* mCollection;
};

// ---- The sealed file ----

std::string AssociatedFor(const std::string& id) { return std::string("Keychain.items:") + id; }

// The form Add gives its identifiers: 16 random bytes as 32 lower-case hex digits. Upper-case
// digits are refused.
bool IsItemId(const std::string& id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Each operation takes mMutex and first brings the cache up to the file. Find and Fetch answer
// from the cache; Add, Update, UpdateSecret and Remove change a copy and write the whole file.
// Secrets stay sealed in the cache and are opened only in the copies handed out.
class FileStore final : public SecretStore {
public:
    explicit FileStore(std::string path) : mPath(std::move(path)) {}
    const char* Kind() const override { return "file"; }

    Status Find(const SecretAttributes& query, bool all, std::vector<SecretItem>& found) override {
        std::lock_guard lock(mMutex);
        found.clear();
        if (!Refresh()) return kFailed;
        const SecretAttributes folded = FoldedQuery(query);
        // mFolded[i] belongs to mItems[i]. New items are appended to the file, so stopping at the
        // first match gives the one added earliest.
        for (size_t i = 0; i < mCached->mItems.size(); ++i) {
            if (!Matches(mCached->mItems[i].mAttributes, mFolded[i], folded)) continue;
            found.push_back(Opened(mCached->mItems[i]));
            if (!all) break;
        }
        return found.empty() ? kNotFound : kOK;
    }

    Status Fetch(const std::string& ref, SecretItem& item) override {
        std::lock_guard lock(mMutex);
        if (!Refresh()) return kFailed;
        for (const auto& stored : mCached->mItems)
            if (stored.mRef == ref) {
                item = Opened(stored);
                return kOK;
            }
        return kNotFound;
    }

    Status Add(const SecretAttributes& attributes, const std::string& secret, SecretItem& added) override {
        std::lock_guard lock(mMutex);
        State state;
        if (!Load(state)) return kFailed;
        unsigned char raw[16];
        if (!Files::RandomBytes(raw, sizeof raw)) return kFailed;
        static constexpr char kHex[] = "0123456789abcdef";
        SecretItem item;
        for (unsigned char b : raw) {
            // High half first: the byte 0xA7 becomes "a7".
            item.mRef += kHex[b >> 4];
            item.mRef += kHex[b & 15];
        }
        item.mAttributes = attributes;
        const int64_t now = int64_t(::time(nullptr));
        // Set after the caller's attributes are copied, so dates passed in by the caller are
        // replaced.
        item.mAttributes[kSecretCreatedAttribute] = SecretValue::Date(now);
        item.mAttributes[kSecretModifiedAttribute] = SecretValue::Date(now);
        // The identifier must exist before the sealing, because it is part of the associated data.
        // A sealed secret moved to another item's line will not open there.
        if (!Keychain::Seal(secret, AssociatedFor(item.mRef), item.mSecret)) return kFailed;
        state.mItems.push_back(item);
        if (!Save(state)) return kFailed;
        added = item;
        // The file got the sealed form; the caller gets the secret it passed in.
        added.mSecret = secret;
        return kOK;
    }

    Status Update(const std::string& ref, const std::string& name, const SecretValue& value) override {
        return Change(ref, [&](SecretItem& item) {
            item.mAttributes[name] = value;
            return true;
        });
    }

    Status UpdateSecret(const std::string& ref, const std::string& secret) override {
        // Sealed again under the same identifier, since Opened uses that to open it. If sealing
        // fails, Change returns before anything is written.
        return Change(ref, [&](SecretItem& item) { return Keychain::Seal(secret, AssociatedFor(ref), item.mSecret); });
    }

    Status Remove(const std::string& ref) override {
        std::lock_guard lock(mMutex);
        State state;
        if (!Load(state)) return kFailed;
        const auto it = std::find_if(state.mItems.begin(), state.mItems.end(),
                                     [&](const SecretItem& item) { return item.mRef == ref; });
        if (it == state.mItems.end()) return kNotFound;
        state.mItems.erase(it);
        return Save(state) ? kOK : kFailed;
    }

private:
    struct State {
        std::vector<SecretItem> mItems;  // secrets sealed
        // Lines the parser could not take, kept word for word so that the next Save writes them
        // back and does not drop them.
        std::vector<std::string> mUnreadable;
    };
    // The folded copy of each item's texts, by item, made once per reading of the file.
    using Folded = std::map<std::string, std::string>;
    // Holds text attributes only; Matches relies on that to tell a text from the other kinds.
    static Folded FoldedOf(const SecretItem& item) {
        Folded folded;
        for (const auto& [name, value] : item.mAttributes)
            if (value.mKind == SecretValue::kText) folded.emplace(name, FoldSecretText(value.mText));
        return folded;
    }

    // Loads the file, applies edit to the item and saves. The edit runs with mMutex held, which is
    // not recursive, so it must not call the store's public methods. It sees the secret in sealed
    // form, and answering false leaves the file untouched.
    template <class Edit>
    Status Change(const std::string& ref, Edit edit) {
        std::lock_guard lock(mMutex);
        State state;
        if (!Load(state)) return kFailed;
        for (auto& item : state.mItems)
            if (item.mRef == ref) {
                if (!edit(item)) return kFailed;
                // Set after the edit, so the time of this change replaces any modification date
                // the edit itself wrote.
                item.mAttributes[kSecretModifiedAttribute] = SecretValue::Date(int64_t(::time(nullptr)));
                return Save(state) ? kOK : kFailed;
            }
        return kNotFound;
    }

    static SecretItem Opened(const SecretItem& sealed) {
        SecretItem item = sealed;
        // A secret that does not open is lost alone; the item and its attributes stay.
        if (!Keychain::Open(sealed.mSecret, AssociatedFor(sealed.mRef), item.mSecret)) item.mSecret.clear();
        return item;
    }

    // The file as stored now: parsed again only when its identity, size or change time
    // differ from the last reading, so that another process's write is always seen. A
    // missing file is an empty store. False for a file that is not this store's, which is
    // then never written over.
    bool Load(State& state) {
        if (!Refresh()) return false;
        // A copy, so an edit that fails halfway leaves the cache as it was.
        state = *mCached;
        return true;
    }

    // Brings mCached (and mFolded) up to the file as stored now.
    bool Refresh() {
        struct stat info = {};
        if (::stat(mPath.c_str(), &info) != 0) {
            mCached = State();
            mFolded.clear();
            mStamp = {};
            return errno == ENOENT;
        }
        // Taken before the file is read: if a write falls between the two, the stamp is older than
        // the contents and the next call simply reads again.
        const Stamp stamp = {info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec, info.st_mtim.tv_nsec,
                             info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
        if (mCached && mStamp == stamp) return true;
        // Dropped before reading, so that after a failed read or parse the next call tries again
        // and does not answer from old contents.
        mCached.reset();
        std::ifstream in(mPath, std::ios::binary);
        if (!in) return false;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        State state;
        if (!ParseSecretFile(bytes.str(), state.mItems, state.mUnreadable)) return false;
        mFolded.clear();
        // Built in the order of the items, which keeps the two lists matched by index.
        for (const auto& item : state.mItems) mFolded.push_back(FoldedOf(item));
        mCached = std::move(state);
        mStamp = stamp;
        return true;
    }

    bool Save(const State& state) {
        // The cache goes whether or not the write succeeds, so the next call reads what is really
        // on disk. For this reason state must be a copy and never *mCached itself, which the reset
        // destroys.
        mCached.reset();
        const std::string folder = mPath.substr(0, mPath.rfind('/'));
        if (!folder.empty() && Files::MakePrivateFolderPath(folder) != 0) return false;
        // The unreadable lines go back in along with the items, and mode 0600 keeps the file to
        // this user.
        return Files::WriteDurably(mPath, FormatSecretFile(state.mItems, state.mUnreadable), 0600) == 0;
    }

    // What tells one version of the file from another. The change time is included because a
    // program can set the modification time back, while the kernel sets the change time itself.
    struct Stamp {
        dev_t mDevice;
        ino_t mInode;
        off_t mSize;
        time_t mModified;
        long mModifiedNanos;
        time_t mChanged;
        long mChangedNanos;
        bool operator==(const Stamp&) const = default;
    };
    // Empty when nothing valid has been read or after a Save. A missing file is cached as an empty
    // State, which is not the same thing.
    std::optional<State> mCached;
    std::vector<Folded> mFolded;
    Stamp mStamp = {};
    std::string mPath;
    std::mutex mMutex;
};

// Guards the gShared pointer, not the store's own work.
std::mutex gSharedMutex;
std::unique_ptr<SecretStore> gShared;

}  // namespace

// Writes a letter for the kind, a colon and the value: the text Bob is "s:Bob", the data bytes
// "Hi" are "d:SGk=", the number 443 is "n:443". Decode compares that letter with the kinds
// themselves, so a kind's enumerator must equal the letter written here. Stored items depend on
// these letters, so changing one makes them unreadable.
std::string SecretValue::Encode() const {
    switch (mKind) {
    case kText: return "s:" + mText;
    case kData: return "d:" + Keychain::EncodeBase64(mText);
    case kNumber: return "n:" + std::to_string(mNumber);
    case kBool: return mNumber ? "b:1" : "b:0";
    case kDate: return "t:" + std::to_string(mNumber);
    }
    return {};
}

bool SecretValue::Decode(const std::string& text, SecretValue& value) {
    // Two characters are enough: "s:" is an empty text. "n:" gets past this check but fails in
    // ParseNumber.
    if (text.size() < 2 || text[1] != ':') return false;
    const std::string body = text.substr(2);
    switch (text[0]) {
    case kText: value = Text(body); return true;
    // Here and for numbers and dates, value is overwritten before the body is checked, so callers
    // must not use it when the answer is false.
    case kData: value = Data({}); return Keychain::DecodeBase64(body, value.mText);
    case kNumber: value = Number(0); return ParseNumber(body, value.mNumber);
    case kBool:
        if (body != "0" && body != "1") return false;
        value = Bool(body == "1");
        return true;
    case kDate: value = Date(0); return ParseNumber(body, value.mNumber);
    default: return false;
    }
}

// Full Unicode case folding, which does not depend on the locale: "Straße" and "STRASSE" both
// become "strasse". Bytes that are not valid UTF-8 turn into the replacement character, so the
// result is for comparing and not for showing.
std::string FoldSecretText(const std::string& text) {
    std::string folded;
    icu::UnicodeString::fromUTF8(text).foldCase().toUTF8String(folded);
    return folded;
}

bool ParseSecretFile(const std::string& bytes, std::vector<SecretItem>& items, std::vector<std::string>& unreadable) {
    items.clear();
    unreadable.clear();
    const std::string header = std::string(kFileHeader) + "\n";
    // An empty file counts as an empty store. Anything else without the header is refused whole,
    // and since Load then fails, no change is written over it.
    if (bytes.compare(0, header.size(), header) != 0) return bytes.empty();
    size_t at = header.size();
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        // A last line without a newline is still read; at then ends up past the size and the loop
        // stops.
        if (end == std::string::npos) end = bytes.size();
        const std::string line = bytes.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        // id, sealed secret, then base64 name and base64 stored value pairs, tab-separated.
        std::vector<std::string> fields;
        // Splits on tabs and keeps empty fields, so a trailing tab adds an empty last field and
        // the count check below refuses the line.
        for (size_t from = 0;;) {
            const size_t tab = line.find('\t', from);
            fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        SecretItem item;
        std::string sealedBytes;
        // A line has 2 fields plus 2 for each attribute, so the count is even and at least 2: an
        // item with three attributes has 8. The sealed secret is only tested for being base64;
        // whether it opens is found out when it is asked for.
        bool good = fields.size() >= 2 && fields.size() % 2 == 0 && IsItemId(fields[0]) &&
                    Keychain::DecodeBase64(fields[1], sealedBytes);
        for (size_t i = 2; good && i < fields.size(); i += 2) {
            std::string name, stored;
            SecretValue value;
            good = Keychain::DecodeBase64(fields[i], name) && !name.empty() &&
                   Keychain::DecodeBase64(fields[i + 1], stored) && SecretValue::Decode(stored, value) &&
                   item.mAttributes.emplace(name, value).second;
        }
        // Identifiers must be unique, since Fetch and Change stop at the first match. The earlier
        // line keeps the identifier and the later one goes to the unreadable lines.
        good = good && std::none_of(items.begin(), items.end(),
                                    [&](const SecretItem& other) { return other.mRef == fields[0]; });
        if (!good) {
            unreadable.push_back(line);
            continue;
        }
        item.mRef = fields[0];
        // Kept as base64 text, the form that Keychain::Open takes and FormatSecretFile writes.
        item.mSecret = fields[1];
        items.push_back(std::move(item));
    }
    return true;
}

// The reverse of ParseSecretFile. Names and values are written in base64, which has neither tab
// nor newline, so whatever they hold cannot break the line apart. The unreadable lines follow the
// items, each given back the newline the parser took off.
std::string FormatSecretFile(const std::vector<SecretItem>& items, const std::vector<std::string>& unreadable) {
    std::string out = kFileHeader;
    out += '\n';
    for (const auto& item : items) {
        out.append(item.mRef).append(1, '\t').append(item.mSecret);
        for (const auto& [name, value] : item.mAttributes)
            out.append(1, '\t').append(Keychain::EncodeBase64(name)).append(1, '\t').append(
                Keychain::EncodeBase64(value.Encode()));
        out += '\n';
    }
    for (const auto& line : unreadable) out.append(line).append(1, '\n');
    return out;
}

// Gives null at the first step that fails, which ChooseStore takes as the sign to use the file.
// waitMillis limits only the ping; the calls after it have waits of their own.
std::unique_ptr<SecretStore> SecretStore::OpenService(int waitMillis) {
    GErrorOwner error;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error.mError);
    if (!bus) return nullptr;
    // The service is asked first with a short wait, so that a bus with no service (or a
    // hung one) falls back to the file quickly.
    GVariant* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                   "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                   G_DBUS_CALL_FLAGS_NONE, waitMillis, nullptr, &error.mError);
    g_object_unref(bus);
    if (!answer) return nullptr;
    g_variant_unref(answer);
    ::SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error.mError);
    if (!service) return nullptr;
    ::SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                      SECRET_COLLECTION_NONE, nullptr, &error.mError);
    // Null also when the service has no default collection, where new items would have to go.
    if (!collection) {
        g_object_unref(service);
        return nullptr;
    }
    // Both references pass to the store here, so they are not released in this function.
    return std::make_unique<ServiceStore>(service, collection);
}

std::unique_ptr<SecretStore> SecretStore::OpenFile(const std::string& path) { return std::make_unique<FileStore>(path); }

// Empty when there is no support folder.
std::string SecretStore::FileStorePath() {
    const std::string folder = Files::SupportFolder();
    return folder.empty() ? std::string() : folder + "/Keychain.items";
}

std::unique_ptr<SecretStore> SecretStore::ChooseStore(int waitMillis) {
    if (auto service = OpenService(waitMillis)) return service;
    return OpenFile(FileStorePath());
}

SecretStore& SecretStore::Shared() {
    // Held while the store is chosen, so two first callers cannot make two stores; the second
    // waits for the first one's calls to the service.
    std::lock_guard lock(gSharedMutex);
    if (!gShared) gShared = ChooseStore();
    return *gShared;
}

// The former store is destroyed here, so a reference got earlier from Shared must no longer be in
// use. Passing null makes the next call of Shared choose a store again.
void SecretStore::SetShared(std::unique_ptr<SecretStore> store) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(store);
}

}  // namespace Quarn::Platform::Security
