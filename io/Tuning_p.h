#pragma once

// Every tuning constant of the library: the sizes from which a route or a
// worker thread pays, block sizes and thread caps, each with the
// measurement behind it. Private to the library (not installed). Figures
// are from an 8-thread AMD EPYC virtual machine, Release builds, medians of
// alternating fresh-process runs (scripts/bench, scripts/bench-tiling;
// docs/performance.md); "bench micro" is scripts/bench micro.

#include <cstddef>

namespace Zov {
namespace tuning {

// --- Worker threads ---------------------------------------------------------

// Rows of one frame converted or weighed on workers (float conversion,
// downsampling, pixel lists, tile overlap weighting): below this many bytes
// they stay on the calling thread (detail::rowThreads). Not re-measured: set when the thresholds
// were first gathered here, below the 2048 x 2048 frames the tiling
// benchmark weighs on every thread.
constexpr long kParallelRowBytes = 256 * 1024;

// Rows copied unchanged (a plane in memory into a caller's rows): one worker
// per this many bytes (detail::copyThreads). 8 workers on an 8 MiB plane (what 256 KiB would give)
// took 1.5-2.1x the time of the calling thread alone (bench micro, mapped
// and level-0 reads); a copy runs at several GB/s on one core.
constexpr size_t kCopyBytesPerWorker = size_t(16) << 20;

// Whole frames read on threads of their own in split (readers and tile
// storers): below this many bytes a frame is read and its tiles stored on
// the calling thread. Set with the first split readers (docs/performance.md,
// Tiling: inflating large frames side by side is what pays).
constexpr long kParallelFrameBytes = 1L << 20;

// Split: readers of large compressed frames at most; on 2048 x 2048 frames
// six readers split in 0.85x the time of four.
constexpr unsigned kSplitMostReaders = 6;
// Split: readers of uncompressed frames (the source's device and one more);
// one reader beside the storing threads took 0.85x the time of reading on
// the calling thread.
constexpr size_t kSplitUncompressedReaders = 2;
// Split: planes beyond one per reader, so a reader goes on while its frame
// waits to be stored; two more for uncompressed frames took 1.15x the time.
constexpr size_t kSplitSparePlanes = 2;
// Split: memory the readers' planes may take together; fewer readers read
// side by side when they would hold more (a file of very large frames
// splits with memory for a few of them).
constexpr long kSplitReadersBytes = 256L << 20;
// Split: threads storing tiles; beside six readers, three, five or six
// storing threads measured no better than four.
constexpr size_t kSplitMostStorers = 4;

// --- Qv5 frames -------------------------------------------------------------

// An uncompressed frame read or written through the file moves contiguous
// rows in blocks of this size, polling the abort flag between blocks; row by
// row took 11.8x (50 x 2048x2048) and 13.5-25x (400 and 4,000 x 128x128)
// the time. A plane up to this size is read by openReadingPlane with its
// chunk's header in one gather read: 1.16x as fast for 128 x 128 frames
// (2048 x 2048 level, 0.99).
constexpr size_t kThroughFileBlockBytes = size_t(16) << 20;

// Planes up to this size are inflated in one libdeflate call: 2.6x as fast
// as zlib in slices for 50 x 2048x2048 level-6 frames, 1.9-2.1x for 128 x
// 128 ones. Larger ones go through zlib in slices, polling the abort flag
// between slices. Streams of stored blocks are checked and copied into a
// caller's rows without an inflate up to this size as well: 1.09-1.26x as
// fast for 50 x 2048x2048 level-0 frames (128 x 128: 0.99-1.11).
constexpr size_t kWholeInflateLimit = size_t(64) << 20;

// Level-0 streams are written as stored blocks directly up to this size,
// without compress2 (which sets up a deflate state per call: 1.4-2.2 ms per
// 128 x 128 frame, against the time of an uncompressed write without it);
// larger planes go through compress2, whose calls are cut at 4 GiB.
constexpr size_t kStoredDirectLimit = size_t(1) << 30;

// The chunk map is read through a reused window of this size rather than a
// buffer of its own size: opening a file of 4,000 frames touched 40 fresh
// pages instead of 65 (1.0 ms instead of 1.2).
constexpr size_t kMapWindow = size_t(32) << 10;

// --- Buffers ------------------------------------------------------------------

// Reused buffers from this size on are placed on huge pages: with 4 KiB
// pages split took 1.2-1.4x and merge 1.7-2.5x as long (first writing 64 MiB:
// 5.6 ms on huge pages, 97-175 ms on 4 KiB ones).
constexpr size_t kHugePageThreshold = size_t(1) << 20;

// Buffers a file's pool keeps between loans: a compressed frame holds its
// stream and its plane at once. Buffers beyond kLargestBufferKept are not
// kept, so an idle open file holds at most 128 MiB. A memory bound, not a
// speed one.
constexpr size_t kBuffersKept = 2;
constexpr size_t kLargestBufferKept = size_t(64) << 20;

// --- TIFF and pixel lists -----------------------------------------------------

// What a first read of a TIFF directory reads of its entries: enough for
// the few dozen entries of the directories this system writes, so one read
// brings a directory with its plane. Not measured on its own (the
// stored-plane reads it serves cut the system calls for 4,000 frames from
// 20,501 to 12,363).
constexpr size_t kTiffEntriesGuess = 512;

// The block libtiff's small reads of a file opened only for reading come
// from (TiffClient::read), read from the start of the page the read falls
// in: a directory and the arrays written beside it in one positioned read,
// as stdio's buffer brought them, without its seek. 8 KiB read two pages
// where one does.
constexpr size_t kTiffReadAhead = 4096;
constexpr size_t kTiffReadAheadAlignment = 4096;

// The most bytes of a TIFF's directories (with the values written beside
// them) that the hop over its chain keeps for libtiff, which then reads
// every directory of an own-flavour stack whole (TiffClient::keepFileBytes):
// about 7,000 directories of this system's stacks. Kept, the open reads
// each directory once rather than twice: 4,000 frames of 128 x 128 read at
// 1.05 of the time of the library before the hop, against 0.88 without
// keeping. Keeping costs a plain file of 100,000 pages 6 ms of its 28 ms
// open (4 MiB: 11 ms).
constexpr size_t kTiffKeptDirectoryBytes = size_t(1) << 20;

// The windows the hop over a TIFF's chain of directories reads the file in
// (TifDirectoryChain): from the least, doubling while the directories come
// one after another, back to the least where they lie far apart. A file of
// 100,000 pages of 8 x 8 (directories 242 bytes apart) opens in 22-28 ms
// (1.0-1.4 s when libtiff read every directory whole). Growing the windows
// across 32 KiB frames as well (4,000 frames of 128 x 128), reading their
// pixels to save a read per directory, was slower: old / new 0.77 against
// 0.90 with a read at each directory. A least window of 1 KiB holds a
// directory of this system's stacks and what is written beside it; 4 KiB
// copied four times the bytes for nothing.
constexpr size_t kTiffChainLeastWindow = 1024;
constexpr size_t kTiffChainMostWindow = size_t(1) << 20;

// Points of a pixel list a worker takes at a time, so each block runs one
// loop of the sample width's own instance. Not measured.
constexpr long kPointsPerBlock = 4096;

} // namespace tuning
} // namespace Zov
