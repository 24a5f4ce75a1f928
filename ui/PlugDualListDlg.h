#pragma once
// The exclusion-list dialog "DX Plugin Exclude List": DirectX effects move between the Include
// list and the Exclude list; OK writes "DXPlugExclude.ini" beside the catalogue.

#include <string>

#include "base/StringList.h"
#include "forms/Button.h"
#include "forms/Form.h"
#include "forms/Label.h"
#include "forms/ListBox.h"
#include "forms/PaintBox.h"

namespace qf {

class TScanUi;

// A line split at its last "=": the name before it, the value after it. Without any "=" both
// are empty; a line whose only "=" leads gives an empty value.
void SplitAtLastEquals(const std::string& line, std::string& name, std::string& value);

class TPlugDualListDlgForm : public TForm {
 public:
  explicit TPlugDualListDlgForm(TForm* owner);

  // The scan's "friendly name=CLSID" lines and the exclusion list's "CLSID=friendly name"
  // lines the dialog starts from; item 0 of each list selected.
  void SetLists(const TStringList& directXLines, const TStringList& exclusions);
  // The exclusion lines as the user left them, sorted, no two equal when case is ignored.
  const TStringList& Exclusions() const { return exclusions_; }

  // Both lists from the lines, keeping the selections where they can stay.
  void RefillExclusionLists();
  void ExcludeBtnClick();
  void IncludeBtnClick();

  TPaintBox BkGndPaintBox;
  TLabel IncludeLabel;
  TLabel ExcludeLabel;
  TListBox IncludePlugListBox;
  TListBox ExcludePlugListBox;
  TButton ExcludeBtn;
  TButton IncludeBtn;
  TButton OKBtn;
  TButton CancelBtn;

 private:
  void FormCreate();
  void BkGndPaintBoxPaint();

  TStringList directX_;
  TStringList exclusions_;
};

// Scans every DirectX effect (exclusion list off, progress shown), lets the user edit the
// exclusion list of folder and writes it on OK. False, with nothing shown, when the scan found
// no effect, and false on Cancel. Throws when the file cannot be written; the old file then
// stays as it was.
bool EditExclusionList(TForm* owner, const std::string& folder, TScanUi* ui = nullptr);

}  // namespace qf
