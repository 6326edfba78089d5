set(SYNC_BENCH_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sync_bench.cpp
    ${PROJECT_SOURCE_DIR}/tests/sync/support.cpp)
set(SYNC_BENCH_LIBS hearthold_sync hearthold_fakes)
hearthold_bench(sync_bench SOURCES ${SYNC_BENCH_SOURCES} LIBS ${SYNC_BENCH_LIBS})
