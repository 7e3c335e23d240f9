// The zstd and FLAC decoders of a Windows build made before the static zstd
// and libFLAC were there: every hunk of those codecs fails to decode, which
// the reader reports as a damaged hunk. Nothing more capable than that.
#include "kx_chd_codecs.h"

int kxc_unzstd(const unsigned char*, uint32_t, unsigned char*, uint32_t) { return -1; }

int kxc_unflac(const unsigned char*, uint32_t, unsigned char*, uint32_t, uint32_t, int, uint32_t*) {
    return -1;
}
