// Rendered eyes for the eye finder's tests and benchmark: skin, an almond of sclera between the
// eyelids, an iris, a red (or dark) pupil with catch-lights, lashes and glasses reflections,
// drawn with 4 × 4 supersampling, and the true pupil mask to measure against.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "IEBitmap.h"

namespace eyerender {

struct Rgb {
  double r = 0, g = 0, b = 0;
};

inline Rgb Mix(Rgb a, Rgb b, double t)
{
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// One eye. Sizes in pixels, angles in radians.
struct Eye {
  double cx = 0, cy = 0;
  double pupil = 10;       // pupil radius (semi-major axis)
  double aspect = 1;       // semi-major / semi-minor of the pupil (a cat's slit is > 1)
  double angle = 0;        // of the pupil's major axis
  double irisScale = 2.2;  // iris radius / pupil radius (of the minor axis for slits)
  double openness = 0.75;  // eyelid opening's half height / iris radius
  Rgb pupilColour{200, 30, 35};
  Rgb pupilRim{120, 20, 25};  // the pupil's colour at its edge (red pupils darken outward)
  double redPart = 1;         // share of the pupil that is red, from the bottom (partly red pupils)
  Rgb iris{70, 100, 130};
  Rgb sclera{225, 220, 215};
  Rgb lid{150, 95, 85};     // the eyelid rim's colour
  int lashes = 6;           // lashes from the upper lid
  bool lashAcross = false;  // one lash runs across the pupil
  bool glint = true;
  double glintDx = 0.3, glintDy = -0.3;  // of the glint's centre, in pupil radii
  bool glasses = false;                  // a bright reflection band of a lens across the eye
  // The pupil's true extent, for the ground truth.
  bool InPupil(double x, double y) const
  {
    const double dx = x - cx, dy = y - cy, c = std::cos(angle), s = std::sin(angle);
    const double u = dx * c + dy * s, v = -dx * s + dy * c;
    return (u * u) / (pupil * pupil) + (v * v * aspect * aspect) / (pupil * pupil) <= 1.0;
  }
  double IrisRadius() const { return pupil / (aspect > 1 ? aspect : 1) * irisScale * (aspect > 1 ? aspect * 0.8 : 1); }
};

// Colour of the scene at a point: skin, then the eye if inside its lids.
inline Rgb EyeColour(const Eye& e, double x, double y, Rgb skin, bool& covered)
{
  covered = false;
  const double ir = e.IrisRadius();
  const double halfW = ir * 1.9, halfH = ir * e.openness + 1;
  const double dx = x - e.cx, dy = y - e.cy;
  // The lids: two arcs meeting at the corners; inside them the eye, outside skin.
  const double t = dx / halfW;
  if (std::abs(t) >= 1) return skin;
  const double lidY = halfH * (1 - t * t);
  const double ady = std::abs(dy);
  if (ady > lidY + 1.2) {
    covered = std::hypot(dx, dy) <= ir;
    return skin;
  }
  if (ady > lidY) {
    covered = std::hypot(dx, dy) <= ir;
    return e.lid;  // the rim of the lid, about a pixel wide
  }
  const double rr = std::hypot(dx, dy);
  Rgb c = e.sclera;
  if (rr <= ir) {
    const double spoke = 0.85 + 0.15 * std::sin(std::atan2(dy, dx) * 23);
    c = {e.iris.r * spoke, e.iris.g * spoke, e.iris.b * spoke};
    if (rr > ir - 1.2) c = Mix(c, {30, 30, 35}, 0.6);  // the limbal ring
  }
  if (e.InPupil(x, y)) {
    const double cs = std::cos(e.angle), sn = std::sin(e.angle);
    const double u = dx * cs + dy * sn, v = -dx * sn + dy * cs;
    const double q = std::sqrt(u * u + v * v * e.aspect * e.aspect) / e.pupil;
    const bool red = (dy / e.pupil) >= 1 - 2 * e.redPart;
    c = red ? Mix(e.pupilColour, e.pupilRim, q * q) : Rgb{25, 18, 20};
    if (e.glint) {
      const double gx = e.cx + e.glintDx * e.pupil, gy = e.cy + e.glintDy * e.pupil;
      const double gr = std::max(0.8, e.pupil * 0.22);
      if (std::hypot(x - gx, y - gy) <= gr) c = {250, 250, 245};
    }
  }
  // Lashes: dark curves from the upper lid downwards.
  for (int i = 0; i < e.lashes; ++i) {
    const double lx = e.cx + halfW * (-0.7 + 1.4 * i / std::max(1, e.lashes - 1));
    const double ly = e.cy - halfH * (1 - std::pow((lx - e.cx) / halfW, 2));
    const double along = y - ly;
    if (along >= 0 && along <= ir * 0.45 && std::abs(x - (lx + along * 0.25)) <= std::max(0.35, ir * 0.03))
      c = {35, 25, 25};
  }
  if (e.lashAcross) {
    const double lx = e.cx - e.pupil * 0.2 + (y - e.cy) * 0.3;
    if (std::abs(x - lx) <= std::max(0.5, e.pupil * 0.06) && std::abs(y - e.cy) <= e.pupil * 1.5) c = {30, 22, 22};
  }
  if (e.glasses) {
    const double band = (x - e.cx) * 0.5 + (y - e.cy) - ir * 0.9;
    if (std::abs(band) < ir * 0.25) c = Mix(c, {245, 245, 250}, 0.55);
  }
  return c;
}

// Draws scene(x, y) → Rgb into a region of a picture with 4 × 4 supersampling.
template <class Scene>
void Paint(TIEBitmap& pic, int x0, int y0, int x1, int y1, Scene scene)
{
  x0 = std::max(0, x0), y0 = std::max(0, y0), x1 = std::min(pic.Width(), x1), y1 = std::min(pic.Height(), y1);
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = pic.Row(y);
    for (int x = x0; x < x1; ++x) {
      Rgb sum;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const Rgb c = scene(x + (sx + 0.5) / 4, y + (sy + 0.5) / 4);
          sum.r += c.r, sum.g += c.g, sum.b += c.b;
        }
      row[3 * x + 0] = static_cast<uint8_t>(std::clamp(sum.b / 16, 0.0, 255.0));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(sum.g / 16, 0.0, 255.0));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(sum.r / 16, 0.0, 255.0));
    }
  }
}

// Fills a picture with skin of a gentle gradient.
inline void PaintSkin(TIEBitmap& pic, Rgb skin)
{
  for (int y = 0; y < pic.Height(); ++y) {
    uint8_t* row = pic.Row(y);
    for (int x = 0; x < pic.Width(); ++x) {
      const double shade = 0.9 + 0.1 * std::sin(x * 0.01) * std::cos(y * 0.013);
      row[3 * x + 0] = static_cast<uint8_t>(std::clamp(skin.b * shade, 0.0, 255.0));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(skin.g * shade, 0.0, 255.0));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(skin.r * shade, 0.0, 255.0));
    }
  }
}

// Draws one eye over the skin already in the picture.
inline void PaintEye(TIEBitmap& pic, const Eye& e, Rgb skin)
{
  const double reach = e.IrisRadius() * 2.2 + 4;
  Paint(pic, static_cast<int>(e.cx - reach), static_cast<int>(e.cy - reach), static_cast<int>(e.cx + reach) + 1,
        static_cast<int>(e.cy + reach) + 1, [&](double x, double y) {
          bool covered;
          return EyeColour(e, x, y, skin, covered);
        });
}

// The true pupil: pixels at least half covered by the visible pupil (not under a lid).
inline std::vector<uint8_t> PupilTruth(const TIEBitmap& pic, const Eye& e)
{
  std::vector<uint8_t> truth(size_t(pic.Width()) * pic.Height(), 0);
  const double reach = e.pupil + 2;
  for (int y = std::max(0, int(e.cy - reach)); y < std::min(pic.Height(), int(e.cy + reach) + 1); ++y)
    for (int x = std::max(0, int(e.cx - reach)); x < std::min(pic.Width(), int(e.cx + reach) + 1); ++x) {
      int in = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
          bool covered;
          const Rgb skin{};
          EyeColour(e, px, py, skin, covered);
          const double halfW = e.IrisRadius() * 1.9, halfH = e.IrisRadius() * e.openness + 1;
          const double t = (px - e.cx) / halfW;
          const bool open = std::abs(t) < 1 && std::abs(py - e.cy) <= halfH * (1 - t * t);
          in += e.InPupil(px, py) && open;
        }
      truth[size_t(y) * pic.Width() + x] = in >= 8;
    }
  return truth;
}

// A lens' defocus: a Gaussian blur of the given deviation in pixels (none for 0).
inline void Blur(TIEBitmap& pic, double sigma)
{
  if (sigma <= 0) return;
  const int rad = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> k(2 * rad + 1);
  double sum = 0;
  for (int i = -rad; i <= rad; ++i) sum += k[i + rad] = std::exp(-i * i / (2 * sigma * sigma));
  for (double& v : k) v /= sum;
  const int w = pic.Width(), h = pic.Height();
  std::vector<double> a(size_t(w) * h * 3), b(a.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3 * w; ++x) a[size_t(y) * w * 3 + x] = pic.Row(y)[x];
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (int i = -rad; i <= rad; ++i) v += k[i + rad] * a[(size_t(y) * w + std::clamp(x + i, 0, w - 1)) * 3 + c];
        b[(size_t(y) * w + x) * 3 + c] = v;
      }
  for (int y = 0; y < h; ++y) {
    uint8_t* row = pic.Row(y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) {
        double v = 0;
        for (int i = -rad; i <= rad; ++i) v += k[i + rad] * b[(size_t(std::clamp(y + i, 0, h - 1)) * w + x) * 3 + c];
        row[3 * x + c] = static_cast<uint8_t>(std::clamp(std::lround(v), 0l, 255l));
      }
  }
}

// Light falling off across the picture: brightness from 1 - s to 1 + s along a slanted line.
inline void Shade(TIEBitmap& pic, double s)
{
  const int w = pic.Width(), h = pic.Height();
  for (int y = 0; y < h; ++y) {
    uint8_t* row = pic.Row(y);
    for (int x = 0; x < w; ++x) {
      const double f = 1 + s * ((x + 0.5 * y) / (1.5 * w) - 0.5) * 2;
      for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<uint8_t>(std::clamp(row[3 * x + c] * f, 0.0, 255.0));
    }
  }
}

// Adds Gaussian noise of the given deviation to every channel.
inline void AddNoise(TIEBitmap& pic, double sigma, uint32_t seed)
{
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0, sigma);
  for (int y = 0; y < pic.Height(); ++y) {
    uint8_t* row = pic.Row(y);
    for (int x = 0; x < 3 * pic.Width(); ++x) row[x] = static_cast<uint8_t>(std::clamp(row[x] + n(rng), 0.0, 255.0));
  }
}

}  // namespace eyerender
