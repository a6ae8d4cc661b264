# Eye video: recording beside the running capture loop, and replay decode + detection.
ocu_add_benchmark(ocu_video_bench ${CMAKE_CURRENT_LIST_DIR}/video_bench.cpp
    LIBS ocu::core ocu::camera_sdk ocu::imaging ocu::recording)
