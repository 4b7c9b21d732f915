// The windows as a desktop treats them: every box and dialog opened while one of the program's
// windows is up belongs to the topmost of them (so a window manager stacks it above, also above a
// window that stays on top), and every label shows its text as it is.

#include "app/AboutBox.h"
#include "app/DesktopIdentity.h"
#include "app/MainForm.h"
#include "broker/config/AddServer.h"
#include "broker/config/RpcConfig.h"
#include "broker/config/ServerList.h"
#include "broker/core/RPCBroker.h"
#include "broker/core/SignOnReplies.h"
#include "broker/signon/ProxyWindows.h"
#include "broker/signon/SelDiv.h"
#include "broker/signon/SignOnWindows.h"
#include "broker/signon/Signon.h"
#include "broker/signon/SignonConfiguration.h"
#include "broker/signon/SignonMessages.h"
#include "broker/signon/VCEdit.h"
#include "platform/TextList.h"
#include "platform/Ui.h"
#include "platform/qt/BoxOwner.h"
#include "tests/app/UploadTestSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace orvek;

namespace {

// What opened over a window: the window's name, the parent of what opened, and whether a message
// box showed its text as plain text.
struct Opened {
    QWidget* owner = nullptr;
    QString kind;
    bool plain = true;
};

// Runs `open` while `host` is the window on top; the first new modal window it opens is looked at
// and closed.
Opened OpenOver(QWidget* host, const std::function<void()>& open) {
    Opened seen;
    const test::ModalPoll poll =
        test::WhenModalWidget([host](QWidget* w) { return w != host; },
                              [&seen](QWidget* w) {
                                  seen.owner = w->parentWidget();
                                  seen.kind = QString::fromLatin1(w->metaObject()->className());
                                  if (auto* box = qobject_cast<QMessageBox*>(w))
                                      seen.plain = box->textFormat() == Qt::PlainText;
                                  qobject_cast<QDialog*>(w)->done(QDialog::Rejected);
                              },
                              3000, true);
    ui::Guarded(open);
    EXPECT_TRUE(poll.Acted()) << "nothing opened";
    return seen;
}

// The boxes and dialogs that each kind of window opens over itself.
using Opener = std::function<void()>;
const Opener kMessageBox = [] { ui::MessageBox("<a href='file:///etc/passwd'>reason</a>"); };

class DesktopWindows : public test::UploadFormTest {
protected:
    // Shows `host` modally and, while it is up, opens each of `openers` over it: each must be
    // owned by the host.
    void ExpectOwnedBy(QDialog& host, const std::vector<Opener>& openers) {
        const test::ModalPoll poll =
            test::WhenModalWidget([&host](QWidget* w) { return w == &host; },
                                  [&](QWidget*) {
                                      EXPECT_EQ(ui::BoxOwner(), &host);
                                      for (const Opener& open : openers) {
                                          const Opened seen = OpenOver(&host, open);
                                          EXPECT_EQ(seen.owner, &host)
                                              << seen.kind.toStdString() << " over "
                                              << host.objectName().toStdString();
                                          EXPECT_TRUE(seen.plain) << seen.kind.toStdString();
                                      }
                                      host.done(QDialog::Rejected);
                                  },
                                  5000, true);
        host.exec();
        EXPECT_TRUE(poll.Acted()) << host.objectName().toStdString() << " did not open";
    }
};

TEST_F(DesktopWindows, EveryBoxBelongsToTheWindowOnTop) {
    ui::ClearQueuedAnswers();
    InstallSignOnWindows();

    // The main window, up after a search: its boxes and dialogs.
    form->show();
    EXPECT_EQ(ui::BoxOwner(), form.get());
    for (const Opener& open : std::vector<Opener>{kMessageBox, [] { app::ShowAboutBox(); },
                                                  [] {
                                                      std::string host, port;
                                                      SelectServer(host, port);
                                                  },
                                                  [] { ShowErrorWindow("x"); }}) {
        const Opened seen = OpenOver(form.get(), open);
        EXPECT_EQ(seen.owner, form.get()) << seen.kind.toStdString();
    }

    // Connect To, which stays on top: its own boxes and Add Server.
    TrpcConfig connectTo(form.get());
    ExpectOwnedBy(connectTo, {kMessageBox, [&connectTo] { connectTo.NewClick(); }});

    // The division window and the single sign-on's wait window.
    const std::vector<DivisionEntry> divisions = {{"MAIN", "500", true}};
    TSelDivForm division(divisions);
    ExpectOwnedBy(division, {kMessageBox, [&division] { division.btnHelp->click(); }});
    TfrmTimer wait;
    ExpectOwnedBy(wait, {kMessageBox});
    form->hide();

    // The sign-on window, which stays on top, opened by a connect with no codes: the error
    // window, the verify-code change, the properties and the messages.
    TRPCBroker broker(nullptr);
    broker.SetServer("127.0.0.1");
    broker.SetListenerPort(server.Port());
    broker.SetShowErrorMsgs(semQuiet);
    const test::ModalPoll signOn = test::WhenModal<TfrmSignon>([](TfrmSignon& window) {
        EXPECT_EQ(ui::BoxOwner(), &window);
        const std::vector<Opener> openers = {
            kMessageBox, [] { ShowErrorWindow("Not a valid ACCESS CODE"); },
            [&window] { window.RunVerifyCodeChange(); }, [&window] { window.ShowProperties(); }};
        for (const Opener& open : openers) {
            const Opened seen = OpenOver(&window, open);
            EXPECT_EQ(seen.owner, &window) << seen.kind.toStdString();
        }
        window.btnCancel->click();
    });
    ui::Guarded([&broker] { broker.SetConnected(true); });
    EXPECT_TRUE(signOn.Acted());
    EXPECT_FALSE(broker.Connected());
}

// Every label of a window shows its text as it is: a server name holding markup is not rendered,
// a link in a reason is not opened.
TEST_F(DesktopWindows, EveryLabelShowsItsTextAsItIs) {
    const std::vector<DivisionEntry> divisions = {{"<b>MAIN</b>", "500", true}};
    std::vector<std::unique_ptr<QWidget>> windows;
    windows.push_back(std::make_unique<TfrmSignon>());
    windows.push_back(std::make_unique<TSelDivForm>(divisions));
    windows.push_back(std::make_unique<TfrmVCEdit>());
    windows.push_back(std::make_unique<TfrmTimer>());
    windows.push_back(std::make_unique<TfrmConfirmMapping>());
    windows.push_back(std::make_unique<TrpcConfig>());
    windows.push_back(std::make_unique<TfrmAddServer>());
    windows.push_back(std::make_unique<app::TfrmOrvekAbout>());
    for (const auto& window : windows) {
        const QList<QLabel*> labels = window->findChildren<QLabel*>();
        EXPECT_FALSE(labels.isEmpty()) << window->objectName().toStdString();
        for (const QLabel* label : labels)
            EXPECT_EQ(label->textFormat(), Qt::PlainText)
                << window->objectName().toStdString() << "/" << label->objectName().toStdString();
    }
    for (const QLabel* label : form->findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

} // namespace

namespace {

// The launcher matches the windows by the desktop file name (and the window class, which is the
// program's file name); the windows carry the product's icon; the sign-on logo is drawn at the
// screen's pixels.
TEST(DesktopIdentity, TheWindowsCarryTheProgramsNameIconAndSharpLogo) {
    app::SetDesktopIdentity();
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("kestrane-upload"));
    const QList<QSize> sizes = QGuiApplication::windowIcon().availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
    for (const qreal ratio : {1.0, 2.0, 3.0}) {
        const QPixmap logo = SignOnLogo(ratio);
        EXPECT_EQ(logo.devicePixelRatio(), ratio);
        EXPECT_EQ(logo.size(), (QSizeF(117, 78) * ratio).toSize());
        EXPECT_EQ(logo.deviceIndependentSize(), QSizeF(117, 78));
    }
    TfrmSignon window;
    EXPECT_EQ(window.Image1->pixmap().devicePixelRatio(), window.Image1->devicePixelRatioF());
}

} // namespace

namespace {

// What a message box showed: its text's label as the user met it.
struct BoxText {
    bool selectable = false;
    bool plain = false;
    bool wraps = false;
    int width = 0;
    int screenWidth = 0;
};

BoxText ShownBox(const std::string& text) {
    BoxText seen;
    const test::ModalPoll poll = test::WhenModalWidget(
        [](QWidget*) { return true; },
        [&](QWidget* box) {
            if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                seen.selectable = label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse);
                seen.plain = label->textFormat() == Qt::PlainText;
                seen.wraps = label->wordWrap();
            }
            seen.width = box->frameGeometry().width();
            seen.screenWidth = box->screen()->availableGeometry().width();
            qobject_cast<QDialog*>(box)->accept();
        },
        3000, true);
    ui::MessageBox(text);
    EXPECT_TRUE(poll.Acted());
    return seen;
}

// The text of a box can be selected with the mouse (and copied); a short one stays on one line,
// one wider than the box may grow wraps, and the box stays on the screen.
TEST(MessageBoxes, TheTextIsSelectableAndOnlyAWideOneWraps) {
    const BoxText brief = ShownBox("INVOICE DATA HAS BEEN TRANSFERRED TO ORVEK");
    EXPECT_TRUE(brief.selectable);
    EXPECT_TRUE(brief.plain);
    EXPECT_FALSE(brief.wraps);
    std::string wide;
    for (int i = 0; i < 12; ++i)
        wide += "The invoice file could not be deleted from the drive. ";
    const BoxText wrapped = ShownBox(wide);
    EXPECT_TRUE(wrapped.selectable);
    EXPECT_TRUE(wrapped.wraps);
    EXPECT_LE(wrapped.width, wrapped.screenWidth);
}

// Where a shown box put its text and buttons, in the box's own coordinates.
struct BoxLayout {
    QRect inside;
    QRect text;
    QSize textNeeds;
    std::vector<QRect> buttons;
};

// Every part of a box has its place when the box shows: the text has at least the room it asks
// for, and neither it nor a button lies over another or outside the box.
TEST(MessageBoxes, TheTextAndButtonsHaveTheirPlaceInTheShownBox) {
    std::string wide;
    for (int i = 0; i < 12; ++i)
        wide += "The invoice file could not be deleted from the drive. ";
    const struct {
        std::string text;
        ui::Buttons buttons;
        ui::Icon icon;
        size_t buttonCount;
    } cases[] = {
        {"INVOICE DATA HAS BEEN TRANSFERRED TO ORVEK", ui::Buttons::Ok, ui::Icon::Information, 1},
        {"Another upload is running.\nWait for it?", ui::Buttons::YesNo, ui::Icon::Question, 2},
        {wide, ui::Buttons::OkCancel, ui::Icon::Warning, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BoxLayout seen;
        const test::ModalPoll poll = test::WhenModalWidget(
            [](QWidget*) { return true; },
            [&](QWidget* box) {
                seen.inside = box->rect();
                if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                    seen.text = QRect(label->mapTo(box, QPoint(0, 0)), label->size());
                    seen.textNeeds = label->wordWrap()
                                         ? QSize(label->minimumSizeHint().width(),
                                                 label->heightForWidth(label->width()))
                                         : label->sizeHint();
                }
                for (QPushButton* button : box->findChildren<QPushButton*>())
                    if (button->isVisible())
                        seen.buttons.emplace_back(button->mapTo(box, QPoint(0, 0)), button->size());
                qobject_cast<QDialog*>(box)->accept();
            },
            3000, true);
        ui::MessageBox(c.text, {}, c.buttons, c.icon);
        ASSERT_TRUE(poll.Acted());
        EXPECT_TRUE(seen.inside.contains(seen.text));
        EXPECT_GE(seen.text.width(), seen.textNeeds.width());
        EXPECT_GE(seen.text.height(), seen.textNeeds.height());
        ASSERT_EQ(seen.buttons.size(), c.buttonCount);
        for (const QRect& button : seen.buttons) {
            EXPECT_TRUE(seen.inside.contains(button));
            EXPECT_FALSE(button.intersects(seen.text));
            for (const QRect& other : seen.buttons)
                EXPECT_TRUE(&other == &button || !other.intersects(button));
        }
    }
}

// Whether a shown box let the user see every character of its text, and what a copy of all of
// it gave.
struct Legible {
    bool whole = false;
    double linesBelow = 0; // the room in a field below its text's last line, in lines
    QString copied;
};

Legible ShownInFull(const std::string& text) {
    Legible seen;
    const test::ModalPoll poll = test::WhenModalWidget(
        [](QWidget*) { return true; },
        [&](QWidget* box) {
            QGuiApplication::clipboard()->clear();
            if (auto* field = box->findChild<QPlainTextEdit*>()) {
                // Scrolled up and down, a field that wraps and has no need to scroll sideways.
                seen.whole = field->lineWrapMode() != QPlainTextEdit::NoWrap &&
                             field->horizontalScrollBar()->maximum() == 0;
                QTextCursor end(field->document());
                end.movePosition(QTextCursor::End);
                seen.linesBelow = (field->viewport()->height() - field->cursorRect(end).bottom()) /
                                  static_cast<double>(field->fontMetrics().lineSpacing());
                field->selectAll();
                field->copy();
            } else if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                label->heightForWidth(label->width()); // lays the text out as the label shows it
                const auto* document = label->findChild<QTextDocument*>();
                const QRect room = label->contentsRect();
                seen.whole = document && document->size().width() <= room.width() &&
                             document->size().height() <= room.height();
                label->setSelection(0, static_cast<int>(label->text().size()));
                QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
                QCoreApplication::sendEvent(label, &copy);
            }
            seen.copied = QGuiApplication::clipboard()->text();
            qobject_cast<QDialog*>(box)->accept();
        },
        3000, true);
    ui::MessageBox(text, {}, ui::Buttons::Ok, ui::Icon::Error);
    EXPECT_TRUE(poll.Acted());
    return seen;
}

// A word wider than any box (a long path, a server's token) is not cut off at the box's edge:
// every character can be read, a text of a few lines in a field of about its height, and a copy
// of the text is the text.
TEST(MessageBoxes, EveryCharacterOfAWordWiderThanTheBoxIsShown) {
    std::string path = "C:\\";
    for (int i = 0; path.size() < 240; ++i)
        path += "INVOICES" + std::to_string(i) + "\\";
    path.resize(240);
    const std::string sentence = "The invoice file could not be deleted from the drive. ";
    const std::string cases[] = {
        "THE INVOICE FILE COULD NOT BE DELETED: " + path + ".",
        path + " could not be read.",
        sentence + sentence + path + " was left on the drive. " + sentence,
        "Copy " + path + " to " + path + " failed.",
        std::string(240, 'A'),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const Legible seen = ShownInFull(text);
        EXPECT_TRUE(seen.whole);
        EXPECT_GE(seen.linesBelow, 0);
        EXPECT_LT(seen.linesBelow, 2);
        EXPECT_EQ(seen.copied.toStdString(), text);
    }
    // A short word as well: the label's own copy gives the text as it is.
    const Legible brief = ShownInFull("INVOICE DATA HAS BEEN TRANSFERRED TO ORVEK");
    EXPECT_TRUE(brief.whole);
    EXPECT_EQ(brief.copied.toStdString(), "INVOICE DATA HAS BEEN TRANSFERRED TO ORVEK");
}

// A box text taller than the screen (a help or reason text from the server) is shown in a
// scrollable field, so that the whole box and its OK button stay on the screen.
TEST(LongBoxes, ATextTallerThanTheScreenScrollsInsideABoxThatFits) {
    std::string text;
    for (int i = 1; i <= 800; ++i)
        text += "Line " + std::to_string(i) + " of a very long reason from the server.\n";
    QRect area;
    QRect frame;
    QString shown;
    bool buttonOnScreen = false;
    const test::ModalPoll poll = test::WhenModalWidget(
        [](QWidget*) { return true; },
        [&](QWidget* box) {
            area = box->screen()->availableGeometry();
            frame = box->frameGeometry();
            if (auto* field = box->findChild<QPlainTextEdit*>())
                shown = field->toPlainText();
            for (QPushButton* button : box->findChildren<QPushButton*>())
                buttonOnScreen =
                    buttonOnScreen ||
                    area.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()));
            qobject_cast<QDialog*>(box)->accept();
        },
        3000, true);
    ui::MessageBox(text);
    ASSERT_TRUE(poll.Acted());
    EXPECT_TRUE(area.contains(frame)) << frame.height() << " high on " << area.height();
    EXPECT_TRUE(buttonOnScreen);
    EXPECT_EQ(shown.toStdString(), text);
}

} // namespace
