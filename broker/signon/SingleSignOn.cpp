#include "broker/signon/SingleSignOn.h"

#include "broker/Login.h"
#include "platform/TextList.h"

namespace orvek {

namespace {
TextList* g_proxyErrors = nullptr;

std::string& PendingToken() {
    static std::string token;
    return token;
}
} // namespace

TextList* ProxyErrorList() {
    return g_proxyErrors;
}

ProxyErrorListHolder::ProxyErrorListHolder() : list_(new TextList), previous_(g_proxyErrors) {
    g_proxyErrors = list_;
}

ProxyErrorListHolder::~ProxyErrorListHolder() {
    if (g_proxyErrors == list_)
        g_proxyErrors = previous_;
    delete list_;
}

const std::string& PendingMappingToken() {
    return PendingToken();
}

void SetPendingMappingToken(const std::string& token) {
    ReplaceSecret(PendingToken(), token);
}

void ClearPendingMappingToken() {
    SecureClear(PendingToken());
}

} // namespace orvek
