orvek_add_test(NAME params_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ParamsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/ParamsMultTest.cpp
    LIBS orvek_params)
