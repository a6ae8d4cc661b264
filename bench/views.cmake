# The live views: one redraw of each, and the capture loop's frame rate beside them. Qt
# on its offscreen platform, so no display is needed.
if(OCU_WITH_GUI)
    ocu_add_benchmark(ocu_views_bench ${CMAKE_CURRENT_LIST_DIR}/views_bench.cpp
        LIBS ocu::views ocu::test_support)
endif()
