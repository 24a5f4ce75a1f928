#pragma once
// The helper's side of a DirectX filter: the slot's own graph, built here as a slot builds
// it in Quillfold, driven by the section's kOpDx* calls. Windows only.

#include "wire/HelperSection.h"

namespace qf::helper {

// Serves one kOpDx* call from in into out (the same message area; in is a copy). False for
// an op that is not one of them.
bool ServeDx(THelperSection* section, const TMessage& in, TMessage& out);

// The helper program keeps this side in a DLL of its own beside it, loaded at the first
// DirectX call: the graph and its pages bring DLLs that would slow every VST helper's start.
// The DLL exports ServeDx as kServeDxExport; the answer is 0 for an op that is not its own.
using TServeDxProc = int(__cdecl*)(THelperSection* section, const TMessage* in, TMessage* out);
inline constexpr char kServeDxExport[] = "QfHelperServeDx";
#ifdef _WIN64
inline constexpr wchar_t kHelperDxName[] = L"QuillfoldHelper64Dx.dll";
#else
inline constexpr wchar_t kHelperDxName[] = L"QuillfoldHelper32Dx.dll";
#endif

}  // namespace qf::helper
