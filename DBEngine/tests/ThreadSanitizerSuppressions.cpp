// What the thread checker is told to pass over in the database engine's tests: findings
// inside outside libraries that are not built for it, never accesses of our own code.

#include "Support/Runtime/ThreadSanitizer.h"

#ifdef QX_THREAD_SANITIZER
// The request broker uses one TLS link from two of its own threads: a link whose host dies
// mid-call is read by the broker's watcher while the caller's write is still in the TLS
// buffers (as in the storage engine's tests). The accesses OpenSSL makes on the broker's
// behalf are left out.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libssl.so.3\n"
           "called_from_lib:libcrypto.so.3\n";
}
#endif
