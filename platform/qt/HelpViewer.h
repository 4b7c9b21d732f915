#pragma once
// The program's help window: a text browser showing an HTML help file, opened at the topic of a
// help context (the anchor "topic-<context>"; a context without a topic opens the file's start).
// One window serves every request; it stays open beside the window that asked, and above a
// modal dialog it belongs to that dialog, so that it can be read and scrolled there.

#include <QWidget>
#include <string>

class QPushButton;
class QTextBrowser;

namespace orvek::ui {

class HelpViewer final : public QWidget {
    Q_OBJECT
public:
    explicit HelpViewer(QWidget* parent);
    HelpViewer(const HelpViewer&) = delete;
    HelpViewer& operator=(const HelpViewer&) = delete;

    // Loads `file` (if it is not the one shown) and scrolls to the topic of `context`.
    void ShowTopic(const std::string& file, int context);
    QTextBrowser* Browser() const { return browser_; }

private:
    QTextBrowser* browser_;
    QPushButton* close_;
};

// The anchor of a help context's topic in the help file.
QString HelpTopicAnchor(int context);

// Opens the shared help window at a topic; it is created, or moved to the window now asking.
void ShowHelpWindow(const std::string& file, int context);
// The help window when one is open (for tests), else nullptr.
HelpViewer* CurrentHelpWindow();

} // namespace orvek::ui
