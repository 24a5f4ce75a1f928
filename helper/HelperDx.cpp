#include "helper/HelperDx.h"

#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "engine/DS_SimpleDest.h"
#include "engine/DS_SimpleSource.h"
#include "engine/DxHelperProxy.h"
#include "engine/TransformGraph.h"
#include "wire/HelperBytes.h"
#include "wire/HelperConvert.h"
#include "helper/HelperPageFrame.h"

namespace qf::helper {

namespace {

std::unique_ptr<TTransGraph> gGraph;
TLentBytes gLent;  // bytes of our last answer, until the host's next call
THelperPageFrame gFrame;

void Open(THelperSection* s, TMessage& out) {
  static const bool ready = [] {
    CoInitialize(nullptr);
    SetDxHelpersOff();
    RegisterSimpleSourceClass();
    RegisterSimpleDestClass();
    return true;
  }();
  (void)ready;
  TDxOpenArgs args{};
  std::memcpy(&args, s->data, sizeof args);
  WAVEFORMATEX wf{};
  FormatOf(args, wf);
  const std::string classId(s->dllPath, strnlen(s->dllPath, kPathBytes));
  gGraph.reset();
  auto graph = std::make_unique<TTransGraph>(classId, std::string(), wf,
                                             args.instrumentAllowed != 0, -1,
                                             nullptr);
  std::memset(&out, 0, sizeof out);
  if (!graph->HasPlugin()) return;
  TDxOpened opened{};
  opened.isInstrument = graph->IsInstrument();
  opened.hasStaticPresets = graph->HasStaticPresets();
  std::strncpy(opened.classId, graph->ClassIdString().c_str(), sizeof opened.classId - 1);
  std::memcpy(s->data, &opened, sizeof opened);
  out.dataSize = sizeof opened;
  out.result = 1;
  gGraph = std::move(graph);
}

}  // namespace

bool ServeDx(THelperSection* s, const TMessage& in, TMessage& out) {
  // Relies on the kOpDx* values forming one unbroken range with these two at its ends; an op added
  // outside it would be refused here.
  if (in.op < kOpDxOpen || in.op > kOpDxRefreshPages) return false;
  gLent.Release();  // a call from the host means it has read what we lent it
  if (in.op == kOpDxOpen) {
    Open(s, out);
    return true;
  }
  // Wipes the message area, so in must be a copy or the op and its arguments would be lost here.
  std::memset(&out, 0, sizeof out);
  TTransGraph* g = gGraph.get();
  if (!g) return true;
  switch (in.op) {
    case kOpDxStart:
      g->Start(in.value);
      out.result = g->Running();
      break;
    case kOpDxStop: g->Stop(); break;
    case kOpDxProcess: {
      // For this op frames holds a byte count, in the call and in the answer.
      int32_t bytes = in.frames;
      void* audio = &s->audio[0][0];
      out.result = g->ProcessChunk(audio, audio, bytes, in.index);
      out.frames = bytes;
      out.value = g->SourcePosition();
      break;
    }
    case kOpDxGetState: {
      gFrame.ApplyPages();  // edits not yet applied on a page reach the filter first
      TStateRecord state;
      g->GetState(state);
      if (!gLent.Put(s, out, state.data(), state.size(), "QuillfoldDxState")) out.dataSize = 0;
      break;
    }
    case kOpDxSetState: {
      TStateRecord state;
      // On failure the graph keeps the state it had.
      if (!TakeBytes(s, in, state)) {
        out.result = E_OUTOFMEMORY;
        break;
      }
      g->SetState(&state);
      out.result = g->LastApplyResult();
      break;
    }
    case kOpDxPresetNames: {
      std::string packed;
      int32_t count = 0;
      // Names are packed end to end, each with its zero: "A" and "Bc" give 5 bytes and a count of
      // 2.
      for (const std::string& name : g->BuiltInPresetNames()) {
        packed.append(name).push_back('\0');
        ++count;
      }
      gLent.Put(s, out, reinterpret_cast<const uint8_t*>(packed.data()), packed.size(),
                "QuillfoldDxNames");
      out.index = count;
      break;
    }
    case kOpDxSelectPreset: out.result = g->SelectBuiltInPreset(in.index); break;
    case kOpDxEvent: g->AddInstrumentEvent(in.index); break;
    case kOpDxClose:
      // The pages were opened on the graph's plug-in, so they close before it goes.
      gFrame.Close();
      gGraph.reset();
      break;
    case kOpDxShowPages: {
      TDxPagesArgs args{};
      std::memcpy(&args, s->data, sizeof args);
      args.title[sizeof args.title - 1] = 0;
      const RECT area = {args.left, args.top, args.right, args.bottom};
      out.result = gFrame.Open(g->Plugin(), args.title,
                               reinterpret_cast<HWND>(intptr_t(in.value)), area);
      break;
    }
    case kOpDxHidePages:
      gFrame.ApplyPages();
      gFrame.Close();
      break;
    case kOpDxRefreshPages: gFrame.RefreshPages(); break;
    case kOpDxPagesSize: {
      const SIZE size = THelperPageFrame::PagesSize(g->Plugin());
      // A 400 by 300 page answers index 400 and frames 300.
      out.index = size.cx;
      out.frames = size.cy;
      break;
    }
    default: break;
  }
  return true;
}

}  // namespace qf::helper

// This name must match kServeDxExport; extern "C" keeps C++ decoration off it.
extern "C" __declspec(dllexport) int __cdecl QfHelperServeDx(qf::helper::THelperSection* section,
                                                           const qf::helper::TMessage* in,
                                                           qf::helper::TMessage* out) {
  return qf::helper::ServeDx(section, *in, *out) ? 1 : 0;
}
