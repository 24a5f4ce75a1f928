#pragma once
// Each conversion between a wire structure and the record it carries, written once for both
// sides. The records (AEffect, VstMidiEvent, VstTimeInfo, WAVEFORMATEX) are declared above
// the wire, so these take them as template arguments; their sizes are checked against the
// wire's here, where both are seen.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "wire/HelperSection.h"

namespace qf::helper {

// The AEffect fields the mirror carries, each pair once for both directions.
template <class TEffect, class TMirror, class F>
void EachMirroredField(TEffect& e, TMirror& m, F&& f) {
  f(e.magic, m.magic);
  f(e.numPrograms, m.numPrograms);
  f(e.numParams, m.numParams);
  f(e.numInputs, m.numInputs);
  f(e.numOutputs, m.numOutputs);
  f(e.flags, m.flags);
  f(e.initialDelay, m.initialDelay);
  f(e.realQualities, m.realQualities);
  f(e.offQualities, m.offQualities);
  f(e.ioRatio, m.ioRatio);
  f(e.uniqueID, m.uniqueID);
  f(e.version, m.version);
}

// The helper: the plug-in's AEffect as it is now.
template <class TEffect>
void MirrorEffect(const TEffect& e, TEffectMirror& m) {
  EachMirroredField(e, m, [](const auto& from, auto& to) { to = from; });
  m.hasProcess = e.process != nullptr;
  m.hasProcessReplacing = e.processReplacing != nullptr;
  m.hasSetParameter = e.setParameter != nullptr;
  m.hasGetParameter = e.getParameter != nullptr;
}

// The host: the proxy's AEffect from the mirror, with the forwarding functions of forward
// where the plug-in has the function.
template <class TEffect>
void TakeMirror(const TEffectMirror& m, TEffect& e, const TEffect& forward) {
  EachMirroredField(e, m, [](auto& to, const auto& from) { to = from; });
  e.dispatcher = forward.dispatcher;
  e.process = m.hasProcess ? forward.process : nullptr;
  e.processReplacing = m.hasProcessReplacing ? forward.processReplacing : nullptr;
  e.setParameter = m.hasSetParameter ? forward.setParameter : nullptr;
  e.getParameter = m.hasGetParameter ? forward.getParameter : nullptr;
  e.processDoubleReplacing = nullptr;
}

// effProcessEvents' block in data: a count, then that many MIDI events as the plug-in gets
// them (system exclusive data does not cross). The answer is the bytes used.
template <class TMidiEvent, class TEvents>
int32_t PackMidiEvents(const TEvents& events, int32_t midiType, uint8_t* data) {
  static_assert(sizeof(TMidiEvent) == kMidiEventBytes);
  constexpr int32_t kMost = int32_t((kDataBytes - sizeof(int32_t)) / sizeof(TMidiEvent));
  int32_t count = 0;
  for (int32_t i = 0; i < events.numEvents && count < kMost; ++i) {
    const auto* ev = events.events[i];
    if (!ev || ev->type != midiType) continue;
    std::memcpy(data + sizeof(int32_t) + sizeof(TMidiEvent) * size_t(count), ev,
                sizeof(TMidiEvent));
    ++count;
  }
  std::memcpy(data, &count, sizeof count);
  return int32_t(sizeof(int32_t) + sizeof(TMidiEvent) * size_t(count));
}

template <class TMidiEvent>
void UnpackMidiEvents(const uint8_t* data, std::vector<TMidiEvent>& midi) {
  static_assert(sizeof(TMidiEvent) == kMidiEventBytes);
  constexpr int32_t kMost = int32_t((kDataBytes - sizeof(int32_t)) / sizeof(TMidiEvent));
  int32_t count = 0;
  std::memcpy(&count, data, sizeof count);
  count = std::clamp<int32_t>(count, 0, kMost);
  midi.resize(size_t(count));
  std::memcpy(midi.data(), data + sizeof(int32_t), sizeof(TMidiEvent) * size_t(count));
}

template <class TTimeInfo>
void PushTimeInfo(const TTimeInfo& time, TPushed& p) {
  static_assert(sizeof(TTimeInfo) == sizeof p.timeInfo);
  std::memcpy(p.timeInfo, &time, sizeof p.timeInfo);
}

template <class TTimeInfo>
void TakeTimeInfo(const TPushed& p, TTimeInfo& time) {
  static_assert(sizeof(TTimeInfo) == sizeof p.timeInfo);
  std::memcpy(&time, p.timeInfo, sizeof p.timeInfo);
}

// A DirectX slot's format (a WAVEFORMATEX) both ways.
template <class TFormat>
TDxOpenArgs DxOpenArgsOf(const TFormat& wf, bool instrumentAllowed) {
  return TDxOpenArgs{uint16_t(wf.wFormatTag),    uint16_t(wf.nChannels),
                     uint32_t(wf.nSamplesPerSec), uint32_t(wf.nAvgBytesPerSec),
                     uint16_t(wf.nBlockAlign),    uint16_t(wf.wBitsPerSample),
                     instrumentAllowed ? 1 : 0};
}

template <class TFormat>
void FormatOf(const TDxOpenArgs& args, TFormat& wf) {
  wf.wFormatTag = args.formatTag;
  wf.nChannels = args.channels;
  wf.nSamplesPerSec = args.samplesPerSec;
  wf.nAvgBytesPerSec = args.avgBytesPerSec;
  wf.nBlockAlign = args.blockAlign;
  wf.wBitsPerSample = args.bitsPerSample;
}

}  // namespace qf::helper
