#pragma once
// What the default query engine's joins, lookups and value tests share about where a
// table lives: its base table and file user, whether its file is hosted and over which
// connection, and the thread's session while remote calls are made for a file user.

#include <cstdint>

#include "HBAM/Keys/HBKey.h"

namespace Quarn {

class DBFileUser;
class DBTableAlias;
class RCConnection;
class Thread;

namespace QueryHosting {

// The occurrence's base table and its file user; false when it names none.
bool BaseTable(const DBTableAlias& occurrence, const DBFileUser*& user, HBSerialKey<5>& table);
// Whether the file user's file is hosted.
bool IsHosted(const DBFileUser* user);
// Whether the occurrence's base table lives in a hosted file.
bool IsHosted(const DBTableAlias& occurrence);
// The connection to the host of the file user's hosted file; null for a local file.
RCConnection* ConnectionOf(const DBFileUser* user);
// The version the host of the file user's file reports; 0 for a local file.
uint32_t HostVersionOf(const DBFileUser* user);

// While it lives, the calling thread's remote calls carry the session of the file user
// (every call without a session of its own copies the thread's); the one before comes
// back at its end.
class ThreadSession {
public:
    explicit ThreadSession(const DBFileUser& user);
    ~ThreadSession();
    ThreadSession(const ThreadSession&) = delete;
    ThreadSession& operator=(const ThreadSession&) = delete;

private:
    Thread* mThread = nullptr;
    int32_t mBefore = 0;
};

}  // namespace QueryHosting
}  // namespace Quarn
