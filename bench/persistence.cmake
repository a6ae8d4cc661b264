# Shutdown-time persistence: the settings file and the CSV data files. Not on the
# frame's road, but a long run's history makes the data files large.
ocu_add_benchmark(ocu_persistence_bench ${CMAKE_CURRENT_LIST_DIR}/persistence_bench.cpp
    LIBS ocu::recording ocu::settings)
