/*
 * Computes MD5 incrementally. Update gathers input into 64-byte blocks and runs Transform on each
 * full block, which folds the block into the four-word state. Final feeds the padding and the
 * little-endian bit length through Update, so the last blocks take the same path, then writes the
 * state out little-endian. m_bitCount both counts the message and tells Update how many bytes
 * already wait in m_buffer.
 */
#include "core/md5.h"

#include <cstring>

namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321.
const unsigned kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

inline uint32_t RotateLeft(uint32_t x, unsigned n)
{
    // Only kShift values (4 to 23) reach here, so 32 - n never becomes 32, where the shift would
    // be undefined.
    return (x << n) | (x >> (32 - n));
}

// Words are little-endian whatever the host's byte order.
inline uint32_t LoadLE32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLE32(unsigned char* p, uint32_t v)
{
    p[0] = (unsigned char)(v);
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

}  // namespace

void orvMD5::Init()
{
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_bitCount = 0;
    std::memset(m_buffer, 0, sizeof(m_buffer));
}

void orvMD5::Transform(const unsigned char block[BlockSize])
{
    uint32_t m[16];
    for (int i = 0; i < 16; ++i)
        m[i] = LoadLE32(block + 4 * i);

    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    // Each run of 16 steps uses its own mixing function and order of message words: i = 20 gives g
    // = (5*20+1)%16 = 5, and i = 40 gives g = (3*40+5)%16 = 13. The four registers then rotate, so
    // each is updated once every four steps.
    for (unsigned i = 0; i < 64; ++i) {
        uint32_t f;
        unsigned g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) % 16;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
        }
        uint32_t next = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void orvMD5::Update(const void* data, size_t length)
{
    const unsigned char* in = static_cast<const unsigned char*>(data);
    // Bytes already buffered, read from the count before this call's length is added. For example,
    // 70 bytes fed earlier give 560 bits, 560 >> 3 = 70, and 70 % 64 = 6.
    size_t used = size_t((m_bitCount >> 3) % BlockSize);
    m_bitCount += uint64_t(length) << 3;

    // Top up a partly filled block first, then whole blocks straight from
    // the input, and keep the tail for the next call.
    if (used) {
        size_t room = BlockSize - used;
        if (length < room) {
            std::memcpy(m_buffer + used, in, length);
            return;
        }
        std::memcpy(m_buffer + used, in, room);
        Transform(m_buffer);
        in += room;
        length -= room;
    }
    while (length >= BlockSize) {
        Transform(in);
        in += BlockSize;
        length -= BlockSize;
    }
    if (length)
        std::memcpy(m_buffer, in, length);
}

void orvMD5::Final(unsigned char digest[DigestSize])
{
    unsigned char lengthBytes[8];
    // Taken before the padding, because the Update calls below raise m_bitCount.
    uint64_t bits = m_bitCount;
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = (unsigned char)(bits >> (8 * i));

    // A 0x80 byte, zeros up to 56 bytes modulo 64, then the original length.
    static const unsigned char padding[BlockSize] = {0x80};
    size_t used = size_t((m_bitCount >> 3) % BlockSize);
    // Makes the data end at 56 modulo 64 so that the 8 length bytes close a block, and always adds
    // at least the 0x80 byte. For example, used 55 pads 1 byte, used 56 pads 64, and used 60 pads
    // 60.
    size_t padLen = used < 56 ? 56 - used : 120 - used;
    Update(padding, padLen);
    Update(lengthBytes, 8);

    for (int i = 0; i < 4; ++i)
        StoreLE32(digest + 4 * i, m_state[i]);
    // Clears the state so that the object is ready for a new digest at once.
    Init();
}
