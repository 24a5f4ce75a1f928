#pragma once
// A DirectX filter's property pages in its helper: a top-level frame of the helper's own,
// owned by the host's plug-in window and laid over the sheet area the host gives, with one
// tab per page. Under Wine a child window of another process never shows its drawing, so the
// pages do not go onto the host's sheets. Windows only.

#include <windows.h>

#include <string>
#include <vector>

struct IBaseFilter;

namespace qf {
class TPropSite;
}

namespace qf::helper {

class THelperPageFrame {
 public:
  // Shows the filter's pages (at most 10) in a frame owned by owner, its client area at
  // area (screen pixels). False when the filter lists no page that opens.
  bool Open(IBaseFilter* filter, const std::string& title, HWND owner, const RECT& area);
  void ApplyPages();    // edits on the pages reach the filter
  void RefreshPages();  // the pages show the filter's settings again
  // The largest of the filter's pages (at most 10), as the sheets here would be sized.
  static SIZE PagesSize(IBaseFilter* filter);
  void Close();
  ~THelperPageFrame() { Close(); }
  HWND Window() const { return window_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  void ShowPage(int index);

  void FollowOwner();

  HWND window_ = nullptr;
  HWND tabs_ = nullptr;
  HWND owner_ = nullptr;
  POINT offset_ = {0, 0};  // of the frame from its owner's corner
  std::vector<TPropSite*> sites_;
  int shown_ = -1;
};

}  // namespace qf::helper
