// The intake's rules on a dropped file that need no window, no file and no
// job: which endings the accept list takes, what [extract] mode says, how an
// entry splits into section and key, and which image names make a folder.
// Plain code over the configuration, shared by the intake and kit_check.
#pragma once

#include <stddef.h>
#include <wchar.h>

enum { BASE_MAX_CHARS = 263, TOKEN_MAX_CHARS = 38 };
enum AcceptResult { ACCEPT_OK = 0, ACCEPT_NO_MATCH = 1, ACCEPT_TOKEN_TOO_LONG = 2 };

// 1 when path ends with ext (case ignored) and is longer than it.
int ext_matches(const wchar_t* path, const wchar_t* ext);
// Tests path against a comma/blank separated list of extensions without dots.
int accept_check(const wchar_t* path, const char* accept_utf8);
// The image's name without folder and last extension; -1 when it is longer
// than BASE_MAX_CHARS (out then holds it cut, for display only).
int image_base_name(const wchar_t* path, wchar_t* out, size_t cap);
// 1 when name names, as written, a folder of its own on Windows: not empty,
// no trailing dot or blank, no reserved character, no device name.
int folder_name_usable(const wchar_t* name);
// 1 when [extract] dir makes on Windows exactly the folders it names; else 0
// with its first level that does not, as written, in bad (cap units).
int extract_dir_usable(wchar_t* bad, size_t cap);
// 1 when path, relative to the launcher's folder, names a file inside it:
// every level a plain name or ".", none "..", no drive and no leading
// separator. The DAT is read from there and nowhere else.
int dat_path_usable(const char* path);
// 1 when X_check says "strict" in any letter case: a disc the DAT does not
// know fails the import.
int check_is_strict(void);
// 1 when X_mode says "extract" in any letter case.
int mode_is_extract(void);
// Splits "section/key" at its first '/'; -1 when there is no '/'.
int split_entry(const char* entry, char* sec, size_t sec_cap, char* key, size_t key_cap);
