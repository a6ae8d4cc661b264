# ocumetra-export's rows per second, and the run description's rewrite.
ocu_add_benchmark(ocu_export_bench ${CMAKE_CURRENT_LIST_DIR}/export_bench.cpp
    LIBS ocu::export_tool ocu::recording)
