#pragma once
// Open and save dialogs over the common file dialogs. Filter is "Text|*.ext|Text|*.ext2";
// Execute returns true on OK with FileName set.

#include "forms/Types.h"

#include <string>

namespace qf {

class TForm;

enum TOpenOption : unsigned {
  ofOverwritePrompt = 1,
  ofFileMustExist = 2,
  ofPathMustExist = 4,
  ofHideReadOnly = 8,
  ofEnableSizing = 16,
  ofNoChangeDir = 32,
};

class TOpenDialog {
 public:
  virtual ~TOpenDialog() = default;

  std::string Title;
  std::string Filter;
  int FilterIndex = 1;
  std::string DefaultExt;  // without the dot
  std::string FileName;
  std::string InitialDir;
  unsigned Options = ofHideReadOnly | ofEnableSizing;

  bool Execute(TForm* owner = nullptr);

 protected:
  virtual bool Run(void* ofn);  // GetOpenFileNameA
};

class TSaveDialog : public TOpenDialog {
 protected:
  bool Run(void* ofn) override;  // GetSaveFileNameA
};

}  // namespace qf
