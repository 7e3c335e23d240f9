// A raw Mode 1 CD-ROM sector (2352 bytes) rebuilt from its 2048 bytes of user
// data: the sync pattern, the header (the sector's address in minutes,
// seconds and frames, in BCD, and the mode byte), the EDC over all of that,
// eight zero bytes, then the P and Q parity of the Reed-Solomon product code
// that lets a drive correct the sector. A 2048-byte image keeps only the user
// data; the rest follows from it and the sector's number, so the raw sectors
// that a dump database hashed can be made again byte for byte.
#pragma once

#include <stdint.h>

enum {
    KX_CD_RAW = 2352,     // a raw sector
    KX_CD_USER = 2048,    // its user data in Mode 1
    KX_CD_LEAD_IN = 150,  // frames before sector 0: its address is 00:02:00
    KX_CD_USER_AT = 16,   // where the user data begins in the raw sector
    KX_CD_EDC_AT = 2064,  // the EDC, little-endian, over bytes 0 to 2063
    KX_CD_P_AT = 2076,    // 172 bytes of P parity
    KX_CD_Q_AT = 2248,    // 104 bytes of Q parity
};

// The 12 bytes that begin every raw data sector: 00, ten FF, 00.
extern const unsigned char KX_CD_SYNC[12];

// Writes the raw Mode 1 sector number sector (0 for the first sector of the
// disc) holding user into out.
void kx_cd_mode1_sector(uint32_t sector, const unsigned char user[KX_CD_USER], unsigned char out[KX_CD_RAW]);

// Writes the P and Q parity of a raw sector (KX_CD_P_AT, KX_CD_Q_AT) over
// its bytes from the header on, as they stand.
void kx_cd_put_parity(unsigned char sector[KX_CD_RAW]);

// The EDC (a CRC-32 of the polynomial x^32 + x^31 + x^16 + x^15 + x^4 + x^3 +
// x + 1, bits taken least significant first, starting from 0) of n bytes.
uint32_t kx_cd_edc(const unsigned char* bytes, uint32_t n);
