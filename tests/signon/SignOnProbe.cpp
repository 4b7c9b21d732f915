// A small program for the end-to-end run of the sign-on window: it signs on to the server named
// by the broker's settings through the real windows, and prints what the server set up for the
// user. Exit status 0 when signed on, 1 when the sign-on did not complete.

#include "broker/core/RPCBroker.h"
#include "broker/signon/SignOnWindows.h"
#include "broker/wire/BrokerError.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QApplication>

#include <iostream>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    orvek::ui::InstallQtBackend();
    orvek::InstallSignOnWindows();
    orvek::ui::SetApplicationTitle("KESTRANE UPLOAD");
    int status = 1;
    try {
        orvek::TRPCBroker broker;
        broker.SetConnected(true);
        if (broker.Connected()) {
            std::cout << "signed on: user " << broker.SignedOnUser().InfoLine0() << " "
                      << broker.SignedOnUser().InfoLine1() << "\n";
            status = 0;
        }
    } catch (const orvek::EBrokerError& e) {
        std::cout << "not signed on: " << e.what() << "\n";
    }
    return status;
}
