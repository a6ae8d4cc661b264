# The simulated camera's rendering.
ocu_add_benchmark(ocu_camera_bench ${CMAKE_CURRENT_LIST_DIR}/camera_bench.cpp
    LIBS ocu::camera_sdk)
