/*
 * Keeps settings as a dictionary in memory and as one printed GVariant of type a{sv} in a file.
 * Construction reads and parses the file and moves an unusable one aside; from then on lookups are
 * answered from memory, stored values before registered ones, and a change rewrites the whole
 * file. ToVariant and FromVariant are the two directions of the conversion, and both give up the
 * whole tree when one part of it cannot be represented. mMutex covers both maps and the write, so
 * changes from several threads reach the file one after another.
 */
#include "Platform/Settings/UserDefaults.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Files/DurableFile.h"
#include "Platform/Files/FileSystem.h"

namespace Quarn::Platform::Settings {
namespace {

// Bounds the recursion in both directions. The entries of the top dictionary are at depth 1, so a
// number inside 63 nested arrays sits at depth 64 and passes, while inside 64 arrays it is
// refused.
constexpr int kMaxDepth = 64;

// Owns one reference and drops it on every way out of a scope. The pointer must not be floating:
// pass the result of g_variant_ref_sink, or a reference that GLib already gave in full.
struct VariantRef {
    GVariant* v = nullptr;
    explicit VariantRef(GVariant* p) : v(p) {}
    ~VariantRef() {
        if (v) g_variant_unref(v);
    }
    VariantRef(const VariantRef&) = delete;
    VariantRef& operator=(const VariantRef&) = delete;
};

// The length is passed, so an embedded zero byte fails as well. That matters for keys, which are
// handed on as C strings and would be cut off there.
bool ValidText(const std::string& s) { return g_utf8_validate(s.data(), gssize(s.size()), nullptr); }

// A floating GVariant of the value, or null when a text in it is not UTF-8.
GVariant* ToVariant(const DefaultsValue& value, int depth);

GVariant* DictionaryToVariant(const DefaultsValue::Dictionary& dict, int depth) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    for (const auto& [key, v] : dict) {
        GVariant* inner = ValidText(key) ? ToVariant(v, depth + 1) : nullptr;
        if (!inner) {
            // Clearing releases the entries already added; without it this early return would leak
            // them.
            g_variant_builder_clear(&b);
            return nullptr;
        }
        g_variant_builder_add(&b, "{sv}", key.c_str(), inner);
    }
    return g_variant_builder_end(&b);
}

GVariant* ToVariant(const DefaultsValue& value, int depth) {
    if (depth > kMaxDepth) return nullptr;
    if (auto b = value.Get<bool>()) return g_variant_new_boolean(*b);
    if (auto i = value.Get<int64_t>()) return g_variant_new_int64(*i);
    if (auto d = value.Get<double>()) return g_variant_new_double(*d);
    if (auto s = value.Get<std::string>()) {
        if (!ValidText(*s) || s->find('\0') != std::string::npos) return nullptr;
        return g_variant_new_string(s->c_str());
    }
    if (auto a = value.Get<DefaultsValue::Array>()) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
        for (const DefaultsValue& e : *a) {
            GVariant* inner = ToVariant(e, depth + 1);
            if (!inner) {
                g_variant_builder_clear(&b);
                return nullptr;
            }
            g_variant_builder_add(&b, "v", inner);
        }
        return g_variant_builder_end(&b);
    }
    // The other five kinds were ruled out above, so the pointer is not null.
    return DictionaryToVariant(*value.Get<DefaultsValue::Dictionary>(), depth);
}

std::optional<DefaultsValue> FromVariant(GVariant* v, int depth);

std::optional<DefaultsValue::Dictionary> DictionaryFromVariant(GVariant* v, int depth) {
    if (!g_variant_is_of_type(v, G_VARIANT_TYPE("a{sv}"))) return std::nullopt;
    DefaultsValue::Dictionary out;
    GVariantIter it;
    g_variant_iter_init(&it, v);
    const char* key = nullptr;
    GVariant* inner = nullptr;
    // "&s" lends the key from v's own data, so it is copied by out[key] and must not be freed,
    // whereas inner is a new reference that hold releases in each round. A key that occurs twice
    // keeps its last value.
    while (g_variant_iter_next(&it, "{&sv}", &key, &inner)) {
        VariantRef hold(inner);
        auto value = FromVariant(inner, depth + 1);
        if (!value) return std::nullopt;
        out[key] = std::move(*value);
    }
    return out;
}

std::optional<DefaultsValue> FromVariant(GVariant* v, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return DefaultsValue(bool(g_variant_get_boolean(v)));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT64)) return DefaultsValue(int64_t(g_variant_get_int64(v)));
    // A plain 3 in the text parses as a 32-bit integer, while Serialize writes its numbers
    // annotated as 64-bit. Both end up as int64_t.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return DefaultsValue(int64_t(g_variant_get_int32(v)));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE)) return DefaultsValue(g_variant_get_double(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return DefaultsValue(std::string(g_variant_get_string(v, nullptr)));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE("av"))) {
        DefaultsValue::Array out;
        GVariantIter it;
        g_variant_iter_init(&it, v);
        GVariant* inner = nullptr;
        while (g_variant_iter_next(&it, "v", &inner)) {
            VariantRef hold(inner);
            auto value = FromVariant(inner, depth + 1);
            if (!value) return std::nullopt;
            out.push_back(std::move(*value));
        }
        return DefaultsValue(std::move(out));
    }
    if (auto dict = DictionaryFromVariant(v, depth)) {
        // Made in place: the optimiser otherwise warns of the moved-from temporary's members.
        std::optional<DefaultsValue> value(std::in_place, std::move(*dict));
        return value;
    }
    return std::nullopt;
}

// The file's bytes, or nullopt with the file marked damaged when it is over the limit.
std::optional<std::string> ReadLimited(const std::string& path, bool& missing) {
    missing = false;
    // O_NOFOLLOW makes open fail if the last part of the path is a symbolic link. Only ENOENT
    // counts as missing; Load treats any other failure like damage.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        missing = errno == ENOENT;
        return std::nullopt;
    }
    std::string bytes;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            if (n < 0) return std::nullopt;
            return bytes;
        }
        bytes.append(buf, size_t(n));
        // Checked after each block, so at most one block of 65536 bytes beyond the limit is held.
        // A file of exactly 1048576 bytes still passes.
        if (bytes.size() > UserDefaults::kMaxFileSize) {
            close(fd);
            return std::nullopt;
        }
    }
}

}  // namespace

UserDefaults::UserDefaults(std::string path) : mPath(std::move(path)) { Load(); }

UserDefaults& UserDefaults::Standard() {
    // The path is fixed at the first call; a later change of the data root does not move it.
    static UserDefaults standard(Files::SupportFolder() + "/Preferences");
    return standard;
}

std::string UserDefaults::Serialize(const DefaultsValue::Dictionary& values) {
    GVariant* v = DictionaryToVariant(values, 0);
    if (!v) return {};
    VariantRef hold(g_variant_ref_sink(v));
    // TRUE adds type annotations, so a whole number is printed as "int64 3" and keeps its type
    // when read back.
    gchar* text = g_variant_print(v, TRUE);
    std::string out(text);
    g_free(text);
    out += '\n';
    return out;
}

std::optional<DefaultsValue::Dictionary> UserDefaults::Parse(std::string_view text) {
    if (text.size() > kMaxFileSize) return std::nullopt;
    GError* error = nullptr;
    // The end is given because a string_view need not end in a zero byte. The null after it means
    // that anything left over behind the value is an error. The result is a full reference, so
    // hold takes it without sinking.
    GVariant* v = g_variant_parse(G_VARIANT_TYPE("a{sv}"), text.data(), text.data() + text.size(), nullptr, &error);
    if (!v) {
        g_error_free(error);
        return std::nullopt;
    }
    VariantRef hold(v);
    return DictionaryFromVariant(v, 0);
}

// Called from the constructor, before other threads can know the object, hence without the lock.
void UserDefaults::Load() {
    bool missing = false;
    auto bytes = ReadLimited(mPath, missing);
    std::optional<DefaultsValue::Dictionary> parsed;
    if (bytes) parsed = Parse(*bytes);
    if (parsed) {
        mStored = std::move(*parsed);
        return;
    }
    // Kept for whoever wants to look at it; the registered values apply from now on.
    if (!missing) Files::MoveDurably(mPath, mPath + ".damaged");
}

// The caller holds mMutex. Serialize ends even an empty dictionary with a line break, so empty
// text can only mean a failure.
int UserDefaults::WriteLocked() {
    std::string text = Serialize(mStored);
    if (text.empty()) return EILSEQ;
    size_t slash = mPath.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        if (int err = Files::MakePrivateFolderPath(mPath.substr(0, slash))) return err;
    }
    return Files::WriteDurably(mPath, text, 0600);
}

void UserDefaults::RegisterDefaults(const DefaultsValue::Dictionary& values) {
    std::lock_guard lock(mMutex);
    for (const auto& [k, v] : values) mRegistered[k] = v;
}

std::optional<DefaultsValue> UserDefaults::ObjectForKey(const std::string& key) const {
    std::lock_guard lock(mMutex);
    if (auto it = mStored.find(key); it != mStored.end()) return it->second;
    if (auto it = mRegistered.find(key); it != mRegistered.end()) return it->second;
    return std::nullopt;
}

bool UserDefaults::BoolForKey(const std::string& key) const {
    auto v = ObjectForKey(key);
    if (!v) return false;
    if (auto b = v->Get<bool>()) return *b;
    if (auto i = v->Get<int64_t>()) return *i != 0;
    if (auto d = v->Get<double>()) return *d != 0;
    return false;
}

int64_t UserDefaults::IntegerForKey(const std::string& key) const {
    auto v = ObjectForKey(key);
    if (!v) return 0;
    if (auto i = v->Get<int64_t>()) return *i;
    if (auto b = v->Get<bool>()) return *b;
    // Converting a double outside the int64_t range is undefined, so the bounds stay a little
    // inside it. 2.9 gives 2, 1e19 gives 0, and NaN fails both comparisons and gives 0 too.
    if (auto d = v->Get<double>()) return (*d > -9.2e18 && *d < 9.2e18) ? int64_t(*d) : 0;
    return 0;
}

double UserDefaults::DoubleForKey(const std::string& key) const {
    auto v = ObjectForKey(key);
    if (!v) return 0;
    if (auto d = v->Get<double>()) return *d;
    if (auto i = v->Get<int64_t>()) return double(*i);
    if (auto b = v->Get<bool>()) return *b;
    return 0;
}

std::string UserDefaults::StringForKey(const std::string& key) const {
    auto v = ObjectForKey(key);
    // s points into the local copy v, so the text is copied out before v ends.
    auto s = v ? v->Get<std::string>() : nullptr;
    return s ? *s : std::string();
}

DefaultsValue::Array UserDefaults::ArrayForKey(const std::string& key) const {
    auto v = ObjectForKey(key);
    auto a = v ? v->Get<DefaultsValue::Array>() : nullptr;
    return a ? *a : DefaultsValue::Array();
}

DefaultsValue::Dictionary UserDefaults::DictionaryForKey(const std::string& key) const {
    auto v = ObjectForKey(key);
    auto d = v ? v->Get<DefaultsValue::Dictionary>() : nullptr;
    return d ? *d : DefaultsValue::Dictionary();
}

int UserDefaults::SetObject(const std::string& key, DefaultsValue value) {
    // Depth 1 is where the value will stand inside the stored dictionary, so what passes here
    // passes again in WriteLocked.
    GVariant* check = ValidText(key) ? ToVariant(value, 1) : nullptr;
    if (!check) return EILSEQ;  // not storable: refused before anything changes
    g_variant_unref(g_variant_ref_sink(check));
    std::lock_guard lock(mMutex);
    mStored[key] = std::move(value);
    return WriteLocked();
}

int UserDefaults::RemoveObject(const std::string& key) {
    std::lock_guard lock(mMutex);
    // Removing a key that is not stored writes nothing. After a removal, a registered value for
    // the key answers again.
    if (mStored.erase(key) == 0) return 0;
    return WriteLocked();
}

}  // namespace Quarn::Platform::Settings
