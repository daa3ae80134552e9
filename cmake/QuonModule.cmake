# Modules: shared libraries named <module>.so (no lib prefix), each with its own copy
# of the access layer in common/, bound to its own definitions (-Bsymbolic) and
# exporting only the names listed, the binding state and its program images.
#
#   add_quon_module(<module> SOURCES <files...> EXPORTS <names...>
#                   [QUON_PATH <path>] [ROW_COPY_BOUNCE <bytes>] [HROW_COPY_BOUNCE <bytes>])
#   add_quon_module_variant(<module> <variant> QUON_PATH <path>)
#
# A variant is the same module (sources and images) built under another name with
# another access library path; tests use it to bind a library of their own.

set(QUON_COMMON_DIR ${CMAKE_CURRENT_LIST_DIR}/../common)
set(QUON_BINDING_EXPORTS inited quon_start quon_send quon_stop quon_test load_shared_code)

function(_quon_module_target name path sources)
    add_library(${name} SHARED ${sources} ${QUON_COMMON_DIR}/load_shared_code.cpp ${QUON_COMMON_DIR}/call_slot.cpp)
    set_target_properties(${name} PROPERTIES
        PREFIX ""
        OUTPUT_NAME ${name}
        CXX_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(${name} PRIVATE ${QUON_COMMON_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_compile_definitions(${name} PRIVATE QUON_LIBRARY_PATH="${path}")
    target_link_libraries(${name} PRIVATE ${CMAKE_DL_LIBS})
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}.exports)
    file(GENERATE OUTPUT ${script}
        CONTENT "{\n  global:\n    $<JOIN:$<TARGET_PROPERTY:${name},QUON_EXPORTS>,;\n    >;\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,-Bsymbolic -Wl,--version-script=${script} -Wl,--no-undefined)
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${script})
    set_property(TARGET ${name} APPEND PROPERTY QUON_EXPORTS ${QUON_BINDING_EXPORTS})
endfunction()

function(add_quon_module module)
    cmake_parse_arguments(QM "" "QUON_PATH;ROW_COPY_BOUNCE;HROW_COPY_BOUNCE" "SOURCES;EXPORTS" ${ARGN})
    if(NOT QM_QUON_PATH)
        set(QM_QUON_PATH ${QUON_LIBRARY_PATH})
    endif()
    set(sources "")
    foreach(src ${QM_SOURCES})
        get_filename_component(abs ${src} ABSOLUTE)
        list(APPEND sources ${abs})
    endforeach()
    _quon_module_target(${module} ${QM_QUON_PATH} "${sources}")
    set_property(TARGET ${module} APPEND PROPERTY QUON_EXPORTS ${QM_EXPORTS})
    set_target_properties(${module} PROPERTIES
        QUON_SOURCES "${sources}"
        QUON_OWN_EXPORTS "${QM_EXPORTS}")
    if(QM_ROW_COPY_BOUNCE)
        target_compile_definitions(${module} PRIVATE ROW_COPY_BOUNCE=${QM_ROW_COPY_BOUNCE})
    endif()
    if(QM_HROW_COPY_BOUNCE)
        target_compile_definitions(${module} PRIVATE HROW_COPY_BOUNCE=${QM_HROW_COPY_BOUNCE})
    endif()
    set_property(GLOBAL APPEND PROPERTY QUON_MODULES ${module})
endfunction()

function(add_quon_module_variant module variant)
    cmake_parse_arguments(QV "" "QUON_PATH" "" ${ARGN})
    get_target_property(sources ${module} QUON_SOURCES)
    get_target_property(exports ${module} QUON_OWN_EXPORTS)
    get_target_property(images ${module} QUON_IMAGES)
    get_target_property(image_sources ${module} QUON_IMAGE_SOURCES)
    get_target_property(defs ${module} COMPILE_DEFINITIONS)
    if(NOT images)
        set(images "")
        set(image_sources "")
    endif()
    _quon_module_target(${variant} ${QV_QUON_PATH} "${sources};${image_sources}")
    set_property(TARGET ${variant} APPEND PROPERTY QUON_EXPORTS ${exports} ${images})
    foreach(def ${defs})
        if(NOT def MATCHES "^QUON_LIBRARY_PATH=")
            target_compile_definitions(${variant} PRIVATE ${def})
        endif()
    endforeach()
    add_dependencies(${variant} ${module})
endfunction()
