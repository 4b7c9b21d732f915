# The broker component, its login settings, its connect and sign-on sequence and the windowless
# sign-on steps. Qt Core only (the keep-alive timer, message pumping); windows are reached through
# the seam in SignOnUi.h.
add_library(orvek_broker STATIC
    ${CMAKE_CURRENT_LIST_DIR}/Login.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RPCBroker.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RPCBroker.h
    ${CMAKE_CURRENT_LIST_DIR}/Connection.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignOnProcs.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SignOnUi.cpp
)
target_link_libraries(orvek_broker PUBLIC orvek_wire orvek_params orvek_registry orvek_platform Qt6::Core)
orvek_warnings(orvek_broker)
