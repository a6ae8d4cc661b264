# Persistence: the data files' rows, formatted on the data recorder's thread for every
# frame while a run goes on, and the settings file, read at start and written at shutdown.
ocu_add_benchmark(ocu_persistence_bench ${CMAKE_CURRENT_LIST_DIR}/persistence_bench.cpp
    LIBS ocu::recording ocu::settings)
