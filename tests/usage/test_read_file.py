"""The Python example (examples/read_file.py) over the C read interface: a
Qv5 file written by the writing example, and TIFF files written here byte by
byte, read back as numpy arrays of the right type and shape.

    test_read_file.py --examples DIR --library LIB --writer EXE --scratch DIR
"""

import argparse
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import unittest

import numpy as np

ARGS = None


def write_tiff(path, pixels, max_sample=None):
    """A one-strip little-endian baseline TIFF of pixels (height, width, components)."""
    height, width, components = pixels.shape
    data = pixels.astype(pixels.dtype.newbyteorder("<")).tobytes()
    SHORT, LONG = 3, 4
    entries = [
        (256, LONG, [width]),
        (257, LONG, [height]),
        (258, SHORT, [pixels.dtype.itemsize * 8] * components),
        (259, SHORT, [1]),                                  # no compression
        (262, SHORT, [2 if components == 3 else 1]),        # RGB or black is zero
        (273, LONG, [8]),                                   # the strip follows the header
        (277, SHORT, [components]),
        (278, LONG, [height]),
        (279, LONG, [len(data)]),
        (284, SHORT, [1]),                                  # interleaved components
        (339, SHORT, [3 if pixels.dtype.kind == "f" else 1] * components),
    ]
    if max_sample is not None:
        entries.append((281, SHORT, [max_sample] * components))
    entries.sort()
    ifd_offset = 8 + len(data) + (len(data) & 1)
    extra_offset = ifd_offset + 2 + 12 * len(entries) + 4
    ifd, extra = struct.pack("<H", len(entries)), b""
    for tag, kind, values in entries:
        payload = struct.pack("<%d%s" % (len(values), "H" if kind == SHORT else "I"), *values)
        if len(payload) <= 4:
            field = payload.ljust(4, b"\0")
        else:
            field = struct.pack("<I", extra_offset + len(extra))
            extra += payload + b"\0" * (len(payload) & 1)
        ifd += struct.pack("<HHI", tag, kind, len(values)) + field
    ifd += struct.pack("<I", 0)
    with open(path, "wb") as f:
        f.write(b"II*\0" + struct.pack("<I", ifd_offset) + data + b"\0" * (ifd_offset - 8 - len(data)) + ifd + extra)


def timelapse_frame(t, z):
    """The writing example's pixels: (1000 t + 100 z + 7 c + x + 2 y) mod 4096."""
    y = np.arange(96).reshape(96, 1, 1)
    x = np.arange(128).reshape(1, 128, 1)
    c = np.arange(2).reshape(1, 1, 2)
    return ((1000 * t + 100 * z + 7 * c + x + 2 * y) % 4096).astype(np.uint16)


class ReadFileTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        sys.dont_write_bytecode = True  # no cache files in the source tree
        sys.path.insert(0, ARGS.examples)
        import read_file
        cls.rf = read_file
        shutil.rmtree(ARGS.scratch, ignore_errors=True)
        os.makedirs(ARGS.scratch)
        cls.qv5 = os.path.join(ARGS.scratch, "timelapse.qv5")
        subprocess.run([ARGS.writer, cls.qv5], check=True, stdout=subprocess.DEVNULL)

    def open(self, path):
        return self.rf.ZovFile(path, ARGS.library)

    def test_qv5_timelapse_reads_as_written(self):
        with self.open(self.qv5) as f:
            self.assertEqual(f.frame_count, 12)
            self.assertEqual(f.loops(), [("TimeLoop", 3), ("ZStackLoop", 4)])
            self.assertEqual(f.coords(7), (1, 3))
            self.assertEqual(f.seq_index((1, 3)), 7)
            self.assertIsNone(f.seq_index((3, 0)))

            attributes = f.attributes()
            self.assertEqual((attributes["bitsPerComponentSignificant"], attributes["bitsPerComponentInMemory"]),
                             (12, 16))
            channels = f.metadata()["channels"]
            self.assertEqual([ch["channel"]["name"] for ch in channels], ["DAPI", "mCherry"])
            self.assertEqual(channels[1]["channel"]["colorRGB"] & 0xFF, 0xFF)  # red in the low byte
            self.assertAlmostEqual(channels[0]["volume"]["axesCalibration"][0], 0.1625)
            self.assertEqual(f.experiment()[1]["parameters"]["stepUm"], 0.5)
            self.assertEqual(f.text_info()["author"], "zovfile example")
            frame7 = f.frame_metadata(7)["channels"][0]
            self.assertEqual(frame7["time"]["relativeTimeMs"], 60360.0)
            self.assertEqual(frame7["position"]["stagePositionUm"], [5120.0, -2210.5, 1251.0])
            self.assertIsNone(f.frame_metadata(12))

            for seq in range(f.frame_count):
                pixels = f.frame(seq)
                self.assertEqual((pixels.dtype, pixels.shape), (np.dtype(np.uint16), (96, 128, 2)))
                np.testing.assert_array_equal(pixels, timelapse_frame(*divmod(seq, 4)), "frame %d" % seq)
            with self.assertRaises(OSError):
                f.frame(12)

    def test_command_line_prints_loops_channels_and_frames(self):
        out = subprocess.run([sys.executable, os.path.join(ARGS.examples, "read_file.py"), self.qv5,
                              "--library", ARGS.library], check=True, capture_output=True, text=True).stdout
        for line in ("frames: 12", "loop: TimeLoop x 3", "loop: ZStackLoop x 4",
                     "stored: 16 bits per component (12 significant), unsigned",
                     "channel 1: mCherry, colour #ff0000, pixel 0.1625 um, Z step 0.5 um",
                     "11: [2, 3] at 120360 ms (96, 128, 2) uint16, min 2300, max 2624"):
            self.assertIn(line + "\n", out)

    def test_tiff_frames_lose_row_padding_and_keep_their_type(self):
        rng = np.random.default_rng(24)
        cases = [
            # name, pixels as stored, MaxSampleValue, significant bits
            ("rgb8.tif", rng.integers(0, 256, (4, 5, 3), dtype=np.uint8), None, 8),            # rows 15 -> 16 bytes
            ("mono12.tif", rng.integers(0, 4096, (3, 7, 1), dtype=np.uint16), 4095, 12),       # rows 14 -> 16 bytes
            ("float.tiff", rng.normal(0.0, 100.0, (2, 3, 1)).astype(np.float32), None, 32),
            ("two16.tif", rng.integers(0, 65536, (5, 3, 2), dtype=np.uint16), None, 16),
        ]
        for name, stored, max_sample, bits in cases:
            with self.subTest(name=name):
                path = os.path.join(ARGS.scratch, name)
                write_tiff(path, stored, max_sample)
                # Colour pixels come out blue, green, red.
                expected = stored[:, :, ::-1] if stored.shape[2] == 3 else stored
                with self.open(path) as f:
                    self.assertEqual((f.frame_count, f.loops()), (1, []))
                    self.assertEqual(f.attributes()["bitsPerComponentSignificant"], bits)
                    pixels = f.frame(0)
                    self.assertEqual(pixels.dtype, expected.dtype)
                    np.testing.assert_array_equal(pixels, expected)

    def test_frames_come_into_the_librarys_buffer_or_a_reused_array(self):
        padded = np.random.default_rng(39).integers(0, 256, (4, 5, 3), dtype=np.uint8)  # rows 15 -> 16 bytes
        padded_path = os.path.join(ARGS.scratch, "reused_rgb8.tif")
        write_tiff(padded_path, padded)
        with self.open(self.qv5) as f:
            first = f.frame(0)
            self.assertIsInstance(first.base, ctypes.Array)  # the library's picture, not a copy of it
            for name, out in (("an array frame() returned", first),
                              ("a C-contiguous array", np.zeros((96, 128, 2), np.uint16))):
                for seq in (5, 11, 0):
                    with self.subTest(out=name, seq=seq):
                        self.assertIs(f.frame(seq, out=out), out)
                        np.testing.assert_array_equal(out, timelapse_frame(*divmod(seq, 4)))
            read_only = np.zeros((96, 128, 2), np.uint16)
            read_only.flags.writeable = False
            refused = [
                ("another type", np.zeros((96, 128, 2), np.uint8)),
                ("read-only", read_only),
                ("not contiguous", np.zeros((96, 256, 2), np.uint16)[:, ::2]),
                ("another shape of the same size", np.zeros((128, 96, 2), np.uint16)),
            ]
            for name, out in refused:
                with self.subTest(refused=name), self.assertRaises(ValueError):
                    f.frame(3, out=out)
        # The library's buffer outlives the file; one with padded rows takes
        # the next frame too.
        np.testing.assert_array_equal(first, timelapse_frame(0, 0))
        with self.open(padded_path) as f:
            pixels = f.frame(0)
            self.assertFalse(pixels.flags.c_contiguous)
            pixels[...] = 0
            self.assertIs(f.frame(0, out=pixels), pixels)
            np.testing.assert_array_equal(pixels, padded[:, :, ::-1])

    def test_out_fills_a_plain_array_whose_rows_the_picture_pads(self):
        rng = np.random.default_rng(49)
        cases = [
            # name, pixels as stored: rows of 602 and 15 bytes, padded to 604 and 16 in a picture
            ("mono16_301x200.tif", rng.integers(0, 65536, (200, 301, 1), dtype=np.uint16)),
            ("rgb8_5x3.tif", rng.integers(0, 256, (3, 5, 3), dtype=np.uint8)),
        ]
        for name, stored in cases:
            with self.subTest(name=name):
                path = os.path.join(ARGS.scratch, name)
                write_tiff(path, stored)
                expected = stored[:, :, ::-1] if stored.shape[2] == 3 else stored
                with self.open(path) as f:
                    out = np.empty(expected.shape, expected.dtype)
                    self.assertIs(f.frame(0, out=out), out)
                    np.testing.assert_array_equal(out, expected)
                    stack = np.zeros((2,) + expected.shape, expected.dtype)
                    plane = stack[1]  # C-contiguous, inside a larger array
                    self.assertIs(f.frame(0, out=plane), plane)
                    np.testing.assert_array_equal(stack[1], expected)
                    np.testing.assert_array_equal(stack[0], 0)

    def test_a_thread_pool_reads_through_a_handle_per_thread(self):
        from concurrent.futures import ThreadPoolExecutor
        with self.open(self.qv5) as f:
            with ThreadPoolExecutor(4) as pool:
                for _ in range(3):
                    frames = list(pool.map(lambda seq: f.frame(seq).copy(), range(f.frame_count)))
                    docs = list(pool.map(lambda seq: f.frame_metadata(seq)["channels"][0]["time"],
                                         range(f.frame_count)))
            for seq, pixels in enumerate(frames):
                np.testing.assert_array_equal(pixels, timelapse_frame(*divmod(seq, 4)), "frame %d" % seq)
            self.assertEqual(docs[7]["relativeTimeMs"], 60360.0)
            # The constructor's handle and one of each thread that read.
            self.assertTrue(2 <= len(f._handles) <= 5)
        self.assertIsNone(f._handles)  # every handle closed
        with self.assertRaises(ValueError):
            f.frame(0)

    def test_closed_and_unopenable_files_raise(self):
        with self.open(self.qv5) as f:
            pass
        with self.assertRaises(ValueError):
            f.frame(0)
        f.close()  # a second close does nothing
        for name in ("missing.qv5", "set.json", "nodot"):
            with self.subTest(name=name), self.assertRaises(OSError):
                self.open(os.path.join(ARGS.scratch, name))

    def test_declarations_match_the_library(self):
        lib = self.rf.load_library(ARGS.library)
        handle = lib.Zov_FileOpenForRead(self.qv5)  # the wide-path form
        self.assertTrue(handle)
        try:
            self.assertEqual(lib.Zov_FileGetSeqCount(handle), 12)
            picture = self.rf.Picture()
            self.assertEqual(lib.Zov_FileGetImageData(handle, 11, ctypes.byref(picture)), 0)
            self.assertEqual((picture.width, picture.height, picture.bitsPerComponent, picture.components,
                              picture.widthBytes, picture.imageSize), (128, 96, 12, 2, 512, 512 * 96))
            lib.Zov_DestroyPicture(ctypes.byref(picture))
        finally:
            lib.Zov_FileClose(handle)
        picture = self.rf.Picture()
        self.assertEqual(lib.Zov_InitPicture(ctypes.byref(picture), 5, 2, 8, 3), 32)
        self.assertEqual(picture.widthBytes, 16)
        lib.Zov_DestroyPicture(ctypes.byref(picture))
        self.assertEqual(lib.Zov_FileGetImageData(None, 0, None), -4)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("--examples", "--library", "--writer", "--scratch"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
