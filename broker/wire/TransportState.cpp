#include "broker/wire/TransportState.h"

namespace orvek {

TransportState& Transport() {
    static TransportState state;
    return state;
}

} // namespace orvek
