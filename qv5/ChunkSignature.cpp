#include "qv5/ChunkSignature_p.h"

#include "qv5/Qv5FileDevice.h"

#include <climits>
#include <cstring>

namespace Zov {

using namespace Qv5Format;

namespace {

bool isSpace(char c)
{
    // The C locale's white space; the version text is parsed without locale.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

std::string ChunkSignature::versionText() const
{
    // Integers format the same in every locale, so "Ver3.0" never depends on it.
    return "Ver" + std::to_string(version[0]) + "." + std::to_string(version[1]);
}

bool ChunkSignature::fits() const
{
    return versionText().size() <= kMaxVersionTextLength;
}

int ChunkSignature::encode(Block& block) const
{
    const std::string text = versionText();
    if (text.size() > kMaxVersionTextLength)
        return Qv5FileDevice::VersionTextTooLong;
    std::memset(block, 0, sizeof block);
    storeU32(block, kChunkMagic);
    storeU32(block + 4, uint32_t(kSignatureNameLength));
    storeU64(block + 8, kSignatureDataLength);
    std::memcpy(block + kChunkHeaderSize, kSignatureChunkName, kSignatureNameLength);
    std::memcpy(block + kChunkHeaderSize + kSignatureNameLength, text.data(), text.size());
    return Qv5FileDevice::Ok;
}

int ChunkSignature::decode(const Block& block, size_t got)
{
    if (got < sizeof block || loadU32(block) != kChunkMagic) {
        const bool jpeg2000 = got >= sizeof kJpeg2000Start && std::memcmp(block, kJpeg2000Start, sizeof kJpeg2000Start) == 0;
        return jpeg2000 ? Qv5FileDevice::OlderFormat : Qv5FileDevice::InvalidSignature;
    }
    if (loadU32(block + 4) != kSignatureNameLength || loadU64(block + 8) != kSignatureDataLength
        || std::memcmp(block + kChunkHeaderSize, kSignatureChunkName, kSignatureNameLength) != 0)
        return Qv5FileDevice::InvalidSignature;
    const char* text = reinterpret_cast<const char*>(block) + kChunkHeaderSize + kSignatureNameLength;
    parseVersionText(std::string(text, ::strnlen(text, kSignatureDataLength)));
    return version[0] < 1 ? Qv5FileDevice::InvalidSignature : Qv5FileDevice::Ok;
}

void ChunkSignature::parseVersionText(const std::string& text)
{
    // A number without digits becomes 0 and ends the parse; a text that ends
    // before a number leaves that number and the ones after it as they were.
    // An out-of-range number saturates (as a stream does) and ends the parse.
    size_t i = 0;
    const size_t n = text.size();
    auto skipSpace = [&] {
        while (i < n && isSpace(text[i]))
            ++i;
    };
    auto readInt = [&](int* out) -> bool {
        skipSpace();
        if (i >= n)
            return false;
        bool negative = false;
        if (text[i] == '+' || text[i] == '-')
            negative = text[i++] == '-';
        long long value = 0;
        bool digits = false, overflow = false;
        while (i < n && text[i] >= '0' && text[i] <= '9') {
            digits = true;
            if (!overflow) {
                value = value * 10 + (text[i] - '0');
                if (value > (long long)INT_MAX + 1)
                    overflow = true;
            }
            ++i;
        }
        if (!digits) {
            *out = 0;
            return false;
        }
        if (negative)
            value = -value;
        if (overflow || value > INT_MAX || value < INT_MIN) {
            *out = negative ? INT_MIN : INT_MAX;
            return false;
        }
        *out = int(value);
        return true;
    };
    for (int c = 0; c < 3; ++c) {
        skipSpace();
        if (i >= n)
            return;
        ++i;
    }
    if (!readInt(&version[0]))
        return;
    skipSpace();
    if (i >= n)
        return;
    ++i;
    readInt(&version[1]);
}

} // namespace Zov
