// What the thread checker is told to pass over in the storage engine's tests: findings
// inside outside libraries that are not built for it, never accesses of our own code.

#include "Support/Runtime/ThreadSanitizer.h"

#ifdef QX_THREAD_SANITIZER
// - The request broker uses one TLS link from two of its own threads: on a bidirectional
//   link its server side reads while a call on the same link writes, and a link whose
//   host dies mid-call is read by its watcher while the caller's write is still in the
//   TLS buffers. The accesses OpenSSL makes on the broker's behalf are left out.
// - The message-bus library takes its global lock and a connection's lock in one order
//   when it opens a connection and in the other when it closes it; the two never overlap
//   for one connection, but the checker sees a cycle.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libssl.so.3\n"
           "called_from_lib:libcrypto.so.3\n"
           "deadlock:libdbus-1.so\n";
}
#endif
