/*
 * Runs the common open and save dialogs through one shared path. Execute turns the public fields
 * into an OPENFILENAMEA, and the virtual Run picks the system call, so the save dialog differs
 * only there. Results go back into FileName and FilterIndex.
 */
#include "forms/Dialogs.h"

#include "forms/Application.h"
#include "forms/Form.h"
#include "forms/Modal.h"

#include <commdlg.h>

#include <vector>

namespace qf {

bool TOpenDialog::Run(void* ofn) { return GetOpenFileNameA(static_cast<OPENFILENAMEA*>(ofn)); }

bool TSaveDialog::Run(void* ofn) { return GetSaveFileNameA(static_cast<OPENFILENAMEA*>(ofn)); }

bool TOpenDialog::Execute(TForm* owner) {
  // "a|b|c|d" becomes "a\0b\0c\0d\0\0".
  std::string filter = Filter;
  for (char& c : filter)
    if (c == '|') c = '\0';
  // Two nulls end the list even when Filter has no trailing bar.
  filter.push_back('\0');
  filter.push_back('\0');

  std::vector<char> file(32768, '\0');
  // At most 32767 characters are copied, so the last byte stays null.
  FileName.copy(file.data(), file.size() - 1);

  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof(ofn);
  // Without an owner the active window serves, then the main form.
  HWND ownerWindow = owner ? owner->Handle() : GetActiveWindow();
  if (!ownerWindow && Application->MainForm()) ownerWindow = Application->MainForm()->Handle();
  ofn.hwndOwner = ownerWindow;
  ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = DWORD(FilterIndex);
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = DWORD(file.size());
  ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
  ofn.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
  ofn.lpstrDefExt = DefaultExt.empty() ? nullptr : DefaultExt.c_str();
  ofn.Flags = OFN_EXPLORER;
  if (Options & ofOverwritePrompt) ofn.Flags |= OFN_OVERWRITEPROMPT;
  if (Options & ofFileMustExist) ofn.Flags |= OFN_FILEMUSTEXIST;
  if (Options & ofPathMustExist) ofn.Flags |= OFN_PATHMUSTEXIST;
  if (Options & ofHideReadOnly) ofn.Flags |= OFN_HIDEREADONLY;
  if (Options & ofEnableSizing) ofn.Flags |= OFN_ENABLESIZING;
  if (Options & ofNoChangeDir) ofn.Flags |= OFN_NOCHANGEDIR;
  bool ok = false;
  {
    // The dialog disables only its owner; the rest of the program must wait for it as well.
    TModalScope scope;
    ok = Run(&ofn);
  }
  // Cancel or failure leaves FileName and FilterIndex as they were.
  if (!ok) return false;
  FileName = file.data();
  FilterIndex = int(ofn.nFilterIndex);
  return true;
}

}  // namespace qf
