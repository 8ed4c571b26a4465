// The main window: the menus made of the panes' actions, the enabling of the commands, the side
// bar's groups, opening and saving photos with the question about unsaved changes, and the
// desktop settings.
#include "MainForm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QWheelEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QXmlStreamReader>

#include "DesktopSettings.h"
#include "ExplorerBar.h"
#include "FindRedEyes.h"
#include "Correction.h"
#include "ImageFiles.h"
#include "Msg.h"
#include "PathUtils.h"
#include "PhotoDocument.h"
#include "QtWait.h"
#include "TestUtil.h"
#include "dmHelp2.h"
#include "frEffects.h"
#include "frNavigate.h"
#include "frPreview.h"
#include "frShell.h"
#include "frThumbnails.h"
#include "frView.h"

namespace {

// Runs answer on the next modal dialog once the event loop shows it.
void WhenModal(std::function<void(QWidget*)> answer)
{
  // The timer has no parent and deletes itself once it answers; polling is needed because the call
  // that shows the dialog blocks in its own event loop until the answer closes it.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, answer] {
    QWidget* modal = QApplication::activeModalWidget();
    // A modal widget can be active before it is shown, so the answer waits until it is visible.
    if (!modal || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    answer(modal);
  });
  timer->start();
}

// All the text a dialog shows.
QString TextOf(QWidget* dialog)
{
  QStringList texts;
  // Only QLabel texts are gathered, which is where a message box shows its text.
  for (QLabel* l : dialog->findChildren<QLabel*>()) texts << l->text();
  return texts.join("\n");
}

// Answers the next message with OK, keeping its text in *text.
void AcknowledgeMessage(QString* text)
{
  WhenModal([text](QWidget* m) {
    *text = TextOf(m);
    // Rejecting ends the dialog's exec, the same as dismissing the message.
    if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
  });
}

// Answers the next "Save changes" question with the button, keeping its text in *text.
void AnswerSaveChanges(QMessageBox::StandardButton button, QString* text = nullptr)
{
  WhenModal([button, text](QWidget* m) {
    auto* box = qobject_cast<QMessageBox*>(m);
    if (!box) return;
    if (text) *text = box->text();
    // The real button is clicked so the box returns that button as its answer.
    QTest::mouseClick(box->button(button), Qt::LeftButton);
  });
}

// A main window with its own configuration and home folders, and a folder of photos.
class MainFormTest : public testing::Test {
 protected:
  void SetUp() override
  {
    // QTemporaryDir removes the whole tree when the fixture goes away.
    ASSERT_TRUE(root.isValid());
    QDir(root.path()).mkpath("config");
    QDir(root.path()).mkpath("home");
    QDir(root.path()).mkpath("photos");
    // Settings and the home folders resolve under the temporary root, so no test reads or writes
    // the user's own settings, Pictures or Documents.
    qputenv("XDG_CONFIG_HOME", (root.path() + "/config").toUtf8());
    qputenv("HOME", (root.path() + "/home").toUtf8());
    photos = root.path() + "/photos";
    for (const char* name : {"sample_1.jpg", "sample_4.jpg"})
      QFile::copy(QString::fromStdString(testutil::TestData(std::string("eyes/photos/") + name)), photos + "/" + name);
    // An empty non-picture file, which the file list and the thumbnail strip must leave out.
    QFile(photos + "/notes.txt").open(QIODevice::WriteOnly);
  }

  std::unique_ptr<TMainForm> MakeWindow()
  {
    // help is a fixture member, so it outlives every window made here.
    auto w = std::make_unique<TMainForm>(&help);
    w->resize(1200, 800);
    return w;
  }
  // Opens a photo and waits until it is read.
  static void Open(TMainForm& w, const QString& file)
  {
    w.OpenPhoto(file);
    // OpenPhoto reads in the background; the check polls until the document is no longer busy.
    ASSERT_EVENTUALLY(!w.Document->IsBusy());
  }
  static void WaitIdle(TMainForm& w) { ASSERT_EVENTUALLY(!w.Document->IsBusy()); }
  // Places the eye marker on a photo pixel and drags a rectangle over the middle of the region,
  // as the user marks an eye.
  static void MarkEye(TMainForm& w, int x, int y)
  {
    TImageEnView* photo = w.ViewFrame->View();
    // Placing the eye point cuts the region that the navigation pane shows.
    w.ViewFrame->PlaceEyePoint(photo->BitmapToScreenX(x), photo->BitmapToScreenY(y));
    TImageEnView* nav = w.NavigationFrame->View();
    const TEyeRegion r = w.Document->Region();
    // The shorter side keeps the drag inside the region: for a 100 × 80 region it runs from (16,
    // 16) through (40, 40) to (64, 64) in region pixels.
    const int side = std::min(r.Right - r.Left, r.Bottom - r.Top);
    auto at = [&](int v) { return QPoint(nav->BitmapToScreenX(v), nav->BitmapToScreenY(v)); };
    QTest::mousePress(nav->viewport(), Qt::LeftButton, {}, at(side / 5));
    QTest::mouseMove(nav->viewport(), at(side / 2));
    QTest::mouseRelease(nav->viewport(), Qt::LeftButton, {}, at(side * 4 / 5));
    // A finished selection in the region makes the document build its preview.
    ASSERT_TRUE(w.Document->HasPreview());
  }

  QString SettingsFile() const { return root.path() + "/config/Quillmoor/IrisMender/desktop.xml"; }
  void WriteSettings(const QString& text)
  {
    // The folder may not exist before a window has written settings.
    QDir().mkpath(root.path() + "/config/Quillmoor/IrisMender");
    QFile f(SettingsFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text.toUtf8());
  }

  QTemporaryDir root;
  QString photos;
  TDataModuleHelp help;
};

}  // namespace

TEST_F(MainFormTest, SideBarGroupsFollowItsHeight)
{
  auto w = MakeWindow();
  // Each group gets half the bar's height less 16: 500 / 2 − 16 = 234. At 300 that would be 134,
  // below the floors of 200 for Selection and 140 for Preview.
  w->ExplorerBarResize(500);
  EXPECT_EQ(w->ebgSelection->height(), 234);
  EXPECT_EQ(w->ebgPreview->height(), 234);
  w->ExplorerBarResize(300);
  EXPECT_EQ(w->ebgSelection->height(), 200);
  EXPECT_EQ(w->ebgPreview->height(), 140);
  EXPECT_TRUE(w->ebgEffects->isHidden());
}

TEST_F(MainFormTest, SelectionMenuMarksFollowTheActiveTool)
{
  auto w = MakeWindow();
  // The menu items are the pane's tool buttons: one action per command.
  EXPECT_EQ(w->miSelectLasso, w->NavigationFrame->bnSelectLasso);
  EXPECT_EQ(w->miDeselect, w->NavigationFrame->bnNoSelection);
  EXPECT_EQ(w->miApply, w->PreviewFrame->miApply);
  // The rectangle tool is active from the start, and the menu says so.
  EXPECT_TRUE(w->miSelectRect->isChecked());
  for (QAction* a : {w->miSelectPoly, w->miSelectEllipse, w->miSelectLasso, w->miMagicWand})
    EXPECT_FALSE(a->isChecked());
  // The menu items and tool buttons are the same actions, so one trigger checks both, and the
  // tools uncheck each other.
  w->miSelectLasso->trigger();
  EXPECT_TRUE(w->NavigationFrame->bnSelectLasso->isChecked());
  EXPECT_EQ(w->NavigationFrame->View()->MouseInteract(), miSelectLasso);
  for (QAction* a : {w->miSelectRect, w->miSelectPoly, w->miSelectEllipse, w->miMagicWand})
    EXPECT_FALSE(a->isChecked());
  EXPECT_TRUE(w->miSelectLasso->isChecked());
  w->NavigationFrame->bnMagicWand->trigger();
  EXPECT_TRUE(w->miMagicWand->isChecked());
  EXPECT_FALSE(w->miSelectLasso->isChecked());
}

TEST_F(MainFormTest, HelpMenuIsTheModulesMenu)
{
  auto w = MakeWindow();
  // The main menu uses the help module's own menu object, not a copy.
  EXPECT_EQ(w->miHelp, help.pmHelp);
  EXPECT_TRUE(w->tbMenu->actions().contains(help.pmHelp->menuAction()));
  EXPECT_EQ(w->windowTitle(), QApplication::applicationName());
  EXPECT_EQ(w->miOpen->shortcut(), QKeySequence("Ctrl+O"));
  EXPECT_EQ(w->miExit->shortcut(), QKeySequence("Alt+X"));
}

TEST_F(MainFormTest, ApplyUndoRedoSaveEnablingAndTheTitle)
{
  auto w = MakeWindow();
  w->show();
  // No photo: nothing to apply, undo or save.
  for (QAction* a : {w->miApply, w->miUndo, w->miRedo, w->miSave, w->miSaveAs})
    EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
  // With no photo, Save does nothing and must not throw.
  EXPECT_NO_THROW(w->miSaveClick());
  Open(*w, photos + "/sample_1.jpg");
  EXPECT_FALSE(w->miApply->isEnabled());  // nothing corrected yet
  EXPECT_FALSE(w->miUndo->isEnabled());
  // A photo just read has no changes, so of the save commands only Save As is on.
  EXPECT_FALSE(w->miSave->isEnabled());
  EXPECT_TRUE(w->miSaveAs->isEnabled());
  EXPECT_EQ(w->ViewFrame->miZoom->text(), "Fit");
  EXPECT_TRUE(w->miZoomFit->isChecked());
  // "[*]" is where Qt shows the modified mark when isWindowModified is true.
  EXPECT_EQ(w->windowTitle(), "sample_1.jpg[*] - " + QApplication::applicationName());
  EXPECT_FALSE(w->isWindowModified());

  TIEBitmap& photo = w->ViewFrame->View()->IEBitmap();
  TIEBitmap before;
  // A copy of the photo as read, for checking undo and the saved file against.
  before.CopyFrom(photo);
  // The left eye of this portrait, at photo pixel (249, 91).
  MarkEye(*w, 249, 91);
  EXPECT_TRUE(w->miApply->isEnabled());
  w->PreviewFrame->miApply->trigger();
  EXPECT_FALSE(w->miApply->isEnabled());  // the region was cut again from the changed photo
  EXPECT_TRUE(w->miUndo->isEnabled());
  EXPECT_TRUE(w->miSave->isEnabled());
  EXPECT_TRUE(w->isWindowModified());
  w->miUndo->trigger();  // the main menu's Undo
  EXPECT_FALSE(w->miUndo->isEnabled());
  EXPECT_TRUE(w->miRedo->isEnabled());
  // Undoing back to the state as read counts as unmodified, so Save is off again.
  EXPECT_FALSE(w->miSave->isEnabled());  // back as it was read
  EXPECT_FALSE(w->isWindowModified());
  // Every seventh row is enough to show that undo put the pixels back.
  for (int y = 0; y < photo.Height(); y += 7)
    ASSERT_EQ(std::memcmp(photo.Row(y), before.Row(y), static_cast<size_t>(photo.Width()) * 3), 0) << y;
  w->miRedo->trigger();
  EXPECT_TRUE(w->miSave->isEnabled());
  EXPECT_FALSE(w->miRedo->isEnabled());

  // Saved losslessly, the file holds exactly the corrected photo; the undo history stays.
  w->SaveAsChosen(photos + "/eyes.png");
  WaitIdle(*w);
  EXPECT_FALSE(w->miSave->isEnabled());
  EXPECT_FALSE(w->isWindowModified());
  // Saving does not clear the undo history.
  EXPECT_TRUE(w->miUndo->isEnabled());
  EXPECT_EQ(w->Document->FileName(), photos + "/eyes.png");
  EXPECT_EQ(w->windowTitle(), "eyes.png[*] - " + QApplication::applicationName());
  TIEBitmap saved;
  ASSERT_TRUE(LoadFromFile((photos + "/eyes.png").toStdString(), saved));
  ASSERT_EQ(saved.Width(), photo.Width());
  ASSERT_EQ(saved.PixelKind(), ie24RGB);
  for (int y = 0; y < photo.Height(); ++y)
    ASSERT_EQ(std::memcmp(photo.Row(y), saved.Row(y), static_cast<size_t>(photo.Width()) * 3), 0) << y;
  // Proves the corrected photo differs from the one read, so the match with the saved file is not
  // trivially true.
  int changedRows = 0;
  for (int y = 0; y < photo.Height(); ++y)
    changedRows += std::memcmp(photo.Row(y), before.Row(y), static_cast<size_t>(photo.Width()) * 3) != 0;
  EXPECT_GT(changedRows, 0);
  // Undo after saving goes back past the save, and the photo differs from the file again.
  w->miUndo->trigger();
  EXPECT_TRUE(w->miSave->isEnabled());
  EXPECT_TRUE(w->isWindowModified());
}

TEST_F(MainFormTest, OpeningTurnsUpright)
{
  auto w = MakeWindow();
  w->show();
  const QString turned = QString::fromStdString(testutil::TestData("orientation/photos/Landscape_6.jpg"));
  const QString plain = QString::fromStdString(testutil::TestData("orientation/photos/Landscape_0.jpg"));
  TIEBitmap upright;
  ASSERT_TRUE(LoadFromFile(plain.toStdString(), upright));
  // The turned file must come out upright, with the width and height of the plain one.
  Open(*w, turned);
  EXPECT_EQ(w->ViewFrame->View()->IEBitmap().Width(), upright.Width());
  EXPECT_EQ(w->ViewFrame->View()->IEBitmap().Height(), upright.Height());
}

TEST_F(MainFormTest, BrokenFilesAreReportedAndTheShownPhotoStays)
{
  auto w = MakeWindow();
  w->show();
  const QString good = photos + "/sample_4.jpg";
  Open(*w, good);
  // The region and preview are made first so the checks below can see them survive each failed
  // open.
  MarkEye(*w, 100, 100);
  const int width = w->Document->Photo().Width();

  QFile jpeg(good);
  ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
  const QByteArray whole = jpeg.readAll();
  const auto write = [&](const QString& name, const QByteArray& bytes) {
    QFile f(photos + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  };
  QByteArray noise(4096, 0);
  // Fixed bytes that do not form a picture.
  for (int i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  write("noise.jpg", noise);
  // The first eighth of a real JPEG, cut off mid-stream.
  write("truncated.jpg", whole.left(whole.size() / 8));
  write("text.png", "not a picture at all");
  QStringList broken{"noise.jpg", "truncated.jpg", "text.png"};
  if (geteuid() != 0) {  // the superuser reads any file
    write("locked.jpg", whole);
    // No permissions at all, so reading fails for anyone but the superuser.
    QFile(photos + "/locked.jpg").setPermissions({});
    broken << "locked.jpg";
  }
  for (const QString& name : broken) {
    SCOPED_TRACE(name.toStdString());
    QString message;
    // The answer is armed before OpenPhoto, since the error box is modal and blocks.
    AcknowledgeMessage(&message);
    w->OpenPhoto(photos + "/" + name);
    // The report comes from the background read, so the test waits for it before checking the
    // document.
    ASSERT_EVENTUALLY(!message.isEmpty());
    WaitIdle(*w);
    // The report names the full path of the file that failed.
    EXPECT_TRUE(message.contains(photos + "/" + name)) << message.toStdString();
    // The photo that was open stays, with its region and its correction.
    EXPECT_EQ(w->Document->FileName(), good);
    EXPECT_EQ(w->Document->Photo().Width(), width);
    EXPECT_TRUE(w->Document->HasPreview());
    EXPECT_TRUE(w->miApply->isEnabled());
  }
}

TEST_F(MainFormTest, BrowserAndStripStayOnOneFile)
{
  auto w = MakeWindow();
  w->show();
  w->ShellFrame->SetCurrentFolder(photos);
  EXPECT_EQ(w->ShellFrame->GetCurrentFolder(), photos);
  // notes.txt is filtered out, so two pictures remain.
  ASSERT_EVENTUALLY_EQ(w->ThumbnailFrame->Model->rowCount(), 2);  // the text file is not a picture
  ASSERT_EVENTUALLY_EQ(w->ShellFrame->ShellList->model()->rowCount(w->ShellFrame->ShellList->rootIndex()), 2);

  // Keyboard focus alone opens nothing.
  QSignalSpy opened(w->ViewFrame, &TViewFrame::adjustZoom);  // raised once by every open
  w->ThumbnailFrame->View->setFocus(Qt::TabFocusReason);
  w->ShellFrame->ShellList->setFocus(Qt::TabFocusReason);
  // Lets queued focus handling run before the opens are counted.
  QApplication::processEvents();
  EXPECT_EQ(opened.count(), 0);

  // A thumbnail click focuses the list item and opens the photo once.
  const QString second = w->ThumbnailFrame->Model->Entries()[1].FileName;
  QSignalSpy listFocused(w->ShellFrame, &TShellFrame::shellListItemFocused);
  // Only the strip's current index is set; the list follows without raising its own focus signal,
  // so the change does not loop back and open twice.
  w->ThumbnailFrame->View->setCurrentIndex(w->ThumbnailFrame->Model->index(1));
  ASSERT_EVENTUALLY_EQ(w->Document->FileName(), second);
  EXPECT_EQ(w->ShellFrame->GetFocusedFile(), second);
  EXPECT_EQ(listFocused.count(), 0);
  EXPECT_EQ(opened.count(), 1);

  // Focusing a list item selects its thumbnail and opens the photo once.
  const QString first = w->ThumbnailFrame->Model->Entries()[0].FileName;
  // Picks the list row holding first: row 0 when it is sample_1.jpg, otherwise row 1.
  w->ShellFrame->ShellList->setCurrentIndex(w->ShellFrame->ShellList->model()->index(
      first.endsWith("sample_1.jpg") ? 0 : 1, 0, w->ShellFrame->ShellList->rootIndex()));
  ASSERT_EVENTUALLY_EQ(opened.count(), 2);
  // The strip's row follows: 0 when the focused file is first, compared with ASCII case folding.
  EXPECT_EQ(w->ThumbnailFrame->View->currentIndex().row(),
            SameTextAscii(w->ShellFrame->GetFocusedFile(), first) ? 0 : 1);

  // Names that differ in the case of ASCII letters match.
  w->ThumbnailFrame->SelectFile(second.toUpper().replace(photos.toUpper(), photos));
  EXPECT_EQ(w->ThumbnailFrame->View->currentIndex().row(), 1);
}

TEST_F(MainFormTest, SaveAsIntoTheShownFolderSelectsTheNewFileInBothPanes)
{
  auto w = MakeWindow();
  w->show();
  w->ShellFrame->SetCurrentFolder(photos);
  ASSERT_EVENTUALLY_EQ(w->ThumbnailFrame->Model->rowCount(), 2);
  Open(*w, photos + "/sample_4.jpg");
  QSignalSpy opened(w->ViewFrame, &TViewFrame::adjustZoom);
  w->SaveAsChosen(photos + "/eyes.png");
  WaitIdle(*w);
  EXPECT_EQ(w->Document->FileName(), photos + "/eyes.png");
  ASSERT_EVENTUALLY_EQ(w->ShellFrame->GetFocusedFile(), photos + "/eyes.png");
  // The saved file joins the strip as a third thumbnail and becomes current, without being read
  // again.
  ASSERT_EQ(w->ThumbnailFrame->Model->rowCount(), 3);
  const int row = w->ThumbnailFrame->View->currentIndex().row();
  ASSERT_GE(row, 0);
  EXPECT_EQ(w->ThumbnailFrame->Model->Entries()[static_cast<size_t>(row)].FileName, photos + "/eyes.png");
  EXPECT_EQ(opened.count(), 0);  // the photo is not loaded again

  // Into another folder: the browser stays as it was.
  QDir(root.path()).mkpath("elsewhere");
  w->SaveAsChosen(root.path() + "/elsewhere/copy.png");
  WaitIdle(*w);
  // A file saved to another folder leaves the strip and the list's focus alone.
  EXPECT_EQ(w->ThumbnailFrame->Model->rowCount(), 3);
  EXPECT_EQ(w->ShellFrame->GetFocusedFile(), photos + "/eyes.png");
}

TEST_F(MainFormTest, DesktopSettingsRememberTheFolder)
{
  {
    auto w = MakeWindow();
    w->show();  // first run: nothing is restored
    // With no settings file and no Pictures or Documents folder under HOME, the browser is at "~".
    EXPECT_EQ(w->ShellFrame->GetCurrentFolder(), "~");
    w->close();
  }
  QFile f(SettingsFile());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  f.close();
  // Closing writes the folder back, with the format's space before "/>".
  EXPECT_TRUE(text.contains("<Desktop Path=\"~\" />")) << text.toStdString();

  WriteSettings(QString("<Desktop Path=\"%1\"/>").arg(photos));
  {
    auto w = MakeWindow();
    w->show();
    // A written Path is restored on the next start.
    EXPECT_EQ(w->ShellFrame->GetCurrentFolder(), photos);
  }
  // No Path: the pictures folder, else the documents folder.
  QDir(root.path()).mkpath("home/Documents");
  WriteSettings("<Desktop />");  // (the format reads "<Desktop/>" as an element named "Desktop/")
  {
    auto w = MakeWindow();
    w->show();
    // With no Path and no Pictures folder, Documents is taken.
    EXPECT_EQ(w->ShellFrame->GetCurrentFolder(), root.path() + "/home/Documents");
  }
  QDir(root.path()).mkpath("home/Pictures");
  {
    auto w = MakeWindow();
    w->show();
    // Once home/Pictures exists it wins over Documents.
    EXPECT_EQ(w->ShellFrame->GetCurrentFolder(), root.path() + "/home/Pictures");
  }
  // A settings file that cannot be read restores nothing and says nothing.
  QFile::remove(SettingsFile());
  // A folder in place of the file makes reading and writing it fail; the window still opens and
  // closes quietly.
  QDir().mkpath(SettingsFile());
  {
    auto w = MakeWindow();
    EXPECT_NO_THROW(w->show());
    EXPECT_EQ(w->ShellFrame->GetCurrentFolder(), "~");
    EXPECT_NO_THROW(w->close());
  }
}

TEST_F(MainFormTest, PhotoNamedFromOutsideIsOpenedInItsFolder)
{
  auto w = MakeWindow();
  // Written before show, so the browser starts in home and must move to the photo's folder.
  WriteSettings(QString("<Desktop Path=\"%1\"/>").arg(root.path() + "/home"));
  w->show();
  // A relative name is taken from the working folder.
  const QString previous = QDir::currentPath();
  QDir::setCurrent(photos);
  w->OpenGivenPhoto("sample_4.jpg");
  // The working folder is put back at once; the relative name was resolved during OpenGivenPhoto.
  QDir::setCurrent(previous);
  WaitIdle(*w);
  EXPECT_EQ(w->Document->FileName(), photos + "/sample_4.jpg");
  EXPECT_FALSE(w->ViewFrame->View()->IEBitmap().IsEmpty());
  EXPECT_EQ(w->ShellFrame->GetCurrentFolder(), photos);
  ASSERT_EVENTUALLY_EQ(w->ShellFrame->GetFocusedFile(), photos + "/sample_4.jpg");
  const int row = w->ThumbnailFrame->View->currentIndex().row();
  ASSERT_GE(row, 0);
  EXPECT_EQ(w->ThumbnailFrame->Model->Entries()[static_cast<size_t>(row)].FileName, photos + "/sample_4.jpg");

  // Names that cannot be shown are reported, and the shown photo stays.
  QFile bad(photos + "/broken.png");
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a picture");
  bad.close();
  for (const QString& name : {photos + "/missing.jpg", photos + "/notes.txt", photos})
    EXPECT_THROW(w->OpenGivenPhoto(name), std::runtime_error) << name.toStdString();
  EXPECT_EQ(w->Document->FileName(), photos + "/sample_4.jpg");
  QString message;
  AcknowledgeMessage(&message);
  // broken.png passes that check but fails to read, which is reported in a message box.
  w->OpenGivenPhoto(photos + "/broken.png");
  ASSERT_EVENTUALLY(!message.isEmpty());
  EXPECT_TRUE(message.contains(photos + "/broken.png")) << message.toStdString();
  EXPECT_EQ(w->Document->FileName(), photos + "/sample_4.jpg");
  EXPECT_FALSE(w->ViewFrame->View()->IEBitmap().IsEmpty());

  // Dropped from a file manager: one local picture file is taken, anything else refused.
  const auto dragged = [](const QList<QUrl>& urls) {
    // The caller owns the returned data; each use wraps it in a unique_ptr.
    auto* data = new QMimeData;
    data->setUrls(urls);
    return data;
  };
  const struct {
    const char* name;
    QList<QUrl> urls;
    bool accepted;
  } drags[] = {
      {"picture", {QUrl::fromLocalFile(photos + "/sample_1.jpg")}, true},
      {"text file", {QUrl::fromLocalFile(photos + "/notes.txt")}, false},
      {"two pictures",
       {QUrl::fromLocalFile(photos + "/sample_1.jpg"), QUrl::fromLocalFile(photos + "/sample_4.jpg")},
       false},
      {"web address", {QUrl("https://example.org/a.jpg")}, false},
  };
  for (const auto& d : drags) {
    SCOPED_TRACE(d.name);
    std::unique_ptr<QMimeData> data(dragged(d.urls));
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w.get(), &enter);
    // Only one local picture file is accepted; two files, a non-picture or a web address are
    // refused at drag enter.
    EXPECT_EQ(enter.isAccepted(), d.accepted);
  }
  std::unique_ptr<QMimeData> data(dragged({QUrl::fromLocalFile(photos + "/sample_1.jpg")}));
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.get(), &drop);
  WaitIdle(*w);
  EXPECT_EQ(w->Document->FileName(), photos + "/sample_1.jpg");
  EXPECT_FALSE(w->ViewFrame->View()->IEBitmap().IsEmpty());
  ASSERT_EVENTUALLY_EQ(w->ShellFrame->GetFocusedFile(), photos + "/sample_1.jpg");
}

TEST_F(MainFormTest, ShownPhotoDeletedFromTheFolderStaysOpen)
{
  auto w = MakeWindow();
  w->show();
  w->ShellFrame->SetCurrentFolder(photos);
  QListView* list = w->ShellFrame->ShellList;
  // notes.txt is not listed, so two rows.
  ASSERT_EVENTUALLY_EQ(list->model()->rowCount(list->rootIndex()), 2);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(0, 0, list->rootIndex())).center());
  WaitIdle(*w);
  const QString shown = w->Document->FileName();
  ASSERT_FALSE(shown.isEmpty());
  MarkEye(*w, 100, 100);
  // After Apply the document has an undo step, which must survive the file's removal.
  w->miApply->trigger();
  ASSERT_TRUE(w->miUndo->isEnabled());
  QSignalSpy opened(w->ViewFrame, &TViewFrame::adjustZoom);
  ASSERT_TRUE(QFile::remove(shown));
  // The list drops the deleted file, but the open photo, its name and its undo list stay, and
  // nothing is read again.
  ASSERT_EVENTUALLY_EQ(list->model()->rowCount(list->rootIndex()), 1);
  QApplication::processEvents();
  EXPECT_EQ(w->Document->FileName(), shown);
  EXPECT_EQ(opened.count(), 0);
  EXPECT_TRUE(w->miUndo->isEnabled());
  // The remaining file opens with a click, once the corrections are given up.
  AnswerSaveChanges(QMessageBox::Discard);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                    list->visualRect(list->model()->index(0, 0, list->rootIndex())).center());
  ASSERT_EVENTUALLY_EQ(opened.count(), 1);
  EXPECT_NE(w->Document->FileName(), shown);
}

TEST_F(MainFormTest, FocusedFolderIsScrolledIntoView)
{
  auto w = MakeWindow();
  w->show();
  w->ShellFrame->SetCurrentFolder(photos);
  QTreeView* tree = w->ShellFrame->ShellTree;
  // The tree scrolls its current folder into view.
  ASSERT_EVENTUALLY(tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex()).center()));
  QTest::qWait(500);  // the folder model sorts and fills in later
  EXPECT_TRUE(tree->viewport()->rect().contains(tree->visualRect(tree->currentIndex()).center()));

  // Once the user scrolls, folders read later do not pull the tree back.
  tree->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
  tree->expand(tree->model()->index(0, 0, tree->rootIndex()));
  QTest::qWait(500);
  EXPECT_EQ(tree->verticalScrollBar()->value(), 0);
}

TEST_F(MainFormTest, SaveAsDialogPreselectsTheTypeAndSuppliesItsExtension)
{
  auto w = MakeWindow();
  w->show();
  w->ShellFrame->SetCurrentFolder(photos);
  ASSERT_EVENTUALLY_EQ(w->ThumbnailFrame->Model->rowCount(), 2);
  Open(*w, photos + "/sample_1.jpg");
  QString preselected;
  bool driven = false;
  // A zero-time single shot runs inside the dialog's own event loop, once the dialog is up.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    // The filter chosen on opening should be JPEG, the type of the open photo.
    preselected = dialog->selectedNameFilter();
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    // If the dialog has no children of these names it is cancelled and driven stays false, failing
    // the check below.
    if (!types || !name) return dialog->reject();
    types->setFocus();
    for (int i = 0; i < 4; ++i) QTest::keyClick(types, Qt::Key_Down);  // JPEG → PNG
    name->setFocus();
    name->selectAll();
    // The typed name has no extension; the chosen PNG filter supplies ".png".
    QTest::keyClicks(name, "eye");
    driven = true;
    QTest::keyClick(name, Qt::Key_Return);
  });
  w->miSaveAsClick();
  ASSERT_TRUE(driven);
  WaitIdle(*w);
  EXPECT_TRUE(preselected.startsWith("JPEG")) << preselected.toStdString();
  EXPECT_EQ(w->Document->FileName(), photos + "/eye.png");
  TIEBitmap saved;
  ASSERT_TRUE(LoadFromFile((photos + "/eye.png").toStdString(), saved));
  EXPECT_EQ(saved.Width(), w->ViewFrame->View()->IEBitmap().Width());
  ASSERT_EVENTUALLY_EQ(w->ShellFrame->GetFocusedFile(), photos + "/eye.png");

  // A folder that does not exist: an error, and the photo, its name and its undo list stay.
  MarkEye(*w, 249, 91);
  w->miApply->trigger();
  ASSERT_TRUE(w->miSave->isEnabled());
  QString message;
  AcknowledgeMessage(&message);
  w->SaveAsChosen(root.path() + "/missing/eye.png");
  ASSERT_EVENTUALLY(!message.isEmpty());
  WaitIdle(*w);
  EXPECT_TRUE(message.contains(root.path() + "/missing/eye.png")) << message.toStdString();
  EXPECT_EQ(w->Document->FileName(), photos + "/eye.png");
  EXPECT_TRUE(w->miUndo->isEnabled());
  EXPECT_TRUE(w->miSave->isEnabled());
  EXPECT_EQ(w->Document->UndoCount(), 1);
  // The failed save must not create the folder.
  EXPECT_FALSE(QFileInfo::exists(root.path() + "/missing"));
}

TEST_F(MainFormTest, MenuShortcutsAndMnemonicsWorkFromTheKeyboard)
{
  auto w = MakeWindow();
  WriteSettings(QString("<Desktop Path=\"%1\"/>").arg(photos));
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  // The restored photo folder is listed before the keys are tried.
  ASSERT_EVENTUALLY_EQ(w->ThumbnailFrame->Model->rowCount(), 2);
  Open(*w, photos + "/sample_1.jpg");

  // Alt+F opens the File menu.
  QTest::keyClick(w.get(), Qt::Key_F, Qt::AltModifier);
  ASSERT_EVENTUALLY(QApplication::activePopupWidget() != nullptr);
  // "File1" is the File menu's object name.
  EXPECT_EQ(QApplication::activePopupWidget()->objectName(), "File1");
  QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
  ASSERT_EVENTUALLY(QApplication::activePopupWidget() == nullptr);

  // Ctrl+O shows the open dialog.
  bool dialogShown = false;
  // The zero-time shot runs inside the open dialog's loop and closes it.
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      dialogShown = true;
      dialog->reject();
    }
  });
  QTest::keyClick(w.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(dialogShown);
  // Without a window manager nothing gives the window back its activation.
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));

  // Ctrl+S saves a corrected photo.
  MarkEye(*w, 249, 91);
  w->miApply->trigger();
  ASSERT_TRUE(w->isWindowModified());
  // Ctrl+S saves in place; the undo step stays.
  QTest::keyClick(w.get(), Qt::Key_S, Qt::ControlModifier);
  WaitIdle(*w);
  EXPECT_FALSE(w->isWindowModified());
  EXPECT_FALSE(w->miSave->isEnabled());
  EXPECT_EQ(w->Document->UndoCount(), 1);

  // Alt+X closes the window and stores the folder.
  QFile::remove(SettingsFile());
  QTest::keyClick(w.get(), Qt::Key_X, Qt::AltModifier);
  EXPECT_FALSE(w->isVisible());
  QFile f(SettingsFile());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(QString("<Desktop Path=\"%1\" />").arg(photos)));
}

TEST_F(MainFormTest, LayoutKeepsThePanesInPlaceAtTheInitialSize)
{
  // Made directly rather than by MakeWindow, so the window keeps its designed size.
  auto w = std::make_unique<TMainForm>(&help);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  // The window can take the size it is designed at.
  EXPECT_EQ(w->size(), QSize(706, 598));
  auto* pnView = w->findChild<QWidget*>("pnView");
  ASSERT_TRUE(pnView);
  EXPECT_EQ(w->ShellFrame->width(), 181);
  EXPECT_EQ(w->ThumbnailFrame->height(), 184);
  // The strip spans the view pane's full width along its bottom; the 244-wide side bar sits at the
  // right above the strip, and the photo view ends where the bar begins.
  EXPECT_EQ(w->ThumbnailFrame->width(), pnView->width());
  EXPECT_EQ(w->ThumbnailFrame->geometry().bottom(), pnView->height() - 1);
  EXPECT_EQ(w->ExplorerBar->width(), 244);
  EXPECT_EQ(w->ExplorerBar->geometry().right(), pnView->width() - 1);
  EXPECT_LE(w->ExplorerBar->geometry().bottom(), w->ThumbnailFrame->geometry().top());
  EXPECT_EQ(w->ViewFrame->geometry().right() + 1, w->ExplorerBar->geometry().left());
  // The groups follow the bar's height.
  const int h = w->ExplorerBar->height();
  // Half the bar's height less 16, with floors of 200 and 140, as in SideBarGroupsFollowItsHeight.
  EXPECT_EQ(w->ebgSelection->height(), std::max(h / 2 - 16, 200));
  EXPECT_EQ(w->ebgPreview->height(), std::max(h / 2 - 16, 140));
  EXPECT_TRUE(w->ebgEffects->isHidden());

  // The splitter's handle dragged to either end snaps the browser away but never the photo area.
  auto* splitter = w->findChild<QSplitter*>("ElSplitter1");
  ASSERT_TRUE(splitter);
  QSplitterHandle* handle = splitter->handle(1);
  // First past the right edge of the window, then past the left.
  for (int to : {w->width() + 200, -200}) {
    SCOPED_TRACE(to);
    const QPoint grip(handle->width() / 2, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    // The move is given in handle coordinates, so the handle's own x is taken off the target.
    QTest::mouseMove(handle, QPoint(to - handle->x(), grip.y()));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(to - handle->x(), grip.y()));
    // Dragged right, the browser grows yet the photo area keeps some width; dragged left, the
    // browser collapses to nothing.
    if (to > 0) {
      EXPECT_GT(pnView->width(), 0);
      EXPECT_GT(w->ShellFrame->width(), 181);
    } else {
      EXPECT_EQ(w->ShellFrame->width(), 0);
    }
  }
}

TEST_F(MainFormTest, HelpMenuLeavesTheModulesItemNamesAlone)
{
  auto w = MakeWindow();
  // The module's item keeps its own object name "miHelp", although the main window has a member of
  // that name too.
  EXPECT_EQ(help.pmHelp->findChild<QAction*>("miHelp"), help.miHelp);
  ASSERT_TRUE(w->miHelp);
  EXPECT_EQ(w->miHelp->title(), "&Help");
  // The menu shows exactly the module's actions, in order.
  EXPECT_EQ(w->miHelp->actions(), help.pmHelp->actions());
}

TEST_F(MainFormTest, ShortSideBarScrollsInsteadOfGrowingTheWindow)
{
  auto w = std::make_unique<TMainForm>(&help);
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  // A window lower than the groups need keeps the height it is given.
  w->resize(706, 500);
  QApplication::processEvents();
  EXPECT_EQ(w->height(), 500);
  const int h = w->ExplorerBar->height();
  // Less than 200 + 140, so the two groups at their floors cannot both fit.
  ASSERT_LT(h, 340);
  EXPECT_EQ(w->ebgSelection->height(), 200);
  EXPECT_EQ(w->ebgPreview->height(), 140);
  // The groups stay one below the other, and the Preview group is reached by scrolling.
  EXPECT_GE(w->ebgPreview->y(), w->ebgSelection->y() + w->ebgSelection->height());
  QScrollBar* bar = w->ExplorerBar->verticalScrollBar();
  ASSERT_TRUE(bar->isVisible());
  // Clicks on the bar's lower arrow until it reaches its end.
  for (int i = 0; i < 100 && bar->value() < bar->maximum(); ++i)
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() / 2, bar->height() - 4));
  // The bar must reach its end within 100 clicks.
  ASSERT_EQ(bar->value(), bar->maximum());
  const QPoint bottom = w->ebgPreview->mapTo(w->ExplorerBar, QPoint(0, w->ebgPreview->height() - 1));
  // At the end the Preview group's last row lies inside the bar's viewport.
  EXPECT_LE(bottom.y(), w->ExplorerBar->viewport()->geometry().bottom());
}

TEST_F(MainFormTest, UnsavedChangesAreAskedAboutBeforeTheyAreDropped)
{
  auto w = MakeWindow();
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  const QString first = photos + "/sample_1.jpg", second = photos + "/sample_4.jpg";
  const auto bytes = [](const QString& name) {
    QFile f(name);
    // An unreadable file gives empty bytes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray firstOnDisk = bytes(first);
  Open(*w, first);
  MarkEye(*w, 249, 91);
  w->miApply->trigger();
  ASSERT_TRUE(w->isWindowModified());
  EXPECT_EQ(w->windowTitle(), "sample_1.jpg[*] - " + QApplication::applicationName());

  // Cancel keeps the photo and its changes, whatever asked.
  QString asked;
  AnswerSaveChanges(QMessageBox::Cancel, &asked);
  // Cancel stops the open: OpenPhoto returns false, and the question names the file.
  EXPECT_FALSE(w->OpenPhoto(second));
  EXPECT_EQ(asked, "Save changes to sample_1.jpg?");
  // Without a window manager nothing gives the window back its activation after a dialog.
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  // Each way of closing must ask the same question and stay open on Cancel.
  const std::function<void()> closers[] = {
      [&] { QTest::keyClick(w.get(), Qt::Key_X, Qt::AltModifier); },
      [&] { QTest::keyClick(w.get(), Qt::Key_Q, Qt::ControlModifier); },
      [&] { w->close(); },  // the window's close button and Alt+F4
  };
  for (const auto& close : closers) {
    asked.clear();
    AnswerSaveChanges(QMessageBox::Cancel, &asked);
    close();
    // Some closers go through the event loop, so the test waits for the question.
    ASSERT_EVENTUALLY(!asked.isEmpty());
    EXPECT_TRUE(w->isVisible());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  }
  EXPECT_EQ(w->Document->FileName(), first);
  EXPECT_TRUE(w->isWindowModified());

  // Discard opens the other photo and leaves the file as it was.
  AnswerSaveChanges(QMessageBox::Discard);
  EXPECT_TRUE(w->OpenPhoto(second));
  WaitIdle(*w);
  EXPECT_EQ(w->Document->FileName(), second);
  EXPECT_FALSE(w->isWindowModified());
  // Discard leaves the first file's bytes on disk untouched.
  EXPECT_EQ(bytes(first), firstOnDisk);

  // Save writes the changes, then the window closes.
  const QByteArray secondOnDisk = bytes(second);
  MarkEye(*w, 100, 100);
  w->miApply->trigger();
  asked.clear();
  AnswerSaveChanges(QMessageBox::Save, &asked);
  w->close();
  EXPECT_EQ(asked, "Save changes to sample_4.jpg?");
  EXPECT_FALSE(w->isVisible());
  // Save writes the corrected photo over its file before the window closes.
  EXPECT_NE(bytes(second), secondOnDisk);
}

TEST_F(MainFormTest, BrokenFileThumbnailSaysWhyOnHover)
{
  QFile bad(photos + "/broken.jpg");
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // A short file named .jpg whose content cannot be read as a picture.
  bad.write("\xff\xd8\xff\xe0 these bytes end here");
  bad.close();
  auto w = MakeWindow();
  w->show();
  w->ShellFrame->SetCurrentFolder(photos);
  ASSERT_EVENTUALLY_EQ(w->ThumbnailFrame->Model->rowCount(), 3);
  int row = -1;
  for (int r = 0; r < 3; ++r)
    if (w->ThumbnailFrame->Model->Entries()[static_cast<size_t>(r)].Caption == "broken.jpg") row = r;
  ASSERT_GE(row, 0);
  const QModelIndex index = w->ThumbnailFrame->Model->index(row);
  // Scrolls the entry into view before waiting for it to be marked failed.
  w->ThumbnailFrame->View->scrollTo(index);
  ASSERT_EVENTUALLY(w->ThumbnailFrame->Model->Entries()[static_cast<size_t>(row)].Failed);
  const QString tip = index.data(Qt::ToolTipRole).toString();
  // The tip is the path, a newline, then more than five characters of reason.
  EXPECT_TRUE(tip.startsWith(photos + "/broken.jpg\n")) << tip.toStdString();
  EXPECT_GT(tip.size(), (photos + "/broken.jpg\n").size() + 5) << tip.toStdString();
  // A good picture's tip is its name alone.
  const QModelIndex good = w->ThumbnailFrame->Model->index(row == 0 ? 1 : 0);
  EXPECT_EQ(good.data(Qt::ToolTipRole).toString(), good.data(Qt::UserRole).toString());
}

TEST_F(MainFormTest, FolderListedBeforeMovingUpTheTreeStaysOutOfTheFileList)
{
  QDir(photos).mkpath("trip");
  QFile::copy(photos + "/sample_1.jpg", photos + "/trip/beach.jpg");
  auto w = MakeWindow();
  w->show();
  QListView* list = w->ShellFrame->ShellList;
  w->ShellFrame->SetCurrentFolder(photos + "/trip");
  // The trip folder lists beach.jpg first.
  ASSERT_EVENTUALLY_EQ(list->model()->rowCount(list->rootIndex()), 1);
  w->ShellFrame->SetCurrentFolder(photos);
  ASSERT_EVENTUALLY_EQ(w->ThumbnailFrame->Model->rowCount(), 2);
  QTest::qWait(300);  // the folder model reports what it read later
  QStringList names;
  for (int r = 0; r < list->model()->rowCount(list->rootIndex()); ++r)
    names << list->model()->index(r, 0, list->rootIndex()).data().toString();
  names.sort();
  // Neither beach.jpg from the earlier folder nor the trip folder itself appears.
  EXPECT_EQ(names.join(" ").toStdString(), "sample_1.jpg sample_4.jpg");
}

TEST_F(MainFormTest, SavingIntoAReadOnlyFolderBlamesTheFolder)
{
  if (geteuid() == 0) GTEST_SKIP() << "the superuser writes into read-only folders";
  QDir(root.path()).mkpath("locked");
  const QString locked = root.path() + "/locked";
  // Read and enter only, no write.
  QFile(locked).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  auto w = MakeWindow();
  w->show();
  Open(*w, photos + "/sample_1.jpg");
  QString message;
  AcknowledgeMessage(&message);
  w->SaveAsChosen(locked + "/eye.png");
  ASSERT_EVENTUALLY(!message.isEmpty());
  WaitIdle(*w);
  QFile(locked).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  // The message names the folder, not only the file.
  EXPECT_TRUE(message.contains("the folder " + locked)) << message.toStdString();
  EXPECT_EQ(w->Document->FileName(), photos + "/sample_1.jpg");
}

TEST_F(MainFormTest, DamagedSettingsFileIsWrittenBackClean)
{
  // Each text breaks the XML another way: stray equals signs, loose quoted values, a missing end,
  // extra angle brackets and an ampersand.
  const char* damaged[] = {
      "<Desktop Path=\"/tmp\" = = >",
      "<Desktop Path=\"/tmp\" \"odd\" 'bits' />",
      "<Desktop Path=\"/tmp\"",
      "<<Desktop Path=\"/tmp\"/> & junk <",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    WriteSettings(text);
    {
      auto w = MakeWindow();
      w->show();
      // A folder change, so the written file must hold the new path.
      w->ShellFrame->SetCurrentFolder(photos);
      w->close();
    }
    QFile f(SettingsFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    QXmlStreamReader reader(written);
    while (!reader.atEnd()) reader.readNext();
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString() << "\n" << written.toStdString();
    // Damaged input must not come back as empty-named attributes.
    EXPECT_FALSE(written.contains("=\"\" =\"\"")) << written.toStdString();
    EXPECT_TRUE(written.contains(QString("Path=\"%1\"").arg(photos).toUtf8())) << written.toStdString();
  }
}

TEST_F(MainFormTest, FirstStartOpensThePicturesFolder)
{
  QDir(root.path()).mkpath("home/Pictures");
  auto w = MakeWindow();
  w->show();
  // On a first start an existing Pictures folder is taken.
  EXPECT_EQ(w->ShellFrame->GetCurrentFolder(), root.path() + "/home/Pictures");
}

TEST_F(MainFormTest, AutoToolPicksThePupilUnderAClick)
{
  auto w = MakeWindow();
  w->show();
  Open(*w, photos + "/sample_1.jpg");
  EXPECT_TRUE(w->miSelectRect->isChecked());  // the tool at start
  w->miAuto->trigger();
  EXPECT_TRUE(w->NavigationFrame->bnAuto->isChecked());
  // Auto belongs to the same exclusive tools, so the rectangle tool loses its check.
  EXPECT_FALSE(w->miSelectRect->isChecked());
  TImageEnView* photo = w->ViewFrame->View();
  TIEBitmap& pic = w->Document->Photo();
  // The left eye of this portrait, at photo pixel (249, 91).
  const QPoint eye(photo->BitmapToScreenX(249), photo->BitmapToScreenY(91));
  // One click on the pupil builds the region, its selection and the preview.
  QTest::mouseClick(photo->viewport(), Qt::LeftButton, {}, eye);
  ASSERT_TRUE(w->Document->HasPreview());
  EXPECT_TRUE(w->NavigationFrame->View()->Selection().HasSelection());
  EXPECT_TRUE(w->miApply->isEnabled());
  // Byte 3 × 249 + 2 of row 91 is the third channel of pixel (249, 91); the check after Apply
  // expects it to drop.
  const int redBefore = pic.Row(91)[3 * 249 + 2];
  // What the command line makes of the same pupil: the red-eye routine, then its fringe toned.
  TIEBitmap expected;
  expected.CopyFrom(pic);
  // The same correction built directly, without the window, to compare with Apply.
  const std::optional<TPupil> pupil = FindPupil(expected, 249, 91);
  ASSERT_TRUE(pupil);
  TIESelection found;
  found.SetPictureSize(expected.Width(), expected.Height());
  SelectPupil(found, *pupil, false);
  CorrectEye(expected, found, nullptr, [&](TIEBitmap& p) { TonePupilEdge(p, *pupil); });
  w->miApply->trigger();
  EXPECT_LT(pic.Row(91)[3 * 249 + 2], redBefore);
  EXPECT_EQ(w->Document->UndoCount(), 1);
  // Apply must match that direct correction in every byte of every row.
  for (int y = 0; y < pic.Height(); ++y)
    ASSERT_TRUE(std::equal(pic.Row(y), pic.Row(y) + 3 * pic.Width(), expected.Row(y))) << "row " << y;

  // Skin far from the eyes: no pupil, the region as before, and the status bar says so.
  QTest::mouseClick(photo->viewport(), Qt::LeftButton, {},
                    QPoint(photo->BitmapToScreenX(20), photo->BitmapToScreenY(20)));
  // A click with no pupil under it leaves no preview.
  EXPECT_FALSE(w->Document->HasPreview());
  EXPECT_TRUE(w->statusBar()->currentMessage().contains("No red pupil"))
      << w->statusBar()->currentMessage().toStdString();

  // A click in the region pane works the same; the other tools then refine what Auto found.
  w->miUndo->trigger();
  w->miSelectRect->trigger();
  // The eye point is placed while the rectangle tool is active, then Auto is chosen, so the click
  // goes to the region pane.
  w->ViewFrame->PlaceEyePoint(eye.x(), eye.y());
  w->miAuto->trigger();
  TImageEnView* nav = w->NavigationFrame->View();
  const TEyeRegion r = w->Document->Region();
  // Photo pixel (249, 91) is (249 − Left, 91 − Top) in the region pane.
  QTest::mouseClick(nav->viewport(), Qt::LeftButton, {},
                    QPoint(nav->BitmapToScreenX(249 - r.Left), nav->BitmapToScreenY(91 - r.Top)));
  ASSERT_TRUE(w->Document->HasPreview());
  EXPECT_LT(w->Document->Preview().Row(91 - r.Top)[3 * (249 - r.Left) + 2], redBefore);
}

TEST_F(MainFormTest, FindRedEyesListsTheEyesAndAppliesTheCheckedOnesInOneStep)
{
  // Two people with red eyes.
  QFile::copy(QString::fromStdString(testutil::TestData("eyes/photos/sample_3.jpg")), photos + "/sample_3.jpg");
  auto w = MakeWindow();
  w->show();
  Open(*w, photos + "/sample_3.jpg");
  TIEBitmap& pic = w->Document->Photo();
  TIEBitmap before;
  before.CopyFrom(pic);
  int listed = 0;
  std::vector<TPupil> found;
  // Parented to the window, so it is deleted with it even if the form never shows.
  auto* timer = new QTimer(w.get());
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [&] {
    // Polls for the visible form because trigger() below blocks until the form closes.
    auto* form = qobject_cast<TFindRedEyesForm*>(QApplication::activeModalWidget());
    if (!form || !form->isVisible()) return;
    timer->stop();
    found = w->Document->FoundEyes();
    listed = form->lvEyes->count();
    for (int i = 0; i < listed; ++i) {
      // Every found eye starts checked and has a picture.
      EXPECT_EQ(form->lvEyes->item(i)->checkState(), Qt::Checked);
      EXPECT_FALSE(form->lvEyes->item(i)->icon().isNull());
    }
    // The last one is left as it is.
    form->lvEyes->item(listed - 1)->setCheckState(Qt::Unchecked);
    QTest::mouseClick(form->findChild<QPushButton*>("bnApplyEyes"), Qt::LeftButton);
  });
  timer->start();
  // Returns once Apply has closed the form.
  w->miFindRedEyes->trigger();
  ASSERT_GE(listed, 2);
  // One list item per found eye.
  ASSERT_EQ(found.size(), static_cast<size_t>(listed));
  EXPECT_EQ(w->Document->UndoCount(), 1);
  // One undo step for all checked eyes, and the found list is cleared.
  EXPECT_TRUE(w->Document->FoundEyes().empty());
  // Counts the pixels inside the pupil's shape whose third byte changed.
  auto changed = [&](const TPupil& p) {
    int n = 0;
    for (int y = p.Top; y < p.Top + p.Height; ++y)
      for (int x = p.Left; x < p.Left + p.Width; ++x)
        n += p.Contains(x, y) && pic.Row(y)[3 * x + 2] != before.Row(y)[3 * x + 2];
    return n;
  };
  for (int i = 0; i + 1 < listed; ++i) EXPECT_GT(changed(found[static_cast<size_t>(i)]), 0) << i;
  EXPECT_EQ(changed(found.back()), 0);
  w->miUndo->trigger();
  // One undo takes back every eye applied.
  EXPECT_EQ(changed(found.front()), 0);
}

TEST_F(MainFormTest, EffectsGroupIsShownFromTheViewMenu)
{
  auto w = MakeWindow();
  w->show();
  EXPECT_TRUE(w->ebgEffects->isHidden());
  w->miShowEffects->trigger();
  EXPECT_TRUE(w->ebgEffects->isVisible());
  // Triggering again hides the group.
  w->miShowEffects->trigger();
  EXPECT_TRUE(w->ebgEffects->isHidden());
}

TEST_F(MainFormTest, StandardShortcutsZoomAndPhotoStepping)
{
  auto w = MakeWindow();
  WriteSettings(QString("<Desktop Path=\"%1\"/>").arg(photos));
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  ASSERT_EVENTUALLY_EQ(w->ThumbnailFrame->Model->rowCount(), 2);
  const QString first = w->ThumbnailFrame->Model->Entries()[0].FileName;
  const QString second = w->ThumbnailFrame->Model->Entries()[1].FileName;
  Open(*w, first);
  // A correction so there is something to undo and redo.
  MarkEye(*w, 100, 100);
  w->miApply->trigger();
  auto key = [&](int k, Qt::KeyboardModifiers mods) { QTest::keyClick(w.get(), static_cast<Qt::Key>(k), mods); };

  // Undo and both Redo keys.
  key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(w->Document->UndoCount(), 0);
  key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(w->Document->UndoCount(), 1);
  key(Qt::Key_Z, Qt::ControlModifier);
  key(Qt::Key_Y, Qt::ControlModifier);
  // Ctrl+Y redoes too: back to one undo step and nothing to redo.
  EXPECT_EQ(w->Document->UndoCount(), 1);
  EXPECT_EQ(w->Document->RedoCount(), 0);

  // Zoom: in, out, fit.
  TImageEnView* view = w->ViewFrame->View();
  const double fitted = view->Zoom();
  key(Qt::Key_Plus, Qt::ControlModifier);
  // A zoom step is 10: Ctrl+Plus adds 10, Ctrl+Minus takes it off, and a manual zoom turns
  // auto-fit off until Ctrl+0.
  EXPECT_DOUBLE_EQ(view->Zoom(), fitted + 10);
  key(Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_DOUBLE_EQ(view->Zoom(), fitted);
  EXPECT_FALSE(view->AutoFit());
  key(Qt::Key_0, Qt::ControlModifier);
  EXPECT_TRUE(view->AutoFit());

  // Ctrl and the wheel zoom at the cursor: the photo pixel under it stays there.
  const QPoint at(view->BitmapToScreenX(300), view->BitmapToScreenY(120));
  QWheelEvent wheel(at, view->viewport()->mapToGlobal(at), {}, QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view->viewport(), &wheel);
  // One notch with Ctrl multiplies the zoom by 1.25, and the pixel under the cursor stays within
  // one pixel of it.
  EXPECT_NEAR(view->Zoom(), fitted * 1.25, 0.01);
  EXPECT_NEAR(view->ScreenToBitmapX(at.x()), 300, 1);
  EXPECT_NEAR(view->ScreenToBitmapY(at.y()), 120, 1);

  // Ctrl+Shift+S is Save as.
  bool dialogShown = false;
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
      dialogShown = true;
      dialog->reject();
    }
  });
  key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(dialogShown);
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));

  // Page Down in the photo view: the next photo of the folder, after the question.
  view->setFocus();
  // Page Down asks about the unsaved correction first; Discard lets it go on.
  AnswerSaveChanges(QMessageBox::Discard);
  QTest::keyClick(view, Qt::Key_PageDown);
  WaitIdle(*w);
  EXPECT_EQ(w->Document->FileName(), second);
  // The strip follows to row 1.
  EXPECT_EQ(w->ThumbnailFrame->View->currentIndex().row(), 1);
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  view->setFocus();
  QTest::keyClick(view, Qt::Key_PageDown);  // the last one: nothing further
  WaitIdle(*w);
  EXPECT_EQ(w->Document->FileName(), second);
  // Page Up goes back without a question, since the second photo has no changes.
  QTest::keyClick(view, Qt::Key_PageUp);
  WaitIdle(*w);
  EXPECT_EQ(w->Document->FileName(), first);

  // Ctrl+Q quits.
  key(Qt::Key_Q, Qt::ControlModifier);
  // Ctrl+Q closes without asking, as nothing is unsaved.
  EXPECT_FALSE(w->isVisible());
}

// Save after Apply writes the JPEG from its own blocks: decoded, it differs from the photo as
// opened only within two MCUs of the applied region, also after an undo and a redo.
TEST_F(MainFormTest, SavedJpegChangesOnlyAroundTheAppliedRegion)
{
  auto w = MakeWindow();
  w->show();
  const std::string file = (photos + "/sample_1.jpg").toStdString();
  const qint64 originalSize = QFileInfo(photos + "/sample_1.jpg").size();
  TIEBitmap opened;
  ASSERT_TRUE(LoadFromFile(file, opened));
  Open(*w, photos + "/sample_1.jpg");
  MarkEye(*w, 249, 91);
  w->miApply->trigger();
  w->miUndo->trigger();
  w->miRedo->trigger();
  TIEBitmap& photo = w->ViewFrame->View()->IEBitmap();
  // The box starts inverted, so x2 stays −1 unless some pixel differs.
  int x1 = photo.Width(), y1 = photo.Height(), x2 = -1, y2 = -1;
  for (int y = 0; y < photo.Height(); ++y)
    for (int x = 0; x < photo.Width(); ++x)
      if (!std::equal(photo.Row(y) + 3 * x, photo.Row(y) + 3 * x + 3, opened.Row(y) + 3 * x))
        x1 = std::min(x1, x), y1 = std::min(y1, y), x2 = std::max(x2, x), y2 = std::max(y2, y);
  ASSERT_GE(x2, 0) << "the correction changed nothing";
  // Saved after the undo and redo, to check the file follows the redone state.
  w->miSave->trigger();
  WaitIdle(*w);
  TIEBitmap saved;
  ASSERT_TRUE(LoadFromFile(file, saved));
  ASSERT_EQ(saved.Width(), opened.Width());
  for (int y = 0; y < saved.Height(); ++y)
    for (int x = 0; x < saved.Width(); ++x)
      if (x < x1 - 32 || x > x2 + 32 || y < y1 - 32 || y > y2 + 32) {
        ASSERT_TRUE(std::equal(saved.Row(y) + 3 * x, saved.Row(y) + 3 * x + 3, opened.Row(y) + 3 * x)) << x << "," << y;
      }
  // Integer arithmetic: a 250000-byte file may grow to at most 252500.
  EXPECT_LE(QFileInfo(photos + "/sample_1.jpg").size(), originalSize * 101 / 100);
}
