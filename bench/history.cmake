# The sample history's memory: bytes per sample, and an hour at 500 Hz under a memory limit
# with the data recorder writing.
ocu_add_benchmark(ocu_history_bench ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp
    LIBS ocu::recording ocu::gaze)
