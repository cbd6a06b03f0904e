"""The scan's per-frame work on cv2 and numpy, for an interpreter without the
native kernel (engine/native/scan_kernel.cpp), which answers the same to the
bit: blobs of a frame, the background as float32 bytes, goal masks as bytes of
0 and 1."""

import cv2
import numpy as np

# The frames are small: OpenCV's own thread pool costs more than it gains,
# and ffmpeg decodes on the other cores meanwhile.
cv2.setNumThreads(1)

# Video-range luma (16-235) to the grey of the frame converted to BGR: the
# chroma terms of BT.601 cancel in the grey weights, leaving the range stretch.
_LUMA_GAIN = 255.0 / 219.0
_LUMA_OFFSET = -16 * _LUMA_GAIN


def goal_masks(shape, points, radius):
    """A goal polygon (points of the processed picture) and its approach
    area, `radius` around it, as masks of 0 and 1 (bytes)."""
    inside = np.zeros(shape, np.uint8)
    cv2.fillPoly(inside, [np.array(points, np.int32).reshape(-1, 2)], 1)
    approach = cv2.dilate(inside, cv2.getStructuringElement(cv2.MORPH_ELLIPSE, (2 * radius + 1, 2 * radius + 1)))
    return inside.tobytes(), approach.tobytes()


class Kernel:
    """The white blobs of frames of one shape, against a background learned
    as they come; `ignore` marks with non-zero bytes the pixels not looked at,
    `background` (float32 bytes) is one learned elsewhere."""

    def __init__(self, cfg, shape, ignore=None, background=None, cut=(False,) * 4):
        self.cfg = cfg
        h, w = shape
        # Edges (left, top, right, bottom) where the picture was cut off: a
        # blob touching one may be part of something larger beyond it.
        self.cut = cut
        self.valid = None if ignore is None else (
            np.frombuffer(ignore, np.uint8, h * w).reshape(h, w) == 0).astype(np.uint8) * 255
        # A background learned elsewhere (by the coarse pass) spares the warm-up.
        self.bg = None if background is None else np.frombuffer(background, np.float32, h * w).reshape(h, w).copy()
        self.primed = False
        # Buffers reused for every frame.
        self.buf = {name: np.zeros((h, w), np.uint8) for name in
                    ("gray", "prev", "bg8", "diff", "moving", "changing", "still", "count",
                     "settled", "tmp", "cand")}
        self.buf["hsv"] = np.zeros((h, w, 3), np.uint8)
        self.buf["bgr"] = np.zeros((h, w, 3), np.uint8)
        self.buf["i420"] = np.zeros((h * 3 // 2, w), np.uint8)
        # A white pixel (value at least V, saturation at most S) has every
        # channel, and so its grey, at least about V * (1 - S / 255).
        low_v, high_s = int(cfg.white_low[2]), int(cfg.white_high[1])
        self.gray_floor = max(0, int(low_v * (1 - (high_s + 1) / 255.0)) - 1)
        self.white_low, self.white_high = np.array(cfg.white_low, np.uint8), np.array(cfg.white_high, np.uint8)

    def background(self):
        """The background learned so far as float32 bytes, None before the first frame."""
        return None if self.bg is None else self.bg.tobytes()

    def blobs(self, frame):
        """The white blobs of one frame (the bytes of a planar YUV 4:2:0
        picture of the kernel's shape) as (x, y, area, w, h, crowd): centre,
        area, the size of its box, and the moving pixels around the box
        (within the larger of its size and the ball's, `cfg.ball_px`, on every
        side) that are not in it, which a free ball has few of and a part of
        a person many."""
        cfg, b = self.cfg, self.buf
        fh, fw = b["gray"].shape
        yuv = np.frombuffer(frame, np.uint8, fh * fw * 3 // 2).reshape(fh * 3 // 2, fw)
        luma = yuv[:fh]
        # A weighted sum with one term rounds and clips as a table would, at a third of the cost.
        cv2.addWeighted(luma, _LUMA_GAIN, luma, 0.0, _LUMA_OFFSET, dst=b["gray"])
        if self.bg is None:
            self.bg = b["gray"].astype(np.float32)
            np.copyto(b["prev"], b["gray"])
            self.primed = True
            return []
        if not self.primed:
            np.copyto(b["prev"], b["gray"])
            self.primed = True
        gray, moving, changing, still = b["gray"], b["moving"], b["changing"], b["still"]
        cv2.convertScaleAbs(self.bg, dst=b["bg8"])
        cv2.absdiff(gray, b["bg8"], dst=b["diff"])
        cv2.threshold(b["diff"], cfg.motion_threshold, 255, cv2.THRESH_BINARY, dst=moving)
        cv2.absdiff(gray, b["prev"], dst=b["diff"])
        cv2.threshold(b["diff"], cfg.motion_threshold / 2, 255, cv2.THRESH_BINARY, dst=changing)
        # Pixels that differ from the background but have not changed for a
        # while are a stopped object or the ghost of one that left: learn
        # them faster than pixels under a passing object, so that ghosts
        # fade; counting the still frames keeps the flat inside of a slowly
        # walking player from being learned.
        cv2.subtract(moving, changing, dst=still)  # masks of 0 and 255: moving and not changing
        counts = b["count"]
        # still is 0 or 255: the AND clears the count where the pixel moved.
        cv2.add(counts, 1, dst=counts, mask=still)
        cv2.bitwise_and(counts, still, dst=counts)
        cv2.min(counts, 250, dst=counts)
        settled = b["settled"]
        cv2.compare(counts, cfg.still_frames, cv2.CMP_GE, dst=settled)
        cv2.accumulateWeighted(gray, self.bg, cfg.learn, cv2.bitwise_not(moving, dst=b["tmp"]))
        cv2.accumulateWeighted(gray, self.bg, cfg.learn_still, settled)
        cv2.accumulateWeighted(gray, self.bg, cfg.learn_moving, cv2.subtract(moving, settled, dst=b["tmp"]))
        b["prev"], b["gray"] = gray, b["prev"]  # this frame is the next one's previous
        # Only the box around the moving pixels bright enough to be white
        # needs the colour test, and most frames have none.
        bright = cv2.threshold(gray, self.gray_floor - 1, 255, cv2.THRESH_BINARY, dst=b["tmp"])[1]
        cv2.bitwise_and(bright, moving, dst=bright)
        if self.valid is not None:
            cv2.bitwise_and(bright, self.valid, dst=bright)
        bx, by, bw, bh = cv2.boundingRect(bright)
        if bw == 0 or bh == 0:
            return []
        bx, by, bw, bh = _even_box(bx, by, bw, bh)
        box = (slice(by, by + bh), slice(bx, bx + bw))
        bgr = cv2.cvtColor(_i420_box(yuv, fh, fw, bx, by, bw, bh, b["i420"]), cv2.COLOR_YUV2BGR_I420,
                           dst=b["bgr"][:bh, :bw])
        hsv = cv2.cvtColor(bgr, cv2.COLOR_BGR2HSV, dst=b["hsv"][:bh, :bw])
        cand = cv2.inRange(hsv, self.white_low, self.white_high, dst=b["cand"][:bh, :bw])
        cv2.bitwise_and(cand, bright[box], dst=cand)
        # Outer contours are far cheaper than a labelling of the whole frame
        # when, as here, only a few small blobs are set.
        contours, _ = cv2.findContours(cand, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)
        found = []
        for c in contours:
            x, y, w, h = cv2.boundingRect(c)
            if self._at_cut(bx + x, by + y, w, h):
                continue
            if min(w, h) < 2 or max(w, h) / min(w, h) > cfg.max_aspect:
                continue
            if not cfg.min_area <= w * h <= cfg.max_area / cfg.min_fill:
                continue
            m = cv2.moments(cand[y:y + h, x:x + w], True)
            area = m["m00"]
            if not cfg.min_area <= area <= cfg.max_area or area / float(w * h) < cfg.min_fill:
                continue
            ox, oy = bx + x, by + y
            reach = max(w, h, cfg.ball_px)
            crowd = self._moving_in(moving, ox - reach, oy - reach, ox + w + reach, oy + h + reach) - \
                self._moving_in(moving, ox, oy, ox + w, oy + h)
            found.append((ox + m["m10"] / area, oy + m["m01"] / area, float(area), w, h, crowd))
        return found

    def _moving_in(self, moving, x0, y0, x1, y1):
        """The moving pixels looked at in the box [x0, x1) x [y0, y1), cut to the frame."""
        fh, fw = moving.shape
        box = (slice(max(0, y0), min(fh, y1)), slice(max(0, x0), min(fw, x1)))
        if self.valid is None:
            return cv2.countNonZero(moving[box])
        return cv2.countNonZero(cv2.bitwise_and(moving[box], self.valid[box]))

    def _at_cut(self, x, y, w, h):
        left, top, right, bottom = self.cut
        fh, fw = self.buf["gray"].shape
        return (left and x == 0) or (top and y == 0) or (right and x + w >= fw) or (bottom and y + h >= fh)


def _even_box(x, y, w, h):
    """The box widened to even edges, where the chroma samples of 4:2:0 start."""
    x0, y0 = x - x % 2, y - y % 2
    return x0, y0, x + w + (x + w) % 2 - x0, y + h + (y + h) % 2 - y0


def _i420_box(yuv, h, w, x, y, bw, bh, out):
    """The part (x, y, bw, bh) of a planar 4:2:0 frame of h x w as a 4:2:0
    frame of its own, laid out at the start of `out`; the box has even edges."""
    planes = yuv[h:].reshape(2, h // 2, w // 2)
    flat = out.reshape(-1)[:bh * bw * 3 // 2]
    flat[:bh * bw].reshape(bh, bw)[:] = yuv[y:y + bh, x:x + bw]
    flat[bh * bw:].reshape(2, bh // 2, bw // 2)[:] = planes[:, y // 2:(y + bh) // 2, x // 2:(x + bw) // 2]
    return flat.reshape(bh * 3 // 2, bw)
