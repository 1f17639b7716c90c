#pragma once

// QX_CPU_CLONES("avx2") before a function builds it also for the named processor
// features, chosen when the program loads; the plain build serves processors without
// them. Not under the sanitizers: the clones' resolvers run while the program is being
// loaded, before a sanitizer's runtime is there to serve them.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    !defined(__SANITIZE_ADDRESS__)
#define QX_CPU_CLONES(...) __attribute__((target_clones(__VA_ARGS__, "default")))
#else
#define QX_CPU_CLONES(...)
#endif
