// The eye correction recipe: red-eye removal inside a selection, then an optional colour lens
// over the same pixels. The one recipe of the preview, Apply and the command line.
#pragma once

#include <functional>

#include "ColorLens.h"
#include "IEBitmap.h"
#include "IEChanges.h"
#include "IESelection.h"

// The luminosity a colour lens is applied with.
inline constexpr double kLensLuminosity = 1.1;

// Corrects picture in place: red eyes removed inside selection (the whole picture when it
// selects nothing), then tinted with lens when its hue and saturation are both above 0.
// selection is fitted to the picture's size; it is not changed. A pixel kind that cannot be
// worked on leaves the picture as it was. afterRedEye, when given, runs on the picture between
// the two steps (the eye finder tones its pupils' edges there, inside the selection). Returns
// what changed: the selection's reach, or a change of another kind for the whole picture.
TIEChanges CorrectEye(TIEBitmap& picture, const TIESelection& selection, const TEffectRec* lens = nullptr,
                      const std::function<void(TIEBitmap&)>& afterRedEye = {});
