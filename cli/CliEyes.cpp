// The eye finder on the command line: --eye and --auto, detect, and whole albums.
#include "CliEyes.h"

#include <unistd.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "CliCommands.h"
#include "IEBitmap.h"
#include "ImageFiles.h"

namespace fs = std::filesystem;

// Splits at the first comma, and each half must be non-empty and wholly read by from_chars, so
// "12,34" gives (12, 34). "12,", ",5", " 1,2", "+1,2" and "1,2,3" are all rejected; in the last
// one the second half stops at its comma. A number too large for int is rejected as well.
void AddEyePoint(TEyeRequest& request, const std::string& value)
{
  const size_t comma = value.find(',');
  int xy[2] = {0, 0};
  bool ok = comma != std::string::npos;
  for (int i = 0; i < 2 && ok; ++i) {
    const char* b = value.data() + (i ? comma + 1 : 0);
    const char* e = i ? value.data() + value.size() : value.data() + comma;
    const std::from_chars_result r = std::from_chars(b, e, xy[i]);
    ok = b != e && r.ec == std::errc() && r.ptr == e;
  }
  if (!ok) throw ECliUsage("--eye takes a point X,Y of two integers, not \"" + value + "\"");
  request.points.push_back({xy[0], xy[1]});
}

// Clicked points come first and keep their order. The first point without a pupil throws, so the
// caller never gets a partial list.
std::vector<TPupil> FindRequestedEyes(TIEBitmap& picture, const TEyeRequest& request)
{
  std::vector<TPupil> pupils;
  // An empty request returns before the palette conversion, so the picture stays unchanged.
  if (!request.Any()) return pupils;
  // This converts the caller's picture in place, so the later correction works on the same pixels
  // that the search saw.
  if (picture.PixelKind() == ie8p) picture.ConvertTo(ie24RGB);
  for (const TEyeRequest::TPoint& p : request.points) {
    std::optional<TPupil> found = FindPupil(picture, p.x, p.y);
    if (!found) throw std::runtime_error("no red eye found near " + std::to_string(p.x) + "," + std::to_string(p.y));
    pupils.push_back(std::move(*found));
  }
  if (request.automatic)
    for (TPupil& p : FindRedEyes(picture)) {
      // A pupil already clicked is not corrected twice.
      bool known = false;
      // The centre is truncated to int. Automatic finds are appended to the same vector, so a
      // later automatic find inside an earlier one is dropped too.
      for (const TPupil& q : pupils) known = known || q.Contains(static_cast<int>(p.CX), static_cast<int>(p.CY));
      if (!known) pupils.push_back(std::move(p));
    }
  return pupils;
}

// args[0] is the command name, so exactly one file name must follow it.
int RunDetect(const std::vector<std::string>& args, std::ostream& out)
{
  if (args.size() < 2) throw ECliUsage("detect: missing file name");
  if (args.size() > 2) throw ECliUsage("detect: one file only");
  TIEBitmap picture;
  if (!LoadFromFile(args[1], picture, TIEReadOptions{})) throw std::runtime_error("no reader for this file type");
  IEToDisplayKind(picture);
  if (picture.PixelKind() == ie8p) picture.ConvertTo(ie24RGB);
  std::ostringstream lines;
  // The fixed one-decimal format is set on a local stream, so out's own flags stay as they were.
  // For example, 12.345 prints as "12.3".
  lines << std::fixed << std::setprecision(1);
  for (const TPupil& p : FindRedEyes(picture))
    lines << p.CX << ' ' << p.CY << ' ' << p.RX << ' ' << p.RY << ' ' << p.Confidence << '\n';
  out << lines.str();
  return cliOk;
}

// Any argument after the command name counts, wherever it stands.
bool IsAlbumFix(const std::vector<std::string>& args)
{
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == "-o" || args[i] == "--suffix" || args[i] == "--in-place") return true;
  return false;
}

namespace {

// Options of fix that take a value and pass through to each photo's fix unchanged.
bool IsPassThrough(const std::string& option)
{
  return option == "--lens" || option == "--rect" || option == "--ellipse" || option == "--polygon" ||
         option == "--lasso" || option == "--wand";
}

// Rounds to whole seconds and clamps negative values to zero. 75 gives "1:15" and 3725.4 gives
// "1:02:05". Minutes are zero-padded only when hours are shown.
std::string Clock(double seconds)
{
  const long s = std::lround(std::max(0.0, seconds));
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

struct TAlbumJob {
  // failed and eyes are written only under the album's mutex, once the job has run.
  std::string input, output, failure;  // failure: set before the run for a job that cannot run
  bool done = false, failed = false;
  int eyes = 0;
};

}  // namespace

// Parses and checks every argument, plans one output per input, then runs each photo's fix through
// RunCli on a pool of threads. Counters and err are shared under one mutex.
int RunAlbum(const std::vector<std::string>& args, std::ostream& out, std::ostream& err)
{
  std::string dir, suffix;
  bool inPlace = false, automatic = false;
  // Each occurrence counts, so "-o a -o b" makes 2 and is rejected like mixing two kinds.
  int where = 0;  // how many of -o, --suffix, --in-place
  // hardware_concurrency may return 0; the max keeps at least one worker.
  unsigned jobsAtOnce = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::string> passThrough, inputs;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Advances i past the value, so the value is never parsed again as an option or an input.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw ECliUsage(a + ": missing value");
      return args[++i];
    };
    if (a == "--auto")
      automatic = true;
    else if (a == "--in-place")
      inPlace = true, ++where;
    else if (a == "-o")
      dir = value(), ++where;
    else if (a == "--suffix") {
      suffix = value(), ++where;
      if (suffix.empty() || suffix.find('/') != std::string::npos)
        throw ECliUsage("--suffix: the text must be non-empty and hold no '/'");
    } else if (a == "-j") {
      const std::string& v = value();
      int n = 0;
      const std::from_chars_result r = std::from_chars(v.data(), v.data() + v.size(), n);
      // The whole text must be a number from 1 to 256; "4x" and "0" fail.
      if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 1 || n > 256)
        throw ECliUsage("-j takes a number of photos from 1 to 256");
      jobsAtOnce = static_cast<unsigned>(n);
    } else if (a == "--eye")
      throw ECliUsage("--eye names a point of one photo; an album is corrected with --auto");
    else if (IsPassThrough(a)) {
      // Kept as option-value pairs and appended after --auto to every photo's fix.
      passThrough.push_back(a);
      passThrough.push_back(value());
    } else if (!a.empty() && a[0] == '-')
      throw ECliUsage("unknown option " + a);
    else
      inputs.push_back(a);
  }
  if (!automatic) throw ECliUsage("an album is corrected with --auto");
  if (where != 1) throw ECliUsage("an album takes one of -o DIR, --suffix TEXT and --in-place");
  if (inputs.empty()) throw ECliUsage("fix: no photos given");
  // The error of create_directories is ignored; whether a folder now exists decides.
  if (!dir.empty()) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir)) throw std::runtime_error(dir + ": cannot create the folder");
  }

  // Where each photo goes; an input never gets overwritten unless --in-place asks for it, and
  // no two inputs share an output.
  std::vector<TAlbumJob> jobs(inputs.size());
  // Maps the normalised output path to the index of the first job that claimed it; later claimants
  // fail with a message naming it.
  std::map<std::string, size_t> taken;
  for (size_t i = 0; i < inputs.size(); ++i) {
    TAlbumJob& job = jobs[i];
    job.input = inputs[i];
    const fs::path in(inputs[i]);
    if (inPlace)
      job.output = inputs[i];
    else if (!dir.empty())
      job.output = (fs::path(dir) / in.filename()).string();
    else
      job.output = (in.parent_path() / (in.stem().string() + suffix + in.extension().string())).string();
    std::error_code ec;
    // weakly_canonical makes "x/../a.jpg" and "a.jpg" the same key. When it fails, the raw output
    // text is the key.
    const fs::path key = fs::weakly_canonical(job.output, ec);
    if (!inPlace && fs::exists(in) && fs::equivalent(in, job.output, ec))
      job.failure = job.input + ": the output would replace the photo itself (--in-place does that)";
    else if (auto [it, fresh] = taken.emplace(ec ? job.output : key.string(), i); !fresh)
      job.failure = job.input + ": " + job.output + " is already the output of " + jobs[it->second].input;
  }

  // The bar is drawn only when err really is std::cerr and stderr is a terminal; a redirected err
  // gets plain messages.
  const bool terminal = &err == &std::cerr && isatty(STDERR_FILENO);
  std::mutex lock;
  // Each fetch-and-increment hands out one index, so every job runs on exactly one thread.
  std::atomic<size_t> next{0};
  size_t done = 0, failed = 0, withoutEyes = 0;
  int eyes = 0;
  const auto start = std::chrono::steady_clock::now();
  auto bar = [&]() {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t total = jobs.size();
    // total is never zero, because an empty album was rejected. With 7 of 20 done, filled =
    // 30*7/20 = 10 by integer division.
    const int width = 30, filled = static_cast<int>(width * done / total);
    std::string line = "\r[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
                       std::to_string(done) + "/" + std::to_string(total) + " photos, " + std::to_string(eyes) +
                       " red eyes fixed";
    // The remaining time is the mean time so far times the jobs left. 14 s for 7 done with 13 left
    // gives "0:26 left".
    if (done > 0 && done < total) line += ", " + Clock(elapsed / done * (total - done)) + " left";
    err << line << "\x1b[K" << std::flush;
  };
  auto work = [&]() {
    for (;;) {
      const size_t i = next++;
      if (i >= jobs.size()) return;
      TAlbumJob& job = jobs[i];
      // ignored takes the fix's standard output; message collects its errors for err.
      std::ostringstream message, ignored;
      // Starts as failed, so a job rejected during planning counts as failed without running.
      int code = cliFailed;
      TCliReport report;
      if (job.failure.empty()) {
        std::vector<std::string> fix{"fix", job.input, job.output, "--auto"};
        fix.insert(fix.end(), passThrough.begin(), passThrough.end());
        code = RunCli(fix, ignored, message, &report);
      } else {
        message << "irismender-cli: " << job.failure << '\n';
      }
      // The counters, err and the bar are shared by all workers.
      std::lock_guard<std::mutex> guard(lock);
      ++done;
      job.failed = code != cliOk;
      job.eyes = report.eyesFixed;
      if (job.failed) {
        ++failed;
        // Clears the bar line so the error starts at column 0; the bar is redrawn below it.
        if (terminal) err << "\r\x1b[K";
        err << message.str();
      } else {
        eyes += report.eyesFixed;
        // The bool adds 1 for a corrected photo with no red eye.
        withoutEyes += report.eyesFixed == 0;
      }
      if (terminal) bar();
    }
  };
  if (terminal) bar();
  std::vector<std::thread> threads;
  // The calling thread works too, so count-1 threads are started; with -j 1 or one photo, no
  // thread is made.
  const unsigned count = std::min<unsigned>(jobsAtOnce, static_cast<unsigned>(jobs.size()));
  for (unsigned t = 1; t < count; ++t) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  if (terminal) err << '\n';
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  out << jobs.size() << " photos: " << jobs.size() - failed << " corrected (" << eyes << " red eyes fixed, "
      << withoutEyes << " without red eyes), " << failed << " failed, in " << Clock(elapsed) << '\n';
  return failed ? cliFailed : cliOk;
}
