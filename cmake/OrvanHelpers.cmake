# orvan_library(<target> [DEPS <targets...>] [SOURCES <extra...>])
# One static library per subsystem folder: it takes every .cpp/.h/.qrc in its
# folder (not in sub-folders), so adding a file needs no edit here.
function(orvan_library target)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
    file(GLOB _srcs CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/*.h
        ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    if(NOT _srcs AND NOT ARG_SOURCES)
        return() # the subsystem has no code yet
    endif()
    add_library(${target} STATIC ${_srcs} ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# orvan_add_tests(LIBS <targets...>)
# Every tst_<name>.cpp in the calling folder becomes one Qt Test executable and
# one ctest test named <folder-prefix>_<name>. The tests run headless, each in
# its own temporary HOME, config, registry and temp folders (tests/common).
function(orvan_add_tests)
    cmake_parse_arguments(ARG "" "PREFIX" "LIBS;SOURCES" ${ARGN})
    file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    if(NOT ARG_PREFIX)
        file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
        string(REPLACE "/" "_" ARG_PREFIX "${_rel}")
    endif()
    foreach(_t ${_tests})
        get_filename_component(_name ${_t} NAME_WE)
        string(REGEX REPLACE "^tst_" "" _short ${_name})
        set(_target "${ARG_PREFIX}_${_short}")
        add_executable(${_target} ${_t} ${ARG_SOURCES})
        target_link_libraries(${_target} PRIVATE ${ARG_LIBS} orvan_testsupport Qt5::Test)
        add_test(NAME ${_target} COMMAND ${_target})
        set_tests_properties(${_target} PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ORVAN_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR};ORVAN_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}"
            TIMEOUT 300)
    endforeach()
endfunction()
