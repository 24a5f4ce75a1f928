#pragma once
// What the VST layer shows to the user, and the container that hosts an editor. The host
// callback goes through these interfaces, so the layer stays portable: the Windows body shows
// plain message boxes, tool windows and the common file dialog; tests capture the calls.

#include <string>

namespace qf {

// audioMasterOpenWindow's request.
struct TVstWindowRequest {
  std::string title;
  int x = 0, y = 0, width = 0, height = 0;
  int style = 0;            // 0: sizeable tool window, 1: no border
  void* parent = nullptr;   // the plug-in's parent window, or none
};

// audioMasterOpenFileSelector's request.
struct TVstFileRequest {
  int command = 0;          // 0 load, 1 save, 2 load several (one is chosen)
  std::string title;
  std::string initialPath;
  std::string filter;       // "Name (*.ext)|*.ext|..." as the class library's dialogs take it
};

class IVstHostUi {
 public:
  virtual ~IVstHostUi() = default;
  // The information box that asks the user to report a plug-in's request.
  virtual void ShowReport(const std::string& text) = 0;
  // The warning box of an unknown request ("Check: ...").
  virtual void ShowCheck(const std::string& text) = 0;
  // A window owned by the host; answers its handle, or null.
  virtual void* OpenWindow(const TVstWindowRequest& request) = 0;
  virtual void CloseWindow(void* window) = 0;
  // A modal open or save dialog; true with the chosen path, false when cancelled.
  virtual bool SelectFile(const TVstFileRequest& request, std::string& chosen) = 0;
  // Closes the open file dialog when its title is this one.
  virtual void CloseFileSelector(const std::string& title) = 0;
};

// The platform's body: Win32 boxes and dialogs on Windows; elsewhere the texts go to stderr
// and file dialogs are cancelled.
IVstHostUi& DefaultVstHostUi();

// The window control that hosts a plug-in's editor or the generic panel.
class IVstEditorContainer {
 public:
  virtual ~IVstEditorContainer() = default;
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;
  virtual void SetClientSize(int width, int height) = 0;
  virtual void* WindowHandle() const = 0;
};

}  // namespace qf
