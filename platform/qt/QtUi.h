#pragma once
// The Qt back end of the user-interface seams, and the one pair of helpers that turns the
// library's Windows-1252 texts into Qt strings and back.

#include "platform/Ui.h"
#include "platform/qt/BoxOwner.h" // every window that opens a box names its owner

#include <QString>

class QWidget;
#include <string>
#include <string_view>

namespace orvek {

QString ToQString(std::string_view text);
std::string FromQString(const QString& text);

// Every label of a window shows its text as it is: a name, a reply line or a path holding markup
// is not rendered, and a link in it is not opened. Windows call it once their labels exist.
void MakeTextsPlain(QWidget& window);

namespace ui {

// Cursor through the application's override cursor, pumping through processEvents, message boxes
// through QMessageBox, termination as a queued quit, help in the program's help window.
class QtBackend final : public Backend {
public:
    Cursor GetCursor() override;
    void SetCursor(Cursor cursor) override;
    void ProcessMessages() override;
    Answer ShowMessageBox(const MessageBoxRequest& request) override;
    void Terminate() override;
    void ShowHelpTopic(const std::string& file, int context) override;
};

// Installs one QtBackend for the life of the process.
void InstallQtBackend();

} // namespace ui
} // namespace orvek
