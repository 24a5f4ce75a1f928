#pragma once
// The entry value of a VST 3 class belongs to the VST layer, which opens it.
#include "vst/Vst3Entry.h"
