/*
 * Draws a model's rows as a list in which every row has the size measured from the first one, so a
 * row's place is a multiplication and nothing is stored per row. RowTop and RowUnder turn rows
 * into viewport heights and back, and painting, hit testing and selection rest on them. The
 * vertical bar counts rows or pixels, as PerItem() tells, and code that reads it must convert.
 * Whatever may change the measured size clears rowSize_ and has the layout done again, which sets
 * the bars' ranges.
 */
#include "app/InvoiceLinesView.h"

#include "app/InvoiceLinesAccessible.h"

#include <QAccessible>
#include <QCursor>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <climits>

namespace orvek::app {

namespace {

// Half the range of int leaves room for QRect to add a width or height without overflowing. Row
// 200,000,000 at 20 pixels would start at 4,000,000,000 and is held at 1,073,741,823, still far
// outside the viewport.
int ClampToInt(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN / 2, INT_MAX / 2));
}

} // namespace

InvoiceLinesView::InvoiceLinesView(QWidget* parent) : QAbstractItemView(parent) {
    InstallInvoiceLinesAccessible();
    setEditTriggers(NoEditTriggers);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerPixel);
}

int InvoiceLinesView::Rows() const {
    return model() != nullptr ? model()->rowCount(rootIndex()) : 0;
}

// An invalid rowSize_ means not measured yet. The width comes from the first row alone, so a model
// of a million lines is measured as fast as one of ten.
QSize InvoiceLinesView::RowSize() const {
    if (rowSize_.isValid())
        return rowSize_;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    QSize size;
    const QModelIndex first = Rows() > 0 ? model()->index(0, 0, rootIndex()) : QModelIndex();
    if (first.isValid())
        size = itemDelegateForIndex(first)->sizeHint(option, first);
    // As high as a line of text, also when the first line is empty or there is none.
    option.text = QStringLiteral("X");
    option.features |= QStyleOptionViewItem::HasDisplay;
    const QSize text = style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), this);
    // Both sides are at least 1, because the height is used as a divisor by the methods below.
    rowSize_ = QSize(std::max(size.width(), 1), std::max({size.height(), text.height(), 1}));
    return rowSize_;
}

// A row reaches at least across the viewport, so a click to the right of a short text still hits
// it.
int InvoiceLinesView::RowWidth() const {
    return std::max(viewport()->width(), RowSize().width());
}

// Counts whole rows only: 105 pixels at 20 a row give 5. The minimum of 1 keeps paging moving in a
// viewport lower than a row.
int InvoiceLinesView::RowsPerPage() const {
    return std::max(1, viewport()->height() / RowSize().height());
}

// In pixel mode a row that is partly scrolled off still counts as the top one: 45 pixels at 20 a
// row give row 2.
int InvoiceLinesView::TopRow() const {
    const int value = verticalScrollBar()->value();
    return PerItem() ? value : value / RowSize().height();
}

// The row's upper edge in viewport coordinates, negative above the viewport. With the bar at row 3
// and rows of 20 pixels, row 5 starts at 100 - 60 = 40. It is worked out in 64 bits, as row times
// height can exceed an int.
std::int64_t InvoiceLinesView::RowTop(int row) const {
    const std::int64_t h = RowSize().height();
    const std::int64_t scrolled =
        PerItem() ? std::int64_t{verticalScrollBar()->value()} * h : verticalScrollBar()->value();
    return std::int64_t{row} * h - scrolled;
}

// The row at a viewport height, not limited to rows that exist: callers check or clamp it. Integer
// division cuts towards zero, so negative distances are shifted to round down: at 20 pixels a row,
// -1 gives -20 / 20 = -1 rather than row 0.
std::int64_t InvoiceLinesView::RowUnder(int y) const {
    const std::int64_t h = RowSize().height();
    const std::int64_t fromFirst = y - RowTop(0);
    return fromFirst >= 0 ? fromFirst / h : (fromFirst - h + 1) / h;
}

QRect InvoiceLinesView::RowRect(int row) const {
    return QRect(-horizontalOffset(), ClampToInt(RowTop(row)), RowWidth(), RowSize().height());
}

// An index of another model, parent or column has no place here and gives an empty rectangle.
QRect InvoiceLinesView::visualRect(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex() ||
        index.column() != 0)
        return {};
    return RowRect(index.row());
}

QModelIndex InvoiceLinesView::indexAt(const QPoint& point) const {
    const std::int64_t row = RowUnder(point.y());
    const int x = point.x() + horizontalOffset();
    if (row < 0 || row >= Rows() || x < 0 || x >= RowWidth())
        return {};
    return model()->index(static_cast<int>(row), 0, rootIndex());
}

// Moves the vertical bar only. The row's position, its size and the page are all in the bar's own
// unit, so the cases below serve both modes.
void InvoiceLinesView::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (!index.isValid() || index.model() != model() || index.parent() != rootIndex())
        return;
    const std::int64_t row = index.row();
    const std::int64_t h = RowSize().height();
    // In rows when the bar counts rows, else in pixels.
    const std::int64_t unit = PerItem() ? 1 : h;
    const std::int64_t at = row * unit;
    const std::int64_t page = PerItem() ? RowsPerPage() : viewport()->height();
    const std::int64_t size = PerItem() ? 1 : h;
    const std::int64_t top = verticalScrollBar()->value();
    std::int64_t target = top;
    switch (hint) {
    // A row above the page becomes its first, one below becomes its last, and a visible one moves
    // nothing. With the top at 10 and 5 rows a page, row 17 gives 17 + 1 - 5 = 13, which shows
    // rows 13 to 17.
    case EnsureVisible:
        if (at < top)
            target = at;
        else if (at + size > top + page)
            target = at + size - page;
        break;
    case PositionAtTop:
        target = at;
        break;
    case PositionAtBottom:
        target = at + size - page;
        break;
    case PositionAtCenter:
        target = at - (page - size) / 2;
        break;
    }
    // The clamp keeps the value within int for the cast; the bar then limits it to its own range.
    verticalScrollBar()->setValue(static_cast<int>(std::clamp<std::int64_t>(target, 0, INT_MAX)));
}

QModelIndex InvoiceLinesView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const int rows = Rows();
    if (rows == 0)
        return {};
    const QModelIndex current = currentIndex();
    // With no current row, End goes to the last row and every other key to the first.
    if (!current.isValid())
        return model()->index(action == MoveEnd ? rows - 1 : 0, 0, rootIndex());
    std::int64_t row = current.row();
    switch (action) {
    case MoveUp:
    case MovePrevious:
        --row;
        break;
    case MoveDown:
    case MoveNext:
        ++row;
        break;
    case MovePageUp:
        row -= RowsPerPage();
        break;
    case MovePageDown:
        row += RowsPerPage();
        break;
    case MoveHome:
        row = 0;
        break;
    case MoveEnd:
        row = rows - 1;
        break;
    case MoveLeft:
    case MoveRight:
        return current; // nothing beside a row
    }
    // Moves past either end stop there: a page of 5 down from row 8 of 10 gives 13, held at row 9.
    return model()->index(static_cast<int>(std::clamp<std::int64_t>(row, 0, rows - 1)), 0,
                          rootIndex());
}

int InvoiceLinesView::horizontalOffset() const {
    return horizontalScrollBar()->value();
}

// In pixels in both modes, since RowTop has already converted the bar's value.
int InvoiceLinesView::verticalOffset() const {
    return ClampToInt(-RowTop(0));
}

bool InvoiceLinesView::isIndexHidden(const QModelIndex&) const {
    return false;
}

void InvoiceLinesView::setSelection(const QRect& rect,
                                    QItemSelectionModel::SelectionFlags command) {
    if (selectionModel() == nullptr)
        return;
    // A rectangle dragged upwards or to the left has negative sides; normalising it puts top
    // before bottom for the row search.
    const QRect area = rect.normalized();
    const std::int64_t first = std::max<std::int64_t>(RowUnder(area.top()), 0);
    const std::int64_t last = std::min<std::int64_t>(RowUnder(area.bottom()), Rows() - 1);
    const int left = -horizontalOffset();
    // A rectangle that hits no row, as with an empty model, still passes the command on with an
    // empty selection, so that a command that clears takes effect.
    if (first > last || area.right() < left || area.left() >= left + RowWidth()) {
        selectionModel()->select(QItemSelection(), command);
        return;
    }
    // Rows follow one another without gaps, so a single range from first to last covers the
    // rectangle.
    selectionModel()->select(QItemSelection(model()->index(static_cast<int>(first), 0, rootIndex()),
                                            model()->index(static_cast<int>(last), 0, rootIndex())),
                             command);
}

// Ranges are cut to the rows on show, so selecting a million lines costs no more than a page. The
// union of the first and last rectangles covers the rows between them.
QRegion InvoiceLinesView::visualRegionForSelection(const QItemSelection& selection) const {
    const std::int64_t firstShown = std::max<std::int64_t>(RowUnder(0), 0);
    const std::int64_t lastShown = RowUnder(viewport()->height() - 1);
    QRegion region;
    for (const QItemSelectionRange& range : selection) {
        if (!range.isValid() || range.parent() != rootIndex() || range.model() != model())
            continue;
        const std::int64_t first = std::max<std::int64_t>(range.top(), firstShown);
        const std::int64_t last = std::min<std::int64_t>(range.bottom(), lastShown);
        if (first <= last)
            region += RowRect(static_cast<int>(first)).united(RowRect(static_cast<int>(last)));
    }
    return region;
}

void InvoiceLinesView::updateGeometries() {
    rowSize_ = QSize(); // the font, the style or the first row may have changed
    // Measured afresh after the clearing above; the ranges below depend on it.
    const QSize row = RowSize();
    const QSize shown = viewport()->size();
    QScrollBar* across = horizontalScrollBar();
    across->setSingleStep(row.height());
    across->setPageStep(std::max(1, shown.width()));
    across->setRange(0, std::max(0, row.width() - shown.width()));
    QScrollBar* down = verticalScrollBar();
    const int rows = Rows();
    if (PerItem()) {
        down->setSingleStep(1);
        down->setPageStep(RowsPerPage());
        // The last value puts the last row at the bottom of the page: 100 rows at 5 a page give 0
        // to 95.
        down->setRange(0, std::max(0, rows - RowsPerPage()));
    } else {
        // Multiplied in 64 bits, then clamped to what the bar can hold.
        const std::int64_t height = std::int64_t{rows} * row.height();
        down->setSingleStep(row.height());
        down->setPageStep(std::max(1, shown.height()));
        down->setRange(
            0, static_cast<int>(std::clamp<std::int64_t>(height - shown.height(), 0, INT_MAX)));
    }
    QAbstractItemView::updateGeometries();
}

// Paints only the rows that touch the area to be redrawn, so the cost depends on the viewport and
// not on the model. Without rows, last is -1 and nothing is drawn.
void InvoiceLinesView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const int rows = Rows();
    const QRect area = event->rect();
    const std::int64_t first = std::max<std::int64_t>(RowUnder(area.top()), 0);
    const std::int64_t last = std::min<std::int64_t>(RowUnder(area.bottom()), rows - 1);
    if (first > last)
        return;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    // One option serves all rows. The state is kept here so that each row starts from it and does
    // not inherit the selection or focus of the row before.
    const QStyle::State state = option.state;
    const bool enabled = (state & QStyle::State_Enabled) != 0;
    const QModelIndex current = currentIndex();
    const bool focus = (hasFocus() || viewport()->hasFocus()) && current.isValid();
    const QItemSelectionModel* selections = selectionModel();
    // The row under the pointer, for styles that light it up.
    const QModelIndex hover = viewport()->underMouse()
                                  ? indexAt(viewport()->mapFromGlobal(QCursor::pos()))
                                  : QModelIndex();
    for (auto row = static_cast<int>(first); row <= last; ++row) {
        const QModelIndex index = model()->index(row, 0, rootIndex());
        option.rect = RowRect(row);
        option.state = state;
        if (selections != nullptr && selections->isSelected(index))
            option.state |= QStyle::State_Selected;
        // In a disabled view the rows keep the disabled look from the base state; in an enabled
        // one each row's own flag decides, for the palette as well as the state.
        if (enabled) {
            const bool rowEnabled = (model()->flags(index) & Qt::ItemIsEnabled) != 0;
            option.state.setFlag(QStyle::State_Enabled, rowEnabled);
            option.palette.setCurrentColorGroup(rowEnabled ? QPalette::Normal : QPalette::Disabled);
        }
        if (focus && index == current)
            option.state |= QStyle::State_HasFocus;
        option.state.setFlag(QStyle::State_MouseOver, index == hover);
        option.features.setFlag(QStyleOptionViewItem::Alternate,
                                alternatingRowColors() && (row & 1) != 0);
        itemDelegateForIndex(index)->paint(&painter, option, index);
    }
}

// The bar's change arrives in its own unit: 3 rows of 20 pixels become 60 pixels.
void InvoiceLinesView::scrollContentsBy(int dx, int dy) {
    const std::int64_t down = PerItem() ? std::int64_t{dy} * RowSize().height() : dy;
    // When the contents move by a whole viewport or more, nothing drawn can be reused and all is
    // repainted. Smaller moves shift the pixels and repaint the uncovered strip; they also fit the
    // cast to int.
    if (std::abs(down) >= viewport()->height() || std::abs(dx) >= viewport()->width())
        viewport()->update();
    else
        viewport()->scroll(dx, static_cast<int>(down));
}

bool InvoiceLinesView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
        // Cleared before the base class handles the event, so that a layout it starts does not use
        // the old size.
        rowSize_ = QSize();
        break;
    default:
        break;
    }
    return QAbstractItemView::event(event);
}

void InvoiceLinesView::initViewItemOption(QStyleOptionViewItem* option) const {
    QAbstractItemView::initViewItemOption(option);
    // Drawn as a list draws its rows.
    if (!iconSize().isValid()) {
        // Without an icon size set on the view, the style's size for list views is used.
        const int side = style()->pixelMetric(QStyle::PM_ListViewIconSize, nullptr, this);
        option->decorationSize = QSize(side, side);
    }
    option->decorationPosition = QStyleOptionViewItem::Left;
}

// The new generation tells the accessible list that the rows it handed out are out of date. The
// delayed layout then sets the scroll ranges for the new row count.
void InvoiceLinesView::reset() {
    ++generation_;
    rowSize_ = QSize();
    QAbstractItemView::reset();
    scheduleDelayedItemsLayout();
}

void InvoiceLinesView::rowsInserted(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsInserted(parent, start, end);
    if (parent == rootIndex()) {
        rowSize_ = QSize();
        scheduleDelayedItemsLayout();
    }
}

// The rows are still in the model at this point. The layout is delayed, so it counts them after
// they have gone.
void InvoiceLinesView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    if (parent == rootIndex()) {
        rowSize_ = QSize();
        scheduleDelayedItemsLayout();
    }
}

void InvoiceLinesView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                   const QList<int>& roles) {
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
    // A change to other rows cannot alter the size, so the base class's handling is enough for
    // them.
    if (topLeft.isValid() && topLeft.row() == 0 && topLeft.parent() == rootIndex()) {
        rowSize_ = QSize(); // the first row sets every row's size
        scheduleDelayedItemsLayout();
    }
}

// Tells assistive tools of the new current row, but only while the view has the focus. The child
// number is the row, the same number that the accessible list's child() takes.
void InvoiceLinesView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QAbstractItemView::currentChanged(current, previous);
    if (QAccessible::isActive() && current.isValid() && hasFocus()) {
        QAccessibleEvent focused(this, QAccessible::Focus);
        focused.setChild(current.row());
        QAccessible::updateAccessibility(&focused);
    }
}

void InvoiceLinesView::selectionChanged(const QItemSelection& selected,
                                        const QItemSelection& deselected) {
    QAbstractItemView::selectionChanged(selected, deselected);
    if (!QAccessible::isActive())
        return;
    // The first row of each change, as lists tell it.
    const auto tell = [this](const QItemSelection& rows, QAccessible::Event what) {
        if (rows.isEmpty() || !rows.first().isValid())
            return;
        QAccessibleEvent event(this, what);
        event.setChild(rows.first().top());
        QAccessible::updateAccessibility(&event);
    };
    // Moving the selection from row 3 to row 7 tells the addition of 7 first, then the removal of
    // 3.
    tell(selected, QAccessible::SelectionAdd);
    tell(deselected, QAccessible::SelectionRemove);
}

} // namespace orvek::app
