#pragma once
// The file-walk configuration: rules, read from a small language, that describe how to
// walk a file's key tree. The engine holds one global configuration and the language's
// keyword table; nothing here reads the language, so the holder is only ever cleared.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Quarn {

using DBFWToken = int32_t;

// One named rule of a configuration.
class DBFWKeyRule {
public:
    virtual ~DBFWKeyRule() = default;
};

class DBFWConfig {
public:
    // The configuration in use; null when there is none.
    static DBFWConfig* gFWConfig;

    // Destroys the configuration in use, if any, and leaves none.
    static void ClearConfig();

    std::map<std::string, std::unique_ptr<DBFWKeyRule>> mRules;
};

// A keyword of the configuration language and its token.
struct ReserveWord {
    ReserveWord(const char* word, DBFWToken token) : mWord(word), mToken(token) {}

    std::string mWord;
    DBFWToken mToken;
};

// The keywords in alphabetical order, ended by an entry with an empty word and token 0.
constexpr int kReservedWordCount = 28;
extern const ReserveWord sReservedWords[kReservedWordCount + 1];

}  // namespace Quarn
