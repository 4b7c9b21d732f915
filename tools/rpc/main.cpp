// orvek-rpc: checks from a shell that this workstation reaches the server and can sign on, and
// calls one remote procedure. The codes, when the server asks for them, come from the terminal
// (not echoed) or, when standard input is not a terminal, as one line ACCESS;VERIFY from it;
// never from the arguments or the environment, where other users and logs could see them.

#include "broker/core/Login.h"
#include "broker/core/RPCBroker.h"
#include "broker/wire/BrokerError.h"
#include "platform/Errors.h"
#include "platform/SecretText.h"
#include "platform/Text.h"
#include "tools/rpc/RpcOptions.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstring>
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

struct Codes {
    SecretText Access;
    SecretText Verify;
};

// Replaces a secret by its conversion to the code page, the unconverted text wiped.
void ToCodePage(SecretText& secret) {
    secret.Assign(Utf8ToCp1252(secret.view()));
}

// One line from standard input, read byte by byte: a stream or stdio buffer would keep a copy of
// the codes that cannot be wiped. False at the end of the input with nothing read.
bool ReadSecretLine(SecretText& line) {
    line.Clear();
    bool any = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        any = true;
        if (c == '\n')
            break;
        line.Append(c);
    }
    if (!line.empty() && line.back() == '\r')
        line.PopBack(); // the terminator takes its place
    return any;
}

// The terminal's settings while a prompt has echo off: the user's own (put back on every way
// out, a signal included, and while the program is stopped) and the hidden ones (put in place
// again when it continues).
termios g_savedTerminal{};
termios g_hiddenTerminal{};
volatile std::sig_atomic_t g_echoOff = 0;
const char* g_prompt = "";
std::size_t g_promptLength = 0;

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

// After a stop (Ctrl-Z, or a stop signal from elsewhere), a shell may have put its own settings
// on the terminal: echo goes off again before anything more is read.
extern "C" void HideAgainOnContinue(int) {
    const int saved = errno;
    if (g_echoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_hiddenTerminal);
    errno = saved;
}

// Ctrl-Z at a prompt: the user's settings while stopped, the hidden ones and the prompt again
// once continued. Typed-ahead input is kept (TCSANOW, not TCSAFLUSH).
extern "C" void StopWithEchoRestored(int) {
    const int saved = errno;
    if (g_echoOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    struct sigaction stopNow {};
    stopNow.sa_handler = SIG_DFL;
    sigemptyset(&stopNow.sa_mask);
    struct sigaction mine {};
    sigaction(SIGTSTP, &stopNow, &mine);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP); // held while this handler runs; the stop comes with the unblocking
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    // Continued.
    sigaction(SIGTSTP, &mine, nullptr);
    if (g_echoOff) {
        tcsetattr(STDIN_FILENO, TCSANOW, &g_hiddenTerminal);
        [[maybe_unused]] const auto w = ::write(STDERR_FILENO, g_prompt, g_promptLength);
    }
    errno = saved;
}

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void Handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART; // the read of the code goes on after a stop
    sigaction(signal, &action, nullptr);
}

bool PromptHidden(const char* prompt, SecretText& answer) {
    // Echo goes off before the prompt shows, so nothing typed after the prompt is echoed.
    if (tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0) {
        g_hiddenTerminal = g_savedTerminal;
        g_hiddenTerminal.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        g_hiddenTerminal.c_lflag |= ECHONL;
        g_prompt = prompt;
        g_promptLength = std::strlen(prompt);
        for (int s : kEndingSignals)
            Handle(s, RestoreEchoAndDie);
        Handle(SIGTSTP, StopWithEchoRestored);
        Handle(SIGCONT, HideAgainOnContinue);
        g_echoOff = 1;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_hiddenTerminal);
    }
    std::cerr << prompt << std::flush;
    const bool ok = ReadSecretLine(answer);
    RestoreEcho();
    for (int s : kEndingSignals)
        Handle(s, SIG_DFL);
    Handle(SIGTSTP, SIG_DFL);
    Handle(SIGCONT, SIG_DFL);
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
        SecretText line;
        if (!ReadSecretLine(line) || line.empty()) {
            problem = "standard input holds no line ACCESS;VERIFY";
            return false;
        }
        const std::string_view text = line.view();
        const auto semicolon = text.find(';');
        codes.Access.Assign(text.substr(0, semicolon));
        if (semicolon != std::string_view::npos)
            codes.Verify.Assign(text.substr(semicolon + 1));
    }
    ToCodePage(codes.Access);
    ToCodePage(codes.Verify);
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

int Run(const RpcOptions& options) {
    TRPCBroker broker;
    broker.SetServer(Utf8ToCp1252(options.Server));
    broker.SetListenerPort(options.Port);
    broker.SetDebugMode(options.Debug);
    if (options.TimeLimit)
        broker.SetTimeLimit(*options.TimeLimit);
    broker.SetShowErrorMsgs(semRaise);
    // Without a window: the codes go to the login settings, never anywhere else, and are read
    // only when the server's set-up asks for them.
    broker.SetKernelLogIn(false);
    broker.LogIn().SetMode(lmAVCodes);
    std::string problem;
    broker.LogIn().OnCodesNeeded = [&problem](TOrvekLogin& login) {
        Codes codes;
        if (!ReadCodes(codes, problem))
            return false;
        login.SetAccessCode(codes.Access.view());
        login.SetVerifyCode(codes.Verify.view());
        return true;
    };
    if (options.Division)
        broker.LogIn().SetDivision(Utf8ToCp1252(*options.Division));

    int status = kDone;
    try {
        // Signed on first: the sign-on's calls go with their own version, not the one given for
        // the procedure.
        broker.SetConnected(true);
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
        if (!problem.empty()) {
            std::cerr << "orvek-rpc: " << problem << '\n';
            status = kUsage;
        } else {
            const std::string text =
                broker.LastErrorText().empty() ? e.what() : broker.LastErrorText();
            std::cerr << ForTerminal(text) << '\n';
            status = kCallFailed;
        }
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
    if (options.Version) {
        std::cout << cli::VersionLine("orvek-rpc", ORVEK_VERSION);
        return kDone;
    }

    QCoreApplication app(argc, argv); // the broker's keep-alive timer needs an event loop object
    try {
        return Run(options);
    } catch (const std::exception& e) {
        // Not a broker error: a setting that cannot be read, for example, which the report names
        // with its key and file.
        std::cerr << "orvek-rpc: " << ForTerminal(ErrorReportText(e)) << '\n';
        return kCallFailed;
    }
}
