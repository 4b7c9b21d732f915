/*
 * Answers name questions for the socket layer: this computer's own name, the IPv4 addresses behind
 * a name, and the dotted text form of an address. The two lookups need a started layer and record
 * an error number when they fail; the two dotted-address functions are pure text work and record
 * nothing. Addresses are 32-bit numbers in host byte order throughout, so a looked-up address can
 * go straight to the formatter.
 */
#include "platform/SocketLayer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace orvek::sock {

int GetHostName(std::string& name) {
    if (!CheckStarted())
        return kSocketError;
    // Zeroed and passed one byte short, so the text ends in a zero even if the name is cut to fit.
    char buffer[256] = {};
    if (::gethostname(buffer, sizeof buffer - 1) != 0)
        return FailErrno();
    name = buffer;
    return 0;
}

int GetHostByName(const std::string& name, HostEntry& entry) {
    if (!CheckStarted())
        return kSocketError;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Naming one socket type keeps the resolver from listing each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    const int result = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    if (result != 0) {
        // The resolver has its own error codes; only EAI_SYSTEM leaves its reason in errno.
        switch (result) {
        case EAI_NONAME:
            return Fail(kWsaHOST_NOT_FOUND);
        case EAI_AGAIN:
            return Fail(11002);
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            return Fail(11004);
        case EAI_MEMORY:
            return Fail(10055);
        case EAI_SYSTEM:
            return FailErrno();
        default:
            return Fail(11003);
        }
    }
    // Built aside and moved out at the end, so a failed lookup leaves the caller's entry as it
    // was.
    HostEntry out;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (out.OfficialName.empty() && a->ai_canonname != nullptr)
            out.OfficialName = a->ai_canonname;
        if (a->ai_family != AF_INET || a->ai_addr == nullptr)
            continue;
        const auto ip = ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr);
        if (std::find(out.Addresses.begin(), out.Addresses.end(), ip) == out.Addresses.end())
            out.Addresses.push_back(ip);
    }
    ::freeaddrinfo(found);
    if (out.Addresses.empty())
        return Fail(11004);
    if (out.OfficialName.empty())
        out.OfficialName = name;
    entry = std::move(out);
    return 0;
}

std::optional<std::uint32_t> ParseDottedAddress(std::string_view text) {
    std::uint32_t ip = 0;
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return std::nullopt;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned value = 0;
        // Stopping after three digits keeps the value at 999 or less, and a fourth digit then
        // fails as a missing dot or as trailing text.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
        }
        const std::size_t digits = pos - start;
        // Leading zeros are refused: other parsers read them as octal.
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        ip = (ip << 8) | value;
    }
    if (pos != text.size())
        return std::nullopt;
    return ip;
}

std::string FormatDottedAddress(std::uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

} // namespace orvek::sock
