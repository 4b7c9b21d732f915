/*
 * Describes an InvoiceLinesView to assistive tools through Qt's accessibility. A factory gives Qt
 * a list object for the view, and the list makes an item object for a row when that row is first
 * asked for. Items store no text or position: they read both from the view and its model at each
 * call, so they follow scrolling and selection. The list keeps the items' ids by row number and
 * drops them once the view's generation counter has moved on.
 */
#include "app/InvoiceLinesAccessible.h"

#include "app/InvoiceLinesView.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <unordered_map>

namespace orvek::app {

namespace {

// One row of the list, known by its number alone. A tool may hold it after the view or the row is
// gone, so what it reports is checked with isValid first.
class LineAccessible final : public QAccessibleInterface {
public:
    LineAccessible(InvoiceLinesView* view, int row) : view_(view), row_(row) {}

    bool isValid() const override {
        return view_ != nullptr && view_->model() != nullptr &&
               row_ < view_->model()->rowCount(view_->rootIndex());
    }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return view_ != nullptr ? view_->window()->windowHandle() : nullptr;
    }
    // The list object is looked up through Qt at each call instead of being stored, so no pointer
    // to it can go stale here.
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(view_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid())
            return {};
        return Index().data(Qt::DisplayRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // visualRect is in viewport coordinates: it is clipped to the viewport first and then moved to
    // screen coordinates. A row scrolled out of view gives an empty rectangle.
    QRect rect() const override {
        if (!isValid())
            return {};
        const QRect shown = view_->visualRect(Index()) & view_->viewport()->rect();
        return shown.translated(view_->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        const QModelIndex index = Index();
        s.selectable = true;
        s.focusable = true;
        s.selected =
            view_->selectionModel() != nullptr && view_->selectionModel()->isSelected(index);
        s.focused = view_->hasFocus() && view_->currentIndex() == index;
        const QRect r = view_->visualRect(index);
        s.invisible = !r.intersects(view_->viewport()->rect());
        s.offscreen = s.invisible;
        return s;
    }
    int Row() const { return row_; }
    const InvoiceLinesView* View() const { return view_.data(); }

private:
    // Uses the view and the model without a check: callers must have seen isValid return true.
    QModelIndex Index() const { return view_->model()->index(row_, 0, view_->rootIndex()); }

    // Becomes null when the view is destroyed, which isValid relies on.
    QPointer<InvoiceLinesView> view_;
    int row_;
};

class LinesAccessible final : public QAccessibleWidget {
public:
    explicit LinesAccessible(InvoiceLinesView* view) : QAccessibleWidget(view, QAccessible::List) {}
    // The items are registered with Qt, which keeps them until they are deleted by id, so they
    // must be dropped with the list.
    ~LinesAccessible() override { Drop(); }

    int childCount() const override {
        const QAbstractItemModel* model = View()->model();
        return model != nullptr ? model->rowCount(View()->rootIndex()) : 0;
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (generation_ != View()->Generation()) {
            Drop(); // the rows handed out belong to the model before its reset
            generation_ = View()->Generation();
        }
        // The 0 only holds the place until the new item is registered. Later calls for the same
        // row find its id and return the same item.
        auto [at, added] = rows_.try_emplace(index, 0);
        if (added)
            at->second = QAccessible::registerAccessibleInterface(
                new LineAccessible(const_cast<InvoiceLinesView*>(View()), index));
        return QAccessible::accessibleInterface(at->second);
    }
    // An item of another list, or one whose row no longer exists, is no child of this one.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* line = dynamic_cast<const LineAccessible*>(child);
        return line != nullptr && line->View() == View() && line->isValid() ? line->Row() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = View()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = View()->indexAt(at);
        return index.isValid() ? child(index.row()) : nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = View()->currentIndex();
        return View()->hasFocus() && current.isValid() ? child(current.row()) : nullptr;
    }

private:
    const InvoiceLinesView* View() const { return static_cast<InvoiceLinesView*>(widget()); }
    void Drop() const {
        for (const auto& [row, id] : rows_)
            QAccessible::deleteAccessibleInterface(id);
        rows_.clear();
    }

    mutable std::unordered_map<int, QAccessible::Id> rows_;
    mutable std::uint64_t generation_ = 0;
};

// Returning null leaves the object to Qt's other factories.
QAccessibleInterface* Describe(const QString& className, QObject* object) {
    if (className != QLatin1String(InvoiceLinesView::staticMetaObject.className()))
        return nullptr;
    auto* view = qobject_cast<InvoiceLinesView*>(object);
    return view != nullptr ? new LinesAccessible(view) : nullptr;
}

} // namespace

void InstallInvoiceLinesAccessible() {
    // A static local is initialised once, so the factory is installed a single time however many
    // views are constructed.
    static const bool installed = [] {
        QAccessible::installFactory(Describe);
        return true;
    }();
    (void)installed;
}

} // namespace orvek::app
