// TUniAboutDlg: the About dialog with the jumping title, the dancing figure, the version and
// the maker's links.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>

class TDancing;
class TxJumpLabel;

// "Version  " and the major and minor parts of a four-part version ("2.3.1.0" gives
// "Version  2.3"); an empty version gives "Version  ".
QString VersionCaption(const QString& fileVersion);
// The program's four-part version, compiled in.
QString FileVersion();

class TUniAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TUniAboutDlg(QWidget* parent = nullptr);

  QLabel* lbVersion;
  QLabel* lbSite;
  QLabel* lbWrite;
  QPushButton* bnClose;
  TDancing* Dancing;
  TxJumpLabel* JumpLabel = nullptr;

  void lbSiteLinkClick(const QString& href);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QRect m_bevel1;
};
