/*
 * Exercises the picture-file reading interface from plain C, one group of calls per function. Each
 * check counts its failed conditions in a shared static counter and returns the count through
 * finish, which clears it for the next check. The TIFF checks first write small images with
 * libtiff, then open them through the interface and compare sizes, strings and pixels with values
 * worked out from the written pattern. Handles end in Zov_FileClose, strings in Zov_FileFreeString
 * and pixel buffers in Zov_DestroyPicture.
 */
#include "sdk_checks.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tiffio.h>

#include "Qv5ReadSdk.h"

/* Shared by all checks without locking, so they must run one after another. */
static int failures;

/* Evaluates its condition once, so calls with side effects can sit inside it. A failure is printed
   and counted but does not stop the function, which is why pointers get their own test before they
   are used. The do-while makes it a single statement after an if. */
#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);      \
            ++failures;                                                          \
        }                                                                        \
    } while (0)

/* Hands back the count and zeroes it. A check that returned by another way would leave its
   failures to be counted in the next one. */
static int finish(void)
{
    int n = failures;
    failures = 0;
    return n;
}

/* Returns a malloc'd path that the caller frees. */
static char* join(const char* dir, const char* name)
{
    /* Two extra bytes for the slash and the terminating zero: "a" and "b" need 4 for "a/b". */
    size_t n = strlen(dir) + strlen(name) + 2;
    char* p = (char*)malloc(n);
    snprintf(p, n, "%s/%s", dir, name);
    return p;
}

/* A null handle gives the empty answer of each call: NULL, 0 or false, and -4 from the image call.
   The close, free and destroy calls have nothing to return and need only come back. */
int sdk_check_null_arguments(void)
{
    unsigned int s = 7;
    Zov_Picture pic;
    memset(&pic, 0, sizeof pic);
    CHECK(Zov_FileOpenForRead(NULL) == NULL);
    CHECK(Zov_FileOpenForReadUtf8(NULL) == NULL);
    Zov_FileClose(NULL);
    CHECK(Zov_FileGetCoordSize(NULL) == 0);
    CHECK(Zov_FileGetCoordInfo(NULL, 0, NULL, 0) == 0);
    CHECK(Zov_FileGetSeqCount(NULL) == 0);
    CHECK(!Zov_FileGetSeqIndexFromCoords(NULL, NULL, 0, &s));
    CHECK(Zov_FileGetCoordsFromSeqIndex(NULL, 0, NULL, 0) == 0);
    CHECK(Zov_FileGetAttributes(NULL) == NULL);
    CHECK(Zov_FileGetMetadata(NULL) == NULL);
    CHECK(Zov_FileGetFrameMetadata(NULL, 0) == NULL);
    CHECK(Zov_FileGetTextinfo(NULL) == NULL);
    CHECK(Zov_FileGetExperiment(NULL) == NULL);
    CHECK(Zov_FileGetImageData(NULL, 0, &pic) == -4);
    Zov_FileFreeString(NULL);
    CHECK(Zov_InitPicture(NULL, 1, 1, 8, 1) == 0);
    Zov_DestroyPicture(NULL);
    return finish();
}

int sdk_check_init_picture(void)
{
    Zov_Picture pic;
    memset(&pic, 0, sizeof pic);
    /* 40 means four bytes for each 24-bit component, 10 x 4. Three bytes each would make 30,
       padded to 32. */
    CHECK(Zov_InitPicture(&pic, 10, 1, 24, 1) == 40);
    CHECK(pic.widthBytes == 40 && pic.imageSize == 40 && pic.imageData != NULL);
    Zov_DestroyPicture(&pic);
    CHECK(pic.imageData == NULL && pic.imageSize == 0);
    Zov_DestroyPicture(&pic); /* a second destroy is harmless */

    /* Three one-bit samples still take a full row of four bytes, since rows are padded to a
       multiple of four. */
    CHECK(Zov_InitPicture(&pic, 3, 1, 1, 1) == 4);
    Zov_DestroyPicture(&pic);
    CHECK(Zov_InitPicture(&pic, 7, 2, 8, 3) == 48); /* 21 rounded up to 24, two rows */
    Zov_DestroyPicture(&pic);
    /* Row size beyond 64 bits fails cleanly. */
    CHECK(Zov_InitPicture(&pic, 0xFFFFFFFFu, 0xFFFFFFFFu, 64, 0xFFFFFFFFu) == 0);
    /* The record was emptied just before, so a refused size must leave it without a buffer. */
    CHECK(pic.imageData == NULL);
    return finish();
}

/* Each path must give NULL from the open call, not a handle that fails later. Only set.json is
   created here. */
int sdk_check_refused_paths(const char* dir)
{
    char* json = join(dir, "set.json");
    char* missing = join(dir, "missing.qv5");
    char* nodot = join(dir, "nodot");
    /* The file is really written, so its refusal does not come from its absence. */
    FILE* f = fopen(json, "w");
    if (f) {
        fputs("{}", f);
        fclose(f);
    }
    CHECK(Zov_FileOpenForReadUtf8(json) == NULL);
    CHECK(Zov_FileOpenForReadUtf8(missing) == NULL);
    CHECK(Zov_FileOpenForReadUtf8(nodot) == NULL);
    CHECK(Zov_FileOpenForRead(L"/nonexistent/file.tif") == NULL);
    /* The bytes ff and fe never occur in UTF-8. The dot after them also ends the hex escape, as it
       is no hex digit. */
    CHECK(Zov_FileOpenForReadUtf8("bad\xff\xfe.qv5") == NULL);
    free(json);
    free(missing);
    free(nodot);
    return finish();
}

/* Writes interleaved samples from rows that lie rowBytes apart in data. A maxSample of 0 leaves
   the maximum-value tag out of the file. Returns 0 when the file cannot be opened for writing. */
static int write_tiff(const char* path, uint32_t w, uint32_t h, uint16_t spp, uint16_t bits, uint16_t photometric,
                      const void* data, size_t rowBytes, int maxSample)
{
    /* Mode "w" replaces an existing file, so checks that use the same name in one directory, as
       two do with gray16.tif, each get their own content. */
    TIFF* t = TIFFOpen(path, "w");
    if (!t)
        return 0;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    /* Puts the whole image in a single strip. */
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    if (maxSample > 0)
        TIFFSetField(t, TIFFTAG_MAXSAMPLEVALUE, (uint16_t)maxSample);
    for (uint32_t r = 0; r < h; ++r)
        TIFFWriteScanline(t, (void*)((const unsigned char*)data + r * rowBytes), r, 0);
    TIFFClose(t);
    return 1;
}

/* The capital extension is part of the check: rgb.TIFF must open like any other TIFF. */
int sdk_check_plain_rgb_tiff(const char* dir)
{
    char* path = join(dir, "rgb.TIFF");
    unsigned char rgb[2][15];
    /* Every sample of a pixel differs, so swapped components or rows show up. The largest value, 1
       * 100 + 14 = 114, fits a byte. */
    for (int r = 0; r < 2; ++r)
        for (int i = 0; i < 15; ++i)
            rgb[r][i] = (unsigned char)(r * 100 + i);
    CHECK(write_tiff(path, 5, 2, 3, 8, PHOTOMETRIC_RGB, rgb, 15, 0));

    Zov_FileHandle h = Zov_FileOpenForReadUtf8(path);
    CHECK(h != NULL);
    if (!h) {
        free(path);
        return finish();
    }
    /* A file without loops has no coordinates yet still holds one frame, and an empty coordinate
       list leads to frame 0. */
    CHECK(Zov_FileGetCoordSize(h) == 0);
    CHECK(Zov_FileGetSeqCount(h) == 1);
    CHECK(Zov_FileGetCoordsFromSeqIndex(h, 0, NULL, 0) == 0);
    /* Starts at 99 so that the 0 expected below has to be written by the call. */
    unsigned int s = 99;
    CHECK(Zov_FileGetSeqIndexFromCoords(h, NULL, 0, &s) && s == 0);
    unsigned int one = 0;
    CHECK(!Zov_FileGetSeqIndexFromCoords(h, NULL, 1, &s)); /* null coordinates with a count */
    (void)one;
    CHECK(Zov_FileGetExperiment(h) == NULL);
    /* Filled with question marks to show that asking for a loop that does not exist leaves the
       buffer alone. */
    char type[4] = {'?', '?', '?', '?'};
    CHECK(Zov_FileGetCoordInfo(h, 0, type, sizeof type) == 0);
    CHECK(type[0] == '?');

    char* attributes = Zov_FileGetAttributes(h);
    CHECK(attributes != NULL);
    if (attributes) {
        /* The newlines and indent in the pattern pin the layout of the text as well as the value. */
        CHECK(strstr(attributes, "\n  \"componentCount\": 3,\n") != NULL);
        /* 5 pixels of 3 bytes make 15, padded to 16. */
        CHECK(strstr(attributes, "\"widthBytes\": 16") != NULL);
        CHECK(attributes[strlen(attributes) - 1] == '}');
    }
    /* Outside the guard, because freeing a NULL string is allowed. */
    Zov_FileFreeString(attributes);
    char* metadata = Zov_FileGetMetadata(h);
    CHECK(metadata != NULL);
    Zov_FileFreeString(metadata);
    CHECK(Zov_FileGetFrameMetadata(h, 1) == NULL);

    Zov_Picture pic;
    memset(&pic, 0, sizeof pic);
    /* The file has only frame 0, so index 1 gives -9, while a null record gives -4. */
    CHECK(Zov_FileGetImageData(h, 1, &pic) == -9);
    CHECK(Zov_FileGetImageData(h, 0, NULL) == -4);
    CHECK(Zov_FileGetImageData(h, 0, &pic) == 0);
    CHECK(pic.width == 5 && pic.height == 2 && pic.bitsPerComponent == 8 && pic.components == 3);
    CHECK(pic.widthBytes == 16 && pic.imageSize == 32 && pic.imageData != NULL);
    if (pic.imageData) {
        const unsigned char* p = (const unsigned char*)pic.imageData;
        /* Frames leave the library with their components in B, G, R order. */
        CHECK(p[0] == 2 && p[1] == 1 && p[2] == 0);
        /* Row 1 starts at byte 16 and its fifth pixel 12 bytes on. The file holds 112, 113, 114
           there, so 114 comes first once the order is reversed. */
        CHECK(p[16 + 12] == 114 && p[16 + 14] == 112);
    }
    void* kept = pic.imageData;
    CHECK(Zov_FileGetImageData(h, 0, &pic) == 0 && pic.imageData == kept); /* buffer reused */
    Zov_DestroyPicture(&pic);

    /* A caller-supplied buffer that cannot hold the frame is refused. */
    Zov_InitPicture(&pic, 1, 1, 8, 1);
    /* One 8-bit pixel gets a four-byte row, and this frame needs 32 bytes. */
    CHECK(Zov_FileGetImageData(h, 0, &pic) == -9);
    Zov_DestroyPicture(&pic);

    Zov_FileClose(h);
    free(path);
    return finish();
}

/* A maximum sample value of 255 in 16-bit storage must be reported as 8 significant bits, while
   each sample still takes two bytes in memory. */
int sdk_check_tiff_significant_bits_below_stored(const char* dir)
{
    char* path = join(dir, "gray16.tif");
    uint16_t px[3][4];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            px[r][c] = (uint16_t)(r * 10 + c);
    CHECK(write_tiff(path, 4, 3, 1, 16, PHOTOMETRIC_MINISBLACK, px, sizeof px[0], 255));
    Zov_FileHandle h = Zov_FileOpenForReadUtf8(path);
    CHECK(h != NULL);
    if (h) {
        Zov_Picture pic;
        memset(&pic, 0, sizeof pic);
        CHECK(Zov_FileGetImageData(h, 0, &pic) == 0);
        CHECK(pic.bitsPerComponent == 8);
        /* 4 samples of 2 bytes give 8 per row with no padding, so the samples below can be indexed
           as one run: p[4 + 1] is row 1, column 1. */
        CHECK(pic.widthBytes == 8 && pic.imageSize == 24);
        if (pic.imageData) {
            const uint16_t* p = (const uint16_t*)pic.imageData;
            CHECK(p[0] == 0 && p[3] == 3 && p[4 + 1] == 11 && p[8 + 3] == 23);
        }
        Zov_DestroyPicture(&pic);
        Zov_FileClose(h);
    }
    free(path);
    return finish();
}

/* The Qv5 file of the C++ side (sdk_test.cpp): 3 x 2 pixels, one component
 * with 12 significant bits stored in 16, an XYPosLoop of 2 over a ZStackLoop
 * of 3, sample (x, y) of frame s holding s * 100 + y * 10 + x. */
int sdk_check_qv5(const char* path)
{
    wchar_t wide[512];
    /* A failed conversion returns (size_t)-1 and a result of 512 would mean no room for the
       terminator; both fail this test. */
    CHECK(mbstowcs(wide, path, 512) < 512);
    Zov_FileHandle w = Zov_FileOpenForRead(wide);
    CHECK(w != NULL);
    Zov_FileClose(w);

    Zov_FileHandle h = Zov_FileOpenForReadUtf8(path);
    CHECK(h != NULL);
    if (!h)
        return finish();

    CHECK(Zov_FileGetCoordSize(h) == 2);
    char type[16];
    memset(type, '?', sizeof type);
    /* Index 0 is the outer loop. The return value is the loop's count, and the name goes into the
       buffer. */
    CHECK(Zov_FileGetCoordInfo(h, 0, type, sizeof type) == 2 && strcmp(type, "XYPosLoop") == 0);
    CHECK(type[15] == 0); /* strncpy pads with zeros */
    CHECK(Zov_FileGetCoordInfo(h, 1, type, sizeof type) == 3 && strcmp(type, "ZStackLoop") == 0);
    memset(type, '?', sizeof type);
    /* With room for four characters the name is cut to "ZSta", and the question mark after it
       shows that nothing was written past the given size. */
    CHECK(Zov_FileGetCoordInfo(h, 1, type, 4) == 3 && memcmp(type, "ZSta?", 5) == 0); /* no terminator */
    CHECK(Zov_FileGetCoordInfo(h, 0, NULL, 0) == 2);
    memset(type, '?', sizeof type);
    CHECK(Zov_FileGetCoordInfo(h, 2, type, sizeof type) == 0 && type[0] == '?');

    CHECK(Zov_FileGetSeqCount(h) == 6);
    unsigned int coords[3] = {1, 2, 77};
    unsigned int s = 99;
    /* The last loop runs fastest: 1 * 3 + 2 = 5. */
    CHECK(Zov_FileGetSeqIndexFromCoords(h, coords, 2, &s) && s == 5);
    /* The output pointer may be null when only the validity of the coordinates matters. */
    CHECK(Zov_FileGetSeqIndexFromCoords(h, coords, 2, NULL));
    coords[1] = 3;
    /* The inner loop has planes 0 to 2, so 3 is refused. The next line is refused too, with one
       coordinate given for two loops. */
    CHECK(!Zov_FileGetSeqIndexFromCoords(h, coords, 2, &s));
    CHECK(!Zov_FileGetSeqIndexFromCoords(h, coords, 1, &s));
    /* A null buffer asks only for the number of coordinates. */
    CHECK(Zov_FileGetCoordsFromSeqIndex(h, 4, NULL, 0) == 2);
    coords[0] = coords[1] = coords[2] = 77;
    /* 4 splits into 1 * 3 + 1, and the third slot keeps its 77 because there are just two loops. */
    CHECK(Zov_FileGetCoordsFromSeqIndex(h, 4, coords, 3) == 2 && coords[0] == 1 && coords[1] == 1 && coords[2] == 77);
    /* Frame 2 is (0, 2), but only one slot is offered. coords[1] still holds the 1 of the call
       before, so the 2 was not written. */
    CHECK(Zov_FileGetCoordsFromSeqIndex(h, 2, coords, 1) == 1 && coords[0] == 0 && coords[1] == 1);
    CHECK(Zov_FileGetCoordsFromSeqIndex(h, 6, coords, 3) == 0);

    /* Documents are exact text: sorted keys, two-space indent, no final newline. */
    char* text = Zov_FileGetAttributes(h);
    CHECK(text && strcmp(text, "{\n"
                               "  \"bitsPerComponentInMemory\": 16,\n"
                               "  \"bitsPerComponentSignificant\": 12,\n"
                               "  \"componentCount\": 1,\n"
                               "  \"heightPx\": 2,\n"
                               "  \"pixelDataType\": \"unsigned\",\n"
                               "  \"sequenceCount\": 6,\n"
                               "  \"widthBytes\": 8,\n"
                               "  \"widthPx\": 3\n"
                               "}") == 0);
    Zov_FileFreeString(text);
    text = Zov_FileGetTextinfo(h);
    /* Accented letters come out as plain UTF-8 bytes, not as JSON escapes. */
    CHECK(text && strcmp(text, "{\n  \"author\": \"J\xc3\xa9r\xc3\xb4me\",\n  \"description\": \"two loops\"\n}") == 0);
    Zov_FileFreeString(text);
    text = Zov_FileGetExperiment(h);
    /* The 22 characters compared run up to the newline after the count, so the outer loop of 2
       must come first in the array. */
    CHECK(text && strncmp(text, "[\n  {\n    \"count\": 2,\n", 22) == 0 && text[strlen(text) - 1] == ']');
    Zov_FileFreeString(text);
    text = Zov_FileGetMetadata(h);
    CHECK(text && strstr(text, "\"name\": \"DAPI\"") != NULL);
    Zov_FileFreeString(text);
    text = Zov_FileGetFrameMetadata(h, 5);
    CHECK(text && text[0] == '{' && strstr(text, "\"relativeTimeMs\": 50.0") != NULL);
    Zov_FileFreeString(text);
    CHECK(Zov_FileGetFrameMetadata(h, 6) == NULL);

    /* 12 significant bits in two bytes: rows of 3 x 2 bytes padded to 8. */
    Zov_Picture pic;
    memset(&pic, 0, sizeof pic);
    /* Frames run from 0 to 5, so 6 is the first index past the end. */
    CHECK(Zov_FileGetImageData(h, 6, &pic) == -9);
    CHECK(Zov_FileGetImageData(h, 5, &pic) == 0);
    CHECK(pic.width == 3 && pic.height == 2 && pic.bitsPerComponent == 12 && pic.components == 1);
    CHECK(pic.widthBytes == 8 && pic.imageSize == 16 && pic.imageData != NULL);
    if (pic.imageData) {
        const unsigned char* row1 = (const unsigned char*)pic.imageData + 8;
        uint16_t v;
        /* Row 1 begins 8 bytes in and column 2 is 4 bytes further. The sample is 5 * 100 + 1 * 10
           + 2 = 512. */
        memcpy(&v, row1 + 4, 2);
        CHECK(v == 512);
    }
    void* kept = pic.imageData;
    CHECK(Zov_FileGetImageData(h, 1, &pic) == 0 && pic.imageData == kept);
    if (pic.imageData) {
        uint16_t v;
        memcpy(&v, pic.imageData, 2);
        /* The same buffer must now hold frame 1, whose first sample is 1 * 100. */
        CHECK(v == 100);
    }
    Zov_DestroyPicture(&pic);
    CHECK(pic.imageData == NULL && pic.imageSize == 0);
    Zov_DestroyPicture(&pic); /* a second destroy is harmless */

    Zov_FileClose(h);
    return finish();
}

/* A record filled from a large frame, passed again for smaller frames of
 * other shapes: its buffer serves them, and its descriptive fields describe
 * what was written each time, while imageData and imageSize stay. */
int sdk_check_reused_record_describes_each_frame(const char* dir)
{
    static unsigned char big[48][64];
    memset(big, 9, sizeof big);
    unsigned char rgb[6][24];
    for (int r = 0; r < 6; ++r)
        for (int i = 0; i < 24; ++i)
            rgb[r][i] = (unsigned char)(r * 30 + i);
    /* Values from 1000 up do not fit in a byte, so losing the upper half of a sample would show. */
    uint16_t gray16[3][5];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c)
            gray16[r][c] = (uint16_t)(1000 + r * 10 + c);
    char* bigPath = join(dir, "big.tif");
    char* rgbPath = join(dir, "rgb.tif");
    char* grayPath = join(dir, "gray16.tif");
    CHECK(write_tiff(bigPath, 64, 48, 1, 8, PHOTOMETRIC_MINISBLACK, big, sizeof big[0], 0));
    CHECK(write_tiff(rgbPath, 8, 6, 3, 8, PHOTOMETRIC_RGB, rgb, sizeof rgb[0], 0));
    CHECK(write_tiff(grayPath, 5, 3, 1, 16, PHOTOMETRIC_MINISBLACK, gray16, sizeof gray16[0], 0));

    Zov_Picture pic;
    memset(&pic, 0, sizeof pic);
    Zov_FileHandle h = Zov_FileOpenForReadUtf8(bigPath);
    /* The zeroed record has no buffer, so this first read allocates the one that every later read
       must keep. */
    CHECK(h != NULL && Zov_FileGetImageData(h, 0, &pic) == 0);
    Zov_FileClose(h);
    void* const buffer = pic.imageData;
    const size_t size = pic.imageSize;
    CHECK(buffer != NULL && size == 64 * 48);

    /* Expected description of each frame. The gray rows are 5 x 2 = 10 bytes padded to 12, and the
       big frame comes last to show that the record can return to full size after smaller ones. */
    const struct
    {
        const char* path;
        unsigned width, height, bits, components;
        size_t widthBytes;
    } rows[] = {
        {rgbPath, 8, 6, 8, 3, 24},
        {grayPath, 5, 3, 16, 1, 12},
        {bigPath, 64, 48, 8, 1, 64},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        h = Zov_FileOpenForReadUtf8(rows[i].path);
        CHECK(h != NULL);
        if (!h)
            continue;
        memset(buffer, 0xEE, size);
        CHECK(Zov_FileGetImageData(h, 0, &pic) == 0);
        CHECK(pic.width == rows[i].width && pic.height == rows[i].height);
        CHECK(pic.bitsPerComponent == rows[i].bits && pic.components == rows[i].components);
        CHECK(pic.widthBytes == rows[i].widthBytes);
        /* The buffer's address and its full 3072 bytes stay, even when the frame fills only a
           part. */
        CHECK(pic.imageData == buffer && pic.imageSize == size);
        Zov_FileClose(h);
    }
    /* The last rows of the smaller frames, where the record says they are. */
    memset(buffer, 0xEE, size);
    h = Zov_FileOpenForReadUtf8(rgbPath);
    CHECK(h != NULL && Zov_FileGetImageData(h, 0, &pic) == 0);
    Zov_FileClose(h);
    const unsigned char* p = (const unsigned char*)pic.imageData;
    /* Row 5 starts with red 5 * 30 = 150 and blue 152, and blue is stored first. */
    CHECK(p[5 * pic.widthBytes + 2] == 150 && p[5 * pic.widthBytes] == 152); /* B, G, R */
    /* The frame takes 6 x 24 = 144 bytes, so byte 144 must still hold the filler. */
    CHECK(p[6 * pic.widthBytes] == 0xEE);                                       /* nothing past the frame */
    h = Zov_FileOpenForReadUtf8(grayPath);
    CHECK(h != NULL && Zov_FileGetImageData(h, 0, &pic) == 0);
    Zov_FileClose(h);
    /* The step to row 2 is taken in bytes before the cast, because widthBytes includes padding: 2
       x 12 = 24. The row holds 1020 to 1024. */
    const uint16_t* q = (const uint16_t*)((const unsigned char*)pic.imageData + 2 * pic.widthBytes);
    CHECK(q[0] == 1020 && q[4] == 1024);

    /* All the reads shared one buffer, so one destroy releases it. */
    Zov_DestroyPicture(&pic);
    free(bigPath);
    free(rgbPath);
    free(grayPath);
    return finish();
}
