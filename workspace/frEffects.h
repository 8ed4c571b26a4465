// TEffectsFrame: the list of colour lenses; focusing or clicking one makes it the document's
// lens, which tints the preview's selection.
#pragma once

#include <QTreeWidget>
#include <QWidget>

#include "ColorLens.h"

class PhotoDocument;

class TEffectsFrame : public QWidget {
  Q_OBJECT

 public:
  explicit TEffectsFrame(PhotoDocument* document, QWidget* parent = nullptr);

  QTreeWidget* Tree() const { return m_tree; }
  // The preset an item carries; nullptr for the root and for no item.
  const TEffectRec* EffectOf(QTreeWidgetItem* item) const;

 private:
  // The focused preset becomes the document's lens; the root and no item change nothing.
  void TreeItemFocused();

  PhotoDocument* m_doc;
  QTreeWidget* m_tree;
  std::vector<TEffectRec> m_records;  // one copy per child item, in list order
};
