#pragma once
// The about box: the executable's name, product name and file version from its version
// resource, the date and time the file was last written, and the CRC-32 of its bytes.

#include <QDateTime>
#include <QDialog>
#include <QLocale>
#include <QString>
#include <string>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvek::app {

// "About " + the file name (of a native path) without its folder and without a real extension (a
// dot and one to three characters at the end): "C:\Apps\UPLOAD.EXE" and "/usr/bin/UPLOAD.EXE" give
// "About UPLOAD", "/usr/bin/kestrane-upload" gives "About kestrane-upload".
QString AboutCaption(const std::string& executable);

// The date line: "mmmm dd, yyyy hh:nn" in local time, the month named in the locale's language.
QString AboutDateText(const QDateTime& lastWrite, const QLocale& locale);

inline constexpr const char* kCrcReadFailed = "CRC: read failed";

class TfrmOrvekAbout : public QDialog {
    Q_OBJECT
public:
    // Fills itself from the running program's executable file.
    explicit TfrmOrvekAbout(QWidget* parent = nullptr);
    // Fills itself from the named file, a native path (tests look at other files than the running
    // program).
    TfrmOrvekAbout(const std::string& executable, QWidget* parent);
    TfrmOrvekAbout(const TfrmOrvekAbout&) = delete;
    TfrmOrvekAbout& operator=(const TfrmOrvekAbout&) = delete;

    // Fills both texts from the version resource and, as a side effect, sets lblDate.
    virtual void ReadVersionInfo(std::string& version, std::string& product);

    QFrame* panel = nullptr; // Panel1
    QLabel* OrvekLogo = nullptr;
    QLabel* ProgramIcon = nullptr;
    QLabel* lblProductName = nullptr;
    QLabel* lblGovStatement = nullptr;
    QPlainTextEdit* noticeText = nullptr; // Memo1
    QLabel* lblVersion = nullptr;
    QLabel* lblDate = nullptr;
    QLabel* lblCRC = nullptr;
    QPushButton* OKButton = nullptr;

private:
    void CreateControls();
    void FormCreate();

    std::string executable_;
};

// Creates the about box, shows it modally and frees it when it closes.
void ShowAboutBox();

} // namespace orvek::app
