#pragma once
// TModalVstHostUi: the boxes and file dialogs that a plug-in asks the host for hold off the
// whole program, as the window's own do: a plug-in waiting on its file dialog must not see
// Process run or the window go underneath it.

#include "vst/DVstHostUi.h"

namespace qf {

class TModalVstHostUi : public IVstHostUi {
 public:
  void ShowReport(const std::string& text) override;
  void ShowCheck(const std::string& text) override;
  void* OpenWindow(const TVstWindowRequest& request) override;
  void CloseWindow(void* window) override;
  bool SelectFile(const TVstFileRequest& request, std::string& chosen) override;
  void CloseFileSelector(const std::string& title) override;
};

// The one the plug-in window's VST host uses.
IVstHostUi& ModalVstHostUi();

}  // namespace qf
