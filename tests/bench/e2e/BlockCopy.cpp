// The yardstick of the end-to-end benchmark: copies a file in 8192-byte blocks through the
// same Win32 file calls a plain program would use, and prints how long the copy took.
//
//   BlockCopy SOURCE DEST   ->   "bytes N milliseconds T"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string WindowsPath(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p) {
    if (c == '/') c = '\\';
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: BlockCopy SOURCE DEST\n");
    return 2;
  }
  LARGE_INTEGER freq, t0, t1;
  QueryPerformanceFrequency(&freq);
  QueryPerformanceCounter(&t0);
  HANDLE in = CreateFileA(WindowsPath(argv[1]).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileA(WindowsPath(argv[2]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           0, nullptr);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "cannot open the files\n");
    return 1;
  }
  static char block[8192];
  unsigned long long total = 0;
  DWORD got = 0, put = 0;
  while (ReadFile(in, block, sizeof(block), &got, nullptr) && got > 0) {
    if (!WriteFile(out, block, got, &put, nullptr) || put != got) {
      fprintf(stderr, "write failed\n");
      return 1;
    }
    total += got;
  }
  CloseHandle(in);
  CloseHandle(out);
  QueryPerformanceCounter(&t1);
  printf("bytes %llu milliseconds %.1f\n", total,
         1000.0 * double(t1.QuadPart - t0.QuadPart) / double(freq.QuadPart));
  return 0;
}
