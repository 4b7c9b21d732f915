#pragma once
// What the server list tests share: hive files in a fresh folder, and a stand-in for the name
// service that answers only when a test tells it to.

#include "broker/config/AddressLookup.h"
#include "tests/support/TempDir.h"

#include <QHostInfo>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace orvek::test {

// Stand-in for the name service: records every request and never answers by itself; Answer
// hands a request its addresses (none: the name resolves to nothing), as QHostInfo would, to a
// receiver that still exists and for a request not abandoned.
class HeldResolver final : public HostResolver {
public:
    static constexpr int kFirstHandle = 7000;
    struct Request {
        std::string name;
        QPointer<QObject> receiver;
        std::function<void(const QHostInfo&)> done;
        bool aborted = false;
    };

    HeldResolver() { SetHostResolver(this); }
    ~HeldResolver() override { SetHostResolver(nullptr); }
    HeldResolver(const HeldResolver&) = delete;
    HeldResolver& operator=(const HeldResolver&) = delete;

    int Start(const std::string& name, QObject* receiver,
              std::function<void(const QHostInfo&)> done) override {
        requests.push_back({name, receiver, std::move(done), false});
        return kFirstHandle + static_cast<int>(requests.size()) - 1;
    }
    void Abort(int request) override { requests.at(request - kFirstHandle).aborted = true; }

    // The answer a name service would give to request `index`.
    static QHostInfo Info(int handle, const QStringList& addresses) {
        QHostInfo info(handle);
        QList<QHostAddress> list;
        for (const QString& a : addresses)
            list << QHostAddress(a);
        info.setAddresses(list);
        if (list.isEmpty())
            info.setError(QHostInfo::HostNotFound);
        return info;
    }
    void Answer(int index, const QStringList& addresses) {
        Request& r = requests.at(index);
        if (r.receiver && !r.aborted)
            r.done(Info(kFirstHandle + index, addresses));
    }

    std::vector<Request> requests;
};

// The hive files of both roots in a fresh folder, for the life of the object.
class Hives {
public:
    Hives()
        : lm_("ORVEK_HKLM", dir_.File("etc/HKEY_LOCAL_MACHINE.reg")),
          cu_("ORVEK_HKCU", dir_.File("user/HKEY_CURRENT_USER.reg")) {}
    const TempDir& Dir() const { return dir_; }
    std::string MachineFile() const { return dir_.File("etc/HKEY_LOCAL_MACHINE.reg"); }

private:
    TempDir dir_;
    ScopedEnv lm_;
    ScopedEnv cu_;
};

} // namespace orvek::test
