// Placeholder until the extractor lands.
#include "kit_extract.h"

int kx_extract_image(const char*, const char*, ExtractProgressFn, void*, char* msg, int msg_size, int*) {
    if (msg && msg_size > 0) msg[0] = 0;
    return 3;
}
