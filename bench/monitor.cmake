hearthold_bench(monitor_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/monitor_bench.cpp
                LIBS hearthold_monitor)
