# orvan_library(<target> [DEPS <targets...>] [PRIVATE_DEPS <targets...>]
#               [SOURCES <extra...>] [PROGRAMS <files...>]
#               [USER_SOURCES <files...>])
# One static library per subsystem folder: it takes every .cpp/.h/.qrc in its
# folder, so adding a file needs no edit here.
# Includes name their folder ("foundation/errors.h"): the folder's parent is
# the include root, never the folder itself, so a "<name>_p.h" is reachable
# only as "<folder>/<name>_p.h" and code of another folder including one is
# refused below, as is an include of a higher layer's header
# (OrvanLayers.cmake). A folder without code, or code in a sub-folder that
# would be silently left out of the build, is a configuration error.
# DEPS are what the library's public headers need (its users get them too);
# PRIVATE_DEPS what only its sources need. PROGRAMS names files of the
# folder that are programs' own (their main functions): the caller builds
# them, the library leaves them out. USER_SOURCES are files of the folder
# compiled into every target that links the library: what a lower layer
# must find although nothing names it (a factory that makes itself known
# when it starts), which a static library would leave out.
include(OrvanLayers)

function(orvan_library target)
    cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS;SOURCES;PROGRAMS;USER_SOURCES" ${ARGN})
    set(_dir ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB _srcs CONFIGURE_DEPENDS ${_dir}/*.cpp ${_dir}/*.h ${_dir}/*.qrc)
    foreach(_file ${ARG_PROGRAMS} ${ARG_USER_SOURCES})
        list(REMOVE_ITEM _srcs ${_dir}/${_file})
    endforeach()
    if(NOT _srcs AND NOT ARG_SOURCES)
        message(FATAL_ERROR "orvan_library(${target}): ${_dir} holds no code")
    endif()
    orvan_check_no_nested_code(${_dir} "${ARG_SOURCES}")
    orvan_check_private_includes(${_dir} "${_srcs}")
    orvan_check_layers(${_dir} "${_srcs}")
    get_filename_component(_root ${_dir} DIRECTORY)

    add_library(${target} STATIC ${_srcs} ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC ${_root})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    foreach(_file ${ARG_USER_SOURCES})
        orvan_check_layers(${_dir} ${_dir}/${_file})
        target_sources(${target} INTERFACE ${_dir}/${_file})
    endforeach()
endfunction()

# Code in a sub-folder of a library folder is not compiled by the glob above;
# refuse it instead of dropping it (sources named explicitly are fine).
function(orvan_check_no_nested_code dir explicit)
    file(GLOB_RECURSE _nested CONFIGURE_DEPENDS ${dir}/*/*.cpp ${dir}/*/*.h ${dir}/*/*.cc)
    foreach(_f ${_nested})
        if(NOT _f IN_LIST explicit)
            message(FATAL_ERROR "${_f} lies in a sub-folder of a library folder and would not be built")
        endif()
    endforeach()
endfunction()

# A private header ("<name>_p.h") belongs to its own folder: code elsewhere
# must go through the public header.
function(orvan_check_private_includes dir srcs)
    foreach(_f ${srcs})
        file(STRINGS ${_f} _incs REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]*_p\\.h\"")
        foreach(_inc ${_incs})
            string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" _path "${_inc}")
            get_filename_component(_name ${_path} NAME)
            if(NOT EXISTS ${dir}/${_name})
                message(FATAL_ERROR "${_f} includes the private header ${_path} of another folder")
            endif()
        endforeach()
    endforeach()
endfunction()

# orvan_add_tests(LIBS <targets...> [PREFIX <prefix>] [FOLDERS <folders...>])
# Every tst_<name>.cpp in the calling folder (or in the FOLDERS below it)
# becomes one Qt Test executable and one ctest test named
# <folder-prefix>_<name>; the tests stay in the calling folder's scope, so
# its CMakeLists sets their properties. The tests run headless, each in
# its own temporary HOME, config, registry and temp folders (tests/common).
function(orvan_add_tests)
    cmake_parse_arguments(ARG "" "PREFIX" "LIBS;SOURCES;FOLDERS" ${ARGN})
    if(ARG_FOLDERS)
        set(_tests)
        foreach(_folder ${ARG_FOLDERS})
            file(GLOB _folder_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${_folder}/tst_*.cpp)
            list(APPEND _tests ${_folder_tests})
        endforeach()
    else()
        file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp)
    endif()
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
