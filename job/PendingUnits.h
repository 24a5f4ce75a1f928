/*
 * String look-ups read the program's own resources and fall back to a text the caller gives. The
 * progress window takes its captions from them, so they must be declared before it. A long task
 * calls StartProgress, then StepProgress as it advances, looks at Aborted between steps and ends
 * with FinishProgress.
 */
#pragma once
// Stand-ins for the text look-ups, the progress window and the fade painter until their own
// units are in the tree; each part drops out as soon as the real header exists.

#include <windows.h>

#include <string>

#include "forms/Forms.h"
#include "job/Input.h"

#if __has_include("job/Language.h")
#include "job/Language.h"
#else
namespace qf {
inline int LanguageIndex = 0;
// The result is LoadJob's, so calling this also loads the job.
inline bool InitLanguage() { return LoadJob(); }
inline std::string LoadStr(int id) {
  char buf[1024] = {};
  // An id without a string leaves the zeroed buffer untouched and gives an empty result; a text
  // over 1022 characters is cut.
  LoadStringA(GetModuleHandleA(nullptr), UINT(id), buf, 1023);
  return buf;
}
inline std::string LoadStrDef(int id, const std::string& def) {
  std::string s = LoadStr(id);
  return s.empty() ? def : s;
}
inline std::string LoadMsgDef(int id, const std::string& def) { return LoadStrDef(id, def); }
inline std::string LoadCaptionDef(int id, const std::string& def) { return LoadStrDef(id, def); }
inline void ApplyLanguageFont(TForm&) {}
inline void FreeLanguageLibrary() {}
inline std::string LanguageName(int) { return std::string(); }
}  // namespace qf
#endif

#if __has_include("job/Progress.h")
#include "job/Progress.h"
#else
namespace qf {
class TProgressForm : public TForm {
 public:
  explicit TProgressForm(TForm* owner)
      : TForm(owner), ProgressFileLabel(this), AbortButton(this), ProgressBar1(this) {
    SetBorderStyle(TBorderStyle::Single);
    SetBorderIcons(0);
    SetPosition(TPosition::ScreenCenter);
    SetCaption(LoadStrDef(15070, "Progress"));
    SetClientSize(392, 98);
    ProgressFileLabel.SetBounds(8, 8, 377, 17);
    AbortButton.SetBounds(152, 64, 89, 21);
    AbortButton.SetCaption(LoadStrDef(15057, "Cancel"));
    // The click only sets a flag; the working loop has to read it and stop itself.
    AbortButton.OnClick = [this] { Aborted = true; };
    ProgressBar1.SetBounds(8, 32, 377, 20);
    ProgressBar1.SetSmooth(true);
    ProgressBar1.Step = 1;
  }
  void StartProgress(const std::string& text) {
    Show();
    // Clearing the flag and the counter lets one window serve several files in turn.
    Aborted = false;
    ProgressBar1.SetPosition(0);
    counter_ = 0;
    ProgressFileLabel.SetCaption(text);
    Repaint();
  }
  void StepProgress(bool processMessages) {
    ProgressBar1.SetPosition(++counter_);
    // Without this a busy loop on the same thread would not receive the Cancel click.
    if (processMessages) Application->ProcessMessages();
  }
  void FinishProgress() { Hide(); }
  bool Aborted = false;
  TLabel ProgressFileLabel;
  TButton AbortButton;
  TProgressBar ProgressBar1;

 private:
  int counter_ = 0;
};
}  // namespace qf
#endif

#if __has_include("job/ColorFade.h")
#include "job/ColorFade.h"
#else
namespace qf {
// Paints one solid colour, the second; the first colour and the number are ignored, and a null box
// is skipped.
inline void FadeBackground(TPaintBox* box, TColor, TColor b, int) {
  if (!box) return;
  box->Canvas().Brush.Color = b;
  box->Canvas().FillRect({0, 0, box->Width() + 1, box->Height() + 1});
}
}  // namespace qf
#endif
