#include "legacy/CLxList_specI.h"

namespace ZovLegacy {

// The element types the library offers, compiled once here.
template class CLxList_specI<unsigned int>;
template class CLxList_specI<int>;
template class CLxList_specI<CLxStringA>;
template class CLxList_specI<CLxStringW>;
template class CLxList_specI<SLxRTTICacheEntry>;

} // namespace ZovLegacy
