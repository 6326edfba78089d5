# API: the in-process status answer (Google Benchmark) and a stand-alone server for the
# wrk load test of bench/api/run.sh (make bench-api).
hearthold_bench(api_status_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/api/status_bench.cpp
                LIBS hearthold_api)
target_include_directories(api_status_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})

add_executable(api_bench_server ${CMAKE_CURRENT_SOURCE_DIR}/api/bench_server.cpp)
target_include_directories(api_bench_server PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(api_bench_server PRIVATE hearthold_api)
