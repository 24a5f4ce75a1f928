/*
 * Lets the user pick which DirectX effects are excluded and stores the choice as a text file.
 * EditExclusionList scans, hands the scan's lines and the current exclusions to the dialog, and
 * writes the edited list after OK. Inside the dialog directX_ stays as given while exclusions_
 * changes; both boxes are rebuilt from these two lists after a move, so the boxes hold no state of
 * their own but the selection. SetLists has to run before ShowModal, or both boxes are empty.
 */
#include "ui/PlugDualListDlg.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "appui/ColorFade.h"
#include "appui/Language.h"
#include "catalogue/FilterMapper2Enum.h"

namespace qf {

// Name and value must not refer to the same string as line, because name is assigned before value
// is cut from line. Splitting at the last "=" leaves earlier ones in the name: "A=B={id}" gives
// "A=B" and "{id}".
void SplitAtLastEquals(const std::string& line, std::string& name, std::string& value) {
  const size_t eq = line.rfind('=');
  if (eq == std::string::npos) {
    name.clear();
    value.clear();
    return;
  }
  name = line.substr(0, eq);
  value = eq == 0 ? std::string() : line.substr(eq + 1);
}

TPlugDualListDlgForm::TPlugDualListDlgForm(TForm* owner)
    : TForm(owner),
      BkGndPaintBox(this),
      IncludeLabel(this),
      ExcludeLabel(this),
      IncludePlugListBox(this),
      ExcludePlugListBox(this),
      ExcludeBtn(this),
      IncludeBtn(this),
      OKBtn(this),
      CancelBtn(this) {
  SetCaption("DX Plugin Exclude List");
  SetBorderStyle(TBorderStyle::Dialog);
  SetBorderIcons(0);
  SetPosition(TPosition::ScreenCenter);
  SetShowHint(true);
  SetClientSize(417, 305);

  BkGndPaintBox.Name = "BkGndPaintBox";
  BkGndPaintBox.SetBounds(0, 0, 417, 305);
  BkGndPaintBox.SetEnabled(false);
  BkGndPaintBox.OnPaint = [this] { BkGndPaintBoxPaint(); };

  IncludeLabel.Name = "IncludeLabel";
  IncludeLabel.SetBounds(8, 8, 169, 16);
  IncludeLabel.SetCaption("Include");
  ExcludeLabel.Name = "ExcludeLabel";
  ExcludeLabel.SetBounds(240, 8, 169, 16);
  ExcludeLabel.SetCaption("Exclude");

  IncludePlugListBox.Name = "IncludePlugListBox";
  IncludePlugListBox.SetBounds(8, 26, 169, 233);
  IncludePlugListBox.SetTabStop(true);
  IncludePlugListBox.OnDblClick = [this] { ExcludeBtnClick(); };
  ExcludePlugListBox.Name = "ExcludePlugListBox";
  ExcludePlugListBox.SetBounds(240, 26, 169, 233);
  ExcludePlugListBox.SetTabStop(true);
  ExcludePlugListBox.OnDblClick = [this] { IncludeBtnClick(); };

  ExcludeBtn.Name = "ExcludeBtn";
  ExcludeBtn.SetBounds(189, 100, 39, 31);
  ExcludeBtn.SetCaption(">");
  ExcludeBtn.SetTabStop(true);
  ExcludeBtn.OnClick = [this] { ExcludeBtnClick(); };
  IncludeBtn.Name = "IncludeBtn";
  IncludeBtn.SetBounds(189, 144, 39, 31);
  IncludeBtn.SetCaption("<");
  IncludeBtn.SetTabStop(true);
  IncludeBtn.OnClick = [this] { IncludeBtnClick(); };

  OKBtn.Name = "OKBtn";
  OKBtn.SetBounds(114, 270, 89, 25);
  OKBtn.SetCaption("OK");
  OKBtn.SetTabStop(true);
  OKBtn.SetDefault(true);
  // OK and Cancel have no click handler; they carry a modal result, and EditExclusionList tells
  // them apart by what ShowModal returns.
  OKBtn.ModalResult = mrOk;
  CancelBtn.Name = "CancelBtn";
  CancelBtn.SetBounds(214, 270, 89, 25);
  CancelBtn.SetCaption("Cancel");
  CancelBtn.SetTabStop(true);
  CancelBtn.Cancel = true;
  CancelBtn.ModalResult = mrCancel;

  // Set before SetLists adds a line, so that each Add already puts the line in its sorted place
  // and drops a repeated one.
  exclusions_.SetSorted(true);
  exclusions_.SetDuplicates(TDuplicates::dupIgnore);

  OnCreate = [this] { FormCreate(); };
  DoCreate();
}

void TPlugDualListDlgForm::FormCreate() {
  ApplyLanguageFont(*this);
  // The arrows stay large and bold whatever the language font.
  for (TButton* arrow : {&ExcludeBtn, &IncludeBtn}) {
    TFont font = arrow->Font();
    font.SetHeight(-16);
    font.SetStyle(fsBold);
    arrow->SetFont(font);
  }
}

void TPlugDualListDlgForm::BkGndPaintBoxPaint() { PaintDarkeningBackground(&BkGndPaintBox); }

void TPlugDualListDlgForm::SetLists(const TStringList& directXLines, const TStringList& exclusions) {
  // The order is kept as given, because the items of the Include box refer to these lines by
  // number.
  directX_ = directXLines;
  exclusions_.Clear();
  for (int i = 0; i < exclusions.Count(); ++i) exclusions_.Add(exclusions[i]);
  IncludePlugListBox.ClearItems();
  ExcludePlugListBox.ClearItems();
  RefillExclusionLists();
  IncludePlugListBox.SetItemIndex(IncludePlugListBox.ItemCount() > 0 ? 0 : -1);
  ExcludePlugListBox.SetItemIndex(ExcludePlugListBox.ItemCount() > 0 ? 0 : -1);
}

void TPlugDualListDlgForm::RefillExclusionLists() {
  // Read before the boxes are cleared, since the selected rows are gone afterwards.
  const int includeIndex = IncludePlugListBox.ItemIndex();
  const int excludeIndex = ExcludePlugListBox.ItemIndex();
  IncludePlugListBox.ClearItems();
  ExcludePlugListBox.ClearItems();
  std::string name, value;
  for (int i = 0; i < directX_.Count(); ++i) {
    SplitAtLastEquals(directX_[i], name, value);
    bool excluded = false;
    // The CLSID alone decides, so two scanned lines with one CLSID both leave the Include box. The
    // loop ends at the first match.
    for (int j = 0; j < exclusions_.Count() && !excluded; ++j)
      excluded = exclusions_.Names(j) == value;
    if (!excluded) IncludePlugListBox.AddItem(name + "=" + std::to_string(i));
  }
  // Rows follow exclusions_ one to one, and IncludeBtnClick relies on that to delete by row. An
  // exclusion that matches no scanned effect gets its row too.
  for (int j = 0; j < exclusions_.Count(); ++j) {
    SplitAtLastEquals(exclusions_[j], name, value);
    ExcludePlugListBox.AddItem(value);
  }
  // Keeps the row number, not the item: after row 1 of 5 is moved away, row 1 holds the next
  // effect, and after row 4 is moved the index is cut to 3.
  auto reselect = [](TListBox& box, int index) {
    if (box.ItemCount() == 0) return;
    if (index < 0) index = 0;
    if (index >= box.ItemCount()) index = box.ItemCount() - 1;
    box.SetItemIndex(index);
  };
  reselect(IncludePlugListBox, includeIndex);
  reselect(ExcludePlugListBox, excludeIndex);
  ExcludeBtn.SetEnabled(IncludePlugListBox.ItemCount() > 0);
  IncludeBtn.SetEnabled(ExcludePlugListBox.ItemCount() > 0);
}

void TPlugDualListDlgForm::ExcludeBtnClick() {
  const int selected = IncludePlugListBox.ItemIndex();
  if (selected < 0) return;
  // Split at the last "=": a friendly name may hold one itself.
  const std::string item = IncludePlugListBox.Item(selected);
  const std::string name = item.substr(0, item.rfind('='));
  // Of two effects with one friendly name, the one listed first is meant.
  int line = -1;
  for (int i = 0; i < IncludePlugListBox.ItemCount() && line < 0; ++i) {
    const std::string other = IncludePlugListBox.Item(i);
    const size_t eq = other.rfind('=');
    if (CompareText(other.substr(0, eq), name) == 0) line = std::atoi(other.c_str() + eq + 1);
  }
  // Without a match line is still -1, and a number outside directX_ must not index it.
  if (line < 0 || line >= directX_.Count()) return;
  std::string friendly, clsid;
  SplitAtLastEquals(directX_[line], friendly, clsid);
  // The halves change places: the scan line "Reverb={id}" becomes the exclusion "{id}=Reverb".
  exclusions_.Add(clsid + "=" + friendly);
  RefillExclusionLists();
}

void TPlugDualListDlgForm::IncludeBtnClick() {
  const int selected = ExcludePlugListBox.ItemIndex();
  if (selected < 0 || selected >= exclusions_.Count()) return;
  exclusions_.Delete(selected);
  RefillExclusionLists();
}

namespace {

// Written beside the old file and moved over it, so a failed write leaves the old list whole.
void WriteExclusionFile(const std::string& path, const TStringList& lines) {
  const std::string temp = path + ".new";
  const std::string text = lines.Text();
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) throw std::runtime_error("Cannot create file " + temp);
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // The earlier result stands last in this condition and the next, so the flush and the close run
  // even after a failed write and the file handle is not leaked.
  ok = std::fflush(f) == 0 && !std::ferror(f) && ok;
  ok = std::fclose(f) == 0 && ok;
  // The file is closed by now, as Windows would refuse to move it while this handle is open. After
  // a failed write the move is not tried.
  if (!ok || !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    DeleteFileA(temp.c_str());
    throw std::runtime_error("Cannot write file " + path);
  }
}

}  // namespace

bool EditExclusionList(TForm* owner, const std::string& folder, TScanUi* ui) {
  TFilterMapper2Enum scanner(false, true, true, ui, folder);
  if (scanner.DirectXCount() == 0) return false;
  TPlugDualListDlgForm dialog(owner);
  dialog.SetLists(scanner.DirectXList(), scanner.ExclusionList());
  // The dialog edits its own copies, so leaving here on Cancel needs no undoing.
  if (dialog.ShowModal() != mrOk) return false;
  WriteExclusionFile(folder + kExclusionListFile, dialog.Exclusions());
  return true;
}

}  // namespace qf
