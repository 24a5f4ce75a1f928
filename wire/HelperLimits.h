#pragma once
// How long each side of the bridge waits for the other, in one table that the host and the
// helper programs both include: a helper's own limits are derived from the host's, so that it
// gives up (and answers) before the host would end it.

#include <cstdint>

#include "base/RecentTimes.h"

namespace qf::helper {

// The host's limits on a helper.
constexpr uint32_t kStartLimitMs = uint32_t(kOpenHungMicros / 1000);  // the DLL, a filter's open
constexpr uint32_t kDispatchLimitMs = uint32_t(kCallHungMicros / 1000);  // any other call
constexpr uint32_t kEditorOpenLimitMs = uint32_t(kOpenHungMicros / 1000);  // effEditOpen, pages
// A block: at least this, and at least this many median blocks (as any plug-in call here).
constexpr uint32_t kMinBlockLimitMs = uint32_t(kMinHungMicros / 1000);
constexpr uint32_t kBlockLimitMedians = uint32_t(kHungMedians);
constexpr uint32_t kQuitWaitMs = 2000;          // freeing the plug-in before it is ended

// The helper's own limits on the plug-in's editor thread: a second under the host's limit of
// the call, so the host hears that the editor was lost rather than ending the helper.
constexpr uint32_t kHelperAnswerMarginMs = 1000;
constexpr uint32_t kEditorOpenAnswerMs = kEditorOpenLimitMs - kHelperAnswerMarginMs;
constexpr uint32_t kEditorCallAnswerMs = kDispatchLimitMs - kHelperAnswerMarginMs;
// The editor's thread taking no messages this long counts as hung: as long as a dispatcher
// call may take.
constexpr uint32_t kEditorHangMs = kDispatchLimitMs;
// The helper's own threads (editor, frame, watcher) ending in good order before they are ended.
constexpr uint32_t kThreadEndWaitMs = kQuitWaitMs;

// Spinning before a side sleeps on its event (microseconds): a wake-up costs more than a short
// spin, and a machine of two cores must not starve.
constexpr uint32_t kCallSpinMicros = 100;          // the host, on a dispatcher call
constexpr uint32_t kHostCallbackSpinMicros = 50;   // the helper, on its host callback
constexpr uint32_t kMinBlockSpinMicros = 200;      // the host, on a block
constexpr uint32_t kMaxBlockSpinMicros = 3000;
constexpr uint32_t kMinIdleSpinMicros = 200;       // the helper, between the host's calls
constexpr uint32_t kMaxIdleSpinMicros = 2000;
constexpr uint32_t kWakeMicros = 1000;             // about what waking the other side costs
static_assert(kMinBlockSpinMicros >= kMinIdleSpinMicros);

}  // namespace qf::helper
