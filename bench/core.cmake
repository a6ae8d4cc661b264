ocu_add_benchmark(ocu_capture_loop_bench ${CMAKE_CURRENT_LIST_DIR}/capture_loop_bench.cpp
    LIBS ocu::core)
