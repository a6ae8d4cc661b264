# The capture thread's output stage: analog codes and the network line, per frame.
ocu_add_benchmark(ocu_outputs_bench ${CMAKE_CURRENT_LIST_DIR}/outputs_bench.cpp
    LIBS ocu::analog ocu::network ocu::aio ocu::test_support)
