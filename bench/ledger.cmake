hearthold_bench(ledger_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ledger_bench.cpp
                LIBS hearthold_ledger hearthold_policy SQLite::SQLite3)
