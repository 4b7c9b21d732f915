# Encoding benchmarks: the subscript store and the request of an upload batch.
add_executable(encoding_bench ${CMAKE_CURRENT_LIST_DIR}/EncodingBench.cpp)
target_link_libraries(encoding_bench PRIVATE orvek_wire benchmark::benchmark)
set_target_properties(encoding_bench PROPERTIES AUTOMOC OFF)
orvek_warnings(encoding_bench)
add_custom_target(bench_encoding
    COMMAND encoding_bench
    DEPENDS encoding_bench
    COMMENT "Encoding benchmarks"
    USES_TERMINAL)
add_dependencies(bench bench_encoding)
