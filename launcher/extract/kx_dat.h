// A DAT of known dumps, as dump databases publish them (XML: a DOCTYPE line,
// then <datafile> with a <header> and one <game name="..."> a disc, each
// listing its cue sheet and its tracks as <rom name="... (Track 1).bin"
// size="..." crc="..." md5="..." sha1="..."/>, tracks in order), and the
// image's tracks matched against it.
//
// The file is read as a stream, a block at a time: what it holds at once is
// one game's entry and a few names, whatever the file's size, depth of
// nesting or length of line. Only elements and their attributes are read;
// comments, the DOCTYPE (with any entities it declares, which are never
// expanded), processing instructions and text are passed over. Attribute
// values take &amp; &lt; &gt; &quot; &apos; and numeric character references.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kx_track_hash.h"

enum {
    KX_DAT_NAME = 512,   // a game's name, terminator included; a longer one is a finding
    KX_DAT_LISTED = 8,   // games kept by name for "which discs this game supports"
    KX_DAT_NOTES = 200,  // findings reported; the rest are only counted
};

// The outcomes of kx_dat_match.
enum KxDatVerdict {
    KX_DAT_MATCH = 0,     // every track matches game
    KX_DAT_DIFFERS = 1,   // game has the tracks' sizes, but track differs
    KX_DAT_UNKNOWN = 2,   // no game has these sizes; listed names some of the DAT's games
    KX_DAT_UNUSABLE = 3,  // the DAT cannot be used: why says so
};

// The image as the match sees it: its tracks' sums, in order. A 2048-byte
// image holds its first track only, which is then compared with the first
// track of each game.
struct KxDatImage {
    int ntracks;
    KxTrackSum tracks[KX_MAX_TRACKS];
    int first_track_only;
};

struct KxDatAnswer {
    int verdict;             // KxDatVerdict
    char game[KX_DAT_NAME];  // MATCH and DIFFERS: the game's name
    int track;               // DIFFERS: the first track (from 1) that differs
    int games;               // games of the DAT with at least one track
    int nlisted;             // the first of them by name (at most KX_DAT_LISTED)
    char listed[KX_DAT_LISTED][KX_DAT_NAME];
    uint32_t findings;  // what the reader could not use, all counted
    char why[300];      // UNUSABLE: why
};

// A finding: what the reader could not use, with the line where it stands
// (1 for the first line; 0 for the file as a whole).
typedef void (*KxDatNoteFn)(void* user, const char* file, uint32_t line, const char* what);

// Reads up to n bytes of the DAT into buf; the count read, 0 at its end, or
// -1 on a read error.
typedef long (*KxDatReadFn)(void* source, void* buf, size_t n);

// Matches image against the DAT at path (UTF-8), read to its end; image may
// be null to list the findings alone. Each finding goes to note (when given)
// as it is met, at most KX_DAT_NOTES of them. Returns answer->verdict. The
// first game (in the DAT's order) that matches is the answer; else the
// first with the image's sizes. UNUSABLE when the file cannot be opened or
// read, is no DAT (its first element is not <datafile>), or lists no game
// with a track; that is a finding too.
int kx_dat_match(const char* path, const KxDatImage* image, KxDatAnswer* answer, KxDatNoteFn note,
                 void* user);

// The same over any source of bytes; name is what findings give as the file.
int kx_dat_match_source(KxDatReadFn read, void* source, const char* name, const KxDatImage* image,
                        KxDatAnswer* answer, KxDatNoteFn note, void* user);

// The image's sums as the match takes them, from a hashed disc.
void kx_dat_image_of(const KxDisc* disc, KxDatImage* image);
