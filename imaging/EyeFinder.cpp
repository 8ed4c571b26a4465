// The eye finder. A pupil is a blob of redness around a seed, cut at the lowest of a ladder of
// thresholds at which it is still an eye-sized, roughly round blob that stands out from a
// non-red ring around it; the automatic finder gathers such blobs from a coarse redness map and
// weighs them by their surroundings, their partner eye and the faces OpenCV's cascades find.
#include "EyeFinder.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Correction.h"
#include "IEBitmap.h"
#include "IEMask.h"
#include "IESelection.h"
#include "WandOutline.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Largest pupil radius looked for, and how far a flood may reach from its seed.
constexpr int kMaxRadius = 70;
constexpr int kReach = 90;
// Up to this radius a pupil may lie within a closing's reach of a lid's rim.
constexpr double kSmallPupil = 8;
// A seed must be at least this red.
constexpr float kMinSeedRedness = 0.15f;

// Redness 0..1: how far red rises above the larger of green and blue, relative to red. Dark,
// noisy pixels count less (the offset), so a black pupil's JPEG noise is not red; orange tones
// (green above blue: skin, a brown iris) count less than the red to magenta of a lit pupil.
inline float Redness(int b, int g, int r, int dark = 30)
{
  const int v = r - std::max(g, b) - std::max(0, g - b);
  return v > 0 ? static_cast<float>(v) / static_cast<float>(r + dark) : 0.0f;
}

// The click finder's offset for dark pixels: JPEG's half-resolution chroma spreads a pupil's
// red over the dark iris around it, red without the pupil's brightness, which must not count as
// pupil; the pupil's own darker rim keeps enough redness at this offset.
constexpr int kClickDark = 80;

// Whether our red-eye rule changes the pixel (t > 0.7), in the rule's own arithmetic.
inline bool RuleChanges(int b, int g, int r)
{
  double d = g + b;
  if (d < 1) d = 1;
  const double q = g <= 1 ? static_cast<double>(b) : static_cast<double>(b) / g;
  const double w = std::max(0.5, std::min(1.5, std::sqrt(q)));
  return r / d * w > 0.7;
}

// A rectangle of the picture, copied out with its redness.
struct TPatch {
  int x0 = 0, y0 = 0, w = 0, h = 0;
  int pictureW = 0, pictureH = 0;
  // The largest share of the ring around a blob that may be as red as the blob's threshold.
  float ringAboveLimit = 0.22f;
  std::vector<uint8_t> bgr;
  std::vector<float> red;

  bool Load(TIEBitmap& picture, int left, int top, int right, int bottom, int dark = 30)
  {
    pictureW = picture.Width(), pictureH = picture.Height();
    x0 = std::max(0, left);
    y0 = std::max(0, top);
    const int x1 = std::min(picture.Width(), right), y1 = std::min(picture.Height(), bottom);
    w = x1 - x0;
    h = y1 - y0;
    if (w <= 0 || h <= 0) return false;
    bgr.resize(size_t(w) * h * 3);
    red.resize(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = picture.Row(y0 + y) + 3 * size_t(x0);
      std::memcpy(&bgr[size_t(y) * w * 3], row, size_t(w) * 3);
      for (int x = 0; x < w; ++x) red[size_t(y) * w + x] = Redness(row[3 * x], row[3 * x + 1], row[3 * x + 2], dark);
    }
    return true;
  }
  float Red(int x, int y) const { return red[size_t(y) * w + x]; }
  const uint8_t* Pixel(int x, int y) const { return &bgr[(size_t(y) * w + x) * 3]; }
};

// A blob found at one threshold, in patch coordinates.
struct TBlob {
  float threshold = 0;
  int bx0 = 0, by0 = 0, bx1 = 0, by1 = 0;  // inclusive box
  std::vector<uint8_t> bits;               // box-sized, 1 = blob (holes filled)
  int area = 0;
  double cx = 0, cy = 0, sxx = 0, syy = 0, sxy = 0;
  double major = 0, minor = 0, angle = 0;
  bool flooded = false;
  float meanRed = 0, ringRed = 0, ringAbove = 0, bandRed = 0;
  double edge = 0;                // mean redness inside less that of the band just outside
  float inside = 1, outside = 0;  // typical redness inside and around the pupil
  bool valid = false;
  double score = 0;

  int BoxW() const { return bx1 - bx0 + 1; }
  int BoxH() const { return by1 - by0 + 1; }
  bool At(int x, int y) const
  {
    return x >= bx0 && x <= bx1 && y >= by0 && y <= by1 && bits[size_t(y - by0) * BoxW() + (x - bx0)];
  }
  // A blob pixel with a 4-neighbour outside the blob.
  bool Edge(int x, int y) const { return At(x, y) && !(At(x - 1, y) && At(x + 1, y) && At(x, y - 1) && At(x, y + 1)); }
};

// Separable 3 × 3 maximum or minimum of a binary map inside [x0, x1) × [y0, y1).
void Morph(std::vector<uint8_t>& map, std::vector<uint8_t>& tmp, int w, int x0, int y0, int x1, int y1, bool dilate)
{
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = &map[size_t(y) * w + x];
      const uint8_t l = x > x0 ? p[-1] : p[0], r = x + 1 < x1 ? p[1] : p[0];
      tmp[size_t(y) * w + x] = dilate ? (p[0] | l | r) : (p[0] & l & r);
    }
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const uint8_t* p = &tmp[size_t(y) * w + x];
      const uint8_t u = y > y0 ? p[-w] : p[0], d = y + 1 < y1 ? p[w] : p[0];
      map[size_t(y) * w + x] = dilate ? (p[0] | u | d) : (p[0] & u & d);
    }
}

// Fills the holes of a box-sized binary map: everything the outside cannot reach (4-connected).
void FillHoles(std::vector<uint8_t>& bits, int w, int h)
{
  std::vector<uint8_t> outside(size_t(w) * h, 0);
  std::vector<int> stack;
  auto push = [&](int x, int y) {
    const size_t i = size_t(y) * w + x;
    if (!bits[i] && !outside[i]) {
      outside[i] = 1;
      stack.push_back(static_cast<int>(i));
    }
  };
  for (int x = 0; x < w; ++x) push(x, 0), push(x, h - 1);
  for (int y = 0; y < h; ++y) push(0, y), push(w - 1, y);
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const int x = i % w, y = i / w;
    if (x > 0) push(x - 1, y);
    if (x + 1 < w) push(x + 1, y);
    if (y > 0) push(x, y - 1);
    if (y + 1 < h) push(x, y + 1);
  }
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = bits[i] | !outside[i];
}

// Shape and contrast of a blob, and whether it may be a pupil.
void Measure(TBlob& b, const TPatch& patch)
{
  const int bw = b.BoxW(), bh = b.BoxH();
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, red = 0;
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x)
      if (b.bits[size_t(y) * bw + x]) {
        const double px = x + b.bx0, py = y + b.by0;
        n += 1, sx += px, sy += py, sxx += px * px, syy += py * py, sxy += px * py;
        red += patch.Red(b.bx0 + x, b.by0 + y);
      }
  b.area = static_cast<int>(n);
  if (n < 1) return;
  b.cx = sx / n, b.cy = sy / n;
  // A pixel is a unit square: its own variance 1/12 keeps tiny blobs from measuring too small.
  b.sxx = sxx / n - b.cx * b.cx + 1.0 / 12, b.syy = syy / n - b.cy * b.cy + 1.0 / 12, b.sxy = sxy / n - b.cx * b.cy;
  const double tr = b.sxx + b.syy, det = b.sxx * b.syy - b.sxy * b.sxy;
  const double disc = std::sqrt(std::max(0.0, tr * tr / 4 - det));
  b.major = 2 * std::sqrt(std::max(0.0, tr / 2 + disc));
  b.minor = 2 * std::sqrt(std::max(0.0, tr / 2 - disc));
  b.angle = 0.5 * std::atan2(2 * b.sxy, b.sxx - b.syy);
  b.meanRed = static_cast<float>(red / n);

  // The band just outside the blob (up to 2 px): a pupil's boundary is where redness drops most.
  double bandN = 0, bandRed = 0;
  for (int y = std::max(0, b.by0 - 2); y <= std::min(patch.h - 1, b.by1 + 2); ++y)
    for (int x = std::max(0, b.bx0 - 2); x <= std::min(patch.w - 1, b.bx1 + 2); ++x) {
      if (b.At(x, y)) continue;
      bool near = false;
      for (int dy = -2; dy <= 2 && !near; ++dy)
        for (int dx = -2; dx <= 2 && !near; ++dx) near = b.At(x + dx, y + dy);
      if (near) bandN += 1, bandRed += patch.Red(x, y);
    }
  b.bandRed = bandN > 0 ? static_cast<float>(bandRed / bandN) : 0;

  // The ring around the blob: from just outside it to about 1.7 radii.
  const double r = std::sqrt(n / kPi);
  const double in = r + 1.5, out = 1.7 * r + 3;
  const int x0 = std::max(0, static_cast<int>(b.cx - out)),
            x1 = std::min(patch.w - 1, static_cast<int>(b.cx + out) + 1);
  const int y0 = std::max(0, static_cast<int>(b.cy - out)),
            y1 = std::min(patch.h - 1, static_cast<int>(b.cy + out) + 1);
  double ringN = 0, ringRed = 0, above = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      const double dx = x - b.cx, dy = y - b.cy, d2 = dx * dx + dy * dy;
      if (d2 < in * in || d2 > out * out || b.At(x, y)) continue;
      const float v = patch.Red(x, y);
      ringN += 1, ringRed += v, above += v >= b.threshold;
    }
  b.ringRed = ringN > 0 ? static_cast<float>(ringRed / ringN) : 0;
  b.ringAbove = ringN > 0 ? static_cast<float>(above / ringN) : 0;
  // A blob whose ring lies mostly outside the picture cannot show that it stands out.
  const double ringArea = kPi * (out * out - in * in);
  const bool ringSeen = ringN >= 0.35 * ringArea;

  const double ellipse = kPi * b.major * b.minor;
  const double fill = ellipse > 0 ? n / ellipse : 0;
  const double aspect = b.minor > 0 ? b.major / b.minor : 99;
  b.valid = !b.flooded && ringSeen && b.major <= kMaxRadius && b.area >= 5 && aspect <= 2.6 && fill >= 0.72 &&
            fill <= 1.3 && b.ringAbove <= patch.ringAboveLimit && b.ringRed <= 0.55f * b.meanRed && b.meanRed >= 0.12f;
  // Round, much redder than its ring.
  const double contrast = b.meanRed > 0 ? 1.0 - b.ringRed / b.meanRed : 0;
  b.score = std::clamp(contrast, 0.0, 1.0) * std::clamp(1.2 - 0.2 * aspect, 0.0, 1.0) *
            std::clamp(1.0 - 2 * std::abs(1.0 - fill), 0.0, 1.0);
  b.edge = b.meanRed - b.bandRed;
}

// Chamfer distance (3-4 weights, in thirds of a pixel) of every pixel of a w × h map to the
// nearest pixel that is not set; the outside of the map counts as not set when outsideOff.
void DistanceToOff(const std::vector<uint8_t>& on, int w, int h, bool outsideOff, std::vector<int>& dist)
{
  constexpr int kFar = 1 << 20;
  dist.assign(size_t(w) * h, 0);
  const int outside = outsideOff ? 0 : kFar;
  auto d = [&](int x, int y) { return x < 0 || y < 0 || x >= w || y >= h ? outside : dist[size_t(y) * w + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      if (!on[i]) continue;
      dist[i] = std::min({kFar, d(x - 1, y) + 3, d(x, y - 1) + 3, d(x - 1, y - 1) + 4, d(x + 1, y - 1) + 4});
    }
  for (int y = h - 1; y >= 0; --y)
    for (int x = w - 1; x >= 0; --x) {
      const size_t i = size_t(y) * w + x;
      if (!on[i]) continue;
      dist[i] = std::min({dist[i], d(x + 1, y) + 3, d(x, y + 1) + 3, d(x + 1, y + 1) + 4, d(x - 1, y + 1) + 4});
    }
}

// Of a w × h map, only its largest 8-connected part stays set.
void KeepLargestPart(std::vector<uint8_t>& on, int w, int h)
{
  std::vector<int> label(on.size(), 0), stack;
  int bestLabel = 0, bestCount = 0, next = 0;
  for (int i = 0; i < w * h; ++i) {
    if (!on[i] || label[i]) continue;
    ++next;
    int count = 0;
    stack.assign(1, i);
    label[i] = next;
    while (!stack.empty()) {
      const int j = stack.back();
      stack.pop_back();
      ++count;
      const int x = j % w, y = j / w;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const int n = ny * w + nx;
          if (on[n] && !label[n]) label[n] = next, stack.push_back(n);
        }
    }
    if (count > bestCount) bestCount = count, bestLabel = next;
  }
  for (size_t i = 0; i < on.size(); ++i) on[i] = label[i] == bestLabel;
}

// Opens a blob with a disc of the given radius: tails and bands thinner than the disc (a lid's
// rim, the red fringe along a lash) fall away while a round or elliptic pupil at least that wide
// stays whole; of what remains, the largest 8-connected part is kept.
void OpenBlob(TBlob& b, double radius)
{
  const int k = static_cast<int>(std::lround(3 * radius));
  if (k < 3 || b.area == 0) return;
  const int bw = b.BoxW(), bh = b.BoxH();
  std::vector<int> dist;
  DistanceToOff(b.bits, bw, bh, true, dist);
  // Eroded: farther than the radius from the outside; opened: within the radius of the eroded.
  std::vector<uint8_t> notEroded(b.bits.size());
  for (size_t i = 0; i < dist.size(); ++i) notEroded[i] = dist[i] <= k;
  DistanceToOff(notEroded, bw, bh, false, dist);
  std::vector<uint8_t> opened(b.bits.size());
  bool any = false;
  for (size_t i = 0; i < dist.size(); ++i) any |= opened[i] = b.bits[i] && (!notEroded[i] || dist[i] <= k);
  if (!any) return;
  KeepLargestPart(opened, bw, bh);
  b.bits = std::move(opened);
}

// The blob of pixels at least as red as the threshold connected to the seed, after a closing
// (3 × 3, or wider by bridge steps) that bridges lashes across the pupil; holes (catch-lights)
// filled.
TBlob Flood(const TPatch& patch, int sx, int sy, float threshold, std::vector<uint8_t>& map, std::vector<uint8_t>& tmp,
            int bridge = 1)
{
  TBlob b;
  b.threshold = threshold;
  const int w = patch.w;
  const int x0 = std::max(0, sx - kReach), x1 = std::min(patch.w, sx + kReach + 1);
  const int y0 = std::max(0, sy - kReach), y1 = std::min(patch.h, sy + kReach + 1);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) map[size_t(y) * w + x] = patch.Red(x, y) >= threshold;
  for (int i = 0; i < bridge; ++i) Morph(map, tmp, w, x0, y0, x1, y1, true);
  for (int i = 0; i < bridge; ++i) Morph(map, tmp, w, x0, y0, x1, y1, false);
  // The closing may not add pixels that were not at the threshold next to the seed itself.
  map[size_t(sy) * w + sx] |= patch.Red(sx, sy) >= threshold;
  if (!map[size_t(sy) * w + sx]) return b;

  // 8-connected flood; value 2 marks the blob.
  std::vector<int> stack{sy * w + sx};
  map[size_t(sy) * w + sx] = 2;
  int bx0 = sx, bx1 = sx, by0 = sy, by1 = sy, count = 0;
  const int limit = static_cast<int>(kPi * kMaxRadius * kMaxRadius);
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    const int x = i % w, y = i / w;
    ++count;
    bx0 = std::min(bx0, x), bx1 = std::max(bx1, x), by0 = std::min(by0, y), by1 = std::max(by1, y);
    if (x <= x0 || x >= x1 - 1 || y <= y0 || y >= y1 - 1) {
      // At the edge of the reach or of the patch (not merely of the picture): the blob floods.
      if ((x <= x0 && patch.x0 + x0 > 0) || (x >= x1 - 1 && patch.x0 + x1 < patch.pictureW) ||
          (y <= y0 && patch.y0 + y0 > 0) || (y >= y1 - 1 && patch.y0 + y1 < patch.pictureH) ||
          (sx - x) * (sx - x) + (sy - y) * (sy - y) >= kReach * kReach)
        b.flooded = true;
    }
    if (count > limit) b.flooded = true;
    if (b.flooded) break;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const int nx = x + dx, ny = y + dy;
        if (nx < x0 || nx >= x1 || ny < y0 || ny >= y1) continue;
        uint8_t& m = map[size_t(ny) * w + nx];
        if (m == 1) {
          m = 2;
          stack.push_back(ny * w + nx);
        }
      }
  }
  // A pupil cut by the picture's edge touches one side of it; what spans the picture from side to
  // side is skin or background.
  if ((patch.x0 + bx0 == 0 && patch.x0 + bx1 == patch.pictureW - 1) ||
      (patch.y0 + by0 == 0 && patch.y0 + by1 == patch.pictureH - 1))
    b.flooded = true;
  if (b.flooded) return b;
  b.bx0 = bx0, b.bx1 = bx1, b.by0 = by0, b.by1 = by1;
  const int bw = b.BoxW(), bh = b.BoxH();
  b.bits.assign(size_t(bw) * bh, 0);
  for (int y = 0; y < bh; ++y)
    for (int x = 0; x < bw; ++x) b.bits[size_t(y) * bw + x] = map[size_t(y + by0) * w + (x + bx0)] == 2;
  FillHoles(b.bits, bw, bh);
  Measure(b, patch);
  return b;
}

// Whether (px, py) lies within the blob's ellipse grown by a click's slack.
bool NearBlob(const TBlob& b, double px, double py)
{
  if (b.At(static_cast<int>(px), static_cast<int>(py))) return true;
  const double dx = px - b.cx, dy = py - b.cy;
  const double c = std::cos(b.angle), s = std::sin(b.angle);
  const double u = dx * c + dy * s, v = -dx * s + dy * c;
  const double a = b.major * 1.3 + 2, bb = b.minor * 1.3 + 2;
  return (u * u) / (a * a) + (v * v) / (bb * bb) <= 1.0;
}

// The pupil grown from a seed, cut at half-way redness between its inside and its
// surroundings (for a blurred edge, where the pupil covers half a pixel): a first cut at half
// the peak gives the blob and its ring, each later cut re-measures both. A cut nearer the peak,
// tried when the first settles on no pupil-like blob, counts from a score of 0.6 for a click and
// 0.3 for the automatic finder (whose context weighs it).
std::optional<TBlob> GrowPupil(const TPatch& patch, int sx, int sy, bool clicked = true)
{
  const double retryScore = clicked ? 0.6 : 0.3;
  float peak = 0;
  for (int y = std::max(0, sy - 1); y <= std::min(patch.h - 1, sy + 1); ++y)
    for (int x = std::max(0, sx - 1); x <= std::min(patch.w - 1, sx + 1); ++x) peak = std::max(peak, patch.Red(x, y));
  if (peak < kMinSeedRedness) return std::nullopt;
  std::vector<uint8_t> map(size_t(patch.w) * patch.h), tmp(map.size());
  std::vector<float> inside, around;
  // A cut from half the peak that settles on no pupil-like blob (a lid's rim as red as a weak
  // pupil and joined to it) is tried again from nearer the peak, never going below that start.
  auto grow = [&](float start, float lowest, int bridge = 1) {
    float threshold = start * peak;
    std::optional<TBlob> blob;
    int fx = sx, fy = sy;
    for (int pass = 0; pass < 6; ++pass) {
      TBlob b = Flood(patch, fx, fy, threshold, map, tmp, bridge);
      if ((b.flooded || b.area == 0) && !blob && threshold < 0.8f * peak) {
        // Half the peak floods into skin as red as a weak pupil: cut nearer the peak first.
        threshold += 0.15f * peak;
        continue;
      }
      if (b.flooded || b.area == 0) break;
      // Inside: the upper quartile of the blob's redness (its soft edge pulls the mean down);
      // around: the median of the ring from just outside to about 1.7 radii.
      inside.clear(), around.clear();
      const double r = std::sqrt(b.area / kPi), in = r + 1.5, out = 1.7 * r + 3;
      for (int y = std::max(0, static_cast<int>(b.cy - out));
           y <= std::min(patch.h - 1, static_cast<int>(b.cy + out) + 1); ++y)
        for (int x = std::max(0, static_cast<int>(b.cx - out));
             x <= std::min(patch.w - 1, static_cast<int>(b.cx + out) + 1); ++x) {
          if (b.At(x, y)) {
            inside.push_back(patch.Red(x, y));
            continue;
          }
          const double d2 = (x - b.cx) * (x - b.cx) + (y - b.cy) * (y - b.cy);
          if (d2 >= in * in && d2 <= out * out) around.push_back(patch.Red(x, y));
        }
      if (inside.empty() || around.empty()) break;
      std::nth_element(inside.begin(), inside.begin() + inside.size() * 3 / 4, inside.end());
      std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
      b.inside = inside[inside.size() * 3 / 4], b.outside = around[around.size() / 2];
      blob = std::move(b);
      if (blob->inside <= blob->outside) break;
      const float next = std::max(lowest, (blob->inside + blob->outside) / 2);
      if (std::abs(next - threshold) < 0.01f) break;
      threshold = next;
      // A seed on a pale core or a glint's edge lies below a higher cut: the blob's reddest pixel
      // carries the flood on.
      if (patch.Red(fx, fy) < threshold) {
        float top = -1;
        for (int y = blob->by0; y <= blob->by1; ++y)
          for (int x = blob->bx0; x <= blob->bx1; ++x)
            if (blob->At(x, y) && patch.Red(x, y) > top) top = patch.Red(x, y), fx = x, fy = y;
      }
    }
    return blob;
  };
  std::optional<TBlob> blob = grow(0.5f, 0.05f);
  // Only a round, clear blob: a piece of a lid's rim cut out at a high threshold is no pupil.
  auto clear = [&](const std::optional<TBlob>& b, double bar) {
    return b && b->valid && b->major <= 1.5 * b->minor && b->score >= bar;
  };
  if (blob && !blob->valid) {
    std::optional<TBlob> again;
    for (float start : {0.65f, 0.8f}) {
      again = grow(start, start * peak);
      if (!again || again->valid) break;
    }
    // A small pupil a pixel or two from a red lid is joined to it by the closing that bridges
    // lashes: without the closing it stands alone (what stands alone without it at a larger size
    // is a cheek or a lip, not a pupil the closing joined to a lid).
    if (!clear(again, retryScore)) {
      again = grow(0.5f, 0.5f * peak, 0);
      if (clicked && again && !again->valid) {
        // Where the lid comes closest, a neck a pixel wide may still join them: an opening cuts
        // it (among a whole photo's red spots, too many things fall apart into round bits).
        TBlob cut = *again;
        OpenBlob(cut, 1.0);
        Measure(cut, patch);
        cut.inside = again->inside, cut.outside = again->outside;
        if (cut.valid) again = std::move(cut);
      }
      if (again && again->major > kSmallPupil) again.reset();
    }
    // Its ring takes in the lid, so it is less clear than a pupil among iris alone; and a clicked
    // blob of a few pixels looks less round than the pupil it is.
    const double bar = clicked && again && again->area < 30 ? 0.4 : std::min(retryScore, 0.45);
    if (!clear(again, bar)) return std::nullopt;
    blob = std::move(again);
  }
  if (!blob || !blob->valid) return std::nullopt;
  return blob;
}

// A catch-light on the pupil's edge or a lash reaching in leaves a notch that filling holes
// cannot close: the pixels within the blob's convex hull that the red-eye rule changes belong to
// the pupil.
void FillNotches(TBlob& b, const TPatch& patch)
{
  using TPoint = std::pair<int, int>;
  // The ends of each row suffice: the hull of a blob is the hull of its rows' ends.
  std::vector<TPoint> ends;
  for (int y = b.by0; y <= b.by1; ++y) {
    int lo = -1, hi = -1;
    for (int x = b.bx0; x <= b.bx1; ++x)
      if (b.At(x, y)) {
        if (lo < 0) lo = x;
        hi = x;
      }
    if (lo >= 0) ends.emplace_back(lo, y), ends.emplace_back(hi, y);
  }
  if (ends.size() < 6) return;
  std::sort(ends.begin(), ends.end());
  ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
  auto cross = [](const TPoint& o, const TPoint& a, const TPoint& c) {
    return static_cast<long>(a.first - o.first) * (c.second - o.second) -
           static_cast<long>(a.second - o.second) * (c.first - o.first);
  };
  // Andrew's monotone chain, counter-clockwise in picture coordinates' handedness.
  std::vector<TPoint> hull(2 * ends.size());
  size_t k = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], ends[i]) <= 0) --k;
    hull[k++] = ends[i];
  }
  for (size_t i = ends.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], ends[i]) <= 0) --k;
    hull[k++] = ends[i];
  }
  hull.resize(k - 1);
  if (hull.size() < 3) return;
  const int bw = b.BoxW();
  for (int y = b.by0; y <= b.by1; ++y)
    for (int x = b.bx0; x <= b.bx1; ++x) {
      if (b.At(x, y)) continue;
      bool inside = true;
      for (size_t i = 0; i < hull.size() && inside; ++i)
        inside = cross(hull[i], hull[(i + 1) % hull.size()], {x, y}) >= 0;
      const uint8_t* q = patch.Pixel(x, y);
      if (inside && RuleChanges(q[0], q[1], q[2])) b.bits[size_t(y - b.by0) * bw + (x - b.bx0)] = 1;
    }
}

// A lid's rim or the red fringe along a lash may cling to the pupil at the blob's threshold, and
// a glint or a lash at its edge leaves a notch: the blob opened and its notches filled, measured.
void OpenAndFill(TBlob& b, const TPatch& patch)
{
  OpenBlob(b, 0.3 * b.minor);
  Measure(b, patch);
  FillNotches(b, patch);
  Measure(b, patch);
}

// Takes from the blob's edge, up to two pixels deep, the pixels that drops(x, y) names, unless a
// layer would take more than most of the blob; of what is left, the largest part stays.
template <class TDrops>
void PeelEdge(TBlob& b, double most, TDrops drops)
{
  const int bw = b.BoxW();
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<size_t> drop;
    for (int y = b.by0; y <= b.by1; ++y)
      for (int x = b.bx0; x <= b.bx1; ++x) {
        if (b.Edge(x, y) && drops(x, y)) drop.push_back(size_t(y - b.by0) * bw + (x - b.bx0));
      }
    if (drop.empty() || drop.size() > most * b.area) break;
    for (size_t i : drop) b.bits[i] = 0;
    b.area -= static_cast<int>(drop.size());
  }
  KeepLargestPart(b.bits, bw, b.BoxH());
  b.area = static_cast<int>(std::count(b.bits.begin(), b.bits.end(), 1));
}

// The flood's closing and hole filling may close a gap between the pupil and a lid's rim and
// fill it with iris; with the rim opened away, that iris is left at the blob's edge: edge pixels
// (up to two deep) that are below the blob's threshold and that the rule leaves alone go.
void PeelClosedGaps(TBlob& b, const TPatch& patch)
{
  PeelEdge(b, 0.25, [&](int x, int y) {
    const uint8_t* q = patch.Pixel(x, y);
    return patch.Red(x, y) < b.threshold && !RuleChanges(q[0], q[1], q[2]);
  });
  Measure(b, patch);
}

// JPEG keeps brightness at full resolution but halves the chroma: a pupil's redness spreads a
// pixel or two into a darker iris while its brightness still ends at its edge. Where the pupil
// (of a large one, its rim) is clearly brighter than the ring around it, the blob's edge pixels
// (up to two deep) that are not at least 30 % of the way from the ring's brightness to the
// pupil's are iris.
void TrimToBrightnessEdge(TBlob& b, const TPatch& patch)
{
  const double r = std::sqrt(b.area / kPi);
  if (b.area < 12) return;
  auto luma = [&](int x, int y) {
    const uint8_t* q = patch.Pixel(x, y);
    return 0.114 * q[0] + 0.587 * q[1] + 0.299 * q[2];
  };
  // The pupil: the upper quartile of the blob (its edge is already part iris), of a large one
  // the band 2 to 4 px inside its edge (its rim, which is darker or paler than its middle); the
  // ring: the median from just outside the blob to 3 px beyond it.
  std::vector<double> inside, ring;
  std::vector<int> depth;
  if (r > 9) DistanceToOff(b.bits, b.BoxW(), b.BoxH(), true, depth);
  for (int y = b.by0; y <= b.by1; ++y)
    for (int x = b.bx0; x <= b.bx1; ++x) {
      if (!b.At(x, y)) continue;
      if (r > 9) {
        const int d = depth[size_t(y - b.by0) * b.BoxW() + (x - b.bx0)];
        if (d < 6 || d > 12) continue;
      }
      inside.push_back(luma(x, y));
    }
  const double in = r + 1.5, out = r + 3;
  for (int y = std::max(0, static_cast<int>(b.cy - out)); y <= std::min(patch.h - 1, static_cast<int>(b.cy + out) + 1);
       ++y)
    for (int x = std::max(0, static_cast<int>(b.cx - out));
         x <= std::min(patch.w - 1, static_cast<int>(b.cx + out) + 1); ++x) {
      const double d2 = (x - b.cx) * (x - b.cx) + (y - b.cy) * (y - b.cy);
      if (d2 >= in * in && d2 <= out * out && !b.At(x, y)) ring.push_back(luma(x, y));
    }
  if (inside.empty() || ring.size() < 8) return;
  std::nth_element(inside.begin(), inside.begin() + inside.size() * 3 / 4, inside.end());
  std::nth_element(ring.begin(), ring.begin() + ring.size() / 2, ring.end());
  const double pupil = inside[inside.size() * 3 / 4];
  double around = ring[ring.size() / 2];
  if (r <= 5.5 && around - pupil >= 20) {
    // A small blob with sclera or skin just beyond it may have taken in a narrow iris, which
    // then lies at its own edge (a larger pupil's own edge may be its darker rim).
    std::vector<double> edge;
    for (int y = b.by0; y <= b.by1; ++y)
      for (int x = b.bx0; x <= b.bx1; ++x)
        if (b.Edge(x, y)) edge.push_back(luma(x, y));
    if (edge.size() >= 8) {
      std::nth_element(edge.begin(), edge.begin() + edge.size() / 2, edge.end());
      if (edge[edge.size() / 2] < around) around = edge[edge.size() / 2];
    }
  }
  if (pupil - around < 25) return;
  const double cut = around + 0.3 * (pupil - around);
  // More than half the blob this dark is no rim of iris; what the iris joined to the pupil falls
  // away with it.
  PeelEdge(b, 0.5, [&](int x, int y) { return luma(x, y) < cut; });
}

// The colours on both sides of a blob's edge: the mean of its edge pixels, and the median of
// what lies 2 to 4 px beyond its equal-area radius (the iris, for a pupil). False when too little
// of either shows.
bool EdgeColours(const TBlob& b, const TPatch& patch, double rim[3], double around[3])
{
  std::vector<int> iris[3];
  int nRim = 0;
  rim[0] = rim[1] = rim[2] = 0;
  const double r = std::sqrt(b.area / kPi);
  for (int y = std::max(0, b.by0 - 5); y <= std::min(patch.h - 1, b.by1 + 5); ++y)
    for (int x = std::max(0, b.bx0 - 5); x <= std::min(patch.w - 1, b.bx1 + 5); ++x) {
      const uint8_t* q = patch.Pixel(x, y);
      if (b.At(x, y)) {
        if (!b.Edge(x, y)) continue;
        for (int c = 0; c < 3; ++c) rim[c] += q[c];
        ++nRim;
        continue;
      }
      const double d = std::hypot(x - b.cx, y - b.cy);
      if (d >= r + 2 && d <= r + 4)
        for (int c = 0; c < 3; ++c) iris[c].push_back(q[c]);
    }
  if (nRim == 0 || iris[0].size() < 8) return false;
  for (int c = 0; c < 3; ++c) {
    rim[c] /= nRim;
    std::nth_element(iris[c].begin(), iris[c].begin() + iris[c].size() / 2, iris[c].end());
    around[c] = iris[c][iris[c].size() / 2];
  }
  return true;
}

// A dark pupil darkens further toward its rim, and there its redness (which counts dark pixels
// less) falls well before its cover does: the half-way cut ends the blob a pixel or two inside the
// pupil's edge. Beyond a first ring of grown pixels still nearly as red as the cut, the pupil goes
// on a pixel more: where the rule changes a pixel that is closer in colour to the blob's own rim
// than to the iris around it.
void GrowIntoDarkRim(const TBlob& b, const TPatch& patch, int gx0, int gy0, int gx1, int gy1, TPupil& p)
{
  double meanR = 0;
  for (int y = b.by0; y <= b.by1; ++y)
    for (int x = b.bx0; x <= b.bx1; ++x)
      if (b.At(x, y)) meanR += patch.Pixel(x, y)[2];
  double rim[3], around[3];
  if (b.area == 0 || meanR / b.area >= 115 || !EdgeColours(b, patch, rim, around)) return;
  const std::vector<uint8_t> first = p.Bits;
  auto firstRing = [&](int x, int y) {
    if (x < gx0 || y < gy0 || x > gx1 || y > gy1 || b.At(x, y)) return false;
    return first[size_t(y - gy0) * p.Width + (x - gx0)] != 0 && patch.Red(x, y) >= 0.75f * b.threshold;
  };
  for (int y = gy0; y <= gy1; ++y)
    for (int x = gx0; x <= gx1; ++x) {
      uint8_t& on = p.Bits[size_t(y - gy0) * p.Width + (x - gx0)];
      if (on || !(firstRing(x - 1, y) || firstRing(x + 1, y) || firstRing(x, y - 1) || firstRing(x, y + 1))) continue;
      const uint8_t* q = patch.Pixel(x, y);
      double toRim = 0, toIris = 0;
      for (int c = 0; c < 3; ++c)
        toRim += (q[c] - rim[c]) * (q[c] - rim[c]), toIris += (q[c] - around[c]) * (q[c] - around[c]);
      on = RuleChanges(q[0], q[1], q[2]) && toRim < toIris;
    }
}

// The pupil of a blob in picture coordinates: the blob grown by one pixel into the pixels the
// red-eye rule changes, so the soft edge of the pupil is corrected too; for a clicked dark pupil,
// into its dark rim as well.
TPupil ToPupil(const TBlob& b, const TPatch& patch, bool darkRim = false)
{
  // A partly red pupil is red on one side and dark on the other: the circle through the blob's
  // edge against the iris (not against the dark part) gives the whole pupil, whose dark pixels
  // join the mask.
  // Dark means well below the median brightness of what surrounds the blob (a dark iris, lashes
  // and brows are not pupil; the dark part itself, above a red half, is a quarter or more of the
  // surroundings), and dark in itself.
  std::vector<int> around;
  for (int y = std::max(0, b.by0 - 4); y <= std::min(patch.h - 1, b.by1 + 4); ++y)
    for (int x = std::max(0, b.bx0 - 4); x <= std::min(patch.w - 1, b.bx1 + 4); ++x)
      if (!b.At(x, y) && (x < b.bx0 - 1 || x > b.bx1 + 1 || y < b.by0 - 1 || y > b.by1 + 1)) {
        const uint8_t* q = patch.Pixel(x, y);
        around.push_back(std::max({q[0], q[1], q[2]}));
      }
  int darkLimit = 0;
  if (!around.empty()) {
    std::nth_element(around.begin(), around.begin() + around.size() / 2, around.end());
    darkLimit = std::min(70, around[around.size() / 2] * 6 / 10);
  }
  auto dark = [&](int x, int y) {
    const uint8_t* q = patch.Pixel(x, y);
    return std::max({q[0], q[1], q[2]}) <= darkLimit;
  };
  // Edge points against the iris: neither the dark part nor a catch-light lies just outside.
  auto bright = [&](int x, int y) {
    const uint8_t* q = patch.Pixel(x, y);
    return std::min({q[0], q[1], q[2]}) > 160;
  };
  double fx = 0, fy = 0, fr = -1;
  std::vector<std::pair<int, int>> edges;
  if (b.minor > 0 && b.major / b.minor < 2.2 && b.area >= 12) {
    const int nb[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int y = b.by0; y <= b.by1; ++y)
      for (int x = b.bx0; x <= b.bx1; ++x) {
        if (!b.At(x, y)) continue;
        bool edge = false;
        for (const auto& d : nb) {
          const int nx = x + d[0], ny = y + d[1], x2 = x + 2 * d[0], y2 = y + 2 * d[1];
          if (nx < 0 || ny < 0 || nx >= patch.w || ny >= patch.h || b.At(nx, ny)) continue;
          const bool far = x2 >= 0 && y2 >= 0 && x2 < patch.w && y2 < patch.h;
          if (!dark(nx, ny) && !bright(nx, ny) && !(far && (dark(x2, y2) || bright(x2, y2)))) edge = true;
        }
        if (edge) edges.emplace_back(x, y);
      }
  }
  // A first circle from three edge points at a time, the one most edge points lie on (within a
  // pixel): the edge against a dark part that is not dark enough to tell, a straight or ragged
  // border across the pupil, lies off it. At least half the edge must lie on it.
  if (edges.size() >= 8) {
    uint32_t state = 0x9e3779b9u;
    auto pick = [&]() {
      state = state * 1664525u + 1013904223u;
      return static_cast<size_t>((state >> 8) % edges.size());
    };
    size_t bestCount = 0;
    for (int trial = 0; trial < 96; ++trial) {
      const auto [ax, ay] = edges[pick()];
      const auto [bx, by] = edges[pick()];
      const auto [qx, qy] = edges[pick()];
      const double d = 2.0 * (ax * (by - qy) + bx * (qy - ay) + qx * (ay - by));
      if (std::abs(d) < 1e-6) continue;
      const double a2 = double(ax) * ax + double(ay) * ay, b2 = double(bx) * bx + double(by) * by,
                   q2 = double(qx) * qx + double(qy) * qy;
      const double ux = (a2 * (by - qy) + b2 * (qy - ay) + q2 * (ay - by)) / d;
      const double uy = (a2 * (qx - bx) + b2 * (ax - qx) + q2 * (bx - ax)) / d;
      const double ur = std::hypot(ax - ux, ay - uy);
      if (ur < 0.8 * b.minor || ur > 1.25 * b.major + 1) continue;
      size_t count = 0;
      for (auto [x, y] : edges) count += std::abs(std::hypot(x - ux, y - uy) - ur) <= 1.0;
      if (count > bestCount) bestCount = count, fx = ux, fy = uy, fr = ur;
    }
    // ... and the points on it must go round a good part of it: a few points of a ragged edge
    // fit many circles.
    if (bestCount * 2 < edges.size() || bestCount < 0.4 * 2 * kPi * fr) fr = -1;
  }
  // Kasa's least-squares circle (x² + y² + D x + E y + F = 0), fitted twice to the points within
  // 1.5 px of the circle before (all of them when there is none).
  for (int pass = 0; pass < 2 && edges.size() >= 8; ++pass) {
    double sxx = 0, syy = 0, sxy = 0, sx = 0, sy = 0, n = 0, sxz = 0, syz = 0, sz = 0;
    for (auto [x, y] : edges) {
      if (fr > 0 && std::abs(std::hypot(x - fx, y - fy) - fr) > 1.5) continue;
      const double z = double(x) * x + double(y) * y;
      sxx += double(x) * x, syy += double(y) * y, sxy += double(x) * y, sx += x, sy += y, n += 1;
      sxz += x * z, syz += y * z, sz += z;
    }
    fr = -1;
    if (n < 8) break;
    double a[3][4] = {{sxx, sxy, sx, -sxz}, {sxy, syy, sy, -syz}, {sx, sy, n, -sz}};
    bool ok = true;
    for (int c = 0; c < 3 && ok; ++c) {
      int piv = c;
      for (int r = c + 1; r < 3; ++r)
        if (std::abs(a[r][c]) > std::abs(a[piv][c])) piv = r;
      if (std::abs(a[piv][c]) < 1e-9) {
        ok = false;
        break;
      }
      std::swap(a[c], a[piv]);
      for (int r = 0; r < 3; ++r)
        if (r != c) {
          const double f = a[r][c] / a[c][c];
          for (int k = c; k < 4; ++k) a[r][k] -= f * a[c][k];
        }
    }
    if (!ok) break;
    fx = -a[0][3] / a[0][0] / 2, fy = -a[1][3] / a[1][1] / 2;
    const double r2 = fx * fx + fy * fy - a[2][3] / a[2][2];
    if (r2 <= 0) break;
    fr = std::sqrt(r2);
  }
  if (fr > 0) {
    // Only a circle about the blob's size that holds the blob is a pupil's outline (a slit or a
    // crescent has none).
    int outside = 0;
    for (int y = b.by0; y <= b.by1; ++y)
      for (int x = b.bx0; x <= b.bx1; ++x) outside += b.At(x, y) && std::hypot(x - fx, y - fy) > fr + 1;
    if (fr > 1.25 * b.major + 1 || fr < 0.8 * b.minor || outside > 0.05 * b.area) fr = -1;
  }
  // The circle runs through the red part's half-way edge; the dark part's edge pixels reach a
  // pixel beyond it.
  // Against a dark iris the median of the surroundings puts the limit below a noisy dark pupil:
  // inside the circle, clearly darker than the iris just outside it is dark enough.
  int circleDark = darkLimit;
  if (fr > 0) {
    std::vector<int> iris;
    for (int y = std::max(0, static_cast<int>(fy - fr - 4)); y <= std::min(patch.h - 1, static_cast<int>(fy + fr + 4));
         ++y)
      for (int x = std::max(0, static_cast<int>(fx - fr - 4));
           x <= std::min(patch.w - 1, static_cast<int>(fx + fr + 4)); ++x) {
        const double d = std::hypot(x - fx, y - fy);
        if (d < fr + 2 || d > fr + 4 || b.At(x, y) || bright(x, y)) continue;
        const uint8_t* q = patch.Pixel(x, y);
        iris.push_back(std::max({q[0], q[1], q[2]}));
      }
    if (iris.size() >= 8) {
      std::nth_element(iris.begin(), iris.begin() + iris.size() / 2, iris.end());
      circleDark = std::max(darkLimit, std::min(50, iris[iris.size() / 2] * 3 / 4));
    }
  }
  auto inCircle = [&](int x, int y) {
    if (fr <= 0 || (x - fx) * (x - fx) + (y - fy) * (y - fy) > (fr + 1.5) * (fr + 1.5)) return false;
    const uint8_t* q = patch.Pixel(x, y);
    return std::max({q[0], q[1], q[2]}) <= circleDark;
  };

  TPupil p;
  int gx0 = b.bx0 - 1, gy0 = b.by0 - 1, gx1 = b.bx1 + 1, gy1 = b.by1 + 1;
  if (fr > 0) {
    gx0 = std::min(gx0, static_cast<int>(std::floor(fx - fr - 2))), gx1 = std::max(gx1, static_cast<int>(fx + fr + 2));
    gy0 = std::min(gy0, static_cast<int>(std::floor(fy - fr - 2))), gy1 = std::max(gy1, static_cast<int>(fy + fr + 2));
  }
  gx0 = std::max(0, gx0), gy0 = std::max(0, gy0), gx1 = std::min(patch.w - 1, gx1), gy1 = std::min(patch.h - 1, gy1);
  p.Left = patch.x0 + gx0, p.Top = patch.y0 + gy0, p.Width = gx1 - gx0 + 1, p.Height = gy1 - gy0 + 1;
  p.Bits.assign(size_t(p.Width) * p.Height, 0);
  for (int y = gy0; y <= gy1; ++y)
    for (int x = gx0; x <= gx1; ++x) {
      bool on = b.At(x, y) || inCircle(x, y);
      if (!on && (b.At(x - 1, y) || b.At(x + 1, y) || b.At(x, y - 1) || b.At(x, y + 1))) {
        // The blob ends at half-way redness: the pixel beyond is still part pupil (JPEG's
        // chroma spreads it further), and the rule decides how much of it is red.
        const uint8_t* px = patch.Pixel(x, y);
        on = RuleChanges(px[0], px[1], px[2]);
      }
      p.Bits[size_t(y - gy0) * p.Width + (x - gx0)] = on;
    }
  if (fr > 0) {
    // Between the red part and the dark one, a band of their mixtures is neither: inside the
    // circle, a pixel the rule changes joins where it touches the mask with a dark pixel near.
    auto on = [&](int x, int y) {
      return x >= gx0 && y >= gy0 && x <= gx1 && y <= gy1 && p.Bits[size_t(y - gy0) * p.Width + (x - gx0)];
    };
    auto darkIn = [&](int x, int y) { return x >= 0 && y >= 0 && x < patch.w && y < patch.h && inCircle(x, y); };
    std::vector<size_t> add;
    for (int y = gy0; y <= gy1; ++y)
      for (int x = gx0; x <= gx1; ++x) {
        if (on(x, y) || (x - fx) * (x - fx) + (y - fy) * (y - fy) > (fr + 1) * (fr + 1)) continue;
        if (!(on(x - 1, y) || on(x + 1, y) || on(x, y - 1) || on(x, y + 1))) continue;
        bool nearDark = false;
        for (int dy = -2; dy <= 2 && !nearDark; ++dy)
          for (int dx = -2; dx <= 2 && !nearDark; ++dx) nearDark = darkIn(x + dx, y + dy);
        const uint8_t* q = patch.Pixel(x, y);
        if (nearDark && RuleChanges(q[0], q[1], q[2])) add.push_back(size_t(y - gy0) * p.Width + (x - gx0));
      }
    for (size_t i : add) p.Bits[i] = 1;
  }
  if (darkRim) GrowIntoDarkRim(b, patch, gx0, gy0, gx1, gy1, p);
  p.CX = patch.x0 + b.cx, p.CY = patch.y0 + b.cy;
  p.RX = 2 * std::sqrt(b.sxx), p.RY = 2 * std::sqrt(b.syy);
  p.Major = b.major, p.Minor = b.minor, p.Angle = b.angle;
  p.Confidence = b.score;
  return p;
}

// How sharply a blob's redness drops at its edge: the mean redness just inside the edge (1 to
// 2.5 px deep) less that just outside it (1 to 2.5 px away), as a share of the drop from the
// blob's inside to its surroundings. A pupil ends at an edge; a blotch of red skin fades out.
double EdgeSharpness(const TBlob& b, const TPatch& patch)
{
  const int m = 4;
  const int x0 = std::max(0, b.bx0 - m), y0 = std::max(0, b.by0 - m);
  const int x1 = std::min(patch.w - 1, b.bx1 + m), y1 = std::min(patch.h - 1, b.by1 + m);
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  std::vector<uint8_t> on(size_t(w) * h), off(size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      on[size_t(y) * w + x] = b.At(x + x0, y + y0);
      off[size_t(y) * w + x] = !on[size_t(y) * w + x];
    }
  std::vector<int> depth, away;
  DistanceToOff(on, w, h, false, depth);
  DistanceToOff(off, w, h, false, away);
  double in = 0, nIn = 0, out = 0, nOut = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = size_t(y) * w + x;
      const float v = patch.Red(x + x0, y + y0);
      if (on[i] && depth[i] >= 3 && depth[i] <= 7) in += v, nIn += 1;
      if (!on[i] && away[i] >= 3 && away[i] <= 7) out += v, nOut += 1;
    }
  if (nIn == 0 || nOut == 0 || b.inside <= b.outside) return 1;
  return (in / nIn - out / nOut) / (b.inside - b.outside);
}

// A lash wider than the flood's closing bridges cuts a large pupil in two: flooded again with a
// closing of a few per cent of its size, a red part of the pupil beyond the lash joins the blob.
// Returns whether it did.
bool JoinAcrossLash(TBlob& b, const TPatch& patch)
{
  if (b.major < 8 || b.area == 0) return false;
  const int steps = std::max(2, static_cast<int>(std::lround(0.05 * b.major)));
  int sx = -1, sy = -1;
  float top = -1;
  for (int y = b.by0; y <= b.by1; ++y)
    for (int x = b.bx0; x <= b.bx1; ++x)
      if (b.At(x, y) && patch.Red(x, y) > top) top = patch.Red(x, y), sx = x, sy = y;
  std::vector<uint8_t> map(size_t(patch.w) * patch.h), tmp(map.size());
  TBlob joined = Flood(patch, sx, sy, b.threshold, map, tmp, steps);
  if (!joined.valid) return false;
  // Only a red part of some size counts, not the fringe the wider closing takes in.
  int extra = 0;
  for (int y = joined.by0; y <= joined.by1; ++y)
    for (int x = joined.bx0; x <= joined.bx1; ++x)
      extra += joined.At(x, y) && !b.At(x, y) && patch.Red(x, y) >= b.threshold;
  if (extra < 0.15 * b.area) return false;
  joined.inside = b.inside, joined.outside = b.outside;
  b = std::move(joined);
  return true;
}

// A face found by a cascade, in picture pixels.
struct TFace {
  double x = 0, y = 0, w = 0, h = 0;
};

// Whether a point lies where a face has its eyes.
bool InEyeBand(const TFace& f, double x, double y)
{
  return x > f.x + 0.1 * f.w && x < f.x + 0.9 * f.w && y > f.y + 0.15 * f.h && y < f.y + 0.65 * f.h;
}

// A red spot of the coarse map worth growing a pupil from: its reddest picture pixel.
struct TCandidate {
  int x = 0, y = 0;
  float red = 0;
  int extent = 0;  // the spot's larger side in picture pixels
  bool dull = false;
};

// Red spots of about pupil size on a map of 2 × 2 cells: the connected cells at least this red,
// neither tiny nor larger than a pupil, nor long and thin. Where a face has its eyes, dull spots
// count too: a weak pupil in pink skin is hardly redder than the skin.
std::vector<TCandidate> RedCandidates(TIEBitmap& picture, const std::vector<TFace>& faces,
                                      const TEyeFinderProgress& progress)
{
  constexpr int kCell = 2;
  const int cw = picture.Width() / kCell, ch = picture.Height() / kCell;
  std::vector<TCandidate> out;
  if (cw < 1 || ch < 1) return out;
  std::vector<float> red(size_t(cw) * ch);
  for (int cy = 0; cy < ch; ++cy) {
    const uint8_t* r0 = picture.Row(cy * kCell);
    std::vector<int> sum(size_t(cw) * 3);
    for (int x = 0; x < cw * kCell; ++x)
      for (int c = 0; c < 3; ++c) sum[size_t(x / kCell) * 3 + c] += r0[3 * x + c];
    const uint8_t* r1 = picture.Row(cy * kCell + 1);
    for (int x = 0; x < cw * kCell; ++x)
      for (int c = 0; c < 3; ++c) sum[size_t(x / kCell) * 3 + c] += r1[3 * x + c];
    for (int x = 0; x < cw; ++x)
      red[size_t(cy) * cw + x] = Redness(sum[3 * x] / 4, sum[3 * x + 1] / 4, sum[3 * x + 2] / 4);
    if (progress && (cy & 63) == 0) progress(30 * cy / ch);
  }
  // Connected cells above each threshold of a short ladder, 8-connected: a pupil that merges
  // with red skin at a low threshold stands alone at a higher one.
  std::vector<uint8_t> seen(red.size());
  std::vector<int> stack;
  const int maxCells = static_cast<int>(kPi * (kMaxRadius + 2) * (kMaxRadius + 2) / (kCell * kCell));
  constexpr float kDullLevel = 0.14f;
  for (float level : {kDullLevel, 0.2f, 0.32f, 0.45f}) {
    if (level == kDullLevel && faces.empty()) continue;
    std::fill(seen.begin(), seen.end(), 0);
    for (int start = 0; start < cw * ch; ++start) {
      if (seen[start] || red[start] < level) continue;
      seen[start] = 1;
      stack.assign(1, start);
      int n = 0, x0 = cw, x1 = -1, y0 = ch, y1 = -1, best = start;
      double sum = 0;
      while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        ++n;
        sum += red[i];
        const int x = i % cw, y = i / cw;
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        if (red[i] > red[best]) best = i;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= cw || ny >= ch) continue;
            const int j = ny * cw + nx;
            if (!seen[j] && red[j] >= level) seen[j] = 1, stack.push_back(j);
          }
      }
      const int bw = x1 - x0 + 1, bh = y1 - y0 + 1;
      if (n > maxCells || std::max(bw, bh) > 3 * std::min(bw, bh) + 2 || std::max(bw, bh) * kCell > 2 * kMaxRadius + 8)
        continue;
      if (n * 2 < bw * bh * 0.5 && n > 6) continue;
      const double sx = (x0 + x1 + 1) * 0.5 * kCell, sy = (y0 + y1 + 1) * 0.5 * kCell;
      bool inEyes = false;
      for (const TFace& f : faces) inEyes = inEyes || (InEyeBand(f, sx, sy) && std::max(bw, bh) * kCell <= 0.2 * f.w);
      if (level == kDullLevel && !inEyes) continue;
      // A spot stands out from what lies around it: a pupil from its iris, not JPEG noise from a
      // red wall or sweater that is nearly as red.
      const int m = std::max(2, std::max(bw, bh) / 2);
      double ring = 0, ringN = 0;
      for (int y = std::max(0, y0 - m); y <= std::min(ch - 1, y1 + m); ++y)
        for (int x = std::max(0, x0 - m); x <= std::min(cw - 1, x1 + m); ++x)
          if (x < x0 || x > x1 || y < y0 || y > y1) ring += red[size_t(y) * cw + x], ringN += 1;
      // Where a face has its eyes, a spot stands out from its ring by its own redness: the skin
      // around a dull pupil may be nearly as red as the level.
      if (ringN > 0 && ring / ringN >= 0.6 * (inEyes ? sum / n : level)) continue;
      // The reddest picture pixel of the best cell.
      const int bx = best % cw * kCell, by = best / cw * kCell;
      TCandidate c{bx, by, -1, std::max(bw, bh) * kCell, level == kDullLevel};
      for (int yy = by; yy < by + kCell; ++yy) {
        const uint8_t* row = picture.Row(yy);
        for (int xx = bx; xx < bx + kCell; ++xx) {
          const float v = Redness(row[3 * xx], row[3 * xx + 1], row[3 * xx + 2]);
          if (v > c.red) c.x = xx, c.y = yy, c.red = v;
        }
      }
      out.push_back(c);
    }
  }
  std::sort(out.begin(), out.end(), [](const TCandidate& a, const TCandidate& b) { return a.red > b.red; });
  if (out.size() > 400) out.resize(400);
  return out;
}

constexpr double kAcceptConfidence = 0.48;

// The face finder of the cascades' module, loaded on first use; null when the module or OpenCV
// cannot be loaded (the finder then decides by the other cues alone).
using TFindFacesEntry = int (*)(const uint8_t* grey, int w, int h, int* faces, int maxFaces);

TFindFacesEntry FacesEntry()
{
  static const TFindFacesEntry entry = []() -> TFindFacesEntry {
    void* module = dlopen(IRIS_FACES_MODULE, RTLD_NOW | RTLD_LOCAL);
    return module ? reinterpret_cast<TFindFacesEntry>(dlsym(module, "IrisFindFaces")) : nullptr;
  }();
  return entry;
}

// Faces (human and cat) on a grey copy of the picture at most 1024 pixels long: the context
// detectors need no more, and their time stays the same for any photo size.
std::vector<TFace> FindFaces(TIEBitmap& picture)
{
  std::vector<TFace> faces;
  const TFindFacesEntry find = FacesEntry();
  if (!find) return faces;
  const int side = std::max(picture.Width(), picture.Height());
  const int step = std::max(1, (side + 1023) / 1024);
  const int gw = picture.Width() / step, gh = picture.Height() / step;
  if (gw < 24 || gh < 24) return faces;
  std::vector<uint8_t> grey(size_t(gw) * gh);
  std::vector<uint32_t> sum(static_cast<size_t>(gw));
  for (int gy = 0; gy < gh; ++gy) {
    std::fill(sum.begin(), sum.end(), 0);
    for (int k = 0; k < step; ++k) {
      const uint8_t* row = picture.Row(gy * step + k);
      for (int gx = 0; gx < gw; ++gx) {
        uint32_t s = 0;
        const uint8_t* p = row + 3 * size_t(gx) * step;
        for (int j = 0; j < step; ++j, p += 3) s += (29u * p[0] + 150u * p[1] + 77u * p[2]) >> 8;
        sum[gx] += s;
      }
    }
    uint8_t* out = grey.data() + size_t(gy) * gw;
    for (int gx = 0; gx < gw; ++gx) out[gx] = static_cast<uint8_t>(sum[gx] / (step * step));
  }
  constexpr int kMaxFaces = 256;
  std::vector<int> found(4 * kMaxFaces);
  const int n = find(grey.data(), gw, gh, found.data(), kMaxFaces);
  for (int i = 0; i < n; ++i)
    faces.push_back({double(found[4 * i]) * step, double(found[4 * i + 1]) * step, double(found[4 * i + 2]) * step,
                     double(found[4 * i + 3]) * step});
  return faces;
}

// What lies around a pupil: the share of skin-coloured pixels in a ring of 3 to 6 radii (a face's
// skin; fur, cloth, icing and wrapping paper are mostly not), and whether the ring just outside
// the pupil (the iris) is darker than that outer ring, as an eye's is.
struct TSurroundings {
  double skin = 0;
  bool darkIris = false;
  bool sclera = false;
};

// Whether white of an eye shows beside the pupil: bright, nearly grey pixels on its left or right
// beyond the iris, but not above and below it as well (a red spot on a white plate or shirt).
bool ScleraBeside(TIEBitmap& picture, double cx, double cy, double r)
{
  auto whiteShare = [&](double ux, double uy) {
    int n = 0, white = 0;
    // Across the band, three lines; along it, from just outside the pupil to well past an iris.
    for (double across : {-0.35, 0.0, 0.35})
      for (double along = 1.6 * r + 1; along <= 5.5 * r + 3; along += std::max(1.0, 0.25 * r)) {
        const int x = static_cast<int>(std::lround(cx + ux * along - uy * across * r));
        const int y = static_cast<int>(std::lround(cy + uy * along + ux * across * r));
        if (x < 0 || y < 0 || x >= picture.Width() || y >= picture.Height()) continue;
        const uint8_t* q = picture.Row(y) + 3 * size_t(x);
        const int hi = std::max({q[0], q[1], q[2]}), lo = std::min({q[0], q[1], q[2]});
        ++n;
        white += hi >= 120 && lo >= 0.8 * hi;
      }
    return n ? double(white) / n : 0.0;
  };
  const double left = whiteShare(-1, 0), right = whiteShare(1, 0);
  const double above = whiteShare(0, -1), below = whiteShare(0, 1);
  return std::max(left, right) >= 0.2 && std::min(above, below) < 0.2;
}

TSurroundings Surroundings(TIEBitmap& picture, double cx, double cy, double r)
{
  const double irisIn = r + 1.5, irisOut = 2.2 * r + 2, in = 3 * r + 2, out = 6 * r + 6;
  const int step = std::max(1, static_cast<int>(out / 14));
  int n = 0, skin = 0, nIris = 0;
  double lumIris = 0, lumOuter = 0;
  for (int y = static_cast<int>(cy - out); y <= static_cast<int>(cy + out); ++y) {
    if (y < 0 || y >= picture.Height()) continue;
    const double dy = y - cy;
    const bool coarseRow = (y - static_cast<int>(cy - out)) % step == 0;
    if (!coarseRow && std::abs(dy) > irisOut) continue;
    const uint8_t* row = picture.Row(y);
    for (int x = static_cast<int>(cx - out); x <= static_cast<int>(cx + out); ++x) {
      if (x < 0 || x >= picture.Width()) continue;
      const double d = std::hypot(x - cx, dy);
      const int b = row[3 * x], g = row[3 * x + 1], rr = row[3 * x + 2];
      const double lum = 0.11 * b + 0.59 * g + 0.3 * rr;
      if (d >= irisIn && d <= irisOut) lumIris += lum, ++nIris;
      if (!coarseRow || (x - static_cast<int>(cx - out)) % step != 0 || d < in || d > out) continue;
      ++n;
      lumOuter += lum;
      const int lo = std::min(g, b);
      skin += rr > 70 && rr > g && rr > b && rr - g >= 8 && rr - g <= 110 && g >= 0.35 * rr && rr - lo >= 0.12 * rr &&
              rr - lo <= 0.65 * rr;
    }
  }
  TSurroundings s;
  if (n) s.skin = double(skin) / n;
  s.darkIris = n && nIris && lumIris / nIris < 0.85 * (lumOuter / n);
  s.sclera = ScleraBeside(picture, cx, cy, r);
  return s;
}

// A pupil's mean colour.
struct TTint {
  double r = 0, g = 0, b = 0;
  // A lit pupil's red: bright enough, and not the orange to brown of hair, fur, wood or freckles
  // (green far above blue), which the redness map lets through in dark corners.
  bool Lit() const { return r >= 50 && b >= 0.6 * g; }
  // A dark red with much less blue than green: a maroon pupil has about as much of each.
  bool Brown() const { return r < 120 && b < 0.75 * g; }
  // A weak red eye's maroon to mauve: dim, with as much blue as green (flushed skin is brighter;
  // an iris, a lid's shadow or freckles are yellower).
  bool Mauve() const { return r <= 170 && b >= 0.9 * g; }
  // Two pupils of one face have nearly the same colour; so do the beads of a chain.
  bool Like(const TTint& o) const
  {
    return std::abs(g / r - o.g / o.r) <= 0.15 && std::abs(b / r - o.b / o.r) <= 0.15 && r <= 1.6 * o.r &&
           o.r <= 1.6 * r;
  }
};

TTint PupilTint(TIEBitmap& picture, const TPupil& p)
{
  double r = 0, g = 0, b = 0, n = 0;
  for (int y = 0; y < p.Height; ++y) {
    const uint8_t* row = picture.Row(p.Top + y) + 3 * size_t(p.Left);
    for (int x = 0; x < p.Width; ++x)
      if (p.Bits[size_t(y) * p.Width + x]) b += row[3 * x], g += row[3 * x + 1], r += row[3 * x + 2], n += 1;
  }
  if (n == 0) return {};
  return {r / n, g / n, b / n};
}

// Whether a pupil of radius r sits where an eye of the face is: in the upper part of the face
// box, a few per cent of its width.
bool EyeOfFace(const TFace& f, const TPupil& p, double r)
{
  return InEyeBand(f, p.CX, p.CY) && r <= 0.1 * f.w && r >= 0.005 * f.w;
}

// Weighs each pupil by its context: a face around it at a plausible eye position and size; a
// partner pupil of about its size and colour at an eye's distance, roughly level. Look-alikes
// around (a pattern, beads, berries, lights) count against it.
void WeighContext(TIEBitmap& picture, const std::vector<TFace>& faces, std::vector<TPupil>& pupils)
{
  std::vector<double> shape(pupils.size()), radius(pupils.size());
  std::vector<TTint> tint(pupils.size());
  for (size_t i = 0; i < pupils.size(); ++i) {
    tint[i] = PupilTint(picture, pupils[i]);
    // Only a lit red blob may be an eye, a partner or a look-alike.
    shape[i] = tint[i].Lit() ? pupils[i].Confidence : 0.0;
    radius[i] = std::sqrt(pupils[i].Major * pupils[i].Minor);
  }
  auto similar = [&](size_t i, size_t j) {
    return radius[j] <= 1.6 * radius[i] + 1 && radius[i] <= 1.6 * radius[j] + 1 && tint[i].Like(tint[j]);
  };
  auto distance = [&](size_t i, size_t j) {
    return std::hypot(pupils[j].CX - pupils[i].CX, pupils[j].CY - pupils[i].CY);
  };
  // At an eye's distance from the other eye, roughly level (a head tilts a little).
  auto eyeApart = [&](size_t i, size_t j) {
    const double r = radius[i], d = distance(i, j);
    return d >= radius[i] + radius[j] && d >= 4 * r && d <= 40 * r &&
           std::abs(pupils[j].CY - pupils[i].CY) <= 0.8 * std::abs(pupils[j].CX - pupils[i].CX);
  };
  // Well-shaped blobs at the eyes' place of each face.
  std::vector<int> eyesShown(faces.size(), 0);
  for (size_t k = 0; k < faces.size(); ++k)
    for (size_t i = 0; i < pupils.size(); ++i)
      eyesShown[k] += shape[i] >= 0.4 && EyeOfFace(faces[k], pupils[i], radius[i]);
  // Each pupil's best partner: the nearest well-shaped, similar pupil at an eye's distance. Two
  // pupils that are each other's best partner are a pair of eyes.
  std::vector<long> best(pupils.size(), -1);
  for (size_t i = 0; i < pupils.size(); ++i) {
    double nearest = 0;
    for (size_t j = 0; j < pupils.size(); ++j) {
      if (j == i || shape[j] < 0.4 || !similar(i, j) || !eyeApart(i, j)) continue;
      if (best[i] < 0 || distance(i, j) < nearest) best[i] = static_cast<long>(j), nearest = distance(i, j);
    }
  }
  // Chains: three similar, well-shaped blobs in a line at even steps of a few sizes (beads, a row
  // of lights, a printed pattern). Eyes are ten pupils or more apart, a cat's six or more.
  std::vector<uint8_t> chain(pupils.size(), 0);
  for (size_t j = 0; j < pupils.size(); ++j) {
    if (shape[j] < 0.45) continue;
    for (size_t i = 0; i < pupils.size(); ++i) {
      if (i == j || shape[i] < 0.45 || distance(i, j) > 6 * radius[j] || !similar(i, j)) continue;
      for (size_t k = i + 1; k < pupils.size(); ++k) {
        if (k == j || shape[k] < 0.45 || !similar(k, j)) continue;
        const double dij = distance(i, j), djk = distance(j, k);
        if (std::max(dij, djk) > 1.2 * std::min(dij, djk)) continue;
        // j lies between i and k, nearly on their line.
        const double ax = pupils[j].CX - pupils[i].CX, ay = pupils[j].CY - pupils[i].CY;
        const double bx = pupils[k].CX - pupils[j].CX, by = pupils[k].CY - pupils[j].CY;
        if (ax * bx + ay * by < 0.94 * dij * djk) continue;
        chain[i] = chain[j] = chain[k] = 1;
      }
    }
  }
  // A look-alike closer than an eye's distance makes a chain or a cluster (beads, berries,
  // lights): the eyes of a face have no such neighbour. A far less clear blob beside a pupil (the
  // corner of its eye, its lid) looks no more like it than it is shaped like it.
  std::vector<uint8_t> clustered(chain);
  for (size_t i = 0; i < pupils.size(); ++i)
    for (size_t j = 0; j < pupils.size() && !clustered[i]; ++j) {
      if (j == i || shape[j] < std::max(0.3, 0.6 * shape[i]) || !similar(i, j) || eyeApart(i, j)) continue;
      const double d = distance(i, j);
      clustered[i] = d >= radius[i] + radius[j] && d < 4 * radius[i];
    }
  for (size_t i = 0; i < pupils.size(); ++i) {
    TPupil& p = pupils[i];
    const double r = radius[i];
    const size_t mate = best[i] >= 0 ? static_cast<size_t>(best[i]) : i;
    const bool pair = shape[i] >= 0.4 && r >= 2.5 && mate != i && best[mate] == static_cast<long>(i) &&
                      !clustered[mate] && std::abs(radius[mate] - r) <= 0.25 * r + 0.5;
    // Partners (outside clusters) and look-alikes: blobs that look like this pupil, of its size
    // and colour.
    int partners = 0, alike = 0;
    for (size_t j = 0; j < pupils.size(); ++j) {
      if (j == i || shape[j] < 0.3 || !similar(i, j)) continue;
      const double d = distance(i, j);
      if (d < r + radius[j]) continue;  // the same pupil grown from another seed
      const bool partner = eyeApart(i, j);
      partners += partner && !clustered[j];
      alike += !partner && shape[j] >= 0.45 && d < 12 * r;
    }
    bool inFace = false, elsewhereInFace = false;
    for (size_t k = 0; k < faces.size(); ++k) {
      const TFace& f = faces[k];
      inFace = inFace || EyeOfFace(f, p, r);
      // Below the eyes of a face whose eyes show (the corners of its mouth, a nostril, the chin)
      // is no place for an eye; beside them may be a neighbour's.
      elsewhereInFace = elsewhereInFace || (eyesShown[k] >= 2 && p.CX > f.x + 0.1 * f.w && p.CX < f.x + 0.9 * f.w &&
                                            p.CY >= f.y + 0.65 * f.h && p.CY < f.y + f.h && r <= 0.1 * f.w);
    }
    // Shape and contrast alone are not enough: a red eye needs a face, a partner and skin around
    // it, and a cluster of look-alikes (beads, berries, lights) is a pattern, not eyes.
    const bool partnered = partners >= 1 && alike <= 1;
    const TSurroundings around = Surroundings(picture, p.CX, p.CY, r);
    const bool skin = around.skin >= 0.25;
    // A dull or maroon pupil's contrast, and so its shape score, stays low however surely the
    // cues around it speak for an eye: the score counts a little less than in proportion.
    double c =
        std::pow(shape[i], 0.9) * (0.3 + (inFace ? 0.35 : 0.0) + (partnered ? 0.2 : 0.0) + (skin ? 0.15 : 0.0) +
                                   (around.darkIris ? 0.1 : 0.0) + (around.sclera ? 0.1 : 0.0) + (pair ? 0.1 : 0.0));
    // Without a face, a darker iris around the pupil, white of an eye beside it or a matching
    // pair must show an eye.
    if (!inFace && !around.darkIris && !around.sclera && !(pair && skin)) c *= 0.6;
    // In a face, a red spot with neither a partner nor an iris or white around it is a blemish,
    // a flushed cheek or a nostril more often than an eye.
    if (inFace && !partnered && !around.darkIris && !around.sclera) c *= 0.5;
    // Without a face, an eye still sits in skin (or fur), mostly skin around it, and its partner is
    // usually red too: a red spot on a dark or coloured ground is a light, a flower, a galaxy, a
    // painted pattern; a dot on a candle by a cake, or a reddish fleck in hair beside a cheek,
    // has some skin around it, but less than half.
    if (!inFace && around.skin < 0.5) c *= 0.5;
    if (!inFace && !pair) c *= 0.75;
    if (!inFace && elsewhereInFace) c *= 0.5;
    // Without a face to vouch for it, a dark brown spot is a shadow in skin, a fold, a mole.
    if (!inFace && tint[i].Brown()) c *= 0.5;
    if (clustered[i]) c *= 0.4;
    // Beside a larger, clearer pupil, within its eye, lies the corner of that eye or its lid, not
    // another pupil.
    for (size_t j = 0; j < pupils.size(); ++j)
      if (j != i && shape[j] > shape[i] && radius[j] > radius[i] && distance(i, j) < 4 * radius[j]) {
        c *= 0.5;
        break;
      }
    if (alike > 1) c *= 0.5;
    // A tiny blob may be a fleck of a brown iris, a freckle or a glint: its partner must show
    // too, as a matching pair where no face vouches for it.
    if (r < 3 && (!partnered || (!inFace && !pair))) c *= 0.7;
    if (r < 2) c *= 0.3;
    p.Confidence = std::clamp(c, 0.0, 1.0);
  }
}

}  // namespace

bool TPupil::Contains(int x, int y) const
{
  return x >= Left && y >= Top && x < Left + Width && y < Top + Height && Bits[size_t(y - Top) * Width + (x - Left)];
}

int TPupil::Area() const
{
  return static_cast<int>(std::count(Bits.begin(), Bits.end(), 1));
}

std::optional<TPupil> FindPupil(TIEBitmap& picture, int x, int y)
{
  if (picture.PixelKind() != ie24RGB || x < 0 || y < 0 || x >= picture.Width() || y >= picture.Height())
    return std::nullopt;
  const int half = kReach + kMaxRadius;
  TPatch patch;
  if (!patch.Load(picture, x - half, y - half, x + half + 1, y + half + 1, kClickDark)) return std::nullopt;
  // A click says where the eye is: pink skin and lid rims around a pale pupil may be about as red
  // as it, which the automatic finder cannot allow among a whole photo's red spots.
  patch.ringAboveLimit = 0.3f;
  const int cx = x - patch.x0, cy = y - patch.y0;
  // Seeds: the reddest pixel ever farther from the click, until one grows into a pupil that
  // the click lies on or near.
  std::optional<TBlob> best;
  for (int radius : {2, 6, 12, 24, 40}) {
    int sx = -1, sy = -1;
    float top = kMinSeedRedness;
    for (int yy = std::max(0, cy - radius); yy <= std::min(patch.h - 1, cy + radius); ++yy)
      for (int xx = std::max(0, cx - radius); xx <= std::min(patch.w - 1, cx + radius); ++xx) {
        if ((xx - cx) * (xx - cx) + (yy - cy) * (yy - cy) > radius * radius) continue;
        const float v = patch.Red(xx, yy);
        if (v > top && !(best && best->At(xx, yy))) top = v, sx = xx, sy = yy;
      }
    if (sx < 0) continue;
    std::optional<TBlob> b = GrowPupil(patch, sx, sy);
    // A click on a part of the pupil that a lash cuts off finds the larger part beyond it.
    // A click on the dark part of a partly red pupil lies within the pupil the red part completes.
    if (b && !NearBlob(*b, cx, cy) && !(JoinAcrossLash(*b, patch) && NearBlob(*b, cx, cy)) &&
        !ToPupil(*b, patch).Contains(x, y))
      continue;
    if (!b) continue;
    if (!best || b->score > best->score) best = std::move(b);
    if (best->score > 0.5) break;
  }
  if (!best) return std::nullopt;
  {
    // A large pupil clicked far off its centre floods beyond the flood's reach from there before
    // it is whole; grown again from the reddest pixel near its centre, it is whole.
    const int bx = static_cast<int>(std::lround(best->cx)), by = static_cast<int>(std::lround(best->cy));
    const int k = std::max(1, static_cast<int>(best->minor / 3));
    int sx = -1, sy = -1;
    float top = kMinSeedRedness;
    for (int yy = std::max(0, by - k); yy <= std::min(patch.h - 1, by + k); ++yy)
      for (int xx = std::max(0, bx - k); xx <= std::min(patch.w - 1, bx + k); ++xx)
        if (patch.Red(xx, yy) > top) top = patch.Red(xx, yy), sx = xx, sy = yy;
    if (sx >= 0) {
      std::optional<TBlob> b = GrowPupil(patch, sx, sy);
      if (b && NearBlob(*b, cx, cy) && b->area > best->area && b->At(bx, by)) best = std::move(b);
    }
  }
  JoinAcrossLash(*best, patch);
  // A blotch of red skin or a smooth fold of red cloth fades out where a pupil ends at an edge.
  if (EdgeSharpness(*best, patch) < 0.25) return std::nullopt;
  OpenAndFill(*best, patch);
  PeelClosedGaps(*best, patch);
  TrimToBrightnessEdge(*best, patch);
  Measure(*best, patch);
  return ToPupil(*best, patch, true);
}

std::vector<TPupil> FindRedEyes(TIEBitmap& picture, const TEyeFinderProgress& progress)
{
  std::vector<TPupil> found;
  if (picture.PixelKind() != ie24RGB || picture.IsEmpty()) return found;
  const std::vector<TFace> faces = FindFaces(picture);
  const std::vector<TCandidate> candidates = RedCandidates(picture, faces, progress);
  std::vector<TPupil> pupils;
  const int half = kReach + kMaxRadius;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const TCandidate& c = candidates[i];
    if (progress) progress(40 + static_cast<int>(50 * i / candidates.size()));
    bool taken = false;
    for (const TPupil& p : pupils) taken = taken || p.Contains(c.x, c.y);
    if (taken) continue;
    // A window of a few spot sizes: the blob grown in it, with its ring, fits; one that reaches
    // the window's edge floods.
    const int reach = std::min(half, 3 * c.extent + 24);
    TPatch patch;
    if (!patch.Load(picture, c.x - reach, c.y - reach, c.x + reach + 1, c.y + reach + 1)) continue;
    // A weak pupil whose first cut takes in a lid's rim broken up by JPEG coding may be less clear
    // at a higher cut than a click asks for: the context weighs it.
    std::optional<TBlob> b = GrowPupil(patch, c.x - patch.x0, c.y - patch.y0, false);
    if (!b) continue;
    // Refined as a clicked pupil is, so that its shape is judged whole: the parts of a pupil that
    // a lash cuts apart (each somewhat round, less than a pupil) are joined when the whole is the
    // better pupil.
    if (b->score >= 0.3 && b->score < 0.6) {
      if (TBlob joined = *b; JoinAcrossLash(joined, patch) && joined.score > b->score) *b = std::move(joined);
    }
    OpenAndFill(*b, patch);
    TPupil p = ToPupil(*b, patch);
    // A dull spot in a face is a weak pupil only in a weak red eye's colours.
    if (c.dull && !PupilTint(picture, p).Mauve()) continue;
    pupils.push_back(std::move(p));
  }
  // One pupil grown from several seeds counts once: the better-shaped one stays.
  std::sort(pupils.begin(), pupils.end(), [](const TPupil& a, const TPupil& b) { return a.Confidence > b.Confidence; });
  std::vector<TPupil> distinct;
  for (TPupil& p : pupils) {
    bool same = false;
    for (const TPupil& q : distinct)
      same = same || q.Contains(static_cast<int>(p.CX), static_cast<int>(p.CY)) ||
             p.Contains(static_cast<int>(q.CX), static_cast<int>(q.CY));
    if (!same) distinct.push_back(std::move(p));
  }
  pupils = std::move(distinct);
  WeighContext(picture, faces, pupils);
  for (TPupil& p : pupils)
    if (p.Confidence >= kAcceptConfidence) {
      // Reported on a scale where the finder's threshold is one half.
      p.Confidence = 0.5 + 0.5 * (p.Confidence - kAcceptConfidence) / (1 - kAcceptConfidence);
      found.push_back(std::move(p));
    }
  std::sort(found.begin(), found.end(), [](const TPupil& a, const TPupil& b) { return a.Confidence > b.Confidence; });
  if (progress) progress(100);
  return found;
}

void AddPupilToMask(TIEMask& mask, const TPupil& pupil)
{
  for (int y = 0; y < pupil.Height; ++y) {
    const uint8_t* row = &pupil.Bits[size_t(y) * pupil.Width];
    for (int x = 0; x < pupil.Width;) {
      if (!row[x]) {
        ++x;
        continue;
      }
      int e = x;
      while (e + 1 < pupil.Width && row[e + 1]) ++e;
      const int py = pupil.Top + y;
      if (py >= 0 && py < mask.Height() && mask.FillSpan(1, pupil.Left + x, pupil.Left + e, py)) {
        const int l = std::max(0, pupil.Left + x), r = std::min(mask.Width() - 1, pupil.Left + e);
        if (mask.IsEmpty()) {
          mask.X1 = l, mask.X2 = r, mask.Y1 = py, mask.Y2 = py;
        } else {
          mask.X1 = std::min(mask.X1, l), mask.X2 = std::max(mask.X2, r);
          mask.Y1 = std::min(mask.Y1, py), mask.Y2 = std::max(mask.Y2, py);
        }
      }
      x = e + 1;
    }
  }
}

void SelectPupil(TIESelection& selection, const TPupil& pupil, bool extend)
{
  // The outline comes from the wand's tracer run on a two-colour picture of the mask; the mask
  // bits are then set from the pupil itself, so they are exact even where the outline is not.
  TIEBitmap shape;
  shape.Allocate(pupil.Width + 2, pupil.Height + 2, ie24RGB);
  shape.Fill(0);
  int seedX = -1, seedY = -1;
  for (int y = 0; y < pupil.Height; ++y) {
    uint8_t* row = shape.Row(y + 1);
    for (int x = 0; x < pupil.Width; ++x)
      if (pupil.Bits[size_t(y) * pupil.Width + x]) {
        std::memset(row + 3 * (x + 1), 255, 3);
        if (seedX < 0) seedX = x + 1, seedY = y + 1;
      }
  }
  if (seedX < 0) return;
  std::vector<TPoint> outline = TraceWandOutline(shape, seedX, seedY, 0, false);
  selection.BeginShape(extend);
  for (TPoint p : outline) selection.AddPoint({p.x + pupil.Left - 1, p.y + pupil.Top - 1});
  selection.EndSelection(extend);
  AddPupilToMask(selection.Mask(), pupil);
  selection.Mask().UpdateFull();
}

void TonePupilEdge(TIEBitmap& picture, const TPupil& pupil)
{
  if (picture.PixelKind() != ie24RGB) return;
  TPatch patch;
  if (!patch.Load(picture, pupil.Left, pupil.Top, pupil.Left + pupil.Width, pupil.Top + pupil.Height)) return;
  const int ox = patch.x0 - pupil.Left, oy = patch.y0 - pupil.Top;
  auto inPupil = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < patch.w && y < patch.h && pupil.Bits[size_t(y + oy) * pupil.Width + (x + ox)];
  };
  // A pixel still this red after the rule is part of the fringe.
  constexpr float kFringe = 0.12f;
  for (int y = 0; y < patch.h; ++y) {
    uint8_t* row = picture.Row(patch.y0 + y) + 3 * size_t(patch.x0);
    for (int x = 0; x < patch.w; ++x) {
      const float v = patch.Red(x, y);
      if (!inPupil(x, y) || v < kFringe) continue;
      // The mean of the pupil's neighbours that are no longer red, within two pixels.
      double sr = 0, sg = 0, sb = 0, n = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if ((dx || dy) && inPupil(nx, ny) && patch.Red(nx, ny) < kFringe) {
            const uint8_t* q = patch.Pixel(nx, ny);
            sb += q[0], sg += q[1], sr += q[2], n += 1;
          }
        }
      const uint8_t* p = patch.Pixel(x, y);
      uint8_t* out = row + 3 * x;
      if (n == 0) {
        // No calm neighbour: take the red down to the larger of green and blue.
        out[2] = static_cast<uint8_t>(std::max(p[0], p[1]));
        continue;
      }
      const double a = std::clamp((v - kFringe) / 0.25 + 0.5, 0.0, 1.0);
      const double nr = p[2] + a * (sr / n - p[2]);
      // Only ever lower a channel: the fringe darkens toward the pupil, it never brightens.
      out[2] = static_cast<uint8_t>(std::lround(std::min<double>(p[2], nr)));
      out[1] = static_cast<uint8_t>(std::lround(std::min<double>(p[1], p[1] + a * (sg / n - p[1]))));
      out[0] = static_cast<uint8_t>(std::lround(std::min<double>(p[0], p[0] + a * (sb / n - p[0]))));
      out[2] = std::max(out[2], std::min(out[1], out[0]));
    }
  }
}

void CorrectPupils(TIEBitmap& picture, const std::vector<TPupil>& pupils, const TEffectRec* lens)
{
  if (pupils.empty() || picture.IsEmpty()) return;
  TIESelection selection;
  selection.SetPictureSize(picture.Width(), picture.Height());
  for (const TPupil& p : pupils) SelectPupil(selection, p, selection.HasSelection());
  if (!selection.HasSelection()) return;
  CorrectEye(picture, selection, lens, [&](TIEBitmap& corrected) {
    for (const TPupil& p : pupils) TonePupilEdge(corrected, p);
  });
}
