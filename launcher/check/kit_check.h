// kit_check: what the launcher would make of a launcher.ini that its author
// most likely did not mean, each finding with its line. The file is read by
// the launcher's own reading code, which tells the checker what it does.
#pragma once

#include <stddef.h>
#include <wchar.h>

enum CheckKind {
    CK_LONG_LINE,   // a line longer than the line buffer: its tail is read as a line
    CK_NUL_BYTE,    // a NUL byte hides the rest of its line
    CK_BOM,         // a byte-order mark that is not at the very start
    CK_UTF8,        // invalid UTF-8
    CK_SKIPPED,     // a line that is skipped
    CK_TABLE_FULL,  // a tab, field, override or button beyond its table
    CK_CUT,         // a text cut to its capacity
    CK_UNKNOWN_SECTION,
    CK_UNKNOWN_KEY,
    CK_REPEATED_KEY,   // a later line of the same key replaces the value
    CK_BAD_VALUE,      // a seed without "/"
    CK_DECLARATION,    // a field declaration with missing parts
    CK_FIELD_TYPE,     // a type word that is no field type
    CK_INT_RANGE,      // an int range that does not parse, or is empty
    CK_CHOICE,         // a choice list without entries
    CK_DEFAULT,        // a default the field cannot show as written
    CK_SAME_KEY,       // two fields write one entry with different types
    CK_DUPLICATE_ID,   // two fields of one tab with the same id
    CK_DUPLICATE_TAB,  // two tabs with the same id
    CK_OVERRIDE,       // an override that changes nothing
    CK_PAD_MAP,        // a [pad] map entry that does not parse, or repeats a code or mask
    CK_EXTRACT,        // an [extract] value the import cannot use as meant
    CK_ANSI,           // a value bound for the game's settings file that its code page changes
    CK_DAT,            // what the DAT of [extract] dat holds that the import's check cannot use
    CK_COUNT
};

enum { MAX_FINDINGS = 1000, FINDING_CAP = 400, SUMMARY_CAP = 400 };

struct Finding {
    int line;               // line of launcher.ini, from 1
    int kind;               // CheckKind
    char msg[FINDING_CAP];  // UTF-8
};

// The findings of the last check_file, in line order.
extern Finding K[MAX_FINDINGS];
extern int nk;
extern int nk_lost;  // findings that did not fit K

enum CheckResult { CHECK_CLEAN = 0, CHECK_FINDINGS = 1, CHECK_UNREADABLE = 2 };

// Checks the file at path. lang: the language code to check in, as the
// [launcher] lang setting would give it; null checks the untranslated texts
// and every [lang.*] section. summary receives one line (UTF-8) of what the
// launcher would show. Returns a CheckResult.
int check_file(const wchar_t* path, const char* lang, char* summary, size_t summary_cap);
// The kind's short name, for tests and logs.
const char* check_kind_name(int kind);
// The command line of kit_check, its arguments in UTF-16 (argv[0] the
// program); the exit code.
int kit_check_command(int argc, wchar_t** argv);
