// The message dialog: captions, icons, buttons, default and cancel buttons, results.
#include "Msg.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

// Collects the object names of all push buttons, sorted by their x position, so the list follows
// the on-screen left-to-right order rather than the order the buttons were created in.
std::vector<QString> ButtonNames(TMessageForm& f)
{
  auto buttons = f.findChildren<QPushButton*>();
  std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
  std::vector<QString> names;
  for (auto* b : buttons) names.push_back(b->objectName());
  return names;
}

}  // namespace

TEST(MessageForm, ErrorWithOkAlone)
{
  // The form is only created, not shown, so its layout and results can be read directly; the
  // unique_ptr deletes it when the test ends.
  std::unique_ptr<TMessageForm> f(CreateMessageForm("The file is gone.", mtError, MsgButtons({mbOK})));
  EXPECT_EQ(f->windowTitle(), "Error");
  auto* image = f->findChild<QLabel*>("Image");
  ASSERT_NE(image, nullptr);
  auto* message = f->findChild<QLabel*>("Message");
  ASSERT_NE(message, nullptr);
  // The icon label has to sit to the left of the text.
  EXPECT_LT(image->x(), message->x());
  auto* ok = f->findChild<QPushButton*>("OK");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), "&OK");
  EXPECT_TRUE(ok->isDefault());
  // Centred below the text.
  EXPECT_NEAR(ok->x() + ok->width() / 2.0, f->width() / 2.0, 1.0);
  // The button's top may not be above the message's bottom edge, which is message->y() +
  // message->height().
  EXPECT_GT(ok->y(), message->y() + message->height() - 1);
  EXPECT_EQ(f->DefaultResult, mrOk);
  // With OK as the only button, the expected cancel result is also mrOk, so Esc and Enter give the
  // same answer.
  EXPECT_EQ(f->CancelResult, mrOk);
}

TEST(MessageForm, KindsButtonsAndResults)
{
  // names gives the expected button order from left to right. def and cancel are the expected
  // DefaultResult and CancelResult.
  struct Case {
    TMsgDlgType kind;
    TMsgDlgButtons buttons;
    QString caption;
    std::vector<QString> names;
    int def, cancel;
  } cases[] = {
      {mtConfirmation, MsgButtons({mbNo, mbYes}), "Warning", {"Yes", "No"}, mrYes, mrNo},
      {mtWarning, MsgButtons({mbAbort, mbRetry, mbIgnore}), "Attention", {"Abort", "Retry", "Ignore"}, mrRetry, mrNone},
      {mtInformation, MsgButtons({mbOK, mbCancel, mbHelp}), "Information", {"OK", "Cancel", "Help"}, mrOk, mrCancel},
      // Neither a default nor a cancel button is there: Enter and Esc answer nothing.
      {mtCustom, MsgButtons({mbYesToAll, mbNoToAll, mbAll}), "", {"All", "NoToAll", "YesToAll"}, mrNone, mrNone},
  };
  // The display order does not follow the argument order: {mbNo, mbYes} is expected to show Yes
  // before No.
  for (const auto& c : cases) {
    std::unique_ptr<TMessageForm> f(CreateMessageForm("Text", c.kind, c.buttons));
    EXPECT_EQ(f->windowTitle(), c.caption);
    EXPECT_EQ(ButtonNames(*f), c.names);
    // Every kind except mtCustom must have an image label.
    EXPECT_EQ(f->findChild<QLabel*>("Image") != nullptr, c.kind != mtCustom);
    EXPECT_EQ(f->DefaultResult, c.def);
    EXPECT_EQ(f->CancelResult, c.cancel);
  }
  // The table does not check button captions, so the three captions that differ from their names
  // are checked here.
  std::unique_ptr<TMessageForm> f(CreateMessageForm("x", mtCustom, MsgButtons({mbIgnore, mbNoToAll, mbYesToAll})));
  EXPECT_EQ(f->findChild<QPushButton*>("Ignore")->text(), "C&ontinue");
  EXPECT_EQ(f->findChild<QPushButton*>("NoToAll")->text(), "Not for all");
  EXPECT_EQ(f->findChild<QPushButton*>("YesToAll")->text(), "Yes for &all");
}

TEST(MessageForm, ShownResults)
{
  // A click on No, Esc (the cancel button's result) and the close box (always cancel).
  auto run = [](std::function<void(TMessageForm*)> act, TMsgDlgButtons buttons) {
    // The single-shot timer is queued before ShowMessageForm blocks, so it fires inside the modal
    // loop and finds the form as the active modal widget. If there is no such form, nothing is
    // done.
    QTimer::singleShot(0, [act] {
      auto* f = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
      if (f) act(f);
    });
    return ShowMessageForm("Go on?", mtConfirmation, buttons);
  };
  const auto yesNo = MsgButtons({mbYes, mbNo});
  EXPECT_EQ(run([](TMessageForm* f) { f->findChild<QPushButton*>("No")->click(); }, yesNo), mrNo);
  EXPECT_EQ(run([](TMessageForm* f) { QTest::keyClick(f, Qt::Key_Escape); }, yesNo), mrNo);
  // Closing the window gives mrCancel even here, although Esc on an OK-only form answers mrOk.
  EXPECT_EQ(run([](TMessageForm* f) { f->close(); }, MsgButtons({mbOK})), mrCancel);
  // Clicking Help does not end the dialog, so the close that follows decides the result.
  EXPECT_EQ(run([](TMessageForm* f) { f->findChild<QPushButton*>("Help")->click(); f->close(); },
                MsgButtons({mbOK, mbHelp})),
            mrCancel);
}

TEST(MessageForm, KeysAnswerTheFocusedButton)
{
  // Enter answers the button that has the focus: the default one at first, another after Tab.
  struct Case {
    // The keys are sent in this order to whichever widget has the focus.
    std::vector<Qt::Key> keys;
    int result;
  } cases[] = {
      {{Qt::Key_Return}, mrYes},
      {{Qt::Key_Tab, Qt::Key_Return}, mrNo},
      {{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Enter}, mrCancel},
      {{Qt::Key_Tab, Qt::Key_Space}, mrNo},
  };
  for (const auto& c : cases) {
    // c is captured by reference. The lambda runs during ShowMessageForm in the same loop pass,
    // while c still names this case.
    QTimer::singleShot(0, [&c] {
      auto* f = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
      if (!f) return;
      // Waiting for the window to become active puts the focus widget inside the form, so Tab
      // moves through its buttons: one Tab reaches No, two reach Cancel.
      if (QTest::qWaitForWindowActive(f))
        for (Qt::Key k : c.keys) QTest::keyClick(QApplication::focusWidget(), k);
      // If the keys did not end the form, done(mrNone) ends the modal loop, so the case fails on
      // its result instead of hanging.
      if (f->isVisible()) f->done(mrNone);
    });
    // The key count is added to the failure message to tell the cases apart.
    EXPECT_EQ(ShowMessageForm("Save it?", mtConfirmation, MsgButtons({mbYes, mbNo, mbCancel})), c.result)
        << c.keys.size() << " keys";
  }
}
