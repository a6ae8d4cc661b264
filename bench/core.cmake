ocu_add_benchmark(ocu_capture_loop_bench ${CMAKE_CURRENT_LIST_DIR}/capture_loop_bench.cpp
    LIBS ocu::core)
# Where a frame's time goes, grab to a loopback client's read, per stage, paced.
ocu_add_benchmark(ocu_latency_bench ${CMAKE_CURRENT_LIST_DIR}/latency_bench.cpp
    LIBS ocu::core)
