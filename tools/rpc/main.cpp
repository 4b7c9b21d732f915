// orvek-rpc: checks from a shell that this workstation reaches the server and can sign on, and
// calls one remote procedure. The codes come from the terminal (not echoed) or, when standard
// input is not a terminal, as one line ACCESS;VERIFY from it; never from the arguments or the
// environment, where other users and logs could see them.

#include "broker/RPCBroker.h"
#include "broker/wire/BrokerError.h"
#include "platform/Text.h"
#include "tools/rpc/RpcOptions.h"

#include <QCoreApplication>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

using namespace orvek;
using rpc::RpcOptions;
using rpc::RpcParam;

constexpr int kDone = 0;
constexpr int kCallFailed = 1;
constexpr int kUsage = 2;

void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

struct Codes {
    std::string Access;
    std::string Verify;
    Codes() = default;
    Codes(const Codes&) = delete;
    Codes& operator=(const Codes&) = delete;
    ~Codes() {
        Wipe(Access);
        Wipe(Verify);
    }
};

// The terminal's settings while echo is off, put back on every way out (a signal included).
termios g_savedTerminal{};
volatile std::sig_atomic_t g_echoOff = 0;

void RestoreEcho() {
    if (g_echoOff) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
        g_echoOff = 0;
    }
}

extern "C" void RestoreEchoAndDie(int signal) {
    RestoreEcho();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

bool ReadLine(std::string& line) {
    if (!std::getline(std::cin, line))
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

bool PromptHidden(const char* prompt, std::string& answer) {
    // Echo goes off before the prompt shows, so nothing typed after the prompt is echoed.
    termios hidden{};
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0) {
        hidden = g_savedTerminal;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        hidden.c_lflag |= ECHONL;
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
            std::signal(s, RestoreEchoAndDie);
        g_echoOff = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    std::cerr << prompt << std::flush;
    const bool ok = ReadLine(answer);
    RestoreEcho();
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP})
        std::signal(s, SIG_DFL);
    return ok;
}

// The codes, or a message why there are none.
bool ReadCodes(Codes& codes, std::string& problem) {
    if (isatty(STDIN_FILENO)) {
        if (!PromptHidden("Access code: ", codes.Access) ||
            !PromptHidden("Verify code: ", codes.Verify)) {
            problem = "no codes were entered";
            return false;
        }
    } else {
        std::string line;
        if (!ReadLine(line) || line.empty()) {
            Wipe(line);
            problem = "standard input holds no line ACCESS;VERIFY";
            return false;
        }
        const auto semicolon = line.find(';');
        codes.Access = line.substr(0, semicolon);
        if (semicolon != std::string::npos)
            codes.Verify = line.substr(semicolon + 1);
        Wipe(line);
    }
    codes.Access = Utf8ToCp1252(codes.Access);
    codes.Verify = Utf8ToCp1252(codes.Verify);
    return true;
}

// A message for people: UTF-8 with plain line feeds.
std::string ForTerminal(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return Cp1252ToUtf8(out);
}

void SetParams(TRPCBroker& broker, const RpcOptions& options) {
    for (std::size_t i = 0; i < options.Params.size(); ++i) {
        const RpcParam& given = options.Params[i];
        TParamRecord& p = broker.Param()[static_cast<int>(i)];
        switch (given.ParamKind) {
        case RpcParam::Kind::Literal:
            p.Kind = pkLiteral;
            p.Value = Utf8ToCp1252(given.Value);
            break;
        case RpcParam::Kind::Reference:
            p.Kind = pkReference;
            p.Value = Utf8ToCp1252(given.Value);
            break;
        case RpcParam::Kind::List:
            p.Kind = pkList;
            for (const auto& [subscript, value] : given.Entries)
                p.Mult.SetItem(Utf8ToCp1252(subscript), Utf8ToCp1252(value));
            break;
        }
    }
}

int Run(const RpcOptions& options, Codes& codes) {
    TRPCBroker broker;
    broker.SetServer(Utf8ToCp1252(options.Server));
    broker.SetListenerPort(options.Port);
    broker.SetDebugMode(options.Debug);
    if (options.TimeLimit)
        broker.SetTimeLimit(*options.TimeLimit);
    broker.SetShowErrorMsgs(semRaise);
    // Without a window: the codes go to the login settings, never anywhere else.
    broker.SetKernelLogIn(false);
    broker.LogIn().SetMode(lmAVCodes);
    broker.LogIn().SetAccessCode(codes.Access);
    broker.LogIn().SetVerifyCode(codes.Verify);
    Wipe(codes.Access);
    Wipe(codes.Verify);

    int status = kDone;
    try {
        if (options.Context && !broker.CreateContext(Utf8ToCp1252(*options.Context))) {
            std::cerr << "orvek-rpc: the server did not create the context '" << *options.Context
                      << "'\n";
            status = kCallFailed;
        } else {
            broker.SetRemoteProcedure(Utf8ToCp1252(options.Procedure));
            if (options.RpcVersion)
                broker.SetRpcVersion(Utf8ToCp1252(*options.RpcVersion));
            SetParams(broker, options);
            broker.CallProcedure();
            for (const std::string& line : broker.Results())
                std::cout << Cp1252ToUtf8(line) << '\n';
            std::cout.flush();
        }
    } catch (const EBrokerError& e) {
        const std::string text = broker.LastErrorText().empty() ? e.what() : broker.LastErrorText();
        std::cerr << ForTerminal(text) << '\n';
        status = kCallFailed;
    }
    broker.SetConnected(false); // the good-bye, before the program ends
    return status;
}

} // namespace

int main(int argc, char** argv) {
    RpcOptions options;
    try {
        options = rpc::ParseArguments(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const rpc::UsageError& e) {
        std::cerr << "orvek-rpc: " << e.Message << "\n\n" << rpc::UsageText();
        return kUsage;
    }
    if (options.Help) {
        std::cout << rpc::UsageText();
        return kDone;
    }

    Codes codes;
    std::string problem;
    if (!ReadCodes(codes, problem)) {
        std::cerr << "orvek-rpc: " << problem << '\n';
        return kUsage;
    }

    QCoreApplication app(argc, argv); // the broker's keep-alive timer needs an event loop object
    try {
        return Run(options, codes);
    } catch (const std::exception& e) {
        // Not a broker error: a setting that cannot be read, for example.
        std::cerr << "orvek-rpc: " << ForTerminal(e.what()) << '\n';
        return kCallFailed;
    }
}
