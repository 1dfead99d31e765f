#pragma once
// The Win32 threading subset the engine is written against, on POSIX threads:
// thread start, critical sections, semaphores, auto-reset events, waits, the
// handle/kernel-object model shared with files and drawing objects, the
// interlocked operations and the engine's two small lock wrappers.
// Results keep their Win32 values (true/false, the invalid handle, 258 for a
// wait time-out, 0xFFFFFFFF for a failed wait).

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

typedef uint32_t DWORD;
typedef int BOOL;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef void* LPVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Kind codes of the emulated objects.
enum MacKind : int {
    kMacBitmap = 0,
    kMacBrush = 1,
    kMacPen = 4,
    kMacEvent = 10,
    kMacFile = 11,
    kMacFindFile = 12,
    kMacDrawDib = 13,
    kMacSema = 15,
};

// Root of every emulated object. refCount counts the handles pointing at it;
// it is not atomic: a handle is closed once, by one thread.
class MacObject {
public:
    MacObject() = default;
    MacObject(const MacObject&) = delete;
    MacObject& operator=(const MacObject&) = delete;
    virtual ~MacObject();
    virtual int Kind() const = 0;
    virtual int Query() { return 0; }
    // Objects that cannot be waited for fail at once.
    virtual DWORD Wait(DWORD ms);
    virtual BOOL Close() { return 0; }

    int32_t refCount = 0;
    uint8_t undeletable = 0;  // drawing objects only; DeleteObject leaves such an object alone
};

// Base of the objects behind a HANDLE (events, semaphores, files, find-file searches).
class MacKernelObject : public MacObject {};

// Base of pens, brushes and bitmaps.
class MacGDIObject : public MacObject {};

// What a HANDLE points to. The second word is always 0.
struct _tagHANDLE {
    MacObject* object;
    uint64_t zero;
};
typedef _tagHANDLE* HANDLE;

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(~static_cast<uintptr_t>(0)))

// True for the three values that are never handle records: 0, all ones, all ones minus one.
inline bool IsPseudoHandle(HANDLE h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    return v == 0 || v == ~static_cast<uintptr_t>(0) || v == ~static_cast<uintptr_t>(0) - 1;
}

// A new handle record on obj (adds one to its reference count); null when out of memory.
HANDLE MacNewHandle(MacObject* obj);
// The object behind a handle; null for the pseudo handles.
inline MacObject* MacHandleObject(HANDLE h) { return IsPseudoHandle(h) ? nullptr : h->object; }
// Drops the handle's reference (deleting the object at 0) and frees the record;
// no Close call. Used by the find-file and drawing layers.
void MacReleaseHandle(HANDLE h);

// Threads ------------------------------------------------------------------

// Starts a detached thread; stack size 0 means the default. Always returns 0:
// threads are never joined or closed by handle.
uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*start)(void*), void* arg,
                         unsigned flags, unsigned* threadId);
uintptr_t _beginthread(void (*start)(void*), unsigned stackSize, void* arg);
// As _beginthread, for a caller that must know whether start will ever run:
// 1 when the thread was started, 0 when it could not be.
int StartThread(void (*start)(void*), unsigned stackSize, void* arg);
[[noreturn]] void _endthreadex(unsigned code);

struct ourThreadID {
    uint64_t word;
    bool operator==(const ourThreadID& o) const { return word == o.word; }
    bool operator!=(const ourThreadID& o) const { return word != o.word; }
};
uint64_t GetCurrentThreadId();

// Sleeps on the monotonic clock; a sleep cut short by a signal is not resumed.
void Sleep(DWORD ms);

// Critical sections ----------------------------------------------------------

// One heap-allocated recursive mutex (null before initialisation and after deletion).
struct tagCRITICAL_SECTION {
    pthread_mutex_t* mutex;
};
typedef tagCRITICAL_SECTION CRITICAL_SECTION;

void InitializeCriticalSection(CRITICAL_SECTION* cs);
int DeleteCriticalSection(CRITICAL_SECTION* cs);
int EnterCriticalSection(CRITICAL_SECTION* cs);
int LeaveCriticalSection(CRITICAL_SECTION* cs);

// A critical section that lives as long as its owner.
struct MyCSLock {
    MyCSLock() { InitializeCriticalSection(&cs); }
    ~MyCSLock() { DeleteCriticalSection(&cs); }
    MyCSLock(const MyCSLock&) = delete;
    MyCSLock& operator=(const MyCSLock&) = delete;
    CRITICAL_SECTION cs{nullptr};
};

struct MySpinLock {
    volatile int32_t word = 0;
};

void myAcquireLock(MyCSLock& lock);
void myReleaseLock(MyCSLock& lock);
void myAcquireLock(MySpinLock& lock);
void myReleaseLock(MySpinLock& lock);
inline void myAcquireLock(CRITICAL_SECTION& cs) { EnterCriticalSection(&cs); }
inline void myReleaseLock(CRITICAL_SECTION& cs) { LeaveCriticalSection(&cs); }

// Holds a lock for the life of a scope.
template <typename Lock>
class MyLockGuard {
public:
    explicit MyLockGuard(Lock& lock) : lock_(lock) { myAcquireLock(lock_); }
    ~MyLockGuard() { myReleaseLock(lock_); }
    MyLockGuard(const MyLockGuard&) = delete;
    MyLockGuard& operator=(const MyLockGuard&) = delete;

private:
    Lock& lock_;
};

// Interlocked operations (sequentially consistent) -------------------------

LONG _InterlockedIncrement(volatile LONG* p);
LONG _InterlockedDecrement(volatile LONG* p);
LONG _InterlockedExchange(volatile LONG* p, LONG value);

// Handles and kernel objects ------------------------------------------------

BOOL CloseHandle(HANDLE h);
DWORD WaitForSingleObject(HANDLE h, DWORD ms);

// Semaphores: no maximum is enforced and there are no named semaphores.
// A negative initial count gives null.
HANDLE CreateSemaphore(void* security, LONG initial, LONG maximum, const char* name);
HANDLE OpenSemaphore(DWORD access, BOOL inherit, const char* name);
// Posts count times. previous, when given, receives the count seen just
// before posting (a snapshot; other threads may change it meanwhile).
// 0 for a handle that is not a semaphore or a count below 1.
BOOL ReleaseSemaphore(HANDLE h, LONG count, LONG* previous);

// Auto-reset events only: a manual-reset request gives null. Every SetEvent
// releases exactly one later wait.
HANDLE CreateEvent(void* security, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE h);  // 0 unless h is an event
BOOL SetEventOnceUponIdle(HANDLE h);

// A process-private counting semaphore behind an event or semaphore handle.
class MacSemaBase : public MacKernelObject {
public:
    explicit MacSemaBase(unsigned initial);
    ~MacSemaBase() override;
    bool ok() const { return ok_; }
    DWORD Wait(DWORD ms) override;
    int Post();  // 0 on success
    int Value();

private:
    sem_t sem_;
    bool ok_ = false;
};

class MacEvent : public MacSemaBase {
public:
    using MacSemaBase::MacSemaBase;
    int Kind() const override { return kMacEvent; }
};

class MacSema : public MacSemaBase {
public:
    using MacSemaBase::MacSemaBase;
    int Kind() const override { return kMacSema; }
};
