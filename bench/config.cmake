# Configuration: reading JSON documents with many keys (request bodies go through the same
# reader) and loading a typical config.json.
hearthold_bench(config_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/config_bench.cpp
                LIBS hearthold_config)
