#include "tif/TiffClient_p.h"

#include "io/FrameDevice_p.h"
#include "io/IoFileDevice.h"
#include "io/NestedReason_p.h"
#include "io/Tuning_p.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace Zov {

namespace {

// The private tags of the own flavour and the foreign tags some acquisition
// software writes. Registered so that libtiff accepts and keeps them under
// their names and types. The byte blobs and the position array take 32-bit
// counts (TIFF_VARIABLE2): a 16-bit count would cap a metadata blob at 64 KiB
// and wrap silently beyond it.
char kZOVAcqTime[] = "ZOVAcqTime";
char kZOVCalibration[] = "ZOVCalibration";
char kZOVAspect[] = "ZOVAspect";
char kZOVCompPlanes[] = "ZOVCompPlanes";
char kZOVPosition[] = "ZOVPosition";
char kZOVData[] = "ZOVData";
char kZOVDataSeq[] = "ZOVDataSeq";
char kZOVVariant[] = "ZOVVariant";
char kZOVVariantSeq[] = "ZOVVariantSeq";
char kLsmInfo[] = "TIF_CZ_LSMINFO";
char kLsmInfoData[] = "TIF_CZ_LSMINFODATA";
char kLsmInfoHack[] = "TIF_CZ_LSMINFOHACK";
char kExifColorSpace[] = "EXIFTAG_COLORSPACE";
char kSisInfo[] = "TIF_SIS_INFO";

const TIFFFieldInfo kRegisteredFields[] = {
    {65325, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kZOVAcqTime},
    {65326, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kZOVCalibration},
    {65327, 1, 1, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kZOVAspect},
    // A counted field of a fixed count has no libtiff setter type: libtiff
    // would skip the tag on read (and mis-size it on write). Registered as a
    // counted array of doubles, of which the first is the value.
    {65328, TIFF_VARIABLE, TIFF_VARIABLE, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kZOVCompPlanes},
    {65329, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_DOUBLE, FIELD_CUSTOM, 1, 1, kZOVPosition},
    {65330, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kZOVData},
    {65331, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kZOVDataSeq},
    {65332, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kZOVVariant},
    {65333, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kZOVVariantSeq},
    {34412, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kLsmInfo},
    {34413, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kLsmInfoData},
    {34414, 1, 1, TIFF_BYTE, FIELD_CUSTOM, 1, 1, kLsmInfoHack},
    {40961, 1, 1, TIFF_SHORT, FIELD_CUSTOM, 1, 1, kExifColorSpace},
    {33560, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 1, kSisInfo},
};

TIFFExtendProc g_previousExtender = nullptr; // the extender installed before ours

// libtiff resets its field table for every directory it reads (including the
// first, inside TIFFClientOpen), so fields merged after opening would not be
// known while the directories are parsed. The tag extender runs at each reset.
void registerFields(TIFF* tiff)
{
    TIFFMergeFieldInfo(tiff, kRegisteredFields, sizeof kRegisteredFields / sizeof kRegisteredFields[0]);
    if (g_previousExtender)
        g_previousExtender(tiff);
}

void installTagExtender()
{
    static std::once_flag once;
    std::call_once(once, [] { g_previousExtender = TIFFSetTagExtender(registerFields); });
}

// Handlers of one handle. Returning 1 tells libtiff the message is handled,
// so it does not go on to the process-wide handler (which prints to stderr
// by default). The user data is the client; the handle itself is still null
// for errors early in TIFFClientOpenExt.
int keepError(TIFF*, void* client, const char* module, const char* format, va_list args)
{
    static_cast<TiffClient*>(client)->storeMessage(module, format, args);
    return 1;
}

int keepWarning(TIFF*, void* client, const char* module, const char* format, va_list args)
{
    static_cast<TiffClient*>(client)->storeWarning(module, format, args);
    return 1;
}

// libtiff's warning for a tag whose bytes it could not read: with the
// directory's entries whole, that is a tag whose value lies past the end of
// the file. Its argument is the tag's name.
const char kTagBytesUnread[] = "IO error during reading of \"%s\"; tag ignored";

// The private tags whose values this library reads. Their loss means a
// stack without its metadata, or with the wrong frame layout; any other
// tag's loss leaves the pixels and fields as they are (libtiff reports
// required fields it cannot read as errors).
bool isReadPrivateTag(const char* name)
{
    for (const char* read : {kZOVCompPlanes, kZOVData, kZOVDataSeq, kZOVVariant, kZOVVariantSeq})
        if (std::strcmp(name, read) == 0)
            return true;
    return false;
}

TiffClient& clientOf(thandle_t handle)
{
    return *static_cast<TiffClient*>(handle);
}

// A failed read is reported to libtiff as one that read nothing, never as
// -1: its strip reads add the result to the bytes read so far and clear the
// rest of their buffer from there, so -1 made them write a byte before it.
// The caught error is raised once libtiff returns.
tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffClient& client = clientOf(handle);
    try {
        if (size < 0)
            return 0;
        return tmsize_t(client.read(buffer, size_t(size)));
    } catch (...) {
        client.storeError(std::current_exception());
        return 0;
    }
}

tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t size)
{
    TiffClient& client = clientOf(handle);
    try {
        if (size < 0)
            return -1;
        return tmsize_t(client.device()->writeData(buffer, size_t(size)));
    } catch (...) {
        client.storeError(std::current_exception());
        return -1;
    }
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence)
{
    TiffClient& client = clientOf(handle);
    try {
        // libtiff passes relative offsets as two's complement in its unsigned
        // offset type; reinterpret them, and refuse what a long cannot hold.
        const auto signedOffset = static_cast<int64_t>(offset);
        if (signedOffset > LONG_MAX || signedOffset < LONG_MIN)
            return toff_t(-1);
        if (whence < IoDevice::Begin || whence > IoDevice::End)
            return toff_t(-1);
        return toff_t(client.seek(long(signedOffset), IoDevice::Origin(whence)));
    } catch (...) {
        client.storeError(std::current_exception());
        return toff_t(-1);
    }
}

int closeProc(thandle_t handle)
{
    TiffClient& client = clientOf(handle);
    try {
        client.device()->close();
        return 0;
    } catch (...) {
        client.storeError(std::current_exception());
        return -1;
    }
}

toff_t sizeProc(thandle_t handle)
{
    TiffClient& client = clientOf(handle);
    try {
        return toff_t(client.size());
    } catch (...) {
        client.storeError(std::current_exception());
        return 0;
    }
}

// Every mode string carries "m", so libtiff never maps; refusing is all that
// is left to do should it ask.
int mapProc(thandle_t, void**, toff_t*)
{
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

} // namespace

TiffClient::TiffClient(IoDevice* device, const IoFileDevice* file)
    : m_device(device)
    , m_file(file)
    , m_positioned(device->openMode() == IoDevice::Read)
    , m_position(m_positioned ? device->pos() : 0)
{
}

size_t TiffClient::read(void* dst, size_t n)
{
    if (!m_positioned)
        return m_device->readData(dst, n);
    char* out = static_cast<char*>(dst);
    size_t done = 0;
    while (done < n) {
        const long at = m_position;
        if (const KeptRun* run = m_keptRuns.empty() ? nullptr : keptRunAt(uint64_t(at))) {
            const size_t from = size_t(uint64_t(at) - run->offset);
            const size_t take = std::min(n - done, run->length - from);
            std::memcpy(out + done, m_kept.data() + run->at + from, take);
            done += take;
            m_position += long(take);
            continue;
        }
        if (at >= m_aheadStart && at < m_aheadStart + long(m_aheadLength)) {
            const size_t take = std::min(n - done, size_t(m_aheadStart + long(m_aheadLength) - at));
            std::memcpy(out + done, m_ahead.data() + (at - m_aheadStart), take);
            done += take;
            m_position += long(take);
            continue;
        }
        const size_t rest = n - done;
        if (rest >= tuning::kTiffReadAhead) {
            // A strip or a large array: straight into libtiff's buffer.
            const size_t got = m_device->readAt(at, out + done, rest);
            done += got;
            m_position += long(got);
            break;
        }
        // From the page the read starts in: libtiff writes a directory's
        // arrays (strip offsets and counts) just before its entries.
        if (m_ahead.empty())
            m_ahead.resize(tuning::kTiffReadAhead);
        // Forgotten before the read: one that raises must not leave the
        // old block's bytes standing for the new place.
        m_aheadLength = 0;
        m_aheadStart = at - at % long(tuning::kTiffReadAheadAlignment);
        m_aheadLength = m_device->readAt(m_aheadStart, m_ahead.data(), m_ahead.size());
        if (m_aheadStart + long(m_aheadLength) <= at)
            break; // the end of the file
    }
    return done;
}

void TiffClient::keepFileBytes(uint64_t offset, const char* bytes, size_t n)
{
    if (!m_positioned || n == 0 || m_kept.size() + n > tuning::kTiffKeptDirectoryBytes)
        return;
    if (!m_keptRuns.empty() && m_keptRuns.back().offset + m_keptRuns.back().length == offset
        && m_keptRuns.back().at + m_keptRuns.back().length == m_kept.size())
        m_keptRuns.back().length += n; // a directory's entries after its count
    else {
        if (!m_keptRuns.empty() && offset < m_keptRuns.back().offset)
            m_keptSorted = false;
        m_keptRuns.push_back({offset, n, m_kept.size()});
    }
    const size_t at = m_kept.size();
    if (m_kept.capacity() < at + n)
        m_kept.reserve(std::max(at + n, std::max(m_kept.capacity() * 2, size_t(4096))));
    m_kept.resize(at + n);
    std::memcpy(m_kept.data() + at, bytes, n);
}

void TiffClient::dropKeptFileBytes()
{
    std::vector<KeptRun>().swap(m_keptRuns);
    LargeBuffer().swap(m_kept);
    m_keptSorted = true;
}

const TiffClient::KeptRun* TiffClient::keptRunAt(uint64_t offset)
{
    if (!m_keptSorted) {
        std::stable_sort(m_keptRuns.begin(), m_keptRuns.end(),
                         [](const KeptRun& a, const KeptRun& b) { return a.offset < b.offset; });
        m_keptSorted = true;
    }
    // The last run that starts at or before offset. Runs may overlap (a
    // chain may point into a directory): each holds the file's own bytes,
    // so any run that holds the byte serves it.
    auto it = std::upper_bound(m_keptRuns.begin(), m_keptRuns.end(), offset,
                               [](uint64_t o, const KeptRun& r) { return o < r.offset; });
    if (it == m_keptRuns.begin())
        return nullptr;
    --it;
    return offset - it->offset < it->length ? &*it : nullptr;
}

long TiffClient::seek(long offset, IoDevice::Origin origin)
{
    if (!m_positioned) {
        // libtiff seeks before every strip it reads, mostly to where the
        // previous one ended; one already there needs no seek.
        if (origin == IoDevice::Begin && offset >= 0 && m_device->pos() == offset)
            return offset;
        m_device->seek(offset, origin);
        return m_device->pos();
    }
    long base = 0;
    if (origin == IoDevice::Current)
        base = m_position;
    else if (origin == IoDevice::End)
        base = long(size());
    long target = 0;
    if (__builtin_add_overflow(base, offset, &target) || target < 0)
        throw std::system_error(EINVAL, std::generic_category());
    m_position = target;
    return target;
}

TIFF* TiffClient::open(const char* mode)
{
    installTagExtender();
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options)
        throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxSingleAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), keepError, this);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), keepWarning, this);
    // The name is only used in libtiff's messages, which are kept, not printed.
    TIFF* tiff = TIFFClientOpenExt("", mode, this, readProc, writeProc, seekProc, closeProc, sizeProc,
                                   mapProc, unmapProc, options.get());
    if (m_error) {
        if (tiff) {
            // TIFFClose would flush a writer through the failing device and
            // close it; only libtiff's memory is to be released here.
            TIFFCleanup(tiff);
        }
        rethrowError();
    }
    return tiff;
}

bool TiffClient::hasTiffSignature() const
{
    unsigned char head[4] = {};
    try {
        if (m_device->readAt(0, head, sizeof head) != sizeof head)
            return false;
    } catch (const std::exception&) {
        return false; // unreadable: nothing says it is a TIFF
    }
    const bool little = head[0] == 'I' && head[1] == 'I' && head[3] == 0 && (head[2] == 42 || head[2] == 43);
    const bool big = head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43);
    return little || big;
}

bool TiffClient::writable() const
{
    return (m_device->openMode() & (IoDevice::Write | IoDevice::Append | IoDevice::Update)) != 0;
}

double TiffClient::creationDay() const
{
    return m_file ? m_file->fileCreationTime() : 0.0;
}

uint64_t TiffClient::size()
{
    if (m_readOnlySize >= 0)
        return uint64_t(m_readOnlySize);
    const long size = m_device->size();
    const uint64_t result = size < 0 ? 0 : uint64_t(size);
    if (m_device->openMode() == IoDevice::Read)
        m_readOnlySize = int64_t(result);
    return result;
}

void TiffClient::storeMessage(const char* module, const char* format, va_list args) noexcept
{
    if (!m_keeping)
        return; // a failure the library passes over, or raises with no reason of libtiff's
    m_reported = true;
    // libtiff's messages are short; a longer one is cut, not lost.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    try {
        m_message = module && *module ? std::string(module) + ": " + text : std::string(text);
    } catch (...) {
        m_message.clear(); // out of memory: no reason rather than an exception through libtiff
    }
}

std::string TiffClient::takeReason()
{
    m_reported = false;
    std::string reason = std::move(m_message);
    m_message.clear();
    return reason;
}

void TiffClient::raise(const char* message)
{
    throwWithReason(std::runtime_error(message), takeReason());
}

void TiffClient::raiseDamaged(const char* message)
{
    throwWithReason(TiffDamaged(message), takeReason());
}

void TiffClient::failBlock(const char* message)
{
    FrameDevice::FailedBlock::raise(message, takeReason());
}

void TiffClient::storeWarning(const char* module, const char* format, va_list args) noexcept
{
    if (!m_keeping || !format || std::strcmp(format, kTagBytesUnread) != 0)
        return;
    va_list copy;
    va_copy(copy, args);
    const char* name = va_arg(copy, const char*);
    va_end(copy);
    if (!name || !isReadPrivateTag(name))
        return;
    m_tagBytesMissing = true;
    storeMessage(module, format, args);
}

void TiffClient::storeError(std::exception_ptr error) noexcept
{
    if (!m_error)
        m_error = std::move(error);
}

void TiffClient::rethrowError()
{
    if (m_error) {
        std::exception_ptr error = std::move(m_error);
        m_error = nullptr;
        std::rethrow_exception(error);
    }
}

TiffClient& TiffClient::of(TIFF* tiff)
{
    return clientOf(TIFFClientdata(tiff));
}

namespace TiffFields {

bool getUInt(TIFF* tiff, uint32_t tag, uint32_t& value, bool defaulted)
{
    const TIFFField* field = TIFFFieldWithTag(tiff, tag);
    if (!field)
        return false;
    switch (TIFFFieldDataType(field)) {
    case TIFF_SHORT: {
        uint16_t v = 0;
        if (!TIFFGetField(tiff, tag, &v) && !(defaulted && TIFFGetFieldDefaulted(tiff, tag, &v)))
            return false;
        value = v;
        return true;
    }
    case TIFF_LONG: {
        uint32_t v = 0;
        if (!TIFFGetField(tiff, tag, &v) && !(defaulted && TIFFGetFieldDefaulted(tiff, tag, &v)))
            return false;
        value = v;
        return true;
    }
    default:
        throw std::logic_error("TiffFields::getUInt: not a SHORT or LONG tag");
    }
}

bool getCounted(TIFF* tiff, uint32_t tag, uint32_t& count, const void*& values)
{
    const TIFFField* field = TIFFFieldWithTag(tiff, tag);
    if (!field || !TIFFFieldPassCount(field))
        return false;
    void* data = nullptr;
    if (TIFFFieldReadCount(field) == TIFF_VARIABLE2) {
        uint32_t n = 0;
        if (!TIFFGetField(tiff, tag, &n, &data))
            return false;
        count = n;
    } else {
        uint16_t n = 0;
        if (!TIFFGetField(tiff, tag, &n, &data))
            return false;
        count = n;
    }
    values = data;
    if (!data)
        count = 0;
    return true;
}

} // namespace TiffFields

} // namespace Zov
