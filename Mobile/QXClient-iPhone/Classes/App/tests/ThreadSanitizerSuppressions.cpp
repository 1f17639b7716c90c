// What the thread checker is told to pass over in the shell's tests: findings inside GLib,
// which is not built for it and takes its locks with futexes the checker cannot see, so
// that its own queue of sources looks unguarded. Never accesses of our own code.

#if defined(__SANITIZE_THREAD__)
#define QX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_THREAD_SANITIZER 1
#endif
#endif

#ifdef QX_THREAD_SANITIZER
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "race:libglib-2.0.so.0\n";
}
#endif
