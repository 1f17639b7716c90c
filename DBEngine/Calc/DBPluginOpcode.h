#pragma once
// The identity of a plug-in function (four-character plug-in id and function number), the
// argument counts it registered, and the value list handed to it. The process-wide maps
// are filled by plug-in registration and only read by calculations.

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "DBEngine/Values/DBError.h"
#include "Support/Numbers/Types.h"

namespace Quarn {

class DBData;
class DBExpressionEnv;
class SwapIStream;
class SwapOStream;

struct DBPluginOpcode {
    QuadChar mPluginId;     // as stored: first character in the lowest-addressed byte
    int16_t mFunction = 0;

    bool operator==(const DBPluginOpcode& other) const {
        return mPluginId.mValue == other.mPluginId.mValue && mFunction == other.mFunction;
    }
    // Ids in character order (first character most significant), then function numbers.
    bool operator<(const DBPluginOpcode& other) const;
    // Stored form: the id's four characters in order, then the number, most significant
    // byte first. A failed read keeps what was not read.
    void WriteAsPolish(SwapOStream& out) const;
    void ReadAsPolish(SwapIStream& in);
};

struct DBPluginArgumentSpec {
    int16_t mMinArgs = -1;
    int16_t mMaxArgs = -1;
    uint32_t mFlags = 0;
};

// The argument values handed to a plug-in function; owns them.
class DBDataVect {
public:
    DBDataVect() = default;
    DBDataVect(const DBDataVect&) = delete;
    DBDataVect& operator=(const DBDataVect&) = delete;
    ~DBDataVect();

    void Add(std::unique_ptr<DBData> value);
    void Clear();
    size_t size() const { return mValues.size(); }
    DBData* operator[](size_t index) const { return mValues[index]; }

private:
    std::vector<DBData*> mValues;
};

// A registered plug-in function: its number, the evaluation environment, its arguments and
// the result value.
using DBPluginCallback = DBError (*)(int16_t function, const DBExpressionEnv& env, const DBDataVect& args,
                                     DBData& result);

// Guards the two maps and the plug-in name tables: registration writes under it, every
// reader (scanners, solvers, un-tokenizers on any thread) holds it shared.
std::shared_mutex& DBPluginRegistryMutex();
std::map<DBPluginOpcode, DBPluginCallback>& gPluginMap();
std::map<DBPluginOpcode, DBPluginArgumentSpec>& gPluginSpecMap();

}  // namespace Quarn
