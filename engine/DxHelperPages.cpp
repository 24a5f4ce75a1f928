// A helper's pages laid over a slot's page control: apart from the proxy, whose wire names
// would meet the window's.
#include "engine/DxHelperProxy.h"
#include "forms/PageControl.h"

namespace qf {

bool TDxHelperProxy::ShowPages(const std::string& title, TPageControl* pageControl) {
  if (!pageControl || pagesShown_) return pagesShown_;
  const TRect d = pageControl->DisplayRect();
  POINT corner = {d.Left, d.Top};
  ClientToScreen(pageControl->Handle(), &corner);
  const RECT area = {corner.x, corner.y, corner.x + d.Width(), corner.y + d.Height()};
  return ShowPages(title, GetAncestor(pageControl->Handle(), GA_ROOT), area);
}

}  // namespace qf
