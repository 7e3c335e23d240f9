// libFuzzer target: the whole input is a DAT of known dumps, read from
// memory in pieces whose size the input's first byte chooses (so that every
// token is also cut between two reads), matched against a two-track image
// and a 2048-byte image's first track, then read for its findings alone.
// The same bytes are also read as a cue sheet (from a file in a folder of
// the run's own), whose tracks must then follow one another.
// Crashes, leaks and sanitizer reports end the run; so does an answer that
// breaks the reader's promises: a verdict outside the four, a name that is
// not terminated inside its buffer, more notes than the cap lets through.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "kx_dat.h"

namespace {

struct Memory {
    const uint8_t* data;
    size_t size, at, piece;
};

long read_memory(void* source, void* buf, size_t n) {
    Memory* m = (Memory*)source;
    size_t take = n < m->piece ? n : m->piece;
    if (take > m->size - m->at) take = m->size - m->at;
    memcpy(buf, m->data + m->at, take);
    m->at += take;
    return (long)take;
}

uint32_t notes;

void count_note(void*, const char* file, uint32_t, const char* what) {
    if (!file || strlen(what) >= 700) abort();
    notes++;
}

void terminated(const char* s, size_t cap) {
    if (!memchr(s, 0, cap)) abort();
}

void check(const KxDatAnswer& a, int verdict) {
    if (verdict != a.verdict || verdict < KX_DAT_MATCH || verdict > KX_DAT_UNUSABLE) abort();
    terminated(a.game, sizeof a.game);
    terminated(a.why, sizeof a.why);
    if (a.nlisted < 0 || a.nlisted > KX_DAT_LISTED || a.nlisted > a.games) abort();
    for (int k = 0; k < a.nlisted; k++) terminated(a.listed[k], sizeof a.listed[k]);
    if ((verdict == KX_DAT_MATCH || verdict == KX_DAT_DIFFERS) && !a.game[0]) abort();
    if (verdict == KX_DAT_DIFFERS && (a.track < 1 || a.track > KX_MAX_TRACKS)) abort();
    if (notes > KX_DAT_NOTES + 1 || notes > a.findings + 1) abort();
}

KxDatImage image(int first_only) {
    KxDatImage im;
    memset(&im, 0, sizeof im);
    im.ntracks = first_only ? 1 : 2;
    im.tracks[0].size = 2352;
    im.tracks[0].crc = 0x11111111;
    im.tracks[1].size = 4704;
    im.tracks[1].crc = 0x22222222;
    memset(im.tracks[1].sha1, 0xAB, sizeof im.tracks[1].sha1);
    im.first_track_only = first_only;
    return im;
}

std::string cue_path;

void read_as_cue(const uint8_t* data, size_t size) {
    FILE* f = fopen(cue_path.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, size, f);
    fclose(f);
    static KxDisc disc;
    char msg[300];
    if (kx_read_cue(cue_path.c_str(), &disc, msg, (int)sizeof msg) != KX_HASH_OK) {
        terminated(msg, sizeof msg);
        return;
    }
    if (disc.ntracks < 1 || disc.ntracks > KX_MAX_TRACKS || disc.nfiles < 1) abort();
    for (int k = 0; k < disc.ntracks; k++) {
        const KxDiscTrack& t = disc.tracks[k];
        if (t.file < 0 || t.file >= disc.nfiles) abort();
        if (k && (t.number <= disc.tracks[k - 1].number || t.file < disc.tracks[k - 1].file)) abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = getenv("KX_FUZZ_WORK");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/kx_dat_fuzz_XXXXXX";
    if (!mkdtemp(&dir[0])) abort();
    cue_path = dir + "/disc.cue";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static KxDatAnswer a;
    size_t piece = size ? (size_t)data[0] % 64 + 1 : 1;
    if (piece == 64) piece = 65536;
    const KxDatImage images[2] = {image(0), image(1)};
    for (int pass = 0; pass < 3; pass++) {
        Memory m = {data, size, 0, piece};
        notes = 0;
        const KxDatImage* im = pass < 2 ? &images[pass] : NULL;
        check(a, kx_dat_match_source(read_memory, &m, "fuzz.dat", im, &a, count_note, NULL));
    }
    read_as_cue(data, size);
    return 0;
}
