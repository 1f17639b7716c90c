// What the thread checker passes over in the program, as in the shell's tests: findings
// inside the libraries that are not built for it and take their locks where it cannot see
// (GLib, GIO, GObject, fontconfig, pango, HarfBuzz, GTK, libxml2, and cairo and pixman,
// whose font and glyph caches the engine thread's tiles and the main thread's frames
// share). Never accesses of our own code.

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
           "race:libcairo.so.2\n"
           "race:libpixman-1.so.0\n"
           // The file chooser's worker threads: libxml2 (the MIME database), whose lock one
           // of them makes and the library's own destructor frees at exit, and the loader
           // freeing a finished worker's thread-local storage.
           "race:libxml2.so.2\n"
           "race:_dl_deallocate_tls\n"
           // The web engine's own allocator and its message threads.
           "race:libjavascriptcoregtk-6.0.so.1\n"
           "race:libwebkitgtk-6.0.so.4\n";
}
#endif
