#include "forms/Application.h"

#include "forms/Modal.h"

#include <commctrl.h>

#include <algorithm>

namespace qf {

namespace {
TApplication appInstance;
}

TApplication* const Application = &appInstance;
const TScreen Screen{};

TApplication::TApplication() = default;

void TApplication::Initialize() {
  if (initialized_) return;
  initialized_ = true;
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES |
                                            ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                            ICC_TAB_CLASSES | ICC_UPDOWN_CLASS};
  InitCommonControlsEx(&icc);
}

HINSTANCE TApplication::Instance() const { return GetModuleHandleA(nullptr); }

void TApplication::AddForm(TForm* form) {
  forms_.push_back(form);
  if (!mainForm_) mainForm_ = form;
}

void TApplication::FormFreed(TForm* form) {
  forms_.erase(std::remove(forms_.begin(), forms_.end(), form), forms_.end());
}

void TApplication::Run() {
  if (mainForm_ && !terminated_) Guarded([&] { mainForm_->Show(); });
  while (!terminated_) HandleMessage();
  // A quit posted before the loop ran must not cut short the message boxes of OnDestroy.
  MSG quit;
  while (PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  // Last made first, so a form's helpers outlive it.
  while (!forms_.empty()) forms_.back()->Free();
  mainForm_ = nullptr;
  terminated_ = false;  // the quit message is spent; a later Run starts afresh
}

bool TApplication::ProcessMessage() {
  MSG msg;
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
  if (msg.message == WM_QUIT) {
    terminated_ = true;
    return true;
  }
  if (msg.message == WM_KEYDOWN && (msg.wParam == VK_RETURN || msg.wParam == VK_ESCAPE)) {
    // Enter and Esc of a modal form go to its default and cancel buttons.
    if (auto* form = dynamic_cast<TForm*>(TControl::FromHandle(GetAncestor(msg.hwnd, GA_ROOT)))) {
      bool taken = false;
      Guarded([&] { taken = form->DialogKey(msg.wParam, msg.hwnd); });
      if (taken) return true;
    }
  }
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
  const bool input = (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ||
                     msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN ||
                     msg.message == BM_CLICK;
  if (input && msg.hwnd && IsWindow(msg.hwnd))
    if (auto* form = dynamic_cast<TForm*>(TControl::FromHandle(GetAncestor(msg.hwnd, GA_ROOT))))
      form->RaiseStayOnTopSoon();
  return true;
}

void TApplication::ProcessMessages() {
  while (ProcessMessage()) {
  }
}

void TApplication::HandleMessage() {
  if (ProcessMessage()) return;
  bool done = true;
  if (OnIdle) Guarded([&] { OnIdle(done); });
  if (done && !terminated_) WaitMessage();
}

void TApplication::Terminate() {
  if (terminated_) return;
  terminated_ = true;
  PostQuitMessage(0);
}

void TApplication::HandleException(const std::exception& e) {
  try {
    if (OnException)
      OnException(e);
    else
      ShowException(e);
  } catch (const std::exception& inner) {
    ShowException(inner);
  } catch (...) {
  }
}

void TApplication::ShowException(const std::exception& e) {
  std::string text = e.what();
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  MessageBox(text, Title, MB_OK | MB_ICONSTOP);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags,
                             TForm* ownerForm) {
  // Owned by the window the user works in; with none shown (during a run) the box stands alone.
  HWND owner = ownerForm ? ownerForm->Handle() : GetActiveWindow();
  if (owner && !IsWindowVisible(owner)) owner = nullptr;
  if (!owner && mainForm_ && mainForm_->Visible()) owner = mainForm_->Handle();
  TModalScope scope;
  // The box must take the keyboard even when its owner is hidden (during Process), or the
  // user's Return goes nowhere.
  return ::MessageBoxA(owner, text.c_str(), caption.c_str(), flags | MB_SETFOREGROUND);
}

bool TApplication::HelpCommand(UINT command, ULONG_PTR data) {
  if (HelpFile.empty()) return false;
  HWND owner = mainForm_ ? mainForm_->Handle() : nullptr;
  return WinHelpA(owner, HelpFile.c_str(), command, data) != FALSE;
}

int TScreen::Width() const { return GetSystemMetrics(SM_CXSCREEN); }
int TScreen::Height() const { return GetSystemMetrics(SM_CYSCREEN); }
int TScreen::PixelsPerInch() const {
  HDC dc = GetDC(nullptr);
  int ppi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return ppi;
}

void ShowMessage(const std::string& text) {
  Application->MessageBox(text, Application->Title, MB_OK);
}

}  // namespace qf
