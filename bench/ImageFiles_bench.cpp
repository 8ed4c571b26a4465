// Reading and writing photos through the front against the plain libraries: a 6000 x 4000 JPEG
// loaded with LoadFromFile against libjpeg-turbo's decode alone, saved with SaveToFile against
// its encode alone, and the same for a 3000 x 2000 PNG with libpng (ours at zlib level 3, the
// plain one at libpng's default). Each iteration runs both
// sides in turn on the same file, so the ratio counter holds even when the machine's speed drifts.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "BenchUtil.h"
#include "ImageFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b)
{
  return std::chrono::duration<double>(b - a).count();
}

// A private folder for the files, removed at exit.
const std::string& Folder()
{
  static const std::string folder = [] {
    const char* t = std::getenv("TMPDIR");
    std::string templ = std::string(t && *t ? t : "/tmp") + "/iris-bench-XXXXXX";
    if (!mkdtemp(templ.data())) std::abort();
    std::atexit([] { std::filesystem::remove_all(Folder()); });
    return templ;
  }();
  return folder;
}

// The photo-like picture of a size, made once.
TIEBitmap& Picture(int w, int h)
{
  static TIEBitmap big, small;
  TIEBitmap& b = w == 6000 ? big : small;
  if (b.IsEmpty()) {
    b.SetFileThreshold(INT64_MAX);
    b.Allocate(w, h, ie24RGB);
    FillPhotoLike(b);
  }
  return b;
}

// The picture's pixels top row first, as a plain program keeps them.
std::unique_ptr<uint8_t[]> Contiguous(TIEBitmap& b)
{
  const size_t row = static_cast<size_t>(b.Width()) * 3;
  std::unique_ptr<uint8_t[]> p(new uint8_t[row * b.Height()]);
  for (int y = 0; y < b.Height(); ++y) std::copy_n(b.Row(y), row, p.get() + row * y);
  return p;
}

// libjpeg-turbo alone: decode a file into one block of blue, green, red pixels.
void PlainJpegDecode(const std::string& path)
{
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  FILE* f = std::fopen(path.c_str(), "rb");
  jpeg_stdio_src(&c, f);
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&c);
  const size_t row = static_cast<size_t>(c.output_width) * 3;
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[row * c.output_height]);
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = pixels.get() + row * c.output_scanline;
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  std::fclose(f);
  benchmark::DoNotOptimize(pixels.get());
}

// libjpeg-turbo alone: encode one block of blue, green, red pixels at quality 80.
void PlainJpegEncode(const std::string& path, const uint8_t* pixels, int w, int h)
{
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  c.input_components = 3;
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 80, TRUE);
  jpeg_start_compress(&c, TRUE);
  const size_t row = static_cast<size_t>(w) * 3;
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = const_cast<uint8_t*>(pixels) + row * c.next_scanline;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

void PlainPngDecode(const std::string& path)
{
  FILE* f = std::fopen(path.c_str(), "rb");
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_read_info(png, info);
  png_set_bgr(png);
  png_read_update_info(png, info);
  const size_t row = png_get_rowbytes(png, info);
  const png_uint_32 h = png_get_image_height(png, info);
  std::unique_ptr<uint8_t[]> pixels(new uint8_t[row * h]);
  for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, pixels.get() + row * y, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  benchmark::DoNotOptimize(pixels.get());
}

void PlainPngEncode(const std::string& path, const uint8_t* pixels, int w, int h)
{
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  for (int y = 0; y < h; ++y) png_write_row(png, pixels + static_cast<size_t>(w) * 3 * y);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void Report(benchmark::State& state, double ours, double plain)
{
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["plain_ms"] = plain / n * 1e3;
  state.counters["ratio"] = ours / plain;
}

template <bool Png>
void BM_Load(benchmark::State& state)
{
  const int w = Png ? 3000 : 6000, h = Png ? 2000 : 4000;
  const std::string path = Folder() + (Png ? "/load.png" : "/load.jpg");
  if (!std::filesystem::exists(path)) {
    std::unique_ptr<uint8_t[]> pixels = Contiguous(Picture(w, h));
    Png ? PlainPngEncode(path, pixels.get(), w, h) : PlainJpegEncode(path, pixels.get(), w, h);
  }
  double ours = 0, plain = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    {
      TIEBitmap image;
      if (!LoadFromFile(path, image)) state.SkipWithError("no reader");
      benchmark::DoNotOptimize(image.Row(0));
    }
    const auto t1 = Clock::now();
    Png ? PlainPngDecode(path) : PlainJpegDecode(path);
    const auto t2 = Clock::now();
    ours += Seconds(t0, t1);
    plain += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  Report(state, ours, plain);
}

template <bool Png>
void BM_Save(benchmark::State& state)
{
  const int w = Png ? 3000 : 6000, h = Png ? 2000 : 4000;
  TIEBitmap& image = Picture(w, h);
  const std::unique_ptr<uint8_t[]> pixels = Contiguous(image);
  // Both sides replace a file that is already there, as Save does.
  const std::string ours = Folder() + (Png ? "/ours.png" : "/ours.jpg");
  const std::string plain = Folder() + (Png ? "/plain.png" : "/plain.jpg");
  double tOurs = 0, tPlain = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!SaveToFile(ours, image)) state.SkipWithError("no writer");
    const auto t1 = Clock::now();
    Png ? PlainPngEncode(plain, pixels.get(), w, h) : PlainJpegEncode(plain, pixels.get(), w, h);
    const auto t2 = Clock::now();
    tOurs += Seconds(t0, t1);
    tPlain += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  Report(state, tOurs, tPlain);
}

BENCHMARK(BM_Load<false>)->Name("JpegLoad_6000x4000_vs_libjpeg")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save<false>)->Name("JpegSave_6000x4000_vs_libjpeg")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load<true>)->Name("PngLoad_3000x2000_vs_libpng")->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Save<true>)
    ->Name("PngSave_3000x2000_vs_libpng")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
