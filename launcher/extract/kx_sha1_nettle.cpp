// SHA-1 natively: nettle's, as its manual shows it (sha1_init, sha1_update,
// sha1_digest), in the opaque room of KxSha1.
#include <nettle/sha1.h>
#include <string.h>

#include "kx_sha1.h"

static_assert(sizeof(struct sha1_ctx) <= sizeof(((KxSha1*)0)->opaque), "nettle's context fits KxSha1");

static struct sha1_ctx* context_of(KxSha1* h) { return (struct sha1_ctx*)(void*)h->opaque; }

void kx_sha1_begin(KxSha1* h) {
    h->failed = 0;
    h->why = 0;
    sha1_init(context_of(h));
}

void kx_sha1_add(KxSha1* h, const void* data, size_t n) {
    sha1_update(context_of(h), n, (const uint8_t*)data);
}

int kx_sha1_end(KxSha1* h, unsigned char digest[KX_SHA1_BYTES]) {
    sha1_digest(context_of(h), KX_SHA1_BYTES, digest);
    return 0;
}
