# The layers of each program's source tree, lowest first. A library folder
# may include headers of its own layer and of the layers before it; an
# include of a later layer's header runs upward and stops the configuration
# (orvan_library checks every folder it builds).
set(ORVAN_LAYERS_src system core telemetry net content ui web app)
set(ORVAN_LAYERS_installer foundation binarycontent metadata remote operations components core analytics app tools)

# Refuses an include in one of srcs that names a folder of a higher layer
# than dir's own, naming both files.
function(orvan_check_layers dir srcs)
    get_filename_component(_layer ${dir} NAME)
    get_filename_component(_root ${dir} DIRECTORY)
    get_filename_component(_tree ${_root} NAME)
    set(_layers ${ORVAN_LAYERS_${_tree}})
    list(FIND _layers ${_layer} _own)
    if(_own LESS 0)
        return()
    endif()
    foreach(_f ${srcs})
        file(STRINGS ${_f} _incs REGEX "^[ \t]*#[ \t]*include[ \t]+\"[a-z_]+/[^\"]*\"")
        foreach(_inc ${_incs})
            string(REGEX REPLACE ".*\"([a-z_]+)/([^\"]*)\".*" "\\1" _folder "${_inc}")
            string(REGEX REPLACE ".*\"([^\"]*)\".*" "\\1" _path "${_inc}")
            list(FIND _layers ${_folder} _other)
            if(_other GREATER _own AND EXISTS ${_root}/${_path})
                message(FATAL_ERROR "${_f} includes ${_root}/${_path}: the layer \"${_folder}\" lies above \"${_layer}\"")
            endif()
        endforeach()
    endforeach()
endfunction()
