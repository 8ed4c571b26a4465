// Modal message boxes: a text, an optional system icon, a caption by kind and a row of buttons.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

enum TMsgDlgType : int { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons, in layout order; a request holds a set of them (bits 1 << button).
enum TMsgDlgBtn : int { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp };
using TMsgDlgButtons = unsigned;
constexpr TMsgDlgButtons MsgButtons(std::initializer_list<TMsgDlgBtn> buttons)
{
  unsigned set = 0;
  for (TMsgDlgBtn b : buttons) set |= 1u << b;
  return set;
}

// Modal results.
enum : int {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
  mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10,
};

class TMessageForm : public QDialog {
  Q_OBJECT

 public:
  explicit TMessageForm(QWidget* parent = nullptr);
  // The results of the button that answers Enter and of the one that answers Esc; the close box
  // always answers mrCancel.
  int DefaultResult = mrNone;
  int CancelResult = mrCancel;

 signals:
  // The Help button was pressed (after ApplicationHelp has run).
  void helpRequested();

 protected:
  void reject() override;
  void keyPressEvent(QKeyEvent* event) override;
};

// Shows the application's help; the help module sets it while it exists. Empty: no help.
extern std::function<void()> ApplicationHelp;

// Builds the form for the request, unshown.
TMessageForm* CreateMessageForm(const QString& Text, TMsgDlgType Kind, TMsgDlgButtons Buttons);
// Shows the request modally and returns its result.
int ShowMessageForm(const QString& Text, TMsgDlgType Kind, TMsgDlgButtons Buttons);
// The same with the OK button alone.
int ShowMessageForm(const QString& Text, TMsgDlgType Kind);
