// irismender-cli and the eye finder: the --eye and --auto options of fix, the detect command and
// the correction of a whole album of photos at once.
#pragma once

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "EyeFinder.h"

class TIEBitmap;

// A mistake in the command line found by the eye options or the album: exit code 2 with the usage.
class ECliUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What fix was asked to find: points clicked on eyes and whether to find every red eye.
struct TEyeRequest {
  struct TPoint {
    int x = 0, y = 0;
  };
  std::vector<TPoint> points;
  bool automatic = false;
  bool Any() const { return automatic || !points.empty(); }
};

// Reads the value of --eye ("X,Y") into the request; throws ECliUsage when it is not two integers.
void AddEyePoint(TEyeRequest& request, const std::string& value);

// The pupils to correct on an upright picture: the one found at each point (throws
// std::runtime_error "no red eye found near X,Y" for a point without one) and, with automatic,
// every red eye found. A palette picture is turned into ie24RGB first, as the correction would.
std::vector<TPupil> FindRequestedEyes(TIEBitmap& picture, const TEyeRequest& request);

// "detect IN": one line "CX CY RX RY CONFIDENCE" per red eye, one decimal each. Throws what the
// image-file layer throws for a file it cannot read.
int RunDetect(const std::vector<std::string>& args, std::ostream& out);

// Whether a fix command line asks for an album (-o DIR, --suffix TEXT or --in-place).
bool IsAlbumFix(const std::vector<std::string>& args);

// "fix --auto (-o DIR | --suffix TEXT | --in-place) [-j N] [--lens NAME] IN...": corrects every
// input as a single fix would, -j at a time, with a progress bar when err is a terminal and a
// summary on out. Returns 0 when every photo was corrected, 1 when any failed (each reported on
// err); throws ECliUsage for bad arguments.
int RunAlbum(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
