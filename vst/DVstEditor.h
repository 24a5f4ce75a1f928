#pragma once
// The editor side of a VST instance on Windows: the container that hosts a plug-in's own
// editor or the generic parameter panel, and the panel's geometry.

#ifdef _WIN32

#include "forms/Controls.h"
#include "vst/DVstHostUi.h"

namespace qf {

// A forms control (the slot's tab sheet) as the editor container of an instance.
class TVstEditorContainer : public IVstEditorContainer {
 public:
  explicit TVstEditorContainer(TWinControl* control, bool ownsControl = false);
  ~TVstEditorContainer() override;
  TVstEditorContainer(const TVstEditorContainer&) = delete;
  TVstEditorContainer& operator=(const TVstEditorContainer&) = delete;

  TWinControl* Control() const { return control_; }
  int ClientWidth() const override;
  int ClientHeight() const override;
  // A tab sheet takes the size its page control gives it: the page control grows or shrinks
  // around it instead.
  void SetClientSize(int width, int height) override;
  void* WindowHandle() const override;

 private:
  TWinControl* control_;
  bool ownsControl_;
};

// Posted to the container's top-level window once the container has taken another size, so
// that the window lays itself out around it.
unsigned EditorResizedMessage();

// The generic panel: two columns of 50-pixel rows, 425 pixels wide.
constexpr int kGenericPanelWidth = 425;
constexpr int kGenericPanelRowHeight = 50;
int GenericPanelHeight(int numParams);

}  // namespace qf

#endif  // _WIN32
