# The continuous data recorder: rows to disk, keeping up with 5000 samples per second, and
# the capture loop while it records.
ocu_add_benchmark(ocu_recording_bench ${CMAKE_CURRENT_LIST_DIR}/recording_bench.cpp
    LIBS ocu::core)
