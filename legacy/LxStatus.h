#pragma once

// Status codes of the legacy value library.
// Errors in the legacy library are these codes, or for lookups a null pointer
// or the shared undefined variant; nothing is thrown for them.

namespace ZovLegacy {

enum ELxStatus : int
{
    eLxOk = 0,                 // success
    eLxNotAList = -1,          // the value is not a list
    eLxGrowthFailed = -3,      // growing a block failed
    eLxOutsideAllocation = -4, // record type not registered, or offset outside an allocation
    eLxNotRegistered = -4,     // (same code) record type not registered
    eLxOutsideString = -6,     // position outside a string
    eLxTruncated = -8,         // bytes cut to what fits
    eLxFailed = -9             // failure, or not found
};

} // namespace ZovLegacy
