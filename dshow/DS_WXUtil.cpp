/*
 * Copies wide strings into memory from two allocators: task memory for strings a COM caller frees,
 * and array new for strings released with WideStrFree. A copy has to go back to the allocator it
 * came from.
 */
#include "dshow/DS_WXUtil.h"

#include <objbase.h>

#include <cwchar>
#include <new>

namespace qf {

HRESULT AMGetWideString(LPCWSTR s, LPWSTR* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // A null s comes back as an empty string, not as a null *out.
  size_t len = s ? wcslen(s) : 0;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((len + 1) * sizeof(WCHAR)));
  if (!copy) return E_OUTOFMEMORY;
  if (len) memcpy(copy, s, len * sizeof(WCHAR));
  copy[len] = 0;
  *out = copy;
  return S_OK;
}

LPWSTR WideStrAlloc(LPCWSTR s) {
  if (!s) return nullptr;
  size_t len = wcslen(s);
  auto* copy = new (std::nothrow) WCHAR[len + 1];
  if (copy) WideStrCopy(copy, s);
  return copy;
}

void WideStrFree(LPWSTR s) { delete[] s; }

LPWSTR WideStrCopy(LPWSTR dest, LPCWSTR s) {
  size_t i = 0;
  for (; s[i]; ++i) dest[i] = s[i];
  dest[i] = 0;
  return dest;
}

}  // namespace qf
