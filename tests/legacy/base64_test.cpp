// the Base64 coder ZovLegacy::Base64Coder.
#include "legacy/Base64Coder.h"
#include "legacy/CLxStringA.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using ZovLegacy::Base64Coder;

namespace {

std::string EncodeText(Base64Coder& coder, const std::string& bytes)
{
    coder.Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    unsigned int length = 0;
    const unsigned char* text = coder.EncodedBuffer(&length);
    return text ? std::string(reinterpret_cast<const char*>(text), length) : std::string();
}

std::string Decoded(const Base64Coder& coder)
{
    unsigned long size = 0;
    const unsigned char* bytes = coder.DecodedBuffer(&size);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : std::string();
}

std::string DecodeText(Base64Coder& coder, const std::string& text)
{
    coder.DecodeA(reinterpret_cast<const unsigned char*>(text.data()), static_cast<unsigned int>(text.size()));
    return Decoded(coder);
}

} // namespace

TEST(Base64Coder, NewCoderHasNoBuffers)
{
    Base64Coder coder;
    unsigned int length = 99;
    unsigned long size = 99;
    EXPECT_EQ(coder.EncodedBuffer(&length), nullptr);
    EXPECT_EQ(length, 0U);
    EXPECT_EQ(coder.DecodedBuffer(&size), nullptr);
    EXPECT_EQ(size, 0UL);
}

TEST(Base64Coder, EncodesWithPaddingAndNoLineBreaks)
{
    struct Row { std::string bytes; std::string text; };
    const Row rows[] = {
        {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="}, {"", ""},
        // RFC 4648 section 10
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {std::string("\x00\x00\x00", 3), "AAAA"},
        {std::string("\xff\xff\xff", 3), "////"},
        {std::string("\xfb\xef\xbe", 3), "++++"},
    };
    Base64Coder coder; // one coder for all rows: its buffers are reused
    for (const Row& row : rows) {
        EXPECT_EQ(EncodeText(coder, row.bytes), row.text) << row.text;
        // The text is followed by a zero.
        unsigned int length = 0;
        const unsigned char* text = coder.EncodedBuffer(&length);
        if (text) {
            EXPECT_EQ(text[length], 0) << row.text;
        }
        // After Encode, the decoded buffer holds a copy of the input.
        EXPECT_EQ(Decoded(coder), row.bytes);
    }
}

TEST(Base64Coder, Encoding57BytesGives76CharactersOnOneLine)
{
    Base64Coder coder;
    const std::string text = EncodeText(coder, std::string(57, '\x5a'));
    EXPECT_EQ(text.size(), 76U);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    // And a long input stays on one line too.
    const std::string longText = EncodeText(coder, std::string(10000, '\x01'));
    EXPECT_EQ(longText.size(), 4U * ((10000 + 2) / 3));
    EXPECT_EQ(longText.find_first_of("\r\n"), std::string::npos);
}

TEST(Base64Coder, DecodesWellFormedAndLenientText)
{
    struct Row { std::string text; std::string bytes; std::string cleaned; };
    const Row rows[] = {
        {"YWJj", "abc", "YWJj"},
        {"YWI=", "ab", "YWI="},
        {"YQ==", "a", "YQ=="},
        {"YW Jj", "abc", "YWJj"},
        {"YW\r\nJj", "abc", "YWJj"},
        {"\aY\bW\tJ\nj\v\f\r ", "abc", "YWJj"}, // BEL to CR and space are skipped
        {"YWI", "ab", "YWI"},                   // unpadded final groups, as RFC 4648 counts them
        {"YQ", "a", "YQ"},
        {"Y", "", "Y"},
        {"", "", ""},
        {"Zm9vYmFy", "foobar", "Zm9vYmFy"},
        {"Zm9vYg==", "foob", "Zm9vYg=="},
        {"Zm9vYmE=", "fooba", "Zm9vYmE="},
        // A character with the top bit set decodes like the one without it.
        {"\xd9\xd7\xca\xea", "abc", "\xd9\xd7\xca\xea"},
        {"YQ\xbd\xbd", "a", "YQ\xbd\xbd"},
        // Implementer's choice: each group loses its own padding, so
        // concatenated padded texts decode piece by piece.
        {"YQ==YQ==", "aa", "YQ==YQ=="},
        {"YQ=", "a", "YQ="},
    };
    Base64Coder coder;
    for (const Row& row : rows) {
        EXPECT_EQ(DecodeText(coder, row.text), row.bytes) << row.text;
        // After a decode the encoded buffer holds the input without skipped characters.
        unsigned int length = 0;
        const unsigned char* text = coder.EncodedBuffer(&length);
        EXPECT_EQ(text ? std::string(reinterpret_cast<const char*>(text), length) : std::string(), row.cleaned)
            << row.text;
    }
}

TEST(Base64Coder, TextOfFourNCharactersWithoutPaddingGivesThreeNBytes)
{
    Base64Coder coder;
    for (unsigned n : {1U, 2U, 100U, 1024U, 1025U, 5000U}) {
        const std::string text(4 * n, 'A');
        EXPECT_EQ(DecodeText(coder, text), std::string(3 * n, '\0')) << n;
    }
}

TEST(Base64Coder, DecodeAOfALegacyStringDecodesItsText)
{
    struct Row { const char* text; std::string bytes; };
    const Row rows[] = {{"YWJj", "abc"}, {"YW\r\nJj", "abc"}, {"YQ==", "a"}, {"", ""}, {"Zm9vYmE", "fooba"}};
    Base64Coder coder;
    for (const Row& row : rows) {
        const ZovLegacy::CLxStringA text(row.text);
        coder.DecodeA(text);
        EXPECT_EQ(Decoded(coder), row.bytes) << row.text;
        EXPECT_STREQ(text.GetString(), row.text); // the string itself is untouched
    }
}

TEST(Base64Coder, DecodeWTakesTheLowEightBitsOfEachCharacter)
{
    struct Row { std::wstring text; std::string bytes; };
    const Row rows[] = {
        {L"YWJj", "abc"}, {L"YW Jj\r\n", "abc"}, {L"YQ==", "a"}, {L"", ""},
        {std::wstring{wchar_t(0x159), L'W', L'J', L'j'}, "abc"}, // 0x159 -> 'Y'
        {std::wstring{L'Y', wchar_t(0x10A), L'W', L'J', L'j'}, "abc"}, // 0x10A -> LF, skipped
    };
    Base64Coder coder;
    for (const Row& row : rows) {
        coder.DecodeW(row.text.c_str());
        EXPECT_EQ(Decoded(coder), row.bytes);
    }
    coder.DecodeW(nullptr); // nothing to decode, nothing fails
    EXPECT_EQ(Decoded(coder), "");
}

TEST(Base64Coder, RoundTripsEveryByteValueAndLength)
{
    Base64Coder encoder, decoder;
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    for (std::size_t n = 0; n <= all.size(); n += (n < 10 ? 1 : 37)) {
        const std::string bytes = all.substr(0, n);
        EXPECT_EQ(DecodeText(decoder, EncodeText(encoder, bytes)), bytes) << n;
    }
}

TEST(Base64Coder, MalformedTextDecodesWithoutFailing)
{
    const std::string rows[] = {
        "====", "=YQ=", "A=BC", "!!!!", "YQ==YW", "\x80\xff\xfe\x01", std::string(4097, '='),
        std::string("\0\0\0\0", 4), "Y===", "YWJj=", "YWJjY",
    };
    Base64Coder coder;
    for (const std::string& row : rows) {
        coder.DecodeA(reinterpret_cast<const unsigned char*>(row.data()), static_cast<unsigned int>(row.size()));
        unsigned long size = 0;
        coder.DecodedBuffer(&size);
        EXPECT_LE(size, 3 * (row.size() / 4 + 1)) << row;
    }
}

TEST(Base64Coder, AllocKeepsBuffersInStepsOf4096AndClearsThem)
{
    Base64Coder coder;
    EncodeText(coder, "abc");
    coder.AllocEncode(10);
    unsigned int length = 1;
    const unsigned char* text = coder.EncodedBuffer(&length);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, 0U);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(text[i], 0) << i; // the whole (4096-byte) buffer is cleared

    coder.SetDecodeBuffer(reinterpret_cast<const unsigned char*>("xyz"), 3);
    EXPECT_EQ(Decoded(coder), "xyz");
    coder.AllocDecode(5000); // grows to 8192 bytes, all zero
    unsigned long size = 1;
    const unsigned char* bytes = coder.DecodedBuffer(&size);
    EXPECT_EQ(size, 0UL);
    for (int i = 0; i < 8192; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
}

// The decode table is the documented one, and it is there before any decode: it is
// built at compile time, so first decodes on several threads cannot race.
TEST(Base64Coder, DecodeTableIsCompleteBeforeTheFirstDecode)
{
    EXPECT_TRUE(Base64Coder::m_Init);
    for (int ch = 0; ch < 256; ++ch) {
        const char* digit = std::strchr(ZovLegacy::Base64Digits, ch & 0x7F);
        unsigned char expected = 0xFE;
        if ((ch & 0x7F) == '=')
            expected = 0xFF;
        else if ((ch & 0x7F) != 0 && digit)
            expected = static_cast<unsigned char>(digit - ZovLegacy::Base64Digits);
        EXPECT_EQ(Base64Coder::m_DecodeTable[ch], expected) << ch;
    }
}

TEST(Base64Coder, CodersOnSeveralThreadsDecodeIndependently)
{
    std::vector<std::thread> threads;
    std::vector<std::string> results(8);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, &results] {
            Base64Coder coder;
            for (int i = 0; i < 200; ++i)
                results[t] = DecodeText(coder, "Zm9vYmFy");
        });
    for (std::thread& thread : threads)
        thread.join();
    for (const std::string& r : results)
        EXPECT_EQ(r, "foobar");
}

// Mended fault: the coder cleared (or replaced) its own buffers before
// reading its input, so encoding its last decoded bytes, or decoding its
// last encoded text, read zeros or freed memory.
TEST(Base64Coder, EncodingItsOwnOutputReadsTheRealBytes)
{
    // The second text is long enough for the re-encode to reallocate the
    // encoded buffer while the decoded one is only cleared.
    const std::string rows[] = {"YWJj", std::string(8000, 'B')};
    for (const std::string& row : rows) {
        Base64Coder coder;
        const std::string bytes = DecodeText(coder, row);
        unsigned long size = 0;
        const unsigned char* own = coder.DecodedBuffer(&size);
        coder.Encode(own, size); // the input lies in the coder's decoded buffer
        unsigned int length = 0;
        const unsigned char* text = coder.EncodedBuffer(&length);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), length), row);
        EXPECT_EQ(Decoded(coder), bytes);
    }
}

TEST(Base64Coder, DecodingItsOwnTextReadsTheRealText)
{
    struct Row { std::string bytes; };
    const Row rows[] = {{"abc"}, {"hello, world"}, {std::string(5000, '\x7f')}};
    for (const Row& row : rows) {
        Base64Coder coder;
        EncodeText(coder, row.bytes);
        unsigned int length = 0;
        const unsigned char* own = coder.EncodedBuffer(&length);
        coder.DecodeA(own, length); // the input lies in the coder's encoded buffer
        EXPECT_EQ(Decoded(coder), row.bytes);
    }
    // The same for a decoded buffer reused as text, growing the encoded buffer.
    Base64Coder coder;
    const std::string text(6000, 'Q');
    coder.SetDecodeBuffer(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    unsigned long size = 0;
    const unsigned char* own = coder.DecodedBuffer(&size);
    coder.DecodeA(own, static_cast<unsigned int>(size));
    Base64Coder reference;
    EXPECT_EQ(Decoded(coder), DecodeText(reference, text));
}

// The encoded text is always followed by a zero, also when a cleaned text
// exactly fills a buffer that an earlier call sized.
TEST(Base64Coder, EncodedTextIsAlwaysZeroTerminated)
{
    Base64Coder coder;
    coder.AllocEncode(4000); // capacity 4096
    const std::string text(4096, 'A');
    DecodeText(coder, text);
    unsigned int length = 0;
    const unsigned char* own = coder.EncodedBuffer(&length);
    ASSERT_EQ(length, 4096U);
    EXPECT_EQ(own[length], 0);
    EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(own)), 4096U);
}
