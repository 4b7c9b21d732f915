// The rich text viewer: which addresses become links, what a click on one does, the pointer, and
// what switching link detection keeps.

#include "broker/richtext/HVNRichEdit.h"

#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orvek {
namespace {

using Links = std::vector<std::pair<std::string, std::string>>; // shown text, address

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
        THVNCustomRichEdit::SetLinkOpener([this](const QUrl& url) { opened.push_back(url); });
        edit.SetURLDetect(true);
        edit.resize(500, 200);
    }
    ~HVNRichEditTest() override { THVNCustomRichEdit::SetLinkOpener(nullptr); }

    void Show(const std::string& text) {
        edit.Lines().SetText(text);
        edit.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&edit));
    }
    // The middle of the text `what` in the viewport.
    QPoint At(const QString& what) {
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
        EXPECT_EQ(edit.PlainText().toStdString(), text);
    }
}

TEST_F(HVNRichEditTest, ALeftClickOnALinkOpensItAndNothingElseDoes) {
    Show("Help: https://example.org/help\r\nLocal: file:///etc/passwd and more");
    QTest::mouseClick(edit.viewport(), Qt::RightButton, {}, At("example.org/help"));
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, At("etc/passwd"));
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, At("more"));
    EXPECT_TRUE(opened.empty());

    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, At("example.org/help"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl(QStringLiteral("https://example.org/help")));
    EXPECT_EQ(edit.textCursor().selectedText().toStdString(), "https://example.org/help");
}

TEST_F(HVNRichEditTest, WithoutDetectionAClickOnlyPlacesTheCaret) {
    edit.SetURLDetect(false);
    Show("Help: https://example.org/help");
    EXPECT_TRUE(LinksOf(edit).empty());
    QTest::mouseClick(edit.viewport(), Qt::LeftButton, {}, At("example.org"));
    EXPECT_TRUE(opened.empty());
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
    for (const bool modified : {true, false}) {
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
    edit.viewport()->repaint();
    EXPECT_EQ(edit.toPlainText().toStdString(), "first\nsecond www.example.org");
    EXPECT_EQ(LinksOf(edit).size(), 1u);
}

} // namespace
} // namespace orvek
