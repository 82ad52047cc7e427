// Windows threads, synchronisation and multimedia timers.
//
// On Windows this header only pulls in the system headers. Elsewhere it
// declares our own implementation of the calls the framework uses, built
// over POSIX threads (sources in this directory). Only the behaviour the
// framework relies on is provided; see the notes at each group.
#ifndef KIV_PLATFORM_WIN32_WIN32_API_H
#define KIV_PLATFORM_WIN32_WIN32_API_H

#if defined(_WIN32)

#include <windows.h>
// windows.h first: the two below depend on it.
#include <mmsystem.h>
#include <process.h>

#else

#include <cstddef>
#include <cstdint>

// Calling-convention markers are meaningless here; thread procedures are
// declared `unsigned WINAPI proc(void*)` so that they fit both platforms.
#ifndef WINAPI
#define WINAPI
#endif
#ifndef CALLBACK
#define CALLBACK
#endif

typedef int BOOL;
typedef std::uint32_t DWORD;
typedef std::int32_t LONG;
typedef unsigned int UINT;
typedef std::uintptr_t DWORD_PTR;
typedef std::uintptr_t UINT_PTR;
typedef void* HANDLE;
typedef void* LPVOID;
typedef DWORD* LPDWORD;
typedef LONG* LPLONG;
typedef HANDLE* LPHANDLE;
typedef const char* LPCSTR;
typedef UINT MMRESULT;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

// ---- Constants -----------------------------------------------------------

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_ABANDONED = 0x00000080u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD STILL_ACTIVE = 259u;

constexpr unsigned CREATE_SUSPENDED = 0x00000004u;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

constexpr DWORD THREAD_ALL_ACCESS = 0x001FFFFFu;
constexpr DWORD DUPLICATE_CLOSE_SOURCE = 0x00000001u;
constexpr DWORD DUPLICATE_SAME_ACCESS = 0x00000002u;

// Pseudo-handles: they stand for "the calling thread/process" wherever a
// handle is accepted, need no closing, and never equal a real handle.
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))

// Multimedia timers.
constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT TIMERR_NOERROR = 0;
constexpr MMRESULT TIMERR_NOCANDO = 97;
constexpr MMRESULT TIMERR_STRUCT = 129;
constexpr UINT TIME_ONESHOT = 0x0000;
constexpr UINT TIME_PERIODIC = 0x0001;
constexpr UINT TIME_CALLBACK_FUNCTION = 0x0000;
constexpr UINT TIME_KILL_SYNCHRONOUS = 0x0100;

struct TIMECAPS {
  UINT wPeriodMin;
  UINT wPeriodMax;
};
typedef TIMECAPS* LPTIMECAPS;

typedef void(CALLBACK* LPTIMECALLBACK)(UINT uTimerID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dw1,
                                       DWORD_PTR dw2);

// A critical section is an opaque record owned by the caller; it must be
// initialised before use and deleted once when no thread uses it any more.
struct CRITICAL_SECTION {
  void* impl;
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

// ---- Threads ---------------------------------------------------------------
//
// Every thread the layer creates runs its procedure below a start routine of
// the layer's own. _endthreadex (and a termination at a wait point, see
// TerminateThread) leaves the procedure by jumping straight back to that
// start routine: the stack in between is abandoned without running
// destructors, as on Windows, so it may be called from within a destructor.
// The procedure runs with deferred cancellation enabled (a termination uses
// it); the layer's own calls are no cancellation points. Exit codes are recorded and
// waiters on the thread's handle are released once the thread has left its
// procedure.

typedef unsigned(WINAPI* _beginthreadex_proc_type)(void*);

// Creates a thread (suspended with CREATE_SUSPENDED) and returns its handle
// as an integer, 0 on failure. *thrdaddr receives the thread's id.
std::uintptr_t _beginthreadex(void* security, unsigned stack_size,
                              _beginthreadex_proc_type start_address, void* arglist,
                              unsigned initflag, unsigned* thrdaddr);

// Ends the calling thread with the exit code; does not return. On a thread
// the layer did not create, falls back to pthread_exit (which unwinds).
[[noreturn]] void _endthreadex(unsigned retval);

// Decrements the suspend count; the thread runs again at 0. Returns the
// previous count, or (DWORD)-1 for a bad handle.
DWORD ResumeThread(HANDLE hThread);

// Increments the suspend count; a running thread stops until it is resumed
// (a signal stops it wherever it is; inside one of the layer's own calls it
// stops on leaving the layer's locks, and a thread blocked in a wait stays
// blocked and stops before the wait returns; while suspended it takes
// nothing it waits on, which goes to a running waiter as on Windows).
// Another thread has stopped when the call returns, or has ended meanwhile
// (terminated, say). The layer uses the real-time signal SIGRTMIN + 3
// for this. As on Windows, a thread stopped while holding a lock
// (a critical section, the allocator's) holds up everyone who needs it.
// Returns the previous count, or (DWORD)-1 for a bad handle or an ended
// thread.
DWORD SuspendThread(HANDLE hThread);

// Ends another thread the layer created, with the exit code. A thread that
// never ran ends without running its procedure. A running thread ends at
// the layer's next wait point (WaitForSingleObject, Sleep, a contended
// EnterCriticalSection, TerminateThread's own wait) or at its next
// cancellation point of the C library outside the layer (poll, read,
// nanosleep, a condition variable's wait, ...), whichever comes first: at
// once when it blocks in one already, otherwise when it gets there (a
// suspended thread is resumed for that). TRUE: the thread has left its
// procedure for good, so what it was using may be freed. The call waits for
// that at most 2000 ms; a thread that reaches no such point within that time
// (a loop that calls nothing that blocks, a blocking call that is no
// cancellation point such as pthread_mutex_lock) keeps the request (it ends
// at its next such point, or never when it reaches none) and the call
// returns FALSE: the thread may still be running, so nothing it uses may be
// freed. Ended at a wait point, the thread's stack is abandoned as with
// _endthreadex; locks it holds (critical sections included) stay held, as
// on Windows. Ended at a cancellation point, its stack is unwound as by
// pthread_cancel: the destructors of its frames run (they release what they
// hold) before the call returns, and a noexcept function among those frames
// ends the process (std::terminate). Called on the calling thread itself it
// ends it at once. Ending an ended thread changes nothing (TRUE). Fails
// (FALSE) for threads the layer did not create.
BOOL TerminateThread(HANDLE hThread, DWORD dwExitCode);

HANDLE GetCurrentThread();   // pseudo-handle
DWORD GetCurrentThreadId();  // never 0
HANDLE GetCurrentProcess();  // pseudo-handle

// Source and target process must be the current process. Copies any handle
// (the thread pseudo-handle yields a real handle to the calling thread).
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle,
                     DWORD dwOptions);

// STILL_ACTIVE while the thread runs, its exit code afterwards.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// THREAD_PRIORITY_IDLE runs the thread only when the processor is otherwise
// idle; other valid levels give normal scheduling.
BOOL SetThreadPriority(HANDLE hThread, int nPriority);

// Binds the thread to the processors of the mask (bit n = processor n) and
// returns the previous mask; 0 on failure (a mask of 0 fails).
DWORD_PTR SetThreadAffinityMask(HANDLE hThread, DWORD_PTR dwThreadAffinityMask);

// A wait point (see TerminateThread). Sleep(0) yields the processor.
void Sleep(DWORD dwMilliseconds);

// Ends the process at once with the exit code: no destructors, no exit
// handlers. Only the current process can be ended.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

// ---- Handles and waits -------------------------------------------------------
//
// Handles refer to reference-counted objects through a generation-tagged
// table: a closed (stale) handle fails every call harmlessly and never
// reaches another object. An object lives until its last handle is closed
// and nothing uses it any more (a thread also while it runs).

// Waits for a thread to end, an event to be signalled (an auto-reset event
// is reset by the wait it releases) or a semaphore's count to be above 0
// (taking one). Returns WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED for a
// bad handle. dwMilliseconds may be INFINITE; 0 only polls.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);

BOOL CloseHandle(HANDLE hObject);

// ---- Events and semaphores -----------------------------------------------
//
// A name makes the object process-wide: creating it again with the same
// name yields a new handle to the same object.

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                        LONG lMaximumCount, LPCSTR lpName);
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// ---- Critical sections (recursive) -----------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);  // a wait point when contended
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// ---- Multimedia timers ---------------------------------------------------------
//
// Each timer event calls back on a thread of its own. Periodic events keep
// absolute deadlines (start + n * period), so late callbacks do not shift
// the later ones. timeKillEvent may be called from within the event's own
// callback; after it returns no new callback starts. With
// TIME_KILL_SYNCHRONOUS it also waits for a callback in progress on another
// thread.

MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);
// Each timeBeginPeriod needs a timeEndPeriod with the same period; an end
// without a matching begin fails with TIMERR_NOCANDO.
MMRESULT timeBeginPeriod(UINT uPeriod);
MMRESULT timeEndPeriod(UINT uPeriod);
MMRESULT timeSetEvent(UINT uDelay, UINT uResolution, LPTIMECALLBACK fptc, DWORD_PTR dwUser,
                      UINT fuEvent);
MMRESULT timeKillEvent(UINT uTimerID);

#endif  // !_WIN32

#endif  // KIV_PLATFORM_WIN32_WIN32_API_H
