// What the thread checker is told to pass over in the shell's tests: findings inside GLib
// and the libraries GTK runs threads in (GIO's bus and file monitors, GObject's signals,
// fontconfig's and pango's font loading, pango's shaping through HarfBuzz into one cached
// buffer, GTK's icon cache), which are not built for it and take their locks with futexes
// the checker cannot see. Never accesses of our own code.

#include "Support/Runtime/ThreadSanitizer.h"

#ifdef QX_THREAD_SANITIZER
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "race:libglib-2.0.so.0\n"
           "race:libgio-2.0.so.0\n"
           "race:libgobject-2.0.so.0\n"
           "race:libfontconfig.so.1\n"
           "race:libpangoft2-1.0.so.0\n"
           "race:libpango-1.0.so.0\n"
           "race:libharfbuzz.so.0\n"
           "race:libgtk-4.so.1\n"
           // The web engine's own allocator and its message threads.
           "race:libjavascriptcoregtk-6.0.so.1\n"
           "race:libwebkitgtk-6.0.so.4\n";
}
#endif
