// TEffectsFrame: the list of colour lenses; focusing one tints the preview's selection.
#pragma once

#include <QTreeWidget>
#include <QWidget>

#include "ColorLens.h"

class TEffectsFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TEffectsFrame(QWidget* parent = nullptr);

  QTreeWidget* Tree() const { return m_tree; }
  // The preset an item carries; nullptr for the root and for no item.
  const TEffectRec* EffectOf(QTreeWidgetItem* item) const;

 private:
  QTreeWidget* m_tree;
  std::vector<TEffectRec> m_records;  // one copy per child item, in list order
};
