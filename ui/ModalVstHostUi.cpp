/*
 * Forwards each request to the default VST host UI, holding a TModalScope during the calls that
 * show a box or file dialog.
 */
#include "ui/ModalVstHostUi.h"

#include "forms/Modal.h"

namespace qf {

void TModalVstHostUi::ShowReport(const std::string& text) {
  TModalScope scope;
  DefaultVstHostUi().ShowReport(text);
}

void TModalVstHostUi::ShowCheck(const std::string& text) {
  TModalScope scope;
  DefaultVstHostUi().ShowCheck(text);
}

// Opening a window takes no scope, so nothing is held off once the call returns.
void* TModalVstHostUi::OpenWindow(const TVstWindowRequest& request) {
  return DefaultVstHostUi().OpenWindow(request);
}

void TModalVstHostUi::CloseWindow(void* window) { DefaultVstHostUi().CloseWindow(window); }

bool TModalVstHostUi::SelectFile(const TVstFileRequest& request, std::string& chosen) {
  // Lasts until the forwarded call has returned its result.
  TModalScope scope;
  return DefaultVstHostUi().SelectFile(request, chosen);
}

void TModalVstHostUi::CloseFileSelector(const std::string& title) {
  DefaultVstHostUi().CloseFileSelector(title);
}

IVstHostUi& ModalVstHostUi() {
  // Built on first use and shared by every caller; it holds no data of its own.
  static TModalVstHostUi ui;
  return ui;
}

}  // namespace qf
