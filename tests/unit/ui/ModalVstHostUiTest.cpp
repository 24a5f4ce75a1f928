// A plug-in's file dialog and boxes hold off the program's windows, as the window's own do; a
// timer inside their modal loops looks at the program and answers them.

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <functional>
#include <string>

#include "forms/Application.h"
#include "forms/Button.h"
#include "forms/Form.h"
#include "ui/ModalVstHostUi.h"

namespace qf {
namespace {

struct TProbe {
  const char* title = nullptr;
  HWND form = nullptr;
  HWND button = nullptr;
  bool seen = false;
  bool formEnabled = true;
  int ticks = 0;
} gProbe;

BOOL CALLBACK FindByTitle(HWND w, LPARAM p) {
  char text[256] = {};
  GetWindowTextA(w, text, sizeof text);
  if (std::strcmp(text, gProbe.title) != 0) return TRUE;
  *reinterpret_cast<HWND*>(p) = w;
  return FALSE;
}

// While the modal window is up: the form's state, a click on its button, then Cancel.
void CALLBACK Probe(HWND, UINT, UINT_PTR id, DWORD) {
  HWND modal = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindByTitle, reinterpret_cast<LPARAM>(&modal));
  if (!modal && ++gProbe.ticks < 100) return;
  KillTimer(nullptr, id);
  if (!modal) return;
  gProbe.seen = true;
  gProbe.formEnabled = IsWindowEnabled(gProbe.form) != FALSE;
  PostMessageA(gProbe.button, BM_CLICK, 0, 0);
  PostMessageA(modal, WM_COMMAND, IDCANCEL, 0);
}

TEST(ModalVstHostUi, PluginsDialogsAndBoxesHoldOffTheProgram) {
  Application->Initialize();
  TForm form;
  TButton process(&form);
  int clicks = 0;
  process.OnClick = [&] { ++clicks; };
  form.Show();
  // The plug-in's window is the active one; the platform disables only that.
  TForm editor;
  editor.Show();
  editor.Activate();
  IVstHostUi& ui = ModalVstHostUi();
  const struct {
    const char* title;
    std::function<void()> open;
  } cases[] = {
      {"Pick a preset",
       [&] {
         TVstFileRequest r;
         r.title = "Pick a preset";
         r.filter = "Programs (*.fxp)|*.fxp|";
         std::string chosen;
         EXPECT_FALSE(ui.SelectFile(r, chosen));
       }},
      {"Warning", [&] { ui.ShowCheck("Check: 49 - 0 - 0 - 0"); }},
      {"Information", [&] { ui.ShowReport("Please report this request."); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    gProbe = TProbe{c.title, form.Handle(), process.Handle()};
    SetTimer(nullptr, 0, 50, Probe);
    c.open();
    Application->ProcessMessages();
    EXPECT_TRUE(gProbe.seen);
    EXPECT_FALSE(gProbe.formEnabled);
    EXPECT_EQ(clicks, 0);
    EXPECT_TRUE(form.Enabled());
  }
}

}  // namespace
}  // namespace qf
