# Installs programs and libraries stripped of their symbol tables and debug information. With
# VT_INSTALL_DEBUG_INFO both go into .debug/<file>.debug beside each binary, where gdb looks for
# them, as distributions ship them in packages of their own.
option(VT_INSTALL_DEBUG_INFO "Install the debug information in files of its own beside the binaries" OFF)

# vt_install_binaries(DESTINATION <folder> COMPONENT <component> TARGETS <target>...)
function(vt_install_binaries)
    cmake_parse_arguments(ARG "" "DESTINATION;COMPONENT" "TARGETS" ${ARGN})
    install(TARGETS ${ARG_TARGETS} LIBRARY DESTINATION ${ARG_DESTINATION}
            RUNTIME DESTINATION ${ARG_DESTINATION} COMPONENT ${ARG_COMPONENT})
    foreach(target ${ARG_TARGETS})
        install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" -DOBJCOPY=${CMAKE_OBJCOPY}
                          -DKEEP=${VT_INSTALL_DEBUG_INFO}
                          \"-DFILE=\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${ARG_DESTINATION}/$<TARGET_FILE_NAME:${target}>\"
                          -P \"${PROJECT_SOURCE_DIR}/cmake/StripInstalled.cmake\"
                          COMMAND_ERROR_IS_FATAL ANY)"
                COMPONENT ${ARG_COMPONENT})
    endforeach()
endfunction()
