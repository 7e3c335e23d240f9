// SHA-1 in the Windows build: the system's own, through CNG (bcrypt.dll).
// The hash object is left to the system to allocate (NULL, 0), as CNG does
// from Windows 8 on; a provider is opened for each hash, so that no state is
// shared between threads, which costs little beside a track's bytes.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#include <string.h>

#include "kx_sha1.h"

struct Sha1Handles {
    BCRYPT_ALG_HANDLE alg;
    BCRYPT_HASH_HANDLE hash;
};

static_assert(sizeof(Sha1Handles) <= sizeof(((KxSha1*)0)->opaque), "the handles fit KxSha1");

static Sha1Handles* handles_of(KxSha1* h) { return (Sha1Handles*)(void*)h->opaque; }

static void refuse(KxSha1* h, NTSTATUS status) {
    h->failed = 1;
    h->why = (uint32_t)status;
}

void kx_sha1_begin(KxSha1* h) {
    Sha1Handles* s = handles_of(h);
    s->alg = NULL;
    s->hash = NULL;
    h->failed = 0;
    h->why = 0;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&s->alg, BCRYPT_SHA1_ALGORITHM, NULL, 0);
    if (!BCRYPT_SUCCESS(st)) {
        s->alg = NULL;
        refuse(h, st);
        return;
    }
    st = BCryptCreateHash(s->alg, &s->hash, NULL, 0, NULL, 0, 0);
    if (!BCRYPT_SUCCESS(st)) {
        s->hash = NULL;
        refuse(h, st);
    }
}

void kx_sha1_add(KxSha1* h, const void* data, size_t n) {
    Sha1Handles* s = handles_of(h);
    const unsigned char* p = (const unsigned char*)data;
    // BCryptHashData takes a ULONG count: a larger block goes in pieces.
    while (!h->failed && n > 0) {
        ULONG piece = n > 0x40000000u ? 0x40000000u : (ULONG)n;
        NTSTATUS st = BCryptHashData(s->hash, (PUCHAR)p, piece, 0);
        if (!BCRYPT_SUCCESS(st)) refuse(h, st);
        p += piece;
        n -= piece;
    }
}

int kx_sha1_end(KxSha1* h, unsigned char digest[KX_SHA1_BYTES]) {
    Sha1Handles* s = handles_of(h);
    memset(digest, 0, KX_SHA1_BYTES);
    if (!h->failed) {
        NTSTATUS st = BCryptFinishHash(s->hash, digest, KX_SHA1_BYTES, 0);
        if (!BCRYPT_SUCCESS(st)) {
            memset(digest, 0, KX_SHA1_BYTES);
            refuse(h, st);
        }
    }
    if (s->hash) BCryptDestroyHash(s->hash);
    if (s->alg) BCryptCloseAlgorithmProvider(s->alg, 0);
    s->hash = NULL;
    s->alg = NULL;
    return h->failed ? -1 : 0;
}
