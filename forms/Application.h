#pragma once
// The application object: message loop, idle and exception hooks, title, help file, message
// boxes, and the forms it owns.
//
// Every message handler of our windows, OnIdle and OnCreate run inside one dispatch that catches
// what escapes (std::exception and anything else) and hands it to HandleException, which calls
// OnException or, without a hook, shows the message (ShowException).

#include "forms/Exception.h"
#include "forms/Form.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qf {

class TApplication {
 public:
  TApplication();

  std::string Title;     // caption of message boxes and the error box
  std::string HelpFile;  // full path, or empty

  std::function<void(const std::exception& e)> OnException;
  // Called each time the message queue becomes empty; leave done true to sleep until the next
  // message, set it false to be called again at once.
  std::function<void(bool& done)> OnIdle;

  void Initialize();  // common controls; called by the first control as well

  // Makes a form the application owns (freed at the end of Run), runs its OnCreate. The first
  // one becomes the main form.
  template <class T, class... Args>
  T* CreateForm(Args&&... args) {
    T* form = new T(std::forward<Args>(args)...);
    AddForm(form);
    form->DoCreate();
    return form;
  }
  TForm* MainForm() const { return mainForm_; }
  void SetMainForm(TForm* form) { mainForm_ = form; }

  // Shows the main form and dispatches messages until Terminate; then frees the owned forms.
  void Run();
  void ProcessMessages();  // dispatches what is queued, returns when the queue is empty
  void HandleMessage();    // one message, or the idle hook and a wait when there is none
  void Terminate();
  bool Terminated() const { return terminated_; }

  void HandleException(const std::exception& e);
  void ShowException(const std::exception& e);  // the standard error box

  // Runs f inside the dispatch guard.
  template <class F>
  void Guarded(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      HandleException(e);
    } catch (...) {
      HandleException(Exception("Unknown exception"));
    }
  }

  // MessageBoxA over the given form or the active window, modal to the whole program; returns
  // IDOK, IDCANCEL...
  int MessageBox(const std::string& text, const std::string& caption, UINT flags = MB_OK,
                 TForm* owner = nullptr);
  bool HelpCommand(UINT command, ULONG_PTR data);
  bool HelpContext(int context) { return HelpCommand(HELP_CONTEXT, ULONG_PTR(context)); }

  HINSTANCE Instance() const;

  // Forms report their end here (Free).
  void FormFreed(TForm* form);

 private:
  void AddForm(TForm* form);
  bool ProcessMessage();

  TForm* mainForm_ = nullptr;
  std::vector<TForm*> forms_;
  bool terminated_ = false;
  bool initialized_ = false;
};

extern TApplication* const Application;

// The screen's size in pixels.
struct TScreen {
  int Width() const;
  int Height() const;
  int PixelsPerInch() const;
};
extern const TScreen Screen;

// MessageBoxA with the application's title as caption.
void ShowMessage(const std::string& text);

}  // namespace qf
