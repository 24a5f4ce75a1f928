/*
 * Drives a DirectX filter that lives in a separate helper process. Open launches the process and
 * has it create the filter. After that each operation writes an opcode and its arguments into the
 * shared section's message, and Call waits until the answer stands in that same message. Audio
 * blocks, state and names travel outside the message. A wait that fails, or an answer that breaks
 * the rules, goes through End, which terminates the helper for good. From then on operations
 * return empty or failed results, except ProcessChunk, which throws.
 */
#include "engine/DxHelperProxy.h"

#include <algorithm>
#include <cstring>

#include "base/HelperSettings.h"
#include "wire/HelperAnswer.h"
#include "wire/HelperBytes.h"
#include "wire/HelperConvert.h"
#include "wire/HelperLaunch.h"
#include "wire/HelperOpcodes.h"
#include "vst/DVstHelperProxy.h"

namespace qf {

using namespace helper;

namespace {

// Equal to kSimpleSampleBytes, the most a block may carry into the source filter. ProcessChunk
// clamps both its input and its output room to it.
constexpr size_t kChunkRoom = 32768;  // the most a slot's dest writes

}  // namespace

// ---- start and end

TDxHelperProxy::TDxHelperProxy() : helper_(std::make_unique<THelperProcess>()) {}

// On failure error is set and nullptr returned, and the proxy's destructor cleans up. Since alive_
// is set right after Launch, a filter that did not open still gets its helper closed, while after
// a timeout End has already cleared alive_.
std::unique_ptr<TDxHelperProxy> TDxHelperProxy::Open(const std::string& classIdText,
                                                     const std::string& displayName,
                                                     TPeMachine machine,
                                                     const WAVEFORMATEX& slotFormat,
                                                     bool instrumentAllowed, std::string& error) {
  std::unique_ptr<TDxHelperProxy> p(new TDxHelperProxy());
  p->name_ = displayName.empty() ? classIdText : displayName + " " + classIdText;
  // The text is copied with its terminating zero, so a length equal to kPathBytes is already one
  // too many. Checking here avoids starting a process for nothing.
  if (classIdText.size() >= kPathBytes) {
    error = "the class name is too long for a helper";
    return nullptr;
  }
  if (!p->helper_->Launch(machine, error)) return nullptr;
  p->alive_ = true;
  p->lentFrom_.pid = p->namesFrom_.pid = uint32_t(p->helper_->ProcessId());
  THelperSection* s = p->helper_->Section();
  std::memcpy(s->dllPath, classIdText.c_str(), classIdText.size() + 1);
  TMessage& m = s->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpDxOpen;
  const TDxOpenArgs args = DxOpenArgsOf(slotFormat, instrumentAllowed);
  std::memcpy(s->data, &args, sizeof args);
  m.dataSize = sizeof args;
  if (!p->Call(0, kOpenTimeoutMs)) {
    error = p->StopText();
    return nullptr;
  }
  if (m.result != 1) {
    error = "the filter did not open in its helper";
    return nullptr;
  }
  TDxOpened opened;
  std::memcpy(&opened, s->data, sizeof opened);
  // The helper's text may lack a terminator, and the assignment to classId_ reads up to the first
  // zero.
  opened.classId[sizeof opened.classId - 1] = 0;
  p->isInstrument_ = opened.isInstrument != 0;
  p->hasStaticPresets_ = opened.hasStaticPresets != 0;
  p->classId_ = opened.classId;
  return p;
}

TDxHelperProxy::~TDxHelperProxy() {
  if (!alive_) return;
  TMessage& m = helper_->Section()->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpDxClose;
  // The filter's own release runs there, as it would here; one that hangs in it is ended.
  if (Call(kCallSpinMicros, kCallTimeoutMs)) helper_->Quit(kQuitWaitMs);
}

unsigned long TDxHelperProxy::HelperProcessId() const { return helper_->ProcessId(); }

// A wait of zero only polls, so this notices a helper that died between calls without blocking.
bool TDxHelperProxy::CheckAlive() {
  if (alive_ && WaitForSingleObject(helper_->Process(), 0) == WAIT_OBJECT_0)
    End("its helper process ended");
  return alive_;
}

// The first reason wins: once alive_ is false, later calls change nothing.
void TDxHelperProxy::End(const std::string& reason) {
  if (!alive_) return;
  alive_ = false;
  stopReason_ = helper_->EndReason(reason);
  if (helper_->Refused()) stopOperation_.clear();
  helper_->Terminate();
}

std::string TDxHelperProxy::StopText() const {
  return stopOperation_.empty() ? stopReason_ : stopReason_ + " during " + stopOperation_;
}

bool TDxHelperProxy::Call(uint32_t spinMicros, uint32_t timeoutMs) {
  if (!alive_) return false;
  // Read before the wait, because the answer and the empty replies to nested calls overwrite the
  // message, and a failure still has to name the operation.
  const int32_t op = helper_->Section()->message.op;
  TWaitRules rules;
  rules.spinMicros = spinMicros;
  rules.timeoutMs = timeoutMs;
  rules.cancelled = HelperWaitCancel();  // empty outside a run
  // Outside a run the windows repaint while we wait; a run's hook serves its own window.
  rules.wakeMask = QS_SENDMESSAGE | (rules.cancelled ? 0 : QS_PAINT);
  // A filter makes no calls back to its host here: anything nested is answered empty.
  const TWaitResult r = helper_->Channel().Call(rules, [this] {
    std::memset(&helper_->Section()->message, 0, sizeof(TMessage));
  });
  if (r == TWaitResult::Arrived) return true;
  if (r == TWaitResult::Busy) return false;  // the waiting call goes on; this one did nothing
  // If the helper was ended during the wait, the operation recorded with that first stop is kept.
  if (alive_) stopOperation_ = OpName(op);
  if (r == TWaitResult::Cancelled) {
    End("the run was cancelled");
  } else if (r == TWaitResult::Flooded) {
    End("it called its host without end");
  } else if (r == TWaitResult::TimedOut) {
    // The first four characters of the seconds are shown: 2500 ms gives 2.500000 and reads 2.50,
    // 15000 ms reads 15.0.
    End("it did not answer within " + std::to_string(timeoutMs / 1000.0).substr(0, 4) + " s");
  } else {
    End("its helper process ended");
  }
  return false;
}

// A wait can let window code run, which may come back into this proxy. Operations ask this before
// they touch the message, since Call's Busy result would come only after the waiting call's
// message was overwritten.
bool TDxHelperProxy::Free() const { return alive_ && !helper_->Channel().Waiting(); }

// An empty text means the answer passed its check; any other text becomes the stop reason.
bool TDxHelperProxy::Broke(const std::string& what) {
  if (what.empty()) return false;
  End(what);
  return true;
}

// On failure bytes is left empty. The helper is ended only if TakeBytes gave a reason in broke;
// otherwise it goes on running.
bool TDxHelperProxy::Take(std::vector<uint8_t>& bytes, TLentFrom& from) {
  std::string broke;
  if (TakeBytes(helper_->Section(), helper_->Section()->message, bytes, from, broke))
    return true;
  bytes.clear();
  Broke(broke);
  return false;
}

// ---- the slot's operations

bool TDxHelperProxy::Start(int64_t samplePosition) {
  if (!Free()) return false;
  TMessage& m = helper_->Section()->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpDxStart;
  m.value = samplePosition;
  // Set whether or not the start succeeds; each processed block then replaces it with the helper's
  // own position.
  position_ = samplePosition;
  return Call(kCallSpinMicros, kCallTimeoutMs) && m.result != 0;
}

void TDxHelperProxy::Stop() {
  if (!Free()) return;
  TMessage& m = helper_->Section()->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpDxStop;
  Call(kCallSpinMicros, kCallTimeoutMs);
}

HRESULT TDxHelperProxy::ProcessChunk(const void* input, void* output, int32_t& byteCount,
                                     int32_t outputRoom) {
  // A helper that was ended, for whatever reason, never lets a block pass.
  if (!alive_) throw EDxHelperStopped("The plug-in stopped working (" + StopText() + "): " + name_);
  THelperSection* s = helper_->Section();
  auto* audio = reinterpret_cast<uint8_t*>(&s->audio[0][0]);
  const size_t count = size_t(std::clamp<int32_t>(byteCount, 0, int32_t(kChunkRoom)));
  // The room is never below the input size, so output must hold at least count bytes. With
  // byteCount 4096 and outputRoom 8192, count is 4096, room is 8192, and bytes 4096 to 8191 are
  // filled from output.
  const size_t room = std::max(count, size_t(std::clamp<int32_t>(outputRoom, 0, int32_t(kChunkRoom))));
  // What the dest does not overwrite stays as the caller's output had it.
  std::memcpy(audio, input, count);
  if (room > count) std::memcpy(audio + count, static_cast<uint8_t*>(output) + count, room - count);
  TMessage& m = s->message;
  m.op = kOpDxProcess;
  m.frames = int32_t(count);
  m.index = int32_t(room);
  const uint32_t spin = blockTimer_.Begin(NowMicros());
  // The answer is checked only after Call succeeds, and before its byte count is used. Broke ends
  // the helper first, so the exception's text carries the reason.
  if (!Call(spin, BlockTimeoutMs()) || Broke(CheckDxProcess(m, int32_t(room))))
    throw EDxHelperStopped("The plug-in stopped working (" + StopText() + "): " + name_);
  blockTimer_.End(NowMicros());
  std::memcpy(output, audio, room);
  byteCount = m.frames;
  position_ = m.value;
  // A failure code from the filter is passed on as a result and does not stop the helper.
  return HRESULT(m.result);
}

// An empty vector also stands for a busy or ended helper, so the caller cannot tell that from an
// empty state.
std::vector<uint8_t> TDxHelperProxy::GetState() {
  std::vector<uint8_t> state;
  if (!Free()) return state;
  THelperSection* s = helper_->Section();
  std::memset(&s->message, 0, sizeof s->message);
  s->message.op = kOpDxGetState;
  if (Call(kCallSpinMicros, kCallTimeoutMs)) Take(state, lentFrom_);
  return state;
}

HRESULT TDxHelperProxy::SetState(const std::vector<uint8_t>& state) {
  if (!Free()) return E_FAIL;
  THelperSection* s = helper_->Section();
  std::memset(&s->message, 0, sizeof s->message);
  s->message.op = kOpDxSetState;
  // Stays in scope until Call returns, so the lent bytes outlast the helper's use of them.
  TLentBytes lent;
  if (!lent.Put(s, s->message, state.data(), state.size(), "QuillfoldDxState"))
    return E_OUTOFMEMORY;
  if (!Call(kCallSpinMicros, kCallTimeoutMs)) return E_FAIL;
  return HRESULT(s->message.result);
}

std::vector<std::string> TDxHelperProxy::BuiltInPresetNames() {
  std::vector<std::string> names;
  if (!Free() || !hasStaticPresets_) return names;
  THelperSection* s = helper_->Section();
  std::memset(&s->message, 0, sizeof s->message);
  s->message.op = kOpDxPresetNames;
  std::vector<uint8_t> bytes;
  if (!Call(kCallSpinMicros, kCallTimeoutMs) || !Take(bytes, namesFrom_)) return names;
  // Names are separated by zero bytes, and message.index limits how many are taken. For A, 0, B,
  // C, 0 and an index of 2, at goes 0, 2, 5 and yields A and BC. An empty name keeps its place,
  // and a last name without a zero ends the loop too.
  for (size_t at = 0; at < bytes.size() && int32_t(names.size()) < s->message.index;) {
    const auto end = std::find(bytes.begin() + at, bytes.end(), uint8_t(0));
    names.emplace_back(bytes.begin() + at, end);
    at = size_t(end - bytes.begin()) + 1;
  }
  return names;
}

HRESULT TDxHelperProxy::SelectBuiltInPreset(int index) {
  if (!Free() || !hasStaticPresets_) return E_FAIL;
  TMessage& m = helper_->Section()->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpDxSelectPreset;
  m.index = index;
  if (!Call(kCallSpinMicros, kCallTimeoutMs)) return E_FAIL;
  return HRESULT(m.result);
}

void TDxHelperProxy::AddInstrumentEvent(int32_t message) {
  // An event is dropped without notice when the helper is busy or ended, or the filter is no
  // instrument.
  if (!Free() || !isInstrument_) return;
  TMessage& m = helper_->Section()->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpDxEvent;
  m.index = message;
  Call(kCallSpinMicros, kCallTimeoutMs);
}

// The area is in screen coordinates, as the page control overload computes it. The outcome is kept
// in pagesShown_, which RefreshPages and HidePages depend on.
bool TDxHelperProxy::ShowPages(const std::string& title, HWND owner, const RECT& area) {
  if (!Free()) return false;
  THelperSection* s = helper_->Section();
  std::memset(&s->message, 0, sizeof s->message);
  s->message.op = kOpDxShowPages;
  // Widened to 64 bits, so the handle fits the field whatever the pointer size of either process.
  s->message.value = int64_t(intptr_t(owner));
  TDxPagesArgs args{};
  args.left = area.left;
  args.top = area.top;
  args.right = area.right;
  args.bottom = area.bottom;
  // Copies at most one byte less than the field; args starts zeroed, so a longer title is cut but
  // still terminated.
  std::strncpy(args.title, title.c_str(), sizeof args.title - 1);
  std::memcpy(s->data, &args, sizeof args);
  s->message.dataSize = sizeof args;
  pagesShown_ = Call(kCallSpinMicros, kEditorOpenLimitMs) && s->message.result == 1;
  return pagesShown_;
}

SIZE TDxHelperProxy::PagesSize() {
  SIZE size = {0, 0};
  if (!Free()) return size;
  TMessage& m = helper_->Section()->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpDxPagesSize;
  // The answer carries the width in index and the height in frames; without an answer the size
  // stays 0 by 0.
  if (Call(kCallSpinMicros, kEditorOpenLimitMs)) size = {m.index, m.frames};
  return size;
}

void TDxHelperProxy::RefreshPages() {
  if (!Free() || !pagesShown_) return;
  TMessage& m = helper_->Section()->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpDxRefreshPages;
  Call(kCallSpinMicros, kCallTimeoutMs);
}

void TDxHelperProxy::HidePages() {
  // While another call is waiting, pagesShown_ stays true so that a later call can still hide the
  // pages. With an ended helper only the flag is cleared.
  if (!pagesShown_ || (alive_ && !Free())) return;
  pagesShown_ = false;
  if (!alive_) return;
  TMessage& m = helper_->Section()->message;
  std::memset(&m, 0, sizeof m);
  m.op = kOpDxHidePages;
  Call(kCallSpinMicros, kCallTimeoutMs);
}

}  // namespace qf
