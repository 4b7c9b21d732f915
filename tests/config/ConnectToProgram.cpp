// A program that shows the Connect To dialog as the upload does and prints what SelectServer
// handed back: "<result> <host> <port>". For the end-to-end run under Xvfb.

#include "broker/config/ServerList.h"
#include "platform/Errors.h"
#include "platform/Ui.h"
#include "platform/qt/QtUi.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    orvek::ui::InstallQtBackend();
    orvek::ui::SetApplicationTitle("KESTRANE UPLOAD");
    std::string host = "unset", port = "unset";
    try {
        const int result = orvek::SelectServer(host, port);
        std::printf("%d %s %s\n", result, host.c_str(), port.c_str());
    } catch (const orvek::Exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
