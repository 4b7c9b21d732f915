#pragma once
// ListBox1: a one-column list of rows of one height that knows where a row is from its number
// alone. Loading a million lines costs it nothing per line; it asks its model only for the rows it
// paints, scrolls to, or is asked about.

#include <QAbstractItemView>

#include <cstdint>

namespace orvek::app {

class InvoiceLinesView final : public QAbstractItemView {
    Q_OBJECT
public:
    explicit InvoiceLinesView(QWidget* parent = nullptr);

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    void reset() override;

    // Every row is as high and as wide as the first row's size hint.
    QSize RowSize() const;
    // The first row shown at the top and the number of rows that fit whole (at least one).
    int TopRow() const;
    int RowsPerPage() const;
    // Changes with every reset of the model, so that what was handed out per row can be dropped.
    std::uint64_t Generation() const { return generation_; }

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent* event) override;
    void initViewItemOption(QStyleOptionViewItem* option) const override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    int Rows() const;
    bool PerItem() const { return verticalScrollMode() == ScrollPerItem; }
    // Where row `row` starts, in pixels from the top of the first row.
    std::int64_t RowTop(int row) const;
    // The row under a height in the viewport, which may be past either end.
    std::int64_t RowUnder(int y) const;
    QRect RowRect(int row) const;
    // A row's rect is as wide as the viewport or the rows, whichever is wider.
    int RowWidth() const;

    mutable QSize rowSize_; // invalid until asked for after a change
    std::uint64_t generation_ = 0;
};

} // namespace orvek::app
