#include "engine/platform/threads.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>

#include "engine/platform/numeric_locale.h"

MacObject::~MacObject() = default;

DWORD MacObject::Wait(DWORD) { return WAIT_FAILED; }

HANDLE MacNewHandle(MacObject* obj) {
    if (!obj) return nullptr;
    auto* h = static_cast<_tagHANDLE*>(std::malloc(sizeof(_tagHANDLE)));
    if (!h) return nullptr;
    h->object = obj;
    h->zero = 0;
    obj->refCount++;
    return h;
}

void MacReleaseHandle(HANDLE h) {
    if (IsPseudoHandle(h)) return;
    MacObject* obj = h->object;
    if (obj && --obj->refCount <= 0) delete obj;
    std::free(h);
}

// Threads ------------------------------------------------------------------

namespace {

struct ThreadStart {
    unsigned (*startEx)(void*);
    void (*start)(void*);
    void* arg;
};

void* ThreadEntry(void* p) {
    ThreadStart s = *static_cast<ThreadStart*>(p);
    std::free(p);
    CNumericScope numbers(true);
    if (s.startEx)
        s.startEx(s.arg);
    else
        s.start(s.arg);
    return nullptr;
}

// 0 when the thread could not be started.
int StartDetached(unsigned stackSize, unsigned (*startEx)(void*), void (*start)(void*), void* arg) {
    auto* s = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (!s) return 0;
    *s = ThreadStart{startEx, start, arg};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize) {
        size_t size = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
        pthread_attr_setstacksize(&attr, size);
    }
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, ThreadEntry, s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::free(s);
        return 0;
    }
    return 1;
}

}  // namespace

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned (*start)(void*), void* arg, unsigned,
                         unsigned*) {
    if (start) StartDetached(stackSize, start, nullptr, arg);
    return 0;
}

uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* arg) {
    if (start) StartDetached(stackSize, nullptr, start, arg);
    return 0;
}

int StartThread(void (*start)(void*), unsigned stackSize, void* arg) {
    return start ? StartDetached(stackSize, nullptr, start, arg) : 0;
}

void _endthreadex(unsigned code) { pthread_exit(reinterpret_cast<void*>(static_cast<uintptr_t>(code))); }

uint64_t GetCurrentThreadId() {
    ourThreadID id{static_cast<uint64_t>(pthread_self())};
    return id.word;
}

void Sleep(DWORD ms) {
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, nullptr);
}

// Critical sections ----------------------------------------------------------

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs) return;
    auto* m = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
    if (!m) {
        cs->mutex = nullptr;
        return;
    }
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    cs->mutex = m;
}

int DeleteCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs || !cs->mutex) return 0;
    int rc = pthread_mutex_destroy(cs->mutex);
    std::free(cs->mutex);
    cs->mutex = nullptr;
    return rc;
}

int EnterCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs || !cs->mutex) return EINVAL;
    return pthread_mutex_lock(cs->mutex);
}

int LeaveCriticalSection(CRITICAL_SECTION* cs) {
    if (!cs || !cs->mutex) return EINVAL;
    return pthread_mutex_unlock(cs->mutex);
}

void myAcquireLock(MyCSLock& lock) { EnterCriticalSection(&lock.cs); }
void myReleaseLock(MyCSLock& lock) { LeaveCriticalSection(&lock.cs); }

void myAcquireLock(MySpinLock& lock) {
    int32_t* w = const_cast<int32_t*>(&lock.word);
    for (;;) {
        int32_t seen = __atomic_load_n(w, __ATOMIC_RELAXED);
        if (__atomic_compare_exchange_n(w, &seen, seen | 1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED) &&
            seen == 0)
            return;
        while (__atomic_load_n(w, __ATOMIC_RELAXED) != 0) __builtin_ia32_pause();
    }
}

void myReleaseLock(MySpinLock& lock) {
    __atomic_store_n(const_cast<int32_t*>(&lock.word), 0, __ATOMIC_RELEASE);
}

// Interlocked operations -----------------------------------------------------

LONG _InterlockedIncrement(volatile LONG* p) {
    return __atomic_add_fetch(const_cast<LONG*>(p), 1, __ATOMIC_SEQ_CST);
}

LONG _InterlockedDecrement(volatile LONG* p) {
    return __atomic_sub_fetch(const_cast<LONG*>(p), 1, __ATOMIC_SEQ_CST);
}

LONG _InterlockedExchange(volatile LONG* p, LONG value) {
    return __atomic_exchange_n(const_cast<LONG*>(p), value, __ATOMIC_SEQ_CST);
}

// Handles and kernel objects ------------------------------------------------

BOOL CloseHandle(HANDLE h) {
    if (IsPseudoHandle(h)) return 0;
    MacObject* obj = h->object;
    BOOL result = 0;
    if (obj) {
        result = obj->Close();
        if (--obj->refCount <= 0) delete obj;
    }
    std::free(h);
    return result;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) {
    if (!h) return WAIT_OBJECT_0;
    // The invalid handle values name no object: the wait fails rather than read through them.
    if (IsPseudoHandle(h)) return WAIT_FAILED;
    if (!h->object) return WAIT_OBJECT_0;
    return h->object->Wait(ms);
}

// The thread sanitizer of this toolchain sees sem_post and sem_wait but not
// sem_clockwait, so it would take every timed wait's hand-over for a race.
#if defined(__SANITIZE_THREAD__)
#define SEMA_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SEMA_UNDER_TSAN 1
#endif
#endif
#ifdef SEMA_UNDER_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define SEMA_RELEASE(p) __tsan_release(p)
#define SEMA_ACQUIRE(p) __tsan_acquire(p)
#else
#define SEMA_RELEASE(p) ((void)0)
#define SEMA_ACQUIRE(p) ((void)0)
#endif

MacSemaBase::MacSemaBase(unsigned initial) { ok_ = sem_init(&sem_, 0, initial) == 0; }

MacSemaBase::~MacSemaBase() {
    if (ok_) sem_destroy(&sem_);
}

int MacSemaBase::Post() {
    if (!ok_) return EINVAL;
    SEMA_RELEASE(&sem_);
    return sem_post(&sem_);
}

int MacSemaBase::Value() {
    int v = 0;
    if (ok_) sem_getvalue(&sem_, &v);
    return v;
}

// Timed waits use the monotonic clock so that a change of the wall clock
// neither cuts a wait short nor stretches it.
DWORD MacSemaBase::Wait(DWORD ms) {
    if (!ok_) return WAIT_FAILED;
    if (ms == INFINITE) {
        for (;;) {
            if (sem_wait(&sem_) == 0) return WAIT_OBJECT_0;
            if (errno != EINTR) return WAIT_FAILED;
        }
    }
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) == 0) {
            SEMA_ACQUIRE(&sem_);
            return WAIT_OBJECT_0;
        }
        if (errno == EINTR) continue;
        return errno == ETIMEDOUT ? WAIT_TIMEOUT : WAIT_FAILED;
    }
}

namespace {

template <typename T>
HANDLE NewSemaHandle(unsigned initial) {
    auto* obj = new (std::nothrow) T(initial);
    if (!obj) return nullptr;
    if (!obj->ok()) {
        delete obj;
        return nullptr;
    }
    HANDLE h = MacNewHandle(obj);
    if (!h) delete obj;
    return h;
}

MacSemaBase* SemaOfKind(HANDLE h, int kind) {
    MacObject* obj = MacHandleObject(h);
    if (!obj || obj->Kind() != kind) return nullptr;
    return static_cast<MacSemaBase*>(obj);
}

}  // namespace

HANDLE CreateSemaphore(void*, LONG initial, LONG, const char*) {
    if (initial < 0) return nullptr;
    return NewSemaHandle<MacSema>(static_cast<unsigned>(initial));
}

HANDLE OpenSemaphore(DWORD, BOOL, const char*) { return nullptr; }

BOOL ReleaseSemaphore(HANDLE h, LONG count, LONG* previous) {
    MacSemaBase* s = SemaOfKind(h, kMacSema);
    if (!s || count < 1) return 0;
    if (previous) *previous = s->Value();
    for (LONG i = 0; i < count; i++)
        if (s->Post() != 0) return 0;
    return 1;
}

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char*) {
    if (manualReset) return nullptr;
    return NewSemaHandle<MacEvent>(initialState ? 1u : 0u);
}

BOOL SetEvent(HANDLE h) {
    MacSemaBase* s = SemaOfKind(h, kMacEvent);
    if (!s) return 0;
    return s->Post() == 0 ? 1 : 0;
}

BOOL SetEventOnceUponIdle(HANDLE) { return 0; }
