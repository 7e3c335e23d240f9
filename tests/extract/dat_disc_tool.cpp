// kx_dat_disc_tool: discs for the tests of the track hashes and the DAT
// match, and figures for the hash bench.
//   kx_dat_disc_tool disc DIR SEED   one disc in every form the hash reads:
//       disc.iso             2048-byte sectors of a Mode 1 data track
//       Game (Track 1).bin   the same sectors raw (2352 bytes, EDC and ECC made)
//       Game (Track 2).bin   an audio track with a 2-second pregap
//       game.cue             those two files, one a track
//       single.bin/.cue      both tracks in one file, cut by INDEX 00/01
//       mode2.iso            disc.iso marked as a Mode 2 (CD-XA) disc
//   kx_dat_disc_tool raw ISO OUT     a 2048-byte image as raw Mode 1 sectors
//   kx_dat_disc_tool bench MIB       hashes MIB of sectors in memory, raw and
//                                    rebuilt from 2048 bytes, and prints MB/s
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <vector>

#include "disc_gen.h"
#include "kx_cd_sector.h"
#include "kx_track_hash.h"

static int usage() {
    fprintf(stderr, "usage: kx_dat_disc_tool disc DIR SEED | raw ISO OUT | bench MIB\n");
    return 2;
}

static std::string raw_of(const std::string& iso) {
    std::string raw(iso.size() / KX_CD_USER * KX_CD_RAW, '\0');
    for (size_t s = 0; s < iso.size() / KX_CD_USER; s++)
        kx_cd_mode1_sector((uint32_t)s, (const unsigned char*)iso.data() + s * KX_CD_USER,
                           (unsigned char*)&raw[s * KX_CD_RAW]);
    return raw;
}

static std::string msf(size_t frames) {
    char b[16];
    snprintf(b, sizeof b, "%02zu:%02zu:%02zu", frames / 4500, frames / 75 % 60, frames % 75);
    return b;
}

static int disc(const std::string& dir, uint32_t seed) {
    std::vector<dg::Node> nodes(3);
    nodes[0].path = "README.TXT";
    nodes[0].data = "disc " + std::to_string(seed) + "\n";
    nodes[1].path = "DATA/MAP.BIN";
    nodes[1].data = dg::pattern(70000 + 5000 * (seed % 7), seed);  // another seed, another size
    nodes[2].path = "DATA/SUB/TAIL.DAT";
    nodes[2].data = dg::pattern(5000, seed + 1);
    std::string iso = dg::image_bytes(dg::build(nodes), dg::PLAIN);
    std::string track1 = raw_of(iso);
    const size_t pregap = 150, audio = 300;
    std::string track2 = std::string(pregap * KX_CD_RAW, '\0') + dg::pattern(audio * KX_CD_RAW, seed + 2);
    size_t t1 = track1.size() / KX_CD_RAW;
    std::string cue =
        "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
        "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n"
        "    INDEX 01 " +
        msf(pregap) + "\n";
    std::string single =
        "FILE \"single.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    INDEX 00 " +
        msf(t1) + "\n    INDEX 01 " + msf(t1 + pregap) + "\n";
    std::string mode2 = iso;
    memcpy(&mode2[16 * KX_CD_USER + 1024], "CD-XA001", 8);
    bool ok = dg::write_file(dir + "/disc.iso", iso) && dg::write_file(dir + "/Game (Track 1).bin", track1) &&
              dg::write_file(dir + "/Game (Track 2).bin", track2) && dg::write_file(dir + "/game.cue", cue) &&
              dg::write_file(dir + "/single.bin", track1 + track2) &&
              dg::write_file(dir + "/single.cue", single) && dg::write_file(dir + "/mode2.iso", mode2);
    return ok ? 0 : 1;
}

static int raw(const char* in, const char* out) {
    std::string iso;
    if (!dg::read_file(in, &iso)) return 1;
    return dg::write_file(out, raw_of(iso)) ? 0 : 1;
}

static double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The track hasher over sectors already in memory: what the hash costs
// beside the reading, raw and with the sectors rebuilt from 2048 bytes.
static int bench(long mib) {
    size_t sectors = (size_t)mib * 1048576 / KX_CD_RAW;
    std::string user = dg::pattern(sectors * KX_CD_USER, 9);
    std::string rawb = raw_of(user);
    KxTrackHasher h;
    KxTrackSum sum;
    auto t0 = std::chrono::steady_clock::now();
    kx_track_begin(&h);
    for (size_t at = 0; at < rawb.size(); at += KX_HASH_BLOCK)
        kx_track_add(&h, rawb.data() + at,
                     rawb.size() - at < (size_t)KX_HASH_BLOCK ? rawb.size() - at : (size_t)KX_HASH_BLOCK);
    kx_track_end(&h, &sum);
    double hash_s = seconds_since(t0);
    t0 = std::chrono::steady_clock::now();
    std::string again = raw_of(user);
    double rebuild_s = seconds_since(t0);
    printf("raw sectors hashed (CRC-32 and SHA-1): %.0f MB/s\n", rawb.size() / hash_s / 1e6);
    printf(
        "Mode 1 sectors rebuilt from 2048 bytes (EDC and ECC): %.0f MB/s of raw sectors, %.2f us a sector\n",
        rawb.size() / rebuild_s / 1e6, rebuild_s / sectors * 1e6);
    return again == rawb ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc == 4 && !strcmp(argv[1], "disc")) return disc(argv[2], (uint32_t)atol(argv[3]));
    if (argc == 4 && !strcmp(argv[1], "raw")) return raw(argv[2], argv[3]);
    if (argc == 3 && !strcmp(argv[1], "bench")) return bench(atol(argv[2]));
    return usage();
}
