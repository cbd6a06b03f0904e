// The scan's per-frame work in one call: the white, ball-sized moving blobs of a planar
// YUV 4:2:0 frame, against a background the kernel keeps learning, each with the moving
// pixels around it that tell a free ball from a part of a person. It answers what
// scan_kernel_cv.py answers, to the bit: the 8-bit passes there are one loop over the pixels
// here, with OpenCV's rounding and thresholds, and the background learns through the same
// accumulateWeighted calls. A frame costs one call instead of some thirty, and the interpreter
// need not load cv2.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace py = pybind11;

namespace {

// Video-range luma (16-235) to the grey of the frame converted to BGR: (y - 16) * 255/219,
// rounded, here with the gain in 15-bit fixed point. scan_kernel_cv.py sums it in floats with
// addWeighted, whose result lies at least 0.006 from a rounding edge for every byte, so that each
// of its paths (vector or scalar, with FMA or without) rounds it to this very grey.
constexpr unsigned kLumaGainQ15 = 38155;

constexpr std::uint8_t grey(unsigned y) {
  const unsigned v = y > 16 ? y - 16 : 0;
  return static_cast<std::uint8_t>(std::min((((v << 8) * kLumaGainQ15 >> 16) + 64) >> 7, 255u));
}

constexpr bool grey_rounds_exactly() {
  for (unsigned y = 0; y < 256; ++y) {
    const unsigned twice = y > 16 ? (y - 16) * 510 : 0;  // over 438, never a tie: 219 is odd
    if (grey(y) != std::min((twice + 219) / 438, 255u)) return false;
  }
  return true;
}
static_assert(grey_rounds_exactly());

// The least byte that `op`, a binary threshold or a comparison against a constant, sets; 256 when
// it sets none. Asking OpenCV keeps its own rounding of the double thresholds.
template <typename Op>
int least_set(Op op) {
  cv::Mat all(1, 256, CV_8U), out;
  for (int i = 0; i < 256; ++i) all.at<std::uint8_t>(i) = static_cast<std::uint8_t>(i);
  op(all, out);
  return 256 - cv::countNonZero(out);
}

// The bounds of white in HSV, both ends included, as inRange takes them.
struct WhiteRange {
  std::array<int, 3> low{}, high{};

  bool contains(const std::array<std::uint8_t, 3>& hsv) const {
    for (int c = 0; c < 3; ++c)
      if (hsv[c] < low[c] || hsv[c] > high[c]) return false;
    return true;
  }
};

// The detector settings the kernel reads, taken from the engine's Settings object.
struct Thresholds {
  double motion, learn, learn_still, learn_moving;
  int still_frames;
  double min_area, max_area, max_aspect, min_fill;
  int ball_px;  // the ball's expected width in processed pixels, 0 when unknown
  int gray_floor;

  explicit Thresholds(const py::object& cfg)
      : motion(cfg.attr("motion_threshold").cast<double>()),
        learn(cfg.attr("learn").cast<double>()),
        learn_still(cfg.attr("learn_still").cast<double>()),
        learn_moving(cfg.attr("learn_moving").cast<double>()),
        still_frames(cfg.attr("still_frames").cast<int>()),
        min_area(cfg.attr("min_area").cast<double>()),
        max_area(cfg.attr("max_area").cast<double>()),
        max_aspect(cfg.attr("max_aspect").cast<double>()),
        min_fill(cfg.attr("min_fill").cast<double>()),
        ball_px(cfg.attr("ball_px").cast<int>()) {
    const auto low = cfg.attr("white_low").cast<std::array<int, 3>>();
    const auto high = cfg.attr("white_high").cast<std::array<int, 3>>();
    // A white pixel (value at least V, saturation at most S) has every channel, and so its
    // grey, at least about V * (1 - S / 255).
    gray_floor = std::max(0, static_cast<int>(low[2] * (1 - (high[1] + 1) / 255.0)) - 1);
    white = {low, high};
    const auto above = [](double thresh) {
      return least_set([=](const cv::Mat& in, cv::Mat& out) {
        cv::threshold(in, out, thresh, 255, cv::THRESH_BINARY);
      });
    };
    moving_from = above(motion);
    changing_from = above(motion / 2);
    bright_from = above(gray_floor - 1);
    settled_from = least_set([this](const cv::Mat& in, cv::Mat& out) {
      cv::compare(in, cv::Scalar(still_frames), out, cv::CMP_GE);
    });
  }

  WhiteRange white;
  // The least difference from the background that moves, from the previous frame that changes,
  // the least still count that settles and the least grey that may be white (256: none).
  int moving_from, changing_from, settled_from, bright_from;
};

// One row of the planes the pixel rule reads and writes.
struct RowPlanes {
  const std::uint8_t *luma, *prev, *count, *valid;
  const float* bg;
  std::uint8_t *gray, *next_count, *rest, *settled, *passing, *bright, *columns;
};

// What a row holds: pixels under each of the three learning masks, and bright moving ones.
struct RowHolds {
  bool rest = false, settled = false, passing = false, bright = false;
};

constexpr std::uint8_t mask(bool set) { return set ? 255 : 0; }

// The rule, a pixel at a time, that replaces the 8-bit passes of scan_kernel_cv.py: the grey,
// the background rounded as convertScaleAbs does (a NaN or a value past int comes out 0, as
// cvRound's INT_MIN saturates), both differences against their thresholds, the count of still
// frames, and the masks the background learns under. mark_lanes is the same, a register at a time.
void mark_pixel(const Thresholds& t, const RowPlanes& p, int x, RowHolds& holds) {
  const std::uint8_t g = grey(p.luma[x]), b = cv::saturate_cast<std::uint8_t>(std::abs(p.bg[x]));
  const bool moving = std::abs(g - b) >= t.moving_from;
  const bool still = moving && std::abs(g - p.prev[x]) < t.changing_from;
  const int count = still ? std::min(p.count[x] + 1, 250) : 0;
  const bool settled = count >= t.settled_from;
  const bool bright = moving && g >= t.bright_from && p.valid[x];
  p.gray[x] = g;
  p.next_count[x] = static_cast<std::uint8_t>(count);
  p.rest[x] = mask(!moving);
  p.settled[x] = mask(settled);
  p.passing[x] = mask(moving && !settled);
  p.bright[x] = mask(bright);
  p.columns[x] |= mask(bright);
  holds.rest |= !moving;
  holds.settled |= settled;
  holds.passing |= moving && !settled;
  holds.bright |= bright;
}

#if CV_SIMD
// A threshold for a register of bytes: `on` clears every lane when nothing reaches it.
struct LaneStep {
  cv::v_uint8 from, on;

  explicit LaneStep(int least)
      : from(cv::vx_setall_u8(static_cast<std::uint8_t>(std::min(least, 255)))),
        on(cv::vx_setall_u8(mask(least < 256))) {}
  cv::v_uint8 reached(const cv::v_uint8& v) const { return (cv::v_max(v, from) == v) & on; }
};

struct LaneRule {
  LaneStep moving, changing, settled, bright;
  cv::v_uint8 sixteen = cv::vx_setall_u8(16), one = cv::vx_setall_u8(1), most = cv::vx_setall_u8(250);
  cv::v_uint16 gain = cv::vx_setall_u16(kLumaGainQ15);

  explicit LaneRule(const Thresholds& t)
      : moving(t.moving_from), changing(t.changing_from), settled(t.settled_from), bright(t.bright_from) {}
};

struct LaneHolds {
  cv::v_uint8 rest = cv::vx_setzero_u8(), settled = rest, passing = rest, bright = rest;

  RowHolds any() const {
    return {cv::v_check_any(rest), cv::v_check_any(settled), cv::v_check_any(passing), cv::v_check_any(bright)};
  }
};

// mark_pixel for the pixels x to x + lanes - 1. Apart from the columns, which it only ORs, it reads
// no plane it writes, so that lanes done twice come out the same.
void mark_lanes(const LaneRule& t, const RowPlanes& p, int x, LaneHolds& holds) {
  using namespace cv;
  v_uint16 v0, v1;
  v_expand(vx_load(p.luma + x) - t.sixteen, v0, v1);  // saturating: below 16 is black
  const v_uint8 g = v_rshr_pack<7>(v_mul_hi(v_shl<8>(v0), t.gain), v_mul_hi(v_shl<8>(v1), t.gain));
  constexpr int quarter = v_float32::nlanes;
  const auto rounded = [&](int k) { return v_round(v_abs(vx_load(p.bg + x + k * quarter))); };
  const v_uint8 b = v_pack_u(v_pack(rounded(0), rounded(1)), v_pack(rounded(2), rounded(3)));
  const v_uint8 moving = t.moving.reached(v_absdiff(g, b));
  const v_uint8 still = moving & ~t.changing.reached(v_absdiff(g, vx_load(p.prev + x)));
  const v_uint8 count = v_min(vx_load(p.count + x) + t.one, t.most) & still;
  const v_uint8 settled = t.settled.reached(count), passing = moving & ~settled;
  const v_uint8 bright = moving & t.bright.reached(g) & vx_load(p.valid + x);
  v_store(p.gray + x, g);
  v_store(p.next_count + x, count);
  v_store(p.rest + x, ~moving);
  v_store(p.settled + x, settled);
  v_store(p.passing + x, passing);
  v_store(p.bright + x, bright);
  v_store(p.columns + x, vx_load(p.columns + x) | bright);
  holds.rest = holds.rest | ~moving;
  holds.settled = holds.settled | settled;
  holds.passing = holds.passing | passing;
  holds.bright = holds.bright | bright;
}
#endif

// The first and last row that hold a set pixel of a mask.
struct Rows {
  int first = std::numeric_limits<int>::max(), last = -1;

  void add(int row) {
    first = std::min(first, row);
    last = row;
  }
  bool empty() const { return last < 0; }
};

struct Marked {
  Rows rest, settled, passing, bright;
};

// The HSV (hue 0-180) of one 4:2:0 sample as cvtColor finds it through BGR: the same BT.601
// fixed point (20 bits) and the same division tables (12 bits), so that testing a few pixels
// here answers what converting the whole box would. Exhaustively checked against cvtColor.
class PixelColour {
 public:
  PixelColour() {
    for (int i = 1; i < 256; ++i) {
      sdiv_[i] = cv::saturate_cast<int>((255 << kHsvShift) / (1. * i));
      hdiv_[i] = cv::saturate_cast<int>((180 << kHsvShift) / (6. * i));
    }
  }

  std::array<std::uint8_t, 3> hsv(int y, int u, int v) const {
    u -= 128;
    v -= 128;
    const int half = 1 << (kYuvShift - 1);
    const int yy = std::max(0, y - 16) * kCY;
    const int r = clip((yy + half + kCVR * v) >> kYuvShift);
    const int g = clip((yy + half + kCVG * v + kCUG * u) >> kYuvShift);
    const int b = clip((yy + half + kCUB * u) >> kYuvShift);
    const int val = std::max({b, g, r}), diff = val - std::min({b, g, r});
    const int s = (diff * sdiv_[val] + (1 << (kHsvShift - 1))) >> kHsvShift;
    int h = val == r ? g - b : val == g ? b - r + 2 * diff : r - g + 4 * diff;
    h = (h * hdiv_[diff] + (1 << (kHsvShift - 1))) >> kHsvShift;
    if (h < 0) h += 180;
    return {cv::saturate_cast<std::uint8_t>(h), static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(val)};
  }

 private:
  static constexpr int kYuvShift = 20, kHsvShift = 12;
  static constexpr int kCY = 1220542, kCUB = 2116026, kCUG = -409993, kCVG = -852492, kCVR = 1673527;
  static int clip(int x) { return std::clamp(x, 0, 255); }
  std::array<int, 256> sdiv_{}, hdiv_{};
};

const PixelColour& pixel_colour() {
  static const PixelColour table;
  return table;
}

// A readable, C-contiguous view of a bytes-like object of exactly (or at least) `size` bytes.
py::buffer_info bytes_of(const py::buffer& b, std::size_t size, bool exact, const char* what) {
  py::buffer_info info = b.request();
  const auto have = static_cast<std::size_t>(info.size * info.itemsize);
  if (!PyBuffer_IsContiguous(info.view(), 'C') || have < size || (exact && have != size))
    throw py::value_error(std::string(what) + ": expected " + std::to_string(size) + " contiguous bytes, got " +
                          std::to_string(have));
  return info;
}

// A blob: its centre and area, its box's size, and the moving pixels around the box (within
// the larger of its size and the ball's on every side) that are not in it.
struct Blob {
  double x, y, area;
  int w, h, crowd;
};

class Kernel {
 public:
  Kernel(const py::object& cfg, std::pair<int, int> shape, const py::object& ignore, const py::object& background,
         std::array<bool, 4> cut)
      : t_(cfg), h_(shape.first), w_(shape.second), cut_(cut) {
    if (h_ < 2 || w_ < 2 || h_ % 2 || w_ % 2) throw py::value_error("frame size must be even and at least 2x2");
    for (cv::Mat* m : {&gray_, &prev_, &count_, &next_count_, &rest_, &settled_, &passing_, &bright_, &cand_})
      *m = cv::Mat::zeros(h_, w_, CV_8U);
    columns_.resize(w_);
    const auto pixels = static_cast<std::size_t>(h_) * w_;
    if (ignore.is_none()) {
      valid_ = cv::Mat(h_, w_, CV_8U, cv::Scalar(255));
    } else {
      // Non-zero marks a pixel the scan ignores.
      auto info = bytes_of(ignore, pixels, true, "ignore mask");
      cv::compare(cv::Mat(h_, w_, CV_8U, info.ptr), cv::Scalar(0), valid_, cv::CMP_EQ);
    }
    if (!background.is_none()) {
      // A background learned elsewhere (by the coarse pass) spares the warm-up.
      auto info = bytes_of(background, pixels * sizeof(float), true, "background");
      cv::Mat(h_, w_, CV_32F, info.ptr).copyTo(bg_);
    }
  }

  py::list blobs(const py::buffer& frame) {
    auto info = bytes_of(frame, static_cast<std::size_t>(h_) * w_ * 3 / 2, false, "frame");
    std::vector<Blob> found;
    {
      py::gil_scoped_release unlocked;
      found = find(static_cast<const std::uint8_t*>(info.ptr));
    }
    py::list out;
    for (const auto& b : found) out.append(py::make_tuple(b.x, b.y, b.area, b.w, b.h, b.crowd));
    return out;
  }

  // The background learned so far as float32 bytes (a copy), or None before the first frame.
  py::object background() const {
    if (bg_.empty()) return py::none();
    return py::bytes(reinterpret_cast<const char*>(bg_.data), bg_.total() * bg_.elemSize());
  }

 private:
  std::vector<Blob> find(const std::uint8_t* frame) {
    cv::Mat yuv(h_ * 3 / 2, w_, CV_8U, const_cast<std::uint8_t*>(frame));
    if (bg_.empty()) {
      to_grey(frame, gray_);
      gray_.convertTo(bg_, CV_32F);
      gray_.copyTo(prev_);
      primed_ = true;
      return {};
    }
    if (!primed_) {
      to_grey(frame, prev_);
      primed_ = true;
    }
    // Pixels that differ from the background but have not changed for a while are a stopped
    // object or the ghost of one that left: they are learned faster than pixels under a passing
    // object, so that ghosts fade; counting the still frames keeps the flat inside of a slowly
    // walking player from being learned.
    const Marked marked = mark(frame);
    // In this order: with still_frames below 1 every pixel is settled, and the masks overlap.
    learn(t_.learn, rest_, marked.rest);
    learn(t_.learn_still, settled_, marked.settled);
    learn(t_.learn_moving, passing_, marked.passing);
    cv::swap(gray_, prev_);  // this frame is the next one's previous
    cv::swap(count_, next_count_);

    // Only the box around the moving pixels bright enough to be white needs the colour test,
    // and most frames have none.
    if (marked.bright.empty()) return {};
    const cv::Rect box = even_box(bright_box(marked.bright));
    // The colour test only where the pixel is bright: converting the whole box cost more
    // than the rest of the frame's work.
    cv::Mat cand = cand_(cv::Rect(0, 0, box.width, box.height));
    const PixelColour& colour = pixel_colour();
    const std::uint8_t* chroma = yuv.ptr(h_);
    const std::size_t plane = static_cast<std::size_t>(h_ / 2) * (w_ / 2);
    for (int y = 0; y < box.height; ++y) {
      const std::uint8_t* lit = bright_.ptr(box.y + y) + box.x;
      const std::uint8_t* luma_row = yuv.ptr(box.y + y) + box.x;
      const std::uint8_t* u_row = chroma + static_cast<std::size_t>((box.y + y) / 2) * (w_ / 2) + box.x / 2;
      const std::uint8_t* v_row = u_row + plane;
      std::uint8_t* out = cand.ptr(y);
      for (int x = 0; x < box.width; ++x)
        out[x] = lit[x] && t_.white.contains(colour.hsv(luma_row[x], u_row[x / 2], v_row[x / 2])) ? 255 : 0;
    }
    // Outer contours are far cheaper than a labelling of the whole frame when, as here, only a
    // few small blobs are set.
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(cand, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
    std::vector<Blob> found;
    for (const auto& c : contours) {
      const cv::Rect r = cv::boundingRect(c);
      if (at_cut(box.x + r.x, box.y + r.y, r.width, r.height)) continue;
      const int lo = std::min(r.width, r.height), hi = std::max(r.width, r.height);
      if (lo < 2 || static_cast<double>(hi) / lo > t_.max_aspect) continue;
      const double extent = static_cast<double>(r.width) * r.height;
      if (!(t_.min_area <= extent && extent <= t_.max_area / t_.min_fill)) continue;
      const cv::Moments m = cv::moments(cand(r), true);
      const double area = m.m00;
      if (!(t_.min_area <= area && area <= t_.max_area) || area / extent < t_.min_fill) continue;
      const cv::Rect own(box.x + r.x, box.y + r.y, r.width, r.height);
      const int reach = std::max({r.width, r.height, t_.ball_px});
      const cv::Rect around = cv::Rect(own.x - reach, own.y - reach, own.width + 2 * reach, own.height + 2 * reach) &
                              cv::Rect(0, 0, w_, h_);
      found.push_back({own.x + m.m10 / area, own.y + m.m01 / area, area, r.width, r.height,
                       moving_in(around) - moving_in(own)});
    }
    return found;
  }

  // The moving pixels of this frame that the scan looks at, inside `r`.
  int moving_in(const cv::Rect& r) const {
    int n = 0;
    for (int y = r.y; y < r.y + r.height; ++y) {
      const std::uint8_t* rest = rest_.ptr(y);
      const std::uint8_t* valid = valid_.ptr(y);
      for (int x = r.x; x < r.x + r.width; ++x) n += !rest[x] && valid[x];
    }
    return n;
  }

  void to_grey(const std::uint8_t* luma, cv::Mat& out) const {
    std::transform(luma, luma + out.total(), out.data, [](std::uint8_t y) { return grey(y); });
  }

  // The pixel rule over the frame, row by row so that each mask knows its rows and the bright
  // pixels their columns. A row's last register of lanes reaches back over lanes done already.
  Marked mark(const std::uint8_t* luma) {
    std::fill(columns_.begin(), columns_.end(), 0);
#if CV_SIMD
    const LaneRule lanes(t_);
    constexpr int width = cv::v_uint8::nlanes;
#endif
    Marked marked;
    for (int r = 0; r < h_; ++r) {
      const std::size_t at = static_cast<std::size_t>(r) * w_;
      const RowPlanes p{luma + at,          prev_.data + at,    count_.data + at,      valid_.data + at,
                        bg_.ptr<float>(r),  gray_.data + at,    next_count_.data + at, rest_.data + at,
                        settled_.data + at, passing_.data + at, bright_.data + at,     columns_.data()};
      RowHolds holds;
      int x = 0;
#if CV_SIMD
      if (w_ >= width) {
        LaneHolds lane_holds;
        for (; x < w_; x += width) mark_lanes(lanes, p, std::min(x, w_ - width), lane_holds);
        holds = lane_holds.any();
      }
#endif
      for (; x < w_; ++x) mark_pixel(t_, p, x, holds);
      if (holds.rest) marked.rest.add(r);
      if (holds.settled) marked.settled.add(r);
      if (holds.passing) marked.passing.add(r);
      if (holds.bright) marked.bright.add(r);
    }
    return marked;
  }

  // accumulateWeighted of the frame's grey where `mask` is set, on the rows that hold it alone.
  // Which of OpenCV's paths updates a pixel, the vector body or the scalar tail, which round
  // differently, depends on its place from the start of the call and on the call's length. A part
  // that starts at a multiple of 256 pixels (and so of every vector width) and ends at one no
  // further than the frame's last whole 256, or at the frame's end, sends each pixel down the path
  // the whole-frame call sends it: the background comes out the same to the bit.
  void learn(double rate, const cv::Mat& mask, const Rows& rows) {
    if (rows.empty()) return;
    constexpr std::size_t kBlock = 256;
    const std::size_t all = bg_.total();
    const std::size_t begin = static_cast<std::size_t>(rows.first) * w_ / kBlock * kBlock;
    std::size_t end = (static_cast<std::size_t>(rows.last + 1) * w_ + kBlock - 1) / kBlock * kBlock;
    if (end > all / kBlock * kBlock) end = all;
    const int n = static_cast<int>(end - begin);
    cv::accumulateWeighted(cv::Mat(1, n, CV_8U, gray_.data + begin), cv::Mat(1, n, CV_32F, bg_.ptr<float>() + begin),
                           rate, cv::Mat(1, n, CV_8U, mask.data + begin));
  }

  // The box around the bright moving pixels, as boundingRect finds it.
  cv::Rect bright_box(const Rows& rows) const {
    const auto set = [](std::uint8_t c) { return c != 0; };
    const int x0 = static_cast<int>(std::find_if(columns_.begin(), columns_.end(), set) - columns_.begin());
    const int x1 = static_cast<int>(columns_.rend() - std::find_if(columns_.rbegin(), columns_.rend(), set));
    return {x0, rows.first, x1 - x0, rows.last + 1 - rows.first};
  }

  // The box widened to even edges, where the chroma samples of 4:2:0 start.
  static cv::Rect even_box(const cv::Rect& r) {
    const int x0 = r.x - r.x % 2, y0 = r.y - r.y % 2;
    const int x1 = r.x + r.width + (r.x + r.width) % 2, y1 = r.y + r.height + (r.y + r.height) % 2;
    return {x0, y0, x1 - x0, y1 - y0};
  }

  // A blob touching an edge where the picture was cut off may be part of something larger.
  bool at_cut(int x, int y, int w, int h) const {
    const auto [left, top, right, bottom] = cut_;
    return (left && x == 0) || (top && y == 0) || (right && x + w >= w_) || (bottom && y + h >= h_);
  }

  Thresholds t_;
  int h_, w_;
  std::array<bool, 4> cut_;  // left, top, right, bottom
  cv::Mat gray_, prev_, count_, next_count_, cand_;
  cv::Mat rest_, settled_, passing_;   // where the background learns at each rate
  cv::Mat bright_;                     // moving pixels that may be white
  std::vector<std::uint8_t> columns_;  // non-zero where a column holds a bright pixel
  cv::Mat valid_;                      // 255 where the scan looks
  cv::Mat bg_;                         // float32, empty until the first frame
  bool primed_ = false;
};

// A goal polygon (points of the processed picture) and its approach area, `radius` around it,
// as masks of 0 and 1.
py::tuple goal_masks(std::pair<int, int> shape, const std::vector<std::pair<int, int>>& points, int radius) {
  cv::Mat inside = cv::Mat::zeros(shape.first, shape.second, CV_8U), approach;
  std::vector<std::vector<cv::Point>> polygon(1);
  for (const auto& [x, y] : points) polygon[0].emplace_back(x, y);
  cv::fillPoly(inside, polygon, cv::Scalar(1));
  cv::dilate(inside, approach, cv::getStructuringElement(cv::MORPH_ELLIPSE, {2 * radius + 1, 2 * radius + 1}));
  auto bytes = [](const cv::Mat& m) { return py::bytes(reinterpret_cast<const char*>(m.data), m.total()); };
  return py::make_tuple(bytes(inside), bytes(approach));
}

// The colour test over many samples given as three equal runs of Y, U and V bytes, for checking
// it against cvtColor: `per` turns one sample's HSV into the `width` bytes it answers.
template <typename Per>
py::bytes each_sample(const py::buffer& y, const py::buffer& u, const py::buffer& v, std::size_t width, Per per) {
  auto ys = bytes_of(y, 0, false, "y");  // its length sets the others'
  const auto n = static_cast<std::size_t>(ys.size * ys.itemsize);
  auto us = bytes_of(u, n, true, "u"), vs = bytes_of(v, n, true, "v");
  std::string out(width * n, '\0');
  {
    py::gil_scoped_release unlocked;
    const PixelColour& colour = pixel_colour();
    const auto* py_ = static_cast<const std::uint8_t*>(ys.ptr);
    const auto* pu = static_cast<const std::uint8_t*>(us.ptr);
    const auto* pv = static_cast<const std::uint8_t*>(vs.ptr);
    for (std::size_t i = 0; i < n; ++i) per(colour.hsv(py_[i], pu[i], pv[i]), &out[width * i]);
  }
  return py::bytes(out);
}

py::bytes pixel_hsv(const py::buffer& y, const py::buffer& u, const py::buffer& v) {
  return each_sample(y, u, v, 3, [](const std::array<std::uint8_t, 3>& hsv, char* out) {
    std::memcpy(out, hsv.data(), 3);
  });
}

py::bytes pixel_white(const py::buffer& y, const py::buffer& u, const py::buffer& v, std::array<int, 3> low,
                      std::array<int, 3> high) {
  const WhiteRange white{low, high};
  return each_sample(y, u, v, 1, [&white](const std::array<std::uint8_t, 3>& hsv, char* out) {
    *out = white.contains(hsv) ? static_cast<char>(255) : 0;
  });
}

}  // namespace

PYBIND11_MODULE(scan_kernel, m) {
  m.doc() = "The scan's per-frame detection work on OpenCV's C++ core and imgproc.";
  // The frames are small: OpenCV's own thread pool costs more than it gains, and ffmpeg
  // decodes on the other cores meanwhile.
  cv::setNumThreads(1);
  py::class_<Kernel>(m, "Kernel")
      .def(py::init<const py::object&, std::pair<int, int>, const py::object&, const py::object&,
                    std::array<bool, 4>>(),
           py::arg("cfg"), py::arg("shape"), py::arg("ignore") = py::none(), py::arg("background") = py::none(),
           py::arg("cut") = std::array<bool, 4>{})
      .def("blobs", &Kernel::blobs, py::arg("frame"),
           "The white blobs of one frame (the bytes of a planar YUV 4:2:0 picture) as (x, y, area, w, h, crowd).")
      .def("background", &Kernel::background);
  m.def("goal_masks", &goal_masks, py::arg("shape"), py::arg("points"), py::arg("radius"));
  m.def("pixel_hsv", &pixel_hsv, py::arg("y"), py::arg("u"), py::arg("v"),
        "The HSV bytes (hue 0-180) the colour test finds for samples given as three equal runs of bytes.");
  m.def("pixel_white", &pixel_white, py::arg("y"), py::arg("u"), py::arg("v"), py::arg("low"), py::arg("high"),
        "255 for each sample the colour test finds within [low, high] in HSV, else 0.");
}
