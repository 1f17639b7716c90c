#pragma once
// QX_THREAD_SANITIZER is defined where the code is built for the thread checker, with
// either compiler's way of saying so.

#if defined(__SANITIZE_THREAD__)
#define QX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QX_THREAD_SANITIZER 1
#endif
#endif
