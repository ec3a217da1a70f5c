#pragma once

// The seam between libtiff and the system: libtiff reads and writes only
// through client procedures over one of our byte devices, and every quirk of
// its C interface is wrapped here once. Private to the library.

#include "io/ByteBuffer.h"
#include "io/LargeBuffer_p.h"
#include "io/IoDevice.h"

#include <tiffio.h>

#include <vector>

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace Zov {

class IoFileDevice;

// What libtiff's client-data handle points at: the byte device, the first
// exception a client procedure caught, and libtiff's error message of the
// call whose failure may be raised.
// C++ exceptions must never unwind through libtiff's C frames (its state
// would be left half-updated and its allocations leaked), so the procedures
// catch everything, report failure to libtiff, and the caller rethrows the
// stored exception once libtiff returned.
// Raised while a file opens when a part its structure points to (a directory
// of its chain) cannot be read. The open refuses the file with
// IoImageFileDevice::Damaged instead of passing it on: the file is of the
// format, but only part of it is there.
class TiffDamaged : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Raised while a file of the own flavour opens when its metadata records
// together take more than a reader reads. The open refuses the file with
// IoImageFileDevice::RecordsTooLarge: read without them it would pass for
// another, smaller file.
class TiffRecordsTooLarge : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class TiffClient
{
public:
    // file is the device itself when the TIFF device made it on a path, else null.
    explicit TiffClient(IoDevice* device, const IoFileDevice* file = nullptr);
    TiffClient(const TiffClient&) = delete;
    TiffClient& operator=(const TiffClient&) = delete;

    IoDevice* device() const { return m_device; }
    // Whether the byte device takes writes (Write, Append or Update).
    bool writable() const;
    // The file's creation day (Julian) for the metadata documents; 0 when
    // the bytes are no file.
    double creationDay() const;
    // The byte device's size, 0 when it has none. Asked once for a device
    // opened only for reading, which nothing in this process changes: on a
    // file device the question costs a system call, and libtiff asks it for
    // every directory it reads. Bytes that
    // vanish all the same (another process cuts the file) make reads come
    // up short, which every reader turns into its errors.
    uint64_t size();

    // libtiff's reads and seeks. A device opened only for reading is read
    // by position: a seek moves this client's position alone, and a small
    // read (a directory's count, entries and link, read piece by piece)
    // comes from one positioned read of a block around it, which serves
    // later reads inside it as stdio's buffer did. Through the byte
    // device's stream every directory cost a seek of the descriptor beside
    // its read, which on files of thousands of small frames was a system
    // call in three. Other modes go to the byte device's own position.
    size_t read(void* dst, size_t n);
    // The new position, as the byte device's seek would give it.
    long seek(long offset, IoDevice::Origin origin);

    // Bytes of the file already read by other means, kept to serve
    // libtiff's reads of them from memory: the directories the hop over
    // the chain read (TifDirectoryChain), which libtiff then reads whole
    // one by one, each otherwise a read of the file of its own. Kept only
    // for a device read by position, and only up to a bound, past which
    // the file serves the rest. n bytes at offset, copied.
    void keepFileBytes(uint64_t offset, const char* bytes, size_t n);
    // Forgets every kept byte (once the open has read its directories).
    void dropKeptFileBytes();

    // libtiff's handle over this client, opened with the mode string ("rm",
    // "wm", "am"); null when libtiff refuses the content. Also installs the
    // tag extender. Rethrows what a client procedure caught (the device is
    // then left as the procedure found it).
    //
    // libtiff's messages go to handlers of this handle only, which keep the
    // error of a call() here and print nothing. The process-wide handlers belong to
    // the host program and to other threads; they are never touched.
    TIFF* open(const char* mode);
    // Whether the bytes begin with a TIFF header's signature (classic or
    // BigTIFF, either byte order). libtiff refuses a file it cannot read
    // the first directory of as it refuses one of another format; a file
    // with the signature is a TIFF, and one libtiff refuses is damaged.
    // False when the bytes cannot be read.
    bool hasTiffSignature() const;

    // Keeps the first exception; later ones are consequences of it.
    void storeError(std::exception_ptr error) noexcept;
    // Rethrows and clears the stored exception, if any.
    void rethrowError();
    // Clears it without raising (destructors).
    void clearError() noexcept { m_error = nullptr; }

    // Runs f, one libtiff call whose failure the caller may raise, and
    // returns its result. libtiff's error text is kept only from such a
    // call, from a clean start: a raise after it gives that call's reason,
    // never one of an earlier call whose failure was passed over (a probe
    // for more directories, a field libtiff refused). Rethrows nothing: the
    // caller rethrows what a client procedure caught.
    template <typename F>
    auto call(F&& f) -> decltype(f())
    {
        m_message.clear();
        m_reported = false;
        m_tagBytesMissing = false;
        const Keeping keeping(m_keeping);
        return f();
    }
    // Whether libtiff reported an error during the latest call() (and it
    // was not raised since). Some decoders report
    // damage and still return a whole block's count, with rows they never
    // wrote; such a call failed all the same.
    bool errorReported() const noexcept { return m_reported; }
    // Keeps the library's own reason for a block libtiff handed over that
    // it found damaged (a Deflate stream it inflated), as libtiff's errors
    // are kept: reported, then raised nested.
    void keepReason(const std::string& reason)
    {
        m_message = reason;
        m_reported = true;
    }
    // Whether, during the latest call(), the bytes of a private tag this
    // library reads lay beyond the end of the file (libtiff then reads the
    // directory on without the tag, and only warns).
    bool tagBytesMissing() const noexcept { return m_tagBytesMissing; }
    // Keeps a formatted libtiff message while a call runs; called from
    // libtiff's C frames.
    void storeMessage(const char* module, const char* format, va_list args) noexcept;
    // Looks at a libtiff warning while a call runs (tagBytesMissing); called
    // from libtiff's C frames.
    void storeWarning(const char* module, const char* format, va_list args) noexcept;
    // Raises std::runtime_error with the fixed message; libtiff's last error
    // text, when there is one, travels nested inside it (std::rethrow_if_nested
    // gives it to a caller that wants the reason). Clears the kept text.
    [[noreturn]] void raise(const char* message);
    // raise, with TiffDamaged: the file's structure is cut short or damaged,
    // which an open reports as a refused file.
    [[noreturn]] void raiseDamaged(const char* message);
    // The same for a strip or tile that does not decode: raises
    // FrameDevice::FailedBlock(message), the reason nested, which the
    // frame-device base settles (raised on a strict read, the block's rows
    // zero on a lenient one).
    [[noreturn]] void failBlock(const char* message);

    // The client of a handle that open made.
    static TiffClient& of(TIFF* tiff);
    // Rethrows what the client of the handle caught during the last libtiff call.
    static void rethrowError(TIFF* tiff) { of(tiff).rethrowError(); }
    // raise, on the client of the handle.
    [[noreturn]] static void raise(TIFF* tiff, const char* message) { of(tiff).raise(message); }

    // The largest single allocation libtiff may make for one handle. Field
    // values of a hostile file (strip sizes, tag counts) would otherwise make
    // it reserve gigabytes before finding that the bytes are not there.
    static constexpr tmsize_t kMaxSingleAllocation = tmsize_t(1) << 30;

private:
    // The kept text, cleared, with the report that came with it.
    std::string takeReason();

    // Sets the flag for its scope.
    struct Keeping
    {
        explicit Keeping(bool& flag) : m_flag(flag) { m_flag = true; }
        ~Keeping() { m_flag = false; }
        Keeping(const Keeping&) = delete;
        Keeping& operator=(const Keeping&) = delete;
        bool& m_flag;
    };

    IoDevice* m_device;         // the byte device; owned by the TIFF device's Impl
    const IoFileDevice* m_file; // m_device as the file device it is, or null
    int64_t m_readOnlySize = -1; // size() of a read-only device once asked; -1 before
    // Reading by position (a device opened only for reading): where libtiff
    // reads next, and the block read ahead of it, [m_aheadStart,
    // m_aheadStart + m_aheadLength) of the file.
    bool m_positioned = false;
    long m_position = 0;
    ByteBuffer m_ahead;
    long m_aheadStart = 0;
    size_t m_aheadLength = 0;
    // Kept bytes of the file: runs of m_kept, each at its file offset.
    struct KeptRun
    {
        uint64_t offset; // in the file
        size_t length;
        size_t at; // in m_kept
    };
    // The kept run that holds the byte at offset, or null.
    const KeptRun* keptRunAt(uint64_t offset);
    std::vector<KeptRun> m_keptRuns; // in the order kept until a lookup sorts them by offset
    bool m_keptSorted = true;
    // Grows by doubling: once past a megabyte on huge pages, so a hop over
    // thousands of directories does not pay a page fault per 4 KiB kept.
    LargeBuffer m_kept;
    std::exception_ptr m_error; // first exception caught by a procedure since the last rethrow
    std::string m_message;      // libtiff's last error message of the latest call(), until raised
    bool m_keeping = false;     // within call(): libtiff's messages are kept
    bool m_reported = false;    // libtiff reported an error during the latest call(), not yet dealt with
    bool m_tagBytesMissing = false; // a private tag read during the latest call() lay beyond the file's end
};

// libtiff's TIFFGetField writes through a pointer whose type depends on the
// tag (uint16_t for SHORT tags, uint32_t for LONG ones); passing the wrong
// width silently writes 2 bytes into a 4-byte variable or 4 into a 2-byte one.
// These helpers pick the width from libtiff's own field description.
namespace TiffFields {

// The value of a scalar SHORT or LONG tag of the current directory; false when
// it is not set (or, with defaulted, has no libtiff default either).
bool getUInt(TIFF* tiff, uint32_t tag, uint32_t& value, bool defaulted);

// A counted tag (passcount fields: the private blobs, ZOVCompPlanes): its
// count and a pointer to its values, valid until the directory changes. The
// count is 32 bits for fields registered with TIFF_VARIABLE2 and 16 bits
// otherwise, and libtiff writes exactly that width. False when absent.
bool getCounted(TIFF* tiff, uint32_t tag, uint32_t& count, const void*& values);

} // namespace TiffFields

} // namespace Zov
