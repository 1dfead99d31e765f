#pragma once
// CORVEX_UNDER_ASAN is 1 in builds with AddressSanitizer, whose allocator
// and memory accounting some tests must allow for.

#if defined(__SANITIZE_ADDRESS__)
#define CORVEX_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVEX_UNDER_ASAN 1
#endif
#endif

// CORVEX_UNDER_TSAN is 1 in builds with ThreadSanitizer, which cannot start
// threads in a child forked from a process that has them.
#if defined(__SANITIZE_THREAD__)
#define CORVEX_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVEX_UNDER_TSAN 1
#endif
#endif
