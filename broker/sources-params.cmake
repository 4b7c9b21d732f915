# The parameter model of a call: plain C++, encoded by the wire layer below the broker.
add_library(orvek_params STATIC ${CMAKE_CURRENT_LIST_DIR}/Params.cpp)
target_link_libraries(orvek_params PUBLIC orvek_platform)
set_target_properties(orvek_params PROPERTIES AUTOMOC OFF)
orvek_warnings(orvek_params)
