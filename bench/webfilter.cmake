hearthold_bench(recorder_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recorder_bench.cpp
                LIBS hearthold_webfilter)
