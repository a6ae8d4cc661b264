# Shared warning flags, one INTERFACE target that every project target links.
add_library(ocu_warnings INTERFACE)
add_library(ocu::warnings ALIAS ocu_warnings)
target_compile_options(ocu_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    $<$<BOOL:${OCU_WERROR}>:-Werror>)

# ocu_add_library(name folder-alias SOURCES ... [LIBS ...] [PRIVATE_LIBS ...])
function(ocu_add_library name)
    cmake_parse_arguments(ARG "" "ALIAS" "SOURCES;LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    if(ARG_ALIAS)
        add_library(${ARG_ALIAS} ALIAS ${name})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ocu::warnings ${ARG_PRIVATE_LIBS})
endfunction()

# ocu_add_test(name sources... LIBS libs... [ENV vars...] [LOCK resource])
# One GoogleTest executable; each test case becomes a CTest entry.
function(ocu_add_test name)
    cmake_parse_arguments(ARG "" "LOCK" "LIBS;ENV" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock ocu::warnings)
    set(props TIMEOUT 120)
    if(ARG_ENV)
        list(APPEND props ENVIRONMENT "${ARG_ENV}")
    endif()
    if(ARG_LOCK)
        list(APPEND props RESOURCE_LOCK ${ARG_LOCK})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# ocu_add_benchmark(name sources... LIBS libs...)
# Also registered with CTest, run briefly, so that benchmarks keep building and
# running; their times are never checked there.
function(ocu_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark ocu::warnings)
    if(OCU_BUILD_TESTS)
        add_test(NAME ${name}.smoke COMMAND ${name} --benchmark_min_time=0.01)
        set_tests_properties(${name}.smoke PROPERTIES TIMEOUT 300 LABELS bench)
    endif()
endfunction()
