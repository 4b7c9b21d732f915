/*
 * Keeps the last socket error of each thread in Winsock numbering and translates errno values into
 * it. Fail and FailErrno store a code and hand back kSocketError, so a caller can return their
 * result directly and leave the reason to be read through LastError. The stored code stays until
 * the same thread stores another.
 */
#include "platform/SocketLayer.h"

#include <cerrno>

namespace orvek::sock {

namespace {

// One value per thread, so a failure on one thread cannot replace the code that another is about
// to read.
thread_local int t_lastError = 0;

} // namespace

int Fail(int code) {
    t_lastError = code;
    return kSocketError;
}

// Must come right after the failed system call, since any library call in between may change
// errno.
int FailErrno() {
    return Fail(ErrnoToWsa(errno));
}

int LastError() {
    return t_lastError;
}
void SetLastError(int code) {
    t_lastError = code;
}

// Several errno values share a code (EACCES and EPERM both give 10013), so the translation cannot
// be reversed.
int ErrnoToWsa(int error) {
    switch (error) {
    case EINTR:
        return kWsaEINTR;
    case EBADF:
        return 10009;
    case EACCES:
    case EPERM:
        return 10013;
    case EFAULT:
        return 10014;
    case EINVAL:
        return 10022;
    case EMFILE:
    case ENFILE:
        return 10024;
    // A separate EWOULDBLOCK label would be a duplicate case there and would not compile.
    case EAGAIN:
        return 10035; // EWOULDBLOCK is the same number on Linux
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
        return kWsaENOTSOCK;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return kWsaEMSGSIZE;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045; // ENOTSUP is the same number on Linux
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return kWsaEADDRNOTAVAIL;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return kWsaECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case ESHUTDOWN:
    // Linux reports EPIPE for a send after the sending side was shut down, hence the shared code.
    case EPIPE:
        return kWsaESHUTDOWN;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return kWsaETIMEDOUT;
    case ECONNREFUSED:
        return kWsaECONNREFUSED;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTEMPTY:
        return 10066;
    case EUSERS:
        return 10068;
    case EDQUOT:
        return 10069;
    case ESTALE:
        return 10070;
    case EREMOTE:
        return 10071;
    default:
        return 10022; // no counterpart: an invalid argument is the nearest
    }
}

} // namespace orvek::sock
