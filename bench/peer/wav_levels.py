#!/usr/bin/env python3
"""Checks that the peer race's renders hold the same music: prints each WAV file's length, peak
and RMS level, and fails when one is silent, of another length (beyond one 16-frame block) or
more than 3 dB away from the first file's RMS level. A renderer that could not load its patch
(scsynth writes silence then, and exits with 0) is caught here, not timed as a win.

usage: wav_levels.py NAME=FILE.wav ...   (32-bit float stereo WAV files)
"""

import array
import math
import struct
import sys


def read_floats(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        chunk, size = data[pos : pos + 4], struct.unpack("<I", data[pos + 4 : pos + 8])[0]
        body = data[pos + 8 : pos + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif chunk == b"data":
            if fmt is None or fmt[0] not in (3, 0xFFFE) or fmt[1] != 2 or fmt[5] != 32:
                raise ValueError("not 32-bit float stereo")
            samples = array.array("f")
            samples.frombytes(body[: len(body) // 8 * 8])
            if sys.byteorder != "little":
                samples.byteswap()
            return samples
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def main(argv):
    if len(argv) < 2 or any("=" not in a for a in argv[1:]):
        print(__doc__.strip().split("\n\n")[-1], file=sys.stderr)
        return 2
    first = None
    failed = False
    for arg in argv[1:]:
        name, path = arg.split("=", 1)
        try:
            samples = read_floats(path)
        except (OSError, ValueError) as e:
            reason = e.strerror if isinstance(e, OSError) and e.strerror else e
            print(f"wav_levels.py: {path}: {reason}", file=sys.stderr)
            return 1
        frames = len(samples) // 2
        peak = max(map(abs, samples), default=0.0)
        rms = math.sqrt(math.fsum(x * x for x in samples) / max(len(samples), 1))
        db = 20 * math.log10(rms) if rms > 0 else float("-inf")
        print(f"  {name:<10} {frames / 44100:7.3f} s  peak {peak:.3f}  RMS {db:6.2f} dBFS")
        if first is None:
            first = (frames, db)
        problem = None
        if rms == 0:
            problem = "is silent"
        elif abs(frames - first[0]) > 16:
            problem = f"has {frames} frames, not {first[0]}"
        elif abs(db - first[1]) > 3:
            problem = f"is {db - first[1]:+.1f} dB away from the first render"
        if problem:
            print(f"wav_levels.py: {path}: the {name} render {problem}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
