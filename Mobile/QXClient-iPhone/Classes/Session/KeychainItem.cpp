// Saved items as typed objects over the secret store.

#include "Mobile/QXClient-iPhone/Classes/Session/KeychainItem.h"

#include <cstdio>
#include <mutex>

namespace Quarn {

using Platform::Security::SecretItem;
using Platform::Security::SecretStore;
using Platform::Security::SecretValue;

namespace {

std::mutex gFaultMutex;
std::string gLastFault;

// The stored constants of each enumerated attribute, by number.
const std::vector<const char*>& Constants(KeychainEnumeration table) {
    static const std::vector<const char*> kAccessible = {
        "whenUnlocked", "afterFirstUnlock", "always", "whenUnlockedThisDeviceOnly", "afterFirstUnlockThisDeviceOnly",
        "alwaysThisDeviceOnly"};
    static const std::vector<const char*> kProtocol = {
        "ftp",  "ftpaccount", "http",       "irc",      "nntp",  "pop3",  "smtp",      "socks", "imap",  "ldap",   "appletalk",
        "afp",  "telnet",     "ssh",        "ftps",     "https", "httpproxy", "httpsproxy", "ftpproxy", "smb", "rtsp",
        "rtspproxy", "daap",  "eppc",       "ipp",      "nntps", "ldaps", "telnets",   "imaps", "ircs",  "pop3s"};
    static const std::vector<const char*> kAuthentication = {"ntlm",      "msn",        "dpa",  "rpa",
                                                             "httpbasic", "httpdigest", "form", "default"};
    static const std::vector<const char*> kKeyClass = {"public", "private", "symmetric"};
    static const std::vector<const char*> kKeyType = {"rsa"};
    switch (table) {
    case KeychainEnumeration::kAccessible: return kAccessible;
    case KeychainEnumeration::kProtocol: return kProtocol;
    case KeychainEnumeration::kAuthenticationType: return kAuthentication;
    case KeychainEnumeration::kKeyClass: return kKeyClass;
    case KeychainEnumeration::kKeyType: return kKeyType;
    }
    return kKeyType;
}

constexpr const char* kValueAttribute = "value";
constexpr const char* kRefAttribute = "persistentRef";

std::optional<std::string> StoredText(const KeychainValue& value, SecretValue::Kind kind) {
    if (!value || value->mKind != kind) return std::nullopt;
    return value->mText;
}

}  // namespace

void ReportKeychainFault(const char* text) {
    {
        std::lock_guard lock(gFaultMutex);
        gLastFault = text;
    }
    std::fprintf(stderr, "Keychain: %s\n", text);
}

std::string LastKeychainFault() {
    std::lock_guard lock(gFaultMutex);
    return gLastFault;
}

void ClearKeychainFault() {
    std::lock_guard lock(gFaultMutex);
    gLastFault.clear();
}

KeychainValue KeychainToSecConst(KeychainEnumeration table, int number) {
    const auto& constants = Constants(table);
    if (number < 0 || size_t(number) >= constants.size()) return std::nullopt;
    return SecretValue::Text(constants[size_t(number)]);
}

int SecToKeychainConst(KeychainEnumeration table, const KeychainValue& constant) {
    if (!constant || constant->mKind != SecretValue::kText) return -1;
    const auto& constants = Constants(table);
    for (size_t i = 0; i < constants.size(); ++i)
        if (constant->mText == constants[i]) return int(i);
    return -1;
}

// ---- Implementations ----

KeychainValue KeychainItemDeferredImpl::valueOfAttribute(const std::string& attribute) {
    if (attribute == kValueAttribute) return mSecret;
    const auto it = mAttributes.find(attribute);
    return it == mAttributes.end() ? KeychainValue() : KeychainValue(it->second);
}

void KeychainItemDeferredImpl::setAttribute(const std::string& attribute, const KeychainValue& value) {
    if (!value) return;
    if (attribute == kValueAttribute) mSecret = value;
    else mAttributes[attribute] = *value;
}

KeychainValue KeychainItemImmediateImpl::valueOfAttribute(const std::string& attribute) {
    if (!mCache && !mRef.empty()) {
        SecretItem item;
        if (SecretStore::Shared().Fetch(mRef, item) == SecretStore::kOK) mCache = std::move(item);
        else ReportKeychainFault("SecItemCopyMatching failed.");
    }
    if (attribute.empty()) {
        ReportKeychainFault("Attribute should not be nil.");
        return std::nullopt;
    }
    if (!mCache) return std::nullopt;
    if (attribute == kRefAttribute) return SecretValue::Data(mRef);
    if (attribute == kValueAttribute) return SecretValue::Data(mCache->mSecret);
    const auto it = mCache->mAttributes.find(attribute);
    return it == mCache->mAttributes.end() ? KeychainValue() : KeychainValue(it->second);
}

void KeychainItemImmediateImpl::setAttribute(const std::string& attribute, const KeychainValue& value) {
    if (attribute.empty() || !value) {
        ReportKeychainFault("Attribute and value should not be nil.");
        return;
    }
    SecretStore& store = SecretStore::Shared();
    const auto status = attribute == kValueAttribute ? store.UpdateSecret(mRef, value->mText)
                                                     : store.Update(mRef, attribute, *value);
    if (status != SecretStore::kOK) ReportKeychainFault("SecItemUpdate failed.");
    mCache.reset();
}

void KeychainItemImmediateImpl::remove() {
    if (!mRef.empty()) {
        const auto status = SecretStore::Shared().Remove(mRef);
        if (status != SecretStore::kOK && status != SecretStore::kNotFound) ReportKeychainFault("SecItemDelete failed.");
    }
    mRef.clear();
    mCache.reset();
}

// ---- Properties ----

std::optional<std::string> KeychainItem::Text(const char* attribute) const {
    return mImpl ? StoredText(mImpl->valueOfAttribute(attribute), SecretValue::kText) : std::nullopt;
}

std::optional<std::string> KeychainItem::Bytes(const char* attribute) const {
    return mImpl ? StoredText(mImpl->valueOfAttribute(attribute), SecretValue::kData) : std::nullopt;
}

std::optional<int64_t> KeychainItem::Number(const char* attribute) const {
    const KeychainValue v = mImpl ? mImpl->valueOfAttribute(attribute) : KeychainValue();
    if (!v || (v->mKind != SecretValue::kNumber && v->mKind != SecretValue::kDate)) return std::nullopt;
    return v->mNumber;
}

bool KeychainItem::Bool(const char* attribute) const {
    const KeychainValue v = mImpl ? mImpl->valueOfAttribute(attribute) : KeychainValue();
    return v && v->mKind == SecretValue::kBool && v->mNumber == 1;
}

int KeychainItem::Enum(KeychainEnumeration table, const char* attribute) const {
    return SecToKeychainConst(table, mImpl ? mImpl->valueOfAttribute(attribute) : KeychainValue());
}

void KeychainItem::SetText(const char* attribute, const std::optional<std::string>& v) {
    if (mImpl) mImpl->setAttribute(attribute, v ? KeychainValue(SecretValue::Text(*v)) : KeychainValue());
}

void KeychainItem::SetBytes(const char* attribute, const std::optional<std::string>& v) {
    if (mImpl) mImpl->setAttribute(attribute, v ? KeychainValue(SecretValue::Data(*v)) : KeychainValue());
}

void KeychainItem::SetNumber(const char* attribute, std::optional<int64_t> v) {
    if (mImpl) mImpl->setAttribute(attribute, v ? KeychainValue(SecretValue::Number(*v)) : KeychainValue());
}

void KeychainItem::SetBool(const char* attribute, bool v) {
    if (mImpl) mImpl->setAttribute(attribute, SecretValue::Bool(v));
}

void KeychainItem::SetEnum(KeychainEnumeration table, const char* attribute, int v) {
    if (mImpl) mImpl->setAttribute(attribute, KeychainToSecConst(table, v));
}

std::optional<std::string> KeychainItem::persistentRef() const { return Bytes(kRefAttribute); }

void KeychainItem::setValue(const std::optional<std::string>& v) { SetBytes(kValueAttribute, v); }

void KeychainItem::remove() {
    if (auto* immediate = dynamic_cast<KeychainItemImmediateImpl*>(mImpl.get())) immediate->remove();
    mImpl.reset();
}

std::optional<int64_t> KeychainPasswordItem::creationDate() const {
    return Number(Platform::Security::kSecretCreatedAttribute);
}

std::optional<int64_t> KeychainPasswordItem::modificationDate() const {
    return Number(Platform::Security::kSecretModifiedAttribute);
}

namespace {

std::optional<std::string> AsText(const KeychainValue& v) {
    return v && (v->mKind == SecretValue::kText || v->mKind == SecretValue::kData) ? std::optional(v->mText)
                                                                                   : std::nullopt;
}
std::optional<int64_t> AsNumber(const KeychainValue& v) {
    return v && v->mKind != SecretValue::kText && v->mKind != SecretValue::kData ? std::optional(v->mNumber)
                                                                                 : std::nullopt;
}
int AsInt(const KeychainValue& v) { return int(AsNumber(v).value_or(-1)); }

}  // namespace

bool KeychainItem::setValueForKey(const std::string& key, const KeychainValue& v) {
    if (key == "label") setLabel(AsText(v));
    else if (key == "accessGroup") setAccessGroup(AsText(v));
    else if (key == "accessible") setAccessible(AsInt(v));
    else if (key == kValueAttribute) setValue(AsText(v));
    else return false;
    return true;
}

bool KeychainPasswordItem::setValueForKey(const std::string& key, const KeychainValue& v) {
    if (key == "account") setAccount(AsText(v));
    else if (key == "description") setDescription(AsText(v));
    else if (key == "comment") setComment(AsText(v));
    else if (key == "creator") setCreator(AsNumber(v));
    else if (key == "type") setType(AsNumber(v));
    else if (key == "isInvisible") setIsInvisible(AsNumber(v).value_or(0) != 0);
    else if (key == "isNegative") setIsNegative(AsNumber(v).value_or(0) != 0);
    else return KeychainItem::setValueForKey(key, v);
    return true;
}

bool KeychainGenericPasswordItem::setValueForKey(const std::string& key, const KeychainValue& v) {
    if (key == "service") setService(AsText(v));
    else if (key == "generic") setGeneric(AsText(v));
    else return KeychainPasswordItem::setValueForKey(key, v);
    return true;
}

bool KeychainInternetPasswordItem::setValueForKey(const std::string& key, const KeychainValue& v) {
    if (key == "securityDomain") setSecurityDomain(AsText(v));
    else if (key == "server") setServer(AsText(v));
    else if (key == "path") setPath(AsText(v));
    else if (key == "port") setPort(AsNumber(v));
    else if (key == "protocol") setProtocol(AsInt(v));
    else if (key == "authenticationType") setAuthenticationType(AsInt(v));
    else return KeychainPasswordItem::setValueForKey(key, v);
    return true;
}

// ---- Finding and adding ----

namespace {

// A deferred item of the class with the names and values applied; null when a name is not
// one of the class's properties.
template <class Item>
std::shared_ptr<KeychainItemDeferredImpl> Deferred(const std::vector<std::string>& names,
                                                   const std::vector<KeychainValue>& values) {
    auto impl = std::make_shared<KeychainItemDeferredImpl>();
    Item item;
    item.setImpl(impl);
    for (size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (!item.setValueForKey(names[i], values[i])) return nullptr;
    impl->setAttribute(Platform::Security::kSecretClassAttribute, SecretValue::Number(*item.itemClass()));
    return impl;
}

template <class Item>
Item Bound(SecretItem stored) {
    Item item;
    std::string ref = stored.mRef;
    item.setImpl(std::make_shared<KeychainItemImmediateImpl>(std::move(ref), std::move(stored)));
    return item;
}

template <class Item>
std::vector<Item> Matching(const std::vector<std::string>& names, const std::vector<KeychainValue>& values, bool all) {
    std::vector<Item> items;
    const auto impl = Deferred<Item>(names, values);
    if (!impl) return items;
    std::vector<SecretItem> found;
    const auto status = SecretStore::Shared().Find(impl->attributes(), all, found);
    if (status != SecretStore::kOK && status != SecretStore::kNotFound) ReportKeychainFault("SecItemCopyMatching failed.");
    for (auto& stored : found) items.push_back(Bound<Item>(std::move(stored)));
    return items;
}

}  // namespace

template <class Item>
std::vector<Item> Keychain<Item>::matchingItemsWithAttributes(const std::vector<std::string>& names,
                                                              const std::vector<KeychainValue>& values) {
    return Matching<Item>(names, values, true);
}

template <class Item>
std::optional<Item> Keychain<Item>::matchingItemWithAttributes(const std::vector<std::string>& names,
                                                               const std::vector<KeychainValue>& values) {
    auto items = Matching<Item>(names, values, false);
    if (items.empty()) return std::nullopt;
    return std::move(items.front());
}

template <class Item>
std::optional<Item> Keychain<Item>::addItemWithAttributes(const std::vector<std::string>& names,
                                                          const std::vector<KeychainValue>& values) {
    const auto impl = Deferred<Item>(names, values);
    if (!impl) return std::nullopt;
    SecretItem added;
    if (SecretStore::Shared().Add(impl->attributes(), impl->secret() ? impl->secret()->mText : std::string(), added) !=
        SecretStore::kOK) {
        ReportKeychainFault("SecItemAdd failed.");
        return std::nullopt;
    }
    return Bound<Item>(std::move(added));
}

template struct Keychain<KeychainGenericPasswordItem>;
template struct Keychain<KeychainInternetPasswordItem>;

}  // namespace Quarn
