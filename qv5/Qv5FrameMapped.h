#pragma once

#include "qv5/Qv5FramePath.h"

#include <memory>

namespace Zov {

// An uncompressed frame whose chunk is mapped, because the caller asked for
// a mapping (Map): rows are copied straight to and from the mapping. A page
// of a mapping past the end of its file raises SIGBUS when touched, so every
// transfer first checks the file's live size (not a cached one): a file cut
// short since the mapping was made gives the short-read or short-write error
// of the transfer instead.
class Qv5FrameMapped : public Qv5FramePath
{
public:
    // The mapped path, or null when the chunk cannot be mapped (the frame
    // then goes through the file). "frame chunk is too short" for data
    // shorter than the prefix and the plane. reservedRows: where row 0 of a
    // chunk this open reserved lies; -1 for the chunk the open found.
    static std::unique_ptr<Qv5FrameMapped> open(const Qv5FrameSetup& setup, long reservedRows);
    ~Qv5FrameMapped() override;

    void readRows(const Qv5FrameRows& rows, char* dst, long lineSize) override;
    void writeRows(const Qv5FrameRows& rows, const char* src, long lineSize) override;
    void close() override;
    const char* mappedPlane() const override { return m_plane; }

private:
    Qv5FrameMapped(const Qv5FrameSetup& setup, char* mapping, long dataOffset);
    // Raises the message unless the file still holds every mapped byte the
    // plane uses.
    void requireBacked(const char* message) const;

    Qv5FrameSetup m_setup; // the frame's fixed answers
    char* m_mapping;       // the chunk's data as mapped; null once released
    char* m_plane;         // m_mapping + the frame prefix
    long m_dataOffset;     // file position of the chunk's data
};

} // namespace Zov
