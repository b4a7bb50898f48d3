// orvMD5: the MD5 message digest of RFC 1321, written here so that the
// program needs no cryptographic library.
//
// CCUtil::GetMD5HexOfBuffer and CCUtil::GetMD5Hex use it to turn the
// executable's path into the fixed-length single-instance name. MD5 is used
// as a stable fingerprint only, never for security.
#pragma once

#include <cstddef>
#include <cstdint>

class orvMD5 {
public:
    enum { DigestSize = 16, BlockSize = 64 };

    orvMD5() { Init(); }

    // Starts a new digest (the constructor has already done so).
    void Init();
    // Feeds bytes; may be called any number of times between Init and Final.
    void Update(const void* data, size_t length);
    // Pads, stores the 16 digest bytes and leaves the object re-initialised.
    void Final(unsigned char digest[DigestSize]);

private:
    void Transform(const unsigned char block[BlockSize]);

    uint32_t m_state[4];
    // Message length in bits, modulo 2^64 as the standard demands.
    uint64_t m_bitCount;
    unsigned char m_buffer[BlockSize];
};
