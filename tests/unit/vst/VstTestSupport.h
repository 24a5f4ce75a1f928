#pragma once
// Shared by the VST tests: a host whose user interface is captured, a fake editor container,
// and the test plug-ins' queries.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QfVstTestPlugins.h"
#include "testplugins/vst/TestPluginQueries.h"
#include "vst/DVstHost.h"

namespace qf {

class TCapturingUi : public IVstHostUi {
 public:
  void ShowReport(const std::string& text) override { reports.push_back(text); }
  void ShowCheck(const std::string& text) override { checks.push_back(text); }
  void* OpenWindow(const TVstWindowRequest& r) override {
    windows.push_back(r);
    return &windows;  // any non-null handle
  }
  void CloseWindow(void* w) override { closed.push_back(w); }
  bool SelectFile(const TVstFileRequest& r, std::string& chosen) override {
    files.push_back(r);
    if (duringSelect) duringSelect();
    chosen = answer;
    return !answer.empty();
  }
  void CloseFileSelector(const std::string& title) override { closedSelectors.push_back(title); }

  std::vector<std::string> reports, checks, closedSelectors;
  std::vector<TVstWindowRequest> windows;
  std::vector<void*> closed;
  std::vector<TVstFileRequest> files;
  std::string answer;
  std::function<void()> duringSelect;
};

class TFakeContainer : public IVstEditorContainer {
 public:
  int ClientWidth() const override { return width; }
  int ClientHeight() const override { return height; }
  void SetClientSize(int w, int h) override {
    width = w;
    height = h;
  }
  void* WindowHandle() const override { return nullptr; }
  int width = 100, height = 50;
};

inline vst::VstIntPtr Query(TVstPlugIn& p, vst::VstInt32 query, vst::VstIntPtr value = 0,
                            void* ptr = nullptr) {
  return p.VstDispatch(vst::effVendorSpecific, query, value, ptr);
}

inline int Count(TVstPlugIn& p, vst::VstInt32 opcode) {
  return static_cast<int>(Query(p, testvst::kQueryCount, opcode));
}

// A host with three items, its user interface captured.
class VstHostFixture : public testing::Test {
 protected:
  VstHostFixture() {
    host.SetUi(&ui);
    for (int i = 0; i < 3; ++i) host.VstPlugIns().Add().SetDisplayName("None");
  }
  TVstPlugIn& Item(int i = 0) { return host.VstPlugIns()[i]; }
  // Loads and activates a test plug-in into item i.
  TVstPlugIn& Activate(const char* path, int i = 0) {
    TVstPlugIn& p = Item(i);
    p.SetDLLFileName(path);
    p.SetActive(true);
    return p;
  }
  TCapturingUi ui;  // outlives the host, which closes its windows through it
  TVstHost host;
};

}  // namespace qf
