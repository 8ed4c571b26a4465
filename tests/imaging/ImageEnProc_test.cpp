// TImageEnProc: the processing frame on a view with and without selection, kind conversion,
// undo and redo lists, and the corrections on real eye regions.
#include "ImageEnProc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Colorize.h"
#include "RedEye.h"
#include "TestUtil.h"

namespace {

// A view without a window: a picture, a selection and a count of refreshes.
class FakeView : public IImageEnView {
 public:
  // The view hands out references to its own members, so a processor attached to it edits picture
  // and selection in place, and the tests read the results straight from these fields.
  TIEBitmap& ViewBitmap() override { return picture; }
  TIESelection& ViewSelection() override { return selection; }
  // Counts refreshes; the first frame test expects exactly one after a single correction.
  void ViewUpdate() override { ++updates; }

  // Allocates the picture and gives the selection the same size, so mask coordinates address the
  // same pixels; tests that pick a storage do so before calling this.
  void Resize(int w, int h, TIEPixelKind kind = ie24RGB)
  {
    picture.Allocate(w, h, kind);
    selection.SetPictureSize(w, h);
  }

  TIEBitmap picture;
  TIESelection selection;
  int updates = 0;
};

void FillRed(TIEBitmap& b)
{
  // Writes three bytes per pixel, so it suits only 24-bit pictures; the third byte, 200, is the
  // red channel the corrections act on, and the tests check it for 0 or 200.
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.Row(y);
    for (int x = 0; x < b.Width(); ++x, p += 3) p[0] = 40, p[1] = 40, p[2] = 200;
  }
}

// Marks the picture with a value per store so that undo copies can be told apart.
void Stamp(TIEBitmap& b, uint8_t v) { b.Row(0)[0] = v; }

}  // namespace

TEST(ImageEnProcFrame, WithoutSelectionTheWholePictureChanges)
{
  FakeView view;
  view.Resize(5, 4);
  FillRed(view.picture);
  TImageEnProc proc;
  proc.AttachView(&view);
  proc.RemoveRedEyes();
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(view.picture.Row(y)[3 * x + 2], 0);
  EXPECT_EQ(view.updates, 1);
}

TEST(ImageEnProcFrame, WithSelectionOnlyMaskedPixelsChange)
{
  // Every storage kind must give the same result; the temp-file case sets a zero threshold and the
  // bitmap case moves storage before Resize allocates.
  for (TIEStorage storage : {ieInMemory, ieInTempFile, ieTBitmap}) {
    FakeView view;
    if (storage == ieInTempFile) view.picture.SetFileThreshold(0);
    if (storage == ieTBitmap) view.picture.MoveToStorage(ieTBitmap);
    view.Resize(8, 8);
    FillRed(view.picture);
    // A triangle: its bounding box holds unselected pixels that the routine also processes.
    view.selection.SelectPolygon({{1, 1}, {7, 1}, {1, 7}}, false);
    TImageEnProc proc;
    proc.AttachView(&view);
    proc.RemoveRedEyes();
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        const bool selected = view.selection.Mask().GetPixel(x, y);
        // Pixels in the triangle's bounding box but outside the mask must keep their red byte of
        // 200, so the frame has to merge back by mask bit, not by box.
        EXPECT_EQ(view.picture.Row(y)[3 * x + 2], selected ? 0 : 200) << x << "," << y << " storage " << storage;
      }
  }
}

TEST(ImageEnProcFrame, OutlineBelowThePictureIsCorrectedOnItsBottomRow)
{
  // A lasso wholly below the picture selects the bottom row; that row is then corrected.
  FakeView view;
  view.Resize(10, 10);
  FillRed(view.picture);
  view.selection.SelectLasso({{2, 12}, {6, 12}, {6, 15}, {2, 15}}, false);
  ASSERT_TRUE(view.selection.HasSelection());
  // All the points at y 12..15 lie below a 10-row picture, so the mask clamps them to the last
  // row: Y1 = Y2 = 9.
  EXPECT_EQ(view.selection.Mask().Y1, 9);
  EXPECT_EQ(view.selection.Mask().Y2, 9);
  TImageEnProc proc;
  proc.AttachView(&view);
  proc.RemoveRedEyes();
  // Columns 2..5 are selected: the lasso's right edge at 6 is not included, as with the rectangle
  // tool.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(view.picture.Row(9)[3 * x + 2], x >= 2 && x < 6 ? 0 : 200) << x;
  // The row above the selected one stays red.
  EXPECT_EQ(view.picture.Row(8)[3 * 3 + 2], 200);
}

TEST(ImageEnProcFrame, NoPictureIsRefused)
{
  TImageEnProc proc;
  int finished = 0;
  // Without an attached view or an allocated picture both routines stop before any work, so this
  // callback must never run.
  proc.OnFinishWork = [&](void*) { ++finished; };
  proc.RemoveRedEyes();
  proc.Colorize(10, 10, 1.1);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(proc.IEBitmap().PixelKind(), ieNone);
}

TEST(ImageEnProcFrame, FinishWorkReportsHundredThenFinish)
{
  FakeView view;
  view.Resize(3, 2);
  TImageEnProc proc;
  proc.AttachView(&view);
  std::vector<std::string> events;
  // The sender passed to OnProgress is the processor itself.
  proc.OnProgress = [&](void* s, int per) {
    EXPECT_EQ(s, &proc);
    events.push_back(std::to_string(per));
  };
  proc.OnFinishWork = [&](void*) { events.push_back("finish"); };
  proc.RemoveRedEyes();
  // For a 3 × 2 picture the per-row values 66 and 133 come from the red-eye routine; then the
  // frame reports 100 and finishes, so values above 100 are expected here.
  EXPECT_EQ(events, (std::vector<std::string>{"66", "133", "100", "finish"}));
}

TEST(ImageEnProcKinds, ConversionCandidates)
{
  struct Case {
    TIEPixelKind from;
    TIEPixelKindSet allowed;
    TIEPixelKind to;
  } cases[] = {
      {ie1g, {ie24RGB}, ie24RGB},         {ie8p, {ie24RGB}, ie24RGB},   {ie8g, {ie24RGB}, ie24RGB},
      {ie16g, {ie24RGB}, ie24RGB},        {ie32f, {ie24RGB}, ie24RGB},  {ieCMYK, {ie24RGB}, ie24RGB},
      {ieRGB48, {ie24RGB}, ie24RGB},      {ieCIELab, {ie24RGB}, ie24RGB},
      {ie8g, {ie24RGB, ie16g}, ie16g},    // the first candidate in the row wins
      {ie1g, {ie8p}, ie8p},               // no candidate: the highest allowed kind
      {ie1g, {ie8p, ieCMYK}, ieCMYK},
  };
  for (const auto& c : cases) {
    TImageEnProc proc;
    proc.IEBitmap().Allocate(2, 2, c.from);
    // CheckPixelKind converts a picture whose kind is not in the allowed set and reports success.
    EXPECT_TRUE(proc.CheckPixelKind(c.allowed)) << IEPixelKindName(c.from);
    EXPECT_EQ(proc.IEBitmap().PixelKind(), c.to) << IEPixelKindName(c.from);
  }
  TImageEnProc off;
  off.AutoConvertFormat = false;
  off.IEBitmap().Allocate(2, 2, ie8g);
  // With AutoConvertFormat off, a kind outside the set is refused and the picture is left as it
  // is, while an empty set is accepted.
  EXPECT_FALSE(off.CheckPixelKind({ie24RGB}));
  EXPECT_TRUE(off.CheckPixelKind({}));
  EXPECT_EQ(off.IEBitmap().PixelKind(), ie8g);
}

TEST(ImageEnProcKinds, GreyPictureIsConvertedButItsUndoCopyStaysGrey)
{
  FakeView view;
  view.Resize(4, 4, ie8g);
  view.picture.Fill(90);
  TImageEnProc proc;
  proc.AttachView(&view);
  proc.RemoveRedEyes();
  // Grey is turned into 24-bit colour before correcting; a grey of 90 has equal channels, so it is
  // not red and byte 90 survives.
  EXPECT_EQ(view.picture.PixelKind(), ie24RGB);
  EXPECT_EQ(view.picture.Row(2)[1], 90);
  ASSERT_EQ(proc.UndoCount(), 1);
  EXPECT_EQ(proc.UndoCaption(0), "RemoveRedEyes");
  // The undo copy was taken before the conversion, so undoing brings back the 8-bit grey kind.
  proc.Undo();
  EXPECT_EQ(view.picture.PixelKind(), ie8g);
}

TEST(ImageEnProcKinds, RefusedKindChangesNothingButTheUndoStep)
{
  TImageEnProc proc;
  proc.AutoConvertFormat = false;
  proc.IEBitmap().Allocate(3, 3, ie8g);
  proc.IEBitmap().Fill(5);
  proc.RemoveRedEyes();
  EXPECT_EQ(proc.IEBitmap().PixelKind(), ie8g);
  // The refusal comes after the undo copy is stored, so one entry exists although no pixel
  // changed.
  EXPECT_EQ(proc.UndoCount(), 1);
}

TEST(ImageEnProcUndo, LimitKeepsTheNewestEntries)
{
  TImageEnProc proc;
  proc.SetUndoLimit(20);
  proc.IEBitmap().Allocate(4, 4, ie24RGB);
  for (int i = 1; i <= 21; ++i) {
    Stamp(proc.IEBitmap(), static_cast<uint8_t>(i));
    proc.StoreUndoCaptioned("step " + std::to_string(i));
  }
  // Twenty-one stores against a limit of 20 drop the oldest, step 1; index 0 is the newest entry
  // and an index past the end gives an empty caption.
  EXPECT_EQ(proc.UndoCount(), 20);
  EXPECT_EQ(proc.UndoCaption(0), "step 21");
  EXPECT_EQ(proc.UndoCaption(19), "step 2");
  EXPECT_EQ(proc.UndoCaption(20), "");
  proc.UndoAt(19);
  // Entry 19 is step 2, so its stamp of 2 comes back.
  EXPECT_EQ(proc.IEBitmap().Row(0)[0], 2);
  // The test expects one temp picture file per kept entry, and none once ClearUndo has run.
  EXPECT_EQ(testutil::CountTempPictureFiles(), 20);
  proc.ClearUndo();
  EXPECT_EQ(testutil::CountTempPictureFiles(), 0);
}

TEST(ImageEnProcUndo, LimitBelowOneBecomesOneAndLoweringTrimsAtTheNextPush)
{
  TImageEnProc proc;
  for (int v : {0, -5}) {
    proc.SetUndoLimit(v);
    // Limits below one are raised to one.
    EXPECT_EQ(proc.UndoLimit(), 1);
  }
  proc.SetUndoLimit(5);
  proc.IEBitmap().Allocate(2, 2, ie8g);
  for (int i = 0; i < 5; ++i) proc.StoreUndo();
  proc.SetUndoLimit(2);
  // Lowering the limit trims nothing at once; the next StoreUndo cuts the list to the two newest.
  EXPECT_EQ(proc.UndoCount(), 5);
  proc.StoreUndo();
  EXPECT_EQ(proc.UndoCount(), 2);
}

TEST(ImageEnProcUndo, UndoKeepsTheEntryDropThenUndoGoesFurtherBack)
{
  TImageEnProc proc;
  proc.SetUndoLimit(20);
  proc.IEBitmap().Allocate(3, 3, ie24RGB);
  Stamp(proc.IEBitmap(), 1);
  proc.StoreUndo();
  Stamp(proc.IEBitmap(), 2);
  proc.StoreUndo();
  Stamp(proc.IEBitmap(), 3);
  proc.Undo();
  EXPECT_EQ(proc.IEBitmap().Row(0)[0], 2);
  // Undo restored the newest entry, stamp 2, yet kept it, so the count stays at two; DropLastUndo
  // then removes it and the next Undo reaches stamp 1.
  EXPECT_EQ(proc.UndoCount(), 2);
  proc.DropLastUndo();
  proc.Undo();
  EXPECT_EQ(proc.IEBitmap().Row(0)[0], 1);
  proc.UndoAt(5);  // past the end: nothing
  EXPECT_EQ(proc.IEBitmap().Row(0)[0], 1);
}

TEST(ImageEnProcUndo, TinyPictureIsCorrectedWithoutUndoEntry)
{
  TImageEnProc proc;
  proc.IEBitmap().Allocate(1, 1, ie24RGB);
  FillRed(proc.IEBitmap());
  proc.RemoveRedEyes();
  EXPECT_EQ(proc.IEBitmap().Row(0)[2], 0);
  // A 1 × 1 picture is still corrected, but no undo entry is stored for it.
  EXPECT_EQ(proc.UndoCount(), 0);
}

TEST(ImageEnProcUndo, SelectionEntriesAndRedoMirror)
{
  FakeView view;
  view.Resize(10, 10);
  TImageEnProc proc;
  proc.AttachView(&view);
  proc.SetUndoLimit(5);
  view.selection.SelectRectangle(1, 1, 5, 5, false);
  proc.StoreUndo(undoSelection);
  view.selection.ClearSelection();
  proc.Undo();
  EXPECT_TRUE(view.selection.HasSelection());
  // The undoSelection entry brings the selection back on Undo; X2 = 4 is the last column of the
  // rectangle from 1 to 5.
  EXPECT_EQ(view.selection.Mask().X2, 4);

  Stamp(view.picture, 7);
  proc.StoreRedo();
  Stamp(view.picture, 8);
  proc.StoreRedo();
  EXPECT_EQ(proc.RedoCount(), 2);
  proc.RedoAt(1);
  // Redo indices run like undo ones: index 1 is the older copy, stamp 7.
  EXPECT_EQ(view.picture.Row(0)[0], 7);
  proc.DropLastRedo();
  proc.Redo();
  // DropLastRedo removed the newest copy, stamp 8, so Redo gives stamp 7 again.
  EXPECT_EQ(view.picture.Row(0)[0], 7);
  proc.ClearRedo();
  EXPECT_EQ(proc.RedoCount(), 0);
}

TEST(ImageEnProcUndo, FileStoredPictureBehavesLikeMemory)
{
  for (bool inFile : {false, true}) {
    TImageEnProc proc;
    proc.SetUndoLimit(3);
    // A zero threshold puts the picture in a temp file and INT64_MAX keeps it in memory; undo must
    // restore the pixels and keep that location.
    proc.IEBitmap().SetFileThreshold(inFile ? 0 : INT64_MAX);
    proc.IEBitmap().Allocate(30, 20, ie24RGB);
    FillRed(proc.IEBitmap());
    proc.RemoveRedEyes();
    // Row 19 is the last row; its red byte goes from 200 to 0 and back to 200 after Undo.
    EXPECT_EQ(proc.IEBitmap().Row(19)[2], 0);
    proc.Undo();
    EXPECT_EQ(proc.IEBitmap().Row(19)[2], 200);
    EXPECT_EQ(proc.IEBitmap().Location(), inFile ? ieInTempFile : ieInMemory);
  }
  // Once both processors are destroyed, no temp picture file may remain.
  EXPECT_EQ(testutil::CountTempPictureFiles(), 0);
}

// The eye regions of real photos, corrected inside their ellipse selection and as a whole,
// match the expected pictures byte for byte.
class EyeRegions : public testing::TestWithParam<const char*> {};

TEST_P(EyeRegions, MatchTheExpectedCorrection)
{
  // Each photo gives a region, an ellipse mask and one expected picture per mode.
  const std::string base = testutil::TestData(std::string("eyes/photos/") + GetParam());
  testutil::Pnm region, ellipse;
  ASSERT_TRUE(testutil::ReadPnm(base + "_region.ppm", region));
  ASSERT_TRUE(testutil::ReadPnm(base + "_ellipse.pbm", ellipse));
  for (bool whole : {false, true}) {
    testutil::Pnm expected;
    ASSERT_TRUE(testutil::ReadPnm(base + (whole ? "_expected_whole.ppm" : "_expected_ellipse.ppm"), expected));
    FakeView view;
    view.Resize(region.width, region.height);
    for (int y = 0; y < region.height; ++y)
      for (int x = 0; x < region.width; ++x) {
        const uint8_t* s = &region.data[3 * (static_cast<size_t>(y) * region.width + x)];
        uint8_t* p = view.picture.Row(y) + 3 * x;
        // The PPM data holds R, G, B while the picture's bytes are B, G, R, so the order is
        // reversed here and again when comparing.
        p[0] = s[2], p[1] = s[1], p[2] = s[0];
      }
    if (!whole) {
      // The ellipse as mask bits; the frame cuts out and merges along the mask alone.
      TIEMask& m = view.selection.Mask();
      for (int y = 0; y < ellipse.height; ++y)
        for (int x = 0; x < ellipse.width; ++x)
          if (ellipse.data[static_cast<size_t>(y) * ellipse.width + x]) m.FillSpan(1, x, x, y);
      // The bits were written directly, so the bounds are recomputed from them before the frame
      // reads the selection.
      m.RecomputeBounds();
    }
    TImageEnProc proc;
    proc.AttachView(&view);
    proc.RemoveRedEyes();
    int diffs = 0;
    for (int y = 0; y < region.height; ++y)
      for (int x = 0; x < region.width; ++x) {
        const uint8_t* e = &expected.data[3 * (static_cast<size_t>(y) * region.width + x)];
        const uint8_t* p = view.picture.Row(y) + 3 * x;
        // Counts pixels with any channel off, using the same channel swap as the copy above.
        diffs += p[0] != e[2] || p[1] != e[1] || p[2] != e[0];
      }
    EXPECT_EQ(diffs, 0) << GetParam() << (whole ? " whole" : " ellipse");
  }
}

INSTANTIATE_TEST_SUITE_P(Photos, EyeRegions,
                         testing::Values("sample_1_eye1", "sample_1_eye2", "sample_3_eye1", "sample_3_eye2",
                                         "sample_3_eye3", "sample_3_eye4", "sample_4_eye1", "sample_4_eye2"));

TEST(ImageEnProcColorize, TintsOnlyTheSelection)
{
  FakeView view;
  view.Resize(6, 6);
  view.picture.Fill(255);
  view.selection.SelectRectangle(2, 2, 4, 4, false);
  TImageEnProc proc;
  proc.AttachView(&view);
  proc.Colorize(0, 99, 1.1);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) {
      const uint8_t* p = view.picture.Row(y) + 3 * x;
      const bool in = x >= 2 && x < 4 && y >= 2 && y < 4;
      // Inside the square 2..3 × 2..3 the first byte becomes 0 and the third stays 255; outside it
      // the white is untouched.
      EXPECT_EQ(p[0], in ? 0 : 255);
      EXPECT_EQ(p[2], 255);
    }
  EXPECT_EQ(proc.UndoCaption(0), "Colorize");
}

// What changed since the picture was read: the selection's reach per correction, and the
// changes of an undo or redo copy once it is restored.
TEST(ImageEnProcChanges, CorrectionsInsideSelectionsRecordTheirReach)
{
  FakeView view;
  view.Resize(40, 30);
  FillRed(view.picture);
  TImageEnProc proc;
  proc.AttachView(&view);
  proc.SetUndoLimit(20);
  // A freshly attached picture has no recorded changes.
  EXPECT_TRUE(proc.Changes().None());

  view.selection.SelectEllipse(10, 10, 3, 2, false);
  const TIEMask& m = view.selection.Mask();
  // Changes are recorded as rectangles with exclusive right and bottom edges, hence the +1 on the
  // mask's inclusive bounds.
  const TIERect first{m.X1, m.Y1, m.X2 + 1, m.Y2 + 1};
  proc.RemoveRedEyes();
  view.selection.SelectRectangle(30, 20, 45, 40, false);  // reaches past the picture
  proc.Colorize(200, 100, 1.0);
  // The rectangle 30..45 × 20..40 is clipped to the 40 × 30 picture.
  const TIERect second{30, 20, 40, 30};
  ASSERT_EQ(proc.Changes().Rects, (std::vector<TIERect>{first, second}));
  EXPECT_FALSE(proc.Changes().Otherwise);

  // Undo restores the copy of the moment before the second correction, and its changes.
  proc.Undo();
  EXPECT_EQ(proc.Changes().Rects, std::vector<TIERect>{first});
  proc.DropLastUndo();
  // With that entry dropped, a redo copy of the corrected picture is stored, and Undo reaches the
  // copy from before any correction: no changes, and red still 200 at (10, 10).
  proc.StoreRedo();
  proc.Undo();
  EXPECT_TRUE(proc.Changes().None());
  EXPECT_EQ(view.picture.Row(10)[3 * 10 + 2], 200);
  // Redo brings the first correction back.
  proc.Redo();
  EXPECT_EQ(proc.Changes().Rects, std::vector<TIERect>{first});

  // A correction of the whole picture is a change of another kind.
  view.selection.ClearSelection();
  proc.RemoveRedEyes();
  // Without a selection the reach is the whole picture, recorded as Otherwise rather than as a
  // rectangle.
  EXPECT_TRUE(proc.Changes().Otherwise);
  proc.ResetChanges();
  EXPECT_TRUE(proc.Changes().None());
  // A copy from before the picture was read again does not relate to it.
  proc.Undo();
  EXPECT_TRUE(proc.Changes().Otherwise);
}

TEST(ImageEnProcChanges, NotedChangesAreClippedAndKindConversionsJudged)
{
  struct Case {
    TIEPixelKind kind;
    bool otherwise;  // whether turning it into colour changes what it shows
  } cases[] = {{ie24RGB, false}, {ie8g, false}, {ie8p, false}, {ie1g, false}, {ieCMYK, true}, {ieRGB48, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    FakeView view;
    view.Resize(20, 20, c.kind);
    TImageEnProc proc;
    proc.AttachView(&view);
    view.selection.SelectRectangle(2, 3, 6, 8, false);
    proc.RemoveRedEyes();
    // Only the CMYK and 48-bit cases set Otherwise; the selection's rectangle is recorded for
    // every kind.
    EXPECT_EQ(proc.Changes().Otherwise, c.otherwise);
    EXPECT_EQ(proc.Changes().Rects, (std::vector<TIERect>{{2, 3, 6, 8}}));
  }
  FakeView view;
  view.Resize(20, 20);
  TImageEnProc proc;
  proc.AttachView(&view);
  proc.NoteChange({-5, 15, 3, 40});
  proc.NoteChange({1, 16, 2, 18});  // inside the first
  proc.NoteChange({25, 0, 30, 5});  // outside the picture
  // {-5, 15, 3, 40} clipped to 20 × 20 gives {0, 15, 3, 20}; the contained rectangle and the one
  // outside the picture add nothing.
  EXPECT_EQ(proc.Changes().Rects, (std::vector<TIERect>{{0, 15, 3, 20}}));
  EXPECT_FALSE(proc.Changes().Otherwise);
}
