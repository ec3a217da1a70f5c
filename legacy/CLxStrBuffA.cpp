#include "legacy/CLxStrBuffA.h"

#include "legacy/LxStringT_p.h"

namespace ZovLegacy {

using BuffOps = LxStringDetail::LxStrBuffT<SLxStrBuffA, char>;

SLxStrBuffA::SLxStrBuffA()
    : uiLength(0), uiCapacity(0), iRefCount(1), pData(nullptr)
{
}

SLxStrBuffA::SLxStrBuffA(unsigned long n)
    : SLxStrBuffA()
{
    Reserve(n);
}

SLxStrBuffA::~SLxStrBuffA()
{
    Free();
}

char* SLxStrBuffA::Reserve(unsigned long n)
{
    return BuffOps::Reserve(*this, n);
}

void SLxStrBuffA::Free()
{
    BuffOps::Free(*this);
}

SLxStrBuffA* SLxStrBuffA::CloneContent() const
{
    return BuffOps::CloneContent(*this);
}

std::recursive_mutex& SLxStrBuffA::recursiveMutex()
{
    // Deliberately leaked: strings may still be released by other static
    // objects' destructors at exit, after a static mutex would be gone.
    static std::recursive_mutex* const mutex = new std::recursive_mutex;
    return *mutex;
}

} // namespace ZovLegacy
