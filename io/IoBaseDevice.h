#pragma once

#include "io/IoDevice.h"

#include <memory>

namespace Zov {

// Common base of every byte device: owns the polymorphic state object that
// keeps the open mode, supplies the mode tests and the one-byte read/write.
class IoBaseDevice : public IoDevice
{
public:
    // State object; each derived device derives its own Impl, adds its state
    // and overrides close and open.
    class Impl
    {
    public:
        Impl() = default;
        Impl(const Impl&) = delete;
        Impl& operator=(const Impl&) = delete;
        virtual ~Impl() = default;
        // Mode becomes 0; never fails.
        virtual void close();
        // "already open" when open; else stores mode and returns mode != 0.
        virtual bool open(OpenMode mode);

        int mode = 0; // the open mode, 0 when closed
    };

    IoBaseDevice();
    explicit IoBaseDevice(std::unique_ptr<Impl> impl);
    // Destroys the Impl through its virtual destructor; does not call close.
    ~IoBaseDevice() override;

    IoBaseDevice(const IoBaseDevice&) = delete;
    IoBaseDevice& operator=(const IoBaseDevice&) = delete;

    OpenMode openMode() const override;
    void close() override;
    bool open(OpenMode mode) override;

    bool isOpen() const;       // mode != 0
    bool isReadible() const;   // mode & 0x101
    bool isWritable() const;   // mode & 0x106
    bool isTruncated() const;  // mode & 0x2
    bool isSequential() const; // always false
    // Positioned transfers through seek, readData or writeData, with the
    // position put back afterwards (also when they raise); the devices of
    // this library do it without touching the position or the end flag.
    size_t readPiecesAt(long offset, const ::iovec* pieces, int count) override;
    size_t writePiecesAt(long offset, const ::iovec* pieces, int count) override;
    // Reads one byte through readData; *c is pre-set to 0. True when one byte was read.
    bool getChar(char* c);
    // Writes one byte through writeData; true when one byte was written.
    bool putChar(char c);

protected:
    // Stores the mode without any test.
    void setOpenMode(OpenMode mode);
    Impl* implBase() const { return d_.get(); }

private:
    std::unique_ptr<Impl> d_; // never null
};

} // namespace Zov
