// The commands of irismender-cli.
#include "CliCommands.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "CliEyes.h"
#include "CodecSupport.h"
#include "ColorLens.h"
#include "Correction.h"
#include "ImageEnProc.h"
#include "ImageFiles.h"
#include "StreamConvert.h"

namespace {

constexpr const char* kProgram = "irismender-cli";

// The eye-region pane's magic-wand settings.
constexpr int kWandTolerance = 25;
constexpr bool kWandMaxFilter = true;

// A mistake in the command line: reported with the usage text, exit code 2.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure that names a file: exit code 1.
class TCliError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The picture and selection a processing object works on, as an image view holds them.
class TCliView : public IImageEnView {
 public:
  TIEBitmap& ViewBitmap() override { return m_bitmap; }
  TIESelection& ViewSelection() override { return m_selection; }
  void ViewUpdate() override {}

 private:
  TIEBitmap m_bitmap;
  TIESelection m_selection;
};

// One selection option of fix, in command-line order.
struct TShape {
  std::string option;
  std::vector<double> values;
};

std::vector<double> ParseNumbers(const std::string& option, const std::string& text, bool integers)
{
  std::vector<double> values;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(',', start);
    const std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    double v = 0;
    std::from_chars_result r{};
    if (integers) {
      int i = 0;
      r = std::from_chars(item.data(), item.data() + item.size(), i);
      v = i;
    } else {
      r = std::from_chars(item.data(), item.data() + item.size(), v);
    }
    if (item.empty() || r.ec != std::errc() || r.ptr != item.data() + item.size() || !std::isfinite(v))
      throw TUsageError(option + ": \"" + item + "\" is not " + (integers ? "an integer" : "a number"));
    values.push_back(v);
    if (end == std::string::npos) return values;
    start = end + 1;
  }
}

std::string Lower(std::string s)
{
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The preset of the colour-lens list with that name ("<None>" also as "None"), without regard to case.
const TEffectRec& FindLens(const std::string& name)
{
  std::string names;
  for (const TEffectRec& e : LensPresets()) {
    const std::string n = Lower(e.Name);
    if (Lower(name) == n || "<" + Lower(name) + ">" == n) return e;
    names += (names.empty() ? "" : ", ") + e.Name;
  }
  throw TUsageError("--lens: unknown lens \"" + name + "\" (one of " + names + ")");
}

void NeedCount(const std::vector<std::string>& args, size_t count)
{
  if (args.size() < count) throw TUsageError(args[0] + ": missing file name");
}

// Reads a picture, turned upright, with its metadata when asked, or fails naming the file.
void Load(const std::string& path, TIEBitmap& image, TIEMetadata* metadata = nullptr)
{
  TIEReadOptions options;
  options.Metadata = metadata;
  if (!LoadFromFile(path, image, options)) throw TCliError(path + ": no reader for this file type");
}

void CheckWriter(const std::string& path)
{
  if (!IEHasWriter(path)) throw TCliError(path + ": no writer for this file type");
}

// Writes a picture with the metadata of the photo it came from and, when known, what changed since.
void Save(const std::string& path, TIEBitmap& image, const TIEMetadata& metadata = {},
          const TIEChanges* changes = nullptr)
{
  if (!(changes ? SaveToFile(path, image, metadata, *changes) : SaveToFile(path, image, metadata)))
    throw TCliError(path + ": no writer for this file type");
}

int Info(const std::vector<std::string>& args, std::ostream& out)
{
  NeedCount(args, 2);
  if (args.size() > 2) throw TUsageError("info: one file only");
  TIEBitmap image;
  Load(args[1], image);
  const TIEFormatRecord* format = IEFormatOfContent(args[1]);
  out << image.Width() << ' ' << image.Height() << ' ' << IEPixelKindName(image.PixelKind()) << ' '
      << (format ? format->Description : VideoFormat().Description) << '\n';
  return cliOk;
}

int Convert(const std::vector<std::string>& args)
{
  NeedCount(args, 3);
  if (args.size() > 3) throw TUsageError("convert: too many arguments");
  CheckWriter(args[2]);
  if (IEStreamConvert(args[1], args[2])) return cliOk;
  TIEBitmap image;
  TIEMetadata metadata;
  Load(args[1], image, &metadata);
  Save(args[2], image, metadata);
  return cliOk;
}

// Builds the selection of the options on the view's picture as the eye-region pane's tools
// do; every option after the first extends the selection, as Shift does.
void Select(TIESelection& sel, int width, int height, TIEBitmap* picture, const std::vector<TShape>& shapes)
{
  sel.SetPictureSize(width, height);
  sel.WandTolerance = kWandTolerance;
  sel.WandMaxFilter = kWandMaxFilter;
  bool extend = false;
  for (const TShape& s : shapes) {
    const std::vector<double>& v = s.values;
    auto points = [&]() {
      std::vector<TPoint> p;
      for (size_t i = 0; i + 1 < v.size(); i += 2) p.push_back({static_cast<int>(v[i]), static_cast<int>(v[i + 1])});
      return p;
    };
    if (s.option == "--rect")
      sel.SelectRectangle(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                          static_cast<int>(v[3]), extend);
    else if (s.option == "--ellipse")
      sel.SelectEllipse(v[0], v[1], v[2], v[3], extend);
    else if (s.option == "--polygon")
      sel.SelectPolygon(points(), extend);
    else if (s.option == "--lasso") {
      // Lasso points are not cut to the picture, but every row between them costs time: points
      // far beyond a few picture sizes (a slip of the keyboard, not a shape) are brought in.
      const int64_t reach = 4 * int64_t(std::max(width, height)) + 16;
      std::vector<TPoint> lasso = points();
      for (TPoint& q : lasso) {
        q.x = static_cast<int32_t>(std::clamp<int64_t>(q.x, -reach, reach));
        q.y = static_cast<int32_t>(std::clamp<int64_t>(q.y, -reach, reach));
      }
      sel.SelectLasso(lasso, extend);
    } else
      sel.SelectMagicWand(*picture, static_cast<int>(v[0]), static_cast<int>(v[1]), extend);
    extend = true;
  }
}

// Fix without holding the whole picture where the file formats allow it: the selection comes
// from shapes alone (no wand, no eye finder), and only the rows it covers are read as a picture
// and corrected; every other row goes from the input to the output as convert moves it. False,
// having written nothing, when the whole picture is needed.
bool FixStreamed(const std::string& in, const std::string& out, const std::vector<TShape>& shapes,
                 const TEyeRequest& eyes, const TEffectRec* lens)
{
  if (shapes.empty() || eyes.Any()) return false;
  for (const TShape& s : shapes)
    if (s.option == "--wand") return false;
  TIESelection whole;
  int first = 0;
  const auto plan = [&](int width, int height) {
    Select(whole, width, height, nullptr, shapes);
    if (!whole.HasSelection()) throw TCliError(in + ": the selection options select no pixel of the picture");
    const TIEMask& mask = whole.Mask();
    first = mask.Y1;
    return TIEStreamBand{mask.Y1, mask.Y2 - mask.Y1 + 1};
  };
  const auto work = [&](TIEBitmap& band) {
    TIESelection part;
    part.TakeRows(whole, first, band.Height());
    CorrectEye(band, part, lens);
  };
  return IEStreamConvertWithBand(in, out, plan, work);
}

int Fix(const std::vector<std::string>& args, std::ostream& err, TCliReport* report)
{
  NeedCount(args, 3);
  std::vector<TShape> shapes;
  const TEffectRec* lens = nullptr;
  TEyeRequest eyes;
  for (size_t i = 3; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--auto") {
      eyes.automatic = true;
      continue;
    }
    if (i + 1 >= args.size()) throw TUsageError(option + ": missing value");
    const std::string& value = args[++i];
    if (option == "--lens") {
      lens = &FindLens(value);
      continue;
    }
    if (option == "--eye") {
      AddEyePoint(eyes, value);
      continue;
    }
    size_t count = 0, minimum = 0;
    if (option == "--rect" || option == "--ellipse")
      count = 4;
    else if (option == "--wand")
      count = 2;
    else if (option == "--polygon" || option == "--lasso")
      minimum = 6;  // three vertices
    else
      throw TUsageError("unknown option " + option);
    const std::vector<double> values = ParseNumbers(option, value, option != "--ellipse");
    if (count && values.size() != count)
      throw TUsageError(option + " takes " + std::to_string(count) + " numbers separated by commas");
    if (minimum && (values.size() < minimum || values.size() % 2))
      throw TUsageError(option + " takes at least three X,Y pairs");
    if (option == "--ellipse" && (values[2] < 0 || values[3] < 0)) throw TUsageError("--ellipse: negative radius");
    shapes.push_back({option, values});
  }
  CheckWriter(args[2]);
  if (FixStreamed(args[1], args[2], shapes, eyes, lens)) {
    if (report) report->eyesFixed = 0;
    return cliOk;
  }

  TCliView view;
  // The photo view holds its picture in a display bitmap; this one gets the same pixel kinds.
  TIEMetadata metadata;
  Load(args[1], view.ViewBitmap(), &metadata);
  IEToDisplayKind(view.ViewBitmap());
  Select(view.ViewSelection(), view.ViewBitmap().Width(), view.ViewBitmap().Height(), &view.ViewBitmap(), shapes);
  if (!shapes.empty() && !view.ViewSelection().HasSelection())
    throw TCliError(args[1] + ": the selection options select no pixel of the picture");
  // Found pupils join the selection; when eyes were asked for and none is there, nothing changes.
  const std::vector<TPupil> pupils = FindRequestedEyes(view.ViewBitmap(), eyes);
  for (const TPupil& p : pupils) SelectPupil(view.ViewSelection(), p, view.ViewSelection().HasSelection());
  if (report) report->eyesFixed = static_cast<int>(pupils.size());
  if (eyes.automatic && pupils.empty()) err << kProgram << ": " << args[1] << ": no red eye found\n";
  if (eyes.Any() && !view.ViewSelection().HasSelection()) {
    const TIEChanges none;
    Save(args[2], view.ViewBitmap(), metadata, &none);
    return cliOk;
  }

  // The pupils' red fringe is toned down after the red-eye routine, before any lens.
  const TIEChanges changes = CorrectEye(view.ViewBitmap(), view.ViewSelection(), lens, [&](TIEBitmap& picture) {
    for (const TPupil& p : pupils) TonePupilEdge(picture, p);
  });
  Save(args[2], view.ViewBitmap(), metadata, &changes);
  return cliOk;
}

}  // namespace

std::string CliUsage()
{
  return std::string("Usage:\n") + "  " + kProgram +
         " info FILE\n"
         "      prints width, height, pixel kind and format of FILE, turned upright\n"
         "  " +
         kProgram +
         " convert IN OUT\n"
         "      reads IN, turned upright, and writes OUT in the format of its extension\n"
         "  " +
         kProgram +
         " fix IN OUT [--rect X1,Y1,X2,Y2] [--ellipse CX,CY,RX,RY] [--polygon X,Y,X,Y,...]\n"
         "      [--lasso X,Y,...] [--wand X,Y] [--eye X,Y] [--auto] [--lens NAME]\n"
         "      removes red eyes inside the selection (the whole picture without one) and writes OUT;\n"
         "      each selection option after the first adds to the selection; --eye adds the red pupil\n"
         "      found at a point (repeatable; fails when there is none), --auto every red pupil found\n"
         "      (OUT is written unchanged when there is none); --lens tints the corrected pixels with\n"
         "      a colour lens: <None>, Gray, Blue, Green or Brown\n"
         "  " +
         kProgram +
         " fix --auto (-o DIR | --suffix TEXT | --in-place) [-j N] [--lens NAME] IN...\n"
         "      corrects every red eye of a whole album: into DIR under the same names, beside each\n"
         "      photo with TEXT added to its name, or over the photos themselves; N photos at a time\n"
         "      (default: the number of processors); a photo that fails is reported and the others\n"
         "      go on\n"
         "  " +
         kProgram +
         " detect IN\n"
         "      prints one line CX CY RX RY CONFIDENCE (0.5 to 1) per red eye found in IN, turned\n"
         "      upright\n"
         "  " +
         kProgram +
         " --help\n"
         "Exit status: 0 done, 1 a file could not be read, corrected or written, 2 bad arguments.\n";
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, TCliReport* report)
{
  try {
    if (args.empty()) throw TUsageError("no command");
    const std::string& command = args[0];
    if (command == "--help" || command == "-h") {
      out << CliUsage();
      return cliOk;
    }
    if (command == "info") return Info(args, out);
    if (command == "convert") return Convert(args);
    if (command == "fix") return IsAlbumFix(args) ? RunAlbum(args, out, err) : Fix(args, err, report);
    if (command == "detect") return RunDetect(args, out);
    throw TUsageError("unknown command " + command);
  } catch (const TUsageError& e) {
    err << kProgram << ": " << IEPrintableName(e.what()) << '\n' << CliUsage();
    return cliUsage;
  } catch (const ECliUsage& e) {
    err << kProgram << ": " << IEPrintableName(e.what()) << '\n' << CliUsage();
    return cliUsage;
  } catch (const std::bad_alloc&) {
    err << kProgram << ": " << (args.size() > 1 ? IEPrintableName(args[1]) + ": " : "") << "not enough memory\n";
  } catch (const EImageFileError& e) {
    err << kProgram << ": " << IEPrintableName(e.what()) << '\n';
  } catch (const TCliError& e) {
    err << kProgram << ": " << IEPrintableName(e.what()) << '\n';
  } catch (const std::exception& e) {
    err << kProgram << ": " << (args.size() > 1 ? IEPrintableName(args[1]) + ": " : "") << e.what() << '\n';
  }
  return cliFailed;
}
