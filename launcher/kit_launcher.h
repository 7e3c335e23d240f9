// The launcher's program-wide state and the operations of its subsystems.
// Every table is a fixed array with its count beside it; every text buffer has
// its capacity here, in units (bytes or UTF-16 units) with the NUL included.
#pragma once

#include "plat.h"
#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------- capacities
enum {
    MAX_TABS = 12,
    MAX_FIELDS = 96,
    MAX_OVERRIDES = 400,
    MAX_PAD = 32,
    INI_LINE_CAP = 800,    // launcher.ini line buffer: at most 799 bytes a line
    VALUE_CAP = 512,       // a value of the game's settings file
    PAD_CAPTION_CAP = 80,  // the caption of a pad field's capture button
    DESC_CAP = 300         // a field's description, in UTF-16 units
};

// ---------------------------------------------------------------- configuration
enum FieldType {
    FT_BOOL = 0,
    FT_CHOICE = 1,
    FT_INT = 2,
    FT_PATH = 3,
    FT_TEXT = 4,
    FT_PAD = 5,
    FT_RESOLUTION = 6,
    FT_COUNT = 7
};
// The type words of a field declaration, by FieldType.
extern const char* const FIELD_TYPE_NAMES[FT_COUNT];

struct TabDef {
    wchar_t label[48];    // caption; from id, may be overridden
    wchar_t header[160];  // optional bold line above the fields; empty when none
    char id[48];          // section name after "tab."
    HWND hHeader;         // header static; null when header is empty
};

struct FieldDef {
    int32_t tab;     // index in T
    int32_t type;    // FieldType
    int32_t lo, hi;  // range of an FT_INT field
    int32_t code;    // button code of an FT_PAD field, 0 = no button
    char sec[48];    // section in the game's settings file
    char key[48];    // key in that section
    // The height's key of a resolution field declared "sec/width+height",
    // whose key then holds the width; "" when one key holds both.
    char key2[48];
    char opts[256];  // choice entries, or the range text of an int
    // The choice entries as the tab declares them, before a translation
    // replaces opts: the label of a stored value that the translation lacks.
    char base_opts[256];
    // The value shown when the field was made (or last saved, for a number):
    // what Save keeps for a choice whose value no entry holds, and for an
    // emptied number box.
    char kept[VALUE_CAP];
    char def[64];  // default value
    char id[16];   // the declaring key in launcher.ini
    wchar_t label[96];
    // What the field does, for its tooltip and the status line while it has
    // the focus; empty when the declaration has no sixth part.
    wchar_t desc[DESC_CAP];
    HWND hCtl;     // value control (capture button for FT_PAD)
    HWND hBrowse;  // "..." of FT_PATH
    HWND hLabel;   // label static of all types but FT_BOOL
    HWND hUpDown;  // the arrows of an FT_INT box
};

struct TextOverride {
    char code[16];  // language code: section name after "lang."
    char key[80];
    char value[600];  // UTF-8
};

struct LauncherSettings {
    char game_title[160];
    char game_ini[260];
    char exe[260];
    char args[512];
    char lang[16];
    char seed_section[48];
    char seed_file[260];
};

struct PadButton {
    wchar_t name[24];
    int32_t code;
    uint32_t mask;  // wButtons bits, 0x10000 left trigger, 0x20000 right trigger
};

extern TabDef T[MAX_TABS];
extern int nt;
extern FieldDef F[MAX_FIELDS];
extern int nf;
extern TextOverride OV[MAX_OVERRIDES];
extern int nov;
extern PadButton P[MAX_PAD];
extern int np_;
extern int cap;  // index in F of the pad field under capture, -1 when none

extern LauncherSettings LS;  // the raw [launcher] values

// [extract] settings, UTF-8 bytes
extern int X_on;
extern char X_dir[260];
extern char X_accept[160];
extern char X_verify[512];
extern char X_set[100];
extern char X_cmd[700];
extern char X_mode[16];
extern char X_dat[260];   // the DAT of known dumps, relative to the launcher's folder; "" for none
extern char X_check[16];  // "strict" (any letter case) fails an import the DAT does not know

// Derived values, computed once after the overrides.
extern wchar_t dir[260];  // launcher's directory, no trailing backslash
extern wchar_t gameini_w[260];
extern char ini_game[520];       // full path of the game's settings file, ANSI code page
extern wchar_t ini_game_w[520];  // the same path in UTF-16, the one the file is opened by
extern wchar_t exe_name[260];
extern wchar_t exe_args[512];
extern wchar_t game_title_w[160];  // the game title shown in the window title

// The keys of the settings sections ([launcher], [extract], [pad]) that the
// reader takes, each section's in the order that messages list them. take
// stores the value: a text into store (cap bytes), or by a rule of its own
// (the seed, the map) where store is null.
struct IniKey {
    const char* section;
    const char* key;
    char* store;
    size_t cap;
    void (*take)(const IniKey* k, char* value);
};
enum { INI_KEY_COUNT = 15 };
extern const IniKey INI_KEYS[INI_KEY_COUNT];
// The index in INI_KEYS of section's key; -1 when the reader does not take it.
int ini_key(const char* section, const char* key);

// Puts every table, setting and derived value back to its start value.
void reset_config(void);
// Sets dir from the running executable's path.
void find_dir(void);
// Reads dir\launcher.ini into the tables; a missing file leaves the defaults.
void load_config(void);
// Reads launcher.ini from an explicit path (what load_config does after locating it).
void load_config_file(const wchar_t* path);
// Fills gameini_w, ini_game, ini_game_w, exe_name, exe_args and game_title_w.
void compute_derived(void);
char* trim(char* s);
// copy_bytes for UTF-8 text: a cut never splits a character.
size_t copy_utf8(char* dst, size_t cap_bytes, const char* src);

// ---------------------------------------------------------------- language and texts
enum TextId {
    TXT_PRESS_A_BUTTON,
    TXT_NONE,
    TXT_BUTTON_NUMBER,
    TXT_XINPUT_MISSING,
    TXT_PRESS_PAD_BUTTON,
    TXT_LABEL_VALUE,
    TXT_BUTTON_NOT_IN_TABLE,
    TXT_CANNOT_START,
    TXT_LAUNCHER,
    TXT_EXTRACTOR_FAILED,
    TXT_CHDMAN_FAILED,
    TXT_EXTRACTION_FAILED,
    TXT_FAILED,
    TXT_ALREADY_RUNNING,
    TXT_UNSUPPORTED_FORMAT,
    TXT_IMAGE_SAVED,
    TXT_EXTRACTING,
    TXT_EXTRACTION_FINISHED,
    TXT_FILES_MISSING,
    TXT_SETTINGS_SAVED,
    TXT_WINDOW_TITLE,
    TXT_VERSION_LINE,
    TXT_DROP_HINT,
    TXT_SAVE,
    TXT_PLAY,
    TXT_QUIT,
    TXT_INPUT_CANCELLED,
    TXT_NO_BUTTON,
    // Texts of our own for failures that must not pass as successes.
    TXT_SETTINGS_NOT_SAVED,
    TXT_WINDOW_FAILED,
    // The import's refusals of texts that would not fit their buffers whole.
    TXT_PATH_TOO_LONG,
    TXT_NAME_TOO_LONG,
    TXT_UTF8_PATH_TOO_LONG,
    TXT_COMMAND_TOO_LONG,
    TXT_EXTENSION_TOO_LONG,
    TXT_JOB_NOT_STARTED,
    // A path that the game's settings file (ANSI code page) cannot hold as it is.
    TXT_PATH_NOT_ANSI,
    // An image whose name would make the destination another folder, or none.
    TXT_NAME_UNUSABLE,
    // The archive route: its first step, and why an archive cannot be unpacked.
    TXT_UNPACKING,
    TXT_ARCHIVE_CANNOT_OPEN,
    TXT_ARCHIVE_DAMAGED,
    TXT_ARCHIVE_ENCRYPTED,
    TXT_DISK_FULL,
    TXT_ENTRY_REFUSED,
    TXT_ENTRY_NOT_WRITTEN,
    TXT_LINK_IN_DEST,
    // A program the system would not start, with the system's reason.
    TXT_SYSTEM_ERROR,
    TXT_EXTRACTOR_NOT_STARTED,
    TXT_CHDMAN_NOT_STARTED,
    // What Save did not write as a field shows it, and a number it brought into range.
    TXT_FIELD_NOT_ANSI,
    TXT_FIELD_TOO_LONG,
    TXT_OTHERS_SAVED,
    TXT_NUMBER_SET,
    // An [extract] dir with a folder level that Windows cannot keep as named.
    TXT_DIR_UNUSABLE,
    // An import stopped by the user, and what the window says while one runs.
    TXT_IMPORT_CANCELLED,
    TXT_CANCEL,
    TXT_PLAY_WHILE_IMPORTING,
    TXT_QUIT_WHILE_IMPORTING,
    TXT_STOPPING_IMPORT,
    // A temporary file that stayed after its retries (another program holds it).
    TXT_LEFT_BEHIND,
    // The built-in extractor's failures, from their parts (KxFailure).
    TXT_KX_BAD_CUE,
    TXT_KX_CUE_OUTSIDE,
    TXT_KX_CANNOT_OPEN,
    TXT_KX_NOT_ISO,
    TXT_KX_BAD_DIRECTORY,
    TXT_KX_PATH_TOO_LONG,
    TXT_KX_BROKEN_CHAIN,
    TXT_KX_NO_SPACE,
    TXT_KX_READ_ERROR,
    TXT_KXB_GAP,
    TXT_KXB_OVERLAP,
    TXT_KXB_PAST_END,
    TXT_KXB_OTHER_NAMES,
    TXT_KXB_LAST_CONTINUES,
    // The archive reader's own words in its details (KxArchiveFailure).
    TXT_KXA_UNREADABLE_NAME,
    TXT_KXA_DAMAGED,
    TXT_KXA_TOO_LONG,
    TXT_KXA_SHORT,
    TXT_KXA_GZIP_CHECK,
    TXT_KXA_CANNOT_BE_READ,
    TXT_KXA_NOT_FOUND,
    TXT_KXA_ACCESS_DENIED,
    // The disc's directories unreadable for the image reader's reason (a CHD's hunk).
    TXT_KX_DIRECTORY_READ,
    TXT_KX_IMAGE_READ,
    // Added after a failed write the system refused: its likely cause.
    TXT_ACCESS_DENIED_WHY,
    // The check of the imported disc against the DAT of known dumps.
    TXT_CHECKING_DISC,
    TXT_DISC_KNOWN,
    TXT_DISC_DIFFERS,
    TXT_DISC_UNKNOWN,
    TXT_DISC_SUPPORTED,
    TXT_DISC_MORE,
    TXT_DISC_UNCHECKABLE,
    TXT_DISC_UNREADABLE,
    TXT_DAT_UNUSABLE,
    TXT_DAT_OUTSIDE,
    TXT_DAT_NOT_OPENED,
    // The gamepad capture's wait while no pad is connected.
    TXT_NO_GAMEPAD,
    // An import step with its percentage and sizes (MB of 1,000,000 bytes).
    TXT_STEP_FIGURES,
    // Unsaved changes: the question before closing, and the defaults button.
    TXT_UNSAVED_QUESTION,
    TXT_DONT_SAVE,
    TXT_DEFAULTS,
    TXT_DEFAULTS_TIP,
    TXT_DEFAULTS_TAB_DONE,
    TXT_DEFAULTS_ALL_DONE,
    // A number field's range, in its tooltip.
    TXT_INT_RANGE,
    // What a screen reader is told of a path's browse button and of a tab.
    TXT_ACCESS_BROWSE,
    TXT_ACCESS_SWITCH,
    TXT_COUNT
};

extern const wchar_t* const TXT[TXT_COUNT][2];
// The system's own words for a Win32 error code, with the code, in out:
// "The system cannot find the file specified (error 2)".
void system_reason(unsigned long code, wchar_t* out, size_t cap);
// Whether a write failed because the system refused the access (a Win32
// ERROR_ACCESS_DENIED; the extractor's own writes tell EACCES and EPERM
// apart themselves). Controlled folder access and a read-only folder or file
// both answer so.
int is_access_denied(unsigned long win_error);
// Adds after the text already in out (cap units in all), as a sentence of its
// own, the likely cause of such a refusal: ". Access denied: ...".
void add_denied_reason(wchar_t* out, size_t cap);
// The same for any failed write: that cause for an access denied, else the
// system's words for win_error with its code.
void add_write_reason(wchar_t* out, size_t cap, unsigned long win_error);
extern char g_code[16];
extern int g_lang;  // 0 English, 1 French

// The user-interface language; tests replace it, the default asks Windows.
// clang-format off
extern LANGID (WINAPI* ui_language)(void);
// clang-format on

// The language code that a [launcher] lang setting gives: the user-interface
// language's when it is empty or "auto", else the setting, lowered.
void language_of_setting(const char* setting, char* code, size_t cap);
// Puts code (lowered) in effect: g_code, and g_lang for the texts it has.
void set_language(const char* code);
// Puts the language of LS.lang in effect.
void pick_language(void);
void apply_overrides(void);
// The text of id in the language in effect.
const wchar_t* tx(int id);
// name as the texts that put "de" before a name want it (TXT_EXTRACTING,
// TXT_UNPACKING): as it is in English; in French after "d'" before a vowel
// or an h, else after "de ".
size_t name_after_de(wchar_t* out, size_t cap, const wchar_t* name);

// ---------------------------------------------------------------- bounded text helpers
// Each copies or formats into dst of cap units, cuts what does not fit and always
// terminates; the result is the number of units stored before the NUL.
size_t copy_bytes(char* dst, size_t cap, const char* src);
size_t copy_wide(wchar_t* dst, size_t cap, const wchar_t* src);
// UTF-8 to UTF-16, cut at a character boundary.
size_t utf8_to_wide(wchar_t* dst, size_t cap, const char* src);
// UTF-16 to the ANSI code page (CP_ACP) or to UTF-8; a cut never splits a character.
size_t wide_to_acp(char* dst, size_t cap, const wchar_t* src);
size_t wide_to_utf8(char* dst, size_t cap, const wchar_t* src);
// The whole of src in the ANSI code page, with no look-alike put in for a
// character that the code page lacks; -1 (dst empty) when a character has no
// byte of its own or the text does not fit cap bytes whole.
int wide_to_acp_exact(char* dst, size_t cap, const wchar_t* src);
size_t acp_to_wide(wchar_t* dst, size_t cap, const char* src);
// Wide printf with the Windows meaning of %s (UTF-16) and %S (bytes).
size_t wfmt(wchar_t* dst, size_t cap, const wchar_t* fmt, ...);
// Reports whether a whole text fits: 1 when it would not be cut.
int fits_wide(size_t cap, const wchar_t* src);
// 1 when the first na units of a and nb units of b are the same text, letter
// case ignored as Windows ignores it in file names.
int same_text_nocase(const wchar_t* a, size_t na, const wchar_t* b, size_t nb);

// ---------------------------------------------------------------- settings values
#define MISSING_MARK "\x01"
// One entry of the game's settings file, whose texts are ANSI code page bytes:
// the value of sec/key, or def when the key is absent (cut to out_cap, at a
// character boundary); and the write of one, 0 when it reached the file.
void game_ini_get(const char* sec, const char* key, const char* def, char* out, size_t out_cap);
int game_ini_put(const char* sec, const char* key, const char* value);
// The game's settings file with a UTF-8 byte-order mark, which the profile
// functions of Windows misread; read and written as they treat a file without it.
// The length of the mark at the start of text: 3, or 0 without one.
size_t profile_skip_mark(const char* text, size_t len);
// 1 with the value of sec/key of the profile text in out (cut to cap), 0 when absent.
int profile_text_get(const char* text, size_t len, const char* sec, const char* key, char* out, size_t cap);
// The text with sec/key set to value, into out (cap bytes); its length, or -1
// when it does not fit. Every other byte stays, the mark too.
long profile_text_put(const char* text, size_t len, const char* sec, const char* key, const char* value,
                      char* out, size_t cap);
// 1 when the file at path starts with the mark.
int profile_file_has_mark(const wchar_t* path);
// profile_text_get and profile_text_put over the file at path; the put gives
// 0 when the file holds the new text whole, -1 when it keeps the old one.
int profile_file_get(const wchar_t* path, const char* sec, const char* key, char* out, size_t cap);
int profile_file_put(const wchar_t* path, const char* sec, const char* key, const char* value);
// The call that writes one key of the game's settings file; a test puts in one
// that fails as Windows does where the folder is protected.
// clang-format off
extern BOOL (WINAPI* settings_write)(LPCWSTR sec, LPCWSTR key, LPCWSTR value, LPCWSTR file);  // WritePrivateProfileStringW
// clang-format on
// The current value of field i: game's settings file, else seed file, else def.
void load_value(int i, char* out, size_t out_cap);
// What field i would show if the game's settings file had no value for it:
// the seed file's, else def.
void default_value(int i, char* out, size_t out_cap);
// 1 with the value of key in the seed file, 0 when not found.
int seed_value(const char* key, char* out, size_t out_cap);
// The value part of choice entry s of opts; 0 when there is none.
int choice_value(const char* opts, int s, char* out, size_t out_cap);
// Both parts of choice entry s of opts; 0 when there is none.
int choice_entry(const char* opts, int s, char* label, size_t label_cap, char* value, size_t value_cap);
// The range that Save brings field f's number into: lo..hi, or hi alone when
// the range is empty (lo above hi), as Save then always writes hi.
void int_range(const FieldDef* f, int32_t* lo, int32_t* hi);
// Sets a created control to the value, by field type.
void show_value(int i, const char* v);
// Sets a control that already shows a value to another one, by field type.
void put_value(int i, const char* v);
// The number that Save writes for what a number box holds (typed), into out:
// an empty box or a minus alone is kept, the rest brought into lo..hi.
// 1 when that number is not what was typed.
int number_in_range(const char* typed, const char* kept, int32_t lo, int32_t hi, char* out, size_t cap);
// The value field i's control shows, as Save reads it, for comparing with an
// earlier one (a text as the box holds it, also one Save would refuse); -1
// when it does not fit cap units, which no earlier value of cap units equals.
int shown_text(int i, wchar_t* out, size_t cap);
enum SaveResult {
    SAVE_OK = 0,
    SAVE_NOT_WRITTEN = -1,  // a write did not reach the file
    SAVE_FIELD_REFUSED = 1  // every write reached it, but a field could not be written as it shows
};
// Writes every field that the file can hold as its control shows it; a SaveResult.
// What it refused or changed is kept for save_text.
int save(void);
// 1 when the last save wrote field i as its control showed it.
int save_wrote(int i);
// The status text of the last save, whose result was result: what was
// refused, which numbers were brought into their range, or that all was saved.
void save_text(int result, wchar_t* out, size_t cap);
// The status text of a write that did not reach the game's settings file, the
// same whoever wrote: Save, or an import recording its image.
void not_saved_text(wchar_t* out, size_t cap);

// ---------------------------------------------------------------- screen resolutions
// A resolution field is a drop-down list of the modes of the screen the
// window is on, widest first, then tallest. One key holds WIDTHxHEIGHT (the
// separator is the declaration's options, "x" when empty), or two keys hold
// the width and the height ("sec/width+height"). Its value, as load_value
// gives it and the field keeps it, is the one key's text, or for two keys the
// width's text, a line feed and the height's.
enum { MAX_SCREEN_MODES = 128, RESOLUTION_SEP_CAP = 8 };
struct ScreenMode {
    int32_t w, h;
};
extern ScreenMode screen_modes[MAX_SCREEN_MODES];
extern int nscreen_modes;
extern ScreenMode screen_current;  // the screen's mode now; 0 x 0 when unknown
// Puts m into the sorted table (wider first, then taller) unless it is there
// already; a table that is full keeps the widest modes.
void add_screen_mode(ScreenMode m);
#ifdef _WIN32
// How the modes are asked for; tests put in one that plays a screen's list.
// clang-format off
extern BOOL (WINAPI* display_settings)(LPCWSTR device, DWORD mode, DEVMODEW* dm);  // EnumDisplaySettingsW
// clang-format on
#endif
// Fills screen_modes and screen_current from device (null: the primary screen).
void read_screen_modes(const wchar_t* device);
// The same for the screen that holds window w (MonitorFromWindow).
void read_window_screen_modes(HWND w);
// The separator of field fd's one key: its options, else "x".
const char* resolution_sep(const FieldDef* fd);
// 1 with *w, *h when text is exactly WIDTH sep HEIGHT in decimal, no blank
// and no leading zero: a text that writes back byte for byte.
int parse_resolution(const char* text, const char* sep, int32_t* w, int32_t* h);
// The default of field fd as its value: its declared default (WIDTHxHEIGHT,
// or in the field's own separator), else the screen's current mode; ""
// when neither is known.
void resolution_default(const FieldDef* fd, char* out, size_t cap);
// The value of field fd for mode m.
void resolution_value(const FieldDef* fd, ScreenMode m, char* out, size_t cap);
// 1 with the mode that value v of fd names; 0 when it names none exactly.
int resolution_of_value(const FieldDef* fd, const char* v, ScreenMode* m);

// ---------------------------------------------------------------- gamepad table
void pad_map(char* value);
// The caption of field i's capture button, composed into buf.
void pad_caption(int i, wchar_t* buf, size_t buf_cap);
// The caption of a capture button holding code while nothing is captured.
void pad_code_caption(int32_t code, wchar_t* buf, size_t buf_cap);
void pad_text(int i);

// ---------------------------------------------------------------- window
enum {
    ID_TAB = 100,
    ID_PLAY = 101,
    ID_SAVE = 102,
    ID_QUIT = 103,
    ID_CANCEL_IMPORT = 104,  // in Play's place while an import runs
    ID_DEFAULTS = 105,
    ID_BROWSE_BASE = 200,
    ID_PADCAP_BASE = 400,
    CAPTURE_TIMER_ID = 1
};
#define LAUNCHER_CLASS L"KitLanceur"

extern HINSTANCE hInst;
extern HWND hMain, hTab, hStatus, hProg;
extern HFONT hFont, hFontB;
extern int dpi;
extern wchar_t title[200];

HWND mk(const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h, int id);
// Builds the main window and its children; 0 on success, -1 when the class or
// the window cannot be created.
int build_window(int show);
// How build_window registers the window class; tests replace it.
// clang-format off
extern ATOM (WINAPI* register_class)(const WNDCLASSEXW* wc);
// How build_window lets the drop's messages past the integrity filter; tests replace it.
extern BOOL (WINAPI* allow_message)(HWND hwnd, UINT msg, DWORD action, PCHANGEFILTERSTRUCT info);
// clang-format on
void show_tab(int k);
// The window moved to a screen of another DPI: it takes the rectangle Windows
// suggests, new fonts, and every child's place again from the 96-DPI layout.
void on_dpi_changed(int new_dpi, const RECT* suggested);
// The system's colours or visual style changed (WM_SYSCOLORCHANGE,
// WM_THEMECHANGED): the children hear of it and everything is painted again.
void on_colors_changed(UINT msg, WPARAM wParam, LPARAM lParam);
// A system setting changed (WM_SETTINGCHANGE): a new message font or text
// size gives the window new fonts, laid out as after a change of DPI.
void on_settings_changed(WPARAM action);
// A message registered under FONT_QUERY_NAME: another process (a test driver)
// learns the font a window of this process draws with, which GDI cannot tell
// it, as GDI handles do not cross processes. wParam is the window; the answer
// packs the face as a global atom (bits 0-15, the caller deletes it), the
// weight (16-31), the height in logical units (32-47, signed) and italic (48);
// 0 when it has no font of its own (the system font) or is no window of this process.
#define FONT_QUERY_NAME L"KitLanceur.FontQuery"
extern UINT font_query_message;
LRESULT on_font_query(WPARAM window);
// The shown tab's rows scroll: a request of its scroll bar (SB_LINEDOWN ...,
// thumb the position of SB_THUMBTRACK), a turn of the mouse wheel (WHEEL_DELTA a notch).
void on_page_scroll(int request, int thumb);
void on_page_wheel(int delta);
int run_loop(void);
LRESULT CALLBACK wp(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void set_status(const wchar_t* text);
// A push button took the focus (focused 1) or lost it: the focused push button
// has the default look and Enter presses it; elsewhere Play has them.
void on_button_focus(HWND ctl, int focused);
// The id of the button that Enter presses now.
int default_button_id(void);
// The tooltip of field i's label and controls, into out: its full label when
// label_cut, then its description, then an int's range, one a line; its
// length, 0 when the field has nothing to tell.
size_t field_tip_text(int i, int label_cut, wchar_t* out, size_t cap);
// Posted when the focus may have moved to or from a field.
#define WM_FIELD_FOCUS (WM_APP + 16)
// A field's control told its parent of a change of focus (code: EN_SETFOCUS,
// CBN_KILLFOCUS, BN_SETFOCUS...) or of a button's double click; 1 when it is
// one of those, which is then handled and is no command.
int on_field_notice(HWND from, int code);
// The status line shows the description of the field with the focus, else what
// it showed before; it leaves alone an import's texts and a capture's prompt.
void on_field_focus(void);
// The status line now holds an import's text (its refusal or its result): no
// description covers it until another message has replaced it.
void keep_import_status(void);
// A WM_VSCROLL from the page's scroll bar scrolls the page; one from a number
// box's arrows, which step the box themselves, is not for the page.
void on_vscroll(HWND from, int request, int thumb);

// ---------------------------------------------------------------- gamepad capture
// XInput's XINPUT_STATE, laid out as the DLL writes it (16 bytes).
struct XInputGamepadState {
    DWORD packet;
    WORD buttons;       // XINPUT_GAMEPAD wButtons
    BYTE left_trigger;  // 0 to 255
    BYTE right_trigger;
    SHORT thumb_lx, thumb_ly, thumb_rx, thumb_ry;
};
// clang-format off
typedef DWORD (WINAPI* XInputGetStateFn)(DWORD user, void* state);
// clang-format on
extern XInputGetStateFn pXGS;
extern int cap_armed;
// How the capture reaches the XInput DLL; tests replace them, the defaults
// are LoadLibraryW and GetProcAddress.
// clang-format off
extern HMODULE (WINAPI* pad_load_library)(const wchar_t* name);
extern FARPROC (WINAPI* pad_get_proc)(HMODULE module, const char* name);
// clang-format on
void pad_start(int i);
void pad_poll(void);
void pad_stop(void);
int pad_key(const MSG* m);

// ---------------------------------------------------------------- image import
#define WM_EXTRACT_PROGRESS (WM_APP + 1)
#define WM_EXTRACT_DONE (WM_APP + 2)
// The step that runs now (wParam: TXT_UNPACKING, TXT_EXTRACTING or TXT_CHECKING_DISC), for the status line.
#define WM_EXTRACT_STEP (WM_APP + 3)

struct ImportJob {
    wchar_t src[520];
    wchar_t dst[520];
};
extern ImportJob g_job;
extern volatile LONG g_busy;
extern wchar_t g_msg[400];
// The running job's worker thread, null when none runs.
extern HANDLE g_worker;

void start_extract(const wchar_t* path);
DWORD WINAPI worker(void* param);
void on_extract_done(WPARAM result);
void on_extract_step(WPARAM text_id);
// A report of the running step (WM_EXTRACT_PROGRESS): the bar takes the
// percentage, and the status line the step's text with it and the sizes
// that sizes carries (see progress_sizes); a report without sizes moves the bar only.
void on_extract_progress(WPARAM pct, LPARAM sizes);
// Play's button, or in its place the import's Cancel button while a job runs.
void show_job_buttons(int running);
// Esc or Cancel: asks the running job to stop; the status line says so until it has.
void cancel_import(void);
// Waits for the job's worker to end (bounded); 0 when it has, or when none runs.
int wait_for_job(void);
int run_wait(wchar_t* cmdline, unsigned long* start_error);
int has_file(const wchar_t* d, const wchar_t* n, int k);

// ---------------------------------------------------------------- unsaved changes
// What each field showed when the window opened or at the last Save that wrote
// it; a field that shows something else is a change Save has not written.
// Takes every field's shown value as the one to compare with.
void unsaved_take_all(void);
// Takes field i alone: what the file now holds for it, written by another way than Save.
void unsaved_take_field(int i);
// Takes the fields that the last save wrote; a refused one stays a change.
void unsaved_take_saved(void);
// 1 when field i shows something other than what it was compared with.
int field_changed(int i);
// The number of fields that show a change.
int unsaved_count(void);
// The window title with the mark of unsaved changes when changed: "*title".
void marked_title(const wchar_t* base, int changed, wchar_t* out, size_t cap);
// Compares every field again and puts the mark in the window title or takes it out.
void refresh_unsaved(void);
// Puts every field of tab k (every tab when k < 0) back to its default_value;
// nothing is written.
void fields_to_defaults(int k);

// The question asked before closing with unsaved changes.
enum AskSaveAnswer { ASK_SAVE = IDYES, ASK_DONT_SAVE = IDNO, ASK_CANCEL = IDCANCEL };
// Asks it in a dialog whose texts are the window's language; an AskSaveAnswer.
int ask_save(HWND owner);
// The dialog's in-memory template, for DialogBoxIndirectParamW, into buf
// (cap bytes, DWORD-aligned); its size, 0 when it does not fit.
size_t ask_save_template(void* buf, size_t cap);
enum { ID_ASK_TEXT = 10 };
