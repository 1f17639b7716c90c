#include "DBEngine/Calc/DBPluginOpcode.h"

#include "DBEngine/Values/DBData.h"

namespace Quarn {

namespace {

// The id's four stored bytes, the first most significant.
uint32_t IdOrder(QuadChar id) {
    return uint32_t(uint8_t(id.At(0))) << 24 | uint32_t(uint8_t(id.At(1))) << 16 | uint32_t(uint8_t(id.At(2))) << 8 |
           uint32_t(uint8_t(id.At(3)));
}

}  // namespace

bool DBPluginOpcode::operator<(const DBPluginOpcode& other) const {
    const uint32_t a = IdOrder(mPluginId), b = IdOrder(other.mPluginId);
    if (a != b) return a < b;
    return mFunction < other.mFunction;
}

DBDataVect::~DBDataVect() { Clear(); }

void DBDataVect::Add(std::unique_ptr<DBData> value) { mValues.push_back(value.release()); }

void DBDataVect::Clear() {
    for (DBData* value : mValues) delete value;
    mValues.clear();
}

std::shared_mutex& DBPluginRegistryMutex() {
    static std::shared_mutex mutex;
    return mutex;
}

std::map<DBPluginOpcode, DBPluginCallback>& gPluginMap() {
    static std::map<DBPluginOpcode, DBPluginCallback> map;
    return map;
}

std::map<DBPluginOpcode, DBPluginArgumentSpec>& gPluginSpecMap() {
    static std::map<DBPluginOpcode, DBPluginArgumentSpec> map;
    return map;
}

}  // namespace Quarn
