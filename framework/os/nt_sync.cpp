/*
 * Each object creates its Windows primitive in the constructor and gives it up in the destructor,
 * so threads must have stopped using it by then.
 */
#include "nt_sync.h"

NTMutex::NTMutex() { InitializeCriticalSection(&section_); }

NTMutex::~NTMutex() { DeleteCriticalSection(&section_); }

void NTMutex::lock() { EnterCriticalSection(&section_); }

// Must run on the thread that locked, once for each lock.
void NTMutex::unlock() { LeaveCriticalSection(&section_); }

// The counts go to the system as their low 32 bits.
NTSemaphore::NTSemaphore(std::int64_t initialCount, std::int64_t maximumCount, const char* name)
    : handle_(CreateSemaphoreA(nullptr, static_cast<LONG>(static_cast<std::uint32_t>(initialCount)),
                               static_cast<LONG>(static_cast<std::uint32_t>(maximumCount)), name)) {
}

NTSemaphore::~NTSemaphore() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

// At the maximum count the call fails and the count stays as it was.
void NTSemaphore::release() { ReleaseSemaphore(handle_, 1, nullptr); }

bool NTSemaphore::wait(std::int64_t milliseconds) {
  // Zero polls without blocking; 4294967295 equals INFINITE.
  const DWORD limit =
      milliseconds < 0 ? INFINITE : static_cast<DWORD>(static_cast<std::uint32_t>(milliseconds));
  // A timeout and a failed wait both give false.
  return WaitForSingleObject(handle_, limit) == WAIT_OBJECT_0;
}

NTOSEventFlag::NTOSEventFlag() : handle_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

NTOSEventFlag::~NTOSEventFlag() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

void NTOSEventFlag::reset() { ResetEvent(handle_); }

// Signals do not add up: two before a wait release one waiter.
void NTOSEventFlag::signal() { SetEvent(handle_); }

// -1 becomes INFINITE.
void NTOSEventFlag::wait(std::int32_t milliseconds) {
  WaitForSingleObject(handle_, static_cast<DWORD>(milliseconds));
}
