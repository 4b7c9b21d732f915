#pragma once
// The sign-on properties: where the sign-on window opens, how large it is, and the background
// colour and font of its intro text, kept in "Software\Orvek\Signon" under HKEY_LOCAL_MACHINE and
// edited in the dialog "Sign-on Properties".

#include <QDialog>
#include <QFont>

#include <string>

class QPushButton;
class QGroupBox;

namespace orvek {

class TRadioGroup;
class THVNCustomRichEdit;

inline constexpr char kSignonKey[] = "Software\\Orvek\\Signon";
inline constexpr int kNormalSignonWidth = 631;
inline constexpr int kNormalSignonHeight = 467;
// Red 255, green 251, blue 240.
inline constexpr unsigned kCreamColour = 15793151;

// The last values read or written: a part of the current context.
struct SignonTexts {
    std::string SignonPosText;
    std::string SignonSizText;
    std::string IntroTextFontText;
};
SignonTexts& CurrentSignonTexts();

struct TFontStyles {
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    bool operator==(const TFontStyles&) const = default;
};
TFontStyles StylesOf(const QFont& font);
void ApplyStyles(QFont& font, const TFontStyles& styles);

class TSignonConfiguration : public QDialog {
    Q_OBJECT
public:
    explicit TSignonConfiguration(QWidget* owner = nullptr);
    TSignonConfiguration(const TSignonConfiguration&) = delete;
    TSignonConfiguration& operator=(const TSignonConfiguration&) = delete;

    // The open sign-on window that "Current" measures and OK applies to (nullptr: none).
    void SetSignOnWindow(QWidget* window, THVNCustomRichEdit* introText);

    // Reads the five values into the controls and the shared texts (writing the defaults back
    // where they are missing). A background or font size that is not a number raises
    // EConvertError.
    void LoadSignOnSettings();
    // Writes the five values from the controls.
    void StoreSignOnSettings();

    // "B", "I", "U", "S" for bold, italic, underline, strike-out, in this order.
    virtual std::string StyleToLetters(const TFontStyles& styles) const;
    // Bold for a "B" anywhere, italic for "I", underline for "U", strike-out for "S".
    virtual TFontStyles LettersToStyle(const std::string& letters) const;

    // The intro text font being edited (the font dialog's font).
    const QFont& IntroFont() const { return introFont_; }
    void SetIntroFont(const QFont& font) { introFont_ = font; }

    TRadioGroup* rgrWindowPosition = nullptr;
    TRadioGroup* rgrWindowSize = nullptr;
    QGroupBox* grpIntroText = nullptr;
    TRadioGroup* rgrIntroBackClr = nullptr;
    QPushButton* btnChangeFont = nullptr;
    QPushButton* OKBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    QPushButton* btnDefaults = nullptr;
    QPushButton* HelpBtn = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    void OKBtnClick();
    void btnChangeFontClick();
    void btnDefaultsClick();
    void HelpBtnClick();
    // What OK applies to the open sign-on window.
    void ApplyToSignOnWindow();

    QFont introFont_;
    QWidget* signOnWindow_ = nullptr;
    THVNCustomRichEdit* introText_ = nullptr;
    std::string savedHelpFile_;
    bool helpFileSet_ = false;
};

// Centres a window in the available area of the screen it is on (or the primary screen).
void CentreOnScreen(QWidget& window);

} // namespace orvek
