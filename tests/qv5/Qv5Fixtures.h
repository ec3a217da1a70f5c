#pragma once

// Qv5 fixtures built byte by byte from the format description,
// independently of the container's own code (its constants and padding
// helper are not used here), so a reader and a writer that are wrong together
// cannot pass. Also temporary files and small helpers the qv5 tests share.

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

namespace Qv5Test {

using Bytes = std::vector<uint8_t>;

inline const std::string kSig = "QV5 FILE SIGNATURE CHUNK NAME01!";
inline const std::string kMapSig = "QV5 CHUNK MAP SIGNATURE 0000001!";

inline void putU32(Bytes& b, size_t at, uint32_t v)
{
    if (b.size() < at + 4)
        b.resize(at + 4, 0);
    for (int i = 0; i < 4; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

inline void putU64(Bytes& b, size_t at, uint64_t v)
{
    if (b.size() < at + 8)
        b.resize(at + 8, 0);
    for (int i = 0; i < 8; ++i)
        b[at + i] = uint8_t(v >> (8 * i));
}

inline void append(Bytes& b, const std::string& s)
{
    b.insert(b.end(), s.begin(), s.end());
}

inline void appendU64(Bytes& b, uint64_t v)
{
    putU64(b, b.size(), v);
}

inline uint64_t getU64(const Bytes& b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b[at + i];
    return v;
}

inline uint32_t getU32(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// The padding: X = N + L + 36, R = X rounded up to 4096,
// P = R - X + 20.
inline uint64_t padding(uint64_t n, uint64_t l)
{
    const uint64_t x = n + l + 36;
    const uint64_t r = (x + 4095) / 4096 * 4096;
    return r - x + 20;
}

// A file image assembled chunk by chunk.
struct FileBuilder
{
    Bytes bytes;

    // The 112-byte signature chunk with the given version text (at most 64
    // bytes are kept), then zeros up to 4096.
    FileBuilder& signature(const std::string& versionText = "Ver3.0", bool padTo4096 = true)
    {
        bytes.assign(112, 0);
        putU32(bytes, 0, 0x0ABECEDA);
        putU32(bytes, 4, 32);
        putU64(bytes, 8, 64);
        std::copy(kSig.begin(), kSig.end(), bytes.begin() + 16);
        std::copy(versionText.begin(), versionText.begin() + std::min<size_t>(64, versionText.size()),
                  bytes.begin() + 48);
        if (padTo4096)
            bytes.resize(4096, 0);
        return *this;
    }

    size_t alignedEnd() const { return (bytes.size() + 4095) / 4096 * 4096; }

    // Appends a chunk at the aligned end with the padding rule; returns its position.
    size_t chunk(const std::string& name, const Bytes& data)
    {
        const size_t at = alignedEnd();
        bytes.resize(at, 0);
        const uint64_t p = padding(name.size(), data.size());
        putU32(bytes, at, 0x0ABECEDA);
        putU32(bytes, at + 4, uint32_t(name.size() + p));
        putU64(bytes, at + 8, data.size());
        append(bytes, name);
        bytes.resize(bytes.size() + p, 0);
        bytes.insert(bytes.end(), data.begin(), data.end());
        return at;
    }

    // Appends a raw chunk header at the aligned end (for lying headers).
    size_t rawHeader(uint32_t magic, uint32_t nameLength, uint64_t dataLength, const std::string& nameArea)
    {
        const size_t at = alignedEnd();
        bytes.resize(at, 0);
        putU32(bytes, at, magic);
        putU32(bytes, at + 4, nameLength);
        putU64(bytes, at + 8, dataLength);
        append(bytes, nameArea);
        return at;
    }

    // The data area of a map chunk at position m: the entries as given (in
    // the order given), signature, m, zeros, signature, m.
    static Bytes mapData(const std::vector<std::tuple<std::string, int64_t, int64_t>>& entries, int64_t m)
    {
        Bytes d;
        for (const auto& e : entries) {
            append(d, std::get<0>(e));
            appendU64(d, uint64_t(std::get<1>(e)));
            appendU64(d, uint64_t(std::get<2>(e)));
        }
        const size_t base = d.size() + 148;
        const size_t z = (base + 4095) / 4096 * 4096 - base;
        append(d, kMapSig);
        appendU64(d, uint64_t(m));
        d.resize(d.size() + z, 0);
        append(d, kMapSig);
        appendU64(d, uint64_t(m));
        return d;
    }

    // Appends a map chunk listing the entries; returns its position.
    size_t map(const std::vector<std::tuple<std::string, int64_t, int64_t>>& entries)
    {
        const size_t at = alignedEnd();
        return chunk(kMapSig, mapData(entries, int64_t(at)));
    }

    // Appends a map chunk whose data area is given raw, then the 40-byte
    // trailer pointing at it (after the chunk, so the data area ends where
    // the caller says).
    size_t rawMap(const Bytes& data)
    {
        const size_t at = chunk(kMapSig, data);
        trailer(int64_t(at));
        return at;
    }

    // Ends the file with a trailer pointing at the given position.
    void trailer(int64_t position)
    {
        append(bytes, kMapSig);
        appendU64(bytes, uint64_t(position));
    }
};

// A zlib stream of the bytes at the given level.
inline Bytes deflateBytes(const Bytes& in, int level = 6)
{
    uLongf n = compressBound(uLong(in.size()));
    Bytes out(n);
    if (compress2(out.data(), &n, in.data(), uLong(in.size()), level) != Z_OK)
        ADD_FAILURE() << "compress2 failed";
    out.resize(n);
    return out;
}

inline Bytes inflateBytes(const Bytes& in, size_t expected)
{
    Bytes out(expected + 1);
    uLongf n = uLongf(out.size());
    if (uncompress(out.data(), &n, in.data(), uLong(in.size())) != Z_OK)
        ADD_FAILURE() << "uncompress failed";
    out.resize(n);
    return out;
}

// What zlib's streaming inflate makes of the stream as a plane of planeBytes
// (room for at least one byte): the plane with a zeroed tail, or nothing on
// failure. The reference the frame device's inflate paths are held to.
inline std::optional<Bytes> zlibReference(const Bytes& stream, size_t planeBytes)
{
    Bytes out(std::max<size_t>(planeBytes, 1), 0);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return std::nullopt;
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = uInt(stream.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    int r = Z_OK;
    while (r == Z_OK)
        r = inflate(&zs, Z_NO_FLUSH);
    inflateEnd(&zs);
    if (r != Z_STREAM_END)
        return std::nullopt;
    out.resize(planeBytes);
    return out;
}

// A temporary directory removed at the end of the test.
class TempDir
{
public:
    TempDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("zov-qv5-") + std::to_string(::getpid()) + "-"
                           + (info ? std::string(info->test_suite_name()) + "-" + info->name() : "x");
        for (char& c : name)
            if (c == '/')
                c = '_';
        m_path = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

inline void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline Bytes readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

} // namespace Qv5Test
