#pragma once

#include <string>

namespace Zov {

// Interface of a device that manages a set of files as one unit;
// only the JSON file-set device implements it. Paths are UTF-8; each
// operation returns true on success. Slot order: copyFile, moveFile, deleteFile.
//
// No virtual destructor by design: an implementing device has
// Zov::IoImageFileDevice as its first base and is owned and destroyed through
// it; IoFile is reached from that pointer by dynamic_cast. The protected
// destructor keeps anyone from deleting through an IoFile pointer.
class IoFile
{
public:
    virtual bool copyFile(const std::string& from, const std::string& to, bool overwrite) const = 0;
    virtual bool moveFile(const std::string& from, const std::string& to) const = 0;
    virtual bool deleteFile(const std::string& path) const = 0;

protected:
    IoFile() = default;
    IoFile(const IoFile&) = default;
    IoFile& operator=(const IoFile&) = default;
    ~IoFile() = default;
};

} // namespace Zov
