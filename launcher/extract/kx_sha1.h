// SHA-1, from the platform: Windows' CNG (bcrypt.dll) in the Windows build,
// nettle natively. Nothing of either shows here: a hash in progress is a
// handle or a context behind the opaque words of KxSha1.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum { KX_SHA1_BYTES = 20 };

struct KxSha1 {
    uint64_t opaque[24];  // room for the native context; on Windows, the hash's handle
    int failed;           // the system refused a step: the digest is not made
    uint32_t why;         // then the system's code (an NTSTATUS on Windows)
};

// Starts a hash. A failure is kept in the context and reported by kx_sha1_end.
void kx_sha1_begin(KxSha1* h);
// Adds n more bytes.
void kx_sha1_add(KxSha1* h, const void* data, size_t n);
// Writes the digest and releases what the hash held; 0, or -1 when the
// system refused a step (h->why says why) and digest is left zero.
int kx_sha1_end(KxSha1* h, unsigned char digest[KX_SHA1_BYTES]);
