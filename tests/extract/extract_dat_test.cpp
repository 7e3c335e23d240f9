// The track hashes and the DAT match: SHA-1 of the platform against the
// standard's own examples, Mode 1 sectors rebuilt (their header, EDC and the
// parity's check equations), discs cut into tracks whatever the size of the
// blocks fed, cue sheets read or refused, and DATs read from memory in
// pieces as small as one byte, with what they hold that cannot be used.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "extract_test_util.h"
#include "kit_extract.h"
#include "kx_cd_sector.h"
#include "kx_dat.h"
#include "kx_track_hash.h"

namespace {

// Two lower-case digits a byte, high half first, so 0x0A gives "0a" and the result compares
// directly with the digests written in the tests. The first digit is wrapped in a std::string
// because adding two chars would add their codes as integers.
std::string hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t k = 0; k < n; k++) s += std::string(1, digits[p[k] >> 4]) + digits[p[k] & 15];
    return s;
}

// Each piece goes to its own kx_sha1_add call, so one message cut in different ways must give one
// digest. The end is checked with EXPECT, since ASSERT returns nothing and cannot stand in a
// function that has a result.
std::string sha1_of(const std::vector<std::string>& pieces) {
    KxSha1 h;
    kx_sha1_begin(&h);
    for (const std::string& p : pieces) kx_sha1_add(&h, p.data(), p.size());
    unsigned char d[KX_SHA1_BYTES];
    EXPECT_EQ(kx_sha1_end(&h, d), 0) << h.why;
    return hex(d, sizeof d);
}

TEST(DatSha1, TheStandardsExamplesInAnyPieces) {
    // With no pieces, kx_sha1_end follows kx_sha1_begin directly, and that must give the digest of
    // an empty message.
    EXPECT_EQ(sha1_of({}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(sha1_of({"abc"}), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // The message is 56 bytes, fed as two halves of 28. With the padding byte and the 8-byte
    // length it needs 65 bytes, one more than a 64-byte block, so the end has to run a second
    // block.
    EXPECT_EQ(sha1_of({"abcdbcdecdefdefgefghfghighij", "hijkijkljklmklmnlmnomnopnopq"}),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    std::vector<std::string> million;
    // The piece lengths run 1, 4, 13, 40, 121 and so on, staying between 1 and 9973, so they meet
    // the 64-byte blocks at many offsets. The last piece is cut so that the total is exactly
    // 1000000 bytes.
    for (size_t done = 0, piece = 1; done < 1000000; done += piece, piece = piece * 3 % 9973 + 1)
        million.push_back(std::string(done + piece > 1000000 ? 1000000 - done : piece, 'a'));
    EXPECT_EQ(sha1_of(million), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// GF(2^8) of the CD's parity, multiplied the long way, for the check equations.
unsigned gf_mul(unsigned a, unsigned b) {
    unsigned r = 0;
    // Shift and add: each set bit of b adds the current a into r by XOR. When doubling a would
    // pass 8 bits, 0x11D clears bit 8 again and folds the rest in, so 0x80 times 2 is 0x100 ^
    // 0x11D = 0x1D.
    for (; b; b >>= 1, a = (a << 1) ^ (a & 0x80 ? 0x11D : 0))
        if (b & 1) r ^= a;
    return r & 0xFF;
}

// 1 when the n words at positions pos (halves of words from byte 12) satisfy
// sum v_i = 0 and sum alpha^(n-1-i) v_i = 0.
bool codeword_holds(const unsigned char* s, const std::vector<unsigned>& pos, int half) {
    unsigned sum = 0, weighted = 0;
    for (size_t i = 0; i < pos.size(); i++) {
        // Positions count 16-bit words from byte 12, just after the sync. The two bytes of a word
        // belong to separate codewords, so position 0 is byte 12 for half 0 and byte 13 for half
        // 1.
        unsigned v = s[12 + 2 * pos[i] + half];
        unsigned w = 1;
        // The weight is 2 to the power of the words still to come: the last word weighs 1, the one
        // before it 2, and the first of 26 weighs 2^25 in the field. The order of pos therefore
        // matters, and parity words must come last.
        for (size_t k = 0; k < pos.size() - 1 - i; k++) w = gf_mul(w, 2);
        sum ^= v;
        weighted ^= gf_mul(w, v);
    }
    return sum == 0 && weighted == 0;
}

TEST(DatCdSector, HeaderEdcAndParityOfRebuiltSectors) {
    // The header holds minute, second and frame as decimal digits in hex, 150 sectors (2 seconds)
    // ahead of the sector number. Sector 74 gives 224 = 2 x 75 + 74, hence 00:02:74. Sector 4350
    // gives 4500 = 60 x 75, hence 01:00:00. The cases sit at the start and on each carry.
    const struct {
        uint32_t sector;
        unsigned char m, s, f;
    } cases[] = {{0, 0x00, 0x02, 0x00},
                 {74, 0x00, 0x02, 0x74},
                 {75, 0x00, 0x03, 0x00},
                 {4350, 0x01, 0x00, 0x00},
                 {333000 - 150, 0x74, 0x00, 0x00}};
    std::string user = dg::pattern(KX_CD_USER, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sector);
        unsigned char s[KX_CD_RAW];
        kx_cd_mode1_sector(c.sector, (const unsigned char*)user.data(), s);
        const unsigned char sync[12] = {0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0};
        EXPECT_EQ(memcmp(s, sync, 12), 0);
        // The fourth header byte is the mode, 1 for each of these sectors.
        EXPECT_EQ(std::vector<int>({s[12], s[13], s[14], s[15]}), std::vector<int>({c.m, c.s, c.f, 1}));
        EXPECT_EQ(memcmp(s + 16, user.data(), KX_CD_USER), 0);
        // A CRC with no inversion leaves no remainder over the data and itself.
        EXPECT_EQ(kx_cd_edc(s, KX_CD_EDC_AT + 4), 0u);
        // Without its last four bytes the same data must leave a remainder, which shows that the
        // zero above comes from the stored EDC and not from a function that returns 0 for
        // anything.
        EXPECT_NE(kx_cd_edc(s, KX_CD_EDC_AT), 0u);
        // Sync, header, user data and EDC take 12 + 4 + 2048 + 4 = 2068 bytes. The 8 bytes after
        // them stay zero, and the P parity below covers them too.
        EXPECT_EQ(std::string((const char*)s + 2068, 8), std::string(8, '\0'));
        for (int half = 0; half < 2; half++) {
            // The words form 26 rows of 43. Rows 0 to 23 are bytes 12 to 2075, from the header to
            // the zero bytes, and rows 24 and 25 hold the P parity, so each column ends with its
            // own two parity words.
            for (unsigned col = 0; col < 43; col++) {
                std::vector<unsigned> p;
                for (unsigned row = 0; row < 26; row++) p.push_back(row * 43 + col);
                EXPECT_TRUE(codeword_holds(s, p, half)) << "P column " << col;
            }
            // Each Q codeword steps one row down and one column right, wrapping at 1118 = 26 x 43
            // words, so it runs through the P rows as well. Diagonal 1 starts at word 43, goes on
            // to 87, and has wrapped to word 25 by m = 25.
            for (unsigned d = 0; d < 26; d++) {
                std::vector<unsigned> q;
                for (unsigned m = 0; m < 43; m++) q.push_back((44 * m + 43 * d) % 1118);
                q.push_back(1118 + d);
                // The two Q parity words lie 26 apart, after all the P words. For d = 25 this one
                // is word 1169, whose second byte is 2351, the last of the sector.
                q.push_back(1144 + d);
                EXPECT_TRUE(codeword_holds(s, q, half)) << "Q diagonal " << d;
            }
        }
    }
}

// The reference for the tests below: the bytes of one track hashed in a single call, with no
// cutting by files or blocks.
KxTrackSum sum_of(const std::string& bytes) {
    KxTrackHasher h;
    kx_track_begin(&h);
    kx_track_add(&h, bytes.data(), bytes.size());
    KxTrackSum s;
    EXPECT_EQ(kx_track_end(&h, &s), 0);
    return s;
}

// Size, CRC and SHA-1 joined in one string, so that one comparison covers all three and a failure
// prints them. The CRC is padded to 8 digits, which with the closing zero fills the 9 bytes.
std::string shown_sum(const KxTrackSum& s) {
    char crc[9];
    snprintf(crc, sizeof crc, "%08x", (unsigned)s.crc);
    return std::to_string(s.size) + " " + crc + " " + hex(s.sha1, sizeof s.sha1);
}

// A disc of two files: file 0 holds 3 sectors before track 1 (a lead the
// tracks do not count), track 1 (5 sectors) and track 2's first 4; file 1
// the rest of track 2 (2 sectors) and track 3 (6 sectors, from its start).
TEST(DatTrackHash, TracksCutFromFilesWhateverTheBlocks) {
    std::string f0 = dg::pattern(12 * KX_CD_RAW, 1), f1 = dg::pattern(8 * KX_CD_RAW, 2);
    KxDisc disc;
    // The fields not set below must be zero. Among them is the tracks' form, where zero means the
    // bytes are hashed as they stand.
    memset(&disc, 0, sizeof disc);
    disc.nfiles = 2;
    const struct {
        int file;
        uint64_t start;
    } starts[] = {{0, 3 * KX_CD_RAW}, {0, 8 * KX_CD_RAW}, {1, 2 * KX_CD_RAW}};
    // A start is an offset within the track's own file and no length is given: a track runs to the
    // start of the next one, even across files, and the last to the end of the data.
    for (int k = 0; k < 3; k++) {
        disc.tracks[k].number = k + 1;
        disc.tracks[k].file = starts[k].file;
        disc.tracks[k].start = starts[k].start;
    }
    disc.ntracks = 3;
    std::string want[3] = {shown_sum(sum_of(f0.substr(3 * KX_CD_RAW, 5 * KX_CD_RAW))),
                           shown_sum(sum_of(f0.substr(8 * KX_CD_RAW) + f1.substr(0, 2 * KX_CD_RAW))),
                           shown_sum(sum_of(f1.substr(2 * KX_CD_RAW)))};
    // Blocks of 1, 7 and 5000 bytes fall across sector and track borders, KX_CD_RAW keeps to them,
    // and 1 << 20 holds a whole file of at most 28224 bytes, so a single block then spans several
    // tracks.
    for (size_t block : {(size_t)1, (size_t)7, (size_t)KX_CD_RAW, (size_t)5000, (size_t)1 << 20}) {
        SCOPED_TRACE(block);
        // Being static, it keeps its state from the round before, and kx_disc_hash_begin has to
        // clear that. The sums are written into disc, which the hash is given here.
        static KxDiscHash d;
        kx_disc_hash_begin(&d, &disc);
        const std::string* files[2] = {&f0, &f1};
        for (int f = 0; f < 2; f++) {
            // Files are announced in index order, each before its own bytes, because the feed call
            // does not say which file a block belongs to.
            kx_disc_hash_file(&d, f);
            for (size_t at = 0; at < files[f]->size(); at += block)
                kx_disc_hash_feed(&d, files[f]->data() + at, std::min(block, files[f]->size() - at));
        }
        ASSERT_EQ(kx_disc_hash_end(&d), KX_HASH_OK) << d.msg;
        for (int k = 0; k < 3; k++) EXPECT_EQ(shown_sum(disc.tracks[k].sum), want[k]) << "track " << k + 1;
    }
}

// A stop asked while an image is hashed (the import's check, cancelled)
// ends the read at its next block; the next hash, once the stop is taken
// back, reads to the end.
TEST(DatTrackHash, AStopEndsTheHashAtItsNextBlock) {
    TempDir tmp;
    std::string raw = dg::pattern(600 * KX_CD_RAW, 3);
    const unsigned char sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // The pattern has no sector header, so the first sector gets a sync and, at byte 15, mode 1.
    // This makes the file recognisable as raw sectors.
    memcpy(&raw[0], sync, sizeof sync);
    raw[15] = 1;
    ASSERT_TRUE(dg::write_file(tmp / "disc.bin", raw));
    static KxDisc disc;
    char msg[300] = "";
    // The stop is asked before the hash starts and must still hold inside it, so kx_hash_image may
    // not clear it on entry.
    kx_stop(1);
    // EXPECT and not ASSERT: the test has to go on to kx_stop(0), or the stop would stay set for
    // the tests that run after it in this process.
    EXPECT_EQ(kx_hash_image((tmp / "disc.bin").c_str(), &disc, msg, sizeof msg), KX_HASH_CANCELLED);
    EXPECT_STREQ(msg, "Hash cancelled");
    kx_stop(0);
    ASSERT_EQ(kx_hash_image((tmp / "disc.bin").c_str(), &disc, msg, sizeof msg), KX_HASH_OK) << msg;
    // An image with no cue sheet is one track, whose sum is that of the whole file.
    EXPECT_EQ(shown_sum(disc.tracks[0].sum), shown_sum(sum_of(raw)));
}

// A 2048-byte track is hashed as the raw sectors it stands for, numbered
// from its place on the disc.
TEST(DatTrackHash, UserDataRebuiltAsRawSectors) {
    std::string user = dg::pattern(20 * KX_CD_USER, 4), raw;
    // The expected bytes are built with sector numbers from 0, so the first header reads 00:02:00.
    // A wrong number would change the header and the EDC, and with them every sum.
    for (uint32_t s = 0; s < 20; s++) {
        unsigned char r[KX_CD_RAW];
        kx_cd_mode1_sector(s, (const unsigned char*)user.data() + s * KX_CD_USER, r);
        raw.append((const char*)r, sizeof r);
    }
    KxDisc disc;
    memset(&disc, 0, sizeof disc);
    disc.nfiles = 1;
    disc.ntracks = 1;
    disc.tracks[0].number = 1;
    disc.tracks[0].form = KX_FORM_USER_2048;
    // 2047 and 2049 are one byte to either side of a sector, so the unfinished part carried from
    // one feed to the next changes length each time. A sector can be rebuilt only once its 2048
    // bytes are together.
    for (size_t block : {(size_t)1, (size_t)2047, (size_t)2049, (size_t)KX_HASH_BLOCK}) {
        SCOPED_TRACE(block);
        static KxDiscHash d;
        kx_disc_hash_begin(&d, &disc);
        kx_disc_hash_file(&d, 0);
        for (size_t at = 0; at < user.size(); at += block)
            kx_disc_hash_feed(&d, user.data() + at, std::min(block, user.size() - at));
        ASSERT_EQ(kx_disc_hash_end(&d), KX_HASH_OK) << d.msg;
        EXPECT_EQ(shown_sum(disc.tracks[0].sum), shown_sum(sum_of(raw)));
    }
    // A Mode 2 disc's descriptor says so at byte 1024 of sector 16, wherever the blocks cut it.
    std::string xa = user;
    // The mark lands at byte 16 x 2048 + 1024 = 33792, within the 20 sectors of the sample. Fed
    // one byte at a time, it arrives over eight calls and has to be put together from them.
    memcpy(&xa[16 * KX_CD_USER + 1024], "CD-XA001", 8);
    for (size_t block : {(size_t)1, (size_t)5000, (size_t)KX_HASH_BLOCK}) {
        SCOPED_TRACE(block);
        static KxDiscHash d;
        kx_disc_hash_begin(&d, &disc);
        kx_disc_hash_file(&d, 0);
        for (size_t at = 0; at < xa.size(); at += block)
            kx_disc_hash_feed(&d, xa.data() + at, std::min(block, xa.size() - at));
        // The refusal is read from the end call, after all the blocks have been fed, so a caller
        // need not look for it while feeding.
        EXPECT_EQ(kx_disc_hash_end(&d), KX_HASH_UNCHECKABLE);
        EXPECT_STREQ(
            d.msg,
            "a 2048-byte image of a Mode 2 disc (CD-XA) holds too little of its sectors to be compared "
            "with a dump");
    }
    // Cut inside a sector, it cannot be a dump's track.
    static KxDiscHash d;
    kx_disc_hash_begin(&d, &disc);
    kx_disc_hash_file(&d, 0);
    // 3000 bytes are one sector of 2048 and 952 bytes of the next.
    kx_disc_hash_feed(&d, user.data(), 3000);
    EXPECT_EQ(kx_disc_hash_end(&d), KX_HASH_UNCHECKABLE);
    EXPECT_STREQ(d.msg, "track 1 ends inside a 2048-byte sector");
}

// One cue sheet and what reading it must give. When rc is 0 the tracks are compared with shown and
// msg is not looked at; otherwise msg is compared and shown is not.
struct CueCase {
    const char* what;
    const char* text;
    int rc;
    const char* msg;    // for a refusal
    const char* shown;  // for a sheet read: "number type form file start; ..."
};

// Writes the tracks in the form CueCase::shown uses. In the cases below the form number is 0 for
// 2352-byte sectors, audio included, 1 for 2048 and 2 for 2336.
std::string shown_tracks(const KxDisc& d) {
    std::string s;
    for (int k = 0; k < d.ntracks; k++) {
        const KxDiscTrack& t = d.tracks[k];
        if (k) s += "; ";
        s += std::to_string(t.number) + " " + kx_track_type_name(t.type) + " " + std::to_string(t.form) +
             " " + std::to_string(t.file) + " " + std::to_string(t.start);
    }
    return s;
}

TEST(DatCue, SheetsReadOrRefused) {
    // A start is the index time in sectors times the sector size: 00:01:00 is 75 x 2352 = 176400
    // and 01:00:00 is 4500 x 2352 = 10584000. Sectors before an index are counted in the size of
    // the track they belong to, so audio at 00:00:10 after 2048-byte data starts at 10 x 2048 =
    // 20480. INDEX 00 wins over INDEX 01 as the start, and PREGAP adds nothing, as its sectors are
    // not in the file.
    const CueCase cases[] = {
        {"one file a track, pregap in the file",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
         "FILE \"b.bin\" BINARY\nTRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n",
         0, "", "1 MODE1 0 0 0; 2 AUDIO 0 1 0"},
        {"one file cut at INDEX 00, else 01",
         "file a.bin binary\n  track 1 mode2/2352\n  index 1 00:00:00\n"
         "  TRACK 2 AUDIO\n  INDEX 00 00:01:00\n  INDEX 01 00:03:00\n  TRACK 3 AUDIO\n  INDEX 01 01:00:00\n",
         0, "", "1 MODE2 0 0 0; 2 AUDIO 0 0 176400; 3 AUDIO 0 0 10584000"},
        {"2048-byte data, then audio in its sector size",
         "FILE \"a b.bin\" BINARY\nTRACK 01 MODE1/2048\n"
         "INDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n",
         0, "", "1 MODE1 1 0 0; 2 AUDIO 0 0 20480"},
        {"REM and other commands pass",
         "REM x\nCATALOG 1\nFILE a.bin BINARY\nTRACK 01 MODE1/2352\nFLAGS DCP\n"
         "PREGAP 00:02:00\nINDEX 01 00:00:00\n",
         0, "", "1 MODE1 0 0 0"},
        {"a MODE2/2336 track", "FILE a.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", 0, "",
         "1 MODE2 2 0 0"},
        {"WAVE", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", KX_HASH_UNCHECKABLE,
         "This image cannot be checked: the cue sheet names a FILE of type WAVE, which cannot be hashed", ""},
        {"no track", "FILE a.bin BINARY\n", KX_HASH_BAD_CUE, "Unreadable .cue file: no track", ""},
        {"track before file", "TRACK 01 AUDIO\n", KX_HASH_BAD_CUE,
         "Unreadable .cue file: a TRACK before any FILE", ""},
        {"index before track", "FILE a BINARY\nINDEX 01 00:00:00\n", KX_HASH_BAD_CUE,
         "Unreadable .cue file: an INDEX before any TRACK", ""},
        {"no INDEX 01",
         "FILE a BINARY\nTRACK 01 AUDIO\nINDEX 00 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
         KX_HASH_BAD_CUE, "Unreadable .cue file: track 1 has no INDEX 01", ""},
        {"index going back",
         "FILE a BINARY\nTRACK 01 AUDIO\nINDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n",
         KX_HASH_BAD_CUE, "Unreadable .cue file: track 2 has an index out of order", ""},
        {"bad time", "FILE a BINARY\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n", KX_HASH_BAD_CUE,
         "Unreadable .cue file: track 1 has an index out of order", ""},
        {"track numbers going back", "FILE a BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\nTRACK 01 AUDIO\n",
         KX_HASH_BAD_CUE, "Unreadable .cue file: track number 01 out of order", ""},
        {"unknown mode", "FILE a BINARY\nTRACK 01 MODE3/2352\n", KX_HASH_BAD_CUE,
         "Unreadable .cue file: track 1 of an unknown mode", ""},
    };
    TempDir t;
    for (const CueCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string cue = t / "disc.cue";
        // Just the sheet is written. The files it names do not exist, so reading a sheet must not
        // depend on opening them.
        ASSERT_TRUE(dg::write_file(cue, c.text));
        static KxDisc disc;
        char msg[300] = "";
        ASSERT_EQ(kx_read_cue(cue.c_str(), &disc, msg, (int)sizeof msg), c.rc) << msg;
        if (c.rc) {
            EXPECT_STREQ(msg, c.msg);
            continue;
        }
        EXPECT_EQ(shown_tracks(disc), c.shown);
        // A name in the sheet is taken relative to the sheet's own folder, and its quotes and
        // spaces are handled: "a b.bin" stays one name.
        EXPECT_EQ(std::string(disc.files[0]), t / (strstr(c.text, "a b.bin") ? "a b.bin" : "a.bin"));
    }
}

// ---- DATs from memory.

struct Memory {
    std::string bytes;
    // The read position, and the most bytes one read may give. The piece must be at least 1, since
    // a read of 0 bytes means the end.
    size_t at, piece;
};

// Gives the least of what is asked for, the piece and what is left. At the end that is 0, and it
// stays 0 if called again.
long read_memory(void* source, void* buf, size_t n) {
    Memory* m = (Memory*)source;
    size_t take = std::min(std::min(n, m->piece), m->bytes.size() - m->at);
    memcpy(buf, m->bytes.data() + m->at, take);
    m->at += take;
    return (long)take;
}

// Filled by keep_note, which is passed no context of its own, so it has to be cleared before each
// match.
std::vector<std::string> notes;

void keep_note(void*, const char* file, uint32_t line, const char* what) {
    notes.push_back(std::string(file) + ":" + std::to_string(line) + ": " + what);
}

// Takes the SHA-1 two hex digits at a time. The text must have all 40 digits, as the loop does not
// look for its end.
KxTrackSum track(uint64_t size, uint32_t crc, const char* sha1) {
    KxTrackSum s;
    s.size = size;
    s.crc = crc;
    for (int k = 0; k < KX_SHA1_BYTES; k++) {
        unsigned v = 0;
        sscanf(sha1 + 2 * k, "%2x", &v);
        s.sha1[k] = (unsigned char)v;
    }
    return s;
}

const char* const SHA_A = "0123456789abcdef0123456789abcdef01234567";
const char* const SHA_B = "89abcdef0123456789abcdef0123456789abcdef";

// Each rom takes one line, which the line numbers in the expected findings count on. The crc and
// sha1 go in unchecked, so a case can pass an empty one.
std::string rom(const std::string& name, uint64_t size, const char* crc, const char* sha1) {
    return "<rom name=\"" + name + "\" size=\"" + std::to_string(size) + "\" crc=\"" + crc + "\" sha1=\"" +
           sha1 + "\"/>\n";
}

// Five lines of DAT. The .cue rom is no track, so the .bin roms are tracks 1 and 2 although they
// come second and third.
const std::string TWO = "<game name=\"Two\">\n" + rom("Two.cue", 90, "00000000", SHA_B) +
                        rom("Two (Track 1).bin", 2352, "11111111", SHA_A) +
                        rom("Two (Track 2).bin", 4704, "22222222", SHA_B) + "</game>\n";

// One DAT, the image looked up in it and the full answer. The track is the one that differs, or 0
// when there is none to name, and the notes must match in number and order.
struct DatCase {
    const char* what;
    std::string dat;
    KxDatImage image;
    int verdict;
    const char* game;
    int track;
    std::vector<std::string> notes;
};

KxDatImage image_of(std::vector<KxTrackSum> tracks, int first_only = 0) {
    KxDatImage im;
    memset(&im, 0, sizeof im);
    im.ntracks = (int)tracks.size();
    for (size_t k = 0; k < tracks.size(); k++) im.tracks[k] = tracks[k];
    im.first_track_only = first_only;
    return im;
}

TEST(DatMatch, VerdictsAndFindingsInPiecesOfAnySize) {
    const KxTrackSum t1 = track(2352, 0x11111111, SHA_A), t2 = track(4704, 0x22222222, SHA_B);
    const std::string head =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE datafile [ <!ENTITY x \"]>\"> ]>\n<datafile>\n";
    const DatCase cases[] = {
        {"both tracks", head + TWO + "</datafile>", image_of({t1, t2}), KX_DAT_MATCH, "Two", 0, {}},
        {"track 2's sha1 differs",
         head + TWO + "</datafile>",
         image_of({t1, track(4704, 0x22222222, SHA_A)}),
         KX_DAT_DIFFERS,
         "Two",
         2,
         {}},
        {"a 2048-byte image: the first track alone",
         head + TWO + "</datafile>",
         image_of({t1}, 1),
         KX_DAT_MATCH,
         "Two",
         0,
         {}},
        {"one track of two is no disc of the DAT",
         head + TWO + "</datafile>",
         image_of({t1}),
         KX_DAT_UNKNOWN,
         "",
         0,
         {}},
        {"a later match beats an earlier likeness",
         head + "<machine name=\"Near\">" + rom("a.BIN", 2352, "11111112", SHA_A) + "</machine>" +
             "<!-- <game name=\"Commented\"><rom name=\"c.bin\" size=\"2352\" crc=\"11111111\"/></game> -->" +
             "<![CDATA[<game name=\"Data\">]]><game name=\"Z &amp; &#x41;&#66;\">" +
             rom("z.bin", 2352, "11111111", SHA_A) + "</game></datafile>",
         image_of({t1}),
         KX_DAT_MATCH,
         "Z & AB",
         0,
         {}},
        {"findings by line",
         head + "<game name=\"N\">\n<rom name=\"n.bin\" size=\"12x\" crc=\"1\"/>\n</game>\n" +
             "<game name=\"E\"/>\n<game name='Q' a=b>\n</game>\n" + TWO +
             "<rom name=\"stray.bin\"/>\n</datafile>",
         image_of({t1, t2}),
         KX_DAT_MATCH,
         "Two",
         0,
         {"m:5: game \"N\": track 1 has no size in bytes; the game is passed over",
          "m:7: game \"E\" lists no track (no .bin rom)",
          "m:8: a tag that cannot be read (an attribute value without quotes) is passed over",
          "m:8: game \"Q\" lists no track (no .bin rom)"}},
        {"a game inside a game",
         head + "<game name=\"A\"><game name=\"B\"/>" + rom("a.bin", 2352, "11111111", "") +
             "</game></datafile>",
         image_of({t1}),
         KX_DAT_MATCH,
         "A",
         0,
         {"m:4: a game inside game \"A\" is passed over",
          "m:4: game \"A\": the sha1 of a track is not 40 hex digits"}},
        {"cut short after a whole game",
         head + TWO,
         image_of({t1, t2}),
         KX_DAT_MATCH,
         "Two",
         0,
         {"m:9: the file ends inside <datafile>"}},
        {"cut inside a game",
         head + TWO.substr(0, TWO.size() - 8),
         image_of({t1, t2}),
         KX_DAT_UNUSABLE,
         "",
         0,
         {"m:4: the file ends inside game \"Two\", which is passed over",
          "m:0: the DAT lists no disc (no game with a .bin track)"}},
    };
    for (const DatCase& c : cases) {
        // Pieces of 1 and 3 bytes cut through tags, entities and comment marks, so the reader has
        // to keep its state between reads. The verdict, the notes and their line numbers may not
        // depend on the cuts.
        for (size_t piece : {(size_t)1, (size_t)3, (size_t)65536}) {
            SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
            Memory m = {c.dat, 0, piece};
            notes.clear();
            // The answer outlives each round, so an unknown or unusable DAT must also empty the
            // game name left by an earlier match.
            static KxDatAnswer a;
            EXPECT_EQ(kx_dat_match_source(read_memory, &m, "m", &c.image, &a, keep_note, NULL), c.verdict)
                << a.why;
            EXPECT_STREQ(a.game, c.game);
            EXPECT_EQ(a.track, c.track);
            EXPECT_EQ(notes, c.notes);
        }
    }
}

TEST(DatMatch, FindingsAreCappedButCounted) {
    std::string dat = "<datafile>\n";
    // Each of these games has no track and gives one finding, 500 in all.
    for (int k = 0; k < 500; k++) dat += "<game name=\"g\"/>\n";
    dat += TWO + "</datafile>\n";
    Memory m = {dat, 0, 4096};
    notes.clear();
    static KxDatAnswer a;
    // With no image to look for, the DAT is still read to its end and its games are listed; the
    // verdict is then unknown.
    EXPECT_EQ(kx_dat_match_source(read_memory, &m, "m", NULL, &a, keep_note, NULL), KX_DAT_UNKNOWN);
    EXPECT_EQ(a.findings, 500u);
    // The kept notes are followed by one that counts the rest: 500 findings less 200 notes leaves
    // the 300 it names.
    ASSERT_EQ(notes.size(), (size_t)KX_DAT_NOTES + 1);
    EXPECT_EQ(notes.back(), "m:0: 300 more findings");
    // The 500 games without tracks are not counted, so the one after them is the first listed.
    // Reaching the cap on notes does not stop the reading.
    EXPECT_EQ(a.games, 1);
    EXPECT_STREQ(a.listed[0], "Two");
}

}  // namespace
