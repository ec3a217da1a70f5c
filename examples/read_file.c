/* Prints what a Qv5 or TIFF file holds: its coordinates (experiment loops),
 * its metadata documents, and one line per frame with the frame's loop
 * indexes and a checksum of its pixels.
 *
 *   zov_read_file FILE
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <Qv5ReadSdk.h>

static void print_document(const char* title, char* text)
{
    printf("== %s ==\n%s\n", title, text ? text : "null");
    Zov_FileFreeString(text);
}

/* Adler-32 over the frame's rows (without the row padding). */
static uint32_t checksum(const Zov_Picture* pic, size_t rowBytes)
{
    uint32_t a = 1, b = 0;
    for (unsigned int r = 0; r < pic->height; ++r) {
        const unsigned char* row = (const unsigned char*)pic->imageData + (size_t)r * pic->widthBytes;
        for (size_t i = 0; i < rowBytes; ++i) {
            a = (a + row[i]) % 65521u;
            b = (b + a) % 65521u;
        }
    }
    return (b << 16) | a;
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    Zov_FileHandle file = Zov_FileOpenForReadUtf8(argv[1]);
    if (!file) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }

    size_t loops = Zov_FileGetCoordSize(file);
    unsigned int frames = Zov_FileGetSeqCount(file);
    printf("file: %s\nframes: %u\ncoordinates: %zu\n", argv[1], frames, loops);
    for (unsigned int i = 0; i < loops; ++i) {
        char type[64] = {0};
        unsigned int count = Zov_FileGetCoordInfo(file, i, type, sizeof type - 1);
        printf("  %u: %s x %u\n", i, type, count);
    }

    /* The stored size of a component, from the attributes document. */
    char* attributes = Zov_FileGetAttributes(file);
    unsigned int storedBits = 8;
    const char* key = attributes ? strstr(attributes, "\"bitsPerComponentInMemory\": ") : NULL;
    if (key)
        storedBits = (unsigned int)strtoul(key + strlen("\"bitsPerComponentInMemory\": "), NULL, 10);
    size_t bytesPerComponent = storedBits <= 8 ? 1 : storedBits <= 16 ? 2 : storedBits <= 32 ? 4 : 8;
    print_document("attributes", attributes);
    print_document("metadata", Zov_FileGetMetadata(file));
    print_document("experiment", Zov_FileGetExperiment(file));
    print_document("text info", Zov_FileGetTextinfo(file));

    printf("== frames ==\n");
    Zov_Picture picture;
    memset(&picture, 0, sizeof picture);
    unsigned int* coords = calloc(loops ? loops : 1, sizeof *coords);
    int status = 0;
    for (unsigned int seq = 0; seq < frames; ++seq) {
        if (Zov_FileGetImageData(file, seq, &picture) != 0) {
            printf("%u: cannot read frame\n", seq);
            status = 1;
            continue;
        }
        size_t n = Zov_FileGetCoordsFromSeqIndex(file, seq, coords, loops);
        printf("%u: [", seq);
        for (size_t i = 0; i < n; ++i)
            printf(i ? ", %u" : "%u", coords[i]);
        /* The row without its padding: width x components x stored bytes. */
        size_t rowBytes = (size_t)picture.width * picture.components * bytesPerComponent;
        printf("] %ux%u x%u, %u bits, adler32 %08x\n", picture.width, picture.height, picture.components,
               picture.bitsPerComponent, (unsigned)checksum(&picture, rowBytes));
    }
    free(coords);
    Zov_DestroyPicture(&picture);
    Zov_FileClose(file);
    return status;
}
