#include "broker/signon/SingleSignOn.h"

#include "broker/core/Login.h"
#include "platform/TextList.h"

namespace orvek {

namespace {
TextList* g_proxyErrors = nullptr;

SecretText& PendingToken() {
    static SecretText token;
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

const SecretText& PendingMappingToken() {
    return PendingToken();
}

void SetPendingMappingToken(std::string_view token) {
    PendingToken().Assign(token);
}

void ClearPendingMappingToken() {
    PendingToken().Clear();
}

} // namespace orvek
