# Menu-bar app: what one poll costs before anything is drawn (decoding the status body and
# building the menu model), for a typical body and one with 10,000 applications.
hearthold_bench(menubar_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/menubar_bench.cpp
                LIBS hearthold_menubar_core)
