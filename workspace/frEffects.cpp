// The colour-lens list.
#include "frEffects.h"

#include <QVBoxLayout>

#include "PhotoDocument.h"

TEffectsFrame::TEffectsFrame(PhotoDocument* document, QWidget* parent) : QWidget(parent), m_doc(document)
{
  setObjectName("EffectsFrame");
  m_tree = new QTreeWidget(this);
  m_tree->setObjectName("Tree");
  m_tree->setHeaderHidden(true);
  m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
  m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_tree->setRootIsDecorated(false);
  // Item i carries i as its user data, and EffectOf turns that index back into m_records[i].
  m_records = LensPresets();
  auto* root = new QTreeWidgetItem(m_tree, {tr("Color lens")});
  QFont bold = root->font(0);
  bold.setBold(true);
  root->setFont(0, bold);
  for (size_t i = 0; i < m_records.size(); ++i) {
    auto* item = new QTreeWidgetItem(root, {QString::fromStdString(m_records[i].Name)});
    // An index rather than a pointer lets EffectOf check it against the size of m_records before
    // use.
    item->setData(0, Qt::UserRole, static_cast<int>(i));
  }
  m_tree->expandAll();
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(m_tree);
  connect(m_tree, &QTreeWidget::currentItemChanged, this, &TEffectsFrame::TreeItemFocused);
  // Clicking the item that is already current raises no currentItemChanged, so itemClicked is
  // connected too and reapplies its lens.
  connect(m_tree, &QTreeWidget::itemClicked, this, &TEffectsFrame::TreeItemFocused);
}

void TEffectsFrame::TreeItemFocused()
{
  const TEffectRec* effect = EffectOf(m_tree->currentItem());
  if (effect) m_doc->SetLens(*effect);
}

const TEffectRec* TEffectsFrame::EffectOf(QTreeWidgetItem* item) const
{
  if (!item) return nullptr;
  const QVariant v = item->data(0, Qt::UserRole);
  // The root is given no user data, so its variant is invalid and the lookup stops here.
  if (!v.isValid()) return nullptr;
  const int i = v.toInt();
  return i >= 0 && i < static_cast<int>(m_records.size()) ? &m_records[static_cast<size_t>(i)] : nullptr;
}
