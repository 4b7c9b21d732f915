orvek_add_test(NAME encoding_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/BrokerErrorTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/PiecesTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/ScrambleTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/RequestTest.cpp
    LIBS orvek_wire)
