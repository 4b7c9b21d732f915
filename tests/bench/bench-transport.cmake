# Transport benchmark: upload batches through CallServer to the in-process stand-in server,
# beside a plain-socket floor that sends the same bytes.
add_executable(transport_bench ${CMAKE_CURRENT_LIST_DIR}/TransportBench.cpp)
target_link_libraries(transport_bench PRIVATE orvek_wire orvek_testserver benchmark::benchmark)
set_target_properties(transport_bench PROPERTIES AUTOMOC OFF)
orvek_warnings(transport_bench)
add_custom_target(bench_transport
    COMMAND transport_bench
    DEPENDS transport_bench
    COMMENT "Transport benchmarks"
    USES_TERMINAL)
add_dependencies(bench bench_transport)
