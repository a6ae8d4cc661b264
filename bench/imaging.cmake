# Detection per frame, full and tracking path, on simulated eye frames.
ocu_add_benchmark(ocu_detection_bench ${CMAKE_CURRENT_LIST_DIR}/detection_bench.cpp
    LIBS ocu::imaging ocu::camera_sdk ocu::test_support)

# The small-pupil accuracy table (a tool: prints found %, centre errors and false
# detections with the small-pupil search off and on; not run by CTest).
add_executable(ocu_small_pupil_table ${CMAKE_CURRENT_LIST_DIR}/small_pupil_table.cpp)
target_link_libraries(ocu_small_pupil_table PRIVATE ocu::imaging ocu::camera_sdk ocu::warnings)
