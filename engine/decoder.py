"""The scan's frames: one ffmpeg child per stretch of video, which crops the
picture to the view around the goals, scales it and hands it over as planar
YUV 4:2:0 on the sampling grid."""

import functools
import importlib.util
import math
import re
import tempfile

import procs

# What the decoders of one pass may queue in ffmpeg while OpenCV loads: at
# 720p about the 900 frames a decoder makes in the second that takes.
QUEUED_BYTES = 128 << 20


@functools.cache
def native_kernel():
    """Whether the scan's per-frame work runs in the native kernel, which
    loads in a few milliseconds and keeps up with any decoder."""
    return importlib.util.find_spec("scan_kernel") is not None


class Reach:
    """The furthest second the decoders of one scan got to. A file cut short
    stops every decoder at the cut, whatever its range, so the furthest of
    them tells how far the file really goes."""

    def __init__(self):
        self.t = -math.inf


class Damage:
    """The frames the decoders of one scan could not decode, or decoded only
    by patching up what was lost (ffmpeg's "corrupt decoded frame"): a damaged
    file still scans to its end, and this tells how much of it was seen."""

    def __init__(self):
        self.frames = 0


# One line per frame, as ffmpeg reports it at the warning level, in both the
# wording of ffmpeg 5 and that of later versions.
_DAMAGED_FRAME = re.compile(rb"corrupt decoded frame in stream|Error while decoding stream|Decoding error:")
_REPEATED = re.compile(rb"Last message repeated (\d+) times")


def damaged_frames(log):
    """The frames a decoder's log reports as damaged; a line repeated is
    reported once, followed by how many times more it came."""
    n, last_damaged = 0, False
    for line in log:
        if _DAMAGED_FRAME.search(line):
            n, last_damaged = n + 1, True
        elif (repeated := _REPEATED.search(line)) is not None:
            n += int(repeated[1]) if last_damaged else 0
        else:
            last_damaged = False
    return n


def _read_full(stream, view):
    got = 0
    while got < len(view):
        n = stream.readinto(view[got:])
        if not n:
            return False
        got += n
    return True


def frames(video, view, first, last, rate, coarse=False, queued_bytes=None, reach=None, loop_filter=True, damage=None,
           info=None):
    """(t, frame) on the sampling grid from `first` to `last`, decoded by one
    ffmpeg child; a frame is the bytes of a planar YUV 4:2:0 picture of the
    view's size, valid until the next one is asked for. The first next()
    starts the child and answers None at once, so that the caller can load
    OpenCV while ffmpeg decodes. `reach` learns the second of every frame
    read, repeats left out of a coarse pass included; `damage`, once the
    child has decoded all of its range, the frames it found damaged; `info`, the video's probe,
    how to seek in it."""
    args = decoder_args(video, view, first, last, rate, coarse, queued_bytes, loop_filter, info)
    env = procs.huge_page_env() if queued_bytes != 0 else None
    # At the warning level ffmpeg names each damaged frame.
    with tempfile.TemporaryFile() as log:
        with procs.running(procs.ffmpeg_argv(*args, loglevel="warning"), "解码视频", env=env, stderr=log) as child:
            procs.widen_pipe(child.stdout)
            yield None
            # The frame handed out and the one read after it, which may repeat it.
            bufs, k, n = (bytearray(view.frame_bytes), bytearray(view.frame_bytes)), 0, 0
            while _read_full(child.stdout, memoryview(bufs[n % 2])):
                if reach is not None:
                    reach.t = max(reach.t, first + k / rate)
                if not (coarse and n and bufs[n % 2] == bufs[(n - 1) % 2]):
                    yield first + k / rate, bufs[n % 2]
                    n += 1
                k += 1
        if damage is not None:
            log.seek(0)
            damage.frames += damaged_frames(log)


def started(decoder):
    """The frames of frames() once its child has started."""
    next(decoder)
    return decoder


def decoder_args(video, view, first, last, rate, coarse=False, queued_bytes=None, loop_filter=True, info=None):
    """ffmpeg's arguments for frames(); `info`, the video's probe, tells how to seek in it.

    ffmpeg writes through a queue of its own (up to `queued_bytes`), so that
    it never waits on a full pipe while a frame is looked at or a module
    loads (it would stop feeding its decoding threads meanwhile); with
    `queued_bytes` 0 it writes straight to the pipe, for a reader that keeps
    up, where the queue's thread and cold buffers only cost. The coarse
    pass skips the frames that no other frame refers to; the fps filter then
    repeats the frame before a gap, and the repeats are left out.

    Without `loop_filter` the decoder skips its deblocking filter, about a
    fifth of an H.264 decoder's work: the pictures drift from the encoder's a
    little until the next keyframe (blocky edges, no new shapes), which the
    tracker, reading a third of the pixels against a learned background,
    does not see."""
    # The cropped frames are small: slice threads in the filters cost more
    # than they gain. So do frame threads in the decoder for pictures up to
    # 720p, each of which decodes in about the time that handing it from
    # thread to thread takes; the detector keeps the other core busy.
    args = ["-filter_threads", "1"]
    if not loop_filter:
        args += ["-skip_loop_filter", "all"]
    if coarse:
        args += ["-skip_frame", "noref", "-threads", "1"]
    elif view.width * view.height <= 1280 * 720:
        args += ["-threads", "1"]
    # A stream that a seek cannot open exactly at `first` is decoded from a lead before it,
    # dropped at the output (a whole number of grid steps, so that the grid stays the same).
    inputs, lead = procs.input_at(info, video, first, step=1.0 / rate)
    args += inputs
    if math.isfinite(last):
        args += ["-t", f"{last - first:.6f}"]
    if lead:
        args += ["-ss", f"{lead:.6f}"]
    # At full rate the fps filter goes first, so that only the frames kept
    # are scaled; a coarse pass has fewer frames than the grid, and scaling
    # them before the fps filter spares the repeats it makes of them.
    chain = f"{view.filters()},fps={rate:.6f}" if coarse else f"fps={rate:.6f},{view.filters()}"
    # The raw "encoder" only copies each frame into a packet; on threads of
    # its own every copy lands in memory that another thread frees.
    args += ["-vf", chain, "-map", "0:V:0", "-c:v", "rawvideo", "-threads", "1"]
    if queued_bytes == 0:
        return args + ["-f", "rawvideo", "pipe:1"]
    queued = max(8, min(1024, (queued_bytes or QUEUED_BYTES) // view.frame_bytes))
    return args + ["-f", "fifo", "-fifo_format", "rawvideo", "-queue_size", str(queued), "pipe:1"]
