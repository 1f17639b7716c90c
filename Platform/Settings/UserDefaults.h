#pragma once
// The shell's user defaults: values registered at launch live in memory only; values set
// are kept in "Preferences" below the support folder, written whole and durably (mode
// 0600) on every change, from any thread. A damaged or oversized file is moved aside
// ("Preferences.damaged") and the registered values apply.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Quarn::Platform::Settings {

// A stored value: a boolean, a whole number, a floating number, a text (UTF-8), an array
// or a dictionary of them.
class DefaultsValue {
public:
    using Array = std::vector<DefaultsValue>;
    using Dictionary = std::map<std::string, DefaultsValue>;

    DefaultsValue() : mValue(false) {}
    DefaultsValue(bool v) : mValue(v) {}
    DefaultsValue(int v) : mValue(int64_t(v)) {}
    DefaultsValue(int64_t v) : mValue(v) {}
    DefaultsValue(double v) : mValue(v) {}
    DefaultsValue(std::string v) : mValue(std::move(v)) {}
    DefaultsValue(const char* v) : mValue(std::string(v)) {}
    DefaultsValue(Array v) : mValue(std::move(v)) {}
    DefaultsValue(Dictionary v) : mValue(std::move(v)) {}

    template <class T> const T* Get() const { return std::get_if<T>(&mValue); }
    bool operator==(const DefaultsValue& o) const { return mValue == o.mValue; }

private:
    std::variant<bool, int64_t, double, std::string, Array, Dictionary> mValue;
};

class UserDefaults {
public:
    // The defaults stored at path (the process's own: "Preferences" below SupportFolder()).
    explicit UserDefaults(std::string path);
    static UserDefaults& Standard();

    // Values answered for keys that hold nothing stored; never written.
    void RegisterDefaults(const DefaultsValue::Dictionary& values);

    std::optional<DefaultsValue> ObjectForKey(const std::string& key) const;
    // The typed readers answer false, 0, 0.0, "" or empty for a missing key or one of
    // another kind; a number answers as a boolean (non-zero) and as the other number.
    bool BoolForKey(const std::string& key) const;
    int64_t IntegerForKey(const std::string& key) const;
    double DoubleForKey(const std::string& key) const;
    std::string StringForKey(const std::string& key) const;
    DefaultsValue::Array ArrayForKey(const std::string& key) const;
    DefaultsValue::Dictionary DictionaryForKey(const std::string& key) const;

    // Stores and writes the whole file before returning; 0 or the errno of the write
    // (the value is then kept in memory and written with the next change).
    int SetObject(const std::string& key, DefaultsValue value);
    int RemoveObject(const std::string& key);

    // The stored values as the file's text and back: the reader refuses (nullopt) what is
    // not a dictionary of values, nests too deeply, or is over 1 MiB.
    static std::string Serialize(const DefaultsValue::Dictionary& values);
    static std::optional<DefaultsValue::Dictionary> Parse(std::string_view text);

    static constexpr size_t kMaxFileSize = 1 << 20;

private:
    void Load();
    int WriteLocked();

    std::string mPath;
    mutable std::mutex mMutex;
    DefaultsValue::Dictionary mRegistered;
    DefaultsValue::Dictionary mStored;
};

}  // namespace Quarn::Platform::Settings
