#pragma once

#include <array>

// ZovLegacy::Base64Coder: the system's one Base64 codec: RFC 4648
// alphabet, "=" padding, no line breaks; lenient decoding that skips BEL..CR
// and space and never fails.
//
// A coder owns two buffers it reuses from call to call: the decoded bytes and
// the encoded text. A result stays valid until the next call on the same coder.
// A coder serves one thread at a time; the decode table is a compile-time
// constant, so any number of coders may decode at once.

namespace ZovLegacy {

class CLxStringA;

// The 64 digits, in value order.
inline constexpr char Base64Digits[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

class Base64Coder
{
public:
    // The unit of work: up to four bytes and the number that count (1 to 3
    // input bytes when encoding, 4 digit values when decoding).
    class TempBucket
    {
    public:
        unsigned char nData[4];
        unsigned char nSize;
        void Clear()
        {
            nData[0] = nData[1] = nData[2] = nData[3] = 0;
            nSize = 0;
        }
    };

    Base64Coder();
    Base64Coder(const Base64Coder&) = delete;
    Base64Coder& operator=(const Base64Coder&) = delete;

    // Virtual operations, in slot order.
    virtual ~Base64Coder();
    virtual void Encode(const unsigned char* data, unsigned long n);
    virtual void DecodeA(const CLxStringA& text);
    virtual void DecodeA(const unsigned char* text, unsigned int n);
    virtual void DecodeW(const wchar_t* text);
    // The decoded bytes (null before any decoded buffer exists); their number through size.
    virtual const unsigned char* DecodedBuffer(unsigned long* size = nullptr) const;
    // The zero-terminated text (null before any encoded buffer exists); its length through length.
    virtual const unsigned char* EncodedBuffer(unsigned int* length = nullptr) const;
    virtual void AllocEncode(unsigned long n);
    virtual void AllocDecode(unsigned long n);
    virtual void SetEncodeBufferA(const unsigned char* text, unsigned long n);
    virtual void SetEncodeBufferW(const wchar_t* text, unsigned int n);
    virtual void SetDecodeBuffer(const unsigned char* data, unsigned long n);

protected:
    virtual void _DecodeA(const unsigned char* text, unsigned long n);
    virtual void _DecodeW(const wchar_t* text, unsigned int n);
    virtual void _EncodeToBuffer(const TempBucket& bucket, unsigned char* out);
    virtual void _DecodeToBuffer(const TempBucket& bucket, unsigned char* out);
    virtual void _EncodeRaw(TempBucket& out, const TempBucket& in);
    virtual void _DecodeRaw(TempBucket& out, const TempBucket& in);
    virtual bool _IsBadMimeChar(unsigned char ch);

public:
    // Digit value of each byte: 0..63 for a digit (also with the top bit set),
    // 0xFF for "=" (also 0xBD), 0xFE for anything else. Built at compile time,
    // so the first decodes of several threads cannot race to fill it.
    static const std::array<unsigned char, 256> m_DecodeTable;
    // Kept for the documented shape: the table is always filled.
    static const bool m_Init;

private:
    static void _Init() {}
    // Decodes the cleaned text now in the encoded buffer; n is the length of
    // the text as given, which sizes the decoded buffer.
    void DecodeEncodedBuffer(unsigned long n);
    // True when [p, p + bytes) overlaps one of the coder's own buffers, whose
    // next (re)allocation or clearing would destroy the input before it is read.
    bool InOwnBuffers(const void* p, unsigned long bytes) const;

    unsigned char* m_pDBuffer;   // decoded bytes (input of an encode, output of a decode); new[]
    unsigned char* m_pEBuffer;   // encoded text, always followed by zeros; new[]
    unsigned long m_nDBufLen;    // capacity of m_pDBuffer
    unsigned long m_nEBufLen;    // capacity of m_pEBuffer
    unsigned long m_nDDataLen;   // bytes of the last result in m_pDBuffer
    unsigned int m_nEDataLen;    // characters of the text in m_pEBuffer
};

} // namespace ZovLegacy
