/* Checks of the C read interface, written in C so that the public header is
 * exercised exactly as a C program sees it. Each function returns the number
 * of failed checks and prints one line per failure. */
#ifndef ZOV_TEST_SDK_CHECKS_H
#define ZOV_TEST_SDK_CHECKS_H

#ifdef __cplusplus
extern "C" {
#endif

int sdk_check_null_arguments(void);
int sdk_check_init_picture(void);
int sdk_check_refused_paths(const char* dir);
/* A 5 x 2 three-component 8-bit plain TIFF (pixel values given by the file). */
int sdk_check_plain_rgb_tiff(const char* dir);
/* A plain 16-bit gray TIFF whose MaxSampleValue is 255: 8 significant bits stored in 16. */
int sdk_check_tiff_significant_bits_below_stored(const char* dir);
/* One record reused for frames smaller than the one that sized its buffer. */
int sdk_check_reused_record_describes_each_frame(const char* dir);
/* A Qv5 file written by the test fixture: see qv5 fixture description. */
int sdk_check_qv5(const char* path);

#ifdef __cplusplus
}
#endif

#endif
