#pragma once
// The one store of saved secrets, chosen at start: the desktop's secret service when a
// session bus answers for it, else "Keychain.items" in the support folder with each
// secret sealed (Keychain::Seal) and bound to its item's id. Items carry this program's
// schema, so searches and deletions never touch the user's other secrets.
//
// An item is a set of typed attributes plus its secret. Text attributes match without
// regard to case through a folded copy stored beside each one.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Quarn::Platform::Security {

// One attribute value: text, bytes, a number, a truth value or a date (seconds since 1970).
struct SecretValue {
    enum Kind : char { kText = 's', kData = 'd', kNumber = 'n', kBool = 'b', kDate = 't' };
    Kind mKind = kText;
    std::string mText;    // text or bytes
    int64_t mNumber = 0;  // number, truth value (0/1) or date

    static SecretValue Text(std::string text) { return {kText, std::move(text), 0}; }
    static SecretValue Data(std::string bytes) { return {kData, std::move(bytes), 0}; }
    static SecretValue Number(int64_t n) { return {kNumber, {}, n}; }
    static SecretValue Bool(bool b) { return {kBool, {}, b ? 1 : 0}; }
    static SecretValue Date(int64_t seconds) { return {kDate, {}, seconds}; }
    bool operator==(const SecretValue&) const = default;

    // The stored form ("s:…", "d:<base64>", "n:…", "b:0|1", "t:…") and its reading;
    // Decode is false for any other text.
    std::string Encode() const;
    static bool Decode(const std::string& text, SecretValue& value);
};

using SecretAttributes = std::map<std::string, SecretValue>;

// The attributes every store keeps itself.
inline constexpr const char* kSecretClassAttribute = "class";           // number
inline constexpr const char* kSecretCreatedAttribute = "creationDate";  // date
inline constexpr const char* kSecretModifiedAttribute = "modificationDate";

struct SecretItem {
    std::string mRef;  // the item's persistent reference within its store
    SecretAttributes mAttributes;
    std::string mSecret;
};

class SecretStore {
public:
    // The answers of the platform's item calls.
    enum Status : int { kOK = 0, kNotFound = -25300, kFailed = -1 };

    virtual ~SecretStore() = default;

    // Items whose attributes equal every one of query (text without regard to case); all
    // of them, or the first one only.
    virtual Status Find(const SecretAttributes& query, bool all, std::vector<SecretItem>& found) = 0;
    // The item behind ref, as stored now.
    virtual Status Fetch(const std::string& ref, SecretItem& item) = 0;
    // Stores a new item and answers it as stored (with its reference and dates).
    virtual Status Add(const SecretAttributes& attributes, const std::string& secret, SecretItem& added) = 0;
    // Sets one attribute of a stored item; UpdateSecret sets its secret.
    virtual Status Update(const std::string& ref, const std::string& name, const SecretValue& value) = 0;
    virtual Status UpdateSecret(const std::string& ref, const std::string& secret) = 0;
    // Removes a stored item; kNotFound when it is gone already.
    virtual Status Remove(const std::string& ref) = 0;

    // Which store this is ("secret service" or "file"), for the tests and the log.
    virtual const char* Kind() const = 0;

    // The store of this process, chosen on first use (ChooseStore with the default wait).
    static SecretStore& Shared();
    // Replaces the store of this process (tests and start-up).
    static void SetShared(std::unique_ptr<SecretStore> store);
    // The secret service when one answers on the session bus within waitMillis, else the
    // file store at FileStorePath().
    static std::unique_ptr<SecretStore> ChooseStore(int waitMillis = 1000);
    // The secret service only; null when none answers within waitMillis.
    static std::unique_ptr<SecretStore> OpenService(int waitMillis);
    // The file store at path.
    static std::unique_ptr<SecretStore> OpenFile(const std::string& path);
    // "Keychain.items" in the support folder.
    static std::string FileStorePath();
};

// The file store's text: a header line, then one line per item, its secret in the sealed
// form. Parsing answers each item with mSecret still sealed and keeps every line it cannot
// read in unreadable, so that writing the file back loses nothing. False when the header
// is not this store's.
bool ParseSecretFile(const std::string& bytes, std::vector<SecretItem>& items, std::vector<std::string>& unreadable);
std::string FormatSecretFile(const std::vector<SecretItem>& items, const std::vector<std::string>& unreadable);

// Folds text for matching without regard to case.
std::string FoldSecretText(const std::string& text);

}  // namespace Quarn::Platform::Security
