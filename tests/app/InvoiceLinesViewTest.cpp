// ListBox1's view: drawn as a list draws its rows, asks only for the rows it shows however many
// lines there are, and scrolls, selects, copies and describes itself as a list does.

#include "app/InvoiceLinesView.h"
#include "app/InvoiceLines.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QIdentityProxyModel>
#include <QListView>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace orvek::app;

namespace {

std::string Lines(int count, const std::string& first = {}) {
    std::string text = first;
    for (int i = first.empty() ? 0 : 1; i < count; ++i)
        text += "IT1*" + std::to_string(i) + "*60*CS*16.8*DS*VN*1234567~\r\n";
    return text;
}

// The real model, with a record of the rows the view asked for.
class Recorded final : public QIdentityProxyModel {
public:
    // Painting a row asks for its display text, so the rows noted here are those the view drew or
    // measured. Other roles pass through without a note.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DisplayRole)
            asked.insert(index.row());
        return QIdentityProxyModel::data(index, role);
    }
    // Counts the requests for an index, which a walk over the rows would drive up even if it asked
    // for no text.
    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        ++indexes;
        return QIdentityProxyModel::index(row, column, parent);
    }
    // Ordered, so begin() is the lowest row asked for and rbegin() the highest. Both records are
    // mutable because the overridden methods are const.
    mutable std::set<int> asked;
    mutable int indexes = 0;
};

struct Shown {
    // The model is filled before the view is attached, so the view meets it at its full size. The
    // window must be active before setFocus() can give the view the keyboard, and the events are
    // then processed so that the first paint is done when a test begins.
    explicit Shown(const std::string& text) {
        model.SetBytes(text);
        recorded.setSourceModel(&model);
        view.setModel(&recorded);
        view.resize(349, 145);
        view.show();
        view.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
        view.setFocus();
        QApplication::processEvents();
    }
    // A point just inside the viewport's upper left corner, so the row it hits is the first one
    // shown.
    int RowUnderTop() const { return view.indexAt(QPoint(4, 1)).row(); }
    // The index comes from the recording proxy, the model the view was given; one made by the
    // inner model would not belong to the view. It adds to the count of indexes too.
    QModelIndex Row(int row) const { return recorded.index(row, 0, {}); }
    // The order of these three matters: members are destroyed from the last to the first, so the
    // view goes before the models it points to.
    InvoiceLinesModel model;
    Recorded recorded;
    InvoiceLinesView view;
};

} // namespace

// A plain QListView over the same model serves as the reference, first for the place of each row
// and then for the pixels.
TEST(InvoiceLinesView, IsDrawnAsAListDrawsItsRows) {
    InvoiceLinesModel model;
    model.SetBytes("ISA*00*          *00*~\r\nGS*IN*1234567~\nST*810*0001~\rBIG*20040101~\r\n");
    // Side by side in one window, neither with the focus.
    QWidget window;
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(14);
    window.setFont(font);
    auto* list = new QListView(&window);
    list->setUniformItemSizes(true);
    auto* view = new InvoiceLinesView(&window);
    view->move(360, 0);
    for (QAbstractItemView* v :
         {static_cast<QAbstractItemView*>(list), static_cast<QAbstractItemView*>(view)}) {
        // A focus frame could be drawn in one view and not in the other, so neither may take the
        // focus.
        v->setFocusPolicy(Qt::NoFocus);
        v->setModel(&model);
        v->resize(349, 145);
        // Row 2 is made current in both, so the look of a selected row is compared as well.
        v->setCurrentIndex(model.index(2));
    }
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QApplication::processEvents();
    for (int row = 0; row < model.rowCount(); ++row)
        EXPECT_EQ(view->visualRect(model.index(row)), list->visualRect(model.index(row))) << row;
    const QImage expected = list->viewport()->grab().toImage();
    // Two null images compare equal, so a grab that failed must not pass for a match.
    EXPECT_FALSE(expected.isNull());
    EXPECT_EQ(view->viewport()->grab().toImage(), expected);
}

TEST(InvoiceLinesView, AMillionLinesAreShownWithoutAskingForEachRow) {
    Shown s(Lines(1000000));
    const int perPage = s.view.RowsPerPage();
    // The bounds below are given in rows per page; a count of zero or so would make them say
    // little.
    EXPECT_GE(perPage, 5);
    // The first rows are painted; no other row was asked for.
    EXPECT_LE(s.recorded.asked.size(), static_cast<std::size_t>(perPage + 1));
    EXPECT_EQ(*s.recorded.asked.begin(), 0);
    EXPECT_LT(s.recorded.indexes, 1000);
    // Moved by the bar to the middle: the rows there are painted.
    s.recorded.asked.clear();
    s.view.verticalScrollBar()->setValue(500000);
    // repaint() draws at once, without waiting for the event loop, so the record is filled when
    // the next line reads it.
    s.view.viewport()->repaint();
    EXPECT_EQ(s.RowUnderTop(), 500000);
    ASSERT_FALSE(s.recorded.asked.empty());
    EXPECT_EQ(*s.recorded.asked.begin(), 500000);
    EXPECT_LE(*s.recorded.asked.rbegin(), 500000 + perPage);
    // The bar counts in rows and stops when the last page is full: with 8 rows to a page the
    // largest value would be 999992.
    EXPECT_EQ(s.view.verticalScrollBar()->maximum(), 1000000 - perPage);
    // The count was not cleared after the first paint, so the limit covers the showing and the
    // jump together.
    EXPECT_LT(s.recorded.indexes, 1000);
}

TEST(InvoiceLinesView, ScrollsByKeysWheelAndBar) {
    Shown s(Lines(1000));
    const int perPage = s.view.RowsPerPage();
    const auto current = [&] { return s.view.currentIndex().row(); };
    // The whole row must lie inside the viewport; one that is cut off at an edge does not count.
    const auto onScreen = [&](int row) {
        return s.view.viewport()->rect().contains(s.view.visualRect(s.Row(row)));
    };
    QTest::keyClick(&s.view, Qt::Key_Down);
    EXPECT_EQ(current(), 1);
    QTest::keyClick(&s.view, Qt::Key_PageDown);
    EXPECT_EQ(current(), 1 + perPage);
    EXPECT_TRUE(onScreen(current()));
    QTest::keyClick(&s.view, Qt::Key_End);
    EXPECT_EQ(current(), 999);
    EXPECT_TRUE(onScreen(999));
    // The last page is full: the top row is 1000 less the page, not the last row itself.
    EXPECT_EQ(s.RowUnderTop(), 1000 - perPage);
    QTest::keyClick(&s.view, Qt::Key_Up);
    EXPECT_EQ(current(), 998);
    QTest::keyClick(&s.view, Qt::Key_Home);
    EXPECT_EQ(current(), 0);
    EXPECT_EQ(s.RowUnderTop(), 0);
    EXPECT_EQ(s.view.selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(s.view.selectionModel()->isSelected(s.Row(0)));

    const QPoint middle = s.view.viewport()->rect().center();
    // An angle of 120 is one notch of a usual wheel, and the minus sign turns it towards the end
    // of the list. The list is at row 0 after Home, so the row now on top is the distance moved.
    QWheelEvent down(middle, s.view.viewport()->mapToGlobal(middle), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(s.view.viewport(), &down);
    EXPECT_EQ(s.RowUnderTop(), QApplication::wheelScrollLines());

    s.view.verticalScrollBar()->setValue(400);
    EXPECT_EQ(s.RowUnderTop(), 400);
    EXPECT_EQ(s.view.visualRect(s.Row(400)).top(), 0);
    s.view.scrollTo(s.Row(10), QAbstractItemView::PositionAtBottom);
    // Row 10 becomes the last full row of the page, so the top is 10 - (perPage - 1): with 8 rows
    // to a page, row 3.
    EXPECT_EQ(s.RowUnderTop(), 11 - perPage);
}

TEST(InvoiceLinesView, AClickSelectsARowAndCopyTakesItsLine) {
    Shown s(Lines(50));
    const QRect third = s.view.visualRect(s.Row(2));
    QTest::mouseClick(s.view.viewport(), Qt::LeftButton, Qt::NoModifier, third.center());
    EXPECT_EQ(s.view.currentIndex().row(), 2);
    EXPECT_EQ(s.view.selectionModel()->selectedRows(), QModelIndexList{s.Row(2)});
    QTest::keySequence(&s.view, QKeySequence::Copy);
    EXPECT_EQ(QApplication::clipboard()->text(), "IT1*2*60*CS*16.8*DS*VN*1234567~");
    // Below the last row: nothing is hit, and a click there selects nothing.
    Shown few(Lines(2));
    EXPECT_FALSE(few.view.indexAt(QPoint(4, few.view.viewport()->height() - 2)).isValid());
    QTest::mouseClick(few.view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(4, few.view.viewport()->height() - 2));
    EXPECT_TRUE(few.view.selectionModel()->selectedRows().isEmpty());
}

TEST(InvoiceLinesView, RowsAreAsHighAsTextAlsoAfterAnEmptyFirstLine) {
    Shown full(Lines(3));
    Shown empty(Lines(3, "\r\n"));
    EXPECT_EQ(empty.view.RowSize().height(), full.view.RowSize().height());
    EXPECT_GE(full.view.RowSize().height(), full.view.fontMetrics().height());
}

TEST(InvoiceLinesView, IsDescribedAsAListOfItsLines) {
    Shown s(Lines(100000));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&s.view);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->childCount(), 100000);
    // A row far outside the page, so the item must be there without its row ever having been
    // shown.
    QAccessibleInterface* row = list->child(70000);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->text(QAccessible::Name), "IT1*70000*60*CS*16.8*DS*VN*1234567~");
    EXPECT_EQ(list->indexOfChild(row), 70000);
    EXPECT_EQ(row->parent(), list);
    EXPECT_TRUE(row->state().offscreen);
    // Making the row current also scrolls it into view. The same `row` pointer is asked again, so
    // its state must be worked out when asked and not kept from before.
    s.view.setCurrentIndex(s.Row(70000));
    EXPECT_TRUE(row->state().selected);
    EXPECT_TRUE(row->state().focused);
    EXPECT_FALSE(row->state().offscreen);
    EXPECT_EQ(list->focusChild(), row);
    const QPoint at = s.view.viewport()->mapToGlobal(s.view.visualRect(s.Row(70000)).center());
    // childAt() takes screen coordinates, hence the mapping to global above. It must give the very
    // item that child() gave, not an equal one.
    EXPECT_EQ(list->childAt(at.x(), at.y()), row);
    // After the model is reset the items name the new lines.
    s.model.SetBytes("ISA~\r\nIEA~\r\n");
    EXPECT_EQ(list->childCount(), 2);
    ASSERT_NE(list->child(1), nullptr);
    EXPECT_EQ(list->child(1)->text(QAccessible::Name), "IEA~");
    // Two lines are left, so 2 is the first number past the end: it gives null instead of an item
    // without a line.
    EXPECT_EQ(list->child(2), nullptr);
}
