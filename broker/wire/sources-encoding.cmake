# Request encoding, error texts and the broker exception, pieces and scrambling.
list(APPEND ORVEK_WIRE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/BrokerError.cpp
    ${CMAKE_CURRENT_LIST_DIR}/TransportState.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Pieces.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Scramble.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScrambleTable.cpp
    ${CMAKE_CURRENT_LIST_DIR}/Request.cpp
)
