#pragma once
// Localised texts: every caption, hint and message is looked up by string ID, first in the
// language library that Language.Ini selects ("KRV2^" + letter + ".DLL" beside the program),
// then in the program's own string table (English). Also the UI font rule for Japanese and
// the choice of the help file.

#include <windows.h>

#include <string>

namespace qf {

class TForm;

constexpr int kLanguageCount = 27;
constexpr int kLanguageJapanese = 10;

// Folder of the executable and the Windows folder, each ending in a backslash; SettingsDir is
// where Language.Ini and fontname.ini are read (the Windows folder when the program's drive
// reports no free space).
extern std::string ExeDir;
extern std::string WindowsDir;
extern std::string SettingsDir;

extern int LanguageIndex;         // 0 English, else the entry Language.Ini names
extern HMODULE LanguageLibrary;   // or nullptr
extern std::string FontName;      // from fontname.ini, empty unless set
extern int FontSize;              // from fontname.ini, 0 unless set

// Sets the folders and reads the settings; the caller has loaded the job first. Throws
// Exception when the program's folder cannot be made current.
void InitLanguage();

// Reads fontname.ini and Language.Ini from SettingsDir and loads the language library from
// ExeDir. Anything missing or unmatched leaves English.
void ReadLanguageSettings();
void FreeLanguageLibrary();

// Name of language i without its terminating NUL ("English", "Japanese", "M"...), or empty.
std::string LanguageName(int index);
// The library file for a language: ExeDir + "KRV2^" + letter + ".DLL"; empty for English.
std::string LanguageLibraryPath(int index);

// Look-ups. LoadStr gives "" for an ID found nowhere; LoadMsg and LoadCaption give a single
// blank, each in its own static buffer of 1024 bytes (overwritten by the next call of the same
// function), so one message box call can take its text from one and its caption from the other.
std::string LoadStr(int id);
const char* LoadMsg(int id);
const char* LoadCaption(int id);
// The same, giving def when the ID is found nowhere.
std::string LoadStrDef(int id, const std::string& def);
const char* LoadMsgDef(int id, const char* def);
const char* LoadCaptionDef(int id, const char* def);

// For Japanese only: the form's font becomes the Japanese Gothic UI font (or fontname.ini's
// font) at 9 points (or fontname.ini's size), and a form that does not scale itself is scaled
// by the change in font height, never beyond the screen's height.
void ApplyLanguageFont(TForm& form);

// The help file for a language in folder: "PLUGS" + the first letter of the language's name +
// ".hlp" for a language other than English, else "PLUGS.hlp"; "PLUGS.hlp" when the chosen one
// does not exist; empty when neither exists.
std::string ChooseHelpFile(const std::string& folder, int languageIndex);

}  // namespace qf
