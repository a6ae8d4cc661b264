# Grab overhead of the Aravis backend on the in-process fake camera.
if(TARGET ocu_camera_sdk AND TARGET ocu_camera AND OCU_WITH_ARAVIS)
    ocu_add_benchmark(ocu_aravis_bench ${CMAKE_CURRENT_LIST_DIR}/aravis_bench.cpp
        LIBS ocu::camera ocu::camera_sdk ocu::test_support)
endif()
