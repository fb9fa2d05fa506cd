// Byte streams that carry the encodings of serialize.h:
//
//   CDataStream    in-memory buffer with a read position: messages, database
//                  keys and values, wallet records. Wiped when freed.
//   CAutoFile      owns a standard I/O FILE*: block, undo and other files.
//   CBufferedFile  buffered, rewindable reader for scanning block files.
//   CVectorWriter  writes into a caller's byte vector from a position.
//   VectorReader   reads a caller's byte vector from a position.
//   OverrideStream presents another stream under other type/version words,
//                  to read or write part of a record with other flags.
//
// Every stream carries the type and version words of serialize.h and offers
// `<<` / `>>`. Read failures are std::ios_base::failure with fixed texts;
// nothing here logs.
//
// Thread safety: none; a stream belongs to one thread at a time, and the
// objects a CVectorWriter, VectorReader or OverrideStream refers to must
// outlive it and stay unchanged by others while it is in use.
#ifndef QRV_STREAMS_H_
#define QRV_STREAMS_H_

#include <serialize.h>
#include <span.h>
#include <support/allocators/zeroafterfree.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ios>
#include <limits>
#include <string>
#include <utility>
#include <vector>

// Presents `*stream` under its own type and version words; every byte
// operation passes straight through.
template <typename Stream>
class OverrideStream
{
    Stream* stream;

    const int nType;
    const int nVersion;

public:
    OverrideStream(Stream* stream_, int nType_, int nVersion_) : stream(stream_), nType(nType_), nVersion(nVersion_) {}

    template <typename T>
    OverrideStream<Stream>& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }

    template <typename T>
    OverrideStream<Stream>& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

    void write(const char* pch, size_t nSize) { stream->write(pch, nSize); }
    void read(char* pch, size_t nSize) { stream->read(pch, nSize); }
    void ignore(size_t size) { stream->ignore(size); }
    size_t size() const { return stream->size(); }

    int GetVersion() const { return nVersion; }
    int GetType() const { return nType; }
};

// Writes into a caller's byte vector from a position: existing bytes are
// overwritten in place and the vector grows only as needed.
class CVectorWriter
{
public:
    // REQUIRES: vchDataIn outlives the writer. A position beyond the end
    // first pads the vector with zeros up to it.
    CVectorWriter(int nTypeIn, int nVersionIn, std::vector<unsigned char>& vchDataIn, size_t nPosIn)
        : nType(nTypeIn), nVersion(nVersionIn), vchData(vchDataIn), nPos(nPosIn)
    {
        if (nPos > vchData.size()) vchData.resize(nPos);
    }

    // As above, then serializes `args` at once.
    template <typename... Args>
    CVectorWriter(int nTypeIn, int nVersionIn, std::vector<unsigned char>& vchDataIn, size_t nPosIn, Args&&... args)
        : CVectorWriter(nTypeIn, nVersionIn, vchDataIn, nPosIn)
    {
        ::SerializeMany(*this, std::forward<Args>(args)...);
    }

    void write(const char* pch, size_t nSize)
    {
        assert(nPos <= vchData.size());
        size_t nOverwrite = std::min(nSize, vchData.size() - nPos);
        if (nOverwrite) {
            std::memcpy(vchData.data() + nPos, pch, nOverwrite);
        }
        if (nOverwrite < nSize) {
            const unsigned char* p = reinterpret_cast<const unsigned char*>(pch);
            vchData.insert(vchData.end(), p + nOverwrite, p + nSize);
        }
        nPos += nSize;
    }

    template <typename T>
    CVectorWriter& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }

    int GetVersion() const { return nVersion; }
    int GetType() const { return nType; }

private:
    const int nType;
    const int nVersion;
    std::vector<unsigned char>& vchData;
    size_t nPos;
};

// Reads a caller's byte vector from a position.
class VectorReader
{
private:
    const int m_type;
    const int m_version;
    const std::vector<unsigned char>& m_data;
    size_t m_pos = 0;

public:
    // REQUIRES: data outlives the reader. A position beyond the end fails.
    VectorReader(int type, int version, const std::vector<unsigned char>& data, size_t pos)
        : m_type(type), m_version(version), m_data(data), m_pos(pos)
    {
        if (m_pos > m_data.size()) {
            throw std::ios_base::failure("VectorReader(...): end of data (m_pos > m_data.size())");
        }
    }

    template <typename T>
    VectorReader& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

    int GetVersion() const { return m_version; }
    int GetType() const { return m_type; }

    size_t size() const { return m_data.size() - m_pos; }
    bool empty() const { return m_data.size() == m_pos; }

    void read(char* dst, size_t n)
    {
        if (n == 0) return;
        if (n > m_data.size() - m_pos) {
            throw std::ios_base::failure("VectorReader::read(): end of data");
        }
        std::memcpy(dst, m_data.data() + m_pos, n);
        m_pos += n;
    }
};

// In-memory byte stream with a read position. The unread bytes are those
// from the read position to the end; size() and all element access count
// from there. The buffer is wiped when freed, so serialized keys and records
// never linger in released memory. The position is 32 bits wide: the stream
// serves data below 4 GiB.
class CDataStream
{
protected:
    using vector_type = CSerializeData;
    vector_type vch;
    uint32_t nReadPos{0};

    int nType;
    int nVersion;

public:
    typedef vector_type::allocator_type allocator_type;
    typedef vector_type::size_type size_type;
    typedef vector_type::difference_type difference_type;
    typedef vector_type::reference reference;
    typedef vector_type::const_reference const_reference;
    typedef vector_type::value_type value_type;
    typedef vector_type::iterator iterator;
    typedef vector_type::const_iterator const_iterator;
    typedef vector_type::reverse_iterator reverse_iterator;

    explicit CDataStream(int nTypeIn, int nVersionIn) : nType{nTypeIn}, nVersion{nVersionIn} {}

    CDataStream(const_iterator pbegin, const_iterator pend, int nTypeIn, int nVersionIn)
        : vch(pbegin, pend), nType{nTypeIn}, nVersion{nVersionIn} {}

    CDataStream(const char* pbegin, const char* pend, int nTypeIn, int nVersionIn)
        : vch(pbegin, pend), nType{nTypeIn}, nVersion{nVersionIn} {}

    CDataStream(const vector_type& vchIn, int nTypeIn, int nVersionIn)
        : vch(vchIn.begin(), vchIn.end()), nType{nTypeIn}, nVersion{nVersionIn} {}

    CDataStream(const std::vector<char>& vchIn, int nTypeIn, int nVersionIn)
        : vch(vchIn.begin(), vchIn.end()), nType{nTypeIn}, nVersion{nVersionIn} {}

    CDataStream(const std::vector<unsigned char>& vchIn, int nTypeIn, int nVersionIn)
        : vch(vchIn.begin(), vchIn.end()), nType{nTypeIn}, nVersion{nVersionIn} {}

    CDataStream(CDataStream&&) = default;
    CDataStream& operator=(CDataStream&&) = default;
    CDataStream(const CDataStream&) = default;
    CDataStream& operator=(const CDataStream&) = default;

    // Resets the read position to 0 and sets both words.
    void Init(int nTypeIn, int nVersionIn)
    {
        nReadPos = 0;
        nType = nTypeIn;
        nVersion = nVersionIn;
    }

    // The unread bytes as a string.
    std::string str() const { return std::string(begin(), end()); }

    //
    // Vector-like access to the unread bytes.
    //
    const_iterator begin() const { return vch.begin() + nReadPos; }
    iterator begin() { return vch.begin() + nReadPos; }
    const_iterator end() const { return vch.end(); }
    iterator end() { return vch.end(); }
    size_type size() const { return vch.size() - nReadPos; }
    bool empty() const { return vch.size() == nReadPos; }
    void resize(size_type n, value_type c = 0) { vch.resize(n + nReadPos, c); }
    void reserve(size_type n) { vch.reserve(n + nReadPos); }
    const_reference operator[](size_type pos) const { return vch[pos + nReadPos]; }
    reference operator[](size_type pos) { return vch[pos + nReadPos]; }
    void clear()
    {
        vch.clear();
        nReadPos = 0;
    }
    value_type* data() { return vch.data() + nReadPos; }
    const value_type* data() const { return vch.data() + nReadPos; }

    //
    // Stream interface.
    //
    bool eof() const { return size() == 0; }
    CDataStream* rdbuf() { return this; }
    int in_avail() const { return static_cast<int>(size()); }

    void SetType(int n) { nType = n; }
    int GetType() const { return nType; }
    void SetVersion(int n) { nVersion = n; }
    int GetVersion() const { return nVersion; }

    // Delivers exactly nSize bytes or throws, consuming nothing.
    void read(char* pch, size_t nSize)
    {
        if (nSize == 0) return;
        if (nSize > vch.size() - nReadPos) {
            throw std::ios_base::failure("CDataStream::read(): end of data");
        }
        std::memcpy(pch, &vch[nReadPos], nSize);
        size_t nReadPosNext = nReadPos + nSize;
        if (nReadPosNext == vch.size()) {
            // Drained: keep the capacity for the next record.
            nReadPos = 0;
            vch.clear();
            return;
        }
        nReadPos = static_cast<uint32_t>(nReadPosNext);
    }

    // Skips nSize bytes or throws, consuming nothing.
    void ignore(int nSize)
    {
        if (nSize < 0) {
            throw std::ios_base::failure("CDataStream::ignore(): nSize negative");
        }
        if (static_cast<size_t>(nSize) > vch.size() - nReadPos) {
            throw std::ios_base::failure("CDataStream::ignore(): end of data");
        }
        size_t nReadPosNext = nReadPos + static_cast<size_t>(nSize);
        if (nReadPosNext == vch.size()) {
            nReadPos = 0;
            vch.clear();
            return;
        }
        nReadPos = static_cast<uint32_t>(nReadPosNext);
    }

    void write(const char* pch, size_t nSize)
    {
        vch.insert(vch.end(), pch, pch + nSize);
    }

    // Writes every stored byte, from the first, with no length prefix.
    // Used on streams from which nothing has been read.
    template <typename Stream>
    void Serialize(Stream& s) const
    {
        if (!vch.empty()) s.write(vch.data(), vch.size());
    }

    template <typename T>
    CDataStream& operator<<(const T& obj)
    {
        ::Serialize(*this, obj);
        return *this;
    }

    template <typename T>
    CDataStream& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

    // XORs the stored bytes, from the first, with the repeated key (database
    // values are obfuscated this way). An empty key changes nothing.
    void Xor(const std::vector<unsigned char>& key)
    {
        if (key.empty()) return;
        for (size_type i = 0, j = 0; i != vch.size(); i++) {
            vch[i] ^= static_cast<char>(key[j++]);
            if (j == key.size()) j = 0;
        }
    }
};

// Owns a FILE* (which may be null) and closes it when destroyed. Reads
// deliver exactly the bytes asked for or throw; after a failed read the file
// position is undefined and callers give the file up.
class CAutoFile
{
private:
    const int nType;
    const int nVersion;

    FILE* file;

public:
    CAutoFile(FILE* filenew, int nTypeIn, int nVersionIn) : nType(nTypeIn), nVersion(nVersionIn), file(filenew) {}

    ~CAutoFile() { fclose(); }

    CAutoFile(const CAutoFile&) = delete;
    CAutoFile& operator=(const CAutoFile&) = delete;

    void fclose()
    {
        if (file) {
            ::fclose(file);
            file = nullptr;
        }
    }

    // The handle, still owned by this object.
    FILE* Get() const { return file; }
    bool IsNull() const { return (file == nullptr); }

    int GetType() const { return nType; }
    int GetVersion() const { return nVersion; }

    void read(char* pch, size_t nSize)
    {
        if (!file) throw std::ios_base::failure("CAutoFile::read: file handle is nullptr");
        if (fread(pch, 1, nSize, file) != nSize) {
            throw std::ios_base::failure(feof(file) ? "CAutoFile::read: end of file" : "CAutoFile::read: fread failed");
        }
    }

    void write(const char* pch, size_t nSize)
    {
        if (!file) throw std::ios_base::failure("CAutoFile::write: file handle is nullptr");
        if (fwrite(pch, 1, nSize, file) != nSize) {
            throw std::ios_base::failure("CAutoFile::write: write failed");
        }
    }

    template <typename T>
    CAutoFile& operator<<(const T& obj)
    {
        if (!file) throw std::ios_base::failure("CAutoFile::operator<<: file handle is nullptr");
        ::Serialize(*this, obj);
        return *this;
    }

    template <typename T>
    CAutoFile& operator>>(T&& obj)
    {
        if (!file) throw std::ios_base::failure("CAutoFile::operator>>: file handle is nullptr");
        ::Unserialize(*this, obj);
        return *this;
    }
};

// Reads a FILE* (owned) through a ring buffer that keeps the last `nRewind`
// bytes before the read position, so that the reader can move back with
// SetPos (block import searches on after a bad record) and a read limit
// stops a record's reader at the record's end. Positions count bytes from
// where the file stood when the reader was created.
//
// Invariants: nReadPos <= nSrcPos; nSrcPos - nReadPos <= buffer size;
// nRewind < buffer size.
class CBufferedFile
{
private:
    const int nType;
    const int nVersion;

    FILE* src;
    uint64_t nSrcPos{0};
    uint64_t nReadPos{0};
    uint64_t nReadLimit{std::numeric_limits<uint64_t>::max()};
    uint64_t nRewind;
    std::vector<char> vchBuf;

    // Reads more from the file into the ring; only called when every
    // buffered byte has been delivered.
    void Fill()
    {
        unsigned int pos = static_cast<unsigned int>(nSrcPos % vchBuf.size());
        unsigned int readNow = static_cast<unsigned int>(vchBuf.size() - pos);
        uint64_t nAvail = vchBuf.size() - (nSrcPos - nReadPos) - nRewind;
        if (nAvail < readNow) readNow = static_cast<unsigned int>(nAvail);
        if (readNow == 0) return;
        if (src == nullptr) throw std::ios_base::failure("CBufferedFile::Fill: file handle is nullptr");
        size_t nBytes = fread(static_cast<void*>(&vchBuf[pos]), 1, readNow, src);
        if (nBytes == 0) {
            throw std::ios_base::failure(feof(src) ? "CBufferedFile::Fill: end of file" : "CBufferedFile::Fill: fread failed");
        }
        nSrcPos += nBytes;
    }

public:
    // REQUIRES: nRewindIn < nBufSize (the refill needs room to progress);
    // otherwise throws std::ios_base::failure.
    CBufferedFile(FILE* fileIn, uint64_t nBufSize, uint64_t nRewindIn, int nTypeIn, int nVersionIn)
        : nType(nTypeIn), nVersion(nVersionIn), src(fileIn), nRewind(nRewindIn)
    {
        if (nRewindIn >= nBufSize) {
            fclose();
            throw std::ios_base::failure("Rewind limit must be less than buffer size");
        }
        vchBuf.assign(nBufSize, 0);
    }

    ~CBufferedFile() { fclose(); }

    CBufferedFile(const CBufferedFile&) = delete;
    CBufferedFile& operator=(const CBufferedFile&) = delete;

    int GetVersion() const { return nVersion; }
    int GetType() const { return nType; }

    void fclose()
    {
        if (src) {
            ::fclose(src);
            src = nullptr;
        }
    }

    // True when every byte read from the file has been delivered and the
    // file is at its end.
    bool eof() const { return nReadPos == nSrcPos && (src == nullptr || feof(src)); }

    // Delivers exactly nSize bytes or throws. A read that would cross the
    // limit fails before anything is read; on a refill failure the bytes
    // already copied stay consumed.
    void read(char* pch, size_t nSize)
    {
        if (nReadPos > nReadLimit || nSize > nReadLimit - nReadPos) {
            throw std::ios_base::failure("Read attempted past buffer limit");
        }
        while (nSize > 0) {
            if (nReadPos == nSrcPos) Fill();
            unsigned int pos = static_cast<unsigned int>(nReadPos % vchBuf.size());
            size_t nNow = nSize;
            if (nNow + pos > vchBuf.size()) nNow = vchBuf.size() - pos;
            if (nNow + nReadPos > nSrcPos) nNow = static_cast<size_t>(nSrcPos - nReadPos);
            std::memcpy(pch, &vchBuf[pos], nNow);
            nReadPos += nNow;
            pch += nNow;
            nSize -= nNow;
        }
    }

    uint64_t GetPos() const { return nReadPos; }

    // Moves the read position. A position more than a buffer behind the
    // data read lands at the oldest buffered byte, one ahead of it at the
    // newest; both return false.
    bool SetPos(uint64_t nPos)
    {
        size_t bufsize = vchBuf.size();
        if (nPos + bufsize < nSrcPos) {
            nReadPos = nSrcPos - bufsize;
            return false;
        }
        if (nPos > nSrcPos) {
            nReadPos = nSrcPos;
            return false;
        }
        nReadPos = nPos;
        return true;
    }

    // Reads may not pass nPos (the default lifts the limit). Refused, with
    // false, for a position behind the read position.
    bool SetLimit(uint64_t nPos = std::numeric_limits<uint64_t>::max())
    {
        if (nPos < nReadPos) return false;
        nReadLimit = nPos;
        return true;
    }

    template <typename T>
    CBufferedFile& operator>>(T&& obj)
    {
        ::Unserialize(*this, obj);
        return *this;
    }

    // Advances to the next byte equal to ch and stops on it; running out of
    // file fails with the refill's texts.
    void FindByte(char ch)
    {
        while (true) {
            if (nReadPos == nSrcPos) Fill();
            if (vchBuf[nReadPos % vchBuf.size()] == ch) break;
            nReadPos++;
        }
    }
};

#endif  // QRV_STREAMS_H_
