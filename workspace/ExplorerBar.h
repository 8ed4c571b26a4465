// A side bar of groups, each a caption bar over one pane.
#pragma once

#include <QLabel>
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
