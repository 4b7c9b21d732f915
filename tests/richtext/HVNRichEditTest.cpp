// The rich text viewer: which addresses become links, what a click on one does, the pointer, and
// what switching link detection keeps.

#include "broker/richtext/HVNRichEdit.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <utility>
#include <vector>

namespace orvek {
namespace {

using Links = std::vector<std::pair<std::string, std::string>>; // shown text, address

// Each fragment is a run of characters with one format, so a link comes out as a single entry with
// its shown text and its target side by side.
Links LinksOf(THVNCustomRichEdit& edit) {
    edit.PlainText(); // shows the lines
    Links links;
    for (QTextBlock block = edit.document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isAnchor())
                links.emplace_back(it.fragment().text().toStdString(),
                                   it.fragment().charFormat().anchorHref().toStdString());
    return links;
}

class HVNRichEditTest : public ::testing::Test {
protected:
    HVNRichEditTest() {
        // The opener is shared by all editors. Here it only records the address, so a click in a
        // test starts no browser.
        THVNCustomRichEdit::SetLinkOpener([this](const QUrl& url) { opened.push_back(url); });
        edit.SetURLDetect(true);
        edit.resize(500, 200);
    }
    // The opener holds this fixture's address and must not outlive it.
    ~HVNRichEditTest() override { THVNCustomRichEdit::SetLinkOpener(nullptr); }

    // Mouse positions need a laid-out, visible window, hence the wait. A failed ASSERT here leaves
    // only Show(), not the calling test.
    void Show(const std::string& text) {
        edit.Lines().SetText(text);
        edit.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    }
    // The middle of the text `what` in the viewport.
    QPoint At(const QString& what) {
        // The first occurrence counts. A line break takes one position both in the plain text and
        // in the document, so the index serves as a cursor position. Half the length is added to
        // land inside the text and not on its edge, where a neighbouring character could be hit.
        const int start = static_cast<int>(edit.PlainText().indexOf(what));
        EXPECT_GE(start, 0);
        QTextCursor cursor(edit.document());
        cursor.setPosition(start + static_cast<int>(what.size()) / 2);
        return edit.cursorRect(cursor).center();
    }

    THVNRichEdit edit;
    std::vector<QUrl> opened;
};

TEST_F(HVNRichEditTest, OnlyWebAndMailAddressesBecomeLinks) {
    const std::pair<std::string, Links> cases[] = {
        {"See https://example.org/a?b=1.",
         {{"https://example.org/a?b=1", "https://example.org/a?b=1"}}},
        {"HTTP://EXAMPLE.ORG and http://x.example",
         {{"HTTP://EXAMPLE.ORG", "http://example.org"}, {"http://x.example", "http://x.example"}}},
        {"(www.example.org/help)", {{"www.example.org/help", "http://www.example.org/help"}}},
        {"Write to mailto:desk@example.org",
         {{"mailto:desk@example.org", "mailto:desk@example.org"}}},
        {"file:///etc/passwd", {}},
        {"file://server/share/https://example.org", {}},
        {"run myapp://launch?x=1 or javascript:alert(1)", {}},
        {"xhttps://example.org", {}},
        {"https://", {}},
    };
    for (const auto& [text, links] : cases) {
        SCOPED_TRACE(text);
        edit.Lines().SetText(text);
        EXPECT_EQ(LinksOf(edit), links);
        // Marking links changes formats only, never the characters.
        EXPECT_EQ(edit.PlainText().toStdString(), text);
    }
}

TEST_F(HVNRichEditTest, ALeftClickOnALinkOpensItAndNothingElseDoes) {
    Show("Help: https://example.org/help\r\nLocal: file:///etc/passwd and more");
    // The clicks that must open nothing come first, while the record is still empty.
    QTest::mouseClick(edit.viewport(), Qt::RightButton, {}, At("example.org/help"));
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, At("etc/passwd"));
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, At("more"));
    EXPECT_TRUE(opened.empty());

    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, At("example.org/help"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/help")));
    // The click also selects the whole link.
    EXPECT_EQ(edit.textCursor().selectedText().toStdString(), "https://example.org/help");
}

TEST_F(HVNRichEditTest, WithoutDetectionAClickOnlyPlacesTheCaret) {
    edit.SetURLDetect(false);
    Show("Help: https://example.org/help");
    EXPECT_TRUE(LinksOf(edit).empty());
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, At("example.org"));
    EXPECT_TRUE(opened.empty());
    // "Help: " takes six characters, so a caret beyond 6 stands inside the address and has moved
    // from the start.
    EXPECT_GT(edit.textCursor().position(), 6);
    EXPECT_FALSE(edit.textCursor().hasSelection());
}

TEST_F(HVNRichEditTest, ThePointerIsAHandOverALinkOnly) {
    Show("Help: https://example.org/help plain text");
    QTest::mouseMove(edit.viewport(), At("example.org"));
    EXPECT_EQ(edit.viewport()->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseMove(edit.viewport(), At("plain"));
    EXPECT_EQ(edit.viewport()->cursor().shape(), Qt::IBeamCursor);
    EXPECT_TRUE(opened.empty()); // moving opens nothing
}

TEST_F(HVNRichEditTest, SwitchingDetectionKeepsTheTextAndTheModifiedFlag) {
    edit.Lines().SetText("one https://example.org\r\ntwo");
    // Both values are needed: reformatting must neither set the flag on an unmodified document nor
    // clear it on a modified one. Each round ends with detection on, as the next one expects.
    for (const bool modified : {true, false}) {
        // Brings the new lines into the document before the flag is set, so that showing them
        // later cannot disturb it.
        edit.PlainText();
        edit.document()->setModified(modified);
        edit.SetURLDetect(false);
        EXPECT_EQ(edit.PlainText().toStdString(), "one https://example.org\ntwo");
        EXPECT_EQ(edit.document()->isModified(), modified);
        EXPECT_TRUE(LinksOf(edit).empty());
        edit.SetURLDetect(true);
        EXPECT_EQ(LinksOf(edit).size(), 1u);
        EXPECT_EQ(edit.document()->isModified(), modified);
    }
}

TEST_F(HVNRichEditTest, LinesWrittenThroughTheListAreShown) {
    Show("first");
    edit.Lines().Add("second www.example.org");
    // Paints at once instead of waiting for the event loop. The check below uses Qt's own
    // toPlainText(), which reads the document as it stands, so the added line must have arrived by
    // now.
    edit.viewport()->repaint();
    EXPECT_EQ(edit.toPlainText().toStdString(), "first\nsecond www.example.org");
    EXPECT_EQ(LinksOf(edit).size(), 1u);
}

} // namespace
} // namespace orvek

namespace orvek {
namespace {

// The contrast of two colours as the web's accessibility guidelines measure it (1 to 21).
double Contrast(const QColor& a, const QColor& b) {
    // Relative luminance: each channel is made linear, then weighted by how bright the eye sees
    // it. The weights add up to 1, so black gives 0 and white 1.
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    // The 0.05 keeps the divisor above zero and sets the upper limit: white on black is 1.05 /
    // 0.05 = 21.
    const double x = luminance(a) + 0.05;
    const double y = luminance(b) + 0.05;
    // The lighter colour goes on top, so the order of the arguments does not matter.
    return x > y ? x / y : y / x;
}

// Under a dark theme the palette's text is near white: on the cream or white background the text
// and the links must still read.
TEST(HVNRichEditColours, TextAndLinksReadOnTheBackgroundUnderADarkTheme) {
    QPalette dark;
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Link, QColor(120, 170, 255));
    // The dark background is there so that a fixed dark text colour would fail as well.
    for (const QColor& background :
         {QColor(255, 251, 240), QColor(Qt::white), QColor(20, 20, 40)}) {
        SCOPED_TRACE(background.name().toStdString());
        THVNRichEdit edit;
        edit.setPalette(dark);
        edit.SetURLDetect(true);
        edit.SetColor(background);
        edit.Lines().SetText("See https://example.org for more.");
        edit.PlainText();
        // 7 is the guidelines' stricter ratio for normal text; the links below need only the
        // ordinary 4.5.
        EXPECT_GE(Contrast(edit.palette().color(QPalette::Text), background), 7.0);
        QTextCursor cursor(edit.document());
        // "See " takes four characters, so position 6 is inside the link. charFormat() describes
        // the character before the cursor; at position 4 that would still be the blank.
        cursor.setPosition(6);
        EXPECT_TRUE(cursor.charFormat().isAnchor());
        EXPECT_GE(Contrast(cursor.charFormat().foreground().color(), background), 4.5);
    }
}

TEST(HVNRichEditLength, AVeryLongTextShowsItsFirstLinesAndSaysHowManyAreLeft) {
    THVNRichEdit edit;
    edit.SetURLDetect(true);
    std::string text;
    // With a limit of 5000 this makes 6234 lines: 5000 are shown, and one more line reports the
    // other 1234.
    for (int i = 1; i <= kMostShownLines + 1234; ++i)
        text += "Line " + std::to_string(i) + " www.example.org\r\n";
    edit.Lines().SetText(text);
    const QStringList shown = edit.PlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(shown.size(), kMostShownLines + 1);
    EXPECT_EQ(shown[kMostShownLines - 1], QStringLiteral("Line 5000 www.example.org"));
    EXPECT_EQ(shown.back(), QStringLiteral("(1234 more lines not shown)"));
    // Only the display is cut; the list keeps every line.
    EXPECT_EQ(edit.Lines().Count(), kMostShownLines + 1234);
}

} // namespace
} // namespace orvek
