// What the thread checker is told to pass over in the chart tests: findings inside the
// libraries that lay out and match fonts (pango's font matching runs on a thread of its
// own and hands its results over under GLib's locks, which are futexes the checker cannot
// see), never accesses of our own code.

#include "Support/Runtime/ThreadSanitizer.h"

#ifdef QX_THREAD_SANITIZER
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libfontconfig.so.1\n"
           "race:libpangoft2-1.0.so.0\n"
           "race:libpango-1.0.so.0\n"
           "race:libharfbuzz.so.0\n";
}
#endif
