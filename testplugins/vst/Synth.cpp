// Instrument with four outputs: a note-on makes output c a constant (c + 1) x velocity / 508,
// a note-off silences it. Pin properties: outputs 0 and 2 start stereo pairs.
#include <cstdio>

#include "testplugins/vst/TestPlugin.h"

namespace qf::testvst {
namespace {

class TSynth : public TTestEffect {
 public:
  explicit TSynth(audioMasterCallback host)
      : TTestEffect(host, {FourCC('Q', 'f', 'S', 'y'), 1, 1, 0, 0, 4,
                           effFlagsCanReplacing | effFlagsIsSynth, 0, 2 /* kPlugCategSynth */,
                           "Synth"}) {}

 protected:
  VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                     float opt) override {
    switch (opcode) {
      case effGetOutputProperties: {
        // An index outside 0 to 3, or no record to fill, gets 0 and nothing is written.
        if (index < 0 || index >= 4 || !ptr) return 0;
        auto* p = static_cast<VstPinProperties*>(ptr);
        std::snprintf(p->label, sizeof p->label, "Synth Out %d", index + 1);
        std::snprintf(p->shortLabel, sizeof p->shortLabel, "Out%d", index + 1);
        // The stereo flag goes on the first output of a pair only: index 0 and 2 get both flags, 1
        // and 3 just the active one.
        p->flags = kVstPinIsActive | (index % 2 == 0 ? kVstPinIsStereo : 0);
        p->arrangementType = 1;
        return 1;
      }
      case effProcessEvents: {
        auto* ev = static_cast<VstEvents*>(ptr);
        if (!ev) return 0;
        // Events apply in list order, so the last note event decides the level for the whole next
        // block; a note-off for whichever key silences the sound.
        for (VstInt32 i = 0; i < ev->numEvents; ++i) {
          const VstEvent* e = ev->events[i];
          if (!e || e->type != kVstMidiType) continue;
          auto* m = reinterpret_cast<const VstMidiEvent*>(e);
          // The cast keeps a signed char from turning negative, and the mask drops the MIDI
          // channel, so 0x93 counts as 0x90.
          int status = static_cast<unsigned char>(m->midiData[0]) & 0xF0;
          int velocity = static_cast<unsigned char>(m->midiData[2]);
          // Full velocity gives 127 / 508 = 0.25, so the outputs hold 0.25, 0.5, 0.75 and 1.0,
          // which stays within full scale. A note-on with velocity 0 gives 0, like a note-off;
          // other messages keep the level.
          level_ = status == 0x90 ? velocity / 508.0f : status == 0x80 ? 0.0f : level_;
        }
        return 1;
      }
      case effCanDo:
        // Other capability strings fall through to the base's answer.
        if (ptr && std::string(static_cast<const char*>(ptr)) == "receiveVstMidiEvent") return 1;
        break;
      default:
        break;
    }
    return TTestEffect::Dispatch(opcode, index, value, ptr, opt);
  }
  void ProcessReplacing(float**, float** out, VstInt32 frames) override {
    for (int c = 0; c < 4; ++c)
      for (VstInt32 i = 0; i < frames; ++i) out[c][i] = (c + 1) * level_;
  }

 private:
  float level_ = 0;
};

}  // namespace
}  // namespace qf::testvst

QF_TESTVST_ENTRY(new qf::testvst::TSynth(host))
