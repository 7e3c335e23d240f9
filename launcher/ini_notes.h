// What the reading of launcher.ini does with each piece of the file, told to
// whoever listens. The launcher leaves ini_note empty and reads silently;
// kit_check sets it to learn, line by line, what the launcher would make of
// the file, so that the checker and the launcher never disagree.
#pragma once

#include "kit_launcher.h"

enum IniEvent {
    // The bytes of a line (index: none; offset: byte offset in the file)
    NOTE_LINE_TAIL,   // text: a piece of a line longer than the buffer, read as a line
    NOTE_NUL_BYTE,    // the line holds a NUL byte; what follows it is not read
    NOTE_BOM_LATER,   // a byte-order mark at the start of a line that is not the first
    NOTE_BOM_FALSE,   // the line begins with EF BB but not a mark; n bytes are skipped all the same
    NOTE_BOM_INSIDE,  // a byte-order mark inside a line: it stays part of the text
    NOTE_BAD_UTF8,    // the first byte of the line that is no part of a UTF-8 character
    // Lines
    NOTE_NO_EQUALS,        // text: the line; neither a comment, a header nor key = value
    NOTE_NO_BRACKET,       // text: the line; a "[" without "]"
    NOTE_ABOVE_SECTIONS,   // text: the key; a key line above the first header
    NOTE_SECTION,          // text: the section name, as kept
    NOTE_SECTION_UNKNOWN,  // text: the name; a section that no rule reads
    NOTE_TAB,              // index: the new tab
    NOTE_TAB_DROPPED,      // text: the name; a tab beyond the table
    NOTE_KEY_SET,          // index: the key in INI_KEYS; what: its section; text: the key; stored
    NOTE_KEY_UNKNOWN,      // what: the section; text: the key; read and ignored
    NOTE_SEED_NO_SLASH,    // text: the value
    // Field declarations (index: the field, once it has one)
    NOTE_FIELD,          // a field was declared
    NOTE_FIELD_DROPPED,  // text: the key; a field beyond the table
    NOTE_DECL_EMPTY,     // text: the key
    NOTE_DECL_PARTS,     // text: the key; n: the parts found
    NOTE_DECL_NO_SLASH,  // text: the key
    NOTE_TYPE_WORD,      // text: the type word, which makes a text field
    NOTE_INT_RANGE,      // text: the options; n: the bounds read (0 or 1), 2 with text after them
    NOTE_INT_EMPTY,      // the lower bound is above the upper one
    // Overrides (index: the override)
    NOTE_OVERRIDE,          // an override line was stored
    NOTE_OVERRIDE_DROPPED,  // text: the key; an override beyond the table
    NOTE_OV_NO_TARGET,      // text: the key; it changes nothing
    NOTE_OV_OPTS,           // index: the field whose entry list an override replaced
    // The gamepad map
    NOTE_PAD_MAP,       // a map value is being read into P
    NOTE_PAD_BAD,       // text: a piece that is no name:code:mask; n: 0 without a ":", 1 unreadable numbers
    NOTE_PAD_TRAILING,  // text: what follows a mask, ignored; index: the button
    NOTE_PAD_FULL,      // text: the first piece left out once the table is full
    // Texts cut to their buffers (index: the table entry or -1; n: the capacity)
    NOTE_CUT_BYTES,  // what: the text's name; n: bytes kept at most
    NOTE_CUT_CHARS,  // what: the text's name; n: UTF-16 units kept at most
    // A translated description of a field that declares none (index: the field; text: its id)
    NOTE_OV_NO_DESC
};

struct IniNote {
    int event;         // IniEvent
    int line;          // line of launcher.ini (from 1) being read; 0 outside the reading
    int ov;            // index in OV of the override being applied; -1 otherwise
    int index;         // the table entry the note is about, or -1
    int n;             // a count or capacity, by event
    long long offset;  // byte offset in the file, for the byte notes
    const char* what;  // a fixed name for the text or section concerned, or null
    const char* text;  // the bytes concerned, terminated, or null
};

typedef void (*IniNoteFn)(const IniNote* note);
extern IniNoteFn ini_note;  // null: nobody listens
extern int ini_note_line;   // kept by the reader
extern int ini_note_ov;     // kept by apply_overrides

// Tells the listener, if there is one, about the line being read.
void ini_tell(int event, int index, int n, const char* what, const char* text);
// copy_utf8 and utf8_to_wide that tell a listener when the text does not fit.
size_t store_utf8(char* dst, size_t cap, const char* src, int index, const char* what);
size_t store_wide(wchar_t* dst, size_t cap, const char* src, int index, const char* what);

// ---------------------------------------------------------------- the bytes of the file
// What the reader keeps of the file's bytes for a listener alone: the line a
// piece of fgets belongs to and the UTF-8 character being read, which may run
// over the end of one piece. The reader calls these only while somebody listens.
struct IniBytes {
    long long at;                    // byte offset of the piece being read
    long long next;                  // byte offset after it
    int line;                        // line of the file that the piece belongs to, from 1
    int ends_line;                   // the piece ends its line
    int continued;                   // the piece before did not end its line
    int tail_told;                   // a tail of this line was already told
    int utf8_told;                   // invalid UTF-8 on this line was already told
    int utf8_need;                   // continuation bytes still expected
    long long utf8_at;               // offset of the character being read
    unsigned char utf8_lo, utf8_hi;  // the range of the next continuation byte
};

// Before the file's first piece.
void ini_bytes_start(IniBytes* b);
// A piece that fgets has just read into s, the file now at byte offset next:
// sets ini_note_line and tells what its bytes hold that the reading passes
// over. Called before the piece is read, which cuts it apart.
void ini_bytes_piece(IniBytes* b, const char* s, long long next);
// After the piece is read: the next one starts at its end.
void ini_bytes_piece_done(IniBytes* b);
// At the end of the file: a character it cuts short is told.
void ini_bytes_end(const IniBytes* b);
