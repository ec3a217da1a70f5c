#include "legacy/CLxStrBuffW.h"

#include "legacy/LxStringT_p.h"

namespace ZovLegacy {

using BuffOps = LxStringDetail::LxStrBuffT<SLxStrBuffW, wchar_t>;

SLxStrBuffW::SLxStrBuffW()
    : uiLength(0), uiCapacity(0), iRefCount(1), pData(nullptr)
{
}

SLxStrBuffW::SLxStrBuffW(unsigned long n)
    : SLxStrBuffW()
{
    Reserve(n);
}

SLxStrBuffW::~SLxStrBuffW()
{
    Free();
}

wchar_t* SLxStrBuffW::Reserve(unsigned long n)
{
    return BuffOps::Reserve(*this, n);
}

void SLxStrBuffW::Free()
{
    BuffOps::Free(*this);
}

SLxStrBuffW* SLxStrBuffW::CloneContent() const
{
    return BuffOps::CloneContent(*this);
}

std::recursive_mutex& SLxStrBuffW::recursiveMutex()
{
    // Deliberately leaked: strings may still be released by other static
    // objects' destructors at exit, after a static mutex would be gone.
    static std::recursive_mutex* const mutex = new std::recursive_mutex;
    return *mutex;
}

} // namespace ZovLegacy
