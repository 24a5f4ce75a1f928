/*
 * Checks how Language.Ini picks a language and its string library, and how look-ups, form fonts
 * and the help file follow from that choice. The fixture gives a test its own temporary folder;
 * Select writes the ini there and calls ReadLanguageSettings, after which the test reads the
 * globals LanguageIndex and LanguageLibrary or calls the look-ups. These globals outlive a test,
 * so TearDown puts them back.
 */
#include "appui/Language.h"

#include "base/Platform.h"
#include "forms/Forms.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace qf;

namespace {

// A folder of its own standing for the program's folder, with the test language library
// ("KRV2^M.DLL") in it.
class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    static int n = 0;
    // Process ID and counter keep apart the folders of parallel runs and of tests within one run.
    // The trailing backslash is needed because file names are appended directly.
    dir_ = std::string(tmp) + "qf_lang_" + std::to_string(GetCurrentProcessId()) + "_" +
           std::to_string(n++) + "\\";
    CreateDirectoryA(dir_.c_str(), nullptr);
    std::string dll = ExeFolder() + "testlang\\KRV2^M.DLL";
    // A fatal failure here keeps the test body from running, while TearDown still cleans up.
    ASSERT_TRUE(CopyFileA(dll.c_str(), (dir_ + "KRV2^M.DLL").c_str(), FALSE)) << dll;
    ExeDir = SettingsDir = dir_;
    LanguageIndex = 0;
  }
  void TearDown() override {
    // Has to come before the deletions, since Windows does not delete a DLL file that is still
    // loaded.
    FreeLanguageLibrary();
    LanguageIndex = 0;
    FontName.clear();
    FontSize = 0;
    // A file that a new test writes must be added to this list: RemoveDirectoryA removes only an
    // empty folder.
    for (const char* f : {"KRV2^M.DLL", "Language.Ini", "fontname.ini", "PLUGS.hlp", "PLUGSR.hlp"})
      DeleteFileA((dir_ + f).c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  // Binary mode lets line ends and the \x1A byte reach the file unchanged. The temporary stream
  // closes at the end of the statement, so the file is complete before it is read.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + name, std::ios::binary) << text;
  }
  // Starts from English without a library, because an ini with no matching line leaves the index
  // as it was and would keep the previous case's language.
  void Select(const std::string& languageIni) {
    FreeLanguageLibrary();
    LanguageIndex = 0;
    Write("Language.Ini", languageIni);
    ReadLanguageSettings();
  }
  std::string dir_;
};

}  // namespace

TEST_F(LanguageTest, LanguageIniSelectsTheLanguageAndItsLibrary) {
  struct Case {
    const char* ini;
    int index;
    char letter;  // 0: no library file name
    bool loaded;  // only the M library exists
  } cases[] = {
      {"language= japanese \r\n", 10, 'J', false},
      {"LANGUAGE=English\r\n", 0, 0, false},
      {"Language=M\r\n", 13, 'M', true},
      {"LANGUAGE=French\r\nLANGUAGE=German\r\n", 7, 'G', false},
      {"LANGUAGE=German\r\nLANGUAGE=Klingon\r\n", 7, 'G', false},  // no match changes nothing
      {"LANGUAGE=M\nLANGUAGE=English\n", 0, 0, false},            // the last match wins
      {"LANGUAGEX=German\r\n LANGUAGE=German\r\n", 0, 0, false},    // the key starts the line
      {"LANGUAGE=\tportugu\xEAs\x1A", 16, 'P', false},
      {"LANGUAGE=Russian", 18, 'R', false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    Select(c.ini);
    EXPECT_EQ(LanguageIndex, c.index);
    // The path depends on the index alone, not on the file being there: German yields KRV2^G.DLL
    // although nothing could be loaded from it.
    std::string path = LanguageLibraryPath(LanguageIndex);
    if (c.letter)
      EXPECT_EQ(path, dir_ + "KRV2^" + c.letter + ".DLL");
    else
      EXPECT_EQ(path, "");
    EXPECT_EQ(LanguageLibrary != nullptr, c.loaded);
  }
}

TEST_F(LanguageTest, NoLanguageIniMeansEnglish) {
  ReadLanguageSettings();
  EXPECT_EQ(LanguageIndex, 0);
  EXPECT_EQ(LanguageLibrary, nullptr);
  EXPECT_EQ(FontName, "");
  EXPECT_EQ(FontSize, 0);
}

TEST_F(LanguageTest, LookUpsFallBackToEnglishAndToDefaults) {
  struct Expect {
    int id;
    const char* english;
    const char* withLibrary;
  } table[] = {
      {3014, "Process", "Verarbeiten"},
      {15101, "Processing", "Processing"},  // the library lacks it
      {28, "Error", "Error"},
  };
  for (bool library : {false, true}) {
    SCOPED_TRACE(library ? "library M" : "English");
    Select(library ? "LANGUAGE=M\r\n" : "");
    ASSERT_EQ(LanguageLibrary != nullptr, library);
    for (const Expect& e : table) {
      const char* want = library ? e.withLibrary : e.english;
      EXPECT_EQ(LoadStr(e.id), want);
      EXPECT_STREQ(LoadMsg(e.id), want);
      EXPECT_STREQ(LoadCaption(e.id), want);
      EXPECT_EQ(LoadStrDef(e.id, "default"), want);
      EXPECT_STREQ(LoadMsgDef(e.id, "default"), want);
    }
    // Found nowhere.
    EXPECT_EQ(LoadStr(31999), "");
    // Without a default, the look-ups that return a pointer give one blank, whereas LoadStr gives
    // an empty string.
    EXPECT_STREQ(LoadMsg(31999), " ");
    EXPECT_STREQ(LoadCaption(31999), " ");
    EXPECT_EQ(LoadStrDef(31999, "default"), "default");
    EXPECT_STREQ(LoadMsgDef(31999, "default"), "default");
    EXPECT_STREQ(LoadCaptionDef(31999, "caption"), "caption");
  }
}

// Both pointers are held across a further LoadMsg call. A caller that needs a message for longer
// has to copy it first.
TEST_F(LanguageTest, MessageAndCaptionKeepSeparateBuffers) {
  const char* msg = LoadMsg(15101);
  const char* caption = LoadCaption(28);
  EXPECT_STREQ(msg, "Processing");
  EXPECT_STREQ(caption, "Error");
  LoadMsg(3014);
  EXPECT_STREQ(caption, "Error");
  EXPECT_STREQ(msg, "Process");  // the next call of the same look-up overwrites its buffer
}

TEST_F(LanguageTest, FreeingTheLibraryReturnsToEnglish) {
  Select("LANGUAGE=M\r\n");
  EXPECT_EQ(LoadStr(3014), "Verarbeiten");
  FreeLanguageLibrary();
  EXPECT_EQ(LanguageLibrary, nullptr);
  EXPECT_EQ(LoadStr(3014), "Process");
}

// The expected heights are points * 96 / 72, so 9 points give -12 and 12 points -16. The label
// moves by new over old font height: 26 * 12 / 13 = 24 and 26 * 16 / 13 = 32.
TEST_F(LanguageTest, JapaneseFontRule) {
  const std::string gothic = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
  struct Case {
    const char* name;
    const char* ini;        // Language.Ini
    const char* fontIni;    // fontname.ini, or nullptr
    bool scaled;            // the form scales itself
    std::string wantName;
    int wantHeight;         // at 96 dpi
    int wantLabelLeft;      // a label placed at 26
  } cases[] = {
      {"English is left alone", "LANGUAGE=English", nullptr, false, "MS Sans Serif", -13, 26},
      {"Gothic at 9 points", "LANGUAGE=Japanese", nullptr, false, gothic, -12, 24},
      {"fontname.ini's font", "LANGUAGE=Japanese",
       "[FONTNAME]\r\nFontName=Arial\r\nFontSize=12\r\n", false, "Arial", -16, 32},
      {"a scaling form is not rescaled", "LANGUAGE=Japanese", nullptr, true, gothic, -12, 26},
  };
  ASSERT_EQ(Screen.PixelsPerInch(), 96);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one folder, so the file written for the Arial case has to go before the next
    // case expects the default font.
    if (c.fontIni)
      Write("fontname.ini", c.fontIni);
    else
      DeleteFileA((dir_ + "fontname.ini").c_str());
    Select(c.ini);
    TForm form;
    form.Scaled = c.scaled;
    TFont f = form.Font();
    f.SetName("MS Sans Serif");
    f.SetHeight(-13);
    f.SetStyle(fsBold);
    form.SetFont(f);
    form.SetClientSize(392, 98);
    TLabel label(&form);
    label.SetBounds(26, 26, 130, 13);
    ApplyLanguageFont(form);
    EXPECT_EQ(form.Font().Name(), c.wantName);
    EXPECT_EQ(form.Font().Height(), c.wantHeight);
    EXPECT_EQ(label.Font().Height(), c.wantHeight);  // controls follow the form
    EXPECT_EQ(label.Left(), c.wantLabelLeft);
    // The Japanese rule also drops the bold style; English keeps it.
    EXPECT_EQ(form.Font().Style(), LanguageIndex == kLanguageJapanese ? 0u : unsigned(fsBold));
  }
}

TEST_F(LanguageTest, JapaneseScalingStopsAtTheScreenHeight) {
  Write("fontname.ini", "[FONTNAME]\r\nFontSize=300\r\n");
  Select("LANGUAGE=Japanese");
  TForm form;
  form.Scaled = false;
  form.SetClientSize(200, 200);
  TLabel label(&form);
  label.SetBounds(100, 100, 10, 10);
  // Read before the call, because the expected factor uses the form's height before scaling.
  int formHeight = form.Height();
  ApplyLanguageFont(form);
  // The font grows 400 / 11 times, far more than the screen allows: scaled by screen / form.
  EXPECT_EQ(label.Top(), MulDiv(100, Screen.Height(), formHeight));
}

TEST_F(LanguageTest, HelpFileChoice) {
  struct Case {
    int language;
    bool russianFile, englishFile;
    const char* want;
  } cases[] = {
      {18, true, true, "PLUGSR.hlp"},
      {18, false, true, "PLUGS.hlp"},
      {18, false, false, ""},
      {0, true, true, "PLUGS.hlp"},
      {13, false, true, "PLUGS.hlp"},  // PLUGSM.hlp is not there
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + " " + c.want);
    // Both files are removed first so that a case sees just the ones it asks for. Language 18
    // prefers PLUGSR.hlp, then takes PLUGS.hlp, and gets an empty path when neither exists.
    DeleteFileA((dir_ + "PLUGSR.hlp").c_str());
    DeleteFileA((dir_ + "PLUGS.hlp").c_str());
    if (c.russianFile) Write("PLUGSR.hlp", "r");
    if (c.englishFile) Write("PLUGS.hlp", "e");
    std::string want = *c.want ? dir_ + c.want : "";
    EXPECT_EQ(ChooseHelpFile(dir_, c.language), want);
  }
}

// Valid indexes run from 0 to 26; one step outside at either end gives an empty name instead of a
// failure.
TEST(LanguageNames, TableOfTwentySevenWithLetters) {
  EXPECT_EQ(LanguageName(0), "English");
  EXPECT_EQ(LanguageName(5), "English");
  EXPECT_EQ(LanguageName(10), "Japanese");
  EXPECT_EQ(LanguageName(16), "Portugu\xEAs");
  EXPECT_EQ(LanguageName(26), "Z");
  EXPECT_EQ(LanguageName(27), "");
  EXPECT_EQ(LanguageName(-1), "");
}
