add_library(orvek_broker_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/BrokerTestSupport.cpp)
target_link_libraries(orvek_broker_test_support PUBLIC orvek_test_support orvek_broker orvek_testserver Qt6::Core GTest::gtest)
set_target_properties(orvek_broker_test_support PROPERTIES AUTOMOC OFF)
orvek_warnings(orvek_broker_test_support)

orvek_add_test(NAME broker_tests
    SOURCES
        ${CMAKE_CURRENT_LIST_DIR}/BrokerTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/BrokerCallTest.cpp
        ${CMAKE_CURRENT_LIST_DIR}/BrokerSignOnTest.cpp
    LIBS orvek_broker orvek_broker_test_support)
