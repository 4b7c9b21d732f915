# The transport: one exchange with its time limit, and the link's set-up and tear-down.
list(APPEND ORVEK_WIRE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/ReplyReader.cpp)
list(APPEND ORVEK_WIRE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/Exchange.cpp)
list(APPEND ORVEK_WIRE_SOURCES ${CMAKE_CURRENT_LIST_DIR}/Link.cpp)
