// The host trusts nothing a helper writes into the section: a helper that breaks a rule (a
// test build told to, or a plug-in that breaks one through the ABI) is ended and its slot
// stopped with what it did; values past what the host laid out are never read; Cancel is
// heard in every call; and a helper's handles do not leak into the next one.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "wire/HelperChannel.h"
#include "wire/HelperSection.h"
#include "tests/support/SettingsTag.h"
#include "tests/unit/vst/VstTestSupport.h"
#include "vst/DVstHelperProxy.h"

namespace qf {
namespace {

// An environment variable for the test's length; the helper started meanwhile inherits it.
class TEnv {
 public:
  TEnv(const char* name, const char* value) : name_(name) { SetEnvironmentVariableA(name, value); }
  ~TEnv() { SetEnvironmentVariableA(name_, nullptr); }

 private:
  const char* name_;
};

// Buffers for a plug-in's channels, as many as it had at its open.
struct TChannels {
  TChannels(int inputs, int outputs, int frames)
      : in(size_t(std::max(inputs, 0)), std::vector<float>(size_t(frames), 0.25f)),
        out(size_t(std::max(outputs, 0)), std::vector<float>(size_t(frames))) {
    for (auto& c : in) ins.push_back(c.data());
    for (auto& c : out) outs.push_back(c.data());
  }
  std::vector<std::vector<float>> in, out;
  std::vector<float*> ins, outs;
};

std::string StoppedText(TVstPlugIn& p, int frames = 512) {
  TChannels c(p.numInputs(), p.numOutputs(), frames);
  try {
    p.ProcessReplacing(c.ins.data(), c.outs.data(), frames);
  } catch (const EVstError& e) {
    return e.what();
  }
  return "";
}

class VstHelperTrust : public VstHostFixture {
 protected:
  VstHelperTrust() {
    for (const char* path : {QF_VST_PLUGIN_UNRULY, QF_VST_PLUGIN_GAIN, QF_VST_PLUGIN_MONO,
                             QF_VST_PLUGIN_HANGPROCESS})
      SetVstHelperChosen(path, true);
  }
  ~VstHelperTrust() override {
    SetHelperWaitCancel(nullptr);
    for (int i = 0; i < 3; ++i) Item(i).Unload();
    for (const char* path : {QF_VST_PLUGIN_UNRULY, QF_VST_PLUGIN_GAIN, QF_VST_PLUGIN_MONO,
                             QF_VST_PLUGIN_HANGPROCESS})
      SetVstHelperChosen(path, false);
  }
};

TEST_F(VstHelperTrust, AHelperThatBreaksARuleIsStoppedWithWhatItDid) {
  enum TStep { Block, GetChunk, GetSmallChunk };
  struct Case {
    const char* mode;       // the plug-in's
    const char* scribble;   // the helper's
    TStep step;
    const char* reason;
    const char* orReason = nullptr;  // on a machine too loaded for the calls to outrun the limit
  } cases[] = {
      {"outputs-after-open", "", Block, "it reported more outputs than at its open"},
      {"channels65", "", Block, "it has more channels than a helper carries"},
      {"calls-forever", "", Block, "it called its host without end", "it did not answer within 2.00 s"},
      {"calls-slowly", "", Block, "it did not answer within 2.00 s"},
      {"chunk", "chunk-size", GetChunk, "it answered a chunk larger than it sent"},
      {"chunk", "chunk-size", GetSmallChunk, "it answered a chunk larger than it sent"},
      {"chunk", "data-size", GetSmallChunk, "it answered more bytes than the data area holds"},
      {"chunk", "lent-name", GetChunk, "it named a temporary section it was not asked to make"},
      {"chunk", "lent-size", GetChunk, "it answered more bytes than its temporary section holds"},
      {"chunk", "lent-huge", GetChunk, "it answered a temporary section too large to take"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.scribble);
    TEnv mode("QF_UNRULY", c.mode);
    TEnv scribble("QF_HELPER_SCRIBBLE", c.scribble);
    TVstPlugIn& p = Activate(QF_VST_PLUGIN_UNRULY);
    TVstHelperProxy* helper = p.Helper();
    ASSERT_NE(helper, nullptr);
    const DWORD start = GetTickCount();
    if (c.step == Block) {
      const std::string text = StoppedText(p);
      EXPECT_NE(text.find(helper->StopReason()), std::string::npos) << text;
    } else {
      if (c.step == GetSmallChunk) {
        const std::string small(100, 'q');
        ASSERT_EQ(p.SetChunk(small.data(), int32_t(small.size()), false), 1);
      }
      void* data = nullptr;
      EXPECT_EQ(p.GetChunk(&data, false), 0);
    }
    EXPECT_LT(GetTickCount() - start, 6000u);
    EXPECT_FALSE(helper->Alive());
    const bool loaded = c.orReason && helper->StopReason() == c.orReason;
    EXPECT_EQ(helper->StopReason(), loaded ? c.orReason : c.reason);
    // Stopped for good: the next block fails the run, it is never silence.
    EXPECT_NE(StoppedText(p).find("The plug-in stopped working"), std::string::npos);
    p.Unload();
  }
}

TEST_F(VstHelperTrust, ValuesPastTheMirrorAreAskedOfThePluginNeverReadPastIt) {
  for (const char* scribble : {"", "param-count"}) {
    SCOPED_TRACE(scribble);
    TEnv mode("QF_UNRULY", "many-params");
    TEnv lie("QF_HELPER_SCRIBBLE", scribble);
    TVstPlugIn& p = Activate(QF_VST_PLUGIN_UNRULY);
    ASSERT_NE(p.Helper(), nullptr);
    std::vector<float> mirrored;
    p.Helper()->MirroredParameters(mirrored);
    EXPECT_EQ(mirrored.size(), size_t(helper::kMaxMirroredParams));
    EXPECT_EQ(p.GetParameter(1500), 0.75f);
    p.SetParameter(1500, 0.125f);
    EXPECT_EQ(p.GetParameter(1500), 0.125f);
    EXPECT_EQ(p.GetParameter(300000), 0.0f);  // past the section's end
    p.SetParameter(3, 0.875f);
    p.Helper()->MirroredParameters(mirrored);
    ASSERT_GT(mirrored.size(), 3u);
    EXPECT_EQ(mirrored[3], 0.875f) << "the mirror lags the plug-in";
    EXPECT_TRUE(p.Helper()->Alive());
    p.Unload();
  }
}

TEST_F(VstHelperTrust, ChunksAtTheDataAreasEdgeCrossWhole) {
  TEnv mode("QF_UNRULY", "chunk");
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_UNRULY);
  ASSERT_NE(p.Helper(), nullptr);
  for (size_t n : {size_t(helper::kDataBytes) - 1, size_t(helper::kDataBytes),
                   size_t(helper::kDataBytes) + 1}) {
    SCOPED_TRACE(n);
    std::vector<char> chunk(n);
    for (size_t i = 0; i < n; ++i) chunk[i] = char(i * 13 + n);
    ASSERT_EQ(p.SetChunk(chunk.data(), int32_t(n), false), 1);
    void* data = nullptr;
    ASSERT_EQ(p.GetChunk(&data, false), int32_t(n));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(0, std::memcmp(data, chunk.data(), n));
  }
  EXPECT_TRUE(p.Helper()->Alive());
}

TEST_F(VstHelperTrust, OneBlockTenTimesTheMedianIsNotStopped) {
  TEnv mode("QF_UNRULY", "slow-block");
  TVstPlugIn& p = Activate(QF_VST_PLUGIN_UNRULY);
  ASSERT_NE(p.Helper(), nullptr);
  TChannels c(2, 2, 512);
  for (int i = 0; i < 6; ++i)  // the sixth takes 3 s, ten times the others
    EXPECT_NO_THROW(p.ProcessReplacing(c.ins.data(), c.outs.data(), 512)) << "block " << i;
  EXPECT_TRUE(p.Helper()->Alive()) << p.Helper()->StopReason();
}

TEST_F(VstHelperTrust, CancelIsHeardInEveryWaitAndTheSlotFailsFromThenOn) {
  struct Case {
    const char* path;
    const char* mode;
    bool setParameter;  // else a block
  } cases[] = {
      {QF_VST_PLUGIN_HANGPROCESS, "", false},
      {QF_VST_PLUGIN_UNRULY, "calls-slowly", false},
      {QF_VST_PLUGIN_UNRULY, "hang-set", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.mode);
    TEnv mode("QF_UNRULY", c.mode);
    TVstPlugIn& p = Activate(c.path);
    ASSERT_NE(p.Helper(), nullptr);
    const DWORD pressed = GetTickCount() + 300;
    SetHelperWaitCancel([pressed] { return int32_t(GetTickCount() - pressed) >= 0; });
    if (c.setParameter) {
      p.SetParameter(0, 0.5f);
    } else {
      EXPECT_NE(StoppedText(p).find("the run was cancelled"), std::string::npos);
    }
    const DWORD heard = GetTickCount() - pressed;
    SetHelperWaitCancel(nullptr);
    EXPECT_LT(heard, 1000u);
    EXPECT_EQ(p.Helper()->StopReason(), "the run was cancelled");
    EXPECT_NE(StoppedText(p).find("the run was cancelled"), std::string::npos)
        << "a cancelled slot let a block through";
    p.Unload();
  }
}

// Whether the process holds a handle to a helper section that names dllPath.
bool HoldsSectionOf(HANDLE process, const std::string& dllPath) {
  for (uintptr_t value = 4; value < 16384; value += 4) {
    HANDLE dup = nullptr;
    if (!DuplicateHandle(process, HANDLE(value), GetCurrentProcess(), &dup, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      continue;
    bool found = false;
    if (const auto* s = static_cast<const helper::THelperSection*>(
            MapViewOfFile(dup, FILE_MAP_READ, 0, 0, sizeof(helper::THelperSection)))) {
      found = s->magic == helper::kSectionMagic &&
              dllPath == std::string(s->dllPath, strnlen(s->dllPath, helper::kPathBytes));
      UnmapViewOfFile(s);
    }
    CloseHandle(dup);
    if (found) return true;
  }
  return false;
}

TEST_F(VstHelperTrust, ALaterHelperHoldsNoHandleOfAnEarlierOnesSection) {
  TVstPlugIn& first = Activate(QF_VST_PLUGIN_GAIN, 0);
  TVstPlugIn& second = Activate(QF_VST_PLUGIN_MONO, 1);
  ASSERT_NE(first.Helper(), nullptr);
  ASSERT_NE(second.Helper(), nullptr);
  auto open = [](TVstPlugIn& p) {
    return OpenProcess(PROCESS_DUP_HANDLE, FALSE, p.Helper()->HelperProcessId());
  };
  HANDLE a = open(first), b = open(second);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_TRUE(HoldsSectionOf(a, QF_VST_PLUGIN_GAIN)) << "the probe does not see a section";
  EXPECT_TRUE(HoldsSectionOf(b, QF_VST_PLUGIN_MONO));
  EXPECT_FALSE(HoldsSectionOf(b, QF_VST_PLUGIN_GAIN)) << "the second helper inherited the first's";
  CloseHandle(a);
  CloseHandle(b);
}

// What a window of the waiting thread gets while a call waits on a slow peer.
struct TWaitingWindow {
  helper::THelperChannel* channel = nullptr;
  int paints = 0;
  int clicks = 0;
  helper::TWaitResult nested = helper::TWaitResult::Arrived;
};

LRESULT CALLBACK WaitingWindowProc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto* t = reinterpret_cast<TWaitingWindow*>(GetWindowLongPtrA(w, GWLP_USERDATA));
  if (t && msg == WM_PAINT) {
    PAINTSTRUCT ps;
    BeginPaint(w, &ps);
    EndPaint(w, &ps);
    ++t->paints;
    // A handler that would call the same helper: refused at once, nothing sent.
    helper::TWaitRules rules;
    rules.timeoutMs = 200;  // were it sent, nobody would answer it
    t->nested = t->channel->Call(rules, [] {});
    return 0;
  }
  if (t && msg == WM_LBUTTONDOWN) ++t->clicks;
  return DefWindowProcA(w, msg, wp, lp);
}

// Outside a run the host's wait paints its windows, and runs neither their input nor a call
// from their handlers: the waiting call is answered as if nothing had happened.
TEST(HelperChannel, AWaitPaintsTheWindowsAndLeavesTheirInputAndCallsAlone) {
  auto* section = new helper::THelperSection();
  std::memset(section, 0, sizeof *section);
  HANDLE toHelper = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE toHost = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  helper::THelperChannel host(section, true, toHost, toHelper, never);
  helper::THelperChannel side(section, false, toHelper, toHost, never);
  WNDCLASSA wc{};
  wc.lpfnWndProc = WaitingWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "QfWaitingWindow";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, wc.lpszClassName, "", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr,
                           nullptr, wc.hInstance, nullptr);
  ASSERT_NE(w, nullptr);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  TWaitingWindow t;
  t.channel = &host;
  SetWindowLongPtrA(w, GWLP_USERDATA, LONG_PTR(&t));
  InvalidateRect(w, nullptr, TRUE);
  PostMessageA(w, WM_LBUTTONDOWN, 0, 0);

  std::thread helperThread([&] {
    if (side.Wait(helper::TWaitRules{}) != helper::TWaitResult::Arrived) return;
    Sleep(400);
    side.Message().kind = helper::kMsgReturn;
    side.Message().result = 42;
    side.Post();
  });
  helper::TWaitRules rules;
  rules.timeoutMs = 5000;
  rules.wakeMask = QS_SENDMESSAGE | QS_PAINT;
  section->message.result = 0;
  const helper::TWaitResult r = host.Call(rules, [] {});
  helperThread.join();
  EXPECT_EQ(r, helper::TWaitResult::Arrived);
  EXPECT_EQ(section->message.result, 42);
  EXPECT_GE(t.paints, 1) << "the window was not painted during the wait";
  EXPECT_EQ(t.nested, helper::TWaitResult::Busy);
  EXPECT_EQ(t.clicks, 0) << "input ran inside the wait";
  EXPECT_FALSE(host.Waiting());
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(t.clicks, 1) << "the input was lost";
  SetWindowLongPtrA(w, GWLP_USERDATA, 0);
  DestroyWindow(w);
  for (HANDLE h : {toHelper, toHost, never}) CloseHandle(h);
  delete section;
}

// Both sides of the channel on one section, in two threads, with random pauses around every
// message: each call is answered, none waits on a wake-up that was lost.
TEST(HelperChannel, EveryCallIsAnsweredWhateverTheTimingOfTheSleep) {
  auto* section = new helper::THelperSection();
  std::memset(section, 0, sizeof *section);
  HANDLE toHelper = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE toHost = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // the peer that never ends
  helper::THelperChannel host(section, true, toHost, toHelper, never);
  helper::THelperChannel side(section, false, toHelper, toHost, never);
  constexpr int kCalls = 20000;
  std::atomic<int> answered{0};
  std::atomic<int64_t> longest{0};
  auto pause = [](std::mt19937& rng) {
    const int64_t until = helper::NowMicros() + int64_t(rng() % 40);
    while (helper::NowMicros() < until) YieldProcessor();
  };
  std::thread helperThread([&] {
    std::mt19937 rng(7);
    for (int i = 0; i < kCalls; ++i) {
      helper::TWaitRules rules;
      rules.spinMicros = rng() % 3 ? 0 : uint32_t(rng() % 30);
      if (side.Wait(rules) != helper::TWaitResult::Arrived) return;
      pause(rng);
      side.Message().kind = helper::kMsgReturn;
      side.Post();
    }
  });
  std::thread hostThread([&] {
    std::mt19937 rng(11);
    for (int i = 0; i < kCalls; ++i) {
      pause(rng);
      helper::TWaitRules rules;
      rules.spinMicros = rng() % 3 ? 0 : uint32_t(rng() % 30);
      const int64_t start = helper::NowMicros();
      if (host.Call(rules, [] {}) != helper::TWaitResult::Arrived) return;
      const int64_t took = helper::NowMicros() - start;
      if (took > longest) longest = took;
      ++answered;
    }
  });
  // A lost wake-up leaves a side asleep for good: the test then stops waiting.
  for (int waited = 0; waited < 120000 && answered < kCalls; waited += 100) Sleep(100);
  const bool done = answered == kCalls;
  if (!done) {
    SetEvent(toHelper);  // wakes both for good, so the threads can be joined
    SetEvent(toHost);
    SetEvent(never);
  }
  hostThread.join();
  helperThread.join();
  EXPECT_TRUE(done) << answered.load() << " of " << kCalls << " calls answered";
  EXPECT_LT(longest.load(), 5000000) << "a call waited on more than a wake-up";
  for (HANDLE h : {toHelper, toHost, never}) CloseHandle(h);
  delete section;
}

}  // namespace
}  // namespace qf
