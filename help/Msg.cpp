// The message dialog: layout measured from the dialog font, buttons in a fixed order.
#include "Msg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <cmath>

namespace {

// Holds the object name, translatable caption and modal result of one button.
struct ButtonInfo {
  const char* name;
  const char* caption;
  int result;
};

// The table is indexed by TMsgDlgBtn, so its order must match the enum. Help has mrNone because it
// never closes the form.
const ButtonInfo kButtons[] = {
    {"Yes", QT_TRANSLATE_NOOP("Msg", "&Yes"), mrYes},
    {"No", QT_TRANSLATE_NOOP("Msg", "&No"), mrNo},
    {"OK", QT_TRANSLATE_NOOP("Msg", "&OK"), mrOk},
    {"Cancel", QT_TRANSLATE_NOOP("Msg", "&Cancel"), mrCancel},
    {"Abort", QT_TRANSLATE_NOOP("Msg", "&Abort"), mrAbort},
    {"Retry", QT_TRANSLATE_NOOP("Msg", "&Retry"), mrRetry},
    {"Ignore", QT_TRANSLATE_NOOP("Msg", "C&ontinue"), mrIgnore},
    {"All", QT_TRANSLATE_NOOP("Msg", "&All"), mrAll},
    {"NoToAll", QT_TRANSLATE_NOOP("Msg", "Not for all"), mrNoToAll},
    {"YesToAll", QT_TRANSLATE_NOOP("Msg", "Yes for &all"), mrYesToAll},
    {"Help", QT_TRANSLATE_NOOP("Msg", "&Help"), mrNone},
};

// Rounds factor × value / divisor to the nearest integer. Example: Scaled(14, 15, 8) is 26.25,
// which gives 26.
int Scaled(int factor, int value, int divisor) { return static_cast<int>(std::nearbyint(double(factor) * value / divisor)); }

}  // namespace

std::function<void()> ApplicationHelp;

TMessageForm::TMessageForm(QWidget* parent) : QDialog(parent) {}

void TMessageForm::reject()
{
  // The close box.
  done(mrCancel);
}

// Escape is consumed even when CancelResult is mrNone, so QDialog's Escape handling, which would
// reject with mrCancel, never runs.
void TMessageForm::keyPressEvent(QKeyEvent* event)
{
  if (event->key() == Qt::Key_Escape) {
    if (CancelResult != mrNone) done(CancelResult);
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The focused button answers Enter, as Space; the default button holds the focus at first.
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled()) {
      button->click();
      return;
    }
    // No enabled button has the focus, so Enter gives DefaultResult when one exists. Otherwise the
    // key goes to QDialog.
    if (DefaultResult != mrNone) {
      done(DefaultResult);
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

TMessageForm* CreateMessageForm(const QString& Text, TMsgDlgType Kind, TMsgDlgButtons Buttons)
{
  // The caller owns the returned form; ShowMessageForm deletes it after exec.
  auto* form = new TMessageForm(QApplication::activeWindow());
  form->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  form->setFont(QApplication::font("QMessageBox"));

  const QFontMetrics fm(form->font());
  const QString letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Horizontal measures are quarters of X, the average width of the 52 letters, and vertical ones
  // are eighths of the line height Y.
  const int X = fm.horizontalAdvance(letters) / 52, Y = fm.height();
  const int hMargin = Scaled(8, X, 4), vMargin = Scaled(8, Y, 8), hSpacing = Scaled(24, X, 4);
  const int vSpacing = Scaled(10, Y, 8), bWidth = Scaled(50, X, 4), bHeight = Scaled(14, Y, 8);
  const int bSpacing = Scaled(12, X, 4);

  QScreen* screen = QApplication::primaryScreen();
  const QRect screenRect = screen ? screen->geometry() : QRect(0, 0, 1024, 768);
  // The text wraps at half the screen width; the bounding rectangle gives the label's size.
  const QRect textRect =
      fm.boundingRect(QRect(0, 0, screenRect.width() / 2, 0), Qt::TextWordWrap | Qt::TextExpandTabs, Text);
  const int W = textRect.width(), H = textRect.height();

  int iconTextWidth = W, iconTextHeight = H;
  // SP_CustomBase marks "no icon", which is what mtCustom leaves.
  QStyle::StandardPixmap icon = QStyle::SP_CustomBase;
  switch (Kind) {
    case mtWarning: icon = QStyle::SP_MessageBoxWarning; break;
    case mtError: icon = QStyle::SP_MessageBoxCritical; break;
    case mtInformation: icon = QStyle::SP_MessageBoxInformation; break;
    case mtConfirmation: icon = QStyle::SP_MessageBoxQuestion; break;
    case mtCustom: break;
  }
  if (icon != QStyle::SP_CustomBase) {
    auto* image = new QLabel(form);
    image->setObjectName("Image");
    image->setPixmap(form->style()->standardIcon(icon, nullptr, form).pixmap(32, 32));
    image->setGeometry(hMargin, vMargin, 32, 32);
    iconTextWidth += 32 + hSpacing;
    iconTextHeight = std::max(iconTextHeight, 32);
  }

  int n = 0;
  // Counts the requested buttons; bits above mbHelp are ignored.
  for (int b = mbYes; b <= mbHelp; ++b) n += (Buttons >> b) & 1;
  // Example: three buttons with bWidth 100 and bSpacing 24 give 3×100 + 2×24 = 348.
  const int rowWidth = n ? n * bWidth + (n - 1) * bSpacing : 0;
  const int clientWidth = std::max(iconTextWidth, rowWidth) + 2 * hMargin;
  const int clientHeight = iconTextHeight + bHeight + vSpacing + 2 * vMargin;
  form->setFixedSize(clientWidth, clientHeight);
  form->move(screenRect.width() / 2 - clientWidth / 2, screenRect.height() / 2 - clientHeight / 2);

  // Indexed by Kind in TMsgDlgType order; mtCustom has no entry and keeps the default title.
  static const char* const captions[] = {QT_TRANSLATE_NOOP("Msg", "Attention"), QT_TRANSLATE_NOOP("Msg", "Error"),
                                         QT_TRANSLATE_NOOP("Msg", "Information"),
                                         QT_TRANSLATE_NOOP("Msg", "Warning")};
  if (Kind != mtCustom) form->setWindowTitle(QCoreApplication::translate("Msg", captions[Kind]));

  auto* message = new QLabel(Text, form);
  message->setObjectName("Message");
  message->setWordWrap(true);
  message->setTextFormat(Qt::PlainText);
  // The text ends at the right of the icon-and-text area: at hMargin without an icon, and after 32
  // + hSpacing with one.
  message->setGeometry(iconTextWidth - W + hMargin, vMargin, W, H);

  auto has = [&](TMsgDlgBtn b) { return (Buttons >> b) & 1; };
  // Enter prefers OK, then Yes, then Retry; Escape prefers Cancel, then No, then OK. Example:
  // Abort|Retry|Ignore gives mrRetry for Enter, but Escape falls to OK, which is absent, so it
  // gives mrNone.
  const TMsgDlgBtn def = has(mbOK) ? mbOK : has(mbYes) ? mbYes : mbRetry;
  const TMsgDlgBtn cancel = has(mbCancel) ? mbCancel : has(mbNo) ? mbNo : mbOK;
  // Enter and Esc answer only for a button that is there.
  form->DefaultResult = has(def) ? kButtons[def].result : mrNone;
  form->CancelResult = has(cancel) ? kButtons[cancel].result : mrNone;

  // The row is centred, and buttons always appear in enum order whatever order they were requested
  // in.
  int x = (clientWidth - rowWidth) / 2;
  const int y = iconTextHeight + vMargin + vSpacing;
  for (int b = mbYes; b <= mbHelp; ++b) {
    if (!has(TMsgDlgBtn(b))) continue;
    auto* button = new QPushButton(QCoreApplication::translate("Msg", kButtons[b].caption), form);
    button->setObjectName(kButtons[b].name);
    button->setGeometry(x, y, bWidth, bHeight);
    // Without autoDefault, moving the focus never changes the default button, so only def is drawn
    // as the default.
    button->setAutoDefault(false);
    if (b == def) button->setDefault(true);
    if (b != mbHelp) {
      const int result = kButtons[b].result;
      QObject::connect(button, &QPushButton::clicked, form, [form, result] { form->done(result); });
    } else {
      // Help shows the application's help and leaves the form open.
      QObject::connect(button, &QPushButton::clicked, form, [form] {
        if (ApplicationHelp) ApplicationHelp();
        emit form->helpRequested();
      });
    }
    x += bWidth + bSpacing;
  }
  return form;
}

// exec blocks until done is called with a button's result, or with mrCancel from the close box.
int ShowMessageForm(const QString& Text, TMsgDlgType Kind, TMsgDlgButtons Buttons)
{
  TMessageForm* form = CreateMessageForm(Text, Kind, Buttons);
  const int result = form->exec();
  delete form;
  return result;
}

int ShowMessageForm(const QString& Text, TMsgDlgType Kind)
{
  return ShowMessageForm(Text, Kind, MsgButtons({mbOK}));
}
