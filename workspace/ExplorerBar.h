// A side bar of collapsible groups: each group has a caption bar that folds its pane away.
#pragma once

#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

class TExplorerGroup : public QWidget {
  Q_OBJECT

 public:
  // A group named name with a caption and one pane that fills it.
  TExplorerGroup(const QString& name, const QString& caption, QWidget* pane, QWidget* parent = nullptr);
  QWidget* Pane() const { return m_pane; }
  bool Expanded() const { return !m_pane->isHidden(); }
  void SetExpanded(bool on);

 private:
  QToolButton* m_header;
  QWidget* m_pane;
};

class TExplorerBar : public QWidget {
  Q_OBJECT

 public:
  explicit TExplorerBar(QWidget* parent = nullptr);
  void AddGroup(TExplorerGroup* group);

 signals:
  void resized(int height);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QVBoxLayout* m_layout;
};
