#pragma once

#include "io/Limits.h"

#include <cstddef>
#include <string>

// Private helpers of the record values: the nesting bound of recursive walks,
// diagnostics with a cut, and the locale-independent number texts.

namespace ZovLegacy {
namespace LxVariantDetail {

// Counts the list levels the current thread's recursive walks are inside.
// Every recursive operation over values holds one guard per level and stops
// descending when ok() is false, so no value tree can exhaust the stack.
class DepthGuard
{
public:
    DepthGuard() : m_ok(++Depth() <= Zov::kMaxNestingDepth) {}
    ~DepthGuard() { --Depth(); }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool ok() const { return m_ok; }

private:
    static int& Depth()
    {
        thread_local int depth = 0;
        return depth;
    }
    bool m_ok;
};

// Prints UTF-8 text, cut to at most maxChars characters (code points), as the
// fixed-size message buffers of the legacy library cut it.
void PrintCut(const std::string& utf8, std::size_t maxChars);

// ---- number texts, as the C locale writes and reads them ----
std::wstring FormatSigned(long long v);
std::wstring FormatUnsigned(unsigned long long v);
std::wstring FormatFixed15(double v);  // "%.15f"
std::wstring FormatPointer(void* p);   // "%p": "(nil)" or 0x and lower-case hex

// swscanf semantics over wide text: leading white space (space, \t \n \v \f \r)
// skipped, an optional sign, decimal digits. False (nothing read) when no
// digit follows. Signed results saturate like strtoll; unsigned results are
// strtoull's (negative text wraps, overflow gives the maximum); narrower
// kinds keep the low bits of those, as the C library stores them.
bool ScanSigned(const wchar_t* text, long long& out);
bool ScanUnsigned(const wchar_t* text, unsigned long long& out);
// "%p": optional 0x/0X and hex digits, or "(nil)".
bool ScanPointer(const wchar_t* text, void*& out);
// strtod in the C locale (hex floats, inf, nan included); 0.0 without a number.
double ScanDouble(const wchar_t* text);

// ---- the standard runtypes ----
// The registry's entries before any caller adds one: the eleven built-in
// runtypes and the 32 record types.
constexpr unsigned int kStandardRuntypeCount = 43;

// Registers the built-in runtypes and the record types the first time any
// registry operation runs in the process, so that every caller finds them in
// place with their pinned indexes; later calls return at once. Thread-safe:
// a thread arriving while another registers waits for it. Takes the list and
// registry mutexes, in that order.
void EnsureStandardRuntypes();
// The 56 registrations of the record schema, in order, without a guard.
void RegisterRecordSchema();

} // namespace LxVariantDetail
} // namespace ZovLegacy
