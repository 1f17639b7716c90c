#pragma once
// Saved items of the secret store as typed objects: one class per item class, each
// property reading or writing one stored attribute. A found or added item is bound to its
// stored item and writes through at once; a deferred implementation only collects
// attributes, to build a query or a new item.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Security/SecretStore.h"

namespace Quarn {

using KeychainValue = std::optional<Platform::Security::SecretValue>;

class KeychainItemImpl {
public:
    virtual ~KeychainItemImpl() = default;
    virtual KeychainValue valueOfAttribute(const std::string& attribute) = 0;
    virtual void setAttribute(const std::string& attribute, const KeychainValue& value) = 0;
};

// Collects attributes in memory; a missing value neither stores nor removes anything.
class KeychainItemDeferredImpl final : public KeychainItemImpl {
public:
    KeychainValue valueOfAttribute(const std::string& attribute) override;
    void setAttribute(const std::string& attribute, const KeychainValue& value) override;
    const Platform::Security::SecretAttributes& attributes() const { return mAttributes; }
    const KeychainValue& secret() const { return mSecret; }

private:
    Platform::Security::SecretAttributes mAttributes;
    KeychainValue mSecret;
};

// Bound to one stored item: reads through a cache fetched on demand, writes at once and
// drops the cache so that the next read sees the stored state.
class KeychainItemImmediateImpl final : public KeychainItemImpl {
public:
    KeychainItemImmediateImpl(std::string ref, std::optional<Platform::Security::SecretItem> cache)
        : mRef(std::move(ref)), mCache(std::move(cache)) {}
    KeychainValue valueOfAttribute(const std::string& attribute) override;
    void setAttribute(const std::string& attribute, const KeychainValue& value) override;
    void remove();

private:
    std::string mRef;
    std::optional<Platform::Security::SecretItem> mCache;
};

// Internal-consistency reports of the item layer (the failed store call); the operation
// goes on as described by its caller. The last report, for the tests.
void ReportKeychainFault(const char* text);
std::string LastKeychainFault();
void ClearKeychainFault();

// Item class constants and the enumerated attributes' translations: a number outside a
// table writes nothing, a stored constant outside it reads as -1.
enum KeychainItemClass : int { kGenericPassword = 1, kInternetPassword, kCertificate, kKey, kIdentity };
enum class KeychainEnumeration { kAccessible, kProtocol, kAuthenticationType, kKeyClass, kKeyType };
KeychainValue KeychainToSecConst(KeychainEnumeration table, int number);
int SecToKeychainConst(KeychainEnumeration table, const KeychainValue& constant);

class KeychainItem {
public:
    virtual ~KeychainItem() = default;
    // The stored item class of this kind of item; none for the abstract kinds.
    virtual std::optional<int> itemClass() const { return std::nullopt; }

    std::optional<std::string> label() const { return Text("label"); }
    void setLabel(const std::optional<std::string>& v) { SetText("label", v); }
    std::optional<std::string> accessGroup() const { return Text("accessGroup"); }
    void setAccessGroup(const std::optional<std::string>& v) { SetText("accessGroup", v); }
    int accessible() const { return Enum(KeychainEnumeration::kAccessible, "accessible"); }
    void setAccessible(int v) { SetEnum(KeychainEnumeration::kAccessible, "accessible", v); }
    std::optional<std::string> persistentRef() const;
    std::optional<std::string> value() const { return Bytes("value"); }
    void setValue(const std::optional<std::string>& v);

    // Removes the stored item and detaches this object; harmless when already detached.
    void remove();
    KeychainItemImpl* impl() const { return mImpl.get(); }
    void setImpl(std::shared_ptr<KeychainItemImpl> impl) { mImpl = std::move(impl); }

    // Sets a property by its name ("service", "account", …) with its own translation;
    // false for a name this kind of item has not.
    virtual bool setValueForKey(const std::string& key, const KeychainValue& value);

protected:
    std::optional<std::string> Text(const char* attribute) const;
    std::optional<std::string> Bytes(const char* attribute) const;
    std::optional<int64_t> Number(const char* attribute) const;
    bool Bool(const char* attribute) const;
    int Enum(KeychainEnumeration table, const char* attribute) const;
    void SetText(const char* attribute, const std::optional<std::string>& v);
    void SetBytes(const char* attribute, const std::optional<std::string>& v);
    void SetNumber(const char* attribute, std::optional<int64_t> v);
    void SetBool(const char* attribute, bool v);
    void SetEnum(KeychainEnumeration table, const char* attribute, int v);

    std::shared_ptr<KeychainItemImpl> mImpl;
};

class KeychainPasswordItem : public KeychainItem {
public:
    std::optional<std::string> account() const { return Text("account"); }
    void setAccount(const std::optional<std::string>& v) { SetText("account", v); }
    std::optional<std::string> description() const { return Text("description"); }
    void setDescription(const std::optional<std::string>& v) { SetText("description", v); }
    std::optional<std::string> comment() const { return Text("comment"); }
    void setComment(const std::optional<std::string>& v) { SetText("comment", v); }
    std::optional<int64_t> creator() const { return Number("creator"); }
    void setCreator(std::optional<int64_t> v) { SetNumber("creator", v); }
    std::optional<int64_t> type() const { return Number("type"); }
    void setType(std::optional<int64_t> v) { SetNumber("type", v); }
    bool isInvisible() const { return Bool("isInvisible"); }
    void setIsInvisible(bool v) { SetBool("isInvisible", v); }
    bool isNegative() const { return Bool("isNegative"); }
    void setIsNegative(bool v) { SetBool("isNegative", v); }
    std::optional<int64_t> creationDate() const;
    std::optional<int64_t> modificationDate() const;
    bool setValueForKey(const std::string& key, const KeychainValue& value) override;
};

class KeychainGenericPasswordItem : public KeychainPasswordItem {
public:
    std::optional<int> itemClass() const override { return kGenericPassword; }
    std::optional<std::string> service() const { return Text("service"); }
    void setService(const std::optional<std::string>& v) { SetText("service", v); }
    std::optional<std::string> generic() const { return Bytes("generic"); }
    void setGeneric(const std::optional<std::string>& v) { SetBytes("generic", v); }
    bool setValueForKey(const std::string& key, const KeychainValue& value) override;
};

class KeychainInternetPasswordItem : public KeychainPasswordItem {
public:
    std::optional<int> itemClass() const override { return kInternetPassword; }
    std::optional<std::string> securityDomain() const { return Text("securityDomain"); }
    void setSecurityDomain(const std::optional<std::string>& v) { SetText("securityDomain", v); }
    std::optional<std::string> server() const { return Text("server"); }
    void setServer(const std::optional<std::string>& v) { SetText("server", v); }
    std::optional<std::string> path() const { return Text("path"); }
    void setPath(const std::optional<std::string>& v) { SetText("path", v); }
    std::optional<int64_t> port() const { return Number("port"); }
    void setPort(std::optional<int64_t> v) { SetNumber("port", v); }
    int protocol() const { return Enum(KeychainEnumeration::kProtocol, "protocol"); }
    void setProtocol(int v) { SetEnum(KeychainEnumeration::kProtocol, "protocol", v); }
    int authenticationType() const { return Enum(KeychainEnumeration::kAuthenticationType, "authenticationType"); }
    void setAuthenticationType(int v) { SetEnum(KeychainEnumeration::kAuthenticationType, "authenticationType", v); }
    bool setValueForKey(const std::string& key, const KeychainValue& value) override;
};

// Finding and adding items of one class: the names are the items' property names, applied
// to a deferred item of that class so that each property's translation holds.
template <class Item>
struct Keychain {
    static std::vector<Item> matchingItemsWithAttributes(const std::vector<std::string>& names,
                                                         const std::vector<KeychainValue>& values);
    static std::optional<Item> matchingItemWithAttributes(const std::vector<std::string>& names,
                                                          const std::vector<KeychainValue>& values);
    static std::vector<Item> matchingItemsWithAttribute(const std::string& name, const KeychainValue& value) {
        return matchingItemsWithAttributes({name}, {value});
    }
    static std::optional<Item> matchingItemWithAttribute(const std::string& name, const KeychainValue& value) {
        return matchingItemWithAttributes({name}, {value});
    }
    static std::vector<Item> allItems() { return matchingItemsWithAttributes({}, {}); }
    static std::optional<Item> addItemWithAttributes(const std::vector<std::string>& names,
                                                     const std::vector<KeychainValue>& values);
    static std::optional<Item> addItemWithAttribute(const std::string& name, const KeychainValue& value) {
        return addItemWithAttributes({name}, {value});
    }
};

extern template struct Keychain<KeychainGenericPasswordItem>;
extern template struct Keychain<KeychainInternetPasswordItem>;

}  // namespace Quarn
