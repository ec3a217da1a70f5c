#pragma once

// The state one load of the XML text form hands to the element callbacks.
// Private to the library.

#include "legacy/CLxVariant.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace ZovLegacy {
namespace LxXml {

// Element depth and the number of values one load may build: a hostile text
// must not exhaust the stack of the recursive walks over the result, nor the
// memory (one element can build a whole registered record).
constexpr std::size_t kMaxElementDepth = 256;
constexpr std::size_t kMaxValuesBuilt = 1000000;

// Tag of a value that belongs to no tree: it takes in its element's content
// and is deleted when the element ends.
constexpr std::int32_t kTagOutsideTree = -2;

struct StackEntry
{
    CLxVariant* value;                 // the value of an open element
    std::int32_t tag;                  // its GetCount() when the element started, or kTagOutsideTree
    std::unique_ptr<CLxVariant> owned; // the value itself when it belongs to no tree
};

struct ParseState
{
    std::vector<StackEntry> stack;   // one entry per open element below the root
    CLxVariant* target = nullptr;    // the value being loaded
    int depth = -1;                  // -1 before the root, 0 inside it, 1 inside the target ...
    int status = 0;                  // 0 loading; -100 wrong root; -101 wrong version; 100 done
    bool savedTypeChange = false;    // the target's flag before its element started
    bool abort = false;              // a limit was hit or an exception caught: stop the parser
    void* parser = nullptr;          // the expat parser (XML_Parser) driving this load
    std::size_t valuesBuilt = 0;     // values built so far
    std::size_t maxValues = kMaxValuesBuilt; // the limit of valuesBuilt
    // Values in a fresh value of each registered runtype, counted once.
    std::map<CLxVariantRunType, std::size_t> runtypeSizes;
    // Name -> first member of that name, for plain lists searched by name.
    // Lists grow by one member per element; a linear search per element
    // would make a long list cost quadratic time. Entries of a value outside
    // the tree are dropped before the value is deleted, so no key dangles.
    std::unordered_map<const CLxVariant*, std::unordered_map<std::wstring, CLxVariant*>> memberIndex;
};

} // namespace LxXml
} // namespace ZovLegacy
