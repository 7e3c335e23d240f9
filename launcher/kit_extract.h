// The disc image extractor: copies every file of an ISO9660 data disc out of a
// plain or raw-sector image (or a cue sheet naming one) into a directory.
#pragma once

#include <stdint.h>

typedef void (*ExtractProgressFn)(void* user, uint64_t done, uint64_t total, const char* path);

// Result 0 on success, 1 to 6 on failure with an English message in msg.
int kx_extract_image(const char* image, const char* dest, ExtractProgressFn progress,
                     void* user, char* msg, int msg_size, int* count);
