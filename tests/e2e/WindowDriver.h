#pragma once
// The user at the plug-in window "DirectX/VST Window" of a running Quillfold: slot combos chosen
// as a mouse does it (the selection, then the change notification to the combo's parent),
// radio buttons and check boxes clicked, the common file dialogs filled in and confirmed, and
// screenshots of a window for a person to look at.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/Harness.h"

namespace qf::e2e {

inline const std::string kHostCaption = "DirectX/VST Window";

// The controls of one slot row and the rest of the plug-in window, found by their kind and
// their place, as a user sees them.
struct THostWindowControls {
  HWND form = nullptr;
  HWND panel = nullptr;          // the control panel holding the rows and buttons
  HWND trackCombo = nullptr;
  HWND slotCombo[4] = {};
  HWND editRadio[4] = {};
  HWND bypassCheck[4] = {};
  HWND knobPanel = nullptr;
  HWND pageControl = nullptr;
  HWND presetPanel = nullptr;
};

// Finds the plug-in window of the run and its controls; false when it is not shown.
bool FindHostControls(TQuillfoldRun& run, THostWindowControls& out, DWORD timeoutMs = 10000);

std::vector<std::string> ComboItems(HWND combo);
int ComboIndex(HWND combo);
std::string ComboText(HWND combo);
// Selects the item and tells the combo's parent, as a click in the list does. Both posted, in
// order behind what the program has still to do; the handler may open a dialog or a box.
void ChooseComboItem(HWND combo, int index);
// As above, by the item's text; false when the combo has no such item.
bool ChooseComboItem(HWND combo, const std::string& text);
bool IsChecked(HWND button);
// The track bars inside a window (the generic panel's parameter bars), top row first.
std::vector<HWND> TrackBars(HWND window);
// The bars of a VST slot's generic panel once the window shows it whole (none of `before`):
// while the panel is built the page control is hidden, and a window waiting on a helper
// answers sent messages, so neither the bars found nor a settled window tell that it is done.
// Empty after the timeout.
std::vector<HWND> ShownPanelBars(const THostWindowControls& host, const std::vector<HWND>& before,
                                 DWORD timeoutMs);
// Moves a track bar as a drag to that position does: the position, then the scroll
// notification to its parent.
void MoveTrackBar(HWND bar, int position);
void Click(HWND button);

// A visible top-level window of the run with this caption, message-box class or not.
HWND WaitTopWindow(TQuillfoldRun& run, const std::string& caption, DWORD timeoutMs);
// Types a path into an open or save dialog's file name and presses its OK button; false when
// the dialog has not gone away afterwards.
bool ConfirmFileDialog(HWND dialog, const std::string& path, DWORD timeoutMs = 10000);
// "Add VST Plugin..." (a slot combo's last item) chosen, the path typed into the file dialog
// and Open pressed; false when the combo is empty or the dialog did not come or go.
bool AddVstThroughDialog(TQuillfoldRun& run, HWND combo, const std::string& path,
                         DWORD timeoutMs);
// Polls until the condition holds; false on timeout.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs);
// Waits until the window's client size stops changing (a layout in progress).
void WaitSettled(HWND window, DWORD timeoutMs = 3000);

// Client size of a window.
SIZE ClientSize(HWND window);

// A control's text, asked of the control itself: GetWindowText does not ask another process's
// controls.
std::string TextOf(HWND window);
// The visible windows of a class below a window, in the order Windows lists them.
std::vector<HWND> Descendants(HWND parent, const char* className);
// The first of them once there is one; nullptr on timeout.
HWND WaitDescendant(HWND parent, const char* className, DWORD timeoutMs);

// A bitmap (name.bmp) of the window as the screen shows it, in the folder named by
// QF_E2E_SHOTS; nothing when that is not set.
void SaveScreenshot(HWND window, const std::string& name);

}  // namespace qf::e2e
