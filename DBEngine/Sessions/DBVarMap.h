#pragma once
// The variables of calculations and scripts: values kept by name, the name's letter case
// ignored. The map owns its values. Also their stored form inside a file user's cache
// file, which a saved session keeps for the next run.

#include <map>
#include <memory>

#include "Support/Text/unistring.h"

namespace Quarn {

class DBData;
class DBFileUser;
class SwapIStream;
class SwapOStream;

class DBVarMap {
public:
    // Names compare without letter case; a key keeps the case it was first stored with.
    struct VarLessThan {
        bool operator()(const unistring& a, const unistring& b) const;
    };

    DBVarMap() = default;
    DBVarMap(const DBVarMap&) = delete;
    DBVarMap& operator=(const DBVarMap&) = delete;
    ~DBVarMap();

    // Deletes every value and empties the map.
    void ClearVariables();
    // Deletes this map's values, then takes over every entry of other, which is left
    // empty. Moving a map from itself empties it.
    void MoveVariablesFrom(DBVarMap& other);
    // Deletes the variable's value and entry; false when the name is not there.
    bool DeleteVariable(const unistring& name);
    // The stored value, still owned by the map; null when the name is not there.
    DBData* GetVariableValue(const unistring& name) const;
    // Stores value under the name; the map owns it from now on. A caller that changed the
    // stored value in place may pass that same object back; a different object replaces
    // the old value, which is deleted.
    void SetVariableValue(const unistring& name, DBData* value);

    size_t size() const { return mMap.size(); }
    bool empty() const { return mMap.empty(); }
    using Map = std::map<unistring, std::unique_ptr<DBData>, VarLessThan>;
    Map::const_iterator begin() const { return mMap.begin(); }
    Map::const_iterator end() const { return mMap.end(); }

private:
    Map mMap;
};

// Writes the map to the stream: per variable its name, its own data type and the key
// under which its value goes into the file user's cache file (below KState + KItems),
// then an empty name. False when the stream or the cache file refused a write.
bool StreamOutVarMap(SwapOStream& stream, const DBFileUser& fileUser, const DBVarMap& map);
// Reads variables written by StreamOutVarMap back into the map, loading each value from
// the file user's cache file; stops quietly at the end mark or at the first damaged entry
// (a failed read, an unknown type, a malformed key), keeping what was read so far. A
// value that cannot be loaded stays empty. A name already present gets the new value.
void StreamInVarMap(SwapIStream& stream, const DBFileUser& fileUser, DBVarMap& map);

}  // namespace Quarn
