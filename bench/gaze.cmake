# The gaze stage of a frame's road (processFrame), the history, and the passive
# calibration tick that runs beside the capture loop.
ocu_add_benchmark(ocu_gaze_bench ${CMAKE_CURRENT_LIST_DIR}/gaze_bench.cpp
    LIBS ocu::gaze)
