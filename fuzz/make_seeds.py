#!/usr/bin/env python3
"""Makes the frame-parser and stream-detection seeds with ffmpeg.

    fuzz/make_seeds.py CORPUS-DIR

Writes CORPUS-DIR/frame_parsers/NAME and CORPUS-DIR/stream_detect/NAME for each framing.
Every seed holds several whole frames (two intra frames, six predicted ones, audio
records where the framing has them), so that replaying the seeds alone reaches each
parser's frame-finishing path. The streams are small (176x144 at -q:v 31), so every seed
stays small, but for one program stream whose intra frame spans several PES packets;
scripts/fuzz.sh sets each target's -max_len from its largest seed.

frame_parsers input: selector byte, argument byte, block size - 1 (big-endian 16 bits),
then the stream (see fuzz/frame_parsers.cpp). stream_detect input: block size - 16
(big-endian 16 bits), then the stream.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "fixtures"))
import wrap  # noqa: E402

WIDTH, HEIGHT, FPS = 176, 144, 25
ASF_PACKET = 512  # the frame_parsers harness gives the ASF parser (argument & 0x7F) * 16

# name: (frame_parsers selector, argument), as frame_parsers.cpp's make() numbers them
SELECTORS = {
    "private": (0, 0),
    "legacy": (1, 0),
    "vlpt": (2, 0),
    "vlav": (3, 0),
    "m4v": (4, 0),
    "avi": (5, 0),
    "ps": (6, 0),
    "asf": (7, ASF_PACKET // 16),
    "private-h264": (0, 0),
    "ps-split": (6, 0),
}


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def encode(tmp):
    src = ["-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=%d" % (WIDTH, HEIGHT, FPS), "-frames:v", "8"]
    mpeg4 = ["-c:v", "mpeg4", "-bf", "0", "-g", "4", "-q:v", "31", "-flags", "+bitexact", "-fflags", "+bitexact"]
    m4v, avi, h264 = (os.path.join(tmp, n) for n in ("s.m4v", "s.avi", "s.h264"))
    ffmpeg(*src, *mpeg4, "-f", "m4v", m4v)
    ffmpeg(*src, *mpeg4, "-f", "avi", avi)
    ffmpeg(*src, "-c:v", "libx264", "-bf", "0", "-g", "4", "-crf", "40", "-bitexact", "-f", "h264", h264)
    return m4v, avi, h264


def split_ps(tmp):
    """A program stream whose intra frame (static noise at -q:v 2, about 70 kB) is longer
    than one PES packet holds, so the parser must join its parts."""
    path = os.path.join(tmp, "big.m4v")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=272x208:rate=%d,noise=alls=60" % FPS, "-frames:v", "3",
           "-c:v", "mpeg4", "-bf", "0", "-g", "4", "-q:v", "2", "-flags", "+bitexact", "-fflags", "+bitexact",
           "-f", "m4v", path)
    frames = wrap.frames_of(path)
    assert len(frames[0][0]) > 65532, "the intra frame must not fit one PES packet"
    return wrap.wrap_ps(frames, FPS)[0]


def streams(tmp):
    m4v, avi, h264 = encode(tmp)
    frames = wrap.frames_of(m4v)
    h264_frames = wrap.frames_of(h264)
    return {
        "private": wrap.wrap_private(frames, "mpeg4", WIDTH, HEIGHT, FPS)[0],
        "legacy": wrap.wrap_legacy(frames, WIDTH, HEIGHT, FPS)[0],
        "vlpt": wrap.wrap_vlpt(frames)[0],
        "vlav": wrap.wrap_vlav(frames, "mpeg4", WIDTH, HEIGHT, FPS)[0],
        "m4v": open(m4v, "rb").read(),
        "avi": open(avi, "rb").read(),
        "ps": wrap.wrap_ps(frames, FPS)[0],
        "asf": wrap.wrap_asf(frames, "mpeg4", WIDTH, HEIGHT, FPS, packet_size=ASF_PACKET)[0],
        "private-h264": wrap.wrap_private(h264_frames, "h264", WIDTH, HEIGHT, FPS)[0],
        "ps-split": split_ps(tmp),
    }


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    corpus = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        made = streams(tmp)
    for sub in ("frame_parsers", "stream_detect"):
        os.makedirs(os.path.join(corpus, sub), exist_ok=True)
    for name, data in made.items():
        which, arg = SELECTORS[name]
        block = 1024  # several blocks per seed, so frames also cross block ends
        head = bytes([which, arg]) + (block - 1).to_bytes(2, "big")
        open(os.path.join(corpus, "frame_parsers", name), "wb").write(head + data)
        # Detection reads the stream's first block whole: an ASF header needs 4,096 bytes.
        detect_block = 4096 if name == "asf" else block
        open(os.path.join(corpus, "stream_detect", name), "wb").write(
            (detect_block - 16).to_bytes(2, "big") + data)


if __name__ == "__main__":
    main()
