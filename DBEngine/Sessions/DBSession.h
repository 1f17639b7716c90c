#pragma once
// A session of the engine, as far as its file users need it: its id, which the locks it
// holds carry.

#include <cstdint>

namespace Quarn {

class DBSession {
public:
    // The free bytes a volume must keep for the working copies of edits (20 MiB).
    static constexpr int64_t sMinDiskSpaceForWrites = 20971520;

    explicit DBSession(uint32_t id);
    DBSession(const DBSession&) = delete;
    DBSession& operator=(const DBSession&) = delete;
    virtual ~DBSession();

    uint32_t GetID() const { return mID; }

private:
    uint32_t mID;
};

}  // namespace Quarn
