/*
 * Merges the server entries of two registry roots into one list, has the user pick one in a modal
 * dialog and hands back its host and port. The names of the registry values are themselves the
 * entries. The pick travels through the context's ServerChoice, which the dialog's handlers write
 * and SelectServer reads after exec returns.
 */
#include "broker/config/ServerList.h"

#include "broker/config/AddressLookup.h"
#include "broker/config/RpcConfig.h"
#include "broker/core/RPCBroker.h"
#include "broker/settings/Registry.h"
#include "platform/Pieces.h"
#include "platform/Text.h"
#include "platform/TextList.h"
#include "platform/qt/QtUi.h"

#include <QComboBox>

#include <memory>

namespace orvek {

namespace {

bool HoldsText(const TextList& list, const std::string& text) {
    for (const std::string& line : list)
        if (SameText(line, text))
            return true;
    return false;
}

// The lookup task that stays open while the dialog shows.
class LookupTask {
public:
    LookupTask() : task_(OpenLookupTask()) {}
    ~LookupTask() { CloseLookupTask(task_); }
    LookupTask(const LookupTask&) = delete;
    LookupTask& operator=(const LookupTask&) = delete;

private:
    int task_;
};

} // namespace

int SelectServer(std::string& host, std::string& port) {
    std::unique_ptr<TrpcConfig> dialog; // made once its first entry's texts are known
    // Declared after the dialog, so the task is closed before the dialog is destroyed, also when
    // an exception is thrown.
    const LookupTask task;

    TextList servers;
    RegistryValueNames(HKEY_LOCAL_MACHINE, kServersKey, servers);
    TextList names;
    RegistryValueNames(HKEY_CURRENT_USER, kServersKey, names);
    for (const std::string& name : names)
        if (!HoldsText(servers, name))
            servers.Add(name);

    ServerChoice& choice = CurrentServerChoice();
    // Stays 1 unless butCancelClick sets 2.
    choice.SelectionResult = 1;
    // Guarantees at least one entry, which the reads of servers[0] below need.
    if (servers.Empty()) {
        const std::string entry =
            std::string(kDefaultServer) + "," + std::to_string(kDefaultListenerPort);
        RegistryWrite(HKEY_LOCAL_MACHINE, kServersKey, entry, "");
        servers.Add(entry);
    }

    choice.ChosenHost = GetPiece(servers[0], ",", 1);
    choice.ChosenPort = GetPiece(servers[0], ",", 2);
    dialog = std::make_unique<TrpcConfig>(ui::BoxOwner(), ResolveAddress(choice.ChosenHost),
                                          choice.ChosenPort);
    // Has to follow the construction, because FormCreate clears ServerList.
    dialog->ServerList = servers;
    for (const std::string& entry : dialog->ServerList)
        dialog->cboServer->addItem(ToQString(entry));
    dialog->cboServer->setCurrentIndex(0);

    dialog->cboServer->setFocus();
    dialog->exec();

    if (choice.SelectionResult == 1) {
        host = choice.ChosenHost;
        port = choice.ChosenPort;
    }
    return choice.SelectionResult;
}

} // namespace orvek
