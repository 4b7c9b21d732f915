#pragma once
// A framed group of radio buttons with one chosen item, addressed by index.

#include <QGroupBox>

#include <vector>

class QButtonGroup;
class QRadioButton;

namespace orvek {

class TRadioGroup final : public QGroupBox {
    Q_OBJECT
public:
    // The items in order, in `columns` columns.
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* owner);

    // -1 when none is chosen.
    int ItemIndex() const;
    // An index outside the items chooses none.
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
    int Count() const { return static_cast<int>(buttons_.size()); }

private:
    QButtonGroup* group_;
    std::vector<QRadioButton*> buttons_;
};

} // namespace orvek
