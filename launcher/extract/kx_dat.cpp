// See kx_dat.h. A pull reader over a block of the file at a time, one byte
// of look-back; elements are counted by depth, never kept on a stack, so a
// file nested a million deep costs a counter.
#include "kx_dat.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "kx_file.h"

// Matches an image's tracks against a DAT's games while the XML streams past. read_dat pulls bytes
// through next and hands a '<' to read_markup, which fills the shared tag; start_element and
// end_element then open, fill and close the single entry in rd.game, and end_game passes a usable
// one to compare_game. The state lives in rd and tag, so one match must end before another starts,
// even from a note callback. finish settles the verdict once reading has stopped, because a later
// game can still turn a difference into a match.
enum {
    BLOCK = 65536,
    TAG_NAME = 32,    // element and attribute names we look for are shorter
    ENTITY_MAX = 12,  // the longest reference taken: "&#x10FFFF;" and a little more
    NOTE_TEXT = 700,
    END = -1,
};

// The attributes the reader keeps; any other is read and dropped.
enum Attr { A_NAME, A_SIZE, A_CRC, A_MD5, A_SHA1, A_COUNT };
static const char* const attr_names[A_COUNT] = {"name", "size", "crc", "md5", "sha1"};

// text is terminated at len, but len is kept because a raw NUL byte in the file can stand inside
// the value.
struct AttrValue {
    char text[KX_DAT_NAME];
    size_t len;
    // present is set for an empty value too, so users test len as well. too_long means bytes were
    // dropped and text is only the beginning.
    int present, too_long, control;
};

struct Tag {
    char name[TAG_NAME];
    int closing, empty, broken;
    // Taken when the tag opens, so a finding about a tag spread over several lines names its first
    // one.
    uint32_t line;
    AttrValue attr[A_COUNT];
};

struct DatTrack {
    uint64_t size;
    uint32_t crc;
    unsigned char sha1[KX_SHA1_BYTES];
    // add_rom lets a game stay usable only if each of its tracks has at least one of these, so a
    // comparison has something to compare.
    int has_crc, has_sha1;
};

// One game's entry: all the reader holds of the games.
struct Game {
    char name[KX_DAT_NAME];
    uint32_t line;
    // The value of rd.depth inside this game's element; the entry closes when the depth falls
    // below it.
    int64_t depth;
    int ntracks;
    DatTrack tracks[KX_MAX_TRACKS];
    // Once set, the entry stays open up to its end tag, but its further roms are ignored and it is
    // neither counted nor compared.
    int unusable;
};

// The reading of one DAT. One call at a time: it is program-wide.
struct DatRead {
    KxDatReadFn read;
    void* source;
    const char* file;
    unsigned char buf[BLOCK];
    size_t len, pos;
    // read_error tells a failed read from a plain end of file; next returns END for both.
    int at_end, read_error;
    int pushed;  // a byte given back, or END for none
    uint32_t line;
    KxDatNoteFn note;
    void* user;
    const KxDatImage* image;
    KxDatAnswer* answer;
    // stop ends the loop in read_dat, either at the close of the root element or when the DAT is
    // found unusable.
    int root_seen, stop;
    int64_t depth;
    int in_game;
    Game game;
    // Both stay set from the first game that earns them, which is how the first in the DAT's order
    // wins.
    int matched, sized;
};

static DatRead rd;  // the DAT being read
static Tag tag;     // the tag just read
static char attr_scratch[KX_DAT_NAME];

// Counts the finding even when nobody listens. Past KX_DAT_NOTES it is only counted, and
// kx_dat_match_source reports the surplus as one number at the end.
static void finding(uint32_t line, const char* fmt, ...) {
    rd.answer->findings++;
    if (!rd.note || rd.answer->findings > KX_DAT_NOTES) return;
    char text[NOTE_TEXT];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    rd.note(rd.user, rd.file, line, text);
}

// The DAT cannot be used: why goes to the answer, and is a finding too, at
// line (0 for the file as a whole), so that a checker lists it with the rest.
static void unusable(uint32_t line, const char* fmt, ...) {
    rd.answer->verdict = KX_DAT_UNUSABLE;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(rd.answer->why, sizeof rd.answer->why, fmt, ap);
    va_end(ap);
    rd.stop = 1;
    // The text goes through "%s" because it may hold bytes from the DAT, such as an element name
    // with a '%' in it.
    finding(line, "%s", rd.answer->why);
}

// ---- Bytes.

static int next(void) {
    // A byte given back was counted in rd.line when it first left the buffer, so it is returned
    // before the count below.
    if (rd.pushed != END) {
        int c = rd.pushed;
        rd.pushed = END;
        return c;
    }
    // The buffer is refilled only when it is used up. at_end is remembered, so the source is not
    // called again after its end or an error, and callers may ask for a byte again and get END
    // again.
    if (rd.pos == rd.len) {
        if (rd.at_end) return END;
        long n = rd.read(rd.source, rd.buf, sizeof rd.buf);
        if (n <= 0) {
            rd.at_end = 1;
            rd.read_error = n < 0;
            return END;
        }
        rd.len = (size_t)n;
        rd.pos = 0;
    }
    int c = rd.buf[rd.pos++];
    if (c == '\n') rd.line++;
    return c;
}

// Holds one byte only: a second call before next would lose the first. Giving back END is
// harmless, since it means "none" and next then reports the end again.
static void give_back(int c) { rd.pushed = c; }

static int is_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// END has to count as an end here, or read_name would never leave its loop in a file cut off
// inside a name.
static int is_name_end(int c) {
    return c == END || is_space(c) || c == '/' || c == '>' || c == '=' || c == '<';
}

// Passes over everything up to and including pattern (at most 3 bytes).
static void skip_past(const char* pattern) {
    size_t n = strlen(pattern);
    char last[4] = {0, 0, 0, 0};
    for (int c; (c = next()) != END;) {
        // last[0] to last[2] hold the latest three bytes, and the pattern is compared with the
        // final n of them. A sliding window finds "]]>" in "]]]>", where a matcher that starts
        // over after a mismatch would miss it.
        memmove(last, last + 1, 2);
        last[2] = (char)c;
        if (memcmp(last + 3 - n, pattern, n) == 0) return;
    }
}

// Reads the bytes that follow while they are literal's, case-sensitive; 1
// when all of them came.
static int take_literal(const char* literal) {
    for (const char* s = literal; *s; s++) {
        int c = next();
        if (c != (unsigned char)*s) {
            // Only the byte that differs is given back; those matched before it stay consumed.
            give_back(c);
            return 0;
        }
    }
    return 1;
}

// The DOCTYPE, with its internal subset between brackets, quoted strings
// and comments, which may hold '>' of their own.
static void skip_doctype(void) {
    int depth = 0, quote = 0;
    for (int c; (c = next()) != END;) {
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            depth++;
        } else if (c == ']') {
            depth--;
        } else if (c == '<' && take_literal("!--")) {
            skip_past("-->");
        } else if (c == '>' && depth <= 0) {
            return;
        }
    }
}

// ---- Tags.

static void read_name(int c, char* out, size_t size, int* too_long) {
    // c is the first byte of the name, already read by the caller; the byte that ends the name is
    // given back for the caller to judge. A name starting with an end byte comes out empty.
    size_t len = 0;
    *too_long = 0;
    for (; !is_name_end(c); c = next()) {
        if (len + 1 < size)
            out[len++] = (char)c;
        else
            *too_long = 1;
    }
    out[len] = 0;
    give_back(c);
}

static void put_byte(AttrValue* v, char* out, int c) {
    // Room for the terminator is held back, so a value keeps at most 511 bytes; the rest is
    // dropped and leaves its mark in too_long.
    if (v->len + 1 < KX_DAT_NAME)
        out[v->len++] = (char)c;
    else
        v->too_long = 1;
}

// Encodes a code point as one to four bytes. U+20AC takes the three-byte branch and becomes E2 82
// AC.
static void put_utf8(AttrValue* v, char* out, uint32_t cp) {
    if (cp < 0x80) {
        put_byte(v, out, (int)cp);
    } else if (cp < 0x800) {
        put_byte(v, out, (int)(0xC0 | cp >> 6));
        put_byte(v, out, (int)(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        put_byte(v, out, (int)(0xE0 | cp >> 12));
        put_byte(v, out, (int)(0x80 | (cp >> 6 & 0x3F)));
        put_byte(v, out, (int)(0x80 | (cp & 0x3F)));
    } else {
        put_byte(v, out, (int)(0xF0 | cp >> 18));
        put_byte(v, out, (int)(0x80 | (cp >> 12 & 0x3F)));
        put_byte(v, out, (int)(0x80 | (cp >> 6 & 0x3F)));
        put_byte(v, out, (int)(0x80 | (cp & 0x3F)));
    }
}

// A numeric reference's code point; 0 when it is none a text may hold.
static uint32_t numeric_reference(const char* ref) {
    uint32_t cp = 0;
    // ref comes without '&' and ';', so "#x41" skips two characters and reads hex 41, while "#65"
    // skips one and reads decimal 65; both give 'A'.
    int hex = ref[1] == 'x' || ref[1] == 'X';
    const char* s = ref + (hex ? 2 : 1);
    if (!*s) return 0;
    for (; *s; s++) {
        int d = *s >= '0' && *s <= '9'          ? *s - '0'
                : hex && *s >= 'a' && *s <= 'f' ? *s - 'a' + 10
                : hex && *s >= 'A' && *s <= 'F' ? *s - 'A' + 10
                                                : -1;
        // Testing cp before it is multiplied keeps a long run of digits from wrapping: the largest
        // value let through, 0x10FFFF, grows to at most 0x10FFFFF, which 32 bits hold.
        if (d < 0 || cp > 0x10FFFF) return 0;
        cp = cp * (hex ? 16 : 10) + (uint32_t)d;
    }
    if (cp == 9 || cp == 10 || cp == 13) return cp;
    // Refuses the other control characters, the UTF-16 surrogates and anything above the Unicode
    // range, so a reference cannot bring in a NUL.
    if (cp < 0x20 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return cp;
}

static const struct {
    const char* name;
    char value;
} entities[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};

// After '&': the reference up to ';', decoded into the value. Anything else
// is kept as it stands, and is a finding.
static void read_reference(AttrValue* v, char* out, int quote) {
    char ref[ENTITY_MAX + 1];
    size_t n = 0;
    int c = next();
    // Stops at the closing quote too, so a bare '&' near the end of a value cannot swallow the
    // quote and run on into the next attribute.
    while (c != END && c != ';' && c != quote && c != '&' && c != '<' && !is_space(c) && n < ENTITY_MAX) {
        ref[n++] = (char)c;
        c = next();
    }
    ref[n] = 0;
    if (c == ';') {
        for (size_t k = 0; k < sizeof entities / sizeof entities[0]; k++)
            if (strcmp(ref, entities[k].name) == 0) return put_byte(v, out, entities[k].value);
        uint32_t cp = ref[0] == '#' ? numeric_reference(ref) : 0;
        if (cp) return put_utf8(v, out, cp);
    }
    // In "A & B" the reference is empty and c is the blank: '&' is stored, the blank is given
    // back, and read_value carries on with the value unchanged.
    finding(rd.line, "an unknown or broken reference &%s%s is kept as it stands", ref, c == ';' ? ";" : "");
    put_byte(v, out, '&');
    for (size_t k = 0; k < n; k++) put_byte(v, out, ref[k]);
    if (c == ';')
        put_byte(v, out, ';');
    else
        give_back(c);
}

static void read_value(int quote, AttrValue* v, char* out) {
    v->len = 0;
    v->too_long = v->control = 0;
    for (int c; (c = next()) != END && c != quote;) {
        if (c == '&')
            read_reference(v, out, quote);
        else {
            // Tab, line feed and carriage return are let through; other bytes below 0x20 are
            // stored but flagged, and begin_game refuses a name that has them.
            if (c < 0x20 && !is_space(c)) v->control = 1;
            put_byte(v, out, c);
        }
    }
    out[v->len] = 0;
}

static int skip_spaces(void) {
    int c = next();
    while (is_space(c)) c = next();
    return c;
}

// The rest of a tag that cannot be read: up to its '>'.
static void broken_tag(const char* why) {
    if (!tag.broken) finding(tag.line, "a tag that cannot be read (%s) is passed over", why);
    tag.broken = 1;
    for (int c; (c = next()) != END && c != '>';) {
    }
}

static int read_attribute(int c) {
    char name[TAG_NAME];
    int too_long = 0;
    read_name(c, name, sizeof name, &too_long);
    if (!name[0]) return broken_tag("a stray character"), 0;
    if (skip_spaces() != '=') return broken_tag("an attribute without a value"), 0;
    int quote = skip_spaces();
    if (quote != '"' && quote != '\'') return broken_tag("an attribute value without quotes"), 0;
    int which = A_COUNT;
    for (int k = 0; k < A_COUNT && !too_long; k++)
        if (strcmp(name, attr_names[k]) == 0) which = k;
    // The value of an attribute that is not kept is still read in full, because it may hold '>' or
    // '/' that must not be taken for the end of the tag.
    static AttrValue dropped;
    AttrValue* v = which < A_COUNT ? &tag.attr[which] : &dropped;
    // read_value starts the value afresh, so when an attribute is repeated in a tag the last one
    // counts.
    read_value(quote, v, which < A_COUNT ? v->text : attr_scratch);
    v->present = 1;
    return 1;
}

// After '<' and a first byte c that opens an element.
static void read_start_tag(int c) {
    memset(&tag, 0, sizeof tag);
    tag.line = rd.line;
    int too_long = 0;
    read_name(c, tag.name, sizeof tag.name, &too_long);
    // An empty name that is not broken still reaches start_element, so the element counts towards
    // the depth and its end tag stays in balance.
    if (too_long) tag.name[0] = 0;  // no element we read has a long name
    if (!tag.name[0] && !too_long) return broken_tag("no element name");
    for (;;) {
        c = skip_spaces();
        if (c == '>') return;
        if (c == '/') {
            if (next() == '>') {
                tag.empty = 1;
                return;
            }
            return broken_tag("'/' inside a tag");
        }
        if (c == END) {
            tag.broken = 1;
            return finding(tag.line, "the file ends inside a tag");
        }
        if (!read_attribute(c)) return;
    }
}

// ---- Games and tracks.

static int hex_value(int c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// Reads a hash of digits hex digits into out (big-endian bytes); 0, or -1.
static int parse_hex(const AttrValue* v, size_t digits, unsigned char* out) {
    // A hash of the wrong length is refused whole. out may be partly written when a later digit is
    // bad, so callers must go by the result.
    if (v->too_long || v->len != digits) return -1;
    for (size_t k = 0; k < digits; k += 2) {
        int hi = hex_value((unsigned char)v->text[k]), lo = hex_value((unsigned char)v->text[k + 1]);
        if (hi < 0 || lo < 0) return -1;
        out[k / 2] = (unsigned char)(hi << 4 | lo);
    }
    return 0;
}

static int parse_size(const AttrValue* v, uint64_t* size) {
    if (v->too_long || v->len == 0 || v->len > 20) return -1;
    uint64_t n = 0;
    for (size_t k = 0; k < v->len; k++) {
        int d = v->text[k] - '0';
        // Checks for overflow before it can happen. 18446744073709551615 passes, but with a last
        // digit of 6 the limit is 1844674407370955160, one less than the n reached so far, and the
        // size is refused.
        if (d < 0 || d > 9 || n > (UINT64_MAX - (uint64_t)d) / 10) return -1;
        n = n * 10 + (uint64_t)d;
    }
    *size = n;
    return 0;
}

// tail must be given in lower case, since only the letters of s are lowered: ".BIN" in the DAT
// matches ".bin".
static int ends_with(const char* s, size_t len, const char* tail) {
    size_t n = strlen(tail);
    if (len < n) return 0;
    for (size_t k = 0; k < n; k++) {
        char c = s[len - n + k];
        if (c >= 'A' && c <= 'Z') c = (char)(c + 32);
        if (c != tail[k]) return 0;
    }
    return 1;
}

static void begin_game(void) {
    Game* g = &rd.game;
    memset(g, 0, sizeof *g);
    rd.in_game = 1;
    g->line = tag.line;
    // start_element has already raised the depth for a game that is not empty: under <datafile> at
    // depth 1 the game is at 2, and its roms return to 2 when they close.
    g->depth = rd.depth;
    const AttrValue* name = &tag.attr[A_NAME];
    if (!name->present || name->len == 0) {
        finding(tag.line, "a game without a name is passed over");
        g->unusable = 1;
    } else if (name->too_long || name->control) {
        finding(tag.line, "a game whose name is %s is passed over",
                name->too_long ? "longer than 511 bytes" : "not text (control characters)");
        g->unusable = 1;
    }
    snprintf(g->name, sizeof g->name, "%s", g->unusable ? "" : name->text);
}

// A missing hash is no finding and a malformed one is. Both give 0, so the track is compared
// without that hash.
static int take_hash(const AttrValue* v, size_t digits, unsigned char* out, const char* what) {
    if (!v->present) return 0;
    if (parse_hex(v, digits, out) == 0) return 1;
    finding(tag.line, "game \"%s\": the %s of a track is not %u hex digits", rd.game.name, what,
            (unsigned)digits);
    return 0;
}

static void add_rom(void) {
    Game* g = &rd.game;
    if (g->unusable) return;
    const AttrValue* name = &tag.attr[A_NAME];
    if (!name->present || name->len == 0)
        return finding(tag.line, "game \"%s\": a rom without a name", g->name);
    if (!ends_with(name->text, name->len, ".bin")) return;  // the cue sheet and anything else
    // Tested before the next slot is taken, which keeps ntracks within the array.
    if (g->ntracks == KX_MAX_TRACKS) {
        finding(tag.line, "game \"%s\" lists more than 99 tracks and is passed over", g->name);
        g->unusable = 1;
        return;
    }
    // The slot is counted before its attributes are checked, so ntracks is already the track's
    // number from 1 in the findings below.
    DatTrack* t = &g->tracks[g->ntracks++];
    memset(t, 0, sizeof *t);
    if (!tag.attr[A_SIZE].present || parse_size(&tag.attr[A_SIZE], &t->size) != 0) {
        finding(tag.line, "game \"%s\": track %d has no size in bytes; the game is passed over", g->name,
                g->ntracks);
        g->unusable = 1;
        return;
    }
    unsigned char crc[4], md5[16];
    t->has_crc = take_hash(&tag.attr[A_CRC], 8, crc, "crc");
    t->crc = (uint32_t)crc[0] << 24 | (uint32_t)crc[1] << 16 | (uint32_t)crc[2] << 8 | crc[3];
    t->has_sha1 = take_hash(&tag.attr[A_SHA1], 40, t->sha1, "sha1");
    // The md5 is checked for its form only, so that a bad one is reported; no comparison uses it.
    take_hash(&tag.attr[A_MD5], 32, md5, "md5");
    if (!t->has_crc && !t->has_sha1) {
        finding(tag.line, "game \"%s\": track %d has no crc or sha1 to compare; the game is passed over",
                g->name, g->ntracks);
        g->unusable = 1;
    }
}

// Each hash the DAT gives must agree; one that it lacks is not held against the track. Sizes have
// been compared by then.
static int same_track(const DatTrack* t, const KxTrackSum* s) {
    if (t->has_crc && t->crc != s->crc) return 0;
    if (t->has_sha1 && memcmp(t->sha1, s->sha1, KX_SHA1_BYTES) != 0) return 0;
    return 1;
}

static void compare_game(const Game* g, const KxDatImage* im) {
    int n = im->first_track_only ? 1 : im->ntracks;
    // The number of tracks must be equal, except for an image with its first track only, where the
    // game's further tracks are ignored.
    if (n < 1 || (im->first_track_only ? g->ntracks < 1 : g->ntracks != n)) return;
    for (int k = 0; k < n; k++)
        if (g->tracks[k].size != im->tracks[k].size) return;
    int differs = 0;
    while (differs < n && same_track(&g->tracks[differs], &im->tracks[differs])) differs++;
    KxDatAnswer* a = rd.answer;
    // Say game A has the right sizes but differs at track 3, and game B matches later: A sets game
    // and track 3, then B replaces the name. If B came first, A would leave the name alone.
    if (differs == n && !rd.matched) {
        rd.matched = 1;
        snprintf(a->game, sizeof a->game, "%s", g->name);
    } else if (differs < n && !rd.sized) {
        rd.sized = 1;
        if (!rd.matched) snprintf(a->game, sizeof a->game, "%s", g->name);
        a->track = differs + 1;
    }
}

static void end_game(void) {
    Game* g = &rd.game;
    rd.in_game = 0;
    if (g->unusable) return;
    // This game is left out of the count, so a DAT made only of such entries ends as unusable in
    // finish.
    if (g->ntracks == 0) return finding(g->line, "game \"%s\" lists no track (no .bin rom)", g->name);
    KxDatAnswer* a = rd.answer;
    a->games++;
    if (a->nlisted < KX_DAT_LISTED) snprintf(a->listed[a->nlisted++], KX_DAT_NAME, "%s", g->name);
    // Without an image the games are still counted and listed, which serves a caller who wants
    // only the findings.
    if (rd.image) compare_game(g, rd.image);
}

static int is_game(const char* name) { return strcmp(name, "game") == 0 || strcmp(name, "machine") == 0; }

static void start_element(void) {
    if (!rd.root_seen) {
        if (strcmp(tag.name, "datafile") != 0)
            return unusable(tag.line, "not a DAT: its first element is <%.31s>, not <datafile>",
                            tag.name[0] ? tag.name : "?");
        rd.root_seen = 1;
    }
    // An element closed by "/>" has no end tag to lower the depth again, so it must not raise it.
    if (!tag.empty) rd.depth++;
    if (is_game(tag.name)) {
        if (rd.in_game) return finding(tag.line, "a game inside game \"%s\" is passed over", rd.game.name);
        begin_game();
        // For the same reason an empty game is ended here; end_element would never see it close.
        if (tag.empty) end_game();
    } else if (strcmp(tag.name, "rom") == 0 && rd.in_game) {
        add_rom();
    }
}

static void end_element(void) {
    // End tags are counted, not matched by name. The test keeps a stray one from taking the depth
    // below zero.
    if (rd.depth > 0) rd.depth--;
    if (rd.in_game && rd.depth < rd.game.depth) end_game();
    if (rd.root_seen && rd.depth == 0) rd.stop = 1;  // </datafile>: the rest is not the DAT's
}

// ---- The file.

// After '<!': a comment, a CDATA section, the DOCTYPE or another declaration.
static void read_declaration(void) {
    // Each failed attempt gives back the byte that differed. The three literals start with
    // different bytes, so a DOCTYPE's 'D' survives the first two attempts for the third.
    if (take_literal("--")) return skip_past("-->");
    // Skipped as a whole, since a '<' in character data would otherwise be read as a tag.
    if (take_literal("[CDATA[")) return skip_past("]]>");
    if (take_literal("DOCTYPE")) return skip_doctype();
    skip_past(">");
}

static void read_markup(void) {
    int c = next();
    if (c == '?') return skip_past("?>");
    if (c == '!') return read_declaration();
    if (c == '/') {
        int too_long = 0;
        read_name(next(), tag.name, sizeof tag.name, &too_long);
        // read_name gave back the byte that ended the name, so a '>' right after it is still there
        // to be found.
        skip_past(">");
        return end_element();
    }
    read_start_tag(c);
    // Without a name nothing was opened, so the depth is left alone. A broken tag that has its
    // name goes on as an element, with the attributes read before the fault.
    if (tag.broken && !tag.name[0]) return;
    start_element();
}

static void read_dat(void) {
    int bom = 0;
    while (!rd.stop) {
        int c = next();
        if (c == END) break;
        if (c == '<') {
            read_markup();
            continue;
        }
        // Before the first element only blanks and a UTF-8 byte order mark may stand.
        if (!rd.root_seen && !is_space(c)) {
            static const unsigned char mark[3] = {0xEF, 0xBB, 0xBF};
            // The mark's bytes are taken one by one in their order on the first line. A UTF-16
            // file, which starts with FF or FE, fails here and is refused.
            if (rd.line == 1 && bom < 3 && c == mark[bom]) {
                bom++;
                continue;
            }
            return unusable(rd.line, "not a DAT: it does not begin with XML");
        }
    }
}

static void finish(void) {
    KxDatAnswer* a = rd.answer;
    // The reason found while reading stands; the checks below would replace it with a vaguer one.
    if (a->verdict == KX_DAT_UNUSABLE) return;
    // Comes before the test for the root element, so that a failed read is not reported as a file
    // that is no DAT.
    if (rd.read_error) return unusable(rd.line, "the DAT cannot be read to its end");
    if (!rd.root_seen) return unusable(0, "not a DAT: no <datafile> element");
    // end_game never ran for this game, so it is neither counted nor compared.
    if (rd.in_game)
        finding(rd.game.line, "the file ends inside game \"%s\", which is passed over", rd.game.name);
    else if (!rd.stop)
        finding(rd.line, "the file ends inside <datafile>");
    if (a->games == 0) return unusable(0, "the DAT lists no disc (no game with a .bin track)");
    if (!rd.image)
        a->verdict = KX_DAT_UNKNOWN;
    else
        a->verdict = rd.matched ? KX_DAT_MATCH : rd.sized ? KX_DAT_DIFFERS : KX_DAT_UNKNOWN;
    if (a->verdict == KX_DAT_UNKNOWN) a->game[0] = 0, a->track = 0;
    // An earlier game that only had the right sizes may have left its track number here.
    if (a->verdict == KX_DAT_MATCH) a->track = 0;
}

int kx_dat_match_source(KxDatReadFn read, void* source, const char* name, const KxDatImage* image,
                        KxDatAnswer* answer, KxDatNoteFn note, void* user) {
    memset(&rd, 0, sizeof rd);
    memset(answer, 0, sizeof *answer);
    rd.read = read;
    rd.source = source;
    rd.file = name;
    // Cleared memory would mean that a zero byte had been given back, so this must be set before
    // the first read.
    rd.pushed = END;
    rd.line = 1;
    rd.note = note;
    rd.user = user;
    rd.image = image;
    rd.answer = answer;
    answer->verdict = KX_DAT_UNKNOWN;
    read_dat();
    finish();
    // With 205 findings the first 200 were passed on one by one, and this last note says "5 more
    // findings". It is not counted itself.
    if (answer->findings > KX_DAT_NOTES && note) {
        char text[80];
        snprintf(text, sizeof text, "%u more findings", (unsigned)(answer->findings - KX_DAT_NOTES));
        note(user, name, 0, text);
    }
    return answer->verdict;
}

static long read_file(void* source, void* buf, size_t n) {
    size_t got = kx_read((FILE*)source, buf, n);
    // kx_read comes back short both at the end and on an error, and ferror tells them apart. On an
    // error the bytes already read are given up; a short block at the end is returned, and the
    // next call gives 0.
    if (got < n && ferror((FILE*)source)) return -1;
    return (long)got;
}

int kx_dat_match(const char* path, const KxDatImage* image, KxDatAnswer* answer, KxDatNoteFn note,
                 void* user) {
    FILE* f = kx_open(path, "rb");
    if (!f) {
        // The reader never starts here, so the answer is filled by hand to look like any other
        // unusable DAT, with its one finding.
        memset(answer, 0, sizeof *answer);
        answer->verdict = KX_DAT_UNUSABLE;
        snprintf(answer->why, sizeof answer->why, "the DAT cannot be opened: %s", path);
        answer->findings = 1;
        if (note) note(user, path, 0, "cannot be opened");
        return KX_DAT_UNUSABLE;
    }
    int verdict = kx_dat_match_source(read_file, f, path, image, answer, note, user);
    kx_close(f);
    return verdict;
}

// The sums are copied, so the disc must be hashed before this call; its ntracks must not exceed
// KX_MAX_TRACKS, the size of the array filled here.
void kx_dat_image_of(const KxDisc* disc, KxDatImage* image) {
    memset(image, 0, sizeof *image);
    image->ntracks = disc->ntracks;
    for (int k = 0; k < disc->ntracks; k++) image->tracks[k] = disc->tracks[k].sum;
    image->first_track_only = disc->from_2048;
}
