#pragma once

#include "io/BufferPool_p.h"
#include "qv5/Qv5Deflate.h"
#include "qv5/Qv5FramePath.h"

#include <cstddef>
#include <cstdint>

namespace Zov {

// A compressed frame: the plane lives in memory while the frame is open and
// goes back to the file, deflated into a new chunk, when it is closed after
// a write. The plane buffer is built when it is first needed, which lets
// two common transfers skip it:
//   - a frame opened for reading only into a caller's rows laid out as the
//     plane (openReadingPlane): the stream is inflated (or its stored
//     blocks, checked as inflate checks them, copied) straight into them at
//     open, and the frame keeps no plane; a later read brings it from the
//     file again;
//   - a frame that opens with a zero plane (no chunk yet, or opened for
//     writing only): a whole-plane write in the plane's own layout deflates
//     straight from the caller's rows (the block is stored at close, with
//     the bytes a deflate of the buffer would give); another write that
//     reaches every byte gets a buffer without zeros first.
// Any other transfer builds the buffer and works on it.
class Qv5FrameCompressed : public Qv5FramePath
{
public:
    // Reads and inflates (or checks) the chunk when inflate is set; else the
    // frame starts with a zero plane. The chunk is the one the open found
    // (setup.chunkPosition); its data length as the map gives it
    // (setup.chunkLength, negative: unknown) sizes the read, the header
    // decides. The errors of the chunk read, "frame chunk is too
    // short" for data shorter than the prefix, and the inflate's. With into
    // set (a frame opened for reading only, into planeBytes of rows in the
    // plane's own layout), the plane goes there; a later read brings it
    // from the file again. The stream and the plane buffer are borrowed from
    // the file's buffers (setup.buffers) and go back at close.
    Qv5FrameCompressed(const Qv5FrameSetup& setup, bool inflate, char* into = nullptr);

    void readRows(const Qv5FrameRows& rows, char* dst, long lineSize) override;
    void writeRows(const Qv5FrameRows& rows, const char* src, long lineSize) override;
    void close() override;

private:
    enum class State {
        Pending, // no buffer yet: the plane is zero, or m_deflated's content
        Buffer,  // the plane is m_plane
        InFile   // the plane went to a caller's rows at open; only the file holds it
    };

    // Reads the chunk and brings its plane into `into`, or, with into null,
    // into m_plane. The abort flag is polled around the check and the
    // inflate when `poll` (not for a strip, which polls no flag).
    void load(char* into, bool poll);
    // The plane is in a caller's rows: masked there when the setup says so.
    void finishInto(char* into);
    // The chunk's stream, read whole into a borrowed buffer.
    BufferPool::Loan readStream();

    // Builds the plane buffer from whatever holds the plane now; left
    // uninitialised when the coming write reaches every byte.
    void buildPlane(bool wholeOverwrite);
    // An empty buffer of the file's for about `bytes`.
    BufferPool::Loan borrow(size_t bytes) const;

    Qv5FrameSetup m_setup;                        // the frame's fixed answers
    State m_state = State::Pending;               // where the plane is
    BufferPool::Loan m_plane;                     // the inflated plane, while Buffer
    BufferPool::Loan m_deflated;                  // prefix and stream deflated at a write, stored at close
    bool m_modified = false;                      // a write reached the plane since open
    size_t m_planeDelivered = SIZE_MAX;           // bytes of m_plane the stream gave; fewer: a zero tail
};

} // namespace Zov
