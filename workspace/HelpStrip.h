// The strip with a short instruction above each pane's tool bar, painted like the tool bar so
// that both look like one band.
#pragma once

#include <QLabel>
#include <QWidget>

// Lays out a pane as the panes of this window look: the help strip, the tool bar, and the
// content filling the rest.
void StackPane(QWidget* pane, QWidget* help, QWidget* toolbar, QWidget* content);

class THelpStrip : public QWidget {
  Q_OBJECT

 public:
  // A strip named pnHelp holding the label lbHelp with text.
  THelpStrip(const QString& text, QWidget* parent = nullptr);
  QLabel* Label() const { return m_label; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* m_label;
};
