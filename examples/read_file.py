#!/usr/bin/env python3
"""Reads a Qv5 or TIFF file through the C read interface from Python.

    python3 examples/read_file.py FILE [--library PATH]

Prints the file's loops, its pixel size and channels, and one line per frame.
As a module it offers `ZovFile`:

    from read_file import ZovFile
    with ZovFile("cells.qv5") as f:
        print(f.loops())                  # [("TimeLoop", 3), ("ZStackLoop", 4)]
        meta = f.metadata()               # a dict
        frame = f.frame(0)                # numpy array (height, width, components)
        for seq in range(f.frame_count):  # every frame into the same array
            frame = f.frame(seq, out=frame)

    from concurrent.futures import ThreadPoolExecutor
    with ZovFile("cells.qv5") as f, ThreadPoolExecutor(8) as pool:
        frames = list(pool.map(f.frame, range(f.frame_count)))  # a handle per thread

The library is loaded by its name, so the loader's search path must reach
it: an installed prefix needs LD_LIBRARY_PATH=PREFIX/lib (or pass the path of
libqv5readsdk-shared.so as `library`).

Needs numpy (Debian: python3-numpy).
"""

import argparse
import ctypes
import json
import os
import sys
import threading
import weakref

import numpy as np

DEFAULT_LIBRARY = "libqv5readsdk-shared.so.0"


class Picture(ctypes.Structure):
    """Zov_Picture: a frame's pixels, rows widthBytes apart."""

    _fields_ = [
        ("width", ctypes.c_uint),
        ("height", ctypes.c_uint),
        ("bitsPerComponent", ctypes.c_uint),  # significant bits, not the stored size
        ("components", ctypes.c_uint),
        ("widthBytes", ctypes.c_size_t),
        ("imageSize", ctypes.c_size_t),
        ("imageData", ctypes.c_void_p),
    ]


def load_library(path=None):
    """Loads libqv5readsdk-shared and declares its 17 functions.

    The document functions return char* that must go back to
    Zov_FileFreeString: they are declared as c_void_p, since ctypes would turn
    a c_char_p result into bytes and lose the pointer.
    """
    lib = ctypes.CDLL(path or DEFAULT_LIBRARY)
    handle = ctypes.c_void_p
    uint = ctypes.c_uint
    size = ctypes.c_size_t
    uint_p = ctypes.POINTER(ctypes.c_uint)
    picture_p = ctypes.POINTER(Picture)
    signatures = {
        "Zov_FileOpenForRead": (handle, [ctypes.c_wchar_p]),
        "Zov_FileOpenForReadUtf8": (handle, [ctypes.c_char_p]),
        "Zov_FileClose": (None, [handle]),
        "Zov_FileGetCoordSize": (size, [handle]),
        "Zov_FileGetCoordInfo": (uint, [handle, uint, ctypes.c_char_p, size]),
        "Zov_FileGetSeqCount": (uint, [handle]),
        "Zov_FileGetSeqIndexFromCoords": (ctypes.c_bool, [handle, uint_p, size, uint_p]),
        "Zov_FileGetCoordsFromSeqIndex": (size, [handle, uint, uint_p, size]),
        "Zov_FileGetAttributes": (ctypes.c_void_p, [handle]),
        "Zov_FileGetMetadata": (ctypes.c_void_p, [handle]),
        "Zov_FileGetFrameMetadata": (ctypes.c_void_p, [handle, uint]),
        "Zov_FileGetTextinfo": (ctypes.c_void_p, [handle]),
        "Zov_FileGetExperiment": (ctypes.c_void_p, [handle]),
        "Zov_FileGetImageData": (ctypes.c_int, [handle, uint, picture_p]),
        "Zov_FileFreeString": (None, [ctypes.c_void_p]),
        "Zov_InitPicture": (size, [picture_p, uint, uint, uint, uint]),
        "Zov_DestroyPicture": (None, [picture_p]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def stored_dtype(attributes):
    """The numpy type of one stored component, from the attributes document.

    The picture record carries only the significant bits (12 for 12-bit data
    stored in 16), so the stored size comes from "bitsPerComponentInMemory"
    and float versus unsigned from "pixelDataType".
    """
    bits = attributes.get("bitsPerComponentInMemory", 0)
    if attributes.get("pixelDataType") == "float":
        if bits != 32:
            raise ValueError("float data of %d bits" % bits)
        return np.dtype(np.float32)
    for limit, dtype in ((8, np.uint8), (16, np.uint16), (32, np.uint32), (64, np.uint64)):
        if 0 < bits <= limit:
            return np.dtype(dtype)
    raise ValueError("unsupported stored bits per component: %r" % bits)


class ZovFile:
    """An open Qv5 or TIFF file; closes on `with` exit or `close()`.

    Safe to use from a thread pool: calls on one C handle must not overlap
    (one that does fails), so each thread reads through a handle of its own,
    opened on its first call; any number of handles read one file at once.
    close() closes them all, once the threads are done with the file.
    """

    def __init__(self, path, library=None):
        self._handles = []  # every handle opened, one per thread that read
        self._lock = threading.Lock()
        self._local = threading.local()  # .handle: this thread's handle
        self._path = os.fsencode(path)
        self._lib = load_library(library)
        self._dtype = None
        self._open_handle()  # the file opens here, or raises OSError

    def close(self):
        with self._lock:
            handles, self._handles = self._handles, None
        for handle in handles or ():
            self._lib.Zov_FileClose(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        if hasattr(self, "_handles"):
            self.close()

    def _open_handle(self):
        """The calling thread's handle, opened on its first call."""
        handle = getattr(self._local, "handle", None)
        with self._lock:
            if self._handles is None:
                raise ValueError("file is closed")
            if handle is None:
                handle = self._lib.Zov_FileOpenForReadUtf8(self._path)
                if not handle:
                    raise OSError("cannot open %s" % os.fsdecode(self._path))
                self._handles.append(handle)
                self._local.handle = handle
        return handle

    def _document(self, text):
        if not text:
            return None
        try:
            return json.loads(ctypes.string_at(text).decode("utf-8"))
        finally:
            self._lib.Zov_FileFreeString(text)

    # Sequence and loops ----------------------------------------------------

    @property
    def frame_count(self):
        return self._lib.Zov_FileGetSeqCount(self._open_handle())

    def loops(self):
        """The experiment loops, outermost first: [(type, count), ...]."""
        handle = self._open_handle()
        result = []
        for i in range(self._lib.Zov_FileGetCoordSize(handle)):
            kind = ctypes.create_string_buffer(64)
            # One byte short of the buffer, so the text always ends in a zero.
            count = self._lib.Zov_FileGetCoordInfo(handle, i, kind, len(kind) - 1)
            result.append((kind.value.decode("utf-8"), count))
        return result

    def coords(self, seq):
        """The loop indexes of frame seq, one per loop."""
        handle = self._open_handle()
        n = self._lib.Zov_FileGetCoordsFromSeqIndex(handle, seq, None, 0)
        values = (ctypes.c_uint * max(n, 1))()
        copied = self._lib.Zov_FileGetCoordsFromSeqIndex(handle, seq, values, n)
        return tuple(values[:copied])

    def seq_index(self, coords):
        """The frame at these loop indexes, or None."""
        values = (ctypes.c_uint * max(len(coords), 1))(*coords)
        seq = ctypes.c_uint(0)
        if self._lib.Zov_FileGetSeqIndexFromCoords(self._open_handle(), values, len(coords), ctypes.byref(seq)):
            return seq.value
        return None

    # Documents (dicts; the experiment is a list; None when absent) ----------

    def attributes(self):
        return self._document(self._lib.Zov_FileGetAttributes(self._open_handle()))

    def metadata(self):
        return self._document(self._lib.Zov_FileGetMetadata(self._open_handle()))

    def experiment(self):
        return self._document(self._lib.Zov_FileGetExperiment(self._open_handle()))

    def text_info(self):
        return self._document(self._lib.Zov_FileGetTextinfo(self._open_handle()))

    def frame_metadata(self, seq):
        return self._document(self._lib.Zov_FileGetFrameMetadata(self._open_handle(), seq))

    # Pixels -----------------------------------------------------------------

    def frame(self, seq, out=None):
        """Frame seq as a numpy array (height, width, components).

        The library writes the frame straight into the array's memory; no
        copy is made. Without `out` the array views a buffer the library
        allocated for this frame, released once the array and every view of
        it are gone. With `out`, an array an earlier call returned (or any
        C-contiguous array of the frame's shape and type), the frame is read
        into that array and it is returned: a loop that passes each result
        back allocates nothing per frame. On failure out's contents are
        undefined.

        A row of the library's buffer is widthBytes long, a multiple of 4, so
        when width x components x sample size is not, the array's rows are
        strided over the padding (not C-contiguous), and a plain array, whose
        rows are not padded, gets the frame through one copy.
        """
        handle = self._open_handle()
        if self._dtype is None:
            self._dtype = stored_dtype(self.attributes() or {})
        picture = Picture()
        if out is not None:
            address, size = self._memory_of(out)
            if not isinstance(out.base, ctypes.Array) and out.ndim == 3 \
                    and out.shape[1] * out.shape[2] * self._dtype.itemsize % 4:
                # The picture's rows are padded to 4 bytes and out's are not.
                pixels = self.frame(seq)
                if pixels.shape != out.shape:
                    raise ValueError("frame %d is %r, not out's %r" % (seq, pixels.shape, out.shape))
                np.copyto(out, pixels)
                return out
            picture.imageData, picture.imageSize = address, size
        if self._lib.Zov_FileGetImageData(handle, seq, ctypes.byref(picture)) != 0:
            if out is None:
                self._lib.Zov_DestroyPicture(ctypes.byref(picture))  # a buffer the failed call allocated
            raise OSError("cannot read frame %d" % seq)
        size = self._dtype.itemsize
        shape = (picture.height, picture.width, picture.components)
        strides = (picture.widthBytes, picture.components * size, size)
        if out is not None:
            if out.shape != shape or out.strides != strides:
                raise ValueError("frame %d is %r with rows %d bytes apart, not out's %r, %r"
                                 % (seq, shape, picture.widthBytes, out.shape, out.strides))
            return out
        if picture.width * picture.components * size > picture.widthBytes \
                or picture.widthBytes * picture.height > picture.imageSize:
            self._lib.Zov_DestroyPicture(ctypes.byref(picture))
            raise ValueError("frame %d does not fit its picture record" % seq)
        buffer = (ctypes.c_ubyte * picture.imageSize).from_address(picture.imageData)
        # The buffer lives as long as any array over it; then the library's
        # picture goes back to it.
        weakref.finalize(buffer, self._lib.Zov_DestroyPicture, ctypes.byref(picture))
        return np.ndarray(shape, self._dtype, buffer=buffer, strides=strides)

    def _memory_of(self, out):
        """(address, bytes) of the memory `out` may receive a frame into."""
        if not isinstance(out, np.ndarray) or out.dtype != self._dtype or not out.flags.writeable:
            raise ValueError("out must be a writable numpy array of %s" % self._dtype)
        base = out.base
        if isinstance(base, ctypes.Array):
            # An earlier frame's buffer: its rows' padding is part of it.
            end = ctypes.addressof(base) + ctypes.sizeof(base)
            return out.ctypes.data, end - out.ctypes.data
        if not out.flags.c_contiguous:
            raise ValueError("out must be C-contiguous or an array frame() returned")
        return out.ctypes.data, out.nbytes


def main(argv=None):
    parser = argparse.ArgumentParser(description="Reads a Qv5 or TIFF file through the C read interface.")
    parser.add_argument("file")
    parser.add_argument("--library", help="path of libqv5readsdk-shared.so (default: the loader's search path)")
    args = parser.parse_args(argv)
    with ZovFile(args.file, args.library) as f:
        print("file: %s" % args.file)
        print("frames: %d" % f.frame_count)
        for kind, count in f.loops():
            print("loop: %s x %d" % (kind, count))
        attributes = f.attributes() or {}
        print("stored: %s bits per component (%s significant), %s"
              % (attributes.get("bitsPerComponentInMemory"), attributes.get("bitsPerComponentSignificant"),
                 attributes.get("pixelDataType")))
        for channel in (f.metadata() or {}).get("channels", []):
            info = channel.get("channel", {})
            color = info.get("colorRGB", 0xFFFFFF)  # 0x00BBGGRR
            line = "channel %d: %s, colour #%02x%02x%02x" % (info.get("index", 0), info.get("name", "?"), color & 0xFF,
                                                            (color >> 8) & 0xFF, (color >> 16) & 0xFF)
            volume = channel.get("volume", {})
            calibrated = volume.get("axesCalibrated", [False] * 3)
            calibration = volume.get("axesCalibration", [1.0] * 3)
            if calibrated[0]:
                line += ", pixel %g um" % calibration[0]
            if calibrated[2]:
                line += ", Z step %g um" % calibration[2]
            print(line)
        pixels = None
        for seq in range(f.frame_count):
            pixels = f.frame(seq, out=pixels)  # one array for every frame
            channels = (f.frame_metadata(seq) or {}).get("channels") or [{}]
            time = channels[0].get("time", {}).get("relativeTimeMs")
            print("%d: %s%s %s %s, min %s, max %s"
                  % (seq, list(f.coords(seq)), "" if time is None else " at %g ms" % time, pixels.shape, pixels.dtype,
                     pixels.min(), pixels.max()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
