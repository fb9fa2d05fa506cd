// Bit streams over byte streams, and Golomb-Rice coding of 64-bit values
// (the coding of BIP158 compact block filters).
//
// Bits are packed most significant first, within each byte and within each
// multi-bit value; a final partial byte is padded with zero bits on its low
// side. A Golomb-Rice value x with parameter P is the quotient x >> P in
// unary (that many one-bits, then a zero bit) followed by the low P bits of x.
// Choosing P, hashing and sorting the elements and writing their count
// belong to the filter code.
//
// Thread safety: none; each adapter is used by one thread with its stream.
#ifndef QRV_UTIL_GOLOMBRICE_H_
#define QRV_UTIL_GOLOMBRICE_H_

#include <serialize.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

// Writes bits to a byte stream (in use: CVectorWriter), one byte at a time.
template <typename OStream>
class BitStreamWriter
{
private:
    OStream& m_ostream;

    // The byte being filled and how many of its bits are placed (0 to 8).
    uint8_t m_buffer{0};
    int m_offset{0};

public:
    explicit BitStreamWriter(OStream& ostream) : m_ostream(ostream) {}

    ~BitStreamWriter() { Flush(); }

    BitStreamWriter(const BitStreamWriter&) = delete;
    BitStreamWriter& operator=(const BitStreamWriter&) = delete;

    // Appends the low `nbits` bits of `data`, most significant first.
    // Throws std::out_of_range unless 0 <= nbits <= 64.
    void Write(uint64_t data, int nbits)
    {
        if (nbits < 0 || nbits > 64) {
            throw std::out_of_range("nbits must be between 0 and 64");
        }

        while (nbits > 0) {
            int bits = std::min(8 - m_offset, nbits);
            m_buffer |= (data << (64 - nbits)) >> (64 - 8 + m_offset);
            m_offset += bits;
            nbits -= bits;

            if (m_offset == 8) {
                Flush();
            }
        }
    }

    // Writes out a partly filled byte, if any.
    void Flush()
    {
        if (m_offset == 0) {
            return;
        }

        ser_writedata8(m_ostream, m_buffer);
        m_buffer = 0;
        m_offset = 0;
    }
};

// Reads bits from a byte stream (in use: VectorReader), one byte at a time.
template <typename IStream>
class BitStreamReader
{
private:
    IStream& m_istream;

    // The byte being consumed and how many of its bits are used (0 to 8); a
    // fresh reader fetches a byte on its first read.
    uint8_t m_buffer{0};
    int m_offset{8};

public:
    explicit BitStreamReader(IStream& istream) : m_istream(istream) {}

    // Returns the next `nbits` bits as the low bits of the result. Throws
    // std::out_of_range unless 0 <= nbits <= 64, and the stream's failure
    // when it runs out.
    uint64_t Read(int nbits)
    {
        if (nbits < 0 || nbits > 64) {
            throw std::out_of_range("nbits must be between 0 and 64");
        }

        uint64_t data = 0;
        while (nbits > 0) {
            if (m_offset == 8) {
                m_buffer = ser_readdata8(m_istream);
                m_offset = 0;
            }

            int bits = std::min(8 - m_offset, nbits);
            data <<= bits;
            data |= static_cast<uint8_t>(m_buffer << m_offset) >> (8 - bits);
            m_offset += bits;
            nbits -= bits;
        }
        return data;
    }
};

// Writes x with Golomb-Rice parameter P.
template <typename OStream>
void GolombRiceEncode(BitStreamWriter<OStream>& bitwriter, uint8_t P, uint64_t x)
{
    // The quotient in unary, in runs of up to 64 one-bits. (A shift by 64 or
    // more is undefined in C++; the quotient is then 0.)
    uint64_t q = P < 64 ? x >> P : 0;
    while (q > 0) {
        int nbits = q <= 64 ? static_cast<int>(q) : 64;
        bitwriter.Write(~0ULL, nbits);
        q -= nbits;
    }
    bitwriter.Write(0, 1);

    // The writer keeps only the low P bits: no mask needed.
    bitwriter.Write(x, P);
}

// Reads one value written with Golomb-Rice parameter P. A quotient longer
// than the value range is not checked; the result wraps in 64 bits.
template <typename IStream>
uint64_t GolombRiceDecode(BitStreamReader<IStream>& bitreader, uint8_t P)
{
    uint64_t q = 0;
    while (bitreader.Read(1)) {
        ++q;
    }

    uint64_t r = bitreader.Read(P);

    return (P < 64 ? q << P : 0) + r;
}

#endif  // QRV_UTIL_GOLOMBRICE_H_
