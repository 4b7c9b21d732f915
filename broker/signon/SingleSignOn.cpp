/*
 * Keeps the proxy error list and the pending mapping token in the current context, where the
 * accessors below look them up anew on each call.
 */
#include "broker/signon/SingleSignOn.h"

#include "broker/core/Login.h"
#include "platform/Context.h"
#include "platform/TextList.h"

namespace orvek {

namespace {

// The single sign-on's part of the context.
struct SingleSignOnState {
    TextList* proxyErrors = nullptr;
    SecretText pendingToken; // wiped when the context goes
};

SingleSignOnState& State() {
    return CurrentContext().Part<SingleSignOnState>();
}

SecretText& PendingToken() {
    return State().pendingToken;
}

} // namespace

TextList* ProxyErrorList() {
    return State().proxyErrors;
}

ProxyErrorListHolder::ProxyErrorListHolder() : list_(new TextList), previous_(State().proxyErrors) {
    State().proxyErrors = list_;
}

ProxyErrorListHolder::~ProxyErrorListHolder() {
    // Holders nest: with A and then B alive, the end of B puts A's list back. If another list is
    // current by then, the pointer is left alone.
    if (State().proxyErrors == list_)
        State().proxyErrors = previous_;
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
