// The error text table, the broker exception's message and what RaiseBrokerError does besides.

#include "broker/wire/BrokerError.h"
#include "broker/wire/TransportState.h"
#include "platform/Sockets.h"
#include "platform/Ui.h"
#include "tests/support/Raised.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek {
namespace {

// Exercises broker errors in three stages: looking up the text of a code, building an exception
// from an action and a code, and the effects of raising it on the transport's interrupted flag and
// on the cursor. The tests get the exception through a helper that runs the raise and hands back
// what was thrown, so its fields can be compared one by one. Code 0 makes the raise take its
// number from the socket layer's last error, which a test must therefore set first. Last error,
// flag and cursor outlive a test, so the fixture resets them before and after.
EBrokerError Raised(const std::string& action, int code) {
    return test::Raised<EBrokerError>([&] { RaiseBrokerError(action, code); });
}

class BrokerErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        Transport().ForgetInterruptedCall();
        sock::SetLastError(0);
        ui::SetCursor(ui::Cursor::Arrow);
    }
    // The same reset runs afterwards, so that a number such as 10004 or a set flag does not leak
    // into tests of other fixtures in the same process.
    void TearDown() override { SetUp(); }
};

TEST_F(BrokerErrorTest, EveryRowOfTheTable) {
    struct Row {
        int code;
        const char* text;
    };
    // The expected texts are written out here in full, so a change to a text in the table has to
    // be made in this list too.
    const Row rows[] = {
        {10004, "WSAEINTR"},
        {10014, "WSAEFAULT"},
        {10022, "WSAEINVAL"},
        {10024, "WSAEMFILE"},
        {10035, "WSAEWOULDBLOCK"},
        {10036, "WSAEINPROGRESS"},
        {10037, "WSAEALREADY"},
        {10038, "WSAENOTSOCK"},
        {10039, "WSAEDESTADDRREQ"},
        {10040, "WSAEMSGSIZE"},
        {10041, "WSAEPROTOTYPE"},
        {10042, "WSAENOPROTOOPT"},
        {10043, "WSAEPROTONOSUPPORT"},
        {10044, "WSAESOCKTNOSUPPORT"},
        {10045, "WSAEOPNOTSUPP"},
        {10046, "WSAEPFNOSUPPORT"},
        {10047, "WSAEAFNOSUPPORT"},
        {10048, "WSAEADDRINUSE"},
        {10049, "WSAEADDRNOTAVAIL"},
        {10050, "WSAENETDOWN"},
        {10051, "WSAENETUNREACH"},
        {10052, "WSAENETRESET"},
        {10053, "WSAECONNABORTED"},
        {10054, "WSAECONNRESET"},
        {10055, "WSAENOBUFS"},
        {10056, "WSAEISCONN"},
        {10057, "WSAENOTCONN"},
        {10058, "WSAESHUTDOWN"},
        {10059, "WSAETOOMANYREFS"},
        {10060, "WSAETIMEDOUT"},
        {10061, "WSAECONNREFUSED"},
        {10062, "WSAELOOP"},
        {10063, "WSAENAMETOOLONG"},
        {10064, "WSAEHOSTDOWN"},
        {10065, "WSAEHOSTUNREACH"},
        {10066, "WSAENOTEMPTY"},
        {10067, "WSAEPROCLIM"},
        {10068, "WSAEUSERS"},
        {10069, "WSAEDQUOT"},
        {10070, "WSAESTALE"},
        {10071, "WSAEREMOTE"},
        {10091, "WSASYSNOTREADY"},
        {10092, "WSAVERNOTSUPPORTED"},
        {10093, "WSANOTINITIALISED"},
        {11001, "WSAHOST_NOT_FOUND"},
        {11002, "WSATRY_AGAIN"},
        {11003, "WSANO_RECOVERY"},
        {11004, "WSANO_DATA"},
        {20001, "Insufficient Heap"},
        {20002, "M Error - Use ^KQVR"},
        {20004, "Sign-on was not completed."},
        {20005, "BrokerConnections list could not be created"},
        {20006, "RpcVersion cannot be empty.\rDefault is 0 (zero)."},
        {20007, "Request does not fit the message format"},
        {20100, "System was out of memory, executable file was corrupt, or relocations were "
                "invalid."},
        {20102, "File was not found."},
        {20103, "Path was not found."},
        {20105, "Attempt was made to dynamically link to a task, or there was a sharing or "
                "network-protection error."},
        {20106, "Library required separate data segments for each task."},
        {20108, "There was insufficient memory to start the application."},
        {20110, "Windows version was incorrect."},
        {20111, "Executable file was invalid. Either it was not a Windows application or there was "
                "an error in the .EXE image."},
        {20112, "Application was designed for a different operating system."},
        {20201, "Remote procedure not registered to application."},
    };
    for (const Row& row : rows) {
        // The null check comes first and stops the test, because BrokerErrorText does not reveal a
        // missing row by itself: it would answer with the digits of the code.
        ASSERT_NE(FindBrokerErrorText(row.code), nullptr) << row.code;
        EXPECT_EQ(BrokerErrorText(row.code), row.text) << row.code;
    }
    // Neighbours of every run, and codes no part has, have no row: the number stands instead.
    for (const int code :
         {0,     -1,    10001, 10003, 10005, 10023, 10025, 10034, 10072, 10090, 10094, 11000,
          11005, 12345, 20000, 20003, 20008, 20101, 20104, 20107, 20109, 20113, 20200, 20202}) {
        // The two lookups differ for a code without a row: one returns null, the other the decimal
        // number, sign included, so -1 gives "-1".
        EXPECT_EQ(FindBrokerErrorText(code), nullptr) << code;
        EXPECT_EQ(BrokerErrorText(code), std::to_string(code));
    }
}

TEST_F(BrokerErrorTest, SocketErrorCarriesTheLastErrorNumber) {
    sock::SetLastError(10061);
    const EBrokerError e = Raised("connect", 0);
    EXPECT_EQ(e.Code, 10061);
    EXPECT_EQ(e.ErrorText, "WSAECONNREFUSED");
    EXPECT_EQ(e.Action, "connect");
    EXPECT_EQ(std::string(e.what()),
              "Error encountered.\r\nFunction was: connect\r\nError was: WSAECONNREFUSED");
    // The raise took its number from the socket layer, but 10061 is not 10004, so the flag stays
    // clear.
    EXPECT_FALSE(Transport().CallInterrupted());
}

TEST_F(BrokerErrorTest, MessagesOfOwnCodes) {
    struct Case {
        const char* action;
        int code;
        const char* errorText;
        const char* message;
    };
    // An empty action keeps its line, which then ends in the blank after the colon. A bare \r
    // inside an error text goes into the message unchanged, while the message's own lines are
    // parted by \r\n. 12345 has no row, so its digits serve as the text.
    const Case cases[] = {
        {"", 20004, "Sign-on was not completed.",
         "Error encountered.\r\nFunction was: \r\nError was: Sign-on was not completed."},
        {"NetCall", 20002, "M Error - Use ^KQVR",
         "Error encountered.\r\nFunction was: NetCall\r\nError was: M Error - Use ^KQVR"},
        {"x", 20006, "RpcVersion cannot be empty.\rDefault is 0 (zero).",
         "Error encountered.\r\nFunction was: x\r\nError was: RpcVersion cannot be empty.\r"
         "Default is 0 (zero)."},
        {"step", 12345, "12345", "Error encountered.\r\nFunction was: step\r\nError was: 12345"},
    };
    for (const Case& c : cases) {
        const EBrokerError e = Raised(c.action, c.code);
        EXPECT_EQ(e.Code, c.code);
        EXPECT_EQ(e.Action, c.action);
        EXPECT_EQ(e.ErrorText, c.errorText);
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_EQ(e.Message(), c.message);
    }
}

TEST_F(BrokerErrorTest, OnlyACancelledSocketCallMarksTheCallInterrupted) {
    sock::SetLastError(10004);
    EXPECT_EQ(Raised("recv", 0).Code, 10004);
    EXPECT_TRUE(Transport().CallInterrupted());

    // Another number leaves the flag as it was, set or clear.
    sock::SetLastError(10054);
    // The flag is still set from the 10004 above. A raise with 10054 must not clear it; only
    // ForgetInterruptedCall does so in this test.
    Raised("recv", 0);
    EXPECT_TRUE(Transport().CallInterrupted());
    Transport().ForgetInterruptedCall();
    Raised("recv", 0);
    EXPECT_FALSE(Transport().CallInterrupted());

    // 10004 given by the caller is not the socket layer's report.
    Raised("step", 10004);
    EXPECT_FALSE(Transport().CallInterrupted());
}

TEST_F(BrokerErrorTest, CursorIsTheArrowAfterAnyError) {
    // The codes take three paths: the number from the socket layer (still 0 from SetUp), a code
    // with a row and a code without one.
    for (const int code : {0, 20002, 12345}) {
        // SetUp leaves the arrow, so without the hourglass the check would pass even if the raise
        // did not touch the cursor.
        ui::SetCursor(ui::Cursor::HourGlass);
        Raised("a", code);
        EXPECT_EQ(ui::GetCursor(), ui::Cursor::Arrow) << code;
    }
}

TEST_F(BrokerErrorTest, BrokerErrorIsAProjectException) {
    // Catching by base reference keeps the thrown object whole, so the cast can find its real
    // type. Reaching FAIL means nothing was thrown; a type not derived from Exception would leave
    // the test uncaught, which the framework also reports as a failure.
    try {
        RaiseBrokerError("a", 20001);
    } catch (const Exception& e) {
        EXPECT_NE(dynamic_cast<const EBrokerError*>(&e), nullptr);
        return;
    }
    FAIL();
}

} // namespace
} // namespace orvek
