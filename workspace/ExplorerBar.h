// A side bar of groups, each a caption bar over one pane.
#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

class TExplorerGroup : public QWidget {
  Q_OBJECT

 public:
  // A group named name with a caption and one pane that fills it.
  TExplorerGroup(const QString& name, const QString& caption, QWidget* pane, QWidget* parent = nullptr);
  QWidget* Pane() const { return m_pane; }

 private:
  QLabel* m_header;
  QWidget* m_pane;
};

// The groups stand one below the other; when the bar is lower than they are, it scrolls
// rather than making the window taller.
class TExplorerBar : public QScrollArea {
  Q_OBJECT

 public:
  explicit TExplorerBar(QWidget* parent = nullptr);
  // Appends a group below the others; the bar takes ownership.
  void AddGroup(TExplorerGroup* group);

 signals:
  // The bar's outer height changed.
  void resized(int height);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QVBoxLayout* m_layout;
};
