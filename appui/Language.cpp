/*
 * Finds texts for string IDs in the user's language, and sets up the folders, library and font
 * settings this needs. InitLanguage fills the folder names first, because ReadLanguageSettings
 * builds its paths from them before it picks the language and loads the library into the shared
 * globals. Look-ups also work before that, from the program's own strings. The Load functions
 * share one search and differ in what they return when it finds nothing.
 */
#include "appui/Language.h"

#include "base/IniFile.h"
#include "base/Platform.h"
#include "forms/Application.h"
#include "forms/Form.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace qf {

std::string ExeDir;
std::string WindowsDir;
std::string SettingsDir;
int LanguageIndex = 0;
HMODULE LanguageLibrary = nullptr;
std::string FontName;
int FontSize = 0;

namespace {

// Each entry as stored: the name and one NUL, which counts in its length.
const char* const kLanguageNames[kLanguageCount] = {
    "English", "Arabic", "B", "Chinese Traditional", "Danish", "English", "French",
    "German", "Finnish", "Italian", "Japanese", "Korean", "Chinese Simplified", "M", "N",
    "Norwegian", "Portugu\xEAs", "Hindi", "Russian", "Spanish", "Polish", "Dutch",
    "Vietnamese", "Swedish", "X", "Y", "Z",
};

// The NUL is part of the string and of the comparison, so the text from Language.Ini gets one too.
std::string StoredEntry(int i) { return std::string(kLanguageNames[i]) + '\0'; }

std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Blanks and control characters at both ends go.
std::string TrimControls(const std::string& s) {
  // Compared as signed char, accented letters would be negative and be cut off like control
  // characters.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

std::string WithBackslash(std::string s) {
  if (s.empty() || (s.back() != '\\' && s.back() != '/')) s += '\\';
  return s;
}

// Copies the string into buf when the library or the program has it; leaves buf alone
// otherwise, whatever the loader does with its own buffer for a missing ID.
void LookUp(int id, char* buf, size_t size) {
  char found[1024];
  int n = 0;
  // LoadStringA returns 0 for a missing ID, which sends the search on to the program's own table.
  if (LanguageLibrary) n = LoadStringA(LanguageLibrary, UINT(id), found, sizeof found);
  if (n <= 0) n = LoadStringA(GetModuleHandleA(nullptr), UINT(id), found, sizeof found);
  if (n <= 0) return;
  size_t len = std::min(size_t(n), size - 1);
  std::memcpy(buf, found, len);
  buf[len] = '\0';
}

char msgBuffer[1024];
char captionBuffer[1024];

}  // namespace

std::string LanguageName(int index) {
  if (index < 0 || index >= kLanguageCount) return std::string();
  return kLanguageNames[index];
}

std::string LanguageLibraryPath(int index) {
  if (index <= 0 || index >= kLanguageCount) return std::string();
  // Japanese, index 10, gives 64 + 10 = 74, the letter J; index 26 gives Z.
  return ExeDir + "KRV2^" + char(64 + index) + ".DLL";
}

void InitLanguage() {

  char windows[1025] = {};
  UINT n = GetWindowsDirectoryA(windows, 1024);
  // For a path that does not fit, the call returns the size needed, not a length; the text then
  // counts as empty.
  WindowsDir = WithBackslash(std::string(windows, n <= 1024 ? n : 0));

  ExeDir = ExeFolder();
  // A drive's root keeps its backslash: "C:" alone would name the drive's current folder.
  std::string current = ExeDir;
  if (current.size() > 3 && (current.back() == '\\' || current.back() == '/')) current.pop_back();
  if (!SetCurrentDirectoryA(current.c_str()))
    throw Exception("Cannot change to the program's folder " + current);

  ULARGE_INTEGER freeToCaller{}, total{}, free{};
  // Only a query that succeeds and reports zero bytes moves the settings; a failed query keeps the
  // program's folder.
  bool noSpace = GetDiskFreeSpaceExA(nullptr, &freeToCaller, &total, &free) && free.QuadPart == 0;
  SettingsDir = noSpace ? WindowsDir : ExeDir;

  // ReadLanguageSettings sets the index only on a match, so English must be in place before it.
  LanguageIndex = 0;
  ReadLanguageSettings();
}

void ReadLanguageSettings() {
  LanguageLibrary = nullptr;
  FontName.clear();
  FontSize = 0;

  const std::string fontFile = SettingsDir + "fontname.ini";
  if (FileExists(fontFile)) {
    TIniFile ini(fontFile);
    FontName = ini.ReadString("FONTNAME", "FontName", "");
    FontSize = ini.ReadInteger("FONTNAME", "FontSize", 0);
  }

  std::ifstream in(SettingsDir + "Language.Ini", std::ios::binary);
  if (!in.is_open()) return;
  std::string line;
  // The loop goes on after a match, so the last line that names a known language counts. Section
  // headers play no part.
  while (std::getline(in, line)) {
    if (line.size() < 9 || AsciiUpper(line.substr(0, 9)) != "LANGUAGE=") continue;
    std::string wanted = TrimControls(AsciiUpper(line.substr(9))) + '\0';
    // The first match wins: "English" stands at 0 and at 5 and gives 0.
    for (int i = 0; i < kLanguageCount; ++i) {
      if (AsciiUpper(StoredEntry(i)) == wanted) {
        LanguageIndex = i;
        break;
      }
    }
  }
  if (in.bad()) return;  // a read error loads no library
  in.close();

  if (LanguageIndex == 0) return;
  std::string path = LanguageLibraryPath(LanguageIndex);
  // The index stays set without the library, so the font and help file still follow the chosen
  // language.
  if (!FileExists(path)) return;
  HMODULE lib = LoadLibraryA(path.c_str());
  // By the convention of 16-bit Windows, values below 32 are error codes and not modules.
  if (reinterpret_cast<uintptr_t>(lib) >= 32) {
    LanguageLibrary = lib;
  } else if (lib) {
    FreeLibrary(lib);
  }
}

void FreeLanguageLibrary() {
  if (LanguageLibrary) FreeLibrary(LanguageLibrary);
  LanguageLibrary = nullptr;
}

std::string LoadStr(int id) {
  char buf[1024] = "";
  LookUp(id, buf, sizeof buf);
  return buf;
}

const char* LoadMsg(int id) {
  // LookUp leaves the buffer alone on a miss; without this blank the text of the previous call
  // would come back.
  std::strcpy(msgBuffer, " ");
  LookUp(id, msgBuffer, sizeof msgBuffer);
  return msgBuffer;
}

const char* LoadCaption(int id) {
  std::strcpy(captionBuffer, " ");
  LookUp(id, captionBuffer, sizeof captionBuffer);
  return captionBuffer;
}

std::string LoadStrDef(int id, const std::string& def) {
  std::string s = LoadStr(id);
  return s.empty() ? def : s;
}

const char* LoadMsgDef(int id, const char* def) {
  const char* s = LoadMsg(id);
  // A stored text of one single blank counts as missing too.
  return std::strcmp(s, " ") == 0 ? def : s;
}

const char* LoadCaptionDef(int id, const char* def) {
  const char* s = LoadCaption(id);
  return std::strcmp(s, " ") == 0 ? def : s;
}

void ApplyLanguageFont(TForm& form) {
  if (LanguageIndex != kLanguageJapanese) return;
  TFont font = form.Font();
  int h1 = std::abs(font.Height());
  // "MS P Gothic" in Shift-JIS.
  static const char kGothic[] = "\x82\x6C\x82\x72\x20\x82\x6F\x83\x53\x83\x56\x83\x62\x83\x4E";
  font.SetName(FontName.empty() ? std::string(kGothic) : FontName);
  font.SetStyle(0);
  font.SetSize(FontSize != 0 ? FontSize : 9);
  int h2 = std::abs(font.Height());
  form.SetFont(font);
  if (form.Scaled || h1 == h2 || h1 == 0) return;
  int screenHeight = Screen.Height();
  int formHeight = form.Height();
  // The font ratio is used unless the form would outgrow the screen. From 13 to 16 is 1.23: on a
  // screen of 768, a form 600 high may grow by 1.28 and follows the font, one 700 high is held to
  // 1.10.
  if (formHeight > 0 && double(h2) / h1 > double(screenHeight) / formHeight)
    form.ScaleBy(screenHeight, formHeight);
  else
    form.ScaleBy(h2, h1);
}

std::string ChooseHelpFile(const std::string& folder, int languageIndex) {
  std::string english = folder + "PLUGS.hlp";
  std::string chosen = english;
  std::string name = LanguageName(languageIndex);
  // Danish and Dutch share PLUGSD.hlp, as only the first letter counts.
  if (languageIndex != 0 && !name.empty()) chosen = folder + "PLUGS" + name[0] + ".hlp";
  if (FileExists(chosen)) return chosen;
  if (FileExists(english)) return english;
  return std::string();
}

}  // namespace qf
