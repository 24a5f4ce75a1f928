// The scanner's user interface on the program's own windows: the progress window, localised
// texts and the application's message boxes and message pumping.
#include "catalogue/FilterMapper2Enum.h"

#include "forms/Application.h"
#include "appui/Language.h"
#include "appui/Progress.h"

namespace qf {

namespace {

// One progress window, freed when the scan is done with it.
class TProgressFormDisplay : public IScanProgress {
 public:
  TProgressFormDisplay() : form_(new TProgressForm(nullptr)) {}
  ~TProgressFormDisplay() override { form_->Free(); }
  void StartProgress(const std::string& text) override { form_->StartProgress(text); }
  void SetProgressText(const std::string& text) override { form_->SetProgressText(text); }
  void StepProgress() override { form_->StepProgress(false); }
  void FinishProgress() override { form_->FinishProgress(); }

 private:
  TProgressForm* form_;
};

class TProgramScanUi : public TScanUi {
 public:
  std::unique_ptr<IScanProgress> CreateProgress() override {
    return std::make_unique<TProgressFormDisplay>();
  }
  void ShowError(const std::string& text, const std::string& caption) override {
    Application->MessageBox(text, caption, MB_OK);
  }
  void ProcessMessages() override { Application->ProcessMessages(); }
  std::string Text(int id, const std::string& english) override { return LoadStrDef(id, english); }
};

}  // namespace

std::unique_ptr<TPlugList> CreatePlugList(int startMode) {
  static TProgramScanUi ui;
  TScanUi::SetDefault(&ui);
  return std::make_unique<TPlugList>(startMode, FilterMapperScannerFactory());
}

}  // namespace qf
