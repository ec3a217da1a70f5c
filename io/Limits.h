#pragma once

namespace Zov {

// Recursive walks over data that comes from a file (lite-variant levels, XML
// elements, record values built from them, experiment levels, JSON documents)
// stop at this depth and treat anything deeper as a bad file: a hostile file
// must never be able to exhaust the stack.
constexpr int kMaxNestingDepth = 256;

} // namespace Zov
