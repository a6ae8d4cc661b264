# Detection per frame, full and tracking path, on simulated eye frames.
ocu_add_benchmark(ocu_detection_bench ${CMAKE_CURRENT_LIST_DIR}/detection_bench.cpp
    LIBS ocu::imaging ocu::camera_sdk)
