// The entries of the editors' sorted name lists (receivers, support groups): alphabetical without
// regard to letter case, names that differ only in case in code order.
#pragma once

#include <QListWidgetItem>

namespace kestrova {

class NameItem final : public QListWidgetItem {
 public:
  using QListWidgetItem::QListWidgetItem;
  bool operator<(const QListWidgetItem& other) const override {
    const int order = text().compare(other.text(), Qt::CaseInsensitive);
    return order != 0 ? order < 0 : text() < other.text();
  }
};

}  // namespace kestrova
