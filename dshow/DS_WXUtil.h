#pragma once
// The filter lock and the wide-string routines of the filter framework.

#include <windows.h>

namespace qf {

// A recursive lock: the thread that holds it may take it again and must release it as often.
class TCritSec {
public:
  TCritSec() { InitializeCriticalSection(&cs_); }
  ~TCritSec() { DeleteCriticalSection(&cs_); }
  TCritSec(const TCritSec&) = delete;
  TCritSec& operator=(const TCritSec&) = delete;

  void Lock() { EnterCriticalSection(&cs_); }
  void Unlock() { LeaveCriticalSection(&cs_); }

private:
  CRITICAL_SECTION cs_;
};

// Holds a TCritSec for the scope, so every path releases it.
class TAutoLock {
public:
  explicit TAutoLock(TCritSec* lock) : lock_(lock) {
    if (lock_) lock_->Lock();
  }
  ~TAutoLock() {
    if (lock_) lock_->Unlock();
  }
  TAutoLock(const TAutoLock&) = delete;
  TAutoLock& operator=(const TAutoLock&) = delete;

private:
  TCritSec* lock_;
};

// A task-memory copy of s for a COM caller, who frees it with CoTaskMemFree.
// E_OUTOFMEMORY and *out nullptr when the allocation fails.
HRESULT AMGetWideString(LPCWSTR s, LPWSTR* out);

// An owned copy of s (nullptr for nullptr), freed with WideStrFree.
LPWSTR WideStrAlloc(LPCWSTR s);
void WideStrFree(LPWSTR s);

// Copies s with its terminator into dest; returns dest.
LPWSTR WideStrCopy(LPWSTR dest, LPCWSTR s);

inline int IntMin(int a, int b) { return a < b ? a : b; }

}  // namespace qf
