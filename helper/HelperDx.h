#pragma once
// The helper's side of a DirectX filter: the slot's own graph, built here as a slot builds
// it in Quillfold, driven by the section's kOpDx* calls. Windows only.

#include "helper/HelperSection.h"

namespace qf::helper {

// Serves one kOpDx* call from in into out (the same message area; in is a copy). False for
// an op that is not one of them.
bool ServeDx(THelperSection* section, const TMessage& in, TMessage& out);

}  // namespace qf::helper
