// The eye finder: the red pupil around a click, every red pupil of a photo, and the correction
// of found pupils with the red-eye routine plus a toning of the red fringe at their edge.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class TIEBitmap;
class TIEMask;
struct TEffectRec;
class TIESelection;

// One red pupil: its mask in a box of the picture, its fitted ellipse and how sure the finder is.
struct TPupil {
  // The box in picture pixels (left, top, size) that Bits covers.
  int Left = 0, Top = 0, Width = 0, Height = 0;
  // Width × Height bytes, top row first: 1 = pupil pixel (catch-lights and lashes inside included).
  std::vector<uint8_t> Bits;
  // Centre, and the half extents along x and y of the ellipse with the mask's moments.
  double CX = 0, CY = 0, RX = 0, RY = 0;
  // The fitted ellipse's semi-axes (Major >= Minor) and the major axis' angle in radians from +x.
  double Major = 0, Minor = 0, Angle = 0;
  // 0..1: how much the pupil and its surroundings look like a red eye.
  double Confidence = 0;

  // Whether the picture pixel (x, y) belongs to the pupil.
  bool Contains(int x, int y) const;
  // The number of pupil pixels.
  int Area() const;
};

// Progress of FindRedEyes, 0..100.
using TEyeFinderProgress = std::function<void(int percent)>;

// The red pupil around the picture pixel (x, y), clicked anywhere on it or up to about one pupil
// radius off its centre. Nothing when no red, roughly round, eye-sized blob lies there (lips, red
// skin, clothes, eyelid rims, a red background) or the picture is not ie24RGB.
std::optional<TPupil> FindPupil(TIEBitmap& picture, int x, int y);

// Every red pupil of the picture with its confidence, best first; empty for a picture that is
// not ie24RGB. A found eye's confidence runs from 0.5 (just enough: a red pupil with a partner
// or an iris in skin) to 1 (a round, clear pupil in a face, with its partner). Reports progress
// when asked. Reads the picture only.
std::vector<TPupil> FindRedEyes(TIEBitmap& picture, const TEyeFinderProgress& progress = {});

// Sets the pupil's pixels in a mask of the picture's size and grows its bounds.
void AddPupilToMask(TIEMask& mask, const TPupil& pupil);

// Makes the pupil the selection of a view's picture (extend adds it, as Shift does): an outline
// for the view to draw and exactly the pupil's pixels in the mask.
void SelectPupil(TIESelection& selection, const TPupil& pupil, bool extend);

// After the red-eye routine has corrected the pixels inside the pupil, lowers the red of the
// pupil's pixels that the routine left red toward their corrected neighbours. Changes nothing
// outside the pupil's mask; a picture that is not ie24RGB is left alone.
void TonePupilEdge(TIEBitmap& picture, const TPupil& pupil);

// The whole correction of found pupils on a picture: the correction recipe (CorrectEye: the
// red-eye routine through the processing frame, as the manual tools run it) inside their masks,
// with TonePupilEdge on each before the optional colour lens. Does nothing for no pupils.
void CorrectPupils(TIEBitmap& picture, const std::vector<TPupil>& pupils, const TEffectRec* lens = nullptr);
