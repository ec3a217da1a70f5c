/*
 * C read interface for Qv5 and TIFF microscopy image files.
 *
 * Open a file, query its sequence (frame) count and experiment loops
 * (coordinates), fetch its metadata documents as JSON text and fetch one frame
 * at a time into a picture record. No function raises or aborts: failures give
 * a null handle or string, 0, false, or a negative return code.
 *
 *   Zov_FileHandle h = Zov_FileOpenForReadUtf8("cells.qv5");
 *   char* attributes = Zov_FileGetAttributes(h);     // JSON text, free with Zov_FileFreeString
 *   Zov_Picture pic = {0};                           // empty: the library allocates the buffer
 *   for (unsigned i = 0; i < Zov_FileGetSeqCount(h); ++i)
 *       Zov_FileGetImageData(h, i, &pic);            // 0 on success
 *   Zov_DestroyPicture(&pic);
 *   Zov_FileFreeString(attributes);
 *   Zov_FileClose(h);
 */
#ifndef ZOV_QV5_READ_SDK_H
#define ZOV_QV5_READ_SDK_H

#include <stdbool.h>
#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An open file; null means no file. Created by an open function, destroyed
 * only by Zov_FileClose.
 *
 * Threads: calls on one handle must not overlap. One that does anyway is
 * refused (-9, or a null document, 0 or false) without touching the handle,
 * which stays usable; it never corrupts memory. To read one file on several
 * threads, give each thread a handle of its own (open the file once per
 * thread): any number of handles may read one file at once, and handles of
 * different files are independent. Zov_FileClose must not overlap any call
 * on its handle. */
typedef struct Zov_FileHandleOpaque* Zov_FileHandle;

/* A frame's pixels. The caller owns the record; an empty record (imageData
 * null, imageSize 0) gets a buffer allocated by Zov_FileGetImageData, released
 * with Zov_DestroyPicture.
 *
 * Any other record is used as it is found: its buffer serves every frame that
 * fits in imageSize bytes (one maximum-size buffer can serve all frames; a
 * frame that does not fit gives -9). On success the descriptive fields
 * (width, height, bitsPerComponent, components, widthBytes) are rewritten to
 * what was written; imageData and imageSize are left as they are, so
 * imageSize can exceed widthBytes * height.
 *
 * Rows are widthBytes apart (a multiple of 4); each pixel holds `components`
 * interleaved components. bitsPerComponent reports the significant bits: a
 * frame with 12 significant bits stores each component in 2 bytes. The stored
 * size comes from the attributes document's "bitsPerComponentInMemory" (1 byte
 * up to 8 bits, 2 up to 16, 4 up to 32, 8 above), not from widthBytes, which
 * includes the row's padding. Components are unsigned integers in host byte
 * order, or 32-bit floats when the attributes' "pixelDataType" is "float".
 *
 * A buffer the library allocates (here or in Zov_InitPicture) is released by
 * Zov_DestroyPicture or by free(). From 2 MiB on it starts on a 2 MiB
 * boundary, takes whole 2 MiB blocks and is offered to the system for huge
 * pages, so filling it the first time costs one page fault per 2 MiB rather
 * than per 4 KiB. */
typedef struct Zov_Picture
{
    unsigned int width;            /* pixels per row */
    unsigned int height;           /* rows */
    unsigned int bitsPerComponent; /* significant bits per component */
    unsigned int components;       /* components per pixel */
    size_t widthBytes;             /* bytes per row in imageData */
    size_t imageSize;              /* bytes in imageData: at least widthBytes * height */
    void* imageData;               /* pixel buffer; free() releases it too */
} Zov_Picture;

/* Opens a ".qv5" file or a TIFF file (".tif", ".tiff", ".stk") for reading. */
Zov_FileHandle Zov_FileOpenForRead(const wchar_t* path);
Zov_FileHandle Zov_FileOpenForReadUtf8(const char* path);
void Zov_FileClose(Zov_FileHandle handle);

/* Number of experiment loops (0 for a file without loops). */
size_t Zov_FileGetCoordSize(Zov_FileHandle handle);
/* Count of loop `coord`; copies its type ("TimeLoop", ...) into `type` like
 * strncpy with maxTypeSize as the limit (no terminator when it does not fit). */
unsigned int Zov_FileGetCoordInfo(Zov_FileHandle handle, unsigned int coord, char* type, size_t maxTypeSize);
unsigned int Zov_FileGetSeqCount(Zov_FileHandle handle);
bool Zov_FileGetSeqIndexFromCoords(Zov_FileHandle handle, const unsigned int* coords, size_t coordCount,
                                   unsigned int* seqIndex);
/* With coords null: the number of loop indexes; otherwise copies at most
 * maxCount of them and returns how many were copied. */
size_t Zov_FileGetCoordsFromSeqIndex(Zov_FileHandle handle, unsigned int seqIndex, unsigned int* coords,
                                     size_t maxCount);

/* Metadata documents as UTF-8 JSON text (two-space indent, sorted keys);
 * release each with Zov_FileFreeString. Null when there is none. */
char* Zov_FileGetAttributes(Zov_FileHandle handle);
char* Zov_FileGetMetadata(Zov_FileHandle handle);
char* Zov_FileGetFrameMetadata(Zov_FileHandle handle, unsigned int seqIndex);
char* Zov_FileGetTextinfo(Zov_FileHandle handle);
char* Zov_FileGetExperiment(Zov_FileHandle handle);

/* Fills `picture` with frame seqIndex: 0 on success, -4 for a null handle or
 * picture, -9 for any other failure (including a caller-supplied buffer that
 * is too small for the frame). After -9 the buffer's bytes are undefined: a
 * frame whose data fails its checks may have left part of its rows there. */
int Zov_FileGetImageData(Zov_FileHandle handle, unsigned int seqIndex, Zov_Picture* picture);

void Zov_FileFreeString(char* text);

/* Sets the record's numbers and allocates its buffer; returns imageSize, or 0
 * when the allocation failed. A buffer held before is not freed. */
size_t Zov_InitPicture(Zov_Picture* picture, unsigned int width, unsigned int height,
                       unsigned int bitsPerComponent, unsigned int components);
/* Frees the buffer and leaves the record empty. */
void Zov_DestroyPicture(Zov_Picture* picture);

#ifdef __cplusplus
}
#endif

#endif /* ZOV_QV5_READ_SDK_H */
