# The transport against the stand-in server over 127.0.0.1, and the socket stand-in beneath it.
orvek_add_test(NAME transport_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/TransportReplyReaderTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TransportSocketsTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/TransportExchangeTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/LinkTest.cpp
    LIBS orvek_wire orvek_testserver)
