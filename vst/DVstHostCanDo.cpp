// The can-do texts on their own, so a helper program can answer can-dos without linking the
// host and its windows.
#include "vst/DVstHost.h"

namespace qf {

namespace {

// In the order they are compared.
const char* const kCanDoTexts[] = {
    "sendVstEvents",      "sendVstMidiEvent",        "sendVstTimeInfo",
    "receiveVstEvents",   "receiveVstMidiEvent",     "receiveVstTimeInfo",
    "reportConnectionChanges", "acceptIOChanges",    "sizeWindow",
    "asyncProcessing",    "offline",                 "supplyIdle",
    "supportShell",       "openFileSelector",        "closeFileSelector",
    "editFile",           "shellCategory",           "startStopProcess"};

}  // namespace

const char* HostCanDoText(THostCanDo member) { return kCanDoTexts[static_cast<int>(member)]; }

}  // namespace qf
